// What the socket transport's files share: its numbers, how it reports
// failures, the socket helpers (lookups, address records, waits, receiving
// a whole body) and the work of its handler and its framing, as plain
// functions over a transport. A source that implements one of the module's
// classes defines its _Class_Source before it includes this header.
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
constexpr long kHostNameRoom = 120;
constexpr long kListenBacklog = 20;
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

// Whether the initialiser made the transport's lock and Environments.
inline bool ready(VEQDtip_IPTransport *t) {
    Data *d = dataOf(t);
    return d->lock != 0 && d->read_event_ev != nullptr && d->write_event_ev != nullptr &&
           d->shutdown_event_ev != nullptr;
}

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

// --- waits and receiving (tipsocket.cpp) ---------------------------------

// Waits up to seconds for the socket to become readable (writable);
// COMM_FAILURE 30023 after the wait, a socket error ("_veqsSelect",
// "Select") when select fails.
bool waitReadable(Environment *ev, Sockets *sockets, long socket, long seconds);
bool waitWritable(Environment *ev, Sockets *sockets, long socket, long seconds);
// Receives length bytes into buffer: the count received, short when the
// peer closed or the socket failed, -1 when a wait failed. With wait, a
// socket that has nothing yet is waited for (seconds at a time).
long recvAll(Environment *ev, Sockets *sockets, long socket, octet *buffer, long length, bool wait,
             long seconds);

// --- traces (tipsocket.cpp) ----------------------------------------------

// Prints the event's label and end points when flags has bit.
void trace(long flags, long bit, const char *label, const VEQDTrans_TransportAddress *first,
           const VEQDTrans_TransportAddress *second);
// The lock traces of the core's debug bit 0x08, naming the caller.
void traceMutex(const char *text, veqMutexSem mutex, const char *unit, long line);

// --- the transport's lock (tipframing.cpp) -------------------------------

// Takes the lock; INTERNAL with the mapped kernel error when that fails.
bool lock(Environment *ev, Data *d, const char *unit, long line);
void unlock(Data *d, const char *unit, long line);

// --- framing (tipframing.cpp) --------------------------------------------

void beginRead(VEQDtip_IPTransport *t, Environment *ev, octet kind);
// Frees the block of the messages read.
void dropMessage(Data *d);
void endRead(VEQDtip_IPTransport *t, Environment *ev);
void flushRead(VEQDtip_IPTransport *t, Environment *ev);
void beginWrite(VEQDtip_IPTransport *t, Environment *ev, octet kind);
void endWrite(VEQDtip_IPTransport *t, Environment *ev);
void flushWrite(VEQDtip_IPTransport *t, Environment *ev);
void shutdown(VEQDtip_IPTransport *t, Environment *ev);
// What write_string checks: a connection and a write not being dropped.
bool mayWriteText(VEQDtip_IPTransport *t, Environment *ev);

// Whether the message being read still holds need bytes (else the
// read-past-end error is raised into ev); TRUE when none is being read.
bool messageHolds(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long need);

// --- the handler's events (tiphandler.cpp) -------------------------------

void connectCompleted(VEQDtip_IPTransport *t, Environment *ev);
void connectTimedOut(VEQDtip_IPTransport *t, Environment *ev);
void shutdownRaised(VEQDtip_IPTransport *t, Environment *ev);
void messageArrived(VEQDtip_IPTransport *t, Environment *ev);

} // namespace tip

#define TIP_FAIL_SOCKET(ev, sockets, label) tip::failSocket((ev), (sockets), (label), __LINE__)
#define TIP_LOCK(ev, d) tip::lock((ev), (d), VEQ_SourceUnit, __LINE__)
#define TIP_UNLOCK(d) tip::unlock((d), VEQ_SourceUnit, __LINE__)

#endif
