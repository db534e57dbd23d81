// The sockets library's select over sets made for more sockets than a
// declared set holds: each set keeps its ready sockets in order, and the
// membership test finds the last of them. The sanitizer build checks that
// no set is read as if it held only a declared set's room. The bytes a
// socket holds and the least that makes it readable, in the library's
// numbers.
#include "veqs.xh"
#include "veqsdefs.h"
#include "wsock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned long kSockets = 3 * WSOCK_SETSIZE;

struct FreeSet {
    void operator()(WSockSet *set) const { std::free(set); }
};
using Set = std::unique_ptr<WSockSet, FreeSet>;

Set makeSet(const std::vector<long> &sockets) {
    Set set(static_cast<WSockSet *>(std::malloc(WSOCK_SET_BYTES(sockets.size()))));
    set->count = sockets.size();
    for (size_t i = 0; i < sockets.size(); ++i)
        WSOCK_SOCKETS(set.get())[i] = sockets[i];
    return set;
}

using SocketsPtr = std::unique_ptr<Sockets, void (*)(Sockets *)>;

SocketsPtr newSockets() {
    return SocketsPtr(static_cast<Sockets *>(SocketsNewClass(Sockets_MajorVersion, Sockets_MinorVersion)->veqNew()),
                      [](Sockets *s) { s->veqFree(); });
}

std::vector<long> socketsOf(WSockSet *set) {
    return std::vector<long>(WSOCK_SOCKETS(set), WSOCK_SOCKETS(set) + set->count);
}

TEST(SocketsSelect, SetsLargerThanADeclaredSetKeepTheirReadySocketsInOrder) {
    auto sockets = newSockets();
    std::vector<long> readers, writers, readable;
    for (unsigned long i = 0; i < kSockets; ++i) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        readers.push_back(pair[0]);
        writers.push_back(pair[1]);
        // Every seventh, and the last, beyond any declared set's room.
        if (i % 7 == 3 || i == kSockets - 1) {
            ASSERT_EQ(::write(pair[1], "x", 1), 1);
            readable.push_back(pair[0]);
        }
    }
    Set reads = makeSet(readers);
    Set writes = makeSet(writers);
    Environment ev{};
    VEQSTimeval none{0, 0};
    long ready = sockets->select(&ev, 0, reads.get(), writes.get(), nullptr, &none);
    EXPECT_EQ(ready, long(readable.size() + writers.size()));
    EXPECT_EQ(socketsOf(reads.get()), readable);
    EXPECT_EQ(socketsOf(writes.get()), writers);
    EXPECT_TRUE(__WSAFDIsSet(readable.back(), reads.get()));
    EXPECT_FALSE(__WSAFDIsSet(readers.front(), reads.get()));

    // Nothing ready: the time limit passes and every set is empty.
    for (long r : readable) {
        char byte;
        ASSERT_EQ(::read(int(r), &byte, 1), 1);
    }
    reads = makeSet(readers);
    VEQSTimeval brief{0, 1000};
    EXPECT_EQ(sockets->select(&ev, 0, reads.get(), nullptr, nullptr, &brief), 0);
    EXPECT_EQ(reads->count, 0u);
    for (size_t i = 0; i < readers.size(); ++i) {
        ::close(int(readers[i]));
        ::close(int(writers[i]));
    }
}

TEST(SocketsOptions, WaitingBytesAndTheLeastThatMakesASocketReadable) {
    auto sockets = newSockets();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Environment ev{};
    long waiting = -1;
    EXPECT_EQ(sockets->ioctl(&ev, pair[0], VEQS_FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    ASSERT_EQ(::write(pair[1], "hello", 5), 5);
    EXPECT_EQ(sockets->ioctl(&ev, pair[0], VEQS_FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 5);
    EXPECT_EQ(sockets->ioctl(&ev, pair[0], 0x1234, &waiting), -1);
    EXPECT_EQ(sockets->lastError(&ev), VEQS_EINVAL);

    int least = 3 << 10;
    EXPECT_EQ(sockets->setsockopt(&ev, pair[0], VEQS_SOL_SOCKET, VEQS_SO_RCVLOWAT, &least, sizeof least), 0);
    int back = 0;
    long length = sizeof back;
    EXPECT_EQ(sockets->getsockopt(&ev, pair[0], VEQS_SOL_SOCKET, VEQS_SO_RCVLOWAT, &back, &length), 0);
    EXPECT_EQ(back, least);
    ::close(pair[0]);
    ::close(pair[1]);
}

// Non-blocking mode both ways, and a descriptor that is not open refused
// with the library's number.
TEST(SocketsOptions, NonBlockingModeSwitchesBothWays) {
    auto sockets = newSockets();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Environment ev{};
    char byte;
    long on = 1;
    ASSERT_EQ(sockets->ioctl(&ev, pair[0], VEQS_FIONBIO, &on), 0);
    EXPECT_NE(::fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(sockets->recv(&ev, pair[0], &byte, 1, 0), -1);
    EXPECT_EQ(sockets->lastError(&ev), VEQS_EWOULDBLOCK);
    long off = 0;
    ASSERT_EQ(sockets->ioctl(&ev, pair[0], VEQS_FIONBIO, &off), 0);
    EXPECT_EQ(::fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_EQ(sockets->ioctl(&ev, pair[0], VEQS_FIONBIO, &on), -1);
    EXPECT_EQ(sockets->lastError(&ev), VEQS_EBADF);
}

} // namespace
