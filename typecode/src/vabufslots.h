// Private access to the builder's slots and to its C-heap allocator, for the
// flat-buffer reader (which releases the TypeCodes it listed when a build is
// abandoned) and for tests that make the heap fail.
#ifndef VABUFSLOTS_H
#define VABUFSLOTS_H

#include "tcrecord.h"

#include <cstring>

namespace veqtc __attribute__((visibility("hidden"))) {

constexpr size_t kVaSlot = 8;

// The pointer held in slot index of the builder's area.
inline void *vaBufSlotPointer(const VaBuf *builder, size_t index) {
    void *value;
    std::memcpy(&value, builder->area + index * kVaSlot, sizeof value);
    return value;
}

inline size_t vaBufSlotCount(const VaBuf *builder) { return builder->used / kVaSlot; }

} // namespace veqtc

// The C heap that builders take their record and area from.
extern "C" VEQTC_INTERNAL void *(*tciVaBufMalloc)(size_t size);
extern "C" VEQTC_INTERNAL void (*tciVaBufFree)(void *block);

#endif // VABUFSLOTS_H
