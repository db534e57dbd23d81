/* Base's procedures: each says that it ran. */
#define Base_Class_Source
#include "parents.ih"

#include <stdio.h>

VEQ_Scope long VEQLINK base_get(Base veqSelf, Environment *ev, long n)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    printf("Base::get %ld\n", n);
    return n;
}

VEQ_Scope void VEQLINK base_put(Base veqSelf, Environment *ev, string text)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    printf("Base::put %s\n", text);
}

VEQ_Scope void VEQLINK base_reset(Base veqSelf, Environment *ev)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    printf("Base::reset\n");
}
