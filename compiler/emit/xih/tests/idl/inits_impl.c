/* An implementor's C source for a class of inits.idl (the one named by
   <class>_Class_Source): initializers that call their ancestor's
   initializer found by name, through an override (Leaf) and through a
   shadow (Shadow). */
#include "inits.h"
#include "inits.ih"

#ifdef Leaf_Class_Source
VEQ_Scope void VEQLINK veqDefaultInit(Leaf veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    Leaf_BeginInitializer_veqDefaultInit;
    Leaf_Init_Middle_withCount(veqSelf, 0, ctrl, 3);
}
#endif

#ifdef Shadow_Class_Source
VEQ_Scope void VEQLINK withCount(Shadow veqSelf, Environment *ev, veqInitCtrl *ctrl, long count)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    Shadow_BeginInitializer_withCount;
    Shadow_Init_Base_withCount(veqSelf, ev, ctrl, count);
}

VEQ_Scope void VEQLINK veqDefaultInit(Shadow veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    Shadow_BeginInitializer_veqDefaultInit;
    Shadow_Init_Base_veqDefaultInit(veqSelf, ctrl);
}
#endif
