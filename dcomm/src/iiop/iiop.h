// What the GIOP call stream and its factory share: the kinds of stream,
// the process-wide buffers of a received request, and the small routines
// both sides use on a transport.
#ifndef VEQDCOMM_IIOP_H
#define VEQDCOMM_IIOP_H

#include "calls.h"
#include "giop.h"
#include "streamholds.h"

#include "veqdiiop.xih"

#include <type_traits>

namespace iiop {

using Stream = VEQDCallStrmIIOP_CallStreamIIOP;
using Factory = VEQDCallStrmIIOP_CallStreamFactoryIIOP;
using LocateCall = VEQDLocate_RemoteCall;

// Kinds of stream (call_stream_kind).
constexpr long kServer = 1;
constexpr long kAgent = 2;
constexpr long kClientToServer = 3;
constexpr long kClientToAgent = 4;
constexpr long kServerToAgent = 5;

// The session word of a client whose authentication failed.
constexpr unsigned long kSessionFailed = 97;

// Discards what remains of the message being read and closes the
// connection, with an Environment whose errors are dropped: the caller's
// Environment keeps the exception that made it give up.
void shutdownQuietly(VEQDTrans_Transport *trans, bool reading);

// Drops the message being written (nothing of it goes out).
void discardWrite(VEQDTrans_Transport *trans);

// Ends the write begun on trans: the message goes out when it was written
// whole, else it is dropped. An end_write that fails has ended the write
// all the same, so nothing is ended twice: a second end would end the
// write of the thread that holds the connection next.
void endOrDiscardWrite(VEQDTrans_Transport *trans, Environment *ev, bool written);
// The same for a message framed by its caller.
void endOrDiscardWrite(dcomm::Framed &message, Environment *ev, bool written);

// A new text "host:port" (VEQMalloc), the key under which connections to
// one address are shared; the port follows the last ':' so IPv6 hosts
// stay apart.
char *hostPortKey(const char *host, unsigned short port);

// The stream or factory as the receiver of its transports' messages (its
// second parent, the same object).
template <typename T> VEQDTrans_MessageRcvr *receiverOf(T *self) {
    return reinterpret_cast<VEQDTrans_MessageRcvr *>(self);
}

// A pool of idle objects as an instance keeps it in three fields in a row
// (maximum, length, buffer): the one stored last is handed out first.
template <typename Item> struct Pool {
    unsigned long maximum;
    unsigned long length;
    Item **buffer;
};

// The pool whose first field is at maximum.
template <typename Item> Pool<Item> *poolAt(unsigned long *maximum) {
    return reinterpret_cast<Pool<Item> *>(maximum);
}

// A pool record {maximum, length, buffer}: made on first use with room
// for size items (at least one) outside the mutex and installed under it
// unless a racing thread installed one first.
// The buffer is set last, so a pool seen with one is fully made.
template <typename Pool> void installPool(Environment *ev, Pool *pool, long size, veqMutexSem mutex) {
    if (calls::loadShared(&pool->buffer) != nullptr)
        return;
    using Item = std::remove_pointer_t<decltype(pool->buffer)>;
    auto *buffer = static_cast<decltype(pool->buffer)>(
        VEQCalloc(static_cast<size_t>(size < 1 ? 1 : size), sizeof(Item)));
    if (buffer == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    if (CALLS_LOCK(ev, mutex)) {
        if (pool->buffer == nullptr) {
            pool->maximum = static_cast<unsigned long>(size < 0 ? 0 : size);
            pool->length = 0;
            calls::storeShared(&pool->buffer, buffer);
            buffer = nullptr;
        }
        CALLS_UNLOCK(mutex);
    }
    VEQFree(buffer);
}

// A new LocateRequest waitpoint, or NULL.
LocateCall *newLocateCall();

// What a client's stream is to its factory: its kind and whether a table
// of the factory holds it. A binder changes both together under the
// factory's mutex (a stream to an agent becomes one to the server and
// enters a table), so a thread that acts on both, as one whose connection
// is lost, reads them together the same way.
struct Placement {
    long kind;
    bool inTable;
};
Placement placementOf(Stream *stream);

// Lets go one hold on a stream to an agent that a table entered: its
// connection's (lost: connectionLost) or a binder's that asked it. True
// when it was the last, and the caller frees the stream.
bool letGoAgent(Stream *stream, bool connectionLost);

// The location agent's side of its streams (agent.cpp).

// A Request to the agent, read up to its principal: the rest is released
// (*read), and, when a response is expected, the client is sent to the
// registered server or its question queued (the contexts with it) until
// the server registers, the server started first. Failures stay in ev for
// the caller's system-exception Reply.
void agentRequest(Stream *self, VEQDTrans_Transport *t, Environment *ev, GiopRequestHeader &h, bool *read);
// The locate status for a LocateRequest to the agent, the message read:
// OBJECT_FORWARD with *forward filled (the caller's), or UNKNOWN_OBJECT;
// *queued when the answer comes once the server registers instead.
unsigned long agentLocate(Stream *self, VEQDTrans_Transport *t, Environment *ev, unsigned long requestId,
                          const _IDL_SEQUENCE_octet &key, TaggedProfileList *forward, bool *queued);
// The private messages a server sends its agent, and the question whether
// a server is registered (AGENT streams only; elsewhere they close the
// connection).
void handleRegisterServer(Stream *self, VEQDTrans_Transport *t, Environment *ev);
void handleUnregisterServer(Stream *self, VEQDTrans_Transport *t, Environment *ev);
void handleIsServerRegistered(Stream *self, VEQDTrans_Transport *t, Environment *ev);

} // namespace iiop

#endif
