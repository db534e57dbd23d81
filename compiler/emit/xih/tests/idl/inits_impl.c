/* An implementor's source for a class of inits.idl (the one named by
   <class>_Class_Source), in C with the C bindings and in C++ with the C++
   bindings: initializers that call their ancestor's initializer found by
   name, through an override (Leaf) and through a shadow (Shadow). */
#ifdef __cplusplus
#include "inits.xh"
#include "inits.xih"
#define RECEIVER(cls) cls *veqSelf
#else
#include "inits.h"
#include "inits.ih"
#define RECEIVER(cls) cls veqSelf
#endif

#ifdef Leaf_Class_Source
VEQ_Scope void VEQLINK veqDefaultInit(RECEIVER(Leaf), veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    Leaf_BeginInitializer_veqDefaultInit;
    Leaf_Init_Middle_withCount(veqSelf, 0, ctrl, 3);
}
#endif

#ifdef Shadow_Class_Source
VEQ_Scope void VEQLINK withCount(RECEIVER(Shadow), Environment *ev, veqInitCtrl *ctrl, long count)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    Shadow_BeginInitializer_withCount;
    Shadow_Init_Base_withCount(veqSelf, ev, ctrl, count);
}

VEQ_Scope void VEQLINK veqDefaultInit(RECEIVER(Shadow), veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    Shadow_BeginInitializer_veqDefaultInit;
    Shadow_Init_Base_veqDefaultInit(veqSelf, ctrl);
}
#endif
