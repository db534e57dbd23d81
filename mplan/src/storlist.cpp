// Storage lists: growable pointer arrays that are recycled through free chains
// instead of going back to the allocator. The process-wide chain is the only
// state the compiler keeps; it is touched only inside the host's critical
// section.
#include "storlist.h"

#include <climits>
#include <cstring>

namespace {

void **gProcessChain; // head of the process-wide chain of released arrays

// Slots added each time appendTo finds a target list full.
constexpr uint32_t kMergeGrowth = 50;

// A released array stores its chain link in slot 0 and its capacity in slot 1.
void **nextOf(void **array) {
    return static_cast<void **>(array[0]);
}
uint32_t capacityOf(void **array) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(array[1]));
}

void **takeFrom(void **&head) {
    void **array = head;
    if (array) head = nextOf(array);
    return array;
}

// The caller's own chain is used first, without locking; the process chain is locked and used only
// when that chain is absent or empty.
void **takeRecycled(StorFreeChain *chain) {
    if (chain && chain->head) return takeFrom(chain->head);
    csrServices.enterCriticalSection();
    void **array = takeFrom(gProcessChain);
    csrServices.leaveCriticalSection();
    return array;
}

// Appends one pointer, growing the list by 50 slots when it is full.
bool appendTo(StorList *list, void *pointer, Environment *ev, StorFreeChain *chain) {
    // mark and cur are kept as indices because growing can move the array; a list with no array
    // starts both at 0.
    if (!list->array || list->cur == list->limit) {
        size_t mark = list->array ? static_cast<size_t>(list->mark - list->array) : 0;
        size_t cur = list->array ? static_cast<size_t>(list->cur - list->array) : 0;
        if (csr::growSlots(&list->capacity, &list->array, kMergeGrowth, ev, chain) != CSR_OK) return false;
        list->mark = list->array + mark;
        list->cur = list->array + cur;
        list->limit = list->array + list->capacity;
    }
    *list->cur++ = pointer;
    return true;
}

} // namespace

namespace csr {

// With no array, a recycled one is tried first and used as is if it already holds n slots;
// otherwise it is grown. Growth adds n slots to the capacity rather than growing to n.
int32_t growSlots(uint32_t *capacity, void ***array, uint32_t n, Environment *ev, StorFreeChain *chain) {
    if (!*array) {
        *capacity = 0;
        if (void **recycled = takeRecycled(chain)) {
            *array = recycled;
            *capacity = capacityOf(recycled);
            if (*capacity >= n) return CSR_OK;
        }
    }
    uint64_t grown = static_cast<uint64_t>(*capacity) + n;
    void *block = nullptr;
    // The byte size must stay within INT32_MAX; with 8-byte pointers that allows at most 268435455
    // slots.
    if (grown <= INT32_MAX / sizeof(void *))
        block = csrServices.reallocate(*array, static_cast<size_t>(grown) * sizeof(void *));
    if (!block) {
        report(ev, "NO_MEMORY", CSR_NO_MEMORY, __LINE__);
        // A recycled array already taken also stays in *array with its capacity.
        return CSR_NO_MEMORY; // the old array and capacity stay
    }
    *array = static_cast<void **>(block);
    *capacity = static_cast<uint32_t>(grown);
    return CSR_OK;
}

void releaseSlots(uint32_t capacity, void **array, StorFreeChain *chain) {
    if (!array) return;
    if (capacity < 2) { // too small to carry the chain link
        release(array);
        return;
    }
    // Slots 0 and 1 are overwritten with the capacity and the link, so the list's contents are
    // lost.
    array[1] = reinterpret_cast<void *>(static_cast<uintptr_t>(capacity));
    if (chain) {
        array[0] = chain->head;
        chain->head = array;
        return;
    }
    csrServices.enterCriticalSection();
    array[0] = gProcessChain;
    gProcessChain = array;
    csrServices.leaveCriticalSection();
}

} // namespace csr

extern "C" int32_t storListGrow(StorList *list, uint32_t n, Environment *ev, StorFreeChain *chain) {
    return csr::growSlots(&list->capacity, &list->array, n, ev, chain);
}

extern "C" void storListRelease(StorList *list, StorFreeChain *chain) {
    csr::releaseSlots(list->capacity, list->array, chain);
}

// Walks to the last array outside the lock, then splices the whole chain onto the process chain in
// one critical section.
extern "C" void storListReleaseChain(void **head) {
    if (!head) return;
    void **last = head;
    while (nextOf(last))
        last = nextOf(last);
    csrServices.enterCriticalSection();
    last[0] = gProcessChain;
    gProcessChain = head;
    csrServices.leaveCriticalSection();
}

// Moves each source list's entries from mark to cur onto the matching target; lists 1 and 2 are
// taken in pairs, stopping at the shorter.
extern "C" StorList *storListMerge(StorList target[3], StorList source[3], Environment *ev,
                                   StorFreeChain *chain) {
    if (source[0].array)
        for (void **p = source[0].mark; p < source[0].cur; ++p)
            if (!appendTo(&target[0], *p, ev, chain)) return source;
    if (source[1].array)
        for (void **a = source[1].mark, **b = source[2].mark; a < source[1].cur && b < source[2].cur;
             ++a, ++b)
            if (!appendTo(&target[1], *a, ev, chain) || !appendTo(&target[2], *b, ev, chain)) return source;
    // After a full merge each source list is cut back to its mark.
    for (int i = 0; i < 3; ++i)
        source[i].cur = source[i].mark;
    return source;
}
