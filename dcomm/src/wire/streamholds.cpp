// The tables of the stream classes that can tell how many bytes they hold,
// what waits on their connections, what a lost one never sent, and which
// CDR buffer their array operations work on, that send large octet arrays
// from the caller's storage, that lend a reader those of a message read
// and whose framing may be called directly: filled while the library
// loads, read only afterwards.
#include "streamholds.h"

#include <vector>

namespace {

template <typename Check> struct Registered {
    VEQClass *const *cls;
    Check check;
};

// Made on first use, so registrations from any source's initialiser find
// them.
template <typename Check> std::vector<Registered<Check>> &registered() {
    static std::vector<Registered<Check>> table;
    return table;
}

// The first entry whose class the stream is of. A class's answer, once
// found, stays (later registrations come after it), so each thread keeps
// its last one and a stream of the same class as the one before is
// answered without asking its class's ancestry.
template <typename Check> Check lookUp(VEQObject *stream) {
    struct Found {
        VEQClass *cls;
        Check check;
    };
    static thread_local Found last __attribute__((tls_model("initial-exec"))) = {nullptr, nullptr};
    if (stream == nullptr)
        return nullptr;
    VEQClass *cls = stream->veqGetClass();
    if (cls != nullptr && cls == last.cls)
        return last.check;
    for (const Registered<Check> &entry : registered<Check>())
        if (*entry.cls != nullptr && stream->veqIsA(*entry.cls)) {
            last = {cls, entry.check};
            return entry.check;
        }
    return nullptr;
}

struct FramedClass {
    veq3ClassDetails *const *details;
    const dcomm::Framing *framing;
};

std::vector<FramedClass> &framedClasses() {
    static std::vector<FramedClass> table;
    return table;
}

} // namespace

namespace dcomm {

void registerBytesLeft(VEQClass *const *cls, BytesLeftCheck check) {
    registered<BytesLeftCheck>().push_back({cls, check});
}

BytesLeftCheck registeredBytesLeft(VEQDTrans_OptimizedStreamIO *stream) {
    return lookUp<BytesLeftCheck>(stream);
}

void registerWaiting(VEQClass *const *cls, WaitingCheck check) {
    registered<WaitingCheck>().push_back({cls, check});
}

octet waitingOn(VEQDTrans_Transport *transport) {
    WaitingCheck check = lookUp<WaitingCheck>(transport);
    return check != nullptr ? check(transport) : 0;
}

void registerUnsent(VEQClass *const *cls, UnsentMessages list) {
    registered<UnsentMessages>().push_back({cls, list});
}

void forEachUnsent(VEQDTrans_Transport *transport, UnsentEach each, void *context) {
    if (UnsentMessages list = lookUp<UnsentMessages>(transport))
        list(transport, each, context);
}

void registerBufferOf(VEQClass *const *cls, BufferOf check) {
    registered<BufferOf>().push_back({cls, check});
}

VEQDTrans_Encapsulation *bufferOf(VEQDTrans_OptimizedStreamIO *stream, bool reading) {
    BufferOf check = lookUp<BufferOf>(stream);
    return check != nullptr ? check(stream, reading) : nullptr;
}

// A transport framed directly has its own buffers, of that class itself.
VEQDTrans_Encapsulation *directEncapsulation(VEQDTrans_OptimizedStreamIO *stream, bool reading) {
    if (stream == nullptr || _VEQDTrans_Encapsulation == nullptr)
        return nullptr;
    if (const Framing *framing = framingOf(stream))
        return framing->buffer(stream, reading);
    VEQDTrans_OptimizedStreamIO *under = stream;
    if (stream->veqGetClass() != _VEQDTrans_Encapsulation)
        under = bufferOf(stream, reading);
    if (under == nullptr || under->veqGetClass() != _VEQDTrans_Encapsulation)
        return nullptr;
    return static_cast<VEQDTrans_Encapsulation *>(under);
}

void registerLendOctets(VEQClass *const *cls, LendOctets lend) {
    registered<LendOctets>().push_back({cls, lend});
}

bool lendOctets(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, const octet *data, unsigned long count) {
    LendOctets lend = lookUp<LendOctets>(stream);
    return lend != nullptr && lend(stream, ev, data, count);
}

void registerBorrowOctets(VEQClass *const *cls, BorrowOctets borrow) {
    registered<BorrowOctets>().push_back({cls, borrow});
}

const octet *borrowOctets(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long count,
                          OctetLoan **loan) {
    BorrowOctets borrow = lookUp<BorrowOctets>(stream);
    return borrow != nullptr ? borrow(stream, ev, count, loan) : nullptr;
}

void registerFraming(veq3ClassDetails *const *details, const Framing *framing) {
    framedClasses().push_back({details, framing});
}

// By the class itself, never an ancestor: an object's first word is its
// class's method table. Each thread keeps its last answer, a class without
// framing included.
const Framing *framingOf(VEQDTrans_OptimizedStreamIO *transport) {
    struct Found {
        const void *mtab;
        const Framing *framing;
    };
    static thread_local Found last __attribute__((tls_model("initial-exec"))) = {nullptr, nullptr};
    if (transport == nullptr)
        return nullptr;
    const void *mtab = *reinterpret_cast<void *const *>(transport);
    if (mtab == last.mtab)
        return last.framing;
    const Framing *found = nullptr;
    for (const FramedClass &entry : framedClasses())
        if (*entry.details != nullptr && (*entry.details)->mtab == mtab)
            found = entry.framing;
    last = {mtab, found};
    return found;
}

} // namespace dcomm
