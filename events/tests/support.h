// Helpers of the event manager's tests: a wait handle, a connected socket
// pair, the engine lock held for a scope, the kernel's allocator failing on
// demand, and a thread that runs cycles of the loop until told to stop.
#ifndef VEQDEM_TEST_SUPPORT_H
#define VEQDEM_TEST_SUPPORT_H

#include "classes.h"
#include "engine.h"

#include "veqdevt.xh"

// The tests fail VEQMalloc alone (veqtest::kAllocate): threads the tests
// run meanwhile call the kernel's other routines, which must neither fail
// nor be swapped under them.
#include "kernelallocfaults.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace veqdemtest {

// An eventfd: polls readable while set.
class Handle {
public:
    Handle();
    ~Handle();
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    int fd() const { return fd_; }
    void set() const;
    void reset() const;
    bool isSet() const;

private:
    int fd_;
};

// A connected pair of local stream sockets.
class SocketPair {
public:
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;
    long left() const { return fds_[0]; }
    long right() const { return fds_[1]; }
    // Writes one byte on the right, so the left is readable.
    void poke() const;
    // Reads what the left has waiting.
    void drain() const;

private:
    int fds_[2];
};

using veqdem::EngineHold;

// An object of the model, freed with its owner.
template <class T> struct Freer {
    void operator()(T *object) const {
        if (object != nullptr)
            object->veqFree();
    }
};
template <class T> using Owned = std::unique_ptr<T, Freer<T>>;

template <class T> Owned<T> make(VEQClass *cls) {
    return Owned<T>(static_cast<T *>(cls->veqNew()));
}

// The exception an Environment held, as name, minor code and completion;
// the Environment is clean afterwards.
struct Raised {
    std::string name;
    unsigned long minor = 0;
    unsigned long completed = 0;
};
Raised raisedIn(Environment *ev);

// The number of threads of this process.
int threadCount();

// A thread that runs cycles of the loop while running is set; stop()
// clears it, wakes the loop and joins.
class LoopThread {
public:
    LoopThread();
    ~LoopThread();
    void stop();
    long cycles() const { return cycles_.load(); }

private:
    std::atomic<bool> running_{true};
    std::atomic<long> cycles_{0};
    std::thread thread_;
};

// Runs cycles on this thread until done() answers true or rounds run out;
// answers done().
bool cycleUntil(const std::function<bool()> &done, int rounds = 2000);
// Polls, which never block, until done() answers true or the tests'
// patience runs out; answers done().
bool pollUntil(const std::function<bool()> &done);

} // namespace veqdemtest

#endif // VEQDEM_TEST_SUPPORT_H
