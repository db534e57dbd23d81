// The variable-argument builder: typed values in 8-byte slots, handed out as
// a real va_list, and the reading and replacing of a list's first argument.
// Records and areas come from the C heap, not from the TypeCode hooks.
#include "vabufslots.h"
#include "valist.h"

#include <cstdlib>

using namespace veqtc;
using veqva::makeSlotList;
using veqva::nextIntegerArgument;

extern "C" {
VEQTC_INTERNAL void *(*tciVaBufMalloc)(size_t) = std::malloc;
VEQTC_INTERNAL void (*tciVaBufFree)(void *) = std::free;
}

namespace {

constexpr uint32_t kAreaStep = 512;

// The slot a value of the kind becomes, as a variadic call would pass it;
// false for kinds that add nothing.
bool slotOf(const void *value, TCKind kind, unsigned char (&slot)[kVaSlot]) {
    uint64_t word = 0;
    switch (kind) {
    case tk_char:
    case tk_boolean:
    case tk_octet: word = *static_cast<const unsigned char *>(value); break;
    case tk_short:
    case tk_ushort: word = *static_cast<const unsigned short *>(value); break;
    case tk_long:
    case tk_enum: word = static_cast<uint64_t>(*static_cast<const long *>(value)); break;
    case tk_ulong: word = *static_cast<const unsigned long *>(value); break;
    case tk_string:
    case tk_pointer: word = reinterpret_cast<uintptr_t>(*static_cast<void *const *>(value)); break;
    case tk_float: {
        double widened = *static_cast<const float *>(value);
        std::memcpy(slot, &widened, kVaSlot);
        return true;
    }
    case tk_double:
    case tk_void: std::memcpy(slot, value, kVaSlot); return true;
    default: return false;
    }
    std::memcpy(slot, &word, kVaSlot);
    return true;
}

// One more step of area; the builder is unchanged when it cannot be had.
bool grow(VaBuf *builder) {
    auto *area = static_cast<char *>(tciVaBufMalloc(builder->capacity + kAreaStep));
    if (!area)
        return false;
    std::memcpy(area, builder->area, builder->used);
    tciVaBufFree(builder->area);
    builder->area = area;
    builder->capacity += kAreaStep;
    return true;
}

} // namespace

extern "C" VaBuf *veqVaBuf_create(void *record, size_t size) {
    bool own = !record || size < sizeof(VaBuf);
    auto *builder = static_cast<VaBuf *>(own ? tciVaBufMalloc(sizeof(VaBuf)) : record);
    if (!builder)
        return nullptr;
    builder->area = static_cast<char *>(tciVaBufMalloc(kAreaStep));
    if (!builder->area) {
        if (own)
            tciVaBufFree(builder);
        return nullptr;
    }
    builder->lastOffset = 0;
    builder->used = 0;
    builder->capacity = kAreaStep;
    builder->selfAllocated = own ? 1 : 0;
    return builder;
}

extern "C" int veqVaBuf_add(VaBuf *builder, const void *value, TCKind kind) {
    unsigned char slot[kVaSlot];
    if (!slotOf(value, kind, slot))
        return 1;
    if (builder->used + kVaSlot > builder->capacity && !grow(builder))
        return 0;
    std::memcpy(builder->area + builder->used, slot, kVaSlot);
    builder->lastOffset = builder->used;
    builder->used += kVaSlot;
    return 1;
}

extern "C" void veqVaBuf_get_valist(VaBuf *builder, va_list *list) { makeSlotList(list, builder->area); }

extern "C" void veqVaBuf_destroy(VaBuf *builder) {
    if (!builder)
        return;
    tciVaBufFree(builder->area);
    if (builder->selfAllocated)
        tciVaBufFree(builder);
}

extern "C" void veqVaBuf_clear(VaBuf *builder) {
    builder->lastOffset = 0;
    builder->used = 0;
}

extern "C" void *veqvalistGetTarget(va_list list) {
    void *target;
    std::memcpy(&target, nextIntegerArgument(list), sizeof target);
    return target;
}

extern "C" void veqvalistSetTarget(va_list list, void *target) {
    std::memcpy(nextIntegerArgument(list), &target, sizeof target);
}
