/* Base's procedures, with the C or the C++ bindings: each says that it ran. */
#define Base_Class_Source
#include "parents_impl.h"

VEQ_Scope long VEQLINK base_get(RECEIVER(Base), Environment *ev, long n)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    printf("Base::get %ld\n", n);
    return n;
}

VEQ_Scope void VEQLINK base_put(RECEIVER(Base), Environment *ev, string text)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    printf("Base::put %s\n", text);
}

VEQ_Scope void VEQLINK base_reset(RECEIVER(Base), Environment *ev)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    printf("Base::reset\n");
}
