// The socket transport's sending. A message goes out in one send when
// nothing waits before it (one send a part when large octet arrays of it
// stay in the writer's storage); what the peer does not take at once waits
// in the connection's send queue, in order, in a block of the queue's own,
// and is finished either by the writer,
// when it is not the thread that runs the event loop (it waits on this one
// socket, VEQDSENDWAIT for its whole message), or by the loop as the socket
// becomes writable, so that a peer that does not read delays only itself.
// A writer off the loop's thread sends after it has given back the
// transport's lock, so that threads sharing a connection write their next
// messages while one of them is in its system call: its message goes to
// the queue, and the first such writer to find the queue empty becomes the
// sender, which sends the queue, messages written meanwhile included, until
// it is empty; the others leave theirs to it.
#define VEQ_SourceUnit "tipsend"
#include "tip.h"

#include "streamholds.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace tip {

namespace {

// How long a writing thread waits on its socket before it looks whether
// the connection is being shut down.
constexpr long kWriterSliceMs = 20;
// The most spans of one message sent from the caller's storage; more are
// copied.
constexpr size_t kMostLent = 8;
// The largest block that the queue keeps, once sent, for the next message.
constexpr long kMostSpent = 16l << 10;

// A message of the queue: it would begin at `from` in block, where its
// bytes lie up to size (a message queued after part of it went keeps only
// the rest), and those up to sent have gone out.
struct Outgoing {
    octet *block;
    long size;
    long sent;
    long room;
    long from;
};

// The block of the last large message, kept a moment for the next one. Its
// own mutex is taken last, by writers, by senders and by the loop's give
// back, and never held around anything else.
struct LargeBlock {
    std::mutex mutex;
    octet *block = nullptr;
    long room = 0;
    long since = 0;
    // Whether one is kept: the loop looks without the mutex.
    boolean kept = FALSE;
};

// Octets of the message being written that stay in the caller's storage:
// size of them belong at offset at of the message's block.
struct Lent {
    long at;
    const octet *data;
    long size;
};

// The messages that went out in part or not at all, oldest first. Writers
// add under the transport's lock; whoever sends holds the mutex only for
// its sends, which never block.
struct SendQueue {
    std::mutex mutex;
    std::deque<Outgoing> messages;
    unsigned long added = 0;
    unsigned long done = 0;
    // When the first message of the queue began to go out.
    long headSince = 0;
    // Messages in the queue: writers look without the mutex whether theirs
    // may go out at once.
    unsigned long waiting = 0;
    // A send failed part-way: nothing more can follow on the connection
    // (writers look without the mutex before they begin).
    bool broken = false;
    // The loop was asked to end the connection for it.
    bool ending = false;
    // The loop watches the socket for writing (the loop's thread only).
    bool watched = false;
    // The loop's thread holds what it writes on an accepted connection
    // while it hands on the messages of one read (its thread only).
    bool holding = false;
    // A writer off the loop's thread is sending the queue outside the
    // transport's lock: nobody else sends until it has emptied the queue or
    // given up.
    bool sending = false;
    // That sender is in a system call outside the mutex, whose bytes are
    // not counted yet: one who must know what never left waits for it.
    bool inFlight = false;
    bool landingAwaited = false;
    std::condition_variable landed;
    LargeBlock large;
    // The block of a message the queue sent, kept under the mutex for the
    // next message written: a server's answers, held while it reads, do
    // not cost an allocation each. The writer looks without the mutex.
    octet *spent = nullptr;
    long spentRoom = 0;
    boolean hasSpent = FALSE;
    // The writer's lent octets, in order, under the transport's lock.
    std::vector<Lent> lent;
    long lentBytes = 0;
};

SendQueue &queueOf(Data *d) {
    return *static_cast<SendQueue *>(d->send_queue);
}

// Taken: a sender off the loop's thread has the queue.
enum class Pushed { All, Blocked, Failed, Taken };

// The messages that one system call takes at most.
constexpr size_t kGathered = 64;

// Pops the messages that got bytes finished, the first of them begun
// already; false when the last of them went out only in part.
bool account(Data *d, SendQueue &q, long got) {
    while (got > 0 && !q.messages.empty()) {
        Outgoing &m = q.messages.front();
        long part = std::min(got, m.size - m.sent);
        m.sent += part;
        got -= part;
        if (m.sent < m.size)
            return false;
        if (m.room > kKeptBlock) {
            keepLargeBlock(d, m.block, m.room);
        } else if (q.spent == nullptr && m.room <= kMostSpent) {
            q.spent = m.block;
            q.spentRoom = m.room;
            __atomic_store_n(&q.hasSpent, TRUE, __ATOMIC_RELEASE);
        } else {
            VEQFree(m.block);
        }
        q.messages.pop_front();
        ++q.done;
        __atomic_store_n(&q.waiting, q.messages.size(), __ATOMIC_RELEASE);
        if (!q.messages.empty())
            q.headSince = nowMs();
    }
    return true;
}

// The queue's first messages in one system call: the sockets stand-in
// sends one block at a time, so they go to the host socket together.
long sendGathered(Data *d, const iovec *parts, size_t count, bool *wouldBlock) {
    msghdr message{};
    message.msg_iov = const_cast<iovec *>(parts);
    message.msg_iovlen = count;
    ssize_t got;
    while ((got = ::sendmsg(static_cast<int>(d->sockid), &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    *wouldBlock = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return static_cast<long>(got);
}

// Sends what the socket takes, from the oldest message on, several at a
// time when several wait; with the queue's mutex held, which the sender
// (outside) gives up around each system call: only it sends and takes
// messages off the queue then, and the blocks of those it sends stay put.
Pushed pushFront(Data *d, SendQueue &q, std::unique_lock<std::mutex> *outside) {
    ScratchEnv scratch;
    while (!q.messages.empty()) {
        if (q.broken)
            return Pushed::Failed;
        iovec parts[kGathered];
        size_t count = 0;
        long total = 0;
        for (auto m = q.messages.begin(); m != q.messages.end() && count < kGathered; ++m, ++count) {
            parts[count] = iovec{m->block + m->sent, static_cast<size_t>(m->size - m->sent)};
            total += m->size - m->sent;
        }
        if (outside != nullptr) {
            q.inFlight = true;
            outside->unlock();
        }
        bool wouldBlock = false;
        long got;
        if (count > 1) {
            got = sendGathered(d, parts, count, &wouldBlock);
        } else {
            got = d->socket_obj->send(&scratch.ev, d->sockid, static_cast<octet *>(parts[0].iov_base), total, 0);
            wouldBlock = got < 0 && d->socket_obj->lastError(&scratch.ev) == VEQS_EWOULDBLOCK;
        }
        if (outside != nullptr) {
            outside->lock();
            q.inFlight = false;
            if (q.landingAwaited)
                q.landed.notify_all();
        }
        if (got < 0) {
            if (wouldBlock)
                return Pushed::Blocked;
            __atomic_store_n(&q.broken, true, __ATOMIC_RELEASE);
            return Pushed::Failed;
        }
        if (!account(d, q, got) || got < total)
            return Pushed::Blocked;
    }
    return Pushed::All;
}

// The same for every thread but the sender, with the mutex held
// throughout; a sender's queue is left to it.
Pushed push(Data *d, SendQueue &q) {
    if (q.broken)
        return Pushed::Failed;
    if (q.sending)
        return Pushed::Taken;
    return pushFront(d, q, nullptr);
}

void traceSent(VEQDtip_IPTransport *t, Data *d) {
    if ((d->trace_flags & kTraceDumps) == 0)
        return;
    ScratchEnv scratch;
    traceTransportEvent("Sending Message", t->_get_local_address(&scratch.ev),
                        t->_get_foreign_address(&scratch.ev));
    traceDump(d->write_buffer, static_cast<unsigned long>(d->write_size));
}

// What became of a message given to the queue.
struct Queued {
    unsigned long mine = 0; // its number in the queue; 0: refused
    bool taken = false;     // a sender off the loop's thread sends it
    bool sender = false;    // this writer is to send the queue, which held nothing before
};

// The queue takes m, or refuses it when the connection can carry nothing
// more; a writer off the loop's thread that finds it empty and no sender
// becomes the sender (claim).
Queued enqueue(Data *d, const Outgoing &m, bool claim) {
    SendQueue &q = queueOf(d);
    std::lock_guard<std::mutex> hold(q.mutex);
    Queued queued;
    if (q.broken)
        return queued;
    try {
        q.messages.push_back(m);
    } catch (const std::bad_alloc &) {
        return queued;
    }
    if (q.messages.size() == 1)
        q.headSince = nowMs();
    __atomic_store_n(&q.waiting, q.messages.size(), __ATOMIC_RELEASE);
    queued.mine = ++q.added;
    queued.taken = q.sending;
    queued.sender = claim && !q.sending && q.messages.size() == 1;
    if (queued.sender)
        q.sending = true;
    return queued;
}

// The queue takes the message of write_buffer with sent bytes of it gone.
Queued enqueueWritten(Data *d, long sent, bool claim) {
    Queued mine = enqueue(d, Outgoing{d->write_buffer, d->write_size, sent, d->write_room, 0}, claim);
    if (mine.mine == 0)
        return mine;
    d->write_buffer = nullptr;
    d->write_size = 0;
    return mine;
}

// A failure of a message whose bytes went out in part may have reached
// the peer (MAYBE); one that left nothing did not (the exception's NO),
// and the caller may send it again on another connection.
void sentInPart(Environment *ev, bool partly) {
    auto *value = partly && ev->_major == SYSTEM_EXCEPTION ? static_cast<veqdStExcep *>(veqExceptionValue(ev))
                                                          : nullptr;
    if (value != nullptr)
        value->completed = VEQD_COMPLETED_MAYBE;
}

// Whether bytes of the queue's message number mine went out; with the
// queue's mutex held.
bool leftInPart(const SendQueue &q, unsigned long mine) {
    if (mine <= q.done)
        return true;
    size_t at = mine - q.done - 1;
    return at < q.messages.size() && q.messages[at].sent > q.messages[at].from;
}

// The parts of the written message in order: the block's bytes up to each
// lent span, the span, and the block's bytes after the last.
template <typename Each> bool eachPart(Data *d, Each each) {
    long from = 0;
    for (const Lent &l : queueOf(d).lent) {
        if (!each(d->write_buffer + from, l.at - from) || !each(l.data, l.size))
            return false;
        from = l.at;
    }
    return each(d->write_buffer + from, d->write_size - from);
}

// Sends the parts in order until one goes out in part, each but the last
// waiting to go out with the next: the bytes sent, *broke with a failure
// other than a full socket.
long sendParts(Data *d, Environment *ev, bool *broke) {
    long total = d->write_size + queueOf(d).lentBytes;
    long sent = 0;
    bool failed = false;
    eachPart(d, [&](const octet *bytes, long size) {
        if (size == 0)
            return true;
        long more = sent + size < total ? VEQS_MSG_MORE : 0;
        long got = d->socket_obj->send(ev, d->sockid, const_cast<octet *>(bytes), size, more);
        if (got < 0) {
            failed = d->socket_obj->lastError(ev) != VEQS_EWOULDBLOCK;
            return false;
        }
        sent += got;
        return got == size;
    });
    *broke = failed;
    return sent;
}

// The queue takes what is left of a message with lent octets, copied: the
// caller's storage is not kept past the write. The copy goes behind the
// message's own bytes in its block when the block has room, and the block
// to the queue, so one large block goes round a connection's messages;
// else into a block as large as the block and the whole message, which
// the next message of that size finds room in.
Queued enqueueRest(Data *d, long sent, bool claim) {
    long total = d->write_size + queueOf(d).lentBytes;
    long size = total - sent;
    bool inPlace = d->write_room - d->write_size >= size;
    long room = inPlace ? d->write_room : d->write_size + total;
    auto *block = inPlace ? d->write_buffer : static_cast<octet *>(VEQMalloc(static_cast<size_t>(room)));
    if (block == nullptr)
        return Queued{};
    long skip = sent, at = d->write_size;
    eachPart(d, [&](const octet *bytes, long length) {
        long from = skip < length ? skip : length;
        skip -= from;
        std::memcpy(block + at, bytes + from, static_cast<size_t>(length - from));
        at += length - from;
        return true;
    });
    Queued mine = enqueue(d, Outgoing{block, at, d->write_size, room, d->write_size - sent}, claim);
    if (mine.mine == 0) {
        if (!inPlace)
            VEQFree(block);
        return mine;
    }
    if (inPlace) {
        d->write_buffer = nullptr;
        d->write_size = 0;
    }
    return mine;
}

// What is held goes out before a message with lent octets, which then
// need not wait, copied, behind it: true when nothing waits any more.
bool sendHeldFirst(Data *d) {
    SendQueue &q = queueOf(d);
    if (__atomic_load_n(&q.waiting, __ATOMIC_ACQUIRE) == 0)
        return true;
    std::lock_guard<std::mutex> hold(q.mutex);
    return push(d, q) == Pushed::All;
}

// A message that went out in part leaves the connection unusable: the
// loop ends it, kind 25, once it has taken what the peer sent before, as
// a CloseConnection that came first decides for the calls still waiting.
void giveUp(VEQDtip_IPTransport *t, Data *d) {
    bool first;
    {
        SendQueue &q = queueOf(d);
        std::lock_guard<std::mutex> hold(q.mutex);
        __atomic_store_n(&q.broken, true, __ATOMIC_RELEASE);
        first = !q.ending;
        q.ending = true;
    }
    ScratchEnv scratch;
    raiseEnd(t, &scratch.ev, first);
}

// The writer's own wait, on a thread that does not run the loop: the
// sender's until the queue is empty (mine 0: its message is the queue's
// first), any other's until its message number mine is out. The peer's
// slowness costs these threads only. A sender whose own message went out
// before the connection failed under the others' has written it.
bool awaitSent(VEQDtip_IPTransport *t, Data *d, Environment *ev, unsigned long mine) {
    SendQueue &q = queueOf(d);
    bool sender = mine == 0;
    long deadline = nowMs() + d->stimeout * 1000;
    std::unique_lock<std::mutex> hold(q.mutex);
    if (sender)
        mine = q.done + 1;
    // A sender that stops, done or not, leaves the queue to the next; a
    // failure says whether the message left in part.
    auto stop = [&](bool done) {
        bool partly = leftInPart(q, mine);
        done = done || (sender && mine <= q.done);
        if (sender)
            q.sending = false;
        hold.unlock();
        sentInPart(ev, partly && !done);
        return done;
    };
    for (;;) {
        Pushed pushed = sender ? pushFront(d, q, &hold) : push(d, q);
        if (sender ? pushed == Pushed::All : q.done >= mine)
            return stop(true);
        if (pushed == Pushed::Failed) {
            DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
            bool done = stop(false);
            if (done)
                veqExceptionFree(ev);
            giveUp(t, d);
            return done;
        }
        if (flagOf(d->is_shutdown) || stateOf(t) != kConnected) {
            DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
            return stop(false);
        }
        long left = deadline - nowMs();
        if (left <= 0) {
            DCOMM_RAISE(ev, "COMM_FAILURE", ::kTimedOut);
            stop(false);
            giveUp(t, d);
            return false;
        }
        hold.unlock();
        bool writable = waitWritable(ev, d->socket_obj, d->sockid, left < kWriterSliceMs ? left : kWriterSliceMs) >= 0;
        hold.lock();
        if (!writable) {
            stop(false);
            giveUp(t, d);
            return false;
        }
    }
}

// On the loop's thread: the loop finishes the queue as the socket takes
// it, within VEQDSENDWAIT, and an accepted connection takes no further
// requests meanwhile, so that a peer that does not read cannot make this
// process hold answer after answer for it.
void leaveToLoop(VEQDtip_IPTransport *t, Data *d) {
    SendQueue &q = queueOf(d);
    if (!q.watched) {
        ScratchEnv scratch;
        auto *writeEv = static_cast<Environment *>(d->write_event_ev);
        d->write_event->RegisterHandlerObject(writeEv, t->_get_transHandler(&scratch.ev), kTagWrite);
        q.watched = !failed(writeEv);
        veqdExceptionFree(writeEv);
    }
    armDeadlines(t);
    if (d->transport_type == kAccepted)
        pauseReading(t);
}

// Hands each the messages of the queue none of whose bytes went out,
// oldest first, once no more can go: the connection is lost, so the queue
// is closed as a failed send closes it, and a send in progress outside the
// mutex, whose bytes may have left, is waited for. A writer whose message
// went to the queue behind another's send was told it went; its caller
// learns here that it did not.
void forEachUnsent(VEQDTrans_Transport *transport, UnsentEach each, void *context) {
    Data *d = dataOf(reinterpret_cast<VEQDtip_IPTransport *>(transport));
    if (d->send_queue == nullptr)
        return;
    SendQueue &q = queueOf(d);
    std::unique_lock<std::mutex> hold(q.mutex);
    __atomic_store_n(&q.broken, true, __ATOMIC_RELEASE);
    while (q.inFlight) {
        q.landingAwaited = true;
        q.landed.wait(hold);
    }
    for (const Outgoing &m : q.messages)
        if (m.sent == m.from)
            each(context, m.block + m.from, static_cast<unsigned long>(m.size - m.from));
}

__attribute__((constructor)) void registerUnsentMessages() {
    dcomm::registerUnsent(&VEQDtip_IPTransportClassData.classObject, forEachUnsent);
}

} // namespace

void *newSendQueue() {
    try {
        return new SendQueue;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void freeSendQueue(void *queue) {
    auto *q = static_cast<SendQueue *>(queue);
    if (q == nullptr)
        return;
    for (Outgoing &m : q->messages)
        freeBlock(m.block, m.room);
    freeBlock(q->large.block, q->large.room);
    VEQFree(q->spent);
    delete q;
}

// A connection being shut down, or whose send failed, takes nothing more:
// what followed a part of a message would be read as the rest of it.
bool sendMessage(VEQDtip_IPTransport *t, Data *d, Environment *ev, bool *sendAfter) {
    *sendAfter = false;
    if (flagOf(d->is_shutdown) || __atomic_load_n(&queueOf(d).broken, __ATOMIC_ACQUIRE)) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return false;
    }
    bool lends = !queueOf(d).lent.empty();
    long total = d->write_size + queueOf(d).lentBytes;
    long sent = 0;
    bool loop = onLoopThread();
    // Held only while more of the read waits to be handed on: the answer
    // to its last message goes at once, with whatever was held before it.
    bool held = loop && queueOf(d).holding && gatheredMore(d) && !(lends && sendHeldFirst(d));
    // Off the loop's thread a message all in its block goes by the queue,
    // sent once the lock is given back.
    bool viaQueue = !loop && !lends;
    if (!viaQueue && !held && __atomic_load_n(&queueOf(d).waiting, __ATOMIC_ACQUIRE) == 0) {
        bool broke = false;
        if (lends) {
            sent = sendParts(d, ev, &broke);
        } else if ((sent = d->socket_obj->send(ev, d->sockid, d->write_buffer, d->write_size, 0)) < 0) {
            broke = d->socket_obj->lastError(ev) != VEQS_EWOULDBLOCK;
            sent = 0;
        }
        if (broke) {
            DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
            sentInPart(ev, sent > 0);
            return false;
        }
        if (sent == total) {
            traceSent(t, d);
            return true;
        }
    }
    traceSent(t, d);
    Queued queued = lends ? enqueueRest(d, sent, !loop) : enqueueWritten(d, sent, !loop);
    if (queued.mine == 0) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
        sentInPart(ev, sent > 0);
        return false;
    }
    if (queued.taken)
        return true;
    if (queued.sender) {
        *sendAfter = true;
        return true;
    }
    if (!loop)
        return awaitSent(t, d, ev, queued.mine);
    if (!held)
        leaveToLoop(t, d);
    return true;
}

bool sendAsSender(VEQDtip_IPTransport *t, Environment *ev) {
    return awaitSent(t, dataOf(t), ev, 0);
}

bool holdSends(Data *d, bool hold) {
    SendQueue &q = queueOf(d);
    bool was = q.holding;
    q.holding = hold;
    return was;
}

bool heldTooLong(Data *d) {
    SendQueue &q = queueOf(d);
    if (!q.holding || __atomic_load_n(&q.waiting, __ATOMIC_ACQUIRE) == 0)
        return false;
    std::lock_guard<std::mutex> hold(q.mutex);
    return !q.messages.empty() && nowMs() - q.headSince >= kHeldMs;
}

void sendHeld(VEQDtip_IPTransport *t) {
    Data *d = dataOf(t);
    SendQueue &q = queueOf(d);
    if (!q.holding || __atomic_load_n(&q.waiting, __ATOMIC_ACQUIRE) == 0)
        return;
    Pushed pushed;
    {
        std::lock_guard<std::mutex> hold(q.mutex);
        pushed = push(d, q);
    }
    if (pushed == Pushed::Failed)
        giveUp(t, d);
    else if (pushed == Pushed::Blocked)
        leaveToLoop(t, d);
}

// One send of what is left; false leaves the write open with what went
// out counted.
bool sendOnce(VEQDtip_IPTransport *t, Data *d, Environment *ev) {
    // Lent octets go out only with a blocking write, which waits for them.
    if (lentBytes(d) != 0) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
        return true;
    }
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

void sendQueued(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    SendQueue &q = queueOf(d);
    Pushed pushed;
    {
        std::lock_guard<std::mutex> hold(q.mutex);
        pushed = push(d, q);
    }
    if (pushed == Pushed::Failed) {
        if ((d->trace_flags & kTraceEvents) != 0)
            DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
        readToEnd(t, ev);
        return;
    }
    armDeadlines(t);
    if (pushed == Pushed::Blocked)
        return;
    // Sent, or a sender off the loop's thread finishes it, waiting on the
    // socket itself.
    stopWatchingWrites(t);
    resumeReading(t, ev);
}

void stopWatchingWrites(VEQDtip_IPTransport *t) {
    Data *d = dataOf(t);
    SendQueue &q = queueOf(d);
    if (!q.watched || d->write_event == nullptr)
        return;
    ScratchEnv scratch;
    d->write_event->Unregister(&scratch.ev);
    q.watched = false;
}

bool lend(Data *d, long at, const octet *data, long size) {
    SendQueue &q = queueOf(d);
    if (q.lent.size() >= kMostLent)
        return false;
    try {
        q.lent.push_back(Lent{at, data, size});
    } catch (const std::bad_alloc &) {
        return false;
    }
    q.lentBytes += size;
    return true;
}

long lentBytes(Data *d) {
    return d->send_queue != nullptr ? queueOf(d).lentBytes : 0;
}

void forgetLent(Data *d) {
    if (d->send_queue == nullptr)
        return;
    SendQueue &q = queueOf(d);
    q.lent.clear();
    q.lentBytes = 0;
}

long sendDeadline(Data *d) {
    SendQueue &q = queueOf(d);
    std::lock_guard<std::mutex> hold(q.mutex);
    return q.messages.empty() ? 0 : q.headSince + d->stimeout * 1000;
}

bool takeLargeBlock(Data *d, octet **block, long *room) {
    LargeBlock &large = queueOf(d).large;
    if (!flagOf(large.kept))
        return false;
    std::lock_guard<std::mutex> hold(large.mutex);
    *block = large.block;
    *room = large.room;
    large.block = nullptr;
    __atomic_store_n(&large.kept, FALSE, __ATOMIC_RELEASE);
    return *block != nullptr;
}

bool takeSpentBlock(Data *d, octet **block, long *room) {
    SendQueue &q = queueOf(d);
    if (!flagOf(q.hasSpent))
        return false;
    std::lock_guard<std::mutex> hold(q.mutex);
    *block = q.spent;
    *room = q.spentRoom;
    q.spent = nullptr;
    __atomic_store_n(&q.hasSpent, FALSE, __ATOMIC_RELEASE);
    return *block != nullptr;
}

void keepLargeBlock(Data *d, octet *block, long room) {
    LargeBlock &large = queueOf(d).large;
    octet *older;
    long olderRoom;
    {
        std::lock_guard<std::mutex> hold(large.mutex);
        older = large.block;
        olderRoom = large.room;
        large.block = block;
        large.room = room;
        large.since = nowMs();
        __atomic_store_n(&large.kept, TRUE, __ATOMIC_RELEASE);
    }
    freeBlock(older, olderRoom);
}

long largeGiveBackAt(Data *d) {
    LargeBlock &large = queueOf(d).large;
    if (!flagOf(large.kept))
        return 0;
    std::lock_guard<std::mutex> hold(large.mutex);
    return large.block != nullptr ? large.since + kGiveBackMs : 0;
}

void giveBackLarge(Data *d, long now) {
    LargeBlock &large = queueOf(d).large;
    if (!flagOf(large.kept))
        return;
    octet *due = nullptr;
    long room = 0;
    {
        std::lock_guard<std::mutex> hold(large.mutex);
        if (large.block != nullptr && large.since + kGiveBackMs <= now) {
            due = large.block;
            room = large.room;
            large.block = nullptr;
            __atomic_store_n(&large.kept, FALSE, __ATOMIC_RELEASE);
        }
    }
    freeBlock(due, room);
}

} // namespace tip
