/* Other overrides get, through its parent, and reset, alone. */
#define Other_Class_Source
#include "parents.ih"

#include <stdio.h>

VEQ_Scope long VEQLINK other_get(Other veqSelf, Environment *ev, long n)
{
    printf("Other::get %ld\n", n);
    return Other_parent_Base_get(veqSelf, ev, n) + 100;
}

VEQ_Scope void VEQLINK other_reset(Other veqSelf, Environment *ev)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    printf("Other::reset\n");
}
