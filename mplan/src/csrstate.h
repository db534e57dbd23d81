// The compile state shared by the TypeCode compiler, the method compiler and
// the optimizer: growing byte buffer, attribute list, type stack, and the
// unwind point through which any failure abandons the whole compile.
//
// Code that can reach an abandon (a longjmp) holds only trivially destructible
// objects, and every block it allocates is reachable from the state, so that
// freeing the state after an abandon frees everything made so far.
#ifndef CSRSTATE_H
#define CSRSTATE_H

#include "veqcsr.h"

#include <cstddef>
#include <cstdint>

#define CSR_HIDDEN __attribute__((visibility("hidden")))

namespace csr {

// A record made before it can join the attribute list (a union table while its
// cases compile); freed with the state when the compile is abandoned.
struct Pending {
    void *record;
    CsrItemDestructor destructor;
};

struct State {
    CsrUnwind unwind; // first: the type stack's owner
    unsigned char runtime;
    unsigned char objrefMode; // 0 by reference, 1 pass by copy, 2 maybe by value
    uint32_t bufferSize;
    unsigned char *start;
    unsigned char *cur;
    unsigned char *end;
    uint32_t itemCapacity;
    void **items;
    CsrItemDestructor *destructors;
    unsigned char *itemKinds;
    uint32_t itemCount;
    TdcTypeStack typeStack;
    // Type-stack count when the innermost sequence or pointer was entered: a
    // SELF naming an entry at or above it is used by value.
    uint32_t indirectBase;
    unsigned char *scratch; // the optimizer's copy of the bytes it rewrites
    uint32_t pendingCount;
    uint32_t pendingCapacity;
    Pending *pending;
};

inline constexpr uint32_t kInitialBuffer = 1024;
inline constexpr uint32_t kInitialItems = 50;
inline constexpr uint32_t kStackGrowth = 100;
inline constexpr uint64_t kVarlenLimit = 0x80000000u;

// Frees a block of the host's allocator; NULL is ignored.
inline void release(void *block) {
    if (block) csrServices.release(block);
}

// Reports a standard exception through the host's error slot.
CSR_HIDDEN void report(Environment *ev, const char *name, int32_t minor, int32_t line);

// Abandons the compile: control resumes at the entry point's unwind point.
[[noreturn]] CSR_HIDDEN void abandon(State *s, int32_t minor);
[[noreturn]] CSR_HIDDEN void abandonNoMemory(State *s, int32_t line);

// Zero-filled block from the host's allocate; abandons with 30001 on failure.
CSR_HIDDEN void *allocZero(State *s, size_t size);
// size = count * each, computed wide; a result beyond 2^31 - 1 is no memory.
CSR_HIDDEN void *allocArray(State *s, uint64_t count, size_t each);
CSR_HIDDEN char *copyText(State *s, const char *text);
CSR_HIDDEN char *copyText(State *s, const char *text, size_t length);

// Byte buffer: offsets are from start; cur keeps its offset across growth.
CSR_HIDDEN void reserve(State *s, size_t n);
CSR_HIDDEN void append(State *s, unsigned char byte);
CSR_HIDDEN void appendVarlen(State *s, uint64_t value);
CSR_HIDDEN void insertGap(State *s, size_t offset, size_t n);
// The byte at offset is a one-byte placeholder; widens in place past 127.
CSR_HIDDEN void patchVarlen(State *s, size_t offset, uint64_t value);
inline size_t offsetOf(const State *s) {
    return static_cast<size_t>(s->cur - s->start);
}

// Appends to the attribute list; returns the 0-based index.
CSR_HIDDEN uint32_t addItem(State *s, void *record, CsrItemDestructor destructor, unsigned char kind);

CSR_HIDDEN void pushPending(State *s, void *record, CsrItemDestructor destructor);
CSR_HIDDEN void popPending(State *s);

// Creates a state; NULL after reporting NO_MEMORY.
CSR_HIDDEN State *createState(Environment *ev, unsigned char runtime, StorFreeChain *chain);
// Frees the state and whatever it still owns.
CSR_HIDDEN void freeState(State *s);
// Moves buffer and attribute list into a new record and frees the rest of the
// state; NULL (state freed, NO_MEMORY reported) when the record cannot be had.
CSR_HIDDEN CsrCompiled *takeCompiled(State *s, size_t bodyOffset, uint32_t resultSize);

// Runs work under the state's unwind point; returns 0 or the abandon's minor.
CSR_HIDDEN int32_t runGuarded(State *s, void (*work)(State *, void *), void *arg);

// Attribute record destructors.
CSR_HIDDEN void freeContextAttributes(void *record);
CSR_HIDDEN void freeExceptionAttributes(void *record);
CSR_HIDDEN void freeUnionAttributes(void *record);
CSR_HIDDEN void freeForeignAttributes(void *record);

// TypeCode compiler (appends plain TDC bytes at cur, then optimizes them).
CSR_HIDDEN void compileOneType(State *s, TypeCode tc);
// Compiles tc behind a prefix into a new block; returns it and its length.
CSR_HIDDEN unsigned char *compileSide(State *s, TypeCode tc, const unsigned char *prefix, size_t prefixLength,
                                      int32_t *length);
// Appends the raw TDC of a foreign TypeCode.
CSR_HIDDEN void compileForeign(State *s, TypeCode tc);

// Rewrites the bytes from offset to cur into laid-out form.
CSR_HIDDEN void optimize(State *s, size_t offset);

// Turns the type byte at offset into flagged form carrying flags.
CSR_HIDDEN void flagEntry(State *s, size_t offset, unsigned char flags);

} // namespace csr

#endif // CSRSTATE_H
