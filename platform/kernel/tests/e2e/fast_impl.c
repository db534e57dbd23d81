/* Quick and Quicker call their ancestors' initializers through the resolve
   macros of the fast style, their destructors through the usual macros. */
#define VEQ_Module_fast_Source
#include "fast.ih"

#include <stdio.h>

VEQ_Scope void VEQLINK quick_veqDefaultInit(Quick veqSelf, veqInitCtrl *ctrl)
{
    QuickData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Quick_BeginInitializer_veqDefaultInit;
    /* Bit 0 of the mask set up by the Begin macro decides whether VEQObject's part is initialised
       here; the __VEQR_ macro of the fast style makes the call. */
    if (myMask[0] & 1)
        __VEQR_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _speed = 10;
    printf("init Quick %ld\n", _speed);
}

VEQ_Scope void VEQLINK quick_veqDefaultCopyInit(Quick veqSelf, veqInitCtrl *ctrl, VEQObject fromObj)
{
    QuickData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Quick_BeginInitializer_veqDefaultCopyInit;
    if (myMask[0] & 1)
        __VEQR_VEQObject_veqDefaultCopyInit(veqSelf, ctrl, fromObj);
    /* The source's speed plus one: copying a Quick with speed 10 gives 11. */
    _speed = Quick__get_speed(fromObj, veqGetGlobalEnvironment()) + 1;
    printf("copy Quick %ld\n", _speed);
}

VEQ_Scope void VEQLINK quick_veqDestruct(Quick veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    QuickData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Quick_BeginDestructor;
    printf("destruct Quick %ld\n", _speed);
    /* Prints before the End macro, which reaches the ancestors' destructors, so Quick's line comes
       first. */
    Quick_EndDestructor;
}

VEQ_Scope void VEQLINK quicker_veqDefaultInit(Quicker veqSelf, veqInitCtrl *ctrl)
{
    QuickerData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Quicker_BeginInitializer_veqDefaultInit;
    /* Quick's initializer is reached only under the same bit; it in turn decides about VEQObject's
       part, so each part runs once. */
    if (myMask[0] & 1)
        __VEQR_Quick_veqDefaultInit(veqSelf, ctrl);
    _boost = 20;
    printf("init Quicker %ld\n", _boost);
}

VEQ_Scope void VEQLINK quicker_veqDefaultCopyInit(Quicker veqSelf, veqInitCtrl *ctrl, VEQObject fromObj)
{
    QuickerData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Quicker_BeginInitializer_veqDefaultCopyInit;
    if (myMask[0] & 1)
        __VEQR_Quick_veqDefaultCopyInit(veqSelf, ctrl, fromObj);
    /* Boost plus one: from a Quicker with boost 20 the copy gets 21, and speed 11 through Quick. */
    _boost = Quicker__get_boost(fromObj, veqGetGlobalEnvironment()) + 1;
    printf("copy Quicker %ld\n", _boost);
}

VEQ_Scope void VEQLINK quicker_veqDestruct(Quicker veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    QuickerData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Quicker_BeginDestructor;
    printf("destruct Quicker %ld\n", _boost);
    /* Quicker's line precedes Quick's, which the End macro reaches afterwards. */
    Quicker_EndDestructor;
}
