// Locks and shared opening of repository files. Processes that share a
// repository coordinate through short exclusive byte-range locks that are
// never waited for: the allocator lock (bytes 12 to 15 of an IR file), the
// save lock (bytes 0 to 3 of an IR file, taken under the allocator lock) and
// the index lock (bytes 0 to 3 of an index file). Locks are open-file-
// description locks: they belong to the stream's descriptor, conflict with
// every other open of the file (in this process too) and vanish when the
// descriptor closes or its process dies. A descriptor open for reading only
// cannot take them. With VEQIR_OPTIONS containing "n" every lock call is a
// successful no-op. Answers follow the store: 0 success, 1 failure.
#ifndef VEQIR_IRSYS_H
#define VEQIR_IRSYS_H

// The kernel as the C bindings see it, unless the C++ bindings came first.
#ifndef VEQ_OBJECT_REFS
#include "veq.h"
#endif

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

// Byte ranges of the locks.
constexpr uint32_t IR_SAVE_LOCK_OFFSET = 0;
constexpr uint32_t IR_ALLOCATOR_LOCK_OFFSET = 12;
constexpr uint32_t IR_INDEX_LOCK_OFFSET = 0;
constexpr uint32_t IR_LOCK_LENGTH = 4;

// The longest file name irOpenShared accepts.
constexpr size_t IR_MAX_FILE_NAME = 253;

// Takes (lock true) or releases the range of the stream's file; fails at
// once when another open of the file holds any byte of it.
boolean irLockRange(FILE *stream, boolean lock, uint32_t offset, uint32_t length);

// Reads VEQIR_OPTIONS on the first call of the process (locks go off when it
// contains "n"); answers 0 then, 1 on every later call.
boolean irReadOptions();

// Whether the locks are switched off (false until irReadOptions found "n").
bool irLocksOff();

// The kernel's process-wide critical section, re-entrant for its holder.
void irEnterCritical();
void irLeaveCritical();

// The number of the calling thread's outermost entry into the critical
// section, new at each such entry; 0 outside it.
uint64_t irCriticalEntry();

// Holds the critical section for a scope.
class IRCritical {
public:
    IRCritical() { irEnterCritical(); }
    ~IRCritical() { irLeaveCritical(); }
    IRCritical(const IRCritical &) = delete;
    IRCritical &operator=(const IRCritical &) = delete;
};

boolean irLockAllocator(FILE *stream);
boolean irUnlockAllocator(FILE *stream);

// The allocator lock, asked for again every millisecond for up to a second
// while another open of the file holds it; any other failure (a descriptor
// that cannot lock) ends at once.
boolean irLockAllocatorWaiting(FILE *stream);

// The save lock is taken and released under the allocator lock (waited for
// as above), which is released again before these return, whatever became
// of the save lock. Only bytes 0 to 3 held elsewhere fail them at once.
boolean irLockForSave(FILE *stream);
boolean irUnlockForSave(FILE *stream);

// Whether an open of the file other than this stream's holds any byte of the
// save lock: a save is under way elsewhere. Only asks; takes nothing, and
// works on a stream open for reading. False with locks off.
bool irSaveLockHeldElsewhere(FILE *stream);

boolean irLockIndexFile(FILE *stream);
boolean irUnlockIndexFile(FILE *stream);

// stat(2) of the path: its result, 0 on success.
int irStatFile(const char *path, struct stat *status);

// Opens the file in a stdio mode ("rb", "rb+", "ab", "wb"); other processes
// may read, write and lock it meanwhile. NULL for a NULL name, a name over
// IR_MAX_FILE_NAME characters or a failed open. The descriptor is not
// inherited by programs this process starts.
FILE *irOpenShared(const char *name, const char *mode);

#endif // VEQIR_IRSYS_H
