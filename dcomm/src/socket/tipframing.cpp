// The socket transport's framing: one whole message at a time in each
// direction, each under a lock of its own. A message is read from the
// block it was gathered into (tipreceive.cpp), with the header counted for
// alignment; one is written into a growing encapsulation behind its header
// and handed to the sending (tipsend.cpp) with its size patched in; large
// octet arrays of a call may stay in the caller's storage, sent from there,
// and those of a message read may be lent to the reader where they lie.
#define VEQ_SourceUnit "tipframing"
#include "tip.h"

#include "encap.h"
#include "giop.h"
#include "streamholds.h"

#include <cstring>
#include <initializer_list>

namespace tip {

namespace {

inline bool isRequest(octet kind) {
    return kind == GIOP_REQUEST || kind == GIOP_CANCEL_REQUEST || kind == GIOP_LOCATE_REQUEST;
}

inline bool isReply(octet kind) {
    return kind == GIOP_REPLY || kind == GIOP_LOCATE_REPLY || kind == GIOP_CLOSE_CONNECTION;
}

// A client neither reads requests nor writes replies, a server the other
// way round, and a listener carries nothing.
inline bool mayCarry(long role, octet kind, bool reading) {
    if (role != kOutgoing && role != kAccepted)
        return false;
    bool requestsBarred = reading == (role == kOutgoing);
    return requestsBarred ? !isRequest(kind) : !isReply(kind);
}

// The header that the dump shows: the message's own framing in the byte
// order the peer uses.
void rebuildHeader(Data *d, octet kind) {
    octet *h = d->read_buffer + d->message_at;
    auto size = static_cast<uint32_t>(d->message_size - kHeaderSize);
    giopWriteHeader(h, kind, size);
    if (d->byte_swap != kPeerLittleEndian) {
        h[6] = 0;
        size = __builtin_bswap32(size);
        std::memcpy(h + 8, &size, 4);
    }
}

bool startRead(VEQDtip_IPTransport *t, Data *d, Environment *ev, octet kind) {
    if (stateOf(t) != kConnected || !mayCarry(d->transport_type, kind, true) || !d->read_ready) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return false;
    }
    octet *message = d->read_buffer + d->message_at;
    auto body = static_cast<unsigned long>(d->message_size - kHeaderSize);
    // The encapsulation reverses each item as it widens it.
    encapReadMessage(d->read_encap_obj, message + kHeaderSize, body, kHeaderSize, d->byte_swap == kPeerBigEndian);
    if ((d->trace_flags & kTraceDumps) != 0) {
        rebuildHeader(d, kind);
        traceDump(message, static_cast<unsigned long>(d->message_size));
    }
    return !failed(ev);
}

bool startWrite(VEQDtip_IPTransport *t, Data *d, Environment *ev, octet kind) {
    if (stateOf(t) != kConnected || !mayCarry(d->transport_type, kind, false)) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return false;
    }
    d->position = 0;
    forgetLent(d);
    // A large message is likely followed by another: its block goes first;
    // then the block of the last message written, or of one the send queue
    // sent. The header goes straight into the block the write goes on in.
    octet *block = nullptr;
    long room = 0;
    if (!takeLargeBlock(d, &block, &room)) {
        if (d->spare_block != nullptr) {
            block = d->spare_block;
            room = d->spare_room;
            d->spare_block = nullptr;
            d->spare_room = 0;
        } else {
            takeSpentBlock(d, &block, &room);
        }
    }
    if (block != nullptr && room >= kHeaderSize) {
        giopWriteHeader(block, kind, 0);
        if (encapWriteBehind(d->write_encap_obj, block, static_cast<unsigned long>(room), kHeaderSize))
            return true;
    }
    if (block != nullptr) {
        encapWriteInto(d->write_encap_obj, block, static_cast<unsigned long>(room));
    } else {
        d->write_encap_obj->begin_write_size_unknown(ev);
        if (failed(ev))
            return false;
    }
    octet header[kHeaderSize];
    giopWriteHeader(header, kind, 0);
    return encapAppend(d->write_encap_obj, ev, header, kHeaderSize);
}

// The written message, its size patched into its header; false when the
// encapsulation had none to give.
bool takeMessage(Data *d, Environment *ev) {
    if (d->write_buffer != nullptr)
        return true;
    octet *buffer = nullptr;
    unsigned long room = 0;
    auto size = static_cast<long>(encapTakeWritten(d->write_encap_obj, &buffer, &room));
    d->write_room = static_cast<long>(room);
    if (buffer == nullptr || size < kHeaderSize) {
        VEQFree(buffer);
        return false;
    }
    giopWriteHeader(buffer, octet(buffer[7] + 1), static_cast<unsigned long>(size + lentBytes(d) - kHeaderSize));
    d->write_buffer = buffer;
    d->write_size = size;
    return true;
}

// Whether this thread (me) has a read (a write) of the transport in
// progress: the other direction may be busy on another thread meanwhile.
bool reading(Data *d, unsigned long me = self()) {
    return __atomic_load_n(&d->read_owner, __ATOMIC_RELAXED) == me;
}

bool writing(Data *d, unsigned long me = self()) {
    return __atomic_load_n(&d->write_owner, __ATOMIC_RELAXED) == me;
}

void own(unsigned long &owner, bool mine) {
    __atomic_store_n(&owner, mine ? self() : 0ul, __ATOMIC_RELAXED);
}

// Ends the write that is in progress here and lets the next one start;
// the message's block, unless it went to the send queue, serves the next
// message (a large one only for a moment, which the loop's timer counts
// once it runs).
void finishWrite(VEQDtip_IPTransport *t, Data *d, unsigned long me = self()) {
    if (!writing(d, me))
        return;
    bool large = d->write_buffer != nullptr && d->write_room > kKeptBlock;
    if (large) {
        keepLargeBlock(d, d->write_buffer, d->write_room);
    } else if (d->write_buffer != nullptr) {
        VEQFree(d->spare_block);
        d->spare_block = d->write_buffer;
        d->spare_room = d->write_room;
    }
    d->write_buffer = nullptr;
    d->write_size = 0;
    forgetLent(d);
    own(d->write_owner, false);
    TIP_UNLOCK(d->lock);
    if (large && onLoopThread())
        armDeadlines(t);
}

} // namespace

bool lock(Environment *ev, veqMutexSem mutex, const char *unit, long line) {
    int error = VEQRequestMutexSem(mutex);
    if (error != 0) {
        dcomm::raise(ev, "INTERNAL", veqdMapSysError(error), unit, line);
        return false;
    }
    // The debug bit is looked at here: every message takes two locks.
    if ((veqdCommDebugFlag & kTraceMutexes) != 0)
        traceMutex("Starting Obj CS", mutex, unit, line);
    return true;
}

void unlock(veqMutexSem mutex, const char *unit, long line) {
    if ((veqdCommDebugFlag & kTraceMutexes) != 0)
        traceMutex("  Ending Obj CS", mutex, unit, line);
    VEQReleaseMutexSem(mutex);
}

unsigned long self() {
    return static_cast<unsigned long>(VEQGetThreadId());
}

// The factories make the base class; its variants are asked after it.
bool ownClass(VEQDtip_IPTransport *t) {
    return isExactly(t, VEQDtip_IPTransportCClassData.parentMtab) ||
           isExactly(t, VEQDtip_TCPIPTransportCClassData.parentMtab) ||
           isExactly(t, VEQDtip_IPXIPTransportCClassData.parentMtab) ||
           isExactly(t, VEQDtip_NBIPTransportCClassData.parentMtab);
}

bool blockingOn(VEQDtip_IPTransport *t) {
    if (ownClass(t))
        return VEQDTrans_TransportGetData(t)->blocking_on != FALSE;
    ScratchEnv scratch;
    return t->_get_blocking_on(&scratch.ev) != FALSE;
}

void beginRead(VEQDtip_IPTransport *t, Environment *ev, octet kind) {
    Data *d = dataOf(t);
    if (!TIP_LOCK(ev, d->read_lock))
        return;
    own(d->read_owner, true);
    d->read_discarding = FALSE;
    if (startRead(t, d, ev, kind))
        return;
    own(d->read_owner, false);
    TIP_UNLOCK(d->read_lock);
}

void endRead(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    unsigned long me = self();
    if (stateOf(t) != kConnected)
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
    else if (writing(d, me))
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
    if (!reading(d, me))
        return;
    own(d->read_owner, false);
    encapEndRead(d->read_encap_obj);
    TIP_UNLOCK(d->read_lock);
}

void flushRead(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    if (writing(d)) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    if (reading(d))
        d->read_discarding = TRUE;
}

void beginWrite(VEQDtip_IPTransport *t, Environment *ev, octet kind) {
    Data *d = dataOf(t);
    if (!TIP_LOCK(ev, d->lock))
        return;
    own(d->write_owner, true);
    d->discarding = FALSE;
    if (startWrite(t, d, ev, kind))
        return;
    own(d->write_owner, false);
    TIP_UNLOCK(d->lock);
}

// A connection that broke while the message was written ends the write
// all the same: otherwise the lock would stay with this thread and every
// later writer and shutdown of the transport would wait forever.
void endWrite(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    unsigned long me = self();
    if (stateOf(t) != kConnected) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        finishWrite(t, d, me);
        return;
    }
    if (reading(d, me)) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    if (!writing(d, me))
        return;
    bool sendAfter = false;
    if (!d->discarding && takeMessage(d, ev)) {
        if (blockingOn(t))
            sendMessage(t, d, ev, &sendAfter);
        else if (!sendOnce(t, d, ev))
            return;
    }
    finishWrite(t, d, me);
    if (sendAfter)
        sendAsSender(t, ev);
}

void flushWrite(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    if (reading(d)) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    if (!writing(d))
        return;
    octet *buffer = nullptr;
    long size = 0;
    ScratchEnv scratch;
    d->write_encap_obj->end_write_size_unknown(&scratch.ev, &buffer, &size);
    VEQFree(buffer);
    VEQFree(d->write_buffer);
    d->write_buffer = nullptr;
    d->write_size = 0;
    d->position = 0;
    d->discarding = TRUE;
    forgetLent(d);
}

// The mark comes before the lock: a writer that waits for a peer to take
// its message sees it and gives up, so that the lock comes free.
void shutdown(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    bool first = __atomic_exchange_n(&d->is_shutdown, TRUE, __ATOMIC_ACQ_REL) == FALSE;
    raiseEnd(t, ev, first);
}

void raiseEnd(VEQDtip_IPTransport *t, Environment *ev, bool raise) {
    Data *d = dataOf(t);
    if (!TIP_LOCK(ev, d->lock))
        return;
    if (raise && d->shutdown_event != nullptr)
        d->shutdown_event->Raise(ev);
    TIP_UNLOCK(d->lock);
}

bool mayWriteText(VEQDtip_IPTransport *t, Environment *ev) {
    if (stateOf(t) == kConnected && !dataOf(t)->discarding)
        return true;
    DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
    return false;
}

bool messageHolds(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long need) {
    Data *d = dataOf(static_cast<VEQDtip_IPTransport *>(stream));
    if (!reading(d) || d->read_discarding)
        return true;
    return encapReadable(d->read_encap_obj, ev, need);
}

bool lendOctets(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, const octet *data, unsigned long count) {
    auto *t = static_cast<VEQDtip_IPTransport *>(stream);
    Data *d = dataOf(t);
    if (!writing(d) || d->discarding || d->write_buffer != nullptr || (d->trace_flags & kTraceDumps) != 0 ||
        stateOf(t) != kConnected || !blockingOn(t))
        return false;
    EncapCursor at{};
    unsigned long whole = count & ~7ul;
    if (!encapOpenCursor(d->write_encap_obj, false, &at) ||
        !lend(d, static_cast<long>(at.offset), data, static_cast<long>(whole)))
        return false;
    d->write_encap_obj->write_octets(ev, const_cast<octet *>(data) + whole, count - whole);
    return true;
}

const octet *borrowOctets(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long count,
                          dcomm::OctetLoan **loan) {
    Data *d = dataOf(static_cast<VEQDtip_IPTransport *>(stream));
    EncapCursor at{};
    if (!reading(d) || d->read_discarding || !encapOpenCursor(d->read_encap_obj, true, &at))
        return nullptr;
    if (!encapCursorRoom(d->read_encap_obj, ev, &at, count) || (*loan = lendBlock(d)) == nullptr)
        return nullptr;
    const octet *octets = at.buffer + at.offset;
    at.offset += count;
    encapSettleCursor(d->read_encap_obj, &at);
    return octets;
}

VEQDTrans_Encapsulation *messageBuffer(VEQDTrans_OptimizedStreamIO *stream, bool reading) {
    auto *t = static_cast<VEQDtip_IPTransport *>(stream);
    Data *d = dataOf(t);
    if (reading)
        return d->read_encap_obj;
    return stateOf(t) == kConnected && !d->discarding ? d->write_encap_obj : nullptr;
}

} // namespace tip

namespace {

// The transport reads each message whole into its buffer first, so a
// length a peer claims is held against what the message holds; its array
// operations are those of its message buffers, which a walk may then work
// on itself.
__attribute__((constructor)) void registerMessageHolds() {
    dcomm::registerBytesLeft(&VEQDtip_IPTransportClassData.classObject, tip::messageHolds);
    dcomm::registerBufferOf(&VEQDtip_IPTransportClassData.classObject, tip::messageBuffer);
    dcomm::registerLendOctets(&VEQDtip_IPTransportClassData.classObject, tip::lendOctets);
    dcomm::registerBorrowOctets(&VEQDtip_IPTransportClassData.classObject, tip::borrowOctets);
}

VEQDtip_IPTransport *socketTransport(VEQDTrans_Transport *t) {
    return static_cast<VEQDtip_IPTransport *>(t);
}

// The call streams frame their messages on the library's own socket
// transports without the method layers in between.
const dcomm::Framing kFraming = {
    [](VEQDTrans_Transport *t, Environment *ev, octet kind) { tip::beginRead(socketTransport(t), ev, kind); },
    [](VEQDTrans_Transport *t, Environment *ev) { tip::endRead(socketTransport(t), ev); },
    [](VEQDTrans_Transport *t, Environment *ev, octet kind) { tip::beginWrite(socketTransport(t), ev, kind); },
    [](VEQDTrans_Transport *t, Environment *ev) { tip::endWrite(socketTransport(t), ev); },
    tip::messageBuffer,
};

__attribute__((constructor)) void registerFraming() {
    for (veq3ClassDetails *const *details :
         {&VEQDtip_IPTransportCClassData.parentMtab, &VEQDtip_TCPIPTransportCClassData.parentMtab,
          &VEQDtip_IPXIPTransportCClassData.parentMtab, &VEQDtip_NBIPTransportCClassData.parentMtab})
        dcomm::registerFraming(details, &kFraming);
}

} // namespace
