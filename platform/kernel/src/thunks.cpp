// Thunk chunks: a code area of identical slots, mapped read-write while it is
// written and read-execute after, followed by a read-write area of records,
// slot for slot. Each slot's code reads its two offsets from its own record,
// kChunk bytes behind it, so a new thunk is one record written and never a
// change to executable memory.
#include "thunks.h"

#include "objmodel.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace veqk {
namespace {

constexpr size_t kSlot = kThunkSlot;
constexpr size_t kChunk = kThunkChunk; // code bytes per chunk; as many record bytes follow
constexpr size_t kSlotsPerChunk = kChunk / kSlot;

static_assert(sizeof(ThunkRecord) == kSlot, "a record fills its slot");
static_assert(offsetof(ThunkRecord, entryOffset) == 0 && offsetof(ThunkRecord, slotOffset) == 8,
              "the thunk code reads these two words");

// One slot's code. Displacements to the record are filled in by fill().
struct Template {
    unsigned char code[kSlot];
    // Where a 32-bit rip-relative displacement (x86-64) or a load-literal
    // instruction (aarch64) points at a record word, and which word.
    struct Fixup {
        size_t at;
        size_t endOfInstruction; // x86-64: the displacement counts from here
        size_t word;             // 0 or 8
    } fixups[2];
};

#if defined(__x86_64__)

// endbr64; mov r10,[rdi]; mov r11,[rip+d]; mov r10,[r10+r11]; mov r11,[rip+d];
// jmp [r10+r11]. r10 and r11 carry no argument; rax (the vector-register count
// of a variadic call) is left alone.
const Template kMethodFirst = {
    {0xf3, 0x0f, 0x1e, 0xfa, 0x4c, 0x8b, 0x17, 0x4c, 0x8b, 0x1d, 0, 0, 0, 0, 0x4f, 0x8b,
     0x14, 0x1a, 0x4c, 0x8b, 0x1d, 0, 0, 0, 0, 0x43, 0xff, 0x24, 0x1a, 0xcc, 0xcc, 0xcc},
    {{10, 14, 0}, {21, 25, 8}}};

// The same with the receiver in rsi (the result's place is in rdi).
const Template kMethodSecond = {
    {0xf3, 0x0f, 0x1e, 0xfa, 0x4c, 0x8b, 0x16, 0x4c, 0x8b, 0x1d, 0, 0, 0, 0, 0x4f, 0x8b,
     0x14, 0x1a, 0x4c, 0x8b, 0x1d, 0, 0, 0, 0, 0x43, 0xff, 0x24, 0x1a, 0xcc, 0xcc, 0xcc},
    {{10, 14, 0}, {21, 25, 8}}};

// endbr64; mov r11,[rip+d]; jmp [rip+d]
const Template kCapture = {
    {0xf3, 0x0f, 0x1e, 0xfa, 0x4c, 0x8b, 0x1d, 0, 0, 0, 0, 0xff, 0x25, 0, 0, 0,
     0, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc},
    {{7, 11, 0}, {13, 17, 8}}};

// endbr64; mov rax,[rdi]; mov r11,[rip+d]; mov rax,[rax+r11]; add rax,rdi;
// add rax,[rip+d]; ret
const Template kData = {
    {0xf3, 0x0f, 0x1e, 0xfa, 0x48, 0x8b, 0x07, 0x4c, 0x8b, 0x1d, 0, 0, 0, 0, 0x4a, 0x8b,
     0x04, 0x18, 0x48, 0x01, 0xf8, 0x48, 0x03, 0x05, 0, 0, 0, 0, 0xc3, 0xcc, 0xcc, 0xcc},
    {{10, 14, 0}, {24, 28, 8}}};

void fill(unsigned char *slot, const Template &t) {
    std::memcpy(slot, t.code, kSlot);
    for (const Template::Fixup &f : t.fixups) {
        int32_t displacement = static_cast<int32_t>(kChunk + f.word - f.endOfInstruction);
        std::memcpy(slot + f.at, &displacement, sizeof displacement);
    }
}

#elif defined(__aarch64__)

// bti c; ldr x16,[x0]; ldr x17,=word0; ldr x16,[x16,x17]; ldr x17,=word8;
// ldr x16,[x16,x17]; br x16; brk #0. The receiver stays in x0 whatever the
// result (a struct's place travels in x8), so one template serves.
constexpr uint32_t kBtiC = 0xd503245f;
constexpr uint32_t kLoadLiteralX17 = 0x58000011; // imm19 in bits 5..23

const uint32_t kMethodCode[8] = {kBtiC, 0xf9400010, kLoadLiteralX17, 0xf8716a10,
                                 kLoadLiteralX17, 0xf8716a10, 0xd61f0200, 0xd4200000};
// bti c; ldr x16,[x0]; ldr x17,=word0; ldr x16,[x16,x17]; add x0,x0,x16;
// ldr x17,=word8; add x0,x0,x17; ret
const uint32_t kDataCode[8] = {kBtiC, 0xf9400010, kLoadLiteralX17, 0xf8716a10,
                               0x8b100000, kLoadLiteralX17, 0x8b110000, 0xd65f03c0};

struct Aarch64Template {
    const uint32_t *code;
    size_t literals[2][2]; // instruction index, record word
};

const Aarch64Template kMethodFirst = {kMethodCode, {{2, 0}, {4, 8}}};
const Aarch64Template &kMethodSecond = kMethodFirst;
const Aarch64Template kData = {kDataCode, {{2, 0}, {5, 8}}};

void fill(unsigned char *slot, const Aarch64Template &t) {
    uint32_t words[8];
    std::memcpy(words, t.code, sizeof words);
    for (const auto &literal : t.literals) {
        size_t at = literal[0] * 4;
        uint32_t imm19 = static_cast<uint32_t>((kChunk + literal[1] - at) / 4);
        words[literal[0]] |= (imm19 & 0x7ffff) << 5;
    }
    std::memcpy(slot, words, sizeof words);
}

#else
#error "the kernel's thunks are written for x86-64 and aarch64 only"
#endif

// A pool of one kind of slot: chunks filled with one template.
template <class T>
class Pool {
public:
    explicit Pool(const T &t) : template_(t) {}

    // A free slot's code address and its record, or NULL.
    unsigned char *take(ThunkRecord **record) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!given_.empty()) {
            unsigned char *slot = given_.back();
            given_.pop_back();
            *record = reinterpret_cast<ThunkRecord *>(slot + kChunk);
            return slot;
        }
        if (chunk_ == nullptr || used_ == kSlotsPerChunk) {
            if (!newChunk())
                return nullptr;
        }
        unsigned char *slot = chunk_ + used_ * kSlot;
        ++used_;
        *record = reinterpret_cast<ThunkRecord *>(slot + kChunk);
        return slot;
    }

    // A slot taken before, free for the next take.
    void give(unsigned char *slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            given_.push_back(slot);
        } catch (const std::bad_alloc &) {
            // The slot is lost, which costs 32 bytes and nothing else.
        }
    }

private:
    bool newChunk() {
        void *area = mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            return false;
        auto *code = static_cast<unsigned char *>(area);
        for (size_t i = 0; i < kSlotsPerChunk; ++i)
            fill(code + i * kSlot, template_);
        __builtin___clear_cache(reinterpret_cast<char *>(code), reinterpret_cast<char *>(code + kChunk));
        if (mprotect(code, kChunk, PROT_READ | PROT_EXEC) != 0) {
            munmap(area, 2 * kChunk);
            return false;
        }
        chunk_ = code;
        used_ = 0;
        return true;
    }

    const T &template_;
    std::mutex mutex_;
    unsigned char *chunk_ = nullptr;
    size_t used_ = 0;
    std::vector<unsigned char *> given_;
};

Pool<std::remove_cvref_t<decltype(kMethodFirst)>> &methodPool(bool receiverSecond) {
    static Pool<std::remove_cvref_t<decltype(kMethodFirst)>> first(kMethodFirst);
#if defined(__x86_64__)
    static Pool<std::remove_cvref_t<decltype(kMethodSecond)>> second(kMethodSecond);
    return receiverSecond ? second : first;
#else
    (void)receiverSecond;
    return first;
#endif
}

Pool<std::remove_cvref_t<decltype(kData)>> &dataPool() {
    static Pool<std::remove_cvref_t<decltype(kData)>> pool(kData);
    return pool;
}

uint64_t entryOffset(uint32_t classSerial) {
    return kEntriesOffset + static_cast<uint64_t>(classSerial) * sizeof(TableEntry);
}

#if defined(__x86_64__)
Pool<Template> &capturePool() {
    static Pool<Template> pool(kCapture);
    return pool;
}
#endif

} // namespace

veqMToken makeMethodThunk(uint32_t classSerial, uint32_t index, bool receiverSecond) {
    ThunkRecord *record;
    unsigned char *slot = methodPool(receiverSecond).take(&record);
    if (slot == nullptr)
        return nullptr;
    *record = {entryOffset(classSerial) + offsetof(TableEntry, block),
               static_cast<uint64_t>(index) * sizeof(veqMethodProc *),
               classSerial,
               index,
               kMethodThunk,
               0};
    return reinterpret_cast<veqMToken>(slot);
}

veqDToken makeDataThunk(uint32_t classSerial, intptr_t extra) {
    ThunkRecord *record;
    unsigned char *slot = dataPool().take(&record);
    if (slot == nullptr)
        return nullptr;
    *record = {entryOffset(classSerial) + offsetof(TableEntry, dataOffset), static_cast<uint64_t>(extra),
               classSerial, 0, kDataThunk, 0};
    return slot;
}

void *makeCaptureThunk(void *context, void *entry) {
#if defined(__x86_64__)
    ThunkRecord *record;
    unsigned char *slot = capturePool().take(&record);
    if (slot == nullptr)
        return nullptr;
    *record = {reinterpret_cast<uint64_t>(context), reinterpret_cast<uint64_t>(entry), 0, 0, kCaptureThunk, 0};
    return slot;
#else
    (void)context;
    (void)entry;
    return nullptr;
#endif
}

void freeCaptureThunk(void *thunk) {
#if defined(__x86_64__)
    auto *record = const_cast<ThunkRecord *>(thunkRecord(thunk, kCaptureThunk));
    if (record == nullptr)
        return;
    record->kind = 0;
    capturePool().give(static_cast<unsigned char *>(thunk));
#else
    (void)thunk;
#endif
}

} // namespace veqk
