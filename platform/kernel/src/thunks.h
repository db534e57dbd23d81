// Method tokens and data tokens: tiny procedures made at run time. A method
// thunk loads its receiver's method table, takes from it the block of the
// introducing class's procedures and jumps to the procedure, every argument
// untouched; a data thunk answers where its class's part of an object lies.
// Neither searches nor locks: each reads two offsets from its own record and
// makes three dependent loads.
//
// Thunk code lives in chunks of identical slots, written once while the
// chunk is mapped read-write and then mapped read-execute; each slot's record
// sits at a fixed distance behind it in read-write memory (never
// executable), so a thunk is made by writing its record alone.
#ifndef VEQ_KERNEL_THUNKS_H
#define VEQ_KERNEL_THUNKS_H

#include "veq.h"

#include <cstddef>
#include <cstdint>

namespace veqk {

// A thunk's slot, and the distance from a slot's code to its record.
constexpr size_t kThunkSlot = 32;
constexpr size_t kThunkChunk = 64 * 1024;

// What a thunk reads, and what the kernel keeps about it. The code reads the
// first two words only.
struct ThunkRecord {
    uint64_t entryOffset; // byte offset in a method table of the entry word it loads
    uint64_t slotOffset;  // method: byte offset in the block; data: offset added to the part
    uint32_t classSerial; // the introducing class, or the class whose part it finds
    uint32_t index;       // method: position in the introducing class's block
    uint32_t kind;        // a ThunkKind
    uint32_t reserved;
};

enum ThunkKind : uint32_t {
    kMethodThunk = 0x564d5431,  // "VMT1"
    kDataThunk = 0x56445431,    // "VDT1"
    kCaptureThunk = 0x56435431, // "VCT1"
};

// A method token for method index of the class with that serial number. On
// x86-64 a procedure whose result travels through memory gets its receiver
// in the second argument register; receiverSecond says so. NULL when memory
// is exhausted.
veqMToken makeMethodThunk(uint32_t classSerial, uint32_t index, bool receiverSecond);

// A data token: the object plus the part's offset plus extra. NULL when
// memory is exhausted.
veqDToken makeDataThunk(uint32_t classSerial, intptr_t extra);

// A capture thunk (x86-64): loads context into r11, a register that carries
// no argument, and jumps to entry with every argument untouched, so that one
// routine written for the host ABI serves every stub of a layout. NULL on
// other hosts or when memory is exhausted.
void *makeCaptureThunk(void *context, void *entry);

// Gives a capture thunk's slot back for the next one; no call may be
// running in it.
void freeCaptureThunk(void *thunk);

// The record of a thunk made here and of the kind asked for, else NULL.
// Resolution without thunks reads it on every call.
inline const ThunkRecord *thunkRecord(const void *thunk, ThunkKind kind) {
    auto address = reinterpret_cast<uintptr_t>(thunk);
    if (address == 0 || address % kThunkSlot != 0)
        return nullptr;
    const auto *record = reinterpret_cast<const ThunkRecord *>(address + kThunkChunk);
    return record->kind == kind ? record : nullptr;
}

} // namespace veqk

#endif // VEQ_KERNEL_THUNKS_H
