// The one place that knows how the host's va_list is laid out: making a list
// over a flat area of 8-byte slots, and finding the next integer argument of
// any list, also one whose first arguments still sit in the register-save area.
// The argument-list builder and the kernel's capture stubs both make their
// lists here.
#ifndef VEQ_VALIST_H
#define VEQ_VALIST_H

#include <cstdarg>
#include <cstring>

namespace veqva __attribute__((visibility("hidden"))) {

#if defined(__x86_64__)

// System V x86-64: register-save area of 6 integer registers (48 bytes) and
// 8 vector registers (up to offset 176), then the stack's overflow area.
struct HostVaList {
    unsigned gpOffset;
    unsigned fpOffset;
    void *overflowArgArea;
    void *regSaveArea;
};
static_assert(sizeof(va_list) == sizeof(HostVaList));
constexpr unsigned kGpRegistersEnd = 48;
constexpr unsigned kFpRegistersEnd = 176;

inline HostVaList *hostList(va_list list) { return reinterpret_cast<HostVaList *>(list); }

inline void makeSlotList(va_list *list, void *slots) {
    HostVaList *rec = hostList(*list);
    rec->gpOffset = kGpRegistersEnd;
    rec->fpOffset = kFpRegistersEnd;
    rec->overflowArgArea = slots;
    rec->regSaveArea = nullptr;
}

inline void *nextIntegerArgument(va_list list) {
    HostVaList *rec = hostList(list);
    if (rec->gpOffset < kGpRegistersEnd)
        return static_cast<char *>(rec->regSaveArea) + rec->gpOffset;
    return rec->overflowArgArea;
}

#elif defined(__aarch64__)

// AAPCS64: negative offsets count back from the register areas' tops; at 0
// the registers are used up and arguments come from the stack.
struct HostVaList {
    void *stack;
    void *grTop;
    void *vrTop;
    int grOffs;
    int vrOffs;
};
static_assert(sizeof(va_list) == sizeof(HostVaList));

inline void makeSlotList(va_list *list, void *slots) {
    HostVaList rec{slots, nullptr, nullptr, 0, 0};
    std::memcpy(list, &rec, sizeof rec);
}

inline void *nextIntegerArgument(va_list list) {
    HostVaList rec;
    std::memcpy(&rec, &list, sizeof rec);
    if (rec.grOffs < 0)
        return static_cast<char *>(rec.grTop) + rec.grOffs;
    return rec.stack;
}

#else
#error "veq: argument lists are built for x86-64 and aarch64 only; add this architecture's va_list layout here"
#endif

} // namespace veqva

#endif // VEQ_VALIST_H
