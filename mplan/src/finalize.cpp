// Compiled plans after the compile: packing one into the finalized block the
// interpreter keeps for the life of the process, and freeing one.
#include "csrstate.h"

#include <cstring>

namespace {

// Releases the plan bytes, the three parallel attribute arrays and the record itself, but runs no
// item destructors, so the attribute records stay alive for whoever still points at them.
void freeArrays(CsrCompiled *compiled) {
    csr::release(compiled->plan);
    csr::release(compiled->items);
    csr::release(compiled->destructors);
    csr::release(compiled->itemKinds);
    csr::release(compiled);
}

} // namespace

// A null record is ignored; otherwise each item with a non-null destructor has its record freed
// first, since freeArrays would only drop the pointers to it.
extern "C" void csrFreeCompiled(CsrCompiled *compiled) {
    if (!compiled) return;
    for (uint32_t i = 0; i < compiled->itemCount; ++i)
        if (compiled->destructors[i]) compiled->destructors[i](compiled->items[i]);
    freeArrays(compiled);
}

extern "C" unsigned char *csrFinalizePlan(CsrCompiled *compiled, unsigned char wantRowSlot) {
    if (!compiled) return nullptr;
    veqMpRowLongret *row = nullptr;
    // A result size of 128 or more gets a row record carrying that size; its pointer goes in the
    // slot before the plan, and the plan's first byte is marked CSR_ISMPLAN.
    if (compiled->resultSize >= 128) {
        row = static_cast<veqMpRowLongret *>(csrServices.allocate(sizeof(veqMpRowLongret)));
        if (!row) return nullptr;
        *row = {{nullptr, VEQ_MP_ROWTYPE_LONGRET}, static_cast<int32_t>(compiled->resultSize)};
    }
    // Block layout: optional pointer slot, then the plan padded to CSR_ATTR_OFFSET(planLength),
    // then one pointer per item; the returned pointer is the plan, so the slot sits just before
    // it.
    const size_t slot = (wantRowSlot || row) ? sizeof(void *) : 0;
    const size_t attrOffset = CSR_ATTR_OFFSET(compiled->planLength);
    const size_t size = slot + attrOffset + sizeof(void *) * compiled->itemCount;
    auto *block = static_cast<unsigned char *>(csrServices.allocate(size));
    // On failure the row is released and compiled is left whole, so the caller still owns it.
    if (!block) {
        csr::release(row);
        return nullptr;
    }
    std::memset(block, 0, size);
    if (slot) {
        void *first = row;
        std::memcpy(block, &first, sizeof first);
    }
    unsigned char *plan = block + slot;
    std::memcpy(plan, compiled->plan, compiled->planLength);
    if (compiled->itemCount)
        std::memcpy(plan + attrOffset, compiled->items, sizeof(void *) * compiled->itemCount);
    if (row) plan[0] |= CSR_ISMPLAN;
    // The item records are not freed here: the copied pointers after the plan now reach them.
    freeArrays(compiled);
    return plan;
}
