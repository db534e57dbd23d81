/* Base of inits.idl: its initializer keeps the count it is given. */
#define Base_Class_Source
#include "inits_user.h"

VEQ_Scope void VEQLINK withCount(RECEIVER(Base), Environment *ev, veqInitCtrl *ctrl, long count)
{
    BaseData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQ_IgnoreWarning(ev);
    Base_BeginInitializer_withCount;
    Base_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    veqThis->count = count;
    printf("Base::withCount %ld\n", count);
}
