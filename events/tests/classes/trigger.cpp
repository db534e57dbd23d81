// The counting trigger of the queue tests.
#define TestTrigger_Class_Source
#include "trigger.xih"

// Counts raises with a release increment that pairs with the acquire load in Raises.
VEQ_Scope void VEQLINK Raise(TestTrigger *veqSelf, Environment *)
{
    __atomic_add_fetch(&TestTriggerGetData(veqSelf)->count, 1, __ATOMIC_RELEASE);
}

VEQ_Scope long VEQLINK Raises(TestTrigger *veqSelf, Environment *)
{
    return __atomic_load_n(&TestTriggerGetData(veqSelf)->count, __ATOMIC_ACQUIRE);
}
