/* Loads the class library named on the command line and uses its class
   through the class data it exports, which its loading filled in. */
#include "plugin.h"

#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    Environment *ev = veqGetGlobalEnvironment();
    void *library;
    struct GreeterClassDataStructure *greeter;
    VEQObject g;

    if (argc < 2 || (library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)) == NULL) {
        printf("cannot load the class library\n");
        return 1;
    }
    greeter = (struct GreeterClassDataStructure *)dlsym(library, "GreeterClassData");
    if (greeter == NULL || greeter->classObject == NULL) {
        printf("the library made no class\n");
        return 1;
    }
    printf("loaded %s, version %d\n", _veqGetName(greeter->classObject),
           _veqCheckVersion(greeter->classObject, Greeter_MajorVersion, Greeter_MinorVersion));
    g = _veqNew(greeter->classObject);
    ((veqTD_Greeter_hello)greeter->hello)(g, ev, "world");
    ((veqTD_Greeter_hello)veqResolve(g, greeter->hello))(g, ev, "again");
    printf("a Greeter %d\n", _veqIsA(g, greeter->classObject));
    _veqFree(g);
    return 0;
}
