// VEQDtipc::IPCTransport, one end of a same-host connection: its life, its
// typed reads and writes (in place in shared memory, aligned to their size
// from the body's start and in the host's byte order), the framing of a
// message into pool pages or an overflow mapping, the handshake of connect
// and accept, and shutdown. The handler's work and the factory live in
// tipchandler.cpp and tipcfactory.cpp.
#define VEQ_SourceUnit "tipctransport"
#define VEQDtipc_IPCTransport_Class_Source
#include "tipc.h"

#include "giop.h"
#include "keepalive.h"
#include "streamholds.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace tipc;

// Set by shutdown, which the keep-alive watcher calls on its own thread.
std::mutex gShutdownLock;

// Frees the exception held in the environment, then the environment's own memory, and always nulls
// the caller's pointer, so a second call on the same field does nothing.
void freeEnvironment(Environment *&ev) {
    if (ev != nullptr) {
        veqdExceptionFree(ev);
        VEQFree(ev);
    }
    ev = nullptr;
}

// Calls veqFree on the object and nulls the reference, so release may run twice on one field:
// connect releases connectWait and the destructor releases it again.
template <typename T> void release(T *&obj) {
    if (obj != nullptr)
        obj->veqFree();
    obj = nullptr;
}

// The bytes of the message being read at the read position aligned to
// align, count of them; NULL (COMM_FAILURE 30081) when the message does
// not hold them or was flushed.
const octet *readSpan(VEQDtipc_IPCTransport *t, Environment *ev, size_t align, size_t bytes) {
    Data *d = dataOf(t);
    IPCResource *r = resourceOf(t);
    // A read with no message placed, no resource, or a message flushed by flush_read fails before
    // any bytes are handed out.
    if (d->read_start == nullptr || r == nullptr || r->readFlushed) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    size_t at = d->read_position;
    // Rounds the position up to the next multiple of align, counted from the body's start:
    // position 5 with align 4 gives (4 - 1) % 4 = 3, so at becomes 8; position 8 gives (4 - 0) % 4
    // = 0 and stays put.
    at += (align - at % align) % align;
    // at is checked against the length first, so read_length - at cannot wrap below zero before it
    // is compared with bytes.
    if (at > d->read_length || bytes > d->read_length - at) {
        // Only byte reads (strings, octets, chars) dump the message when trace dumps are on.
        if (align == 1 && (d->trace_flags & kTraceDumps) != 0)
            traceDump(d->read_start, kHeaderSize + d->read_length);
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    // The position moves only on success, so a failed read leaves it where it was.
    d->read_position = at + bytes;
    // Positions count from the body, so the 12-byte header is skipped here.
    return d->read_start + kHeaderSize + at;
}

// Moves the message being written to room that holds at least room more
// bytes: pool pages while it fits the pool, an overflow mapping else.
bool growWriteBuffer(VEQDtipc_IPCTransport *t, unsigned long room) {
    Data *d = dataOf(t);
    IPCResource *r = resourceOf(t);
    unsigned long capacity = d->write_capacity;
    // Doubles the capacity, and adds room too when room alone is at least the capacity. From 4096
    // with room 19, the result is 8192. From 4096 with room 5000, it is 8192 + 5000 = 13192.
    unsigned long grown = 2 * capacity;
    if (room + capacity >= 2 * capacity)
        grown += room;
    // Keeps every size within 31 bits, the same limit that writeSpan and writeItems hold.
    if (grown > 0x7fffffffUL)
        return false;
    long page = -1;
    long entry = -1;
    octet *to = nullptr;
    // The pool is tried only while the message is still in pages. Once it has moved to an overflow
    // mapping, it grows only into another mapping.
    if (r->write.mode == kInPages)
        to = poolAllocPages(r, grown, &page);
    if (to == nullptr) {
        ScratchEnv scratch;
        // The detail of an overflow failure stays in the scratch environment and is dropped;
        // writeSpan raises INTERNAL in its place.
        to = overflowAlloc(r, &scratch.ev, grown, &entry);
    }
    if (to == nullptr)
        return false;
    // The header and the body written so far are copied before the old room is freed, since freed
    // pages or entries may be handed out again.
    std::memcpy(to, d->write_start, kHeaderSize + d->write_length);
    if (r->write.mode == kInPages)
        poolFreePages(r, r->write.page);
    else
        overflowFree(r, r->write.entry);
    // The old place is reset before the new one is recorded. A failed growth returns earlier and
    // leaves the old message and capacity untouched.
    r->write = MessagePlace{};
    r->write.mode = page >= 0 ? kInPages : kInOverflow;
    r->write.page = page;
    r->write.entry = entry;
    r->write.start = to;
    d->write_start = to;
    d->write_capacity = grown;
    return true;
}

// Room for bytes more at the next multiple of align of the body: where
// they go, or NULL with the failure in ev.
octet *writeSpan(VEQDtipc_IPCTransport *t, Environment *ev, size_t align, size_t bytes) {
    Data *d = dataOf(t);
    IPCResource *r = resourceOf(t);
    // A write needs begin_write to have run. A message marked by flush_write takes no more bytes.
    if (!d->write_in_progress || d->write_start == nullptr || r == nullptr || r->writeFlushed) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    // The padding up to align, computed the same way as in readSpan but over write_length.
    size_t gap = (align - d->write_length % align) % align;
    // The header, body, padding and new bytes must stay strictly below the capacity. With capacity
    // 4096, write_length 4081 and align 4, the gap is 3 and 12 + 4081 + 3 + 4 = 4100 ≥ 4096, so
    // growWriteBuffer is asked for 19 bytes and the capacity doubles to 8192.
    if (bytes > 0x7fffffffUL ||
        (kHeaderSize + d->write_length + gap + bytes >= d->write_capacity &&
         !growWriteBuffer(t, gap + kHeaderSize + bytes))) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return nullptr;
    }
    octet *at = d->write_start + kHeaderSize + d->write_length;
    // Zeroes the padding so that bytes left over from an earlier use of the page do not travel.
    std::memset(at, 0, gap);
    // The length covers the new bytes before the caller fills them in, so the caller must write
    // all of them.
    d->write_length += gap + bytes;
    return at + gap;
}

// Waits up to a minute for no other thread to hold the buffer mutex, so
// that a table change under way ends before the mappings go.
bool bufferMutexFree(IPCResource *r) {
    // Tries the lock once per millisecond, at most kSweepAfterMs (60000) times. A holder that
    // never lets go makes this return false, and the destructor then leaves the overflow entries
    // alone.
    for (long waited = 0; waited < kSweepAfterMs; ++waited) {
        if (r->bufferMutex.try_lock()) {
            r->bufferMutex.unlock();
            return true;
        }
        usleep(1000);
    }
    return false;
}

// Lets go of the message being written without sending it.
void dropWrite(IPCResource *r) {
    // Gives the room back by the message's place. kInNone frees nothing.
    if (r->write.mode == kInPages)
        poolFreePages(r, r->write.page);
    else if (r->write.mode == kInOverflow)
        overflowFree(r, r->write.entry);
    r->write = MessagePlace{};
}

// Ends a write and unlocks the write mutex that begin_write took. Every path out of a write that
// began must pass here exactly once.
void endWriteState(Data *d, IPCResource *r) {
    d->write_start = nullptr;
    d->write_capacity = d->write_length = 0;
    d->write_in_progress = FALSE;
    r->writeMutex.unlock();
}

// The mailslot that this end writes to.
int peerSlot(const IPCResource *r) {
    // The server end writes into the client's mailslot, and every other role writes into the
    // server's.
    return r->role == kServerEnd ? r->clientSlot : r->serverSlot;
}

// Items of the wire widths: 4-byte longs, the rest as in memory.
template <typename Wire, typename Mem> void writeItems(VEQDtipc_IPCTransport *t, Environment *ev, const Mem *items,
                                                       unsigned long count) {
    // Wire is the width on the wire and also the alignment. Items wider in memory are narrowed by
    // static_cast, so long and unsigned long travel as 32 bits.
    if (count != 0 && items == nullptr) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return;
    }
    // Keeps sizeof(Wire) * count within 31 bits. For doubles the bound is 0x7fffffff / 8 =
    // 268435455 items.
    if (count > 0x7fffffffUL / sizeof(Wire)) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    // Runs even for count 0, so an empty array still pads the body to its alignment.
    octet *at = writeSpan(t, ev, sizeof(Wire), sizeof(Wire) * count);
    if (at == nullptr)
        return;
    if (count == 0)
        return;
    // The same width is copied in one block; otherwise each item is converted and copied on its
    // own, through memcpy, since the place need not suit Mem's alignment.
    if constexpr (sizeof(Wire) == sizeof(Mem)) {
        std::memcpy(at, items, sizeof(Wire) * count);
    } else {
        for (unsigned long i = 0; i < count; ++i) {
            auto item = static_cast<Wire>(items[i]);
            std::memcpy(at + sizeof(Wire) * i, &item, sizeof item);
        }
    }
}

template <typename Wire, typename Mem> void readItems(VEQDtipc_IPCTransport *t, Environment *ev, Mem *items,
                                                      unsigned long count) {
    // The checks mirror writeItems. An oversized count comes from the peer's data here, so it is
    // reported as COMM_FAILURE rather than INTERNAL.
    if (count != 0 && items == nullptr) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return;
    }
    if (count > 0x7fffffffUL / sizeof(Wire)) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return;
    }
    const octet *at = readSpan(t, ev, sizeof(Wire), sizeof(Wire) * count);
    if (at == nullptr)
        return;
    if (count == 0)
        return;
    if constexpr (sizeof(Wire) == sizeof(Mem)) {
        std::memcpy(items, at, sizeof(Wire) * count);
    } else {
        for (unsigned long i = 0; i < count; ++i) {
            Wire item;
            std::memcpy(&item, at + sizeof(Wire) * i, sizeof item);
            // Widening by static_cast keeps the value: an int32_t read into long is sign-extended,
            // and a uint32_t read into unsigned long is zero-extended.
            items[i] = static_cast<Mem>(item);
        }
    }
}

} // namespace

bool tipc::messageHolds(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long need) {
    Data *d = dataOf(static_cast<VEQDtipc_IPCTransport *>(stream));
    // With no message being read there is nothing to hold the claim against, so it passes.
    if (!d->read_in_progress || d->read_start == nullptr)
        return true;
    // The position is checked against the length first, so the subtraction cannot wrap below zero.
    if (d->read_position <= d->read_length && need <= d->read_length - d->read_position)
        return true;
    DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
    return false;
}

namespace {

// The transport reads its messages in place, whole, so a length a peer
// claims is held against what the message holds.
__attribute__((constructor)) void registerMessageHolds() {
    // Runs at load time, before any transport exists. The hook is keyed by this class's object, so
    // only this transport's streams are checked by messageHolds.
    dcomm::registerBytesLeft(&VEQDtipc_IPCTransportClassData.classObject, tipc::messageHolds);
}

} // namespace

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportveqDefaultInit(VEQDtipc_IPCTransport *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    Data *veqThis;
    VEQDtipc_IPCTransport_BeginInitializer_veqDefaultInit;
    VEQDtipc_IPCTransport_Init_VEQDTrans_Transport_veqDefaultInit(veqSelf, ctrl);
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "veqDefaultInit");
    // A null localResource is what the destructor and every method test before touching the
    // resource, so it must start null.
    veqThis->localResource = nullptr;
    veqThis->trace_flags = veqThis->stimeout = veqThis->rtimeout = 0;
    veqThis->read_start = veqThis->write_start = nullptr;
    veqThis->read_length = veqThis->read_position = 0;
    veqThis->write_capacity = veqThis->write_length = 0;
    veqThis->read_in_progress = veqThis->write_in_progress = veqThis->is_shutdown = FALSE;
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportveqDestruct(VEQDtipc_IPCTransport *veqSelf, octet doFree,
                                                        veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Data *veqThis;
    VEQDtipc_IPCTransport_BeginDestructor;
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "veqDestruct");
    // Failures of the teardown calls collect in a scratch environment and are never reported.
    ScratchEnv scratch;
    Environment *ev = &scratch.ev;
    IPCResource *r = static_cast<IPCResource *>(veqThis->localResource);
    if (r != nullptr) {
        // Before anything that shutdown touches goes: the watcher calls it
        // on its own thread, and an unwatch returns only once it is done.
        if (r->watched[0] != '\0')
            keepaliveUnwatch(r->watched, veqSelf);
        release(r->connectWait);
        // A kKindLost message goes to the peer only while connected with the region mapped. An
        // unfinished write is skipped because begin_write would take the write mutex, which that
        // write still holds.
        if (stateOf(veqSelf) == kConnected && r->region != nullptr && !veqThis->write_in_progress) {
            veqSelf->begin_write(ev, kKindLost);
            if (!failed(ev))
                veqSelf->end_write(ev);
            // Clears any failure from the farewell, so the calls that follow start with a clean
            // environment.
            veqdExceptionFree(ev);
        }
        release(r->event);
        release(r->shutdownEvent);
        freeEnvironment(r->eventEv);
        freeEnvironment(r->shutdownEv);
    }
    // The handler is released and then unset, so nothing reaches it through this transport
    // afterwards.
    VEQDTrans_TransportHandler *handler = veqSelf->_get_transHandler(ev);
    release(handler);
    veqSelf->_set_transHandler(ev, nullptr);
    freeAddress(veqSelf->_get_local_address(ev));
    freeAddress(veqSelf->_get_foreign_address(ev));
    veqSelf->_set_local_address(ev, nullptr);
    veqSelf->_set_foreign_address(ev, nullptr);
    // A second pass over the resource, once the handler and addresses are gone.
    if (r != nullptr) {
        VEQFree(r->listenBuffer);
        for (int fd : {r->listenSlot, r->clientSlot, r->serverSlot})
            if (fd >= 0)
                close(fd);
        // Removes the mailslot name that this end bound, so the name is free for another end.
        if (!r->ownPath.empty())
            unlink(r->ownPath.c_str());
        if (r->region != nullptr) {
            // The message being read is let go first. A write still in progress has its room
            // returned and its mutex unlocked.
            releaseRead(r);
            if (veqThis->write_in_progress) {
                dropWrite(r);
                endWriteState(veqThis, r);
            }
            // Overflow entries are freed only once no other thread holds the buffer mutex, so a
            // table change is never cut off halfway.
            if (bufferMutexFree(r)) {
                for (long i = 0; i < kEntries; ++i)
                    if (r->handles[i].fd >= 0)
                        overflowFree(r, i);
            }
            // The region is closed only after every page and entry that this end held has been
            // given back.
            closeSharedRegion(r);
        }
        delete r;
        veqThis->localResource = nullptr;
    }
    VEQDtipc_IPCTransport_EndDestructor;
}

// Defines a write and read pair for arrays of type, carried at the width of wire through
// writeItems and readItems.
#define TIPC_ARRAY_OPS(name, type, wire)                                                                     \
    VEQ_Scope void VEQLINK VEQDtipc_IPCTransportwrite_##name(VEQDtipc_IPCTransport *veqSelf, Environment *ev, \
                                                             type *elements, unsigned long count) {          \
        VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "write_" #name);                           \
        writeItems<wire>(veqSelf, ev, elements, count);                                                      \
    }                                                                                                        \
    VEQ_Scope void VEQLINK VEQDtipc_IPCTransportread_##name(VEQDtipc_IPCTransport *veqSelf, Environment *ev,  \
                                                            type *elements, unsigned long count) {           \
        VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "read_" #name);                            \
        readItems<wire>(veqSelf, ev, elements, count);                                                       \
    }

// For example, longs travel as 4 bytes each at 4-byte alignment, and booleans as one octet each.
TIPC_ARRAY_OPS(chars, char, char)
TIPC_ARRAY_OPS(octets, octet, octet)
TIPC_ARRAY_OPS(shorts, short, int16_t)
TIPC_ARRAY_OPS(longs, long, int32_t)
TIPC_ARRAY_OPS(ushorts, unsigned short, uint16_t)
TIPC_ARRAY_OPS(ulongs, unsigned long, uint32_t)
TIPC_ARRAY_OPS(booleans, boolean, octet)
TIPC_ARRAY_OPS(floats, float, float)
TIPC_ARRAY_OPS(doubles, double, double)

#define TIPC_VALUE_OPS(name, type, wire)                                                                     \
    VEQ_Scope void VEQLINK VEQDtipc_IPCTransportwrite_##name(VEQDtipc_IPCTransport *veqSelf, Environment *ev, \
                                                             type item) {                                    \
        VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "write_" #name);                           \
        writeItems<wire>(veqSelf, ev, &item, 1);                                                             \
    }                                                                                                        \
    VEQ_Scope type VEQLINK VEQDtipc_IPCTransportread_##name(VEQDtipc_IPCTransport *veqSelf, Environment *ev) { \
        VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "read_" #name);                            \
        type item{};                                                                                         \
        readItems<wire>(veqSelf, ev, &item, 1);                                                              \
        return item;                                                                                         \
    }

TIPC_VALUE_OPS(char, char, char)
TIPC_VALUE_OPS(octet, octet, octet)
TIPC_VALUE_OPS(short, short, int16_t)
TIPC_VALUE_OPS(long, long, int32_t)
TIPC_VALUE_OPS(unsigned_short, unsigned short, uint16_t)
TIPC_VALUE_OPS(unsigned_long, unsigned long, uint32_t)
TIPC_VALUE_OPS(boolean, boolean, octet)
TIPC_VALUE_OPS(float, float, float)
TIPC_VALUE_OPS(double, double, double)

// The length counts the terminator; no text travels as an empty one.
VEQ_Scope void VEQLINK VEQDtipc_IPCTransportwrite_string(VEQDtipc_IPCTransport *veqSelf, Environment *ev,
                                                         string item) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "write_string");
    // A null string is sent as "", so the smallest length sent is 1. For "abc" the length 4 goes
    // as a 4-byte-aligned uint32_t, followed by the 4 bytes that include the terminator.
    const char *text = item != nullptr ? item : "";
    unsigned long length = std::strlen(text) + 1;
    // The characters are written only when the length was, so a failure never leaves a body
    // without its length.
    writeItems<uint32_t>(veqSelf, ev, &length, 1);
    if (!failed(ev))
        writeItems<char>(veqSelf, ev, text, length);
}

// The length a peer claims is held against what the body still holds
// before any memory is taken for it.
VEQ_Scope string VEQLINK VEQDtipc_IPCTransportread_string(VEQDtipc_IPCTransport *veqSelf, Environment *ev) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "read_string");
    unsigned long length = 0;
    readItems<uint32_t>(veqSelf, ev, &length, 1);
    if (failed(ev))
        return nullptr;
    // Byte-aligned: the claimed length must fit in what the body still holds, or this fails before
    // VEQMalloc runs.
    const octet *at = readSpan(veqSelf, ev, 1, length);
    if (at == nullptr)
        return nullptr;
    // One byte more than the claim, so the result ends in a terminator even if the peer's bytes
    // lack one. A length of 0 yields an empty string.
    auto *text = static_cast<char *>(VEQMalloc(length + 1));
    if (text == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    std::memcpy(text, at, length);
    text[length] = '\0';
    return text;
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportbegin_read(VEQDtipc_IPCTransport *veqSelf, Environment *,
                                                       octet) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "begin_read");
    Data *d = dataOf(veqSelf);
    IPCResource *r = resourceOf(veqSelf);
    // Only rewinds to the body's start and clears the flush flag. read_start and read_length are
    // not set here, so readSpan fails unless they were set beforehand.
    d->read_in_progress = TRUE;
    d->read_position = 0;
    if (r != nullptr)
        r->readFlushed = false;
    if ((d->trace_flags & kTraceDumps) != 0 && d->read_start != nullptr) {
        traceDump(d->read_start, kHeaderSize + d->read_length);
        veqPrintf("\n");
    }
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportend_read(VEQDtipc_IPCTransport *veqSelf, Environment *) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "end_read");
    Data *d = dataOf(veqSelf);
    // Lets the message's room go before its place is forgotten.
    if (IPCResource *r = resourceOf(veqSelf))
        releaseRead(r);
    d->read_start = nullptr;
    d->read_length = d->read_position = 0;
    d->read_in_progress = FALSE;
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportbegin_write(VEQDtipc_IPCTransport *veqSelf, Environment *ev,
                                                        octet kind) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "begin_write");
    Data *d = dataOf(veqSelf);
    IPCResource *r = resourceOf(veqSelf);
    // Writing needs a connected end with its region mapped.
    if (stateOf(veqSelf) != kConnected || r == nullptr || r->region == nullptr) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
        return;
    }
    // Held until endWriteState, across the whole message, so writes on one transport never
    // interleave.
    r->writeMutex.lock();
    d->write_in_progress = TRUE;
    r->writeFlushed = false;
    long page = -1;
    long entry = -1;
    // A message starts at one page, from the pool when a page is free, else from an overflow
    // mapping.
    octet *start = poolAllocPages(r, kPageSize, &page);
    if (start == nullptr) {
        ScratchEnv scratch;
        start = overflowAlloc(r, &scratch.ev, kPageSize, &entry);
    }
    if (start == nullptr) {
        // endWriteState unlocks the mutex taken above even though no room was found.
        endWriteState(d, r);
        DCOMM_RAISE(ev, "INTERNAL", kNoMemory);
        return;
    }
    r->write = MessagePlace{};
    r->write.mode = page >= 0 ? kInPages : kInOverflow;
    r->write.page = page;
    r->write.entry = entry;
    r->write.start = start;
    d->write_start = start;
    d->write_capacity = kPageSize;
    d->write_length = 0;
    // Writes the header with length 0. end_write rewrites it once the body's length is known.
    giopWriteLocalHeader(start, kind, 0);
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportend_write(VEQDtipc_IPCTransport *veqSelf, Environment *ev) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "end_write");
    Data *d = dataOf(veqSelf);
    IPCResource *r = resourceOf(veqSelf);
    if (r == nullptr || !d->write_in_progress) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return;
    }
    // A connection lost during the write drops the message and frees the mutex, then reports it
    // broken.
    if (stateOf(veqSelf) != kConnected) {
        dropWrite(r);
        endWriteState(d, r);
        DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
        return;
    }
    bool flushed = r->writeFlushed;
    bool dump = (d->trace_flags & kTraceDumps) != 0;
    if (dump && !flushed) {
        traceDump(d->write_start, kHeaderSize + d->write_length);
        veqPrintf("\n");
    }
    // A flushed message is dropped and no notice is sent, so the peer never sees it.
    if (flushed) {
        dropWrite(r);
    } else {
        // The kind is read back from byte 7 of the header that begin_write wrote.
        giopWriteLocalHeader(d->write_start, d->write_start[7], d->write_length);
        // The notice is two int32 values: where the message lies, and its page or entry index.
        int32_t notice[2];
        if (r->write.mode == kInPages) {
            notice[0] = kNoticePages;
            notice[1] = static_cast<int32_t>(r->write.page);
        } else {
            notice[0] = kNoticeOverflow;
            notice[1] = static_cast<int32_t>(r->write.entry);
            OverflowHandle &h = r->handles[r->write.entry];
            // The writer's view of the entry is unmapped before the notice goes. The handle's
            // descriptor stays for overflowSweep and overflowFree.
            munmap(h.view, h.size);
            h.view = nullptr;
        }
        if (!sendDatagram(peerSlot(r), notice, sizeof notice)) {
            int error = errno;
            // The reader never learns of the message, so its room is the
            // writer's to give back.
            dropWrite(r);
            endWriteState(d, r);
            // When shutdown has already marked the end as closing, the failed send returns without
            // an error.
            if (r->closing)
                return;
            // A mailslot that refuses has no reader left: the peer has gone
            // before its watcher could tell. The connection ends as it does
            // then, and the caller sees it broken rather than a system fault.
            if (error == ECONNREFUSED) {
                veqSelf->shutdown(ev);
                veqdExceptionFree(ev);
                DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
                return;
            }
            TIPC_FAIL_SYSTEM(ev, "WriteFile", error);
            return;
        }
        // On success the place is forgotten without freeing it, since the room is now the reader's
        // to give back.
        r->write = MessagePlace{};
    }
    endWriteState(d, r);
    // Each write ends by closing the mappings that have lain unused for 60 s.
    overflowSweep(r);
    if (dump && flushed)
        veqPrintf("Write message flushed\n");
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportflush_read(VEQDtipc_IPCTransport *veqSelf, Environment *) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "flush_read");
    // readSpan refuses every later read of this message once the flag is set.
    if (IPCResource *r = resourceOf(veqSelf))
        r->readFlushed = true;
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportflush_write(VEQDtipc_IPCTransport *veqSelf, Environment *) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "flush_write");
    // writeSpan refuses more bytes, and end_write drops the message without sending it.
    if (IPCResource *r = resourceOf(veqSelf))
        r->writeFlushed = true;
}

// The connect request goes to the listener's mailslot; the answer arrives
// on this end's own and raises the connect waitpoint.
VEQ_Scope void VEQLINK VEQDtipc_IPCTransportconnect(VEQDtipc_IPCTransport *veqSelf, Environment *ev,
                                                    VEQDTrans_MessageRcvr *rcvr) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "connect");
    IPCResource *r = resourceOf(veqSelf);
    // Only a client end connects, and a connected one returns at once.
    if (r == nullptr || r->role != kClientEnd) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return;
    }
    if (stateOf(veqSelf) == kConnected)
        return;
    setState(veqSelf, kConnecting);
    veqSelf->_set_msg_rcvr(ev, rcvr);
    VEQDTrans_TransportAddress *foreign = veqSelf->_get_foreign_address(ev);
    // The listener is found by the foreign address's port. With no foreign address, id 0 is tried.
    unsigned listenerId = foreign != nullptr ? foreign->port : 0;
    int listen = openMailslot(mailslotPath("lis_", listenerId));
    if (listen < 0) {
        setState(veqSelf, kCreated);
        TIPC_FAIL_SYSTEM(ev, "CreateFile - listen_mailslot", errno);
        return;
    }
    // The waitpoint is made once and reset on later connects, so a Raise left over from an earlier
    // attempt does not end this wait.
    if (r->connectWait == nullptr) {
        VEQClass *cls = VEQDWaitpointNewClass(VEQDWaitpoint_MajorVersion, VEQDWaitpoint_MinorVersion);
        r->connectWait = cls != nullptr ? static_cast<VEQDWaitpoint *>(cls->veqNew()) : nullptr;
    } else {
        r->connectWait->Reset(ev);
    }
    if (r->connectWait == nullptr) {
        close(listen);
        setState(veqSelf, kCreated);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    int error = 0;
    bool sent = sendInline(listen, kKindConnect, configuredHost(), r->id, &error);
    // The listener's mailslot serves only this one request and is closed at once.
    close(listen);
    if (!sent) {
        setState(veqSelf, kCreated);
        TIPC_FAIL_SYSTEM(ev, "WriteFile - to listen_mailslot", error);
        return;
    }
    // A listener that dies after taking the request never answers: the
    // connect gives up after the receive wait, as a socket connect does.
    Environment *timerEv = static_cast<Environment *>(VEQCalloc(1, sizeof(Environment)));
    VEQClass *timerClass = VEQDTimerEventNewClass(VEQDTimerEvent_MajorVersion, VEQDTimerEvent_MinorVersion);
    auto *timer = timerClass != nullptr && timerEv != nullptr ? static_cast<VEQDTimerEvent *>(timerClass->veqNew())
                                                              : nullptr;
    if (timer != nullptr) {
        // The timer fires once, after rtimeout scaled by 1000, and reaches the handler with the
        // tag kTagConnectTimer. Without a timer the wait has no limit.
        timer->SetInterval(timerEv, dataOf(veqSelf)->rtimeout * 1000, FALSE);
        timer->RegisterHandlerObject(timerEv, veqSelf->_get_transHandler(ev), kTagConnectTimer);
        timer->Start(timerEv);
    }
    // Blocks until post_connection_accepted raises the waitpoint, or the timer's handler ends the
    // wait.
    r->connectWait->Wait(ev);
    if (timer != nullptr) {
        timer->Cancel(timerEv);
        timer->Unregister(timerEv);
    }
    release(timer);
    freeEnvironment(timerEv);
    release(r->connectWait);
    // Any failure during the wait, or a state other than connected, sets the end back to created
    // and replaces the failure with COMM_FAILURE.
    if (failed(ev) || stateOf(veqSelf) != kConnected) {
        veqdExceptionFree(ev);
        setState(veqSelf, kCreated);
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return;
    }
    // The server end's mailslot is named by this end's own id.
    r->serverSlot = openMailslot(mailslotPath("svr_", r->id));
    if (r->serverSlot < 0) {
        setState(veqSelf, kCreated);
        TIPC_FAIL_SYSTEM(ev, "CreateFile - server_mailslot", errno);
        return;
    }
    char peer[kNameRoom];
    std::memcpy(peer, r->region + kServerName, kNameRoom);
    // The peer's keep-alive name is watched only if it ends within its room and the watch
    // succeeds. Only then is watched set, which the destructor uses to unwatch.
    if (std::memchr(peer, 0, kNameRoom) != nullptr && keepaliveWatch(peer, veqSelf) == 0)
        std::memcpy(r->watched, peer, kNameRoom);
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportaccept(VEQDtipc_IPCTransport *veqSelf, Environment *ev,
                                                   VEQDTrans_MessageRcvr *rcvr) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "accept");
    // The receiver is set before the role check, so it is recorded even when accept fails.
    veqSelf->_set_msg_rcvr(ev, rcvr);
    IPCResource *r = resourceOf(veqSelf);
    if (r == nullptr || r->role != kServerEnd) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return;
    }
    int error = 0;
    // The answer goes to the client's mailslot. The state changes only in
    // post_connection_accepted.
    if (!sendInline(r->clientSlot, kKindAccepted, configuredHost(), r->id, &error))
        TIPC_FAIL_SYSTEM(ev, "WriteFile - client_mailslot", error);
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportpost_connection_accepted(VEQDtipc_IPCTransport *veqSelf,
                                                                     Environment *ev, long) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "post_connection_accepted");
    // Lets go of the handshake message first. The state is set to connected before the waitpoint
    // is raised, so connect's check after Wait sees it.
    veqSelf->end_read(ev);
    setState(veqSelf, kConnected);
    IPCResource *r = resourceOf(veqSelf);
    if (r != nullptr && r->connectWait != nullptr)
        r->connectWait->Raise(ev);
}

// The watcher calls this on its own thread when the peer has gone; the
// event loop delivers the loss.
VEQ_Scope void VEQLINK VEQDtipc_IPCTransportshutdown(VEQDtipc_IPCTransport *veqSelf, Environment *ev) {
    VEQDtipc_IPCTransportMethodDebug("VEQDtipc_IPCTransport", "shutdown");
    // One lock for every transport makes the test and set of is_shutdown a single step, even when
    // the watcher's thread and this one call at once.
    std::lock_guard<std::mutex> hold(gShutdownLock);
    Data *d = dataOf(veqSelf);
    IPCResource *r = resourceOf(veqSelf);
    if (d->is_shutdown)
        return;
    d->is_shutdown = TRUE;
    if (r == nullptr)
        return;
    // closing is set even when the end is not connected, so a send failing afterwards in end_write
    // returns quietly.
    r->closing = true;
    // The event loop learns of the loss only for a connected end with a shutdown event.
    if (stateOf(veqSelf) == kConnected && r->shutdownEvent != nullptr)
        r->shutdownEvent->Raise(ev);
}
