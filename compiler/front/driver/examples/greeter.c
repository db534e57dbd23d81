/*
 * Implements the greet procedure, printing one greeting line for the name.
 */
#define Greeter_Class_Source
#include "greeter.h"
#include "greeter.ih"

VEQ_Scope void VEQLINK greet(Greeter veqSelf, Environment *ev, string name)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    veqPrintf("Hello, %s!\n", name);
}
