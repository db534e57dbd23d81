/* Asks the class manager for the Interface Repository, twice, before any
   class is made: the kernel loads the repository's library when its class
   is missing. */
#include <veqcm.h>

#include <stdio.h>

int main(void)
{
    Environment *ev = veqEnvironmentNew(); /* the class manager comes with it */
    VEQObject first = VEQClassMgr_veqGetInterfaceRepository(VEQClassMgrObject);
    VEQObject second;
    VEQFree(ev);
    if (first == NULL) {
        printf("no repository\n");
        return 0;
    }
    second = VEQClassMgr_veqGetInterfaceRepository(VEQClassMgrObject);
    printf("a %s, another %s, two objects %d\n", VEQObject_veqGetClassName(first),
           VEQObject_veqGetClassName(second), first != second);
    VEQObject_veqFree(first);
    VEQObject_veqFree(second);
    return 0;
}
