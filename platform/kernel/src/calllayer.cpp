// The native call layer over libffi: layouts decoded from method
// information and prepared once, calls with arguments from any va_list, and
// capture stubs (libffi closures) that lay their arguments into a va_list.
// Calls and stubs of integer words alone, nearly every method, skip libffi.
#include "calllayer.h"

#include "thunks.h"
#include "valist.h"

#include <ffi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "small integer results are taken from the low bytes of libffi's result word");

namespace veqcall {

// Calls a procedure whose arguments all travel as integer words and whose
// result, if any, comes back in the integer return register: the case of
// nearly every method, called without libffi's per-call work. Every host
// this layer serves passes the first eight integer words in registers or
// 8-byte stack slots alike, whatever the declared integer widths.
typedef uint64_t (*DirectCall)(veqMethodProc *procedure, const uint64_t *words);

struct Layout {
    std::vector<SlotClass> slots;
    ResultClass resultClass = ResultClass::None;
    uint32_t resultSize = 0; // bytes the result place receives; 0 when unknown
    std::vector<StructMember> members;
    ffi_type structType{};
    std::vector<ffi_type *> structElements;
    std::vector<ffi_type *> argumentTypes;
    ffi_cif cif{};
    size_t bufferSize = 0; // what libffi writes for a result
    DirectCall direct = nullptr; // integer words and result only
    bool wordStubs = false; // capture stubs need no libffi: integer words and result
};

namespace {

constexpr size_t kSlotSize = 8;
// Low bits of a float-map entry: the argument is a float; it is the last entry.
constexpr long kFloatMapFloat = 1;
constexpr long kFloatMapLast = 2;
constexpr long kFloatMapFlags = kSlotSize - 1;
constexpr int kFloatMapEntries = 13;
// A struct of unknown size comes back through the hidden pointer on every
// host: libffi is told of one too large for registers.
constexpr uint32_t kUnknownStructSize = 24;

template <size_t... I> uint64_t callWords(veqMethodProc *procedure, const uint64_t *words, std::index_sequence<I...>) {
    using Procedure = uint64_t (*)(decltype(I, uint64_t{})...);
    return reinterpret_cast<Procedure>(procedure)(words[I]...);
}

template <size_t N> uint64_t callDirect(veqMethodProc *procedure, const uint64_t *words) {
    return callWords(procedure, words, std::make_index_sequence<N>{});
}

// Indexed by the number of slots, the receiver's included.
constexpr DirectCall kDirectCalls[] = {nullptr,        callDirect<1>, callDirect<2>, callDirect<3>, callDirect<4>,
                                       callDirect<5>, callDirect<6>, callDirect<7>, callDirect<8>};
constexpr size_t kDirectSlots = std::size(kDirectCalls) - 1;

// Whether every slot is an integer word and the result, if any, comes back
// in the integer return register.
bool integerWords(std::span<const SlotClass> slots, ResultClass result) {
    bool integerResult = result == ResultClass::None || (result >= ResultClass::Integer1 && result <= ResultClass::Integer8);
    return integerResult && std::all_of(slots.begin(), slots.end(), [](SlotClass s) { return s == SlotClass::Integer; });
}

// The direct call for a layout of integer slots and an integer or no result.
DirectCall directCallOf(std::span<const SlotClass> slots, ResultClass result) {
    if (slots.size() > kDirectSlots || !integerWords(slots, result))
        return nullptr;
    return kDirectCalls[slots.size()];
}

uint32_t memberSize(SlotClass c) { return c == SlotClass::Float ? 4 : 8; }

uint32_t eightbytes(uint32_t size) { return (size + 7) / 8; }

// The libffi elements under which the host ABI passes a struct of this
// shape as the C compiler passes it. Only the class of each part matters to
// the ABI, so the elements are whole eightbytes (or the homogeneous
// floating members); the rounding never reaches a caller, since results go
// through a buffer of ours and only the struct's size is copied out.
std::vector<ffi_type *> structElements(uint32_t size, std::span<const StructMember> members) {
    std::vector<ffi_type *> elements;
#if defined(__x86_64__)
    // Up to two eightbytes in registers, each SSE when only floating
    // members lie in it; anything larger travels in memory.
    for (uint32_t e = 0; e < eightbytes(size); ++e) {
        bool any = false, floating = true;
        for (const StructMember &m : members) {
            if (m.offset / 8 != e)
                continue;
            any = true;
            floating = floating && m.memberClass != SlotClass::Integer;
        }
        elements.push_back(size <= 16 && any && floating ? &ffi_type_double : &ffi_type_uint64);
    }
#elif defined(__aarch64__)
    // One to four floating members of one kind, packed, make a homogeneous
    // aggregate that travels in vector registers; every other struct is
    // integer words (in registers up to 16 bytes, else in memory).
    SlotClass first = members.empty() ? SlotClass::Integer : members.front().memberClass;
    bool homogeneous = first != SlotClass::Integer;
    uint32_t width = memberSize(first);
    uint32_t count = homogeneous ? size / width : 0;
    homogeneous = homogeneous && count >= 1 && count <= 4 && count * width == size;
    for (const StructMember &m : members)
        homogeneous = homogeneous && m.memberClass == first && m.offset % width == 0;
    if (homogeneous) {
        elements.assign(count, first == SlotClass::Float ? &ffi_type_float : &ffi_type_double);
    } else {
        elements.assign(eightbytes(size), &ffi_type_uint64);
    }
#else
#error "veq: the call layer classifies struct results for x86-64 and aarch64 only"
#endif
    elements.push_back(nullptr);
    return elements;
}

ffi_type *scalarType(ResultClass c) {
    switch (c) {
    case ResultClass::None: return &ffi_type_void;
    case ResultClass::Integer1: return &ffi_type_uint8;
    case ResultClass::Integer2: return &ffi_type_uint16;
    case ResultClass::Integer4: return &ffi_type_uint32;
    case ResultClass::Integer8: return &ffi_type_uint64;
    case ResultClass::Float: return &ffi_type_float;
    case ResultClass::Double: return &ffi_type_double;
    default: return nullptr;
    }
}

uint32_t scalarSize(ResultClass c) {
    switch (c) {
    case ResultClass::Integer1: return 1;
    case ResultClass::Integer2: return 2;
    case ResultClass::Integer4:
    case ResultClass::Float: return 4;
    case ResultClass::Integer8:
    case ResultClass::Double: return 8;
    default: return 0;
    }
}

bool wellFormed(std::span<const SlotClass> slots, const ResultShape &result) {
    if (slots.size() > kMaxSlots)
        return false;
    if (result.resultClass != ResultClass::Struct)
        return result.resultClass <= ResultClass::StructInMemory;
    if (result.size == 0)
        return false;
    for (const StructMember &m : result.members) {
        if (m.memberClass > SlotClass::Float || m.offset >= result.size)
            return false;
        // Floating members lie whole inside the struct at their natural
        // alignment, as C puts them; integers of any width are one class.
        if (m.memberClass != SlotClass::Integer &&
            (m.offset % memberSize(m.memberClass) != 0 || m.offset + memberSize(m.memberClass) > result.size))
            return false;
    }
    return true;
}

std::string keyOf(std::span<const SlotClass> slots, const ResultShape &result) {
    std::string key;
    key.reserve(slots.size() + 8 + result.members.size() * 5);
    key.push_back(static_cast<char>(result.resultClass));
    key.append(reinterpret_cast<const char *>(&result.size), sizeof result.size);
    uint32_t count = static_cast<uint32_t>(result.members.size());
    key.append(reinterpret_cast<const char *>(&count), sizeof count);
    for (const StructMember &m : result.members) {
        key.push_back(static_cast<char>(m.memberClass));
        key.append(reinterpret_cast<const char *>(&m.offset), sizeof m.offset);
    }
    for (SlotClass s : slots)
        key.push_back(static_cast<char>(s));
    return key;
}

std::unique_ptr<Layout> prepare(std::span<const SlotClass> slots, const ResultShape &result) {
    auto layout = std::make_unique<Layout>();
    layout->slots.assign(slots.begin(), slots.end());
    layout->resultClass = result.resultClass;
    ffi_type *resultType = scalarType(result.resultClass);
    if (!resultType) {
        uint32_t size = result.resultClass == ResultClass::Struct ? result.size : kUnknownStructSize;
        if (result.resultClass == ResultClass::Struct)
            layout->members.assign(result.members.begin(), result.members.end());
        layout->structElements = structElements(size, layout->members);
        layout->structType.type = FFI_TYPE_STRUCT;
        layout->structType.elements = layout->structElements.data();
        resultType = &layout->structType;
        layout->resultSize = result.resultClass == ResultClass::Struct ? result.size : 0;
    } else {
        layout->resultSize = scalarSize(result.resultClass);
    }
    for (SlotClass s : slots)
        layout->argumentTypes.push_back(s == SlotClass::Integer  ? &ffi_type_uint64
                                        : s == SlotClass::Double ? &ffi_type_double
                                                                 : &ffi_type_float);
    if (ffi_prep_cif(&layout->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(slots.size()), resultType,
                     layout->argumentTypes.data()) != FFI_OK)
        return nullptr;
    layout->bufferSize = std::max<size_t>({resultType->size, sizeof(ffi_arg), 16});
    layout->direct = directCallOf(slots, result.resultClass);
    layout->wordStubs = integerWords(slots, result.resultClass);
    return layout;
}

// Layouts and stubs live as long as the process, never destroyed: method
// tables hold them, and a call may come while the process ends.
std::mutex g_layoutsMutex;
auto &g_layouts = *new std::unordered_map<std::string, std::unique_ptr<Layout>>;

// Where a call's result lands before its exact size is copied out: on the
// stack for the common sizes.
class ResultBuffer {
public:
    explicit ResultBuffer(size_t size) {
        if (size > sizeof small_)
            large_.resize(size);
        std::memset(data(), 0, size);
    }
    void *data() { return large_.empty() ? static_cast<void *>(small_) : large_.data(); }

private:
    alignas(16) unsigned char small_[64];
    std::vector<unsigned char> large_;
};

union SlotValue {
    uint64_t integer;
    double floating;
    float narrow;
};

// The handler and its context come first: the stub routine of integer
// words reads them there.
struct CaptureStub {
    CaptureHandler handler;
    void *context;
    ffi_closure *closure; // NULL for a stub of integer words
    const Layout *layout;
};
static_assert(offsetof(CaptureStub, handler) == 0 && offsetof(CaptureStub, context) == 8,
              "the stub routine of integer words reads these two words");

#if defined(__x86_64__)
// The routine behind every capture stub of integer words, entered from the
// stub's thunk with the stub's record in r11. It spills the six argument
// registers into a register-save area and hands the handler a va_list over
// them and the caller's stack arguments, exactly the list va_start makes in
// a variadic function, the receiver first; the result place is 16 zeroed
// bytes, whose first word goes back in rax.
extern "C" __attribute__((visibility("hidden"))) void veqcallCaptureWords();
asm(R"(
    .pushsection .text
    .p2align 4
    .globl veqcallCaptureWords
    .hidden veqcallCaptureWords
    .type veqcallCaptureWords, @function
veqcallCaptureWords:
    .cfi_startproc
    endbr64
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq $96, %rsp
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %rcx, 24(%rsp)
    movq %r8, 32(%rsp)
    movq %r9, 40(%rsp)
    movl $0, 48(%rsp)
    movl $176, 52(%rsp)
    leaq 16(%rbp), %rax
    movq %rax, 56(%rsp)
    movq %rsp, 64(%rsp)
    movq $0, 80(%rsp)
    movq $0, 88(%rsp)
    movq 8(%r11), %rdi
    leaq 80(%rsp), %rsi
    leaq 48(%rsp), %rdx
    callq *0(%r11)
    movq 80(%rsp), %rax
    leave
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size veqcallCaptureWords, .-veqcallCaptureWords
    .popsection
)");
static_assert(sizeof(veqva::HostVaList) == 24 && veqva::kFpRegistersEnd == 176,
              "the stub routine lays out a System V va_list");
#endif

// A stub of integer words: a thunk in front of the routine above; NULL
// where the host has none.
void *makeWordStub(CaptureStub *stub) {
#if defined(__x86_64__)
    return veqk::makeCaptureThunk(stub, reinterpret_cast<void *>(&veqcallCaptureWords));
#else
    (void)stub;
    return nullptr;
#endif
}

std::mutex g_stubsMutex;
auto &g_stubs = *new std::unordered_map<void *, CaptureStub *>;

// The body of every capture stub: libffi hands over the arguments as the
// layout's types; they go into 8-byte slots under a real va_list.
void captureEntry(ffi_cif *, void *ret, void **arguments, void *user) {
    auto *stub = static_cast<CaptureStub *>(user);
    const Layout *layout = stub->layout;
    alignas(16) uint64_t slots[kMaxSlots];
    for (size_t i = 0; i < layout->slots.size(); ++i) {
        switch (layout->slots[i]) {
        case SlotClass::Integer:
        case SlotClass::Double: std::memcpy(&slots[i], arguments[i], kSlotSize); break;
        case SlotClass::Float: {
            double widened = *static_cast<const float *>(arguments[i]);
            std::memcpy(&slots[i], &widened, kSlotSize);
            break;
        }
        }
    }
    va_list list;
    veqva::makeSlotList(&list, slots);

    if (layout->resultClass == ResultClass::StructInMemory) {
        // Of unknown size: the caller's own place, which libffi hands over.
        stub->handler(stub->context, ret, list);
        return;
    }
    ResultBuffer result(layout->bufferSize);
    stub->handler(stub->context, result.data(), list);
    switch (layout->resultClass) {
    case ResultClass::None: break;
    case ResultClass::Integer1:
    case ResultClass::Integer2:
    case ResultClass::Integer4: {
        // libffi returns integers narrower than a word from a whole word.
        ffi_arg word = 0;
        std::memcpy(&word, result.data(), layout->resultSize);
        std::memcpy(ret, &word, sizeof word);
        break;
    }
    default: std::memcpy(ret, result.data(), layout->resultSize); break;
    }
}

void releaseStub(void *code, CaptureStub *stub) {
    if (stub->closure != nullptr)
        ffi_closure_free(stub->closure);
    else
        veqk::freeCaptureThunk(code);
    delete stub;
}

} // namespace

const Layout *layoutOf(std::span<const SlotClass> slots, const ResultShape &result) {
    if (!wellFormed(slots, result))
        return nullptr;
    std::string key = keyOf(slots, result);
    std::lock_guard<std::mutex> lock(g_layoutsMutex);
    auto known = g_layouts.find(key);
    if (known != g_layouts.end())
        return known->second.get();
    try {
        std::unique_ptr<Layout> layout = prepare(slots, result);
        if (!layout)
            return nullptr;
        return g_layouts.emplace(std::move(key), std::move(layout)).first->second.get();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

const Layout *layoutOf(const veqMethodInfo *info, const ResultShape *result) {
    if (!info || info == reinterpret_cast<const veqMethodInfo *>(-1)) {
        const SlotClass receiver[] = {SlotClass::Integer};
        return layoutOf(receiver, result ? *result : ResultShape{ResultClass::Integer8});
    }
    long size = info->argumentSize;
    if (size < static_cast<long>(kSlotSize) || size % kSlotSize != 0 ||
        size > static_cast<long>(kMaxSlots * kSlotSize))
        return nullptr;
    SlotClass slots[kMaxSlots];
    size_t count = static_cast<size_t>(size) / kSlotSize;
    std::fill(slots, slots + count, SlotClass::Integer);
    if (info->floatMap) {
        for (int i = 0; i < kFloatMapEntries; ++i) {
            long entry = (*info->floatMap)[i];
            if (entry == 0)
                break;
            long offset = entry & ~kFloatMapFlags;
            if (offset <= 0 || offset >= size)
                return nullptr;
            slots[offset / kSlotSize] = entry & kFloatMapFloat ? SlotClass::Float : SlotClass::Double;
            if (entry & kFloatMapLast)
                break;
        }
    }
    ResultShape fromKind{ResultClass::Integer8};
    // The kind's low bit only says that a float map exists.
    switch (info->resultKind & ~1L) {
    case 0: fromKind.resultClass = ResultClass::Integer8; break;
    case 2: fromKind.resultClass = ResultClass::Float; break;
    case 4: fromKind.resultClass = ResultClass::Double; break;
    case 8: fromKind.resultClass = ResultClass::StructInMemory; break;
    case 10: fromKind.resultClass = ResultClass::Integer1; break;
    case 12: fromKind.resultClass = ResultClass::Integer2; break;
    case 14: fromKind.resultClass = ResultClass::Integer8; break;
    default: return nullptr;
    }
    return layoutOf(std::span<const SlotClass>(slots, count), result ? *result : fromKind);
}

bool apply(const Layout *layout, veqMethodProc *procedure, void *result, va_list list) {
    if (!layout || !procedure)
        return false;
    bool direct = layout->resultClass == ResultClass::StructInMemory;
    if (direct && !result)
        return false;
    if (layout->direct != nullptr) {
        uint64_t words[kDirectSlots];
        va_list arguments;
        va_copy(arguments, list);
        for (size_t i = 0; i < layout->slots.size(); ++i)
            words[i] = va_arg(arguments, uint64_t);
        va_end(arguments);
        uint64_t value = layout->direct(procedure, words);
        if (result && layout->resultSize > 0)
            std::memcpy(result, &value, layout->resultSize);
        return true;
    }
    SlotValue values[kMaxSlots];
    void *pointers[kMaxSlots];
    va_list arguments;
    va_copy(arguments, list);
    for (size_t i = 0; i < layout->slots.size(); ++i) {
        switch (layout->slots[i]) {
        case SlotClass::Integer: values[i].integer = va_arg(arguments, uint64_t); break;
        case SlotClass::Double: values[i].floating = va_arg(arguments, double); break;
        case SlotClass::Float: values[i].narrow = static_cast<float>(va_arg(arguments, double)); break;
        }
        pointers[i] = &values[i];
    }
    va_end(arguments);

    auto *cif = const_cast<ffi_cif *>(&layout->cif);
    if (direct) {
        ffi_call(cif, FFI_FN(procedure), result, pointers);
        return true;
    }
    ResultBuffer buffer(layout->bufferSize);
    ffi_call(cif, FFI_FN(procedure), buffer.data(), pointers);
    if (result && layout->resultSize > 0)
        std::memcpy(result, buffer.data(), layout->resultSize);
    return true;
}

veqMethodProc *makeCaptureStub(const Layout *layout, CaptureHandler handler, void *context) {
    if (!layout || !handler)
        return nullptr;
    auto *stub = new (std::nothrow) CaptureStub{handler, context, nullptr, layout};
    if (!stub)
        return nullptr;
    void *code = layout->wordStubs ? makeWordStub(stub) : nullptr;
    if (code == nullptr) {
        stub->closure = static_cast<ffi_closure *>(ffi_closure_alloc(sizeof(ffi_closure), &code));
        if (!stub->closure) {
            delete stub;
            return nullptr;
        }
        if (ffi_prep_closure_loc(stub->closure, const_cast<ffi_cif *>(&layout->cif), captureEntry, stub, code) !=
            FFI_OK) {
            releaseStub(code, stub);
            return nullptr;
        }
    }
    try {
        std::lock_guard<std::mutex> lock(g_stubsMutex);
        g_stubs.emplace(code, stub);
    } catch (const std::bad_alloc &) {
        releaseStub(code, stub);
        return nullptr;
    }
    return reinterpret_cast<veqMethodProc *>(code);
}

void freeCaptureStub(veqMethodProc *procedure) {
    if (!procedure)
        return;
    CaptureStub *stub = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_stubsMutex);
        auto known = g_stubs.find(reinterpret_cast<void *>(procedure));
        if (known == g_stubs.end())
            return;
        stub = known->second;
        g_stubs.erase(known);
    }
    releaseStub(reinterpret_cast<void *>(procedure), stub);
}

} // namespace veqcall
