// The socket transport's helpers: how it reports failures, its settings,
// host lookups and address records, the bounded waits on one socket, the
// receiving of a whole body and the traces. Every socket call goes through
// the Sockets object that the caller passes.
#define VEQ_SourceUnit "tipsocket"
#include "tip.h"

#include "veqtc.h"
#include "wsock.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tip {

namespace {

// What select's error number reads when a signal ended the wait: the
// wait is simply made again.
constexpr long kSelectRetry = VEQS_EINTR;
// Room for a name that a lookup gives.
constexpr long kNameRoom = 1025;

// One select on the socket, the set chosen by forWrite; 1 ready, 0 after
// the wait, -1 failed.
long selectOne(Environment *ev, Sockets *sockets, long socket, long seconds, bool forWrite) {
    for (;;) {
        WSockSet set{};
        set.count = 1;
        set.sockets[0] = socket;
        VEQSTimeval limit{seconds, 0};
        long ready =
            sockets->select(ev, 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &limit);
        if (ready >= 0 || sockets->lastError(ev) != kSelectRetry)
            return ready;
    }
}

bool waitOne(Environment *ev, Sockets *sockets, long socket, long seconds, bool forWrite, long line) {
    long ready = selectOne(ev, sockets, socket, seconds, forWrite);
    if (ready > 0)
        return true;
    if (ready == 0)
        dcomm::raise(ev, "COMM_FAILURE", kTimedOut, VEQ_SourceUnit, line);
    else
        failSocket(ev, sockets, forWrite ? "Select" : "_veqsSelect", line);
    return false;
}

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
        octet bytes[4];
        std::memcpy(bytes, &address->address, 4);
        std::snprintf(name, sizeof name, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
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

bool waitReadable(Environment *ev, Sockets *sockets, long socket, long seconds) {
    return waitOne(ev, sockets, socket, seconds, false, __LINE__);
}

bool waitWritable(Environment *ev, Sockets *sockets, long socket, long seconds) {
    return waitOne(ev, sockets, socket, seconds, true, __LINE__);
}

// A socket that has nothing yet is not at its end: its bytes may still be
// on their way, so it is waited for like one that gave part of them.
long recvAll(Environment *ev, Sockets *sockets, long socket, octet *buffer, long length, bool wait,
             long seconds) {
    long received = 0;
    while (received < length) {
        long got = sockets->recv(ev, socket, buffer + received, length - received, 0);
        if (got == 0 || (got < 0 && sockets->lastError(ev) != VEQS_EWOULDBLOCK))
            break;
        if (got > 0)
            received += got;
        if (received == length || !wait)
            break;
        if (!waitReadable(ev, sockets, socket, seconds))
            return -1;
    }
    return received;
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
