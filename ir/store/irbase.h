// The record store of an IR file: a 32-byte header, then blocks laid end to
// end, each starting with its length and a tag; free blocks form a list
// through their third word. All words are 4-byte big-endian. What holds
// after every single write the store makes: the blocks tile the file from
// offset 32 to its end, every block on the free list has tag 10, no block is
// on the list twice, and a block handed out is on no list. A process killed
// between two writes may leak a block, never make one reachable twice; a
// block appended across page boundaries is first written as pieces that
// each stay within a page, so that a death inside a write never leaves one
// running past the file's end. For that, no append leaves the file ending
// less than IR_MIN_BLOCK bytes from a page boundary (on either side): one
// that would takes a free block along after its own, which the next append
// starts at when its head stays within its page (files that ended there
// before are appended to as well as can be). The head of every free block
// the store puts on the list stays within one page, so that no write of
// its words can be torn: splits, the free blocks appends take along and
// frees place them so (a freed block that cannot be placed so stays off
// the list).
//
// Record I/O goes straight to the stream's descriptor at explicit offsets,
// so no stdio buffer carries stale or unwritten bytes across another
// process's lock; the stream's own position and buffer are never used. The
// only writes held back are a save's, under its allocator lock, and they
// reach the file before the lock goes (see irMallocHolding).
// Failure is reported one way throughout: boolean 0 for success and 1 for
// failure, or an IID or value that is 0 on failure; nothing is raised.
#ifndef VEQIR_IRBASE_H
#define VEQIR_IRBASE_H

// The kernel as the C bindings see it, unless the C++ bindings came first.
#ifndef VEQ_OBJECT_REFS
#include "veq.h"
#endif
#include "veqir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <sys/types.h>

// Visibility of the library's exported functions; everything else in the
// store's source set stays inside its carrier.
#define IR_EXPORT __attribute__((visibility("default")))

// Header words (offsets) and the values of a new file.
constexpr uint32_t IR_MAGIC = 0x05179979;
constexpr uint32_t IR_VERSION = 200;
constexpr uint32_t IR_HEADER_SIZE = 32;
constexpr uint32_t IR_HDR_MAGIC = 0;
constexpr uint32_t IR_HDR_VERSION = 4;
constexpr uint32_t IR_HDR_ROOT = 8;
constexpr uint32_t IR_HDR_FREE_HEAD = 12;
constexpr uint32_t IR_HDR_INDEX_SIGNATURE = 16;
constexpr uint32_t IR_HDR_INDEX_NUMBER = 20;
constexpr uint32_t IR_HDR_INDEX_TIME = 24;

// Block tags: 0 to 7 are the kind codes of fixed records.
constexpr int32_t IR_TAG_LAST_KIND = 7;
constexpr int32_t IR_TAG_DIRECTORY = 8;
constexpr int32_t IR_TAG_REFERENCES = 9;
constexpr int32_t IR_TAG_FREE = 10;
constexpr int32_t IR_TAG_VARIABLE = 11;
constexpr int32_t IR_TAG_UNWRITTEN = -11;

// The unit in which the operating system writes: a write that crosses a
// page boundary may be cut there when its process dies.
constexpr uint64_t IR_PAGE_SIZE = 4096;

// A block head is {length, tag}; a free block adds {next}. Every block the
// allocator hands out can hold a free block's three words, so that it can be
// freed again; the rest of a split must be longer than that.
constexpr uint32_t IR_BLOCK_HEAD = 8;
constexpr uint32_t IR_FREE_BLOCK_HEAD = 12;
constexpr uint32_t IR_MIN_BLOCK = IR_FREE_BLOCK_HEAD;

constexpr bool irIsKnownTag(int32_t tag) {
    return (tag >= 0 && tag <= IR_TAG_VARIABLE) || tag == IR_TAG_UNWRITTEN;
}

// Identities of a file that takes no updates: the next IID to hand out.
struct IRMallocInfo {
    uint32_t nextIID;
};

// What the store needs of the object that stands for one open IR file, and
// all it may ask of it.
class IRFileObject {
public:
    virtual boolean allowUpdates(Environment *ev) = 0;
    // The stream to write through, switched to update mode on first use.
    virtual FILE *establishUpdateMode(Environment *ev) = 0;
    // The stream as opened (for reading).
    virtual FILE *filehandle(Environment *ev) = 0;
    virtual IRMallocInfo *mallocInfo(Environment *ev) = 0;
    virtual void setMallocInfo(Environment *ev, IRMallocInfo *info) = 0;
    // The allocator grew the file from start to end with a block of this
    // process (and the free block it took along, if any).
    virtual void appended(Environment *, uint64_t /*start*/, uint64_t /*end*/) {}

protected:
    ~IRFileObject() = default;
};

// Writes the header of a new file when the file takes updates; 0 otherwise.
boolean irWriteHeader(IRFileObject *file, Environment *ev);

// Header words; the readers answer 0 when the word cannot be read.
uint32_t irGetRootIID(FILE *stream);
boolean irSetRootIID(IRFileObject *file, Environment *ev, uint32_t iid);
uint32_t irGetFreeListHead(FILE *stream);
boolean irSetFreeListHead(IRFileObject *file, Environment *ev, FILE *stream, uint32_t iid);

// The word at offset (a record's length when offset is an IID); 0 when it
// cannot be read.
uint32_t irReadLong(FILE *stream, uint32_t offset);

// Writes the record in buffer at iid; its first word is its length (at
// least 8). Fails at once when the file takes no updates or buffer is NULL.
boolean irWrite(IRFileObject *file, Environment *ev, uint32_t iid, const char *buffer);

// irWrite for a record in a block that nothing in the file reaches yet: it
// may be held back (see irMallocHolding).
boolean irWriteUnreached(IRFileObject *file, Environment *ev, uint32_t iid, const char *buffer);

// A block of exactly length bytes, under the allocator lock; 0 on failure.
// A block appended at the file's end may start at a free block that ends
// the file (one shorter than it by a free block's head or more), and may
// take a free block along after it (see above), which goes at the head of
// the free list.
// The list is walked again only when what this thread learned of it on its
// last walk that found no fit no longer holds (the file's length, the
// list's head or a change of a list by this process moved) or holds a
// fit: a block another process freed into a listed one meanwhile, leaving
// both alone, can go unused until then.
// A file that takes no updates hands out identities beyond its end instead.
// The lock guards a few short reads and writes, so a lock held elsewhere is
// asked for again every millisecond for up to a second.
uint32_t irMalloc(IRFileObject *file, Environment *ev, uint32_t length);

// The allocator lock kept across the allocations of one save, given back
// after a few milliseconds so that other processes' allocations, which
// wait for it, wait no longer than for a handful of single ones.
struct IRAllocatorHold {
    static constexpr int64_t kLongestNs = 2000000;
    FILE *stream = nullptr; // held through this stream; NULL when not held
    int64_t since = 0;      // monotonic nanoseconds at which it was taken
    uint64_t size = 0;      // the file's length while held; 0 when not known
};

// irMalloc that keeps the allocator lock in hold when it took it, or uses
// the lock hold already keeps; given back once the hold is older than its
// limit. Nothing else may take or give back the allocator lock of the
// stream while the hold keeps it: irReleaseAllocator first. While the
// lock is kept, the blocks it appends, with what is written into them, and
// the writes of irWriteUnreachedAt are held back (but for a block that
// takes a free block along, which is written at once, after what was held
// back before it): they reach the file together, in a few writes, before
// any other read through the stream, any write through it with irWriteAt
// returns (one into an appended block included), and when the lock is
// given back (blocks nothing was written into as unwritten blocks). When a
// write of them fails, every later write through the stream fails until
// irTakeWriteFailure, and the blocks appended are cut off the file again
// unless they were written before.
uint32_t irMallocHolding(IRFileObject *file, Environment *ev, uint32_t length, IRAllocatorHold *hold);

// Gives back the allocator lock a hold keeps, if any; false when the
// release failed.
bool irReleaseAllocator(IRAllocatorHold *hold);

// Writes what a hold keeps back to the file now, keeping the lock, so that
// the blocks it appended are in the file; false when a write failed (see
// irMallocHolding).
bool irSettleHeld(IRAllocatorHold *hold);

// Returns the block at iid to the free list, under the allocator lock (asked
// for as irMalloc asks), unless its head crosses a page boundary and no
// free block ends where it starts: it then stays as it is, off the list; 0
// without doing anything when the file takes no updates.
boolean irFree(IRFileObject *file, Environment *ev, uint32_t iid);

// Gives back a block this process allocated and has not written (its head
// still {length, -11}), under the allocator lock: the file shrinks by it
// when it is the file's last block, or the last but for a listed free
// block (the one its append took along), and by a listed free block that
// ends where it starts (one its append took along in front), unless the
// file would then end too near a page boundary; else it joins the free
// list. 0 on success; 0
// without doing anything when the file takes no updates.
boolean irGiveBack(IRFileObject *file, Environment *ev, uint32_t iid);

// The allocator and free cores, for callers that hold the allocator lock.
// Lengths below IR_MIN_BLOCK are refused; a free refuses an IID that is no
// block start inside the file (the header, a length below IR_MIN_BLOCK or
// past the end, a free or unknown tag, bytes shared with a free block met on
// the list). A free list that leaves the file, holds a block that is not
// free, or runs longer than the file can hold blocks fails the operation.
uint32_t irAllocBlock(IRFileObject *file, Environment *ev, FILE *stream, uint32_t length);
boolean irFreeBlock(IRFileObject *file, Environment *ev, FILE *stream, uint32_t iid);

// A new sequence {maximum, 0, zero-filled buffer} from the kernel allocator;
// NULL when memory runs out.
veqSequence *irNewSequence(size_t elementSize, unsigned long maximum);

// A memory-allocation record whose next IID is the file's length (32 for an
// empty file); NULL when it cannot be made.
IRMallocInfo *irNewMallocInfo(FILE *stream);

// The next identity of a file that takes no updates; nothing is written.
uint32_t irMallocReadOnly(IRFileObject *file, Environment *ev, uint32_t length);

// Whether a multibyte character of the run time's locale starts at position.
boolean irIsDbcsChar(const char *position);

// The bytes of the character at position: its multibyte length in the run
// time's locale, 1 for a single byte or an invalid sequence.
size_t irCharLength(const char *position);

// Moves count bytes at offset of the stream's descriptor through the I/O
// hooks, over short transfers and interrupted calls; false on an error or at
// the end of the file.
bool irReadAt(FILE *stream, uint64_t offset, void *buffer, size_t count);
bool irWriteAt(FILE *stream, uint64_t offset, const void *buffer, size_t count);

// irWriteAt for a record in a block that nothing in the file reaches yet,
// which may be held back while an allocator hold keeps the lock (see
// irMallocHolding); false when it cannot even be kept.
bool irWriteUnreachedAt(FILE *stream, uint64_t offset, const void *buffer, size_t count);

// Whether writes held back for the stream failed to reach the file since
// the last call; the stream takes writes again after it.
bool irTakeWriteFailure(FILE *stream);

// Writes up to four words from offset on in one write; false on an error or
// for more words.
bool irWriteWords(FILE *stream, uint64_t offset, std::initializer_list<uint32_t> values);

// The size of the stream's file; false when it cannot be had.
bool irFileSize(FILE *stream, uint64_t *size);

// A point at which no save was under way in another process, marked by the
// file's header as it stood then. Every save that writes changes the
// header's index signature with its first write and leaves it different
// from where it found it, so reads taken between a mark and a check that
// the mark still holds all saw one state of the file.
struct IRSteadyMark {
    char header[IR_HEADER_SIZE];
};

// Marks the header read while no other open of the file held the save lock,
// asking again a millisecond at a time for up to a second (then the header
// as it is); false when the header cannot be read (the mark is then all
// zero).
bool irMarkSteady(FILE *stream, IRSteadyMark *mark);

// Whether no save wrote anything since the mark: the header as the mark
// holds it.
bool irStillSteady(FILE *stream, const IRSteadyMark &mark);

// The header of a file seen through a shared read-only mapping of its first
// page: a look at it makes no system call, and every write to the file, by
// any process, shows there as soon as the write returns.
struct IRHeaderMap {
    const char *header = nullptr; // NULL while nothing is mapped
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// Maps the header of the stream's file; a mapping of the same descriptor
// and file is kept as it is. False, with nothing mapped, when the file is
// shorter than its header or cannot be mapped.
bool irMapHeader(FILE *stream, IRHeaderMap *map);
void irUnmapHeader(IRHeaderMap *map);

// irStillSteady through the mapping of the stream's descriptor; through the
// stream when the mapping is of another descriptor or there is none.
bool irStillSteadyMapped(FILE *stream, const IRHeaderMap &map, const IRSteadyMark &mark);

// The store's I/O, replaceable by tests to inject failures at a chosen call.
namespace veqir {
struct IRIoHooks {
    ssize_t (*pread)(int fd, void *buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void *buffer, size_t count, off_t offset);
    int (*ftruncate)(int fd, off_t length);
};
extern IRIoHooks irIoHooks;

// Turns the IRDEBUG trace switch on again, as a new process finds it.
void irResetTraceSwitch();
} // namespace veqir

#endif // VEQIR_IRBASE_H
