// The same-host transport's shared region, resource record and named
// objects: the layout of a connection's region, the per-transport record
// behind localResource, the mailslots and shared memory, and the region's
// page pool and overflow mappings, as plain functions over a resource.
#ifndef VEQDCOMM_TIPCREGION_H
#define VEQDCOMM_TIPCREGION_H

#include "veqdevt.xh"
#include "veqdtrans.xh"

#include "veqd.h"
#include "veqdcomm.h"
#include "vequexcp.h"
#include "raise.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>

extern "C" {
// A number in 100..5000 from which a search for a free name starts; the
// generator is seeded once per process.
unsigned ipcRandomId(void);

// The clock of the overflow mappings' release times, in milliseconds
// (NULL: CLOCK_MONOTONIC); the tests move time on through it.
typedef uint32_t ipcClockRoutine(void);
void ipcSetClock(ipcClockRoutine *routine);
}

namespace tipc {

// Connection states (connect_state).
constexpr long kCreated = 1;
constexpr long kConnecting = 2;
constexpr long kConnected = 3;
constexpr long kListening = 6;

// Roles of a resource.
constexpr octet kServerEnd = 1;
constexpr octet kClientEnd = 2;
constexpr octet kListener = 4;

// Handler tags.
constexpr long kTagNotice = 0;
constexpr long kTagShutdown = 1;
constexpr long kTagConnectTimer = 2;

// Message kinds of the handshake and of a lost connection.
constexpr octet kKindConnect = 23;
constexpr octet kKindAccepted = 24;
constexpr octet kKindLost = 25;

// Notice kinds.
constexpr int32_t kNoticePages = 1;
constexpr int32_t kNoticeOverflow = 2;
constexpr int32_t kNoticeInline = 3;

// Where a message lies (read and write modes).
constexpr int kInNone = 0;
constexpr int kInPages = 1;
constexpr int kInOverflow = 2;
constexpr int kInCopy = 3;

// trace_flags bits.
constexpr long kTraceEvents = 0x1;
constexpr long kTraceDumps = 0x2;

// The region "pri_%04x.mmf": a control block, then the pages.
constexpr size_t kRegionSize = 0x34000;
constexpr size_t kControlSize = 8192;
constexpr int kPages = 50;
constexpr size_t kPageSize = 4096;
// The pages at the start of the pool that stay committed once touched.
constexpr long kWarmPages = 4;
constexpr int kEntries = 100;
constexpr size_t kEntrySize = 52;
constexpr size_t kPageTable = 0;
constexpr size_t kOverflowTable = 200;
constexpr size_t kClientList = 5400;
constexpr size_t kServerList = 5404;
constexpr size_t kFreeList = 5408;
constexpr size_t kClientName = 5412;
constexpr size_t kServerName = 5432;
constexpr size_t kNameRoom = 20;
// The mutex that both processes take around changes of the tables, in
// bytes of the control block that nothing else uses.
constexpr size_t kRegionMutex = 5456;
static_assert(kRegionMutex + sizeof(pthread_mutex_t) <= kControlSize);
// Fields of an overflow entry.
constexpr size_t kEntryInUse = 20;
constexpr size_t kEntryReleased = 24;
constexpr size_t kEntryReserved = 28;
constexpr size_t kEntrySizeField = 32;
constexpr size_t kEntryNext = 44;
constexpr size_t kEntryPrevious = 48;

constexpr size_t kHeaderSize = 12;
constexpr size_t kNoticeSize = 8;
constexpr size_t kListenRoom = 1024;
constexpr long kSweepAfterMs = 60000;
constexpr int kIdTries = 1000;

constexpr long kSystemMessage = 343;

// The overflow mappings that this process made for one end: the handle
// (descriptor) and the writer's view of each entry it owns.
struct OverflowHandle {
    int fd = -1;
    octet *view = nullptr;
    size_t size = 0;
};

// Where a message lies: mode, first page, overflow entry with its handle
// and name, or a private copy.
struct MessagePlace {
    int mode = kInNone;
    octet *start = nullptr; // the message, header first
    long page = -1;
    long entry = -1;
    octet *view = nullptr; // a mapping of this message alone (overflow)
    size_t viewSize = 0;
    octet *copy = nullptr; // a private copy (inline messages)
};

// The per-transport record behind localResource.
struct IPCResource {
    uint16_t id = 0;
    octet role = 0;
    VEQDWaitpoint *connectWait = nullptr;
    octet *listenBuffer = nullptr;
    // Mailslots: a bound socket to read, a connected one to write.
    int listenSlot = -1;
    int clientSlot = -1;
    int serverSlot = -1;
    std::string ownPath; // the mailslot this end bound, removed when it goes
    std::mutex writeMutex;
    std::mutex bufferMutex;
    int regionFd = -1;
    octet *region = nullptr;
    MessagePlace write;
    MessagePlace read;
    OverflowHandle handles[kEntries];
    VEQDSemaphoreEvent *event = nullptr;
    Environment *eventEv = nullptr;
    VEQDUserEvent *shutdownEvent = nullptr;
    Environment *shutdownEv = nullptr;
    // The message being read, and the one being written, was flushed; one
    // flag each, since a read and a write may run at once.
    bool readFlushed = false;
    bool writeFlushed = false;
    std::atomic<bool> closing{false};
    // The peer's keep-alive name that this end watches ("" when none).
    char watched[kNameRoom] = {};
};

// --- reporting -----------------------------------------------------------

// INTERNAL 40000 plus error, with the core's message 343, label and error.
void failSystem(Environment *ev, const char *label, int error, long line);
void failSystemInsert(Environment *ev, const char *insert, long line);
void trace(long flags, long bit, const char *label, const VEQDTrans_TransportAddress *first,
           const VEQDTrans_TransportAddress *second);

// --- named objects (tipcregion.cpp) --------------------------------------

// Why a per-user directory was refused: the system error of making or
// looking at it, else the owner and mode of what stands at its name.
struct DirectoryRefusal {
    int error = 0;
    long owner = -1;
    unsigned long mode = 0;
};

// Where the per-user run directory of the mailslots is: $XDG_RUNTIME_DIR/veq,
// else /tmp/veq-<uid>.
std::string runDirectoryPath();
// That directory, made 0700 when missing; empty, with the reason in
// *refusal when given, when it cannot be made or is not this user's alone.
std::string runDirectory(DirectoryRefusal *refusal = nullptr);
// The per-user directory of the shared memory (regions, overflow mappings
// and keep-alive mutexes), with the same checks: the run directory under
// $XDG_RUNTIME_DIR, else /dev/shm/veq-<uid>. No other user can make a name
// there, so no other user's names are ever tried.
std::string sharedDirectoryPath();
std::string sharedDirectory(DirectoryRefusal *refusal = nullptr);
// Opens (with O_CREAT: creates, 0600) the shared memory of name in that
// directory: the descriptor, or -1 with errno (EACCES without a directory).
int sharedOpen(const char *name, int flags);
int sharedUnlink(const char *name);
std::string mailslotPath(const char *prefix, unsigned id);
// "pri_%04x.mmf" and the like: a name in the shared directory.
std::string sharedName(const char *prefix, unsigned id);
// Binds a datagram socket at path: the descriptor, or -1 with errno
// (EEXIST when a live mailslot has the name; a stale one is removed).
int createMailslot(const std::string &path);
// A socket connected to the mailslot at path, or -1 with errno.
int openMailslot(const std::string &path);
// Sends len bytes in one datagram; false with errno.
bool sendDatagram(int fd, const void *bytes, size_t len);
// Sends an inline message (a handshake) of kind to the mailslot fd: the
// host's name and the id; false with the system error in *error.
bool sendInline(int fd, octet kind, const char *host, uint16_t id, int *error);
// Creates the shared memory of name (0600, exclusive) of size bytes,
// holding a lock on it for as long as fd stays open: the descriptor, or -1
// with errno (EEXIST when it exists and is held).
int createShared(const std::string &name, size_t size);
// Opens this user's shared memory of name; its size in *size.
int openShared(const std::string &name, size_t *size);
// Removes the mailslots and shared memory of this transport that killed
// processes left behind.
void reclaimStale();

// --- the region (tipcregion.cpp) -----------------------------------------

// The client end creates and formats the region, the server end maps it
// (and removes its name, since both ends now hold it). false with the
// failure in ev.
bool openSharedRegion(IPCResource *r, Environment *ev);
void closeSharedRegion(IPCResource *r);

// The control block's fields.
int32_t *pageTable(IPCResource *r);
octet *entryAt(IPCResource *r, long entry);
int32_t field32(const octet *at);
void setField32(octet *at, int32_t value);
octet *pageAt(IPCResource *r, long page);

// First fit of pages for size bytes: the first page's address and index,
// or NULL with *first -1.
octet *poolAllocPages(IPCResource *r, unsigned long size, long *first);
// 0, or -1 when first starts no run.
long poolFreePages(IPCResource *r, long first);
// An overflow mapping of at least size bytes for this end to write: its
// view and entry, or NULL (INTERNAL 30001 when no entry is free, a system
// failure else).
octet *overflowAlloc(IPCResource *r, Environment *ev, unsigned long size, long *entry);
void overflowFree(IPCResource *r, long entry);
// Closes this end's mappings that have lain unused for 60 s.
void overflowSweep(IPCResource *r);
// Marks an entry that the reader let go, with the time.
void overflowRelease(IPCResource *r, long entry);
uint32_t ticks();
// Whether the entry's name is terminated within its room.
bool entryNamed(IPCResource *r, long entry);
// The list of this end's overflow mappings.
size_t ownList(const IPCResource *r);

} // namespace tipc

#define TIPC_FAIL_SYSTEM(ev, label, error) tipc::failSystem((ev), (label), (error), __LINE__)

#endif
