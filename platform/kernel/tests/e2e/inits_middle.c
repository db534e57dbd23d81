/* Middle of inits.idl: its override of Base's initializer hands Base ten
   times the count. */
#define Middle_Class_Source
#include "inits_user.h"

VEQ_Scope void VEQLINK withCount(RECEIVER(Middle), Environment *ev, veqInitCtrl *ctrl, long count)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    Middle_BeginInitializer_withCount;
    printf("Middle::withCount %ld\n", count);
    Middle_Init_Base_withCount(veqSelf, ev, ctrl, count * 10);
}
