// Byte-range locks, the lock switch, the critical section and the shared
// opening of repository files.
#include "irsys.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

// Set once, by the first irReadOptions of the process.
std::atomic<bool> g_optionsRead{false};
std::atomic<bool> g_locksOff{false};

// The save lock moves under the allocator lock, which is given back whatever
// became of the save-lock step. The allocator lock guards only short steps,
// so it is waited for as the allocator waits.
boolean underAllocatorLock(FILE *stream, boolean lock, uint32_t offset) {
    if (irLocksOff())
        return 0;
    if (irLockAllocatorWaiting(stream) != 0)
        return 1;
    boolean moved = irLockRange(stream, lock, offset, IR_LOCK_LENGTH);
    boolean released = irLockRange(stream, 0, IR_ALLOCATOR_LOCK_OFFSET, IR_LOCK_LENGTH);
    return moved != 0 || released != 0 ? 1 : 0;
}

boolean plainLock(FILE *stream, boolean lock, uint32_t offset) {
    if (irLocksOff())
        return 0;
    return irLockRange(stream, lock, offset, IR_LOCK_LENGTH);
}

} // namespace

boolean irLockRange(FILE *stream, boolean lock, uint32_t offset, uint32_t length) {
    if (!stream)
        return 1;
    struct flock range {};
    range.l_type = lock ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    int rc;
    do
        rc = fcntl(fileno(stream), F_OFD_SETLK, &range);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : 1;
}

boolean irReadOptions() {
    bool expected = false;
    if (!g_optionsRead.compare_exchange_strong(expected, true))
        return 1;
    if (const char *options = std::getenv("VEQIR_OPTIONS"))
        g_locksOff.store(std::strchr(options, 'n') != nullptr);
    return 0;
}

bool irLocksOff() { return g_locksOff.load(); }

namespace {
// The holder's depth of the critical section, and the number of its
// outermost entry: what one entry found of a file holds for all of it.
thread_local int t_criticalDepth = 0;
thread_local uint64_t t_criticalEntry = 0;
std::atomic<uint64_t> g_criticalEntries{0};
} // namespace

// Only the outermost entry takes the kernel's section: a thread inside it
// already holds it, and a nested entry would only count.
void irEnterCritical() {
    if (t_criticalDepth++ != 0)
        return;
    veqStartCriticalSection();
    t_criticalEntry = g_criticalEntries.fetch_add(1, std::memory_order_relaxed) + 1;
}

void irLeaveCritical() {
    if (--t_criticalDepth != 0)
        return;
    t_criticalEntry = 0;
    veqEndCriticalSection();
}

uint64_t irCriticalEntry() { return t_criticalDepth > 0 ? t_criticalEntry : 0; }

boolean irLockAllocator(FILE *stream) { return plainLock(stream, 1, IR_ALLOCATOR_LOCK_OFFSET); }

boolean irUnlockAllocator(FILE *stream) { return plainLock(stream, 0, IR_ALLOCATOR_LOCK_OFFSET); }

boolean irLockAllocatorWaiting(FILE *stream) {
    constexpr int kTries = 1000;
    if (!stream)
        return 1;
    for (int i = 0;; ++i) {
        if (irLockAllocator(stream) == 0)
            return 0;
        if ((errno != EAGAIN && errno != EACCES) || i + 1 == kTries)
            return 1;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

boolean irLockForSave(FILE *stream) { return underAllocatorLock(stream, 1, IR_SAVE_LOCK_OFFSET); }

boolean irUnlockForSave(FILE *stream) { return underAllocatorLock(stream, 0, IR_SAVE_LOCK_OFFSET); }

bool irSaveLockHeldElsewhere(FILE *stream) {
    if (irLocksOff() || !stream)
        return false;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = IR_SAVE_LOCK_OFFSET;
    range.l_len = IR_LOCK_LENGTH;
    int rc;
    do
        rc = fcntl(fileno(stream), F_OFD_GETLK, &range);
    while (rc != 0 && errno == EINTR);
    return rc == 0 && range.l_type != F_UNLCK;
}

boolean irLockIndexFile(FILE *stream) { return plainLock(stream, 1, IR_INDEX_LOCK_OFFSET); }

boolean irUnlockIndexFile(FILE *stream) { return plainLock(stream, 0, IR_INDEX_LOCK_OFFSET); }

int irStatFile(const char *path, struct stat *status) { return stat(path, status); }

FILE *irOpenShared(const char *name, const char *mode) {
    if (!name || !mode || std::strlen(name) > IR_MAX_FILE_NAME)
        return nullptr;
    // "e": the descriptor closes in programs this process starts, so their
    // lifetime never holds a lock of ours.
    std::string flags = std::string(mode) + "e";
    return std::fopen(name, flags.c_str());
}
