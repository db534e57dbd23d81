/* Derived (Side, Other) calls its parents' get in the three ways the
   binding (C or C++) offers, and its first parent's put. */
#define Derived_Class_Source
#include "parents_impl.h"

VEQ_Scope long VEQLINK der_get(RECEIVER(Derived), Environment *ev, long n)
{
    long all, first, pcall;
    printf("Derived::get %ld: every parent\n", n);
    all = Derived_parents_get(veqSelf, ev, n);
    printf("Derived::get %ld: the first parent\n", n);
    first = parent_get(veqSelf, ev, n);
    printf("Derived::get %ld: the parent call\n", n);
    pcall = Derived_pcall_get(veqSelf, ev, n);
    printf("Derived::get %ld: %ld %ld %ld\n", n, all, first, pcall);
    return all + first + pcall;
}

VEQ_Scope void VEQLINK der_put(RECEIVER(Derived), Environment *ev, string text)
{
    printf("Derived::put %s\n", text);
    parent_put(veqSelf, ev, text);
}
