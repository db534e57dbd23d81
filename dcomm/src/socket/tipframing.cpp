// The socket transport's framing: one whole message at a time in each
// direction, under the transport's lock. A message is read into one block
// of its announced size and decoded from there with the header counted for
// alignment; one is written into a growing encapsulation behind its header
// and sent in one piece with its size patched in.
#define VEQ_SourceUnit "tipframing"
#include "tip.h"

#include "encap.h"
#include "giop.h"
#include "streamholds.h"

#include <cstring>

namespace tip {

namespace {

bool isRequest(octet kind) {
    return kind == GIOP_REQUEST || kind == GIOP_CANCEL_REQUEST || kind == GIOP_LOCATE_REQUEST;
}

bool isReply(octet kind) {
    return kind == GIOP_REPLY || kind == GIOP_LOCATE_REPLY || kind == GIOP_CLOSE_CONNECTION;
}

// A client neither reads requests nor writes replies, a server the other
// way round, and a listener carries nothing.
bool mayCarry(long role, octet kind, bool reading) {
    if (role != kOutgoing && role != kAccepted)
        return false;
    bool requestsBarred = reading == (role == kOutgoing);
    return requestsBarred ? !isRequest(kind) : !isReply(kind);
}

// The header that the dump shows: the message's own framing in the byte
// order the peer uses.
void rebuildHeader(Data *d, octet kind) {
    octet *h = d->read_buffer;
    auto size = static_cast<uint32_t>(d->message_size - kHeaderSize);
    giopWriteHeader(h, kind, size);
    if (d->byte_swap != kPeerLittleEndian) {
        h[6] = 0;
        size = __builtin_bswap32(size);
        std::memcpy(h + 8, &size, 4);
    }
}

// The largest block kept from one message for the next, read or written:
// messages up to it move without taking fresh memory each time.
constexpr long kKeptBlock = 4l << 20;

// A block for the message announced, the last one when it is big enough.
bool holdMessage(Data *d) {
    if (d->read_buffer != nullptr && d->read_room >= d->message_size)
        return true;
    dropMessage(d);
    d->read_buffer = static_cast<octet *>(VEQMalloc(static_cast<size_t>(d->message_size)));
    d->read_room = d->read_buffer != nullptr ? d->message_size : 0;
    return d->read_buffer != nullptr;
}

bool startRead(VEQDtip_IPTransport *t, Data *d, Environment *ev, octet kind) {
    if (stateOf(t) != kConnected || !mayCarry(d->transport_type, kind, true) ||
        d->message_size < kHeaderSize) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return false;
    }
    d->position = kHeaderSize;
    if (!holdMessage(d)) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        // The announced body is still in the socket: the connection can
        // carry nothing more.
        ScratchEnv scratch;
        t->shutdown(&scratch.ev);
        return false;
    }
    long body = d->message_size - kHeaderSize;
    ScratchEnv wait;
    if (recvAll(&wait.ev, d->socket_obj, d->sockid, d->read_buffer + kHeaderSize, body, true, d->rtimeout) !=
        body) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return false;
    }
    d->read_encap_obj->begin_read_at_offset(ev, d->read_buffer + kHeaderSize, body, kHeaderSize);
    // The encapsulation reverses each item as it widens it.
    if (d->byte_swap == kPeerBigEndian)
        d->read_encap_obj->_set_byte_order(ev, 0);
    if ((d->trace_flags & kTraceDumps) != 0) {
        rebuildHeader(d, kind);
        traceDump(d->read_buffer, static_cast<unsigned long>(d->message_size));
    }
    return !failed(ev);
}

bool startWrite(VEQDtip_IPTransport *t, Data *d, Environment *ev, octet kind) {
    if (stateOf(t) != kConnected || !mayCarry(d->transport_type, kind, false)) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return false;
    }
    d->position = 0;
    if (d->spare_block != nullptr) {
        encapWriteInto(d->write_encap_obj, d->spare_block, static_cast<unsigned long>(d->spare_room));
        d->spare_block = nullptr;
        d->spare_room = 0;
    } else {
        d->write_encap_obj->begin_write_size_unknown(ev);
        if (failed(ev))
            return false;
    }
    octet header[kHeaderSize];
    giopWriteHeader(header, kind, 0);
    d->write_encap_obj->write_octets(ev, header, kHeaderSize);
    return !failed(ev);
}

void traceSent(VEQDtip_IPTransport *t, Data *d) {
    if ((d->trace_flags & kTraceDumps) == 0)
        return;
    ScratchEnv scratch;
    traceTransportEvent("Sending Message", t->_get_local_address(&scratch.ev),
                        t->_get_foreign_address(&scratch.ev));
    traceDump(d->write_buffer, static_cast<unsigned long>(d->write_size));
}

// Sends the rest of the message, waiting while the socket cannot take it.
bool sendAll(VEQDtip_IPTransport *t, Data *d, Environment *ev) {
    long sent = d->position;
    while (sent < d->write_size) {
        long got = d->socket_obj->send(ev, d->sockid, d->write_buffer + sent, d->write_size - sent, 0);
        if (got < 0 && d->socket_obj->lastError(ev) != VEQS_EWOULDBLOCK) {
            DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
            return false;
        }
        if (got > 0)
            sent += got;
        if (sent < d->write_size && !waitWritable(ev, d->socket_obj, d->sockid, d->stimeout))
            return false;
    }
    d->position = sent;
    traceSent(t, d);
    return true;
}

// One send of what is left; false leaves the write open with what went
// out counted.
bool sendOnce(VEQDtip_IPTransport *t, Data *d, Environment *ev) {
    long got =
        d->socket_obj->send(ev, d->sockid, d->write_buffer + d->position, d->write_size - d->position, 0);
    if (got < 0) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
        return true;
    }
    d->position += got;
    if (d->position < d->write_size) {
        d->sent_count = got;
        veqSetException(ev, USER_EXCEPTION, ex_VEQDTrans_Incomplete, nullptr);
        return false;
    }
    traceSent(t, d);
    return true;
}

// The written message, its size patched into its header; false when the
// encapsulation had none to give.
bool takeMessage(Data *d, Environment *ev) {
    if (d->write_buffer != nullptr)
        return true;
    octet *buffer = nullptr;
    long size = 0;
    d->write_room = static_cast<long>(encapRoom(d->write_encap_obj));
    d->write_encap_obj->end_write_size_unknown(ev, &buffer, &size);
    if (buffer == nullptr || size < kHeaderSize) {
        VEQFree(buffer);
        return false;
    }
    giopWriteHeader(buffer, octet(buffer[7] + 1), static_cast<unsigned long>(size - kHeaderSize));
    d->write_buffer = buffer;
    d->write_size = size;
    return true;
}

// Ends the write that is in progress and lets the next one start; the
// message's block, unless it is large, serves the next message.
void finishWrite(Data *d) {
    if (!d->write_in_progress)
        return;
    d->write_in_progress = FALSE;
    if (d->write_buffer != nullptr && d->write_room <= kKeptBlock) {
        VEQFree(d->spare_block);
        d->spare_block = d->write_buffer;
        d->spare_room = d->write_room;
    } else {
        VEQFree(d->write_buffer);
    }
    d->write_buffer = nullptr;
    d->write_size = 0;
    TIP_UNLOCK(d);
}

} // namespace

bool lock(Environment *ev, Data *d, const char *unit, long line) {
    int error = VEQRequestMutexSem(d->lock);
    if (error != 0) {
        dcomm::raise(ev, "INTERNAL", veqdMapSysError(error), VEQ_SourceUnit, line);
        return false;
    }
    traceMutex("Starting Obj CS", d->lock, unit, line);
    return true;
}

void unlock(Data *d, const char *unit, long line) {
    traceMutex("  Ending Obj CS", d->lock, unit, line);
    VEQReleaseMutexSem(d->lock);
}

void beginRead(VEQDtip_IPTransport *t, Environment *ev, octet kind) {
    Data *d = dataOf(t);
    if (!TIP_LOCK(ev, d))
        return;
    d->read_in_progress = TRUE;
    d->discarding = FALSE;
    if (startRead(t, d, ev, kind))
        return;
    d->read_in_progress = FALSE;
    TIP_UNLOCK(d);
}

void dropMessage(Data *d) {
    VEQFree(d->read_buffer);
    d->read_buffer = nullptr;
    d->read_room = 0;
}

void endRead(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    if (stateOf(t) != kConnected)
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
    else if (d->write_in_progress)
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
    if (!d->read_in_progress)
        return;
    d->read_in_progress = FALSE;
    ScratchEnv scratch;
    d->read_encap_obj->end_read(&scratch.ev);
    if (d->read_room > kKeptBlock)
        dropMessage(d);
    TIP_UNLOCK(d);
}

void flushRead(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    if (d->write_in_progress) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    if (d->read_in_progress) {
        d->discarding = TRUE;
        d->position = 0;
    }
}

void beginWrite(VEQDtip_IPTransport *t, Environment *ev, octet kind) {
    Data *d = dataOf(t);
    if (!TIP_LOCK(ev, d))
        return;
    d->write_in_progress = TRUE;
    d->discarding = FALSE;
    if (startWrite(t, d, ev, kind))
        return;
    d->write_in_progress = FALSE;
    TIP_UNLOCK(d);
}

// A connection that broke while the message was written ends the write
// all the same: otherwise the lock would stay with this thread and every
// later reader, writer and shutdown of the transport would wait forever.
void endWrite(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    if (stateOf(t) != kConnected) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        finishWrite(d);
        return;
    }
    if (d->read_in_progress) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    if (!d->write_in_progress)
        return;
    if (!d->discarding && takeMessage(d, ev)) {
        ScratchEnv scratch;
        if (t->_get_blocking_on(&scratch.ev) != FALSE)
            sendAll(t, d, ev);
        else if (!sendOnce(t, d, ev))
            return;
    }
    finishWrite(d);
}

void flushWrite(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    if (d->read_in_progress) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    if (!d->write_in_progress)
        return;
    octet *buffer = nullptr;
    long size = 0;
    ScratchEnv scratch;
    d->write_encap_obj->end_write_size_unknown(&scratch.ev, &buffer, &size);
    VEQFree(buffer);
    d->write_size = 0;
    d->position = 0;
    d->discarding = TRUE;
}

void shutdown(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    if (!TIP_LOCK(ev, d))
        return;
    if (!d->is_shutdown) {
        d->is_shutdown = TRUE;
        if (d->shutdown_event != nullptr)
            d->shutdown_event->Raise(ev);
    }
    TIP_UNLOCK(d);
}

bool mayWriteText(VEQDtip_IPTransport *t, Environment *ev) {
    if (stateOf(t) == kConnected && !dataOf(t)->discarding)
        return true;
    DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
    return false;
}

bool messageHolds(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long need) {
    Data *d = dataOf(static_cast<VEQDtip_IPTransport *>(stream));
    if (!d->read_in_progress || d->discarding)
        return true;
    return encapReadable(d->read_encap_obj, ev, need);
}

} // namespace tip

namespace {

// The transport reads each message whole into its buffer first, so a
// length a peer claims is held against what the message holds.
__attribute__((constructor)) void registerMessageHolds() {
    dcomm::registerBytesLeft(&VEQDtip_IPTransportClassData.classObject, tip::messageHolds);
}

} // namespace
