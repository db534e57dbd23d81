// The store's insides, shared by its source files, its tests and btctl: the
// on-disk layout, the handle, the page cache, the file layer, the allocation
// bitmap and the tree. Nothing here is part of the public interface.
#ifndef VEQBT_BTREE_H
#define VEQBT_BTREE_H

#include "veqbt.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <atomic>
#include <cerrno>
#include <new>
#include <pthread.h>
#include <sys/types.h>
#include <vector>

namespace bdb {

// ---- File format ---------------------------------------------------------

constexpr uint32_t kPageSize = BDB_PGSIZE;
constexpr uint32_t kMagic = 0xf00dface;
constexpr uint32_t kMagicReversed = 0xcefa0df0;
constexpr uint32_t kMetaWords = kPageSize / 4;
constexpr uint32_t kBitmapWord = 6; // first bitmap word of the meta page
constexpr uint32_t kBitmapWords = kMetaWords - kBitmapWord;
constexpr uint32_t kMaxPages = kBitmapWords * 32;
constexpr uint32_t kReservedSize = 4072;

enum MetaWord : uint32_t {
    kMetaMagic = 0,
    kMetaVersion = 1,
    kMetaMode = 2,
    kMetaWord3 = 3,
    kMetaUnused = 4,
    kMetaRoot = 5
};

constexpr uint32_t kHeaderSize = 20;
constexpr uint32_t kSlotSize = 24;
constexpr uint32_t kMaxKey = BDB_MAXKEY;
constexpr uint32_t kInlineLimit = 1024; // values this long or longer lie in value pages
constexpr uint32_t kMaxRecordData = kMaxKey + kInlineLimit - 1;

struct PageHeader {
    uint32_t page;
    uint32_t leftmost;
    uint32_t flags;
    uint32_t dataOffset;
    uint32_t count;
};
struct Slot {
    uint32_t flags; // bit 0: the value lies in value pages
    uint32_t right;
    uint32_t keyLength;
    uint32_t valueLength;
    uint32_t keyOffset;
    uint32_t value; // offset of an inline value, or the first value page
};
static_assert(sizeof(PageHeader) == kHeaderSize && sizeof(Slot) == kSlotSize);
constexpr uint32_t kInValuePages = 1;
constexpr uint32_t kMaxSlots = (kPageSize - kHeaderSize) / kSlotSize;

inline PageHeader *header(uint8_t *page) { return reinterpret_cast<PageHeader *>(page); }
inline const PageHeader *header(const uint8_t *page) { return reinterpret_cast<const PageHeader *>(page); }
inline Slot *slots(uint8_t *page) { return reinterpret_cast<Slot *>(page + kHeaderSize); }
inline const Slot *slots(const uint8_t *page) { return reinterpret_cast<const Slot *>(page + kHeaderSize); }

inline uint32_t valuePageCount(uint64_t length) { return uint32_t((length + kPageSize - 1) / kPageSize); }
inline uint32_t dataSize(const Slot &s) { return s.keyLength + ((s.flags & kInValuePages) ? 0 : s.valueLength); }
// Bytes a page spends on its records: their slots and their data.
inline uint32_t usedBytes(const uint8_t *page) {
    const PageHeader *h = header(page);
    return kSlotSize * h->count + (kPageSize - h->dataOffset);
}
// Whether a record of n data bytes may be added by the insertion rule, which
// keeps one slot's worth of space free after it.
inline bool fitsInsert(const uint8_t *page, uint32_t n) {
    const PageHeader *h = header(page);
    return int64_t(h->dataOffset) - kHeaderSize - int64_t(kSlotSize) * h->count >= int64_t(n) + 2 * kSlotSize;
}
// Whether records of these totals fill no more than a page.
inline bool fitsPage(uint64_t count, uint64_t data) { return kHeaderSize + kSlotSize * count + data <= kPageSize; }

inline uint32_t reverse(uint32_t w) { return __builtin_bswap32(w); }
void reverseWords(void *words, size_t count);

// ---- Records in motion ---------------------------------------------------

// A record between pages: its key and inline value are read where they lie.
struct Record {
    uint32_t flags = 0;
    uint32_t right = 0;
    uint32_t keyLength = 0;
    uint32_t valueLength = 0;
    uint32_t value = 0; // first value page when in value pages
    const uint8_t *key = nullptr;
    const uint8_t *inlineValue = nullptr;
    uint32_t size() const { return keyLength + ((flags & kInValuePages) ? 0 : valueLength); }
};
Record recordAt(const uint8_t *page, uint32_t index);

// A record whose bytes it owns, so it outlives the page it came from.
struct OwnedRecord {
    Record record;
    uint8_t bytes[kMaxRecordData];
    void take(const Record &from);
};

void initNode(uint8_t *page, uint32_t number);
// Inserts a record at index; the page must have room for it and its slot.
void insertRecord(uint8_t *page, uint32_t index, const Record &record);
// Removes the record at index; its slot's right child goes with it.
void removeRecord(uint8_t *page, uint32_t index);
// Lays out a page afresh from records that do not point into it.
void buildNode(uint8_t *page, uint32_t number, uint32_t leftmost, const Record *records, size_t count);
// The child at position i: the leftmost child for -1, else record i's right child.
inline uint32_t childAt(const uint8_t *page, int i) { return i < 0 ? header(page)->leftmost : slots(page)[i].right; }
inline void setChild(uint8_t *page, int i, uint32_t child) {
    if (i < 0)
        header(page)->leftmost = child;
    else
        slots(page)[i].right = child;
}

// ---- Errors and counters -------------------------------------------------

enum Counter : uint32_t {
    kGets, kPuts, kReplaces, kUpdates, kDeletes, kFirsts, kNexts, kSyncs, kFetches, kHits, kPageReads,
    kPageWrites, kValueReads, kValueWrites, kAllocations, kFrees, kSplits, kMerges, kRotations, kExtensions,
    kEvictions, kCounterCount
};
static_assert(kCounterCount * 4 == 84);

} // namespace bdb

// ---- The handle ----------------------------------------------------------

namespace bdb {

// The page cache of a private handle. Every fetch stamps its entry with the
// next tick of a clock and appends (entry, stamp) to a queue, so the queue
// holds the entries in the order of their last use once items whose stamp is
// no longer their entry's are skipped: the victim, the least recently used
// entry, is the first current item, found without a walk over the table. The
// entries start stamped in table order, so among entries never used the
// earliest goes first. A hash of page numbers finds an entry. An operation may
// hold every page it has fetched: when the victim was fetched by the running
// operation, all entries were, and the cache takes one more entry instead of
// evicting (a deep split or rebalance needs more pages than a small cache has).
// Buffers are allocated when an entry is first used.
struct CacheEntry {
    uint32_t page; // 0 = free
    uint32_t dirty;
    uint64_t stamp;     // the tick of its last fetch
    uint64_t operation; // the operation that last fetched it
    uint8_t *buffer;
};

struct CacheSlot {
    uint32_t page;
    uint32_t entry; // entry number + 1, 0 = empty
};

struct CacheUse {
    uint64_t stamp;
    uint32_t entry;
};

struct PageCache {
    CacheEntry *entries = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0; // entries allocated in the table
    CacheSlot *hash = nullptr;
    uint32_t hashMask = 0;
    CacheUse *uses = nullptr; // a ring of uses, oldest first
    uint32_t useMask = 0;
    uint32_t useHead = 0, useCount = 0;
    uint64_t clock = 0;
    uint64_t operation = 1;
};

// The recursive acquisition every mutex of the store shares: a waiter blocks
// unless it already owns the mutex, and the count says how often it does.
// A mutex whose owner died without letting go passes to the waiter, held
// once.
struct RecursiveMutex {
    pthread_mutex_t *mutex = nullptr;
    std::atomic<uintptr_t> owner{0};
    std::atomic<int> count{0};
    // The thread that has waited long for the mutex, where its users share
    // one (0 = none): the others let it in first.
    std::atomic<uint32_t> *starving = nullptr;
};

struct SegmentInfo;
struct JournalView;
struct Shared;

// A page of a segment's cache that the running operation holds while every
// entry of the segment is held too: kept in this process until the
// operation ends.
struct OverflowEntry {
    uint32_t page;
    bool dirty;
    uint8_t *buffer;
};

} // namespace bdb

// The meta page, its reserved area, the state word, the file's length and
// the counters are reached through pointers: a private handle keeps them in
// its own block, and a handle whose file is shared keeps them in the
// segment it shares.
struct bdb_handle {
    size_t size = 0;
    char *path = nullptr;
    int fd = -1;
    uint32_t extendStep = 2048;
    uint32_t *lengthPages = nullptr; // the file's length in pages
    uint32_t lengthPrivate = 0;
    // A read-only view of the file's pages on disk, through which pages are
    // read without a call into the system (NULL when none could be made). It
    // follows the length this handle gives the file, so it serves only while
    // no other handle changes that length: never for a segment's users.
    uint8_t *view = nullptr;
    uint32_t viewPages = 0;
    bool readOnly = false;
    bool otherByteOrder = false;
    bool segmentBased = false;
    bool segmentCreator = false;
    bool rangeLocked = false;
    bool groupFileOpen = false;
    bool destroyOnClose = false;
    uint32_t *state = nullptr; // kStateMetaDirty
    uint32_t statePrivate = 0;
    bdb::PageCache cache;
    uint32_t *meta = nullptr;    // 1024 words in this host's byte order
    uint8_t *reserved = nullptr; // kept beside the meta page
    uint32_t pathHash = 0;
    uint8_t *segment = nullptr;
    int (*attach)(bdb_handle *) = nullptr;
    int (*lock)(bdb_handle *) = nullptr;
    int (*unlock)(bdb_handle *) = nullptr;
    int (*detach)(bdb_handle *) = nullptr;
    uintptr_t threadId = 0;
    // The mutex of the lock operations, its owner thread and count.
    bdb::RecursiveMutex lockState;
    bdb_error_fn callback = nullptr;
    bdb_compare_fn compare = nullptr;
    int lastError = 0;
    uint32_t *counters = nullptr;

    // What lies in the reserved area: the file's identity and byte order,
    // the pages on disk, the change-in-progress mark, the rollback and sync
    // counts and the journal's state. Shared with the segment's users.
    bdb::SegmentInfo *info = nullptr;
    // The process's side of a segment (descriptors, mappings, the mutex),
    // shared by the members of a thread group; NULL for a plain private handle.
    bdb::Shared *shared = nullptr;
    // What is known of the journal; NULL while a file is created. Its
    // descriptor, the handle's own or its segment's in this process.
    bdb::JournalView *journal = nullptr;
    int *journalFd = &journalFdPrivate;
    int journalFdPrivate = -1;
    int mode = 0;
    // The file's full path (the journal lies beside it) and its identity.
    std::string realPath;
    uint64_t device = 0, inode = 0;
    // Changes this handle made that no sync has written yet: the rollback
    // and sync counts when the first of them was made, and whether a
    // rollback has since thrown them away.
    bool pending = false, lost = false;
    uint32_t pendingGeneration = 0, pendingSyncs = 0;
    std::vector<bdb::OverflowEntry> overflow;

    // A change failed half-way: pages in the cache may hold half an
    // operation, so the handle takes no further call and is never written.
    int brokenCode = 0;
    // The running operation has changed a page or the meta page.
    bool changed = false;
    // The path of the running operation's descent: page and child position.
    std::vector<std::pair<uint32_t, int>> descent;
    // Where the last bdb_first or bdb_next stopped: the path to the record it
    // answered (as a search for its key leaves descent), and the change count
    // of the file and the compare function then. A bdb_next for that
    // record's key while both stand goes on from there instead of searching
    // from the root; the key is the one in the walk's copy of its page.
    std::vector<std::pair<uint32_t, int>> walkPath;
    uint32_t walkChanges = 0;
    bdb_compare_fn walkCompare = nullptr;
    bool walkKnown = false;
    // The pages on the walk's path, one per level, with their numbers (0 =
    // none): a step reads them without asking the cache or the file, which
    // checks a page it reads. A page read where the file's view holds it is
    // read there again while that view stands (walkView); a page of the
    // cache, whose buffer may serve another page by then, is copied.
    std::vector<const uint8_t *> walkAt;
    std::vector<uint32_t> walkNumbers;
    std::vector<uint8_t> walkCopies;
    const uint8_t *walkView = nullptr;
    uint32_t walkViewPages = 0;
    // The page the walk asked the memory for ahead of coming into it (0 = none).
    uint32_t walkAhead = 0;
};

namespace bdb {

constexpr uint32_t kStateMetaDirty = 8;

inline void bump(bdb_handle *h, Counter c) { ++h->counters[c]; }
// The running operation starts to change pages or the meta page: a process
// that dies from here on leaves the mark set for the next holder to see.
void beginChange(bdb_handle *h);
inline void markMetaDirty(bdb_handle *h) {
    *h->state |= kStateMetaDirty;
    beginChange(h);
}

// Stores code in the handle (0 keeps the one there), tells the callback with
// the step, and answers -1. A failure after the running operation changed
// something breaks the handle.
int fail(bdb_handle *h, int code, const char *step);
// Tells a callback of a failure before a handle exists.
void failWithoutHandle(bdb_error_fn callback, const char *path, int code, const char *step, int *error);

// ---- The file layer ------------------------------------------------------

// The system calls the store makes on its file, replaceable by tests that
// inject failures.
struct FileCalls {
    ssize_t (*pread)(int, void *, size_t, off_t);
    ssize_t (*pwrite)(int, const void *, size_t, off_t);
    int (*ftruncate)(int, off_t);
    int (*fallocate)(int, int, off_t, off_t);
    int (*fdatasync)(int);
};
extern FileCalls fileCalls;

// Reads length bytes at offset, repeating short reads; false with errno set on failure.
bool readAt(int fd, void *into, size_t length, off_t offset);
// Writes length bytes at offset, repeating short writes; false with errno set on failure.
bool writeAt(int fd, const void *from, size_t length, off_t offset);
// Node pages: read (reversed and checked) and written (reversed) whole.
int readNode(bdb_handle *h, uint32_t number, uint8_t *buffer);
int writeNode(bdb_handle *h, uint32_t number, const uint8_t *buffer);
int writeMeta(bdb_handle *h);
// Value pages are read and written directly, never through the cache.
int readValue(bdb_handle *h, uint32_t first, void *into, uint32_t length);
int writeValue(bdb_handle *h, uint32_t first, const void *from, uint32_t length);
int extendFile(bdb_handle *h, uint32_t pages);
// Makes the view cover the file's first `pages` pages; never more than the file holds.
void viewFile(bdb_handle *h, uint32_t pages);
// Checks a node page as read; answers a description of the first fault, or NULL.
const char *checkNode(const bdb_handle *h, uint32_t number, const uint8_t *page);

// ---- The page cache ------------------------------------------------------

int cacheOpen(bdb_handle *h, long bytes);
void cacheClose(bdb_handle *h);
void segmentNextOperation(bdb_handle *h);
// A new operation begins: no page is held any more.
inline void releasePages(bdb_handle *h) {
    if (h->segmentBased)
        segmentNextOperation(h);
    else
        ++h->cache.operation;
}
// The buffer of a node page, or NULL after a failure.
uint8_t *fetch(bdb_handle *h, uint32_t number);
// As fetch, for a page the operation only reads: a page not in the cache is
// checked and read where the file's view holds it, without entering the cache.
const uint8_t *peek(bdb_handle *h, uint32_t number);
// As fetch, for a page the operation will change.
uint8_t *fetchForChange(bdb_handle *h, uint32_t number);
// A buffer for a newly allocated page, laid out as an empty node.
uint8_t *fetchNew(bdb_handle *h, uint32_t number);
// Forgets a page without writing it.
void dropPage(bdb_handle *h, uint32_t number);
// The pages of dirty cache entries.
void dirtyPages(const bdb_handle *h, std::vector<uint32_t> &pages);
int flushCache(bdb_handle *h);

// ---- Page allocation -----------------------------------------------------

inline bool pageInUse(const bdb_handle *h, uint32_t n) {
    return n < kMaxPages && (h->meta[kBitmapWord + n / 32] >> (n % 32)) & 1;
}
// n consecutive pages (extending the file when they lie past its end); 0 on failure.
uint32_t allocatePages(bdb_handle *h, uint32_t n);
uint32_t allocateNode(bdb_handle *h, uint8_t **buffer);
void freePages(bdb_handle *h, uint32_t first, uint32_t n);
void freeNode(bdb_handle *h, uint32_t number);
// Whether allocation will find a run of valuePages pages (after the runs in
// released are freed) and nodePages single pages beside it.
bool haveRoom(const bdb_handle *h, uint32_t valuePages, uint32_t nodePages,
              const std::pair<uint32_t, uint32_t> *released, size_t releasedCount);
uint32_t highestPageInUse(const bdb_handle *h);

// ---- The tree ------------------------------------------------------------

// Searches key from the root. Fills h->descent with the pages passed and the
// child taken in each; answers 1 found (the last step holds the record's
// page and index), 0 not found (the last step holds the page and the child
// position where the key would go), -1 on failure. *last, when asked for,
// gets the buffer of the last page. A search for reading only peeks at pages.
int search(bdb_handle *h, const bdb_datum *key, const uint8_t **last = nullptr, bool reading = false);
// Just the record: page buffer and index, without the path.
int find(bdb_handle *h, const bdb_datum *key, const uint8_t **page, uint32_t *index);

int insertNew(bdb_handle *h, const bdb_datum *key, const bdb_datum *value);
int replaceFound(bdb_handle *h, const bdb_datum *value);
int deleteFound(bdb_handle *h);

// The first record of the whole tree, or the record after key: page and
// index of the answer. 1 found, 0 when there is none, -1 on failure, and for
// nextRecord 2 when key itself is not in the tree.
int firstRecord(bdb_handle *h, const uint8_t **page, uint32_t *index);
int nextRecord(bdb_handle *h, const bdb_datum *key, const uint8_t **page, uint32_t *index);

// The value of a record, into memory from VEQMalloc with a NUL after it.
int copyValue(bdb_handle *h, const uint8_t *page, uint32_t index, bdb_datum *value);

// ---- Handles and operations ----------------------------------------------

int acquire(RecursiveMutex &m);
// The code of a system error of a mutex.
int mutexCode(int error);
int release(RecursiveMutex &m);
void forceRelease(RecursiveMutex &m);

// The process-wide mutex around opening, closing, creating and destroying.
int lockProcess(bdb_error_fn callback, const char *path, int *error);
void unlockProcess(bdb_error_fn callback, const char *path);

// One call on a handle: refuses a NULL or broken handle (and a change on a
// read-only one), holds the handle's lock while it runs, and lets go of the
// pages it fetched when it ends.
class Operation {
  public:
    // A plain private handle has no lock to take and no segment to look
    // after: its calls, a walk's steps among them, begin and end here.
    Operation(bdb_handle *h, bool changes) : h_(h) {
        if (h != nullptr && h->lock == nullptr && !h->segmentBased && h->brokenCode == 0 &&
            !(changes && h->readOnly)) {
            releasePages(h);
            h->changed = false;
            refused_ = false;
        } else {
            begin(changes);
        }
    }
    ~Operation() {
        if (refused_)
            return;
        if (locked_ || h_->segmentBased)
            end();
        else
            h_->changed = false;
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;
    bool refused() const { return refused_; }

  private:
    void begin(bool changes);
    void end();

    bdb_handle *h_;
    bool refused_ = true;
    bool locked_ = false;
};

int syncHandle(bdb_handle *h);
// Reads the meta page from the file into the handle's meta page, in this
// host's byte order, and sets the byte-order flag; -1 after reporting.
int loadMeta(bdb_handle *h);

// Runs the body of a call, so that memory that cannot be had ends the call
// with "No memory available for operation" and not with an exception.
template <typename Body> int guarded(bdb_handle *h, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return fail(h, BDB_ERR_NO_MEMORY, "No memory available for operation");
    }
}

// ---- Checking the whole file ---------------------------------------------

struct CheckResult {
    std::vector<std::string> faults;
    uint64_t records = 0;
    uint32_t nodePages = 0;
    uint32_t valuePages = 0;
    uint32_t depth = 0;
};
// Walks the tree: page bounds, key order, child pointers, the bitmap against
// the pages reachable from the root.
CheckResult checkTree(bdb_handle *h);

} // namespace bdb

#include "segment.h"

#endif
