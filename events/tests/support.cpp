// Helpers of the event manager's tests.
#include "support.h"

#include "veq.xh"

#include "veqdemdef.h"
#include "veqwait.h"

#include <cstdint>
#include <dirent.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veqdemtest {

// The eventfd counter starts at zero and is non-blocking, so reset on a clear handle returns at
// once instead of blocking.
Handle::Handle() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0)
        throw std::runtime_error("eventfd");
}

Handle::~Handle() {
    ::close(fd_);
}

void Handle::set() const {
    uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) != sizeof one)
        throw std::runtime_error("eventfd write");
}

void Handle::reset() const {
    uint64_t value = 0;
    (void)!::read(fd_, &value, sizeof value);
}

bool Handle::isSet() const {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout only checks whether the counter is non-zero, without consuming it.
    return ::poll(&p, 1, 0) == 1;
}

SocketPair::SocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) != 0)
        throw std::runtime_error("socketpair");
}

SocketPair::~SocketPair() {
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void SocketPair::poke() const {
    char byte = 'x';
    if (::write(fds_[1], &byte, 1) != 1)
        throw std::runtime_error("poke");
}

void SocketPair::drain() const {
    char bytes[256];
    // Bytes poked into the other end are read until read returns zero or fails because the socket
    // is non-blocking.
    while (::read(fds_[0], bytes, sizeof bytes) > 0) {
    }
}

LoopThread::LoopThread()
    : thread_([this] {
          while (running_.load()) {
              emProcessEvents();
              ++cycles_;
          }
      }) {}

LoopThread::~LoopThread() {
    stop();
}

void LoopThread::stop() {
    if (!thread_.joinable())
        return;
    // The flag is cleared before the wake, so a cycle blocked in emProcessEvents returns and sees
    // it; without the wake the join could hang.
    running_.store(false);
    emRaiseWake();
    thread_.join();
}

bool cycleUntil(const std::function<bool()> &done, int rounds) {
    // At most rounds cycles are run, fewer once done holds; with zero rounds only the check is
    // made.
    for (int i = 0; i < rounds && !done(); ++i)
        emProcessEvents();
    return done();
}

} // namespace veqdemtest

namespace veqdemtest {

bool pollUntil(const std::function<bool()> &done) {
    return veqtest::eventually(
        [&] {
            if (done())
                return true;
            emPoll(emKindAll);
            return done();
        },
        std::chrono::microseconds(0));
}

} // namespace veqdemtest

namespace veqdemtest {

Raised raisedIn(Environment *ev) {
    Raised r;
    if (ev->_major == NO_EXCEPTION)
        return r;
    r.name = veqExceptionId(ev);
    if (auto *value = static_cast<VEQDStExcep *>(veqExceptionValue(ev))) {
        r.minor = value->minor;
        r.completed = value->completed;
    }
    // Freeing the exception clears ev for the next call.
    veqExceptionFree(ev);
    return r;
}

int threadCount() {
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent *entry = readdir(dir))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
    return count;
}

} // namespace veqdemtest
