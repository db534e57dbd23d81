// What the socket transport's files share: its numbers, how it reports
// failures, the socket helpers (lookups, address records, the bounded wait
// on one socket) and the work of its handler, its framing, its gathering
// of messages and its sending, as plain functions over a transport. A
// source that implements one of the module's classes defines its
// _Class_Source before it includes this header.
#ifndef VEQDCOMM_TIP_H
#define VEQDCOMM_TIP_H

#include "veqdtip.xih"
#include "veqdtrans.xih"

#include "veqd.h"
#include "veqdcomm.h"
#include "raise.h"
#include "vequexcp.h"
#include "veqs.xh"
#include "veqsdefs.h"
#include "tiphost.h"
#include "streamholds.h"

namespace dcomm {
struct OctetLoan;
}

namespace tip {

// Connection states (connect_state).
constexpr long kCreated = 1;
constexpr long kConnecting = 2;
constexpr long kConnected = 3;
constexpr long kBroken = 4;
constexpr long kTimedOut = 5;
constexpr long kListening = 6;

// The tags that each event is registered with.
constexpr long kTagRead = 1;
constexpr long kTagTimer = 3;
constexpr long kTagWrite = 4;
constexpr long kTagShutdown = 5;
constexpr long kTagDeadline = 6;

// Socket affinities of the events.
constexpr long kReadAffinity = 1;
constexpr long kWriteAffinity = 2;

// transport_type.
constexpr long kOutgoing = 1;
constexpr long kAccepted = 2;
constexpr long kListener = 3;

// byte_swap: the first message decides.
constexpr long kOrderUnknown = 1;
constexpr long kPeerBigEndian = 2;
constexpr long kPeerLittleEndian = 3;

// trace_flags bits.
constexpr long kTraceEvents = 0x1;
constexpr long kTraceDumps = 0x2;
// The core's debug bit of the mutex traces.
constexpr int kTraceMutexes = 0x08;

// The message kind with which a listener hands over a new connection.
constexpr octet kKindAccepted = 23;

// The largest body a header may announce: a peer cannot make a process
// take more memory than this for one message.
constexpr unsigned long kLargestBody = 64ul << 20;
constexpr long kHeaderSize = 12;
// The most a connection keeps between messages in each direction; a larger
// block serves one message and is given back once no other has followed it
// for kGiveBackMs (back-to-back large messages share one block).
constexpr long kKeptBlock = 64l << 10;
constexpr long kGiveBackMs = 200;
constexpr long kHostNameRoom = 120;
// A listener lets as many connections wait for accept as the host allows:
// a burst of connects that finds the queue full loses SYNs to a retransmit
// a second later, or, answered with cookies, stands at the client and is
// never accepted.
constexpr long kListenBacklog = VEQS_SOMAXCONN;
constexpr long kDefaultWait = 30;
// What create_accept answers when no connection is pending.
constexpr long kNothingPending = VEQS_EWOULDBLOCK;

constexpr long kSocketMessage = 343;
constexpr long kNoClassMessage = 530;

using Data = VEQDtip_IPTransportData;

inline Data *dataOf(VEQDtip_IPTransport *t) {
    return VEQDtip_IPTransportGetData(t);
}

// The connection state: the thread that runs the event loop changes it
// while callers of the transport read it on theirs.
inline long stateOf(VEQDtip_IPTransport *t) {
    return __atomic_load_n(&VEQDTrans_TransportGetData(t)->connect_state, __ATOMIC_ACQUIRE);
}

inline void setState(VEQDtip_IPTransport *t, long state) {
    __atomic_store_n(&VEQDTrans_TransportGetData(t)->connect_state, state, __ATOMIC_RELEASE);
}

// Whether the initialiser made the transport's locks, Environments and
// send queue.
inline bool ready(VEQDtip_IPTransport *t) {
    Data *d = dataOf(t);
    return d->lock != 0 && d->read_lock != 0 && d->read_event_ev != nullptr && d->write_event_ev != nullptr &&
           d->shutdown_event_ev != nullptr && d->deadline_ev != nullptr && d->send_queue != nullptr;
}

// A flag that one thread sets while others look.
inline bool flagOf(const boolean &flag) {
    return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0;
}

// Milliseconds of the monotonic clock, never 0.
long nowMs();

// The thread that runs a handler of this transport runs the event loop:
// what it starts must not wait on one peer. Each HandleEvent holds one.
struct LoopScope {
    LoopScope();
    ~LoopScope();
    LoopScope(const LoopScope &) = delete;
    LoopScope &operator=(const LoopScope &) = delete;
};
bool onLoopThread();

// --- reporting (tipsocket.cpp) -------------------------------------------

// Raises COMM_FAILURE 35000 plus the socket error number of the last call,
// with the core's message 343 and the call's label.
void failSocket(Environment *ev, Sockets *sockets, const char *label, long line);
// Frees an Environment that VEQCalloc made, unless it is the global one.
void freeEnvironment(void *ev);

// --- objects -------------------------------------------------------------

// A new instance of cls, or NULL when the class or the instance cannot be
// made.
template <typename T> T *make(VEQClass *cls) {
    return cls != nullptr ? static_cast<T *>(cls->veqNew()) : nullptr;
}
#define TIP_MAKE(Cls) tip::make<Cls>(Cls##NewClass(Cls##_MajorVersion, Cls##_MinorVersion))

template <typename T> void release(T *&obj) {
    if (obj != nullptr)
        obj->veqFree();
    obj = nullptr;
}

// --- settings ------------------------------------------------------------

// The setting as an unsigned decimal number, or absent when it is not set.
long setting(const char *name, long absent);

// --- addresses (tipsocket.cpp) -------------------------------------------

// A zeroed IPv4 address record of family 2; NO_MEMORY 30001.
VEQSSockAddrIn *newSockAddr(Environment *ev);
// Fills out with host (dotted text, else its first address) and port;
// COMM_FAILURE 30008 when the host has no address.
bool resolve(Environment *ev, Sockets *sockets, const char *host, unsigned short port, VEQSSockAddrIn *out);
unsigned short portOf(const VEQSSockAddrIn *address);
// The host of a connection's end point, copied: with lookUp the name of
// the address (its dotted text when it has none; COMM_FAILURE 30008 when
// the lookup fails), else the dotted text. NO_MEMORY 30001.
char *nameOf(Environment *ev, Sockets *sockets, const VEQSSockAddrIn *address, bool lookUp);
// Whether the end points of a connection get the names of their addresses:
// only where a trace shows them, for nothing else reads them and a lookup
// reads the resolver's files on the way to a connection's first message.
inline bool namesEndPoints(long traceFlags) {
    return (traceFlags & (kTraceEvents | kTraceDumps)) != 0;
}
// A copy of text from VEQMalloc (NULL stays NULL); NO_MEMORY 30001.
char *copyText(Environment *ev, const char *text, bool *ok);
// A new address record owning a copy of host; NO_MEMORY 30001.
VEQDTrans_TransportAddress *newAddress(Environment *ev, const char *host, unsigned short port);
// Takes over host (from VEQMalloc): on failure host is freed.
VEQDTrans_TransportAddress *adoptAddress(Environment *ev, char *host, unsigned short port);
void freeAddress(VEQDTrans_TransportAddress *address);

// --- blocks (tipsocket.cpp) ----------------------------------------------

// Frees a message block of room bytes from VEQMalloc; a large one's pages
// go back to the system first.
void freeBlock(octet *block, long room);

// --- waiting (tipsocket.cpp) ---------------------------------------------

// Waits up to ms for the socket to become writable: 1 ready, 0 not yet,
// -1 with a socket error ("Select") in ev.
long waitWritable(Environment *ev, Sockets *sockets, long socket, long ms);

// --- traces (tipsocket.cpp) ----------------------------------------------

// Prints the event's label and end points when flags has bit.
void trace(long flags, long bit, const char *label, const VEQDTrans_TransportAddress *first,
           const VEQDTrans_TransportAddress *second);
// The lock traces of the core's debug bit 0x08, naming the caller.
void traceMutex(const char *text, veqMutexSem mutex, const char *unit, long line);

// --- the transport's locks (tipframing.cpp) ------------------------------

// Takes the mutex; INTERNAL with the mapped kernel error when that fails.
bool lock(Environment *ev, veqMutexSem mutex, const char *unit, long line);
void unlock(veqMutexSem mutex, const char *unit, long line);
// The thread's own number, which the owner fields hold.
unsigned long self();
using dcomm::isExactly;
// Whether the transport is of one of the library's own socket transport
// classes itself, whose attributes no subclass reads another way.
bool ownClass(VEQDtip_IPTransport *t);
// The transport's blocking_on, read from its field on such a transport.
bool blockingOn(VEQDtip_IPTransport *t);

// --- framing (tipframing.cpp) --------------------------------------------

void beginRead(VEQDtip_IPTransport *t, Environment *ev, octet kind);
void endRead(VEQDtip_IPTransport *t, Environment *ev);
void flushRead(VEQDtip_IPTransport *t, Environment *ev);
void beginWrite(VEQDtip_IPTransport *t, Environment *ev, octet kind);
void endWrite(VEQDtip_IPTransport *t, Environment *ev);
void flushWrite(VEQDtip_IPTransport *t, Environment *ev);
void shutdown(VEQDtip_IPTransport *t, Environment *ev);
// Has the loop end the connection (raise): after a shutdown it takes no
// more messages; without one (a send that failed) it first takes what the
// peer sent before its end.
void raiseEnd(VEQDtip_IPTransport *t, Environment *ev, bool raise);
// What write_string checks: a connection and a write not being dropped.
bool mayWriteText(VEQDtip_IPTransport *t, Environment *ev);

// Whether the message being read still holds need bytes (else the
// read-past-end error is raised into ev); TRUE when none is being read.
bool messageHolds(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long need);
// The message buffer under the array operations of reads (writes); none
// for writes the connection cannot carry, whose operations raise instead.
VEQDTrans_Encapsulation *messageBuffer(VEQDTrans_OptimizedStreamIO *stream, bool reading);
// Takes large octet arrays of the message being written from the caller's
// storage, which the writer keeps until its write ends: only whole 8-byte
// multiples, so the bytes after them align as they would, on a blocking
// connection without message dumps.
bool lendOctets(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, const octet *data, unsigned long count);
// Lends the reader of a message the next count octets where they lie in
// the connection's block (see BorrowOctets in streamholds.h).
const octet *borrowOctets(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long count,
                          dcomm::OctetLoan **loan);

// --- gathering and handing on messages (tipreceive.cpp) -----------------

// Takes what the socket has and hands on every whole message.
void messageArrived(VEQDtip_IPTransport *t, Environment *ev);
// A connection whose send failed ends once what the socket still holds
// (a peer's last answers and its CloseConnection, readable before its
// reset) is handed on.
void readToEnd(VEQDtip_IPTransport *t, Environment *ev);
// Hands on the whole messages already gathered (reading resumed).
void deliverGathered(VEQDtip_IPTransport *t, Environment *ev);
// Lets go of the block of what was gathered.
void dropGathered(Data *d);
// Whether bytes gathered after the message being handed on wait for their
// turn.
bool gatheredMore(Data *d);
// A loan of octets of the block, which keeps it unchanged until the loan
// comes back; NULL when none can be made.
dcomm::OctetLoan *lendBlock(Data *d);
// When the message being gathered must be whole (0: none is).
long readDeadline(Data *d);
// When an unused block over 64 KiB is due to be given back (0: none is),
// and giving it back when it is.
long readGiveBackAt(Data *d);
void giveBackRead(Data *d, long now);
// Stops and resumes taking the peer's messages while it does not take ours.
void pauseReading(VEQDtip_IPTransport *t);
void resumeReading(VEQDtip_IPTransport *t, Environment *ev);

// --- sending (tipsend.cpp) ------------------------------------------------

// The send queue of a transport; NULL when it cannot be made.
void *newSendQueue();
void freeSendQueue(void *queue);
// Sends the message of write_buffer: whole in one send when nothing waits
// before it, else what the socket takes now, the rest queued. Off the
// loop's thread the writer waits for its message to go out (VEQDSENDWAIT
// for all of it); on it the loop finishes it as the socket becomes
// writable. False with the failure in ev. Off the loop's thread a message
// goes by the queue and is sent once the transport's lock is given back:
// *sendAfter says that this writer is the one to send it then, with
// sendAsSender, and every message written meanwhile with it (the others
// leave theirs to it).
bool sendMessage(VEQDtip_IPTransport *t, Data *d, Environment *ev, bool *sendAfter);
bool sendAsSender(VEQDtip_IPTransport *t, Environment *ev);
// The answers that the loop's thread writes on an accepted connection
// while it hands on the messages of one read wait in the send queue and go
// out together, in one system call, once the last is served (an answer
// written when nothing more of the read waits goes at once when nothing is
// held before it, which spares a lone request's answer the queue); held answers
// that have waited a tick of kHeldMs go before the next message is handed
// on, so that a request served slowly delays at most the answers held
// before it. holdSends starts (true) or ends holding and answers whether
// it held before; sendHeld sends what is held, and leaves to the loop what
// the socket does not take.
constexpr long kHeldMs = 1;
bool holdSends(Data *d, bool hold);
bool heldTooLong(Data *d);
void sendHeld(VEQDtip_IPTransport *t);
// A transport that does not block: one send, and "::VEQDTrans::Incomplete"
// (false, the write left open) when it was short.
bool sendOnce(VEQDtip_IPTransport *t, Data *d, Environment *ev);
// The loop's share: sends what the socket takes of the queue; once it is
// empty the socket is no longer watched for writing and reading resumes.
void sendQueued(VEQDtip_IPTransport *t, Environment *ev);
void stopWatchingWrites(VEQDtip_IPTransport *t);
// When the queue's first message must be out (0: none waits).
long sendDeadline(Data *d);
// The block over 64 KiB of the last large message written, kept for the
// next large one: taken (false when there is none), kept, due to be given
// back (0: none is kept), given back when due.
bool takeLargeBlock(Data *d, octet **block, long *room);
// The block of a message that the send queue sent, kept for the next
// message written (false when there is none).
bool takeSpentBlock(Data *d, octet **block, long *room);
// Octets of the message being written sent from the caller's storage: size
// of them belong at offset at of its block (false when no more spans can
// be kept); their count; and forgetting them once the write ends.
bool lend(Data *d, long at, const octet *data, long size);
long lentBytes(Data *d);
void forgetLent(Data *d);
void keepLargeBlock(Data *d, octet *block, long room);
long largeGiveBackAt(Data *d);
void giveBackLarge(Data *d, long now);

// --- the handler's events (tiphandler.cpp) -------------------------------

// The transport that one of the library's handlers serves, NULL once the
// transport began to go: a transport freed on another thread clears it
// before its events leave the loop, so that an event that the loop runs
// meanwhile (an end raised just before) leaves the transport alone.
VEQDTrans_Transport *servedBy(VEQDTrans_TransportHandler *handler);
void stopServing(VEQDTrans_TransportHandler *handler);

void connectCompleted(VEQDtip_IPTransport *t, Environment *ev);
void connectTimedOut(VEQDtip_IPTransport *t, Environment *ev);
void shutdownRaised(VEQDtip_IPTransport *t, Environment *ev);
// Ends the connection on the loop's thread: no more reading or sending,
// state 4, kind 25 to the receiver once.
void connectionLost(VEQDtip_IPTransport *t, Environment *ev);
// Hands kind to the receiver; FALSE when the receiver says the transport
// is gone.
boolean deliver(VEQDtip_IPTransport *t, Environment *ev, VEQDTrans_Transport *subject, octet kind);
// Arms the transport's timer for at (monotonic milliseconds) unless it
// fires before then already; the transport's handler is told with tag.
// False when no timer can be had.
bool armTimer(VEQDtip_IPTransport *t, long at, long tag);
// Arms the timer for the earliest of the message deadlines and the give
// back of large blocks.
void armDeadlines(VEQDtip_IPTransport *t);
// A listener that rested after a failed accept is watched again.
void resumeListening(VEQDtip_IPTransport *listener);

} // namespace tip

#define TIP_FAIL_SOCKET(ev, sockets, label) tip::failSocket((ev), (sockets), (label), __LINE__)
#define TIP_LOCK(ev, mutex) tip::lock((ev), (mutex), VEQ_SourceUnit, __LINE__)
#define TIP_UNLOCK(mutex) tip::unlock((mutex), VEQ_SourceUnit, __LINE__)

#endif
