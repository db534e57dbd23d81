// Writer-preferring reader-writer locks over a mutex and two condition
// variables: a waiting writer keeps new readers out, a leaving writer wakes
// the next writer before any reader, and readers inside finish first.
#include "vequsync.h"
#include "syncrecords.h"
#include "veq.h"

#include <cassert>

namespace {

// Cleanup handler for a reader cancelled inside pthread_cond_wait, which returns holding the
// mutex: it takes back the reader's sleepingReaders count and releases the mutex.
void readerCancelled(void *raw) {
    auto *lock = static_cast<veqRWLock *>(raw);
    --lock->sleepingReaders;
    pthread_mutex_unlock(&lock->mutex);
}

// A cancelled writer no longer holds readers back, and may have taken the
// wake-up meant for the next writer.
void writerCancelled(void *raw) {
    auto *lock = static_cast<veqRWLock *>(raw);
    --lock->waitingWriters;
    // When the last waiting writer leaves and no writer holds the lock, the readers it held back
    // are woken. Otherwise, if the lock is free, the signal goes on to another writer.
    if (lock->waitingWriters == 0 && lock->state != kLockWriter)
        pthread_cond_broadcast(&lock->readerTurn);
    else if (lock->state == kLockFree)
        pthread_cond_signal(&lock->writerTurn);
    pthread_mutex_unlock(&lock->mutex);
}

// Writer preference: even with readers inside, one waiting writer turns new readers away.
bool readerMustWait(const veqRWLock *lock) { return lock->state == kLockWriter || lock->waitingWriters > 0; }
bool writerMustWait(const veqRWLock *lock) { return lock->state == kLockWriter || lock->activeReaders > 0; }

} // namespace

extern "C" {

// *lock is set to NULL first, so every failure leaves it NULL. Each failed step undoes the earlier
// ones in reverse order and fails with code 1.
int veqCreateRWLock(veqRWLockHandle *lock) {
    auto *record = static_cast<veqRWLock *>(VEQMalloc(sizeof(veqRWLock)));
    *lock = nullptr;
    if (record == nullptr)
        return syncFailure(1);
    record->waitingWriters = 0;
    record->activeReaders = 0;
    record->state = kLockFree;
    record->sleepingReaders = 0;
    if (pthread_mutex_init(&record->mutex, nullptr) != 0) {
        VEQFree(record);
        return syncFailure(1);
    }
    if (pthread_cond_init(&record->readerTurn, nullptr) != 0) {
        pthread_mutex_destroy(&record->mutex);
        VEQFree(record);
        return syncFailure(1);
    }
    if (pthread_cond_init(&record->writerTurn, nullptr) != 0) {
        pthread_cond_destroy(&record->readerTurn);
        pthread_mutex_destroy(&record->mutex);
        VEQFree(record);
        return syncFailure(1);
    }
    *lock = record;
    return 0;
}

int veqDestroyRWLock(veqRWLockHandle lock) {
    // Only the mutex can refuse (while a thread holds it); try it first, so
    // that a refused record is still whole.
    if (int rc = pthread_mutex_destroy(&lock->mutex); rc != 0)
        return syncFailure(rc);
    pthread_cond_destroy(&lock->writerTurn);
    pthread_cond_destroy(&lock->readerTurn);
    VEQFree(lock);
    return 0;
}

int veqRwReaderLock(veqRWLockHandle lock) {
    if (pthread_mutex_lock(&lock->mutex) != 0)
        return syncFailure(-1);
    int rc = 0;
    if (readerMustWait(lock)) {
        ++lock->sleepingReaders;
        // pthread_cond_wait is a cancellation point, so the handler keeps the count and the mutex
        // right if the thread is cancelled. pop(0) does not run it on a normal exit.
        pthread_cleanup_push(readerCancelled, lock);
        // The loop re-checks after each wake-up. A wait error ends it, and then the reader is not
        // counted as holding.
        while (rc == 0 && readerMustWait(lock))
            rc = pthread_cond_wait(&lock->readerTurn, &lock->mutex);
        pthread_cleanup_pop(0);
        --lock->sleepingReaders;
    }
    if (rc == 0) {
        ++lock->activeReaders;
        lock->state = kLockReaders;
    }
    pthread_mutex_unlock(&lock->mutex);
    return rc == 0 ? 0 : syncFailure(-1);
}

int veqRwWriterLock(veqRWLockHandle lock) {
    if (pthread_mutex_lock(&lock->mutex) != 0)
        return syncFailure(-1);
    int rc = 0;
    // Counting itself before it waits shuts out new readers at once, while current readers finish.
    ++lock->waitingWriters;
    pthread_cleanup_push(writerCancelled, lock);
    while (rc == 0 && writerMustWait(lock))
        rc = pthread_cond_wait(&lock->writerTurn, &lock->mutex);
    pthread_cleanup_pop(0);
    --lock->waitingWriters;
    // A writer whose wait failed may have been the last one holding readers back, so it wakes them
    // as writerCancelled does.
    if (rc == 0)
        lock->state = kLockWriter;
    else if (lock->waitingWriters == 0 && lock->state != kLockWriter)
        pthread_cond_broadcast(&lock->readerTurn);
    pthread_mutex_unlock(&lock->mutex);
    return rc == 0 ? 0 : syncFailure(-1);
}

int veqRwUnLock(veqRWLockHandle lock) {
    if (pthread_mutex_lock(&lock->mutex) != 0)
        return syncFailure(-1);
    assert(lock->state != kLockFree && "unlock of a lock nobody holds");
    // A leaving writer signals one waiting writer before any reader. Only when no writer waits are
    // all readers woken.
    if (lock->state == kLockWriter) {
        lock->state = kLockFree;
        if (lock->waitingWriters > 0)
            pthread_cond_signal(&lock->writerTurn);
        else
            pthread_cond_broadcast(&lock->readerTurn);
    } else if (--lock->activeReaders == 0) {
        lock->state = kLockFree;
        if (lock->waitingWriters > 0)
            pthread_cond_signal(&lock->writerTurn);
    }
    pthread_mutex_unlock(&lock->mutex);
    return 0;
}

} // extern "C"
