// Guarded and Node in C++: the before and after methods count the calls
// they wrap and the depth of wrapping in their thread, which Node's
// methods check.
#define VEQ_Module_safer_Source
#include "safer.xih"

#include "saferapi.h"

#include <cstring>

GuardCounts guardCounts;
void (*nodeOuterHook)(Node *) = nullptr;

namespace {

thread_local int tDepth = 0;

int which(veqId id) {
    return std::strcmp(veqStringFromId(id), "inner") == 0 ? 1 : 0;
}

void checkDepth() {
    if (tDepth != 1)
        ++guardCounts.badDepth;
}

} // namespace

void resetGuardCounts() {
    for (int i = 0; i < 2; ++i)
        guardCounts.before[i] = guardCounts.after[i] = 0;
    guardCounts.badDepth = 0;
}

VEQ_Scope boolean VEQLINK veqmBeforeMethod(Guarded *, Environment *, VEQObject *, veqId methodId, va_list)
{
    ++guardCounts.before[which(methodId)];
    ++tDepth;
    return 1;
}

VEQ_Scope void VEQLINK veqmAfterMethod(Guarded *, Environment *, VEQObject *, veqId methodId, void *, va_list)
{
    ++guardCounts.after[which(methodId)];
    --tDepth;
}

VEQ_Scope long VEQLINK outer(Node *veqSelf)
{
    checkDepth();
    if (nodeOuterHook != nullptr)
        nodeOuterHook(veqSelf);
    return veqSelf->inner() + 1;
}

VEQ_Scope long VEQLINK inner(Node *)
{
    checkDepth();
    return 41;
}
