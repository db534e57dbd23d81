// The compile state: creation and release, the growing byte buffer with
// in-place varlens, the attribute list, and abandoning through the unwind
// point. Everything here allocates through the host's services.
#include "csrstate.h"

#include <climits>
#include <csetjmp>
#include <cstring>

namespace csr {

// Calls the host's error routine only when the table has one, always as completion 1 from module
// "veqcsr" with three 0 contexts.
void report(Environment *ev, const char *name, int32_t minor, int32_t line) {
    if (csrServices.error) csrServices.error(ev, name, minor, 1, "veqcsr", line, 0, 0, 0);
}

// Never returns: it jumps back to the setjmp in runGuarded, which then answers the minor stored
// here.
void abandon(State *s, int32_t minor) {
    s->unwind.minor = minor;
    longjmp(s->unwind.point, 1);
}

// Reports NO_MEMORY into the state's Environment before abandoning, so the caller sees both the
// exception and the 30001 return.
void abandonNoMemory(State *s, int32_t line) {
    report(s->unwind.ev, "NO_MEMORY", CSR_NO_MEMORY, line);
    abandon(s, CSR_NO_MEMORY);
}

// A request for 0 bytes takes 1, so a successful allocation is never NULL; on failure
// abandonNoMemory does not return, so the memset only ever touches a real block.
void *allocZero(State *s, size_t size) {
    void *block = csrServices.allocate(size ? size : 1);
    if (!block) abandonNoMemory(s, __LINE__);
    std::memset(block, 0, size ? size : 1);
    return block;
}

// Refuses any total above INT32_MAX before allocating; for example 2^29 items of 8 bytes abandons
// with NO_MEMORY.
void *allocArray(State *s, uint64_t count, size_t each) {
    uint64_t size = count * each;
    if (each && count > static_cast<uint64_t>(INT32_MAX) / each) abandonNoMemory(s, __LINE__);
    return allocZero(s, static_cast<size_t>(size));
}

char *copyText(State *s, const char *text, size_t length) {
    // The zero fill supplies the terminator, so text needs no NUL of its own within length.
    char *copy = static_cast<char *>(allocZero(s, length + 1));
    std::memcpy(copy, text, length);
    return copy;
}

char *copyText(State *s, const char *text) {
    return copyText(s, text, std::strlen(text));
}

// The offset is taken first because reallocation may move the buffer; cur and end are rebuilt from
// it, and any raw pointer into the old buffer is stale afterwards.
void reserve(State *s, size_t n) {
    size_t used = offsetOf(s);
    if (n <= s->bufferSize - used) return;
    uint64_t size = s->bufferSize;
    // Once twice the size reaches kInitialBuffer each step adds twice the size, so a full 100-byte
    // buffer grows to 300.
    while (size - used < n)
        size += (2 * size >= kInitialBuffer) ? 2 * size : kInitialBuffer;
    if (size > INT32_MAX) abandonNoMemory(s, __LINE__);
    auto *grown = static_cast<unsigned char *>(csrServices.reallocate(s->start, static_cast<size_t>(size)));
    if (!grown) abandonNoMemory(s, __LINE__);
    s->start = grown;
    s->cur = grown + used;
    s->bufferSize = static_cast<uint32_t>(size);
    s->end = grown + size;
}

void append(State *s, unsigned char byte) {
    if (s->cur == s->end) reserve(s, 1);
    *s->cur++ = byte;
}

// A varlen never holds 2^31 or more: such a value cannot be compiled.
static void checkVarlen(State *s, uint64_t value) {
    if (value >= kVarlenLimit) abandon(s, CSR_BAD_TYPECODE);
}

// Long form is four bytes, big-endian, with the top bit of the first byte set: 300 is written 80
// 00 01 2C.
static void putLongVarlen(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(0x80 | ((v >> 24) & 0x7F));
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void appendVarlen(State *s, uint64_t value) {
    checkVarlen(s, value);
    // Values below 0x80 take one byte with the top bit clear, which is what tells them apart from
    // the long form.
    if (value < 0x80) {
        append(s, static_cast<unsigned char>(value));
        return;
    }
    reserve(s, 4);
    putLongVarlen(s->cur, static_cast<uint32_t>(value));
    s->cur += 4;
}

// Shifts every byte from offset up to cur forward by n; at is computed after reserve because the
// buffer may have moved.
void insertGap(State *s, size_t offset, size_t n) {
    reserve(s, n);
    unsigned char *at = s->start + offset;
    std::memmove(at + n, at, static_cast<size_t>(s->cur - at));
    s->cur += n;
}

// The byte at offset is a one-byte placeholder; a long value widens it to four bytes, so every
// offset recorded after it moves up by 3.
void patchVarlen(State *s, size_t offset, uint64_t value) {
    checkVarlen(s, value);
    if (value < 0x80) {
        s->start[offset] = static_cast<unsigned char>(value);
        return;
    }
    insertGap(s, offset, 3);
    putLongVarlen(s->start + offset, static_cast<uint32_t>(value));
}

// Reallocates one of the parallel arrays; the state keeps the new block at
// once, so a later failure still frees it.
template <typename T> static bool growArray(T *&array, uint32_t capacity) {
    void *grown = csrServices.reallocate(array, sizeof(T) * capacity);
    if (!grown) return false;
    array = static_cast<T *>(grown);
    return true;
}

// The list owns record from here on, also when it cannot grow.
uint32_t addItem(State *s, void *record, CsrItemDestructor destructor, unsigned char kind) {
    // The three arrays grow together, doubling with a floor of 1024; itemCapacity changes only
    // once all three have grown, and the returned index is the record's place in the attribute
    // list.
    if (s->itemCount == s->itemCapacity) {
        uint64_t capacity = 2ull * s->itemCapacity;
        if (capacity < 1024) capacity = 1024;
        uint32_t grown = static_cast<uint32_t>(capacity);
        if (capacity > INT32_MAX / sizeof(void *) || !growArray(s->items, grown) ||
            !growArray(s->destructors, grown) || !growArray(s->itemKinds, grown)) {
            destructor(record);
            abandonNoMemory(s, __LINE__);
        }
        s->itemCapacity = grown;
    }
    s->items[s->itemCount] = record;
    s->destructors[s->itemCount] = destructor;
    s->itemKinds[s->itemCount] = kind;
    return s->itemCount++;
}

void pushPending(State *s, void *record, CsrItemDestructor destructor) {
    // Pending records form a stack starting at 16 slots; freeState destroys them newest first.
    if (s->pendingCount == s->pendingCapacity) {
        uint32_t capacity = s->pendingCapacity ? 2 * s->pendingCapacity : 16;
        void *grown = csrServices.reallocate(s->pending, sizeof(Pending) * capacity);
        if (!grown) {
            destructor(record);
            abandonNoMemory(s, __LINE__);
        }
        s->pending = static_cast<Pending *>(grown);
        s->pendingCapacity = capacity;
    }
    s->pending[s->pendingCount++] = {record, destructor};
}

// Drops the top record without destroying it, so it must follow a pushPending whose record now has
// another owner.
void popPending(State *s) {
    --s->pendingCount;
}

// No unwind point exists yet, so failures here report and return NULL instead of abandoning; the
// type stack's owner is set so that its growth failures jump through this state.
State *createState(Environment *ev, unsigned char runtime, StorFreeChain *chain) {
    auto *s = static_cast<State *>(csrServices.allocate(sizeof(State)));
    if (!s) {
        report(ev, "NO_MEMORY", CSR_NO_MEMORY, __LINE__);
        return nullptr;
    }
    std::memset(s, 0, sizeof(State));
    s->unwind.ev = ev;
    s->runtime = runtime;
    s->typeStack.owner = &s->unwind;
    s->typeStack.freeChain = chain;
    s->start = static_cast<unsigned char *>(csrServices.allocate(kInitialBuffer));
    s->items = static_cast<void **>(csrServices.allocate(sizeof(void *) * kInitialItems));
    s->destructors =
        static_cast<CsrItemDestructor *>(csrServices.allocate(sizeof(CsrItemDestructor) * kInitialItems));
    s->itemKinds = static_cast<unsigned char *>(csrServices.allocate(kInitialItems));
    if (!s->start || !s->items || !s->destructors || !s->itemKinds) {
        // The zero fill lets freeState run on a half-built state.
        freeState(s);
        report(ev, "NO_MEMORY", CSR_NO_MEMORY, __LINE__);
        return nullptr;
    }
    s->bufferSize = kInitialBuffer;
    s->cur = s->start;
    s->end = s->start + kInitialBuffer;
    s->itemCapacity = kInitialItems;
    return s;
}

void freeState(State *s) {
    for (uint32_t i = 0; i < s->itemCount; ++i)
        if (s->destructors[i]) s->destructors[i](s->items[i]);
    for (uint32_t i = s->pendingCount; i > 0; --i)
        s->pending[i - 1].destructor(s->pending[i - 1].record);
    release(s->pending);
    release(s->items);
    release(s->destructors);
    release(s->itemKinds);
    release(s->start);
    release(s->scratch);
    tdcStackRelease(&s->typeStack);
    release(s);
}

// The buffer and arrays move into the record and are nulled in the state, with itemCount set to 0,
// so freeState neither destroys the records nor frees what the record now holds; the state is
// freed on both paths. For example, 20 bytes written with bodyOffset 3 give bodyLength 17.
CsrCompiled *takeCompiled(State *s, size_t bodyOffset, uint32_t resultSize) {
    auto *c = static_cast<CsrCompiled *>(csrServices.allocate(sizeof(CsrCompiled)));
    if (!c) {
        report(s->unwind.ev, "NO_MEMORY", CSR_NO_MEMORY, __LINE__);
        freeState(s);
        return nullptr;
    }
    c->bufferSize = s->bufferSize;
    c->plan = s->start;
    c->planLength = static_cast<uint32_t>(offsetOf(s));
    c->body = s->start + bodyOffset;
    c->bodyLength = static_cast<uint32_t>(c->planLength - bodyOffset);
    c->itemCapacity = s->itemCapacity;
    c->items = s->items;
    c->destructors = s->destructors;
    c->itemKinds = s->itemKinds;
    c->itemCount = s->itemCount;
    c->resultSize = resultSize;
    s->start = nullptr;
    s->items = nullptr;
    s->destructors = nullptr;
    s->itemKinds = nullptr;
    s->itemCount = 0;
    freeState(s);
    return c;
}

int32_t runGuarded(State *s, void (*work)(State *, void *), void *arg) {
    // setjmp answers 0 on the first pass; a later abandon resumes here with the minor code,
    // leaving the state for the caller to free.
    if (setjmp(s->unwind.point) != 0) return s->unwind.minor;
    work(s, arg);
    return CSR_OK;
}

} // namespace csr
