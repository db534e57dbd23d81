// The records behind veqEventHandle and veqRWLockHandle. Private to the
// library; its tests read the counts under the record's mutex to know that
// a thread has gone to sleep in a wait.
#ifndef VEQU_SYNCRECORDS_H
#define VEQU_SYNCRECORDS_H

#include "veq.h"

#include <pthread.h>
#include <stdint.h>

// Every waiter re-checks its condition under the mutex and sleeps only while
// it cannot proceed, so no signal or free lock is missed between a release
// of the mutex and the start of a wait.
struct veqEvent {
    pthread_mutex_t mutex;
    pthread_cond_t signalled;
    int32_t pending;   // signals given and not yet consumed
    int32_t broadcast; // nonzero from a broadcast until the reset
    int32_t sleepers;  // threads asleep in veqWaitEvent
};

enum : int32_t { kLockFree = 0, kLockWriter = 1, kLockReaders = 2 };

struct veqRWLock {
    pthread_mutex_t mutex;
    pthread_cond_t readerTurn;
    pthread_cond_t writerTurn;
    int32_t waitingWriters; // writers inside veqRwWriterLock, not yet holding
    int32_t activeReaders;
    int32_t state;          // kLockFree, kLockWriter or kLockReaders
    int32_t sleepingReaders;
};

// A failure is stored as the thread's error and answered as the result, so
// that no failure reads as success.
inline int syncFailure(int code) {
    veqSetPerThreadError(code);
    return code;
}

#endif // VEQU_SYNCRECORDS_H
