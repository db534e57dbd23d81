// The socket transport's helpers: how it reports failures, its settings,
// host lookups and address records, the bounded wait on one socket, the
// clock of its deadlines and the traces. Every socket call goes through
// the Sockets object that the caller passes.
#define VEQ_SourceUnit "tipsocket"
#include "tip.h"

#include "veqtc.h"
#include "wsock.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

namespace tip {

namespace {

// What select's error number reads when a signal ended the wait: the
// wait is simply made again.
constexpr long kSelectRetry = VEQS_EINTR;
// Room for a name that a lookup gives.
constexpr long kNameRoom = 1025;

} // namespace

void failSocket(Environment *ev, Sockets *sockets, const char *label, long line) {
    ScratchEnv scratch;
    long number = sockets != nullptr ? sockets->lastError(&scratch.ev) : 0;
    veqdError(ev, "COMM_FAILURE", kSocketErrorBase + static_cast<unsigned long>(number), VEQD_COMPLETED_NO,
              VEQ_SourceUnit, line, 0, 0, kSocketMessage, 0, TC_string, &label, TC_long, &number, 0);
}

void freeEnvironment(void *ev) {
    auto *env = static_cast<Environment *>(ev);
    if (env == nullptr || env == veqGetGlobalEnvironment())
        return;
    veqdExceptionFree(env);
    VEQFree(env);
}

long setting(const char *name, long absent) {
    const char *text = veqdGetenv(name);
    return text != nullptr ? static_cast<long>(std::strtoul(text, nullptr, 10)) : absent;
}

VEQSSockAddrIn *newSockAddr(Environment *ev) {
    auto *address = static_cast<VEQSSockAddrIn *>(VEQCalloc(1, sizeof(VEQSSockAddrIn)));
    if (address == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    address->family = VEQS_AF_INET;
    return address;
}

bool resolve(Environment *ev, Sockets *sockets, const char *host, unsigned short port, VEQSSockAddrIn *out) {
    out->family = VEQS_AF_INET;
    out->port = hostToNet16(port);
    long dotted = sockets->inet_addr(ev, const_cast<char *>(host != nullptr ? host : ""));
    if (dotted != -1) {
        auto bytes = static_cast<uint32_t>(dotted);
        std::memcpy(&out->address, &bytes, 4);
        return true;
    }
    if (host == nullptr || sockets->gethostbyname(ev, const_cast<char *>(host), &out->address) != 0) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kUnknownHost);
        return false;
    }
    return true;
}

unsigned short portOf(const VEQSSockAddrIn *address) {
    return hostToNet16(address->port);
}

char *nameOf(Environment *ev, Sockets *sockets, const VEQSSockAddrIn *address, bool lookUp) {
    char name[kNameRoom];
    if (!lookUp) {
        // Dotted decimal without the formatted-output machinery, which a
        // connection would otherwise bring into the cache just for this.
        octet bytes[4];
        std::memcpy(bytes, &address->address, 4);
        char *end = name;
        for (int i = 0; i < 4; ++i) {
            if (i > 0)
                *end++ = '.';
            end = std::to_chars(end, name + sizeof name - 1, unsigned(bytes[i])).ptr;
        }
        *end = '\0';
    } else if (sockets->gethostbyaddr(ev, const_cast<unsigned int *>(&address->address), 4, VEQS_AF_INET,
                                      name, kNameRoom) != 0) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kUnknownHost);
        return nullptr;
    }
    bool ok;
    return copyText(ev, name, &ok);
}

char *copyText(Environment *ev, const char *text, bool *ok) {
    *ok = true;
    if (text == nullptr)
        return nullptr;
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(VEQMalloc(size));
    if (copy == nullptr) {
        *ok = false;
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    std::memcpy(copy, text, size);
    return copy;
}

VEQDTrans_TransportAddress *adoptAddress(Environment *ev, char *host, unsigned short port) {
    auto *address = static_cast<VEQDTrans_TransportAddress *>(VEQMalloc(sizeof(VEQDTrans_TransportAddress)));
    if (address == nullptr) {
        VEQFree(host);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    address->host = host;
    address->port = port;
    return address;
}

VEQDTrans_TransportAddress *newAddress(Environment *ev, const char *host, unsigned short port) {
    bool ok;
    char *copy = copyText(ev, host, &ok);
    return ok ? adoptAddress(ev, copy, port) : nullptr;
}

void freeAddress(VEQDTrans_TransportAddress *address) {
    if (address == nullptr)
        return;
    VEQFree(address->host);
    VEQFree(address);
}

// The allocator keeps what is freed for the process to use again, so a
// process whose connections once carried large messages would go on
// holding that memory: the whole pages inside a large block are handed
// back to the system before the block is freed. The block's first bytes,
// where the allocator notes a free block, are left alone; a later block
// there starts with fresh pages.
void freeBlock(octet *block, long room) {
    constexpr uintptr_t kAllocatorNotes = 64;
    if (block != nullptr && room > kKeptBlock) {
        auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kAllocatorNotes + page - 1) & ~(page - 1);
        uintptr_t to = (reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(room)) & ~(page - 1);
        if (to > from)
            madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
    }
    VEQFree(block);
}

long waitWritable(Environment *ev, Sockets *sockets, long socket, long ms) {
    for (;;) {
        WSockSet set{};
        set.count = 1;
        set.sockets[0] = socket;
        VEQSTimeval limit{ms / 1000, (ms % 1000) * 1000};
        long ready = sockets->select(ev, 1, nullptr, &set, nullptr, &limit);
        if (ready >= 0)
            return ready > 0 ? 1 : 0;
        if (sockets->lastError(ev) != kSelectRetry) {
            TIP_FAIL_SOCKET(ev, sockets, "Select");
            return -1;
        }
    }
}

long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
}

void trace(long flags, long bit, const char *label, const VEQDTrans_TransportAddress *first,
           const VEQDTrans_TransportAddress *second) {
    if ((flags & bit) != 0)
        traceTransportEvent(label, first, second);
}

void traceMutex(const char *text, veqMutexSem mutex, const char *unit, long line) {
    if ((veqdCommDebugFlag & kTraceMutexes) != 0)
        veqPrintf("%s: 0x%08lx, file %s, line %ld\n", text, static_cast<unsigned long>(mutex), unit, line);
}

} // namespace tip
