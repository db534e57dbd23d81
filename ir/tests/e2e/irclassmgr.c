/* A client of the class manager's Interface Repository that does not link
   the repository's library: the kernel loads it on first need. The first
   argument is the file that the list names last and that does not exist
   yet: it is made when the files open and goes when they close, as nothing
   is saved into it; the second is an identifier to look up. */
#include <veqcm.h>

#include <stdio.h>
#include <unistd.h>

typedef VEQObject VEQLINK LookupId(VEQObject repository, Environment *ev, char *id);

static int exists(const char *path)
{
    return access(path, F_OK) == 0;
}

/* The repository's lookup_id, found by its name. */
static VEQObject lookUp(VEQObject repository, Environment *ev, char *id)
{
    veqId method = veqIdFromString("lookup_id");
    veqMethodPtr procedure = VEQClass_veqLookupMethod(VEQObject_veqGetClass(repository), method);
    VEQFree(method);
    return procedure ? ((LookupId *)procedure)(repository, ev, id) : NULL;
}

int main(int argc, char **argv)
{
    Environment *ev = veqEnvironmentNew();
    VEQObject first, second, found, third;
    if (argc < 3)
        return 2;
    first = VEQClassMgr_veqGetInterfaceRepository(VEQClassMgrObject);
    if (first == NULL) {
        printf("no repository\n");
        return 1;
    }
    printf("a %s, the file is there %d\n", VEQObject_veqGetClassName(first), exists(argv[1]));
    second = VEQClassMgr_veqGetInterfaceRepository(VEQClassMgrObject);
    printf("another %s, two objects %d\n", VEQObject_veqGetClassName(second), first != second);
    found = lookUp(second, ev, argv[2]);
    printf("%s is a %s\n", argv[2], found ? VEQObject_veqGetClassName(found) : "(nothing)");
    if (found)
        VEQObject_veqFree(found);
    VEQObject_veqFree(first);
    printf("one copy released, the file is there %d\n", exists(argv[1]));
    VEQObject_veqFree(second);
    printf("the last copy released, the file is there %d\n", exists(argv[1]));
    third = VEQClassMgr_veqGetInterfaceRepository(VEQClassMgrObject);
    printf("asked again, the file is there %d\n", exists(argv[1]));
    VEQObject_veqFree(third);
    printf("released again, the file is there %d\n", exists(argv[1]));
    VEQFree(ev);
    return 0;
}
