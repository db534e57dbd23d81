// Events and reader-writer locks of vequ against their POSIX and C++ peers:
// a ping-pong between two threads (veqSignalEvent/veqWaitEvent against
// sem_post/sem_wait), and the throughput of threads that mostly read and
// sometimes write under one lock (veqRwReaderLock/veqRwWriterLock against a
// writer-preferring pthread_rwlock_t and std::shared_mutex).
//   sync_bench [round trips] [operations per thread]
#include "vequsync.h"

#include <pthread.h>
#include <semaphore.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Two one-way channels; each round trip is one signal and one wait each way.
template <typename Channel> double pingPong(long trips) {
    // there carries the signal from the main thread to the partner, and back carries the answer
    // the other way.
    Channel there;
    Channel back;
    Clock::time_point start = Clock::now();
    // The clock starts before the partner thread is created, so its startup and join are inside
    // the measured time.
    std::thread partner([&] {
        for (long i = 0; i < trips; ++i) {
            there.wait();
            back.signal();
        }
    });
    // Each trip makes two handoffs, out and back, so the printed microseconds cover both
    // directions.
    for (long i = 0; i < trips; ++i) {
        there.signal();
        back.wait();
    }
    partner.join();
    return secondsSince(start);
}

struct EventChannel {
    veqEventHandle event = nullptr;
    EventChannel() {
        // A failed creation aborts, because the benchmark cannot run without the event.
        if (veqCreateEvent(&event) != 0)
            std::abort();
    }
    ~EventChannel() { veqDestroyEvent(event); }
    void signal() { veqSignalEvent(event); }
    void wait() { veqWaitEvent(event); }
};

struct SemaphoreChannel {
    sem_t semaphore;
    // With pshared 0 and a count of 0, the first wait blocks until a post arrives.
    SemaphoreChannel() { sem_init(&semaphore, 0, 0); }
    ~SemaphoreChannel() { sem_destroy(&semaphore); }
    void signal() { sem_post(&semaphore); }
    void wait() {
        // A failing sem_wait, for example one interrupted by a signal, is simply retried.
        while (sem_wait(&semaphore) != 0) {
        }
    }
};

struct EventRWLock {
    veqRWLockHandle lock = nullptr;
    EventRWLock() {
        if (veqCreateRWLock(&lock) != 0)
            std::abort();
    }
    ~EventRWLock() { veqDestroyRWLock(lock); }
    void read() { veqRwReaderLock(lock); }
    void write() { veqRwWriterLock(lock); }
    void unlockRead() { veqRwUnLock(lock); }
    // Read and write unlocks both go through veqRwUnLock.
    void unlockWrite() { veqRwUnLock(lock); }
};

struct PosixRWLock {
    pthread_rwlock_t lock;
    PosixRWLock() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        // This requests glibc's writer-preferring, non-recursive kind, so that this peer matches
        // the writer preference named at the top of the file.
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~PosixRWLock() { pthread_rwlock_destroy(&lock); }
    void read() { pthread_rwlock_rdlock(&lock); }
    void write() { pthread_rwlock_wrlock(&lock); }
    void unlockRead() { pthread_rwlock_unlock(&lock); }
    void unlockWrite() { pthread_rwlock_unlock(&lock); }
};

struct SharedMutex {
    std::shared_mutex lock;
    void read() { lock.lock_shared(); }
    void write() { lock.lock(); }
    void unlockRead() { lock.unlock_shared(); }
    void unlockWrite() { lock.unlock(); }
};

// Every thread reads a small table under the lock and, one time in
// `writeEvery`, rewrites it. Answers operations per second.
template <typename Lock> double readMostly(int threads, long operations, int writeEvery) {
    Lock lock;
    // A write increments all 16 cells, and a read sums all 16.
    long table[16] = {};
    // Each thread stores its sum only in its own slot, which keeps the read work observable
    // without sharing a counter.
    std::vector<long> sums(static_cast<size_t>(threads));
    Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            long sum = 0;
            for (long i = 0; i < operations; ++i) {
                // Operations 0, writeEvery, 2 * writeEvery and so on write. With writeEvery 10
                // that is 1 in 10, and each thread's first operation is a write.
                if (i % writeEvery == 0) {
                    lock.write();
                    for (long &cell : table)
                        ++cell;
                    lock.unlockWrite();
                } else {
                    lock.read();
                    for (long cell : table)
                        sum += cell;
                    lock.unlockRead();
                }
            }
            sums[static_cast<size_t>(t)] = sum;
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    // The elapsed time includes creating and joining the threads.
    double seconds = secondsSince(start);
    // Total operations over seconds: 4 threads of 400000 in 0.5 s give 3.2 million per second.
    return static_cast<double>(threads) * static_cast<double>(operations) / seconds;
}

} // namespace

int main(int argc, char **argv) {
    // atol returns 0 for a non-numeric argument, which makes zero trips.
    long trips = argc > 1 ? std::atol(argv[1]) : 200000;
    long operations = argc > 2 ? std::atol(argv[2]) : 400000;

    std::printf("ping-pong, %ld round trips (microseconds per round trip)\n", trips);
    // The two channels run one after the other, never at the same time.
    double events = pingPong<EventChannel>(trips);
    double semaphores = pingPong<SemaphoreChannel>(trips);
    std::printf("  vequ events        %8.3f\n", events * 1e6 / static_cast<double>(trips));
    std::printf("  POSIX semaphores   %8.3f\n", semaphores * 1e6 / static_cast<double>(trips));

    std::printf("\nread-mostly lock throughput, %ld operations per thread (million operations per second)\n",
                operations);
    std::printf("  threads writes   vequ rwlock  pthread_rwlock  std::shared_mutex\n");
    // Six combinations are run, and each one measures the three locks in turn on fresh locks.
    for (int threads : {1, 2, 4}) {
        for (int writeEvery : {10, 100}) {
            double own = readMostly<EventRWLock>(threads, operations, writeEvery);
            double posix = readMostly<PosixRWLock>(threads, operations, writeEvery);
            double shared = readMostly<SharedMutex>(threads, operations, writeEvery);
            // Throughput is printed in millions of operations per second.
            std::printf("  %7d  1/%-4d %12.2f %15.2f %18.2f\n", threads, writeEvery, own / 1e6, posix / 1e6,
                        shared / 1e6);
        }
    }
    return 0;
}
