/* M_Watch puts its own procedures in front of the veqDefaultInit and
   veqDestruct of each class it makes ready, as a metaclass that keeps
   count of its classes' instances would; the classes do their own parts. */
#define VEQ_Module_watch_Source
#include "watch.ih"

#include <stdio.h>

/* The names sit in writable arrays reached through char pointers, because the lookup and override
   calls take the address of such a pointer as the method's identifier. */
static char initName[] = "veqDefaultInit";
static char destructName[] = "veqDestruct";
static char *initId = initName;
static char *destructId = destructName;

/* An object's class is an M_Watch instance, so the class's M_Watch data holds the procedures that
   watchInit and watchDestruct hand on to. */
static M_WatchData *watchOf(VEQObject object)
{
    return M_WatchGetData(_veqGetClass(object));
}

/* Prints, then calls the procedure that held the slot before mw_veqClassReady replaced it, so the
   class's own initialisers still run after the watch has seen the object. */
static void VEQLINK watchInit(VEQObject veqSelf, veqInitCtrl *ctrl)
{
    printf("M_Watch: a %s is made\n", VEQObject_veqGetClassName(veqSelf));
    ((veqTD_VEQObject_veqDefaultInit)watchOf(veqSelf)->nextInit)(veqSelf, ctrl);
}

static void VEQLINK watchDestruct(VEQObject veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    printf("M_Watch: a %s goes\n", VEQObject_veqGetClassName(veqSelf));
    ((veqTD_VEQObject_veqDestruct)watchOf(veqSelf)->nextDestruct)(veqSelf, doFree, ctrl);
}

VEQ_Scope void VEQLINK mw_veqClassReady(M_Watch veqSelf)
{
    M_WatchData *veqThis = M_WatchGetData(veqSelf);
    /* Both current procedures are read before the overrides below; read after them they would be
       watchInit and watchDestruct themselves, and each call would recurse without end. */
    _nextInit = _veqLookupMethod(veqSelf, &initId);
    _nextDestruct = _veqLookupMethod(veqSelf, &destructId);
    _veqOverrideSMethod(veqSelf, &initId, (veqMethodPtr)watchInit);
    _veqOverrideSMethod(veqSelf, &destructId, (veqMethodPtr)watchDestruct);
    M_Watch_parent_VEQClass_veqClassReady(veqSelf);
}

VEQ_Scope void VEQLINK watched_veqDefaultInit(Watched veqSelf, veqInitCtrl *ctrl)
{
    WatchedData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    /* The macro fills veqThis, globalCtrl and myMask declared above; the parent's part is
       initialised before _level is set. */
    Watched_BeginInitializer_veqDefaultInit;
    Watched_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _level = 1;
    printf("init Watched %ld\n", _level);
}

VEQ_Scope void VEQLINK watched_veqDestruct(Watched veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    WatchedData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    /* Begin and End bracket this part's own work, so _level is printed while the part still
       stands. */
    Watched_BeginDestructor;
    printf("destruct Watched %ld\n", _level);
    Watched_EndDestructor;
}

VEQ_Scope void VEQLINK child_veqDefaultInit(Child veqSelf, veqInitCtrl *ctrl)
{
    ChildData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Child_BeginInitializer_veqDefaultInit;
    /* Watched's part is initialised first, so _level is set before _age. */
    Child_Init_Watched_veqDefaultInit(veqSelf, ctrl);
    _age = 2;
    printf("init Child %ld\n", _age);
}

VEQ_Scope void VEQLINK child_veqDestruct(Child veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    ChildData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Child_BeginDestructor;
    printf("destruct Child %ld\n", _age);
    Child_EndDestructor;
}

/* Receives the class object itself rather than an instance, and reads only its name. */
VEQ_Scope void VEQLINK grandchild_gone(VEQClass cls)
{
    printf("the class %s goes\n", _veqGetName(cls));
}
