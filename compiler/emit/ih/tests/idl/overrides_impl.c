/* The implementor's source of Derived: overrides that call their parents'
   methods through the parent-call macros, and its direct-call procedure. */
#define Derived_Class_Source
#include "overrides.ih"

VEQ_Scope long VEQLINK der_get(Derived veqSelf, Environment *ev, long n)
{
    DerivedData *veqThis = DerivedGetData(veqSelf);
    _count += n;
    return Derived_parents_get(veqSelf, ev, n) + parent_get(veqSelf, ev, n) + Derived_pcall_get(veqSelf, ev, n);
}

VEQ_Scope void VEQLINK der_put(Derived veqSelf, Environment *ev, string text)
{
    parent_put(veqSelf, ev, text);
}

VEQ_Scope void VEQLINK der_reset(Derived veqSelf, Environment *ev)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
}

VEQ_Scope void VEQLINK der_veqInit(Derived veqSelf)
{
    /* Parent calls of veqInit are turned off: the macro stands for nothing. */
    parent_veqInit(veqSelf);
    VEQ_IgnoreWarning(veqSelf);
}

VEQ_Scope void VEQLINK der_direct(Derived veqSelf, Environment *ev, long n)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    VEQ_IgnoreWarning(n);
}
