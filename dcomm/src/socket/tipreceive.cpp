// The socket transport's receiving, on the thread that runs the event loop:
// each read event takes what the socket has in one recv into the
// connection's block, and every message that is whole there is handed to
// the receiver, so that its reads find the body already in memory. A peer
// that sends slowly delays only itself: its message waits in the block,
// VEQDRECVWAIT from its first byte, and the block grows only as bytes
// arrive. The rest of a large message is waited for as a whole, so that it
// costs one wake-up and one recv rather than one per segment. Octets of a
// message may be lent out where they lie (a request's large in argument,
// while its call lasts): the block then stays as it is, and the connection
// goes on in another.
#define VEQ_SourceUnit "tipreceive"
#include "tip.h"

#include "giop.h"
#include "streamholds.h"

#include <atomic>
#include <cstring>
#include <new>

namespace tip {

namespace {

// The block a connection starts with: room for most messages, and for the
// start of any.
constexpr long kFirstBlock = 16l << 10;
// A message with at least this much still to come is taken when the rest
// of it is there (at most kWholeAtMost at a time), not segment by segment.
constexpr long kWholeFrom = 256l << 10;
constexpr long kWholeAtMost = 4l << 20;

// The block of a connection with octets of it lent out: held by the
// connection until it lets go of the block and by each loan given, the
// last frees it.
struct BlockLoan : dcomm::OctetLoan {
    std::atomic<long> holders{1};
    octet *block;
    long room;
    BlockLoan(octet *lent, long size) : dcomm::OctetLoan{giveBack}, block(lent), room(size) {}

    static void giveBack(dcomm::OctetLoan *loan) {
        drop(static_cast<BlockLoan *>(loan));
    }
    static void drop(BlockLoan *loan) {
        if (loan->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        freeBlock(loan->block, loan->room);
        delete loan;
    }
};

BlockLoan *loanOf(Data *d) {
    return static_cast<BlockLoan *>(d->read_loan);
}

// Whether the block is the connection's alone, to write over: no octets of
// it are lent out, or all have come back.
bool ownsBlock(Data *d) {
    BlockLoan *loan = loanOf(d);
    if (loan == nullptr)
        return true;
    if (loan->holders.load(std::memory_order_acquire) != 1)
        return false;
    delete loan;
    d->read_loan = nullptr;
    return true;
}

// The connection is done with its block: freed, unless octets of it are
// still lent out, whose last loan frees it when it comes back.
void letGoBlock(Data *d) {
    BlockLoan *loan = loanOf(d);
    d->read_loan = nullptr;
    if (loan != nullptr)
        BlockLoan::drop(loan);
    else
        freeBlock(d->read_buffer, d->read_room);
}

// A block of room bytes holding the held bytes from read_start on, which
// now start it.
bool moveTo(Data *d, long room) {
    auto *block = static_cast<octet *>(VEQMalloc(static_cast<size_t>(room)));
    if (block == nullptr)
        return false;
    long held = d->read_count - d->read_start;
    if (held > 0)
        std::memcpy(block, d->read_buffer + d->read_start, static_cast<size_t>(held));
    letGoBlock(d);
    d->read_buffer = block;
    d->read_room = room;
    d->read_start = 0;
    d->read_count = held;
    return true;
}

// Whether a message of the transport is being read: its bytes must stay
// where they are.
bool beingRead(Data *d) {
    return __atomic_load_n(&d->read_owner, __ATOMIC_RELAXED) != 0;
}

// The bytes the socket holds now, when the rest of a large message was
// waited for (the block may take them in one step); else 1.
long waiting(Data *d) {
    if (d->read_lowat == 0)
        return 1;
    long bytes = 0;
    ScratchEnv scratch;
    if (d->socket_obj->ioctl(&scratch.ev, d->sockid, VEQS_FIONREAD, &bytes) != 0 || bytes < 1)
        return 1;
    return bytes;
}

// Room for what may arrive next: a block full with a message still
// incomplete doubles, or grows to the most it can need, never past the
// message's own end; woken for the rest of a large message, it grows at
// once to take what the socket holds of it.
bool makeRoom(Data *d) {
    if (d->read_buffer == nullptr)
        return moveTo(d, kFirstBlock);
    long coming = waiting(d);
    if (d->read_room - d->read_count >= coming)
        return true;
    long held = d->read_count - d->read_start;
    long need = d->header_known ? d->gather_size : kHeaderSize;
    if (d->read_start > 0 && need <= d->read_room) {
        if (!ownsBlock(d))
            return moveTo(d, d->read_room);
        std::memmove(d->read_buffer, d->read_buffer + d->read_start, static_cast<size_t>(held));
        d->read_start = 0;
        d->read_count = held;
        return true;
    }
    long room = 2 * d->read_room > kKeptBlock ? 2 * d->read_room : kKeptBlock;
    if (room < held + coming)
        room = held + coming;
    return moveTo(d, room < need ? room : need);
}

// While a large message is incomplete the socket reads as readable only
// once the rest of it is there, so that the loop wakes once for it rather
// than at every segment; otherwise any byte wakes it. A socket that
// cannot be told so wakes as before.
void wakeForRest(Data *d) {
    long want = 0;
    if (d->header_known && !d->read_paused) {
        long rest = d->gather_size - (d->read_count - d->read_start);
        if (rest >= kWholeFrom)
            want = rest < kWholeAtMost ? rest : kWholeAtMost;
    }
    if (want == d->read_lowat)
        return;
    int value = want > 0 ? static_cast<int>(want) : 1;
    ScratchEnv scratch;
    if (d->socket_obj->setsockopt(&scratch.ev, d->sockid, VEQS_SOL_SOCKET, VEQS_SO_RCVLOWAT, &value,
                                  sizeof value) == 0)
        d->read_lowat = want;
}

// The header at read_start: a header the connection cannot go on after,
// or one announcing more than a peer may make this process hold, ends the
// connection (false, the transport then belongs to the receiver).
bool readHeader(VEQDtip_IPTransport *t, Data *d, Environment *ev) {
    GiopHeader header;
    if (!giopReadHeader(d->read_buffer + d->read_start, FALSE, &header) || header.size > kLargestBody) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        // The answers to the requests before it still go.
        sendHeld(t);
        connectionLost(t, ev);
        return false;
    }
    if (d->byte_swap == kOrderUnknown)
        d->byte_swap = header.byte_order == 1 ? kPeerLittleEndian : kPeerBigEndian;
    d->gather_size = static_cast<long>(header.size) + kHeaderSize;
    d->header_known = TRUE;
    return true;
}

// Each message reaches its receiver with an Environment of nothing: most
// are, and are left as they are.
void clearEnvironment(Environment *ev) {
    if (ev->_major != NO_EXCEPTION || ev->exception._exception_name != nullptr || ev->exception._params != nullptr)
        veqdExceptionFree(ev);
}

// Hands on, in order, every whole message gathered; false when the
// transport is gone or lost. The kind goes out only when the connection
// stood when the event began (noted); a connection being shut down takes
// no more. Each message is taken off the gathered bytes before it goes
// on, and none goes on while one is being read: a handler that runs the
// loop again (a call of its own, once it has read its message) may find
// the next one handed on meanwhile.
bool handOnEach(VEQDtip_IPTransport *t, Data *d, Environment *ev, long noted) {
    while (!d->read_paused && !beingRead(d)) {
        long held = d->read_count - d->read_start;
        if (!d->header_known) {
            if (held < kHeaderSize)
                return true;
            if (!readHeader(t, d, ev))
                return false;
        }
        if (held < d->gather_size)
            return true;
        d->message_at = d->read_start;
        d->message_size = d->gather_size;
        d->read_start += d->gather_size;
        d->header_known = FALSE;
        d->read_since = 0;
        if (noted != kConnected || flagOf(d->is_shutdown))
            continue;
        octet kind = octet(d->read_buffer[d->message_at + 7] + 1);
        clearEnvironment(ev);
        // Only an accepted connection holds answers.
        if (d->transport_type == kAccepted && heldTooLong(d))
            sendHeld(t);
        d->read_ready = TRUE;
        boolean stays = deliver(t, ev, t, kind);
        if (!stays)
            return false;
        d->read_ready = FALSE;
    }
    return true;
}

// The answers to the requests of one read go out together once the last
// is served (see holdSends); a connection that ended goes without them.
bool handOn(VEQDtip_IPTransport *t, Data *d, Environment *ev, long noted) {
    bool accepted = d->transport_type == kAccepted;
    bool held = accepted && holdSends(d, true);
    if (!handOnEach(t, d, ev, noted))
        return false;
    if (!accepted)
        return true;
    if (!held)
        sendHeld(t);
    holdSends(d, held);
    return true;
}

// One recv into the room of the block: what it gave, now gathered.
long takeIn(Data *d, Environment *ev) {
    long got = d->socket_obj->recv(ev, d->sockid, d->read_buffer + d->read_count, d->read_room - d->read_count, 0);
    if (got > 0) {
        d->read_count += got;
        d->read_idle_since = 0;
    }
    return got;
}

// After the messages went on: a block that grew for a large message is
// given back once no other has used it for a moment (what is left of a
// following small one moves to a small block at once), and a message left
// incomplete has its deadline from now. Timers are armed only for these:
// a connection whose messages come whole takes none.
void settle(VEQDtip_IPTransport *t, Data *d) {
    if (beingRead(d))
        return;
    long held = d->read_count - d->read_start;
    bool largeNext = d->header_known && d->gather_size > kKeptBlock;
    bool arm = largeGiveBackAt(d) != 0 && d->deadline_at == 0;
    if (held == 0) {
        // The next message must not write over octets lent out.
        if (!ownsBlock(d))
            dropGathered(d);
        d->read_start = d->read_count = 0;
        if (d->read_room > kKeptBlock && d->read_idle_since == 0) {
            d->read_idle_since = nowMs();
            arm = true;
        }
    } else if (d->read_room > kKeptBlock && !largeNext) {
        // Failing that, the large block stays until its next message is done.
        moveTo(d, held <= kFirstBlock ? kFirstBlock : kKeptBlock);
    }
    if (held != 0 && !d->read_paused && d->read_since == 0) {
        d->read_since = nowMs();
        arm = true;
    }
    if (arm)
        armDeadlines(t);
}

} // namespace

void messageArrived(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    // The end points are asked for only when the trace shows them.
    if ((d->trace_flags & kTraceEvents) != 0)
        trace(d->trace_flags, kTraceEvents, "Message arrived", t->_get_foreign_address(ev),
              t->_get_local_address(ev));
    long noted = stateOf(t);
    // A handler still reading a message of this connection ran the loop:
    // the bytes wait in the socket until it is done.
    if (beingRead(d) && d->read_count == d->read_room)
        return;
    if (!makeRoom(d)) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        connectionLost(t, ev);
        return;
    }
    long got = takeIn(d, ev);
    if (got < 0 && d->socket_obj->lastError(ev) == VEQS_EWOULDBLOCK)
        return;
    if (got <= 0) {
        if ((d->trace_flags & kTraceEvents) != 0)
            DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        connectionLost(t, ev);
        return;
    }
    if (!handOn(t, d, ev, noted))
        return;
    settle(t, d);
    wakeForRest(d);
}

void readToEnd(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    // A peer still sending after a writer gave up on it is not read forever;
    // a server takes no more requests whose answers could not go.
    constexpr int kMostReads = 64;
    bool reads = d->transport_type != kAccepted;
    for (int n = 0; reads && n < kMostReads && stateOf(t) == kConnected && !flagOf(d->is_shutdown); ++n) {
        if (d->read_paused || beingRead(d) || !makeRoom(d))
            break;
        if (takeIn(d, ev) <= 0)
            break;
        if (!handOn(t, d, ev, kConnected))
            return;
    }
    connectionLost(t, ev);
}

void deliverGathered(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    if (!handOn(t, d, ev, stateOf(t)))
        return;
    settle(t, d);
    wakeForRest(d);
}

bool gatheredMore(Data *d) {
    return d->read_count > d->read_start;
}

void dropGathered(Data *d) {
    letGoBlock(d);
    d->read_buffer = nullptr;
    d->read_room = d->read_start = d->read_count = 0;
}

dcomm::OctetLoan *lendBlock(Data *d) {
    BlockLoan *loan = loanOf(d);
    if (loan == nullptr) {
        loan = new (std::nothrow) BlockLoan(d->read_buffer, d->read_room);
        if (loan == nullptr)
            return nullptr;
        d->read_loan = loan;
    }
    loan->holders.fetch_add(1, std::memory_order_relaxed);
    return loan;
}

long readGiveBackAt(Data *d) {
    bool idle = d->read_room > kKeptBlock && d->read_count == d->read_start && d->read_idle_since != 0;
    return idle ? d->read_idle_since + kGiveBackMs : 0;
}

void giveBackRead(Data *d, long now) {
    long due = readGiveBackAt(d);
    if (due == 0 || due > now || beingRead(d))
        return;
    dropGathered(d);
    d->read_idle_since = 0;
}

long readDeadline(Data *d) {
    return d->read_since != 0 && !d->read_paused ? d->read_since + d->rtimeout * 1000 : 0;
}

// While paused the connection's messages wait in the socket, and the time
// a message takes to arrive counts again once reading resumes.
void pauseReading(VEQDtip_IPTransport *t) {
    Data *d = dataOf(t);
    if (d->read_paused)
        return;
    d->read_paused = TRUE;
    d->read_since = 0;
    ScratchEnv scratch;
    d->read_event->Unregister(&scratch.ev);
}

void resumeReading(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    if (!d->read_paused)
        return;
    d->read_paused = FALSE;
    if (stateOf(t) != kConnected)
        return;
    ScratchEnv scratch;
    auto *readEv = static_cast<Environment *>(d->read_event_ev);
    d->read_event->RegisterHandlerObject(readEv, t->_get_transHandler(&scratch.ev), kTagRead);
    deliverGathered(t, ev);
}

} // namespace tip
