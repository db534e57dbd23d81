// Sockets over the host's socket calls: the library's numbers translated to
// the host's and back, each failure kept as this thread's last error, and
// select served by poll. A peer that went away is an error of send, never
// a signal that ends the process.
#define VEQ_SourceUnit "veqs"
#define Sockets_Class_Source
#include "veqs.xih"

#include "veqsdefs.h"
#include "veqsver.h"
#include "wsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" {
const int32_t productVersionMaj = VEQS_VERSION_MAJ;
const int32_t productVersionMin = VEQS_VERSION_MIN;
const int32_t productVersionFix = VEQS_VERSION_FIX;
}

namespace {

// Only fail writes this, so a success leaves the calling thread's previous error in place, and
// each thread sees only its own failures through veqs_lastError.
thread_local long lastErrorNumber = 0;

// One row of kErrors: a host errno value and the library number it is reported as; several host
// values may share one library number.
struct ErrorName {
    int host;
    long library;
};

// Host error numbers as the library reports them; any other is "invalid".
constexpr ErrorName kErrors[] = {
    {EINTR, VEQS_EINTR},
    {EBADF, VEQS_EBADF},
    {EACCES, VEQS_EACCES},
    {EPERM, VEQS_EACCES},
    {EFAULT, VEQS_EFAULT},
    {EINVAL, VEQS_EINVAL},
    {EMFILE, VEQS_EMFILE},
    {ENFILE, VEQS_EMFILE},
    {EAGAIN, VEQS_EWOULDBLOCK},
    {EWOULDBLOCK, VEQS_EWOULDBLOCK},
    {EINPROGRESS, VEQS_EINPROGRESS},
    {EALREADY, VEQS_EALREADY},
    {ENOTSOCK, VEQS_ENOTSOCK},
    {EDESTADDRREQ, VEQS_EDESTADDRREQ},
    {EMSGSIZE, VEQS_EMSGSIZE},
    {EPROTOTYPE, VEQS_EPROTOTYPE},
    {ENOPROTOOPT, VEQS_ENOPROTOOPT},
    {EPROTONOSUPPORT, VEQS_EPROTONOSUPPORT},
    {EOPNOTSUPP, VEQS_EOPNOTSUPP},
    {EAFNOSUPPORT, VEQS_EAFNOSUPPORT},
    {EADDRINUSE, VEQS_EADDRINUSE},
    {EADDRNOTAVAIL, VEQS_EADDRNOTAVAIL},
    {ENETDOWN, VEQS_ENETDOWN},
    {ENETUNREACH, VEQS_ENETUNREACH},
    {ENETRESET, VEQS_ENETRESET},
    {ECONNABORTED, VEQS_ECONNABORTED},
    // A connection that failed in the listen queue, as accept reports it.
    {EPROTO, VEQS_ECONNABORTED},
    {ECONNRESET, VEQS_ECONNRESET},
    {EPIPE, VEQS_ECONNRESET},
    {ENOBUFS, VEQS_ENOBUFS},
    {ENOMEM, VEQS_ENOBUFS},
    {EISCONN, VEQS_EISCONN},
    {ENOTCONN, VEQS_ENOTCONN},
    {ESHUTDOWN, VEQS_ESHUTDOWN},
    {ETIMEDOUT, VEQS_ETIMEDOUT},
    {ECONNREFUSED, VEQS_ECONNREFUSED},
    {EHOSTUNREACH, VEQS_EHOSTUNREACH},
};

// Records number as this thread's last error and returns -1, the failure result of every operation
// here, so callers can write return fail(...).
long fail(long number) {
    lastErrorNumber = number;
    return -1;
}

// -1, with the host's errno kept as the library's error number.
long failHost() {
    // errno is read first, before any other call can overwrite it; the first matching row wins, so
    // EAGAIN and EWOULDBLOCK give the same answer even when the host defines them as one value.
    int host = errno;
    for (const ErrorName &e : kErrors)
        if (e.host == host)
            return fail(e.library);
    return fail(VEQS_EINVAL);
}

// A negative host result becomes -1 with the translated errno; any other result, such as a
// descriptor or a byte count, passes through unchanged.
long answer(long result) {
    return result < 0 ? failHost() : result;
}

// Guards each narrowing of a long to int or socklen_t: with a 64-bit long, a length of 2^32 + 5
// would otherwise wrap to 5.
bool fitsInt(long value) {
    return value >= INT_MIN && value <= INT_MAX;
}

// Pairs the library's level and option name with the host's; a lookup must match both the level
// and the name.
struct OptionName {
    long level;
    long name;
    int hostLevel;
    int hostName;
};

// Only these six options are understood; any other pair, including VEQS_SO_DONTLINGER, finds no
// row and is refused as VEQS_ENOPROTOOPT.
constexpr OptionName kOptions[] = {
    {VEQS_SOL_SOCKET, VEQS_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
    {VEQS_SOL_SOCKET, VEQS_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE},
    {VEQS_SOL_SOCKET, VEQS_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF},
    {VEQS_SOL_SOCKET, VEQS_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
    {VEQS_SOL_SOCKET, VEQS_SO_RCVLOWAT, SOL_SOCKET, SO_RCVLOWAT},
    {VEQS_IPPROTO_TCP, VEQS_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
};

// The option of the library's level and name, or NULL.
const OptionName *optionOf(long level, long name) {
    for (const OptionName &o : kOptions)
        if (o.level == level && o.name == name)
            return &o;
    return nullptr;
}

// A lookup's failure as the library numbers it.
long failLookup(int error) {
    // EAI_AGAIN is a passing failure worth retrying, the three no-answer codes mean the name is
    // unknown, EAI_SYSTEM carries its cause in errno, and anything else cannot be recovered.
    if (error == EAI_AGAIN)
        return fail(VEQS_TRY_AGAIN);
    if (error == EAI_NONAME || error == EAI_NODATA || error == EAI_ADDRFAMILY)
        return fail(VEQS_HOST_NOT_FOUND);
    if (error == EAI_MEMORY)
        return fail(VEQS_ENOBUFS);
    if (error == EAI_SYSTEM)
        return failHost();
    return fail(VEQS_NO_RECOVERY);
}

// Only the flags the library names pass; sending never raises SIGPIPE.
int hostFlags(long flags) {
    // Bits 1 and 2 are passed through as they are, MSG_MORE is moved from bit 0x8000 to the host's
    // bit, and every other bit is dropped: 0x8003 gives MSG_OOB, MSG_PEEK and MSG_MORE.
    return int(flags & (VEQS_MSG_OOB | VEQS_MSG_PEEK)) | ((flags & VEQS_MSG_MORE) != 0 ? MSG_MORE : 0);
}

// Hang-up and error count as readable, so the next recv reports end of stream or the error instead
// of the socket seeming idle forever.
constexpr short kReadReady = POLLIN | POLLHUP | POLLERR | POLLRDHUP;
constexpr short kWriteReady = POLLOUT | POLLERR | POLLHUP;
// POLLPRI marks out-of-band data waiting, which is what the exception set reports.
constexpr short kExceptReady = POLLPRI | POLLERR;

// Keeps in set the sockets whose entries, from first on, report one of
// ready; answers the number kept.
unsigned long keepReady(WSockSet *set, const std::vector<pollfd> &entries, size_t first, short ready) {
    if (set == nullptr)
        return 0;
    // The rewrite is done in place: kept never passes i, so a slot is overwritten only after it
    // has been read. Example: sockets {5,6,7} with only 6 ready leave {6} and count 1.
    long *sockets = WSOCK_SOCKETS(set);
    unsigned long kept = 0;
    for (unsigned long i = 0; i < set->count; ++i)
        if ((entries[first + i].revents & ready) != 0)
            sockets[kept++] = sockets[i];
    set->count = kept;
    return kept;
}

// Entries are appended in set order, so the set's i-th socket is entry first + i, which keepReady
// relies on.
void addEntries(std::vector<pollfd> &entries, WSockSet *set, short events) {
    if (set == nullptr)
        return;
    const long *sockets = WSOCK_SOCKETS(set);
    for (unsigned long i = 0; i < set->count; ++i)
        entries.push_back(pollfd{int(sockets[i]), events, 0});
}

void clearSet(WSockSet *set) {
    if (set != nullptr)
        set->count = 0;
}

// The most connections the host lets wait for accept on one socket: its
// setting, else the compiled-in default. Read once.
int hostBacklog() {
    // A function-local static is initialised once even with several threads calling. "e" opens the
    // file close-on-exec; a missing or unreadable file leaves 0, and the host's SOMAXCONN is used
    // instead.
    static const int most = [] {
        int value = 0;
        if (std::FILE *f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
            if (std::fscanf(f, "%d", &value) != 1)
                value = 0;
            std::fclose(f);
        }
        return value > 0 ? value : SOMAXCONN;
    }();
    return most;
}

} // namespace

VEQ_Scope long VEQLINK veqs_socket(Sockets *, Environment *, long family, long type, long protocol)
{
    // Each argument is checked before the narrowing; SOCK_CLOEXEC keeps the descriptor out of
    // programs this process runs through exec.
    if (!fitsInt(family) || !fitsInt(type) || !fitsInt(protocol))
        return fail(VEQS_EINVAL);
    return answer(::socket(int(family), int(type) | SOCK_CLOEXEC, int(protocol)));
}

VEQ_Scope long VEQLINK veqs_setsockopt(Sockets *, Environment *, long s, long level, long optname, void *optval,
                                       long optlen)
{
    const OptionName *o = optionOf(level, optname);
    if (o == nullptr)
        return fail(VEQS_ENOPROTOOPT);
    // Only one int is read from optval, whatever optlen says beyond sizeof(int).
    if (optval == nullptr || optlen < long(sizeof(int)))
        return fail(VEQS_EFAULT);
    return answer(::setsockopt(int(s), o->hostLevel, o->hostName, optval, sizeof(int)));
}

VEQ_Scope long VEQLINK veqs_getsockopt(Sockets *, Environment *, long s, long level, long optname, void *optval,
                                       long *optlen)
{
    const OptionName *o = optionOf(level, optname);
    if (o == nullptr)
        return fail(VEQS_ENOPROTOOPT);
    if (optval == nullptr || optlen == nullptr || *optlen < long(sizeof(int)))
        return fail(VEQS_EFAULT);
    // The host writes into a local int and exactly four bytes are copied out, so *optlen always
    // comes back as sizeof(int).
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(int(s), o->hostLevel, o->hostName, &value, &size) != 0)
        return failHost();
    std::memcpy(optval, &value, sizeof value);
    *optlen = long(sizeof value);
    return 0;
}

VEQ_Scope long VEQLINK veqs_bind(Sockets *, Environment *, long s, void *address, long length)
{
    if (length < 0 || !fitsInt(length))
        return fail(VEQS_EFAULT);
    return answer(::bind(int(s), static_cast<sockaddr *>(address), socklen_t(length)));
}

// A backlog above the host's most, VEQS_SOMAXCONN among them, is the most.
VEQ_Scope long VEQLINK veqs_listen(Sockets *, Environment *, long s, long backlog)
{
    // A negative backlog also gets the host's most; with a most of 4096, a backlog of 10 stays 10
    // while -1 and VEQS_SOMAXCONN both become 4096.
    return answer(::listen(int(s), backlog >= 0 && backlog < hostBacklog() ? int(backlog) : hostBacklog()));
}

VEQ_Scope long VEQLINK veqs_accept(Sockets *, Environment *, long s, void *address, long *length)
{
    // accept4 would otherwise give a blocking socket; the accepted socket copies the listener's
    // non-blocking mode, and an unopened listener fails here with EBADF.
    int mode = ::fcntl(int(s), F_GETFL);
    if (mode < 0)
        return failHost();
    int flags = SOCK_CLOEXEC | ((mode & O_NONBLOCK) != 0 ? SOCK_NONBLOCK : 0);
    if (address == nullptr || length == nullptr)
        return answer(::accept4(int(s), nullptr, nullptr, flags));
    if (*length < 0 || !fitsInt(*length))
        return fail(VEQS_EFAULT);
    socklen_t size = socklen_t(*length);
    // *length is updated only on success, to the size the host filled, which is never more than
    // the room given.
    long accepted = answer(::accept4(int(s), static_cast<sockaddr *>(address), &size, flags));
    if (accepted >= 0)
        *length = long(size);
    return accepted;
}

VEQ_Scope long VEQLINK veqs_connect(Sockets *, Environment *, long s, void *address, long length)
{
    if (length < 0 || !fitsInt(length))
        return fail(VEQS_EFAULT);
    return answer(::connect(int(s), static_cast<sockaddr *>(address), socklen_t(length)));
}

VEQ_Scope long VEQLINK veqs_getsockname(Sockets *, Environment *, long s, void *address, long *length)
{
    // The address length is in and out: it gives the room on entry and is set to the size written
    // only when the call succeeds.
    if (address == nullptr || length == nullptr || *length < 0 || !fitsInt(*length))
        return fail(VEQS_EFAULT);
    socklen_t size = socklen_t(*length);
    long result = answer(::getsockname(int(s), static_cast<sockaddr *>(address), &size));
    if (result == 0)
        *length = long(size);
    return result;
}

VEQ_Scope long VEQLINK veqs_getpeername(Sockets *, Environment *, long s, void *address, long *length)
{
    if (address == nullptr || length == nullptr || *length < 0 || !fitsInt(*length))
        return fail(VEQS_EFAULT);
    socklen_t size = socklen_t(*length);
    long result = answer(::getpeername(int(s), static_cast<sockaddr *>(address), &size));
    if (result == 0)
        *length = long(size);
    return result;
}

VEQ_Scope long VEQLINK veqs_ioctl(Sockets *, Environment *, long s, long command, long *value)
{
    if (command != VEQS_FIONBIO && command != VEQS_FIONREAD)
        return fail(VEQS_EINVAL);
    if (value == nullptr)
        return fail(VEQS_EFAULT);
    if (command == VEQS_FIONREAD) {
        int waiting = 0;
        // The host reports the count as an int, which is widened into the caller's long.
        if (::ioctl(int(s), FIONREAD, &waiting) != 0)
            return failHost();
        *value = waiting;
        return 0;
    }
    // One call where reading the mode and writing it back would take two.
    int on = *value != 0 ? 1 : 0;
    return answer(::ioctl(int(s), FIONBIO, &on));
}

VEQ_Scope long VEQLINK veqs_send(Sockets *, Environment *, long s, void *buffer, long length, long flags)
{
    if (length < 0)
        return fail(VEQS_EINVAL);
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, which is reported as
    // VEQS_ECONNRESET.
    return answer(::send(int(s), buffer, size_t(length), hostFlags(flags) | MSG_NOSIGNAL));
}

VEQ_Scope long VEQLINK veqs_recv(Sockets *, Environment *, long s, void *buffer, long length, long flags)
{
    if (length < 0)
        return fail(VEQS_EINVAL);
    return answer(::recv(int(s), buffer, size_t(length), hostFlags(flags)));
}

VEQ_Scope long VEQLINK veqs_close(Sockets *, Environment *, long s)
{
    return answer(::close(int(s)));
}

// Every socket of the three sets becomes one poll entry, in set order, so
// that each set is rewritten from its own entries afterwards. A closed
// socket in a set fails the call as a stranger to the library would.
VEQ_Scope long VEQLINK veqs_select(Sockets *, Environment *, long, void *readSet, void *writeSet,
                                   void *exceptSet, void *timeout)
{
    // The first argument, a count of descriptors, is not needed, because each set carries its own
    // count.
    auto *reads = static_cast<WSockSet *>(readSet);
    auto *writes = static_cast<WSockSet *>(writeSet);
    auto *excepts = static_cast<WSockSet *>(exceptSet);
    int limit = -1;
    if (timeout != nullptr) {
        const auto *t = static_cast<const VEQSTimeval *>(timeout);
        if (t->seconds < 0 || t->microseconds < 0)
            return fail(VEQS_EINVAL);
        // Microseconds are rounded up to whole milliseconds so that a short wait never becomes a
        // poll that does not wait: {0, 1} waits 1 ms, {2, 500} 2001 ms; with no timeout the limit
        // stays -1 and poll waits without end.
        long long ms = (long long)t->seconds * 1000 + (t->microseconds + 999) / 1000;
        limit = ms > INT_MAX ? INT_MAX : int(ms);
    }
    // The vector is kept per thread, so its storage is reused from call to call; push_back can
    // throw, which is why filling it sits inside the try.
    thread_local std::vector<pollfd> entries;
    try {
        entries.clear();
        addEntries(entries, reads, POLLIN);
        addEntries(entries, writes, POLLOUT);
        addEntries(entries, excepts, POLLPRI);
    } catch (const std::bad_alloc &) {
        return fail(VEQS_ENOBUFS);
    }
    int ready = ::poll(entries.data(), entries.size(), limit);
    bool invalid = false;
    // Every entry is checked, because poll counts a POLLNVAL entry as ready and the sets would
    // otherwise report a closed socket as ready.
    for (const pollfd &e : entries)
        invalid = invalid || (e.revents & POLLNVAL) != 0;
    if (ready < 0 || invalid) {
        clearSet(reads);
        clearSet(writes);
        clearSet(excepts);
        return ready < 0 ? failHost() : fail(VEQS_ENOTSOCK);
    }
    size_t first = 0;
    unsigned long total = 0;
    // The counts are taken before keepReady shrinks each set, since the offset of the next set's
    // entries depends on the original sizes.
    unsigned long counts[3] = {reads != nullptr ? reads->count : 0, writes != nullptr ? writes->count : 0,
                               excepts != nullptr ? excepts->count : 0};
    total += keepReady(reads, entries, first, kReadReady);
    first += counts[0];
    total += keepReady(writes, entries, first, kWriteReady);
    first += counts[1];
    total += keepReady(excepts, entries, first, kExceptReady);
    return long(total);
}

VEQ_Scope long VEQLINK veqs_lastError(Sockets *, Environment *)
{
    return lastErrorNumber;
}

VEQ_Scope long VEQLINK veqs_gethostname(Sockets *, Environment *, char *name, long length)
{
    if (name == nullptr || length <= 0)
        return fail(VEQS_EFAULT);
    // gethostname may truncate without a terminator, so the last byte is set by hand.
    char host[HOST_NAME_MAX + 1];
    if (::gethostname(host, sizeof host) != 0)
        return failHost();
    host[HOST_NAME_MAX] = '\0';
    // The caller's buffer must hold the terminator too: a host named "box" needs a length of 4,
    // and a shorter length fails with nothing written.
    size_t size = std::strlen(host) + 1;
    if (size > size_t(length))
        return fail(VEQS_EFAULT);
    std::memcpy(name, host, size);
    return 0;
}

VEQ_Scope long VEQLINK veqs_gethostbyname(Sockets *, Environment *, string name, void *address)
{
    if (name == nullptr || address == nullptr)
        return fail(VEQS_EFAULT);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int error = ::getaddrinfo(name, nullptr, &hints, &found);
    if (error != 0)
        return failLookup(error);
    long result = fail(VEQS_HOST_NOT_FOUND);
    // The first IPv4 entry wins, and its four address bytes are copied as they are, in network
    // order. A list without one leaves the not-found answer. The list is freed on both paths.
    for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
        std::memcpy(address, &in->sin_addr, 4);
        result = 0;
        break;
    }
    ::freeaddrinfo(found);
    return result;
}

// Without a name for the address its dotted text answers: a peer that no
// name service knows is still a peer.
VEQ_Scope long VEQLINK veqs_gethostbyaddr(Sockets *, Environment *, void *address, long length, long family,
                                          char *name, long room)
{
    if (family != VEQS_AF_INET)
        return fail(VEQS_EAFNOSUPPORT);
    if (address == nullptr || length != 4 || name == nullptr || room <= 0 || !fitsInt(room))
        return fail(VEQS_EFAULT);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, address, 4);
    // A buffer smaller than the name makes getnameinfo fail, which is reported as
    // VEQS_NO_RECOVERY.
    int error = ::getnameinfo(reinterpret_cast<const sockaddr *>(&in), sizeof in, name, socklen_t(room), nullptr,
                              0, 0);
    return error == 0 ? 0 : failLookup(error);
}

VEQ_Scope long VEQLINK veqs_inet_addr(Sockets *, Environment *, string text)
{
    in_addr address{};
    // Failure returns -1 without touching the thread's last error, for null text as well as for
    // text that is not a dotted IPv4 address.
    if (text == nullptr || ::inet_pton(AF_INET, text, &address) != 1)
        return -1;
    uint32_t bytes;
    // The four bytes keep network order; the long holds them as an unsigned 32-bit pattern.
    std::memcpy(&bytes, &address, sizeof bytes);
    return long(bytes);
}
