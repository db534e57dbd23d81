// Counting events over a mutex and a condition variable: signals are counted
// until consumed, and a broadcast lets every wait through until the reset.
#include "vequsync.h"
#include "syncrecords.h"
#include "veq.h"

namespace {

// A wait cancelled after a signal woke it must not swallow that signal.
void waitCancelled(void *raw) {
    auto *event = static_cast<veqEvent *>(raw);
    // Runs with the mutex held again after a cancelled condition wait. The condition signal that
    // woke this waiter may be lost with it, so another sleeper is woken while a signal is still
    // pending.
    --event->sleepers;
    if (event->pending > 0 && event->sleepers > 0)
        pthread_cond_signal(&event->signalled);
    pthread_mutex_unlock(&event->mutex);
}

bool mustWait(const veqEvent *event) { return event->broadcast == 0 && event->pending == 0; }

} // namespace

extern "C" {

int veqCreateEvent(veqEventHandle *event) {
    auto *record = static_cast<veqEvent *>(VEQMalloc(sizeof(veqEvent)));
    *event = nullptr;
    if (record == nullptr)
        return syncFailure(8);
    record->pending = 0;
    record->broadcast = 0;
    record->sleepers = 0;
    // Each failed step undoes the earlier ones and reports the system's code.
    if (int rc = pthread_mutex_init(&record->mutex, nullptr); rc != 0) {
        VEQFree(record);
        return syncFailure(rc);
    }
    if (int rc = pthread_cond_init(&record->signalled, nullptr); rc != 0) {
        pthread_mutex_destroy(&record->mutex);
        VEQFree(record);
        return syncFailure(rc);
    }
    *event = record;
    return 0;
}

int veqDestroyEvent(veqEventHandle event) {
    pthread_cond_destroy(&event->signalled);
    pthread_mutex_destroy(&event->mutex);
    VEQFree(event);
    return 0;
}

int veqWaitEvent(veqEventHandle event) {
    if (pthread_mutex_lock(&event->mutex) != 0)
        return syncFailure(-1);
    int rc = 0;
    // After a broadcast, or with a signal pending, the wait returns at once.
    if (mustWait(event)) {
        ++event->sleepers;
        pthread_cleanup_push(waitCancelled, event);
        // The loop absorbs spurious wakeups and signals another waiter took first.
        while (rc == 0 && mustWait(event))
            rc = pthread_cond_wait(&event->signalled, &event->mutex);
        // Argument 0 skips the handler; the normal path adjusts sleepers itself.
        pthread_cleanup_pop(0);
        --event->sleepers;
    }
    // A broadcast pass consumes nothing. Without one, pending 2 becomes 1.
    if (rc == 0 && event->broadcast == 0)
        --event->pending;
    pthread_mutex_unlock(&event->mutex);
    return rc == 0 ? 0 : syncFailure(-1);
}

int veqSignalEvent(veqEventHandle event) {
    if (pthread_mutex_lock(&event->mutex) != 0)
        return syncFailure(-1);
    ++event->pending;
    pthread_cond_signal(&event->signalled);
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int veqBroadcastEvent(veqEventHandle event) {
    if (pthread_mutex_lock(&event->mutex) != 0)
        return syncFailure(-1);
    event->broadcast = 1;
    pthread_cond_broadcast(&event->signalled);
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int veqResetEvent(veqEventHandle event) {
    if (pthread_mutex_lock(&event->mutex) != 0)
        return syncFailure(-1);
    // Wakes nobody; current sleepers keep waiting for the next signal.
    event->pending = 0;
    event->broadcast = 0;
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

} // extern "C"
