// An implementor's C++ source for the class Nadir (rhombus.idl): its
// override calls the parents' implementations, its new method calls a
// method that only its second parent brings.
#include "rhombus.xh"
#include "rhombus.xih"

VEQ_Scope long VEQLINK f(Nadir *veqSelf, Environment *ev)
{
    Nadir_parents_f(veqSelf, ev);
    return Nadir_pcall_f(veqSelf, ev) + parent_f(veqSelf, ev);
}

VEQ_Scope void VEQLINK sink(Nadir *veqSelf, Environment *ev)
{
    char word[] = "deep";
    veqSelf->measure(ev, word);
    veqSelf->top(ev, 0);
}
