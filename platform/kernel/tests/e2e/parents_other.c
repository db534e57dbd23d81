/* Other overrides get, through its parent, and reset, alone (C or C++ bindings). */
#define Other_Class_Source
#include "parents_impl.h"

VEQ_Scope long VEQLINK other_get(RECEIVER(Other), Environment *ev, long n)
{
    printf("Other::get %ld\n", n);
    return Other_parent_Base_get(veqSelf, ev, n) + 100;
}

VEQ_Scope void VEQLINK other_reset(RECEIVER(Other), Environment *ev)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    printf("Other::reset\n");
}
