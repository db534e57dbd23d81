// What several handles of one file share: the segment (the meta page, the
// file's length and a six-page cache, in named shared memory between
// processes or in process memory for a thread group), the named mutex, the
// thread groups, and the rollback journal that keeps the file as its last
// sync left it whatever happens to the processes that change it.
#ifndef VEQBT_SEGMENT_H
#define VEQBT_SEGMENT_H

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <vector>

namespace bdb {

// ---- The segment -----------------------------------------------------------

constexpr uint32_t kSegmentSize = 33004;
constexpr uint32_t kSegmentEntries = 6;
constexpr uint32_t kSegmentCacheArea = kSegmentEntries * 24 + kSegmentEntries * kPageSize;

enum SegmentOffset : uint32_t {
    kSegSize = 0,
    kSegCacheArea = 4,
    kSegEntryCount = 8,
    kSegState = 12,
    kSegLength = 16,
    kSegBuffersAt = 20, // where the page buffers lie, as an offset in the segment
    kSegEntriesAt = 24, // where the entry table lies, likewise
    kSegMeta = 28,
    kSegReserved = 4124,
    kSegCounters = 8196,
    kSegEntryTable = 8280,
    kSegBufferArea = 8424,
    kSegSpare = 33000
};
static_assert(kSegReserved == kSegMeta + kPageSize && kSegCounters == kSegReserved + kReservedSize);
static_assert(kSegBufferArea == kSegEntryTable + kSegmentEntries * 24);
static_assert(kSegSpare == kSegBufferArea + kSegmentEntries * kPageSize && kSegSpare + 4 == kSegmentSize);

// The spare word of a segment that is ready for use.
constexpr uint32_t kSegmentReady = 0x5eb7f00d;

// The buffer word holds the buffer's offset in the segment, the same in every
// process's view.
struct SegmentEntry {
    uint32_t operation; // the operation that last fetched the page
    uint32_t page;      // 0 = free
    uint32_t flags;     // bit 0 dirty
    uint32_t age;
    uint32_t reserved;
    uint32_t buffer;
};
static_assert(sizeof(SegmentEntry) == 24);

// The journal as every user of the file sees it.
struct JournalState {
    uint32_t entries;            // images written since it began; 0 = none
    uint32_t saltLow, saltHigh;  // marks the images of this journal from any older ones
    uint32_t epoch;              // counts the journal's ends (syncs and rollbacks)
};

// The reserved area of the segment (and of a private handle). Only 32-bit
// words: the area lies at an offset that is no multiple of 8.
struct SegmentInfo {
    uint32_t deviceLow, deviceHigh, inodeLow, inodeHigh; // the file's identity
    uint32_t otherByteOrder;
    // Set while an operation changes the cache or the meta page: a holder of
    // the mutex that finds it set knows a change was left half-done.
    uint32_t changing;
    uint32_t generation;      // rollbacks
    uint32_t syncs;
    uint32_t syncsAtRollback; // the sync count when the last rollback happened
    uint32_t diskPages;       // pages the file holds on disk
    uint32_t operation;       // the running operation, for the pages it holds
    // Moves whenever the tree may change (a change begins, a rollback): a
    // walk continues from where it stopped only while this stands still.
    uint32_t changes;
    JournalState journal;
};
static_assert(sizeof(SegmentInfo) <= kReservedSize);

inline uint8_t *segmentAt(const bdb_handle *h, uint32_t offset) { return h->segment + offset; }
inline SegmentEntry *segmentEntries(const bdb_handle *h) {
    return reinterpret_cast<SegmentEntry *>(h->segment + kSegEntryTable);
}

// Lays out a segment: sizes, offsets and free entries; the rest zero.
void initSegment(uint8_t *segment);
// Points the handle's meta page, length, state, reserved area and counters into its segment.
void bindSegment(bdb_handle *h, uint8_t *segment);

// ---- The journal -----------------------------------------------------------

// What the users of a file know of the journal for the epoch they last saw:
// the pages the last sync left in use, and those whose images are in the
// journal and on disk. Shared by the processes of a segment (it lies in the
// named mutex's object), by a thread group, or a private handle's own.
constexpr uint32_t kAheadBatch = 32;
struct JournalView {
    uint32_t epoch;       // UINT32_MAX: to be read afresh
    uint32_t syncedPages; // the file's length at the last sync
    uint32_t synced[kBitmapWords];
    uint32_t journaled[kBitmapWords];
    uint32_t durable[kBitmapWords];
    // Pages changed for the first time since the sync whose images go to
    // the journal together, at the latest before any page is written.
    uint32_t aheadCount;
    uint32_t ahead[kAheadBatch];
};
void resetView(JournalView *view);

// The journal's layout, in this host's byte order: a header, then entries
// of a page number and checksum followed by the page's image.
constexpr uint32_t kJournalMagic = 0x4a42c0de;
constexpr uint32_t kJournalVersion = 1;
struct JournalHeader {
    uint32_t magic;
    uint32_t version;
    uint64_t salt;
    uint64_t device;
    uint64_t inode;
    uint32_t syncedPages; // the file's length at the sync the images restore
    uint32_t pageSize;
    uint64_t reserved[2];
    uint64_t checksum; // of the bytes before it
};
static_assert(sizeof(JournalHeader) == 64);
struct JournalEntry {
    uint32_t page;
    uint32_t reserved;
    uint64_t checksum; // of the salt, the page number and the image
};
constexpr size_t kJournalEntrySize = sizeof(JournalEntry) + kPageSize;
uint64_t journalEntryChecksum(uint64_t salt, uint32_t page, const uint8_t *image);
uint64_t journalHeaderChecksum(const JournalHeader &header);

std::string journalPath(const bdb_handle *h);
// Before a page is first changed since the last sync: its image goes to the
// journal (not yet flushed), when it can.
void journalAhead(bdb_handle *h, uint32_t page);
// Before pages of the file are overwritten: their images are in the journal
// and on disk.
int journalBeforeWrite(bdb_handle *h, uint32_t first, uint32_t count);
// As journalBeforeWrite for a set of pages, with one flush.
int journalPages(bdb_handle *h, const std::vector<uint32_t> &pages);
// After the file is flushed at a sync: the journal is emptied.
int journalEnd(bdb_handle *h);
// Whether a journal with anything in it lies beside the file.
bool journalPresent(const bdb_handle *h);
// A journal left behind is played back: its images written back, the file
// cut to its synced length. 1 rolled back, 0 nothing to do, -1 after reporting.
// The caller holds the file alone, through fd (open for writing).
int rollBackFile(bdb_handle *h, int fd);
// Removes an empty journal; a journal with images stays for the next opener.
void removeEmptyJournal(const bdb_handle *h);
void closeJournal(int *fd);

// ---- The segment's cache ---------------------------------------------------

enum class Fetch { Read, Change, New };
uint8_t *segmentFetch(bdb_handle *h, uint32_t number, Fetch kind);
void segmentDrop(bdb_handle *h, uint32_t number);
// Dirty pages of the cache (and of the running operation's overflow).
void segmentDirtyPages(const bdb_handle *h, std::vector<uint32_t> &pages);
int segmentFlush(bdb_handle *h);
// A new operation: the pages of the last are no longer held.
void segmentNextOperation(bdb_handle *h);
// At the end of an operation its overflow pages are written and let go.
int segmentEndOperation(bdb_handle *h);
// Forgets every page without writing it.
void segmentClear(bdb_handle *h);
void freeOverflow(bdb_handle *h);

// ---- Sharing ---------------------------------------------------------------

// The named mutex's object "%08lX.sem", with the journal view the processes
// of the segment share.
struct MutexObject {
    uint32_t magic;   // set once the mutex is ready
    uint32_t removed; // the objects' names are gone: openers start again
    pthread_mutex_t mutex;
    std::atomic<uint32_t> starving;
    JournalView journal;
};

// A process's side of a segment: held by one shared handle, or by every
// member of a thread group.
struct Shared {
    int refs = 0;
    int fd = -1;
    uint8_t *segment = nullptr;
    bool named = false;      // the segment is the named object, not process memory
    int segmentFd = -1;      // the named object, on which this process holds its attached lock
    std::string mutexName;   // named: the mutex object's name
    MutexObject *mutexObject = nullptr;
    pthread_mutex_t groupMutex;
    std::atomic<uint32_t> groupStarving{0};
    bool groupMutexMade = false;
    JournalView journal; // a thread group's; shared mode uses the mutex object's
    int journalFd = -1;
    bool fileOpen = false;
    bool destroy = false;
    bool otherByteOrder = false;
    bool rangeLocked = false;
};

// Names of the objects of a path hash: "/%08lX.shm" and "/%08lX.sem".
std::string objectName(uint32_t hash, const char *suffix);
// The full path, its hash and the file's identity into the handle; -1 after reporting.
int hashPath(bdb_handle *h);
// Refuses a private open of a file that processes share; removes a segment nobody holds.
int privateCheck(bdb_handle *h);
// The handle joins the thread group of its file (a new one when none exists).
int joinGroup(bdb_handle *h);
// The attach and detach operations.
int sharedAttach(bdb_handle *h);
int sharedDetach(bdb_handle *h);
int groupAttach(bdb_handle *h);
int groupDetach(bdb_handle *h);
// Either detach: out of the group and the segment (torn down by its last user here).
int detachHandle(bdb_handle *h);
// The lock operations of a segment-based handle.
int lockHandle(bdb_handle *h);
int unlockHandle(bdb_handle *h);
// The markers that keep private and shared openers of one file apart.
int takeMarkers(bdb_handle *h, bool creator);
// A holder that finds a change left half-done throws away every change since
// the last sync: the cache, the file's overwritten pages and the meta page.
int rollBackSegment(bdb_handle *h);
// Notes the rollbacks and syncs since the handle's first unsynced change.
void notePending(bdb_handle *h);

// Mapped system errors of shared memory and mutexes.
int shmError(bdb_handle *h, int error, const char *step);
int mutexError(bdb_handle *h, int error, const char *step);

} // namespace bdb

#endif
