// The type stack: the struct and union descriptors (or, while the compiler
// reads a TypeCode, their names) that enclose the type being handled, so that
// SELF can name one of them by its distance from the top.
#include "storlist.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

extern "C" void tdcStackPush(TdcTypeStack *stack, const unsigned char *tdc, unsigned char flagMode) {
    if (stack->count >= stack->entryCapacity) {
        CsrUnwind *owner = stack->owner;
        Environment *ev = owner ? owner->ev : nullptr;
        if (csr::growSlots(&stack->capacity, &stack->array, csr::kStackGrowth, ev, stack->freeChain) !=
            CSR_OK) {
            csr::report(ev, "NO_MEMORY", CSR_NO_MEMORY, __LINE__);
            if (!owner) {
                std::fputs("veqcsr: type stack without an owner cannot grow\n", stderr);
                std::abort();
            }
            owner->minor = CSR_NO_MEMORY;
            longjmp(owner->point, 1);
        }
        stack->entries = reinterpret_cast<TdcStackEntry *>(stack->array);
        stack->entryCapacity =
            static_cast<uint32_t>(stack->capacity * sizeof(void *) / sizeof(TdcStackEntry));
    }
    stack->entries[stack->count++] = {tdc, flagMode};
}

extern "C" void tdcStackPop(TdcTypeStack *stack) {
    --stack->count;
}

extern "C" const unsigned char *tdcStackPeek(TdcTypeStack *stack, uint32_t levels, unsigned char *flagMode) {
    if (levels == 0 || levels > stack->count) {
        if (flagMode) *flagMode = 0;
        return nullptr;
    }
    const TdcStackEntry &entry = stack->entries[stack->count - levels];
    if (flagMode) *flagMode = entry.flagMode;
    return entry.tdc;
}

extern "C" void tdcStackRelease(TdcTypeStack *stack) {
    csr::releaseSlots(stack->capacity, stack->array, stack->freeChain);
    stack->capacity = 0;
    stack->array = nullptr;
    stack->count = 0;
    stack->entries = nullptr;
    stack->entryCapacity = 0;
}
