// The record store: header words, whole records, the first-fit allocator
// with its free list, identities of files that take no updates, the IR file
// list and the IRDEBUG traces. Every word and record goes through pread and
// pwrite on the stream's descriptor; file contents are checked before they
// steer a read, a write or a walk.
#include "irbase.h"
#include "irsys.h"

#include "veqtc.h"
#include "vequtenv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sys/mman.h>
#include <memory>
#include <new>
#include <string>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace veqir {
IRIoHooks irIoHooks = {::pread, ::pwrite, ::ftruncate};
} // namespace veqir

using veqir::irIoHooks;

namespace {

// Moves count bytes at offset with pread or pwrite, over short transfers
// and interrupted calls; false on an error or at the end of the file.
template <typename Byte, typename Io> bool transfer(int fd, uint64_t offset, Byte *bytes, size_t count, Io io) {
    while (count > 0) {
        ssize_t done = io(fd, bytes, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        offset += static_cast<uint64_t>(done);
        count -= static_cast<size_t>(done);
    }
    return true;
}

template <typename Byte, typename Io> bool transfer(FILE *stream, uint64_t offset, Byte *bytes, size_t count, Io io) {
    return stream && transfer(fileno(stream), offset, bytes, count, io);
}

uint32_t word(const char *bytes) {
    int32_t value;
    getIntFromBuf(const_cast<char *>(bytes), &value);
    return static_cast<uint32_t>(value);
}

bool readWord(FILE *stream, uint64_t offset, uint32_t *value) {
    char bytes[4];
    if (!irReadAt(stream, offset, bytes, 4))
        return false;
    *value = word(bytes);
    return true;
}

bool writeWords(FILE *stream, uint64_t offset, std::initializer_list<uint32_t> values) {
    char bytes[16];
    char *p = bytes;
    for (uint32_t v : values)
        p = putIntInBuf(p, static_cast<int32_t>(v));
    return irWriteAt(stream, offset, bytes, static_cast<size_t>(p - bytes));
}

// --- Traces ---------------------------------------------------------------
// One switch for the three trace points: the first point whose letter
// IRDEBUG lacks turns them all off for the rest of the process.
std::atomic<bool> g_traceOn{true};

__attribute__((format(printf, 2, 3))) void trace(char letter, const char *format, ...) {
    if (!g_traceOn.load(std::memory_order_relaxed))
        return;
    const char *setting = std::getenv("IRDEBUG");
    if (!setting || !std::strchr(setting, letter)) {
        g_traceOn.store(false, std::memory_order_relaxed);
        return;
    }
    va_list args;
    va_start(args, format);
    veqVprintf(format, args);
    va_end(args);
}

// --- Free-list walks ------------------------------------------------------

// A free block as the list holds it.
struct FreeBlock {
    uint32_t iid = 0;
    uint32_t length = 0;
    uint32_t next = 0;
    uint32_t previous = 0; // the block before it in the list; 0 for the head
};

// Changes of free lists made in this process other than by appends (which
// change the file's length): fits handed out, blocks freed or given back,
// new files, and whatever a failed allocation may have left (see
// FreeListMemory).
std::atomic<uint64_t> g_listChanges{0};

void noteListChange() { g_listChanges.fetch_add(1, std::memory_order_relaxed); }

// Walks the free list from the header's head, checking every block against
// the file before trusting it: inside the file, tag 10, long enough, and no
// more steps than the file can hold blocks. visit answers true to stop.
template <typename Visit>
bool walkFreeList(FILE *stream, uint64_t size, Visit visit) {
    uint32_t iid;
    if (!readWord(stream, IR_HDR_FREE_HEAD, &iid))
        return false;
    uint64_t steps = 0;
    uint64_t most = size > IR_HEADER_SIZE ? (size - IR_HEADER_SIZE) / IR_MIN_BLOCK : 0;
    FreeBlock block;
    while (iid != 0) {
        if (++steps > most || iid < IR_HEADER_SIZE || iid + uint64_t{IR_FREE_BLOCK_HEAD} > size)
            return false;
        char head[IR_FREE_BLOCK_HEAD];
        if (!irReadAt(stream, iid, head, sizeof head))
            return false;
        uint32_t length = word(head);
        if (static_cast<int32_t>(word(head + 4)) != IR_TAG_FREE || length < IR_MIN_BLOCK ||
            iid + uint64_t{length} > size)
            return false;
        block.previous = block.iid;
        block.iid = iid;
        block.length = length;
        block.next = word(head + 8);
        if (visit(block))
            return true;
        iid = block.next;
    }
    return true;
}

// Points the list's link that precedes a block (the header's head, or the
// next word of the block before it) at target.
bool relink(IRFileObject *file, Environment *ev, FILE *stream, uint32_t previous, uint32_t target) {
    if (previous == 0)
        return irSetFreeListHead(file, ev, stream, target) == 0;
    return writeWords(stream, uint64_t{previous} + 8, {target});
}

// The pieces an unwritten block of length bytes at at is appended as,
// each within one page, so that the death of a process, which can cut a
// write where it crosses a page boundary, never leaves a block running past
// the file's end: each piece a whole unwritten block, its first length word
// then making them one. (A piece shorter than a free block's head takes in
// the next page's bytes too; only a block that starts or ends within
// IR_MIN_BLOCK bytes of a boundary has one, which paddingAt keeps from
// happening but in files whose end was left there before.)
std::vector<std::pair<uint64_t, uint32_t>> appendPieces(uint64_t at, uint32_t length) {
    uint64_t end = at + length;
    std::vector<std::pair<uint64_t, uint32_t>> pieces;
    while (at < end) {
        uint64_t cut = std::min(end, (at / IR_PAGE_SIZE + 1) * IR_PAGE_SIZE);
        while (cut - at < IR_MIN_BLOCK && cut < end)
            cut = std::min(end, cut + IR_PAGE_SIZE);
        if (end - cut < IR_MIN_BLOCK)
            cut = end;
        pieces.emplace_back(at, static_cast<uint32_t>(cut - at));
        at = cut;
    }
    return pieces;
}

// Appends an unwritten block {length, -11, zeros} at size, the file's end,
// a piece at a time; after every write the blocks tile the file.
bool appendBlock(FILE *stream, uint64_t size, uint32_t length) {
    std::vector<std::pair<uint64_t, uint32_t>> pieces = appendPieces(size, length);
    uint32_t longest = 0;
    for (const auto &piece : pieces)
        longest = std::max(longest, piece.second);
    std::unique_ptr<char[]> block(new (std::nothrow) char[longest]());
    if (!block)
        return false;
    for (const auto &[at, pieceLength] : pieces) {
        putIntInBuf(putIntInBuf(block.get(), static_cast<int32_t>(pieceLength)), IR_TAG_UNWRITTEN);
        if (!irWriteAt(stream, at, block.get(), pieceLength))
            return false;
    }
    return pieces.size() == 1 || writeWords(stream, size, {length});
}

// The length of the free block an append ending at end takes with it; 0
// when it needs none. A file that ends less than a free block's head past
// a page boundary leaves the append that ends it a piece too short to
// stand alone, and one that ends less than that before a boundary leaves
// the same to the next append; no write order can make those appends
// sound, so the end is moved clear of the boundary, past it.
uint32_t paddingAt(uint64_t end) {
    uint64_t intoPage = end % IR_PAGE_SIZE;
    if (intoPage > 0 && intoPage < IR_MIN_BLOCK)
        return IR_MIN_BLOCK;
    if (intoPage > IR_PAGE_SIZE - IR_MIN_BLOCK)
        return static_cast<uint32_t>(IR_PAGE_SIZE - intoPage + IR_MIN_BLOCK);
    return 0;
}

// Whether a free block's head at at stays within its page, where no death
// tears it.
bool headInPage(uint64_t at) { return at % IR_PAGE_SIZE <= IR_PAGE_SIZE - IR_FREE_BLOCK_HEAD; }

// Whether an append of length bytes to a file of size bytes starts at the
// free block last, which ends the file, rather than at the end, so that the
// free blocks appends take along past a page boundary do not stay on the
// list: when what is appended after it can stand as a block of its own at
// first and its head stays within its page (the file may be cut back to it).
bool absorbs(const FreeBlock &last, uint32_t length, uint64_t size) {
    return uint64_t{last.iid} + last.length == size && uint64_t{last.length} + IR_MIN_BLOCK <= length &&
           headInPage(last.iid);
}

// Appends a block of length bytes at start, with a free block of padding
// bytes after it when padding is not 0, to a file of size bytes: start is
// size, or the free block last (already off the list) that ends the file.
// The two go as one unwritten block first: appended whole, whose start and
// end, both clear of page boundaries, leave its pieces no short one; or
// appended after last, which its tag and then its length then make the
// start of one block. The free block's head is then written inside it,
// where it is only contents; the first length word splits the two; the
// list's head takes the free block last, as *pad. A death between any two
// of these leaves a block at worst off the list. A free block whose head
// would cross a page boundary there goes before the block instead: the
// block's head is written inside the whole, then the free block's head,
// within its page, splits the two in one write. *at is the block's IID.
bool appendAt(IRFileObject *file, Environment *ev, FILE *stream, uint64_t size, const FreeBlock *last,
              uint32_t length, uint32_t padding, FreeBlock *pad, uint64_t *at) {
    uint64_t start = last ? last->iid : size;
    auto whole = static_cast<uint32_t>(length + padding);
    if (!last && !appendBlock(stream, size, whole))
        return false;
    if (last && !(appendBlock(stream, size, static_cast<uint32_t>(start + whole - size)) &&
                  writeWords(stream, start + 4, {static_cast<uint32_t>(IR_TAG_UNWRITTEN)}) &&
                  writeWords(stream, start, {whole})))
        return false;
    *at = start;
    if (padding == 0)
        return true;
    bool before = !headInPage(start + length) && headInPage(start);
    *pad = FreeBlock{static_cast<uint32_t>(before ? start : start + length), padding, 0, 0};
    if (!readWord(stream, IR_HDR_FREE_HEAD, &pad->next))
        return false;
    if (before) {
        *at = start + padding;
        if (!writeWords(stream, *at, {length, static_cast<uint32_t>(IR_TAG_UNWRITTEN)}))
            return false;
    }
    return writeWords(stream, pad->iid, {padding, static_cast<uint32_t>(IR_TAG_FREE), pad->next}) &&
           (before || writeWords(stream, start, {length})) && relink(file, ev, stream, 0, pad->iid);
}

} // namespace

namespace {

// Writes held back while a kept allocator lock lets this thread alone grow
// the file: the blocks it appends, with whatever is written into them (the
// tail), and records written into blocks whose file bytes are no record
// yet (the unreached writes). They reach the file before any other read
// through the same descriptor, with the first write of irWriteAt through it
// and when the lock is given back: the tail in one write, then the
// unreached writes in the order they were made. A block of the tail that
// crosses a page boundary is laid out as pieces that do not, so a death
// that cuts the tail's write where it crosses one leaves whole blocks; a
// death before it leaves the file as it was. A failed write of the tail
// cuts it off again; any failed write refuses every later write through
// the descriptor until irTakeWriteFailure. One per thread: sessions run
// under the kernel's critical section.
struct WriteBatch {
    // Written out whenever they come to this much, so that the same memory
    // serves the whole save.
    static constexpr size_t kMostBytes = size_t{1} << 16;
    struct Unreached {
        uint64_t at;
        size_t from; // where its bytes begin in bytes
        size_t count;
    };
    int fd = -1; // the descriptor whose lock is kept; -1: none
    uint64_t tailAt = 0;
    std::vector<char> tail;
    // The blocks of the tail that go as more than one piece, and room for
    // their contents while their pieces are written.
    std::vector<std::pair<uint64_t, uint32_t>> pieced;
    std::vector<char> piecedBytes;
    std::vector<Unreached> unreached;
    std::vector<char> bytes;
    int failedFd = -1; // writes through it fail until the failure is taken

    bool holds(uint64_t offset, size_t count) const {
        return !tail.empty() && offset >= tailAt && offset + count <= tailAt + tail.size();
    }
    // Writes into the tail, which holds the bytes.
    void putInTail(uint64_t offset, const void *buffer, size_t count) {
        std::memcpy(tail.data() + (offset - tailAt), buffer, count);
    }
    size_t size() const { return tail.size() + bytes.size(); }
};
thread_local WriteBatch t_batch;

bool writeThrough(int fd, uint64_t offset, const char *bytes, size_t count) {
    return transfer(fd, offset, bytes, count, irIoHooks.pwrite);
}

// The unreached writes in the order they were made (see
// irWriteUnreachedAt for those joined): a record's own records go before
// it, so no prefix of them has it reach what is not written yet.
bool writeUnreached(int fd) {
    for (const WriteBatch::Unreached &write : t_batch.unreached)
        if (!writeThrough(fd, write.at, t_batch.bytes.data() + write.from, write.count))
            return false;
    return true;
}

// The tail in one write: a block that crosses a page boundary goes as its
// pieces first and its contents, which join them, after the whole tail.
bool writeTail(int fd) {
    WriteBatch &batch = t_batch;
    batch.piecedBytes.clear();
    for (auto [at, length] : batch.pieced) {
        char *block = batch.tail.data() + (at - batch.tailAt);
        batch.piecedBytes.insert(batch.piecedBytes.end(), block, block + length);
        std::memset(block, 0, length);
        for (auto [pieceAt, pieceLength] : appendPieces(at, length))
            putIntInBuf(putIntInBuf(batch.tail.data() + (pieceAt - batch.tailAt), static_cast<int32_t>(pieceLength)),
                        IR_TAG_UNWRITTEN);
    }
    if (!writeThrough(fd, batch.tailAt, batch.tail.data(), batch.tail.size()))
        return false;
    const char *contents = batch.piecedBytes.data();
    for (auto [at, length] : batch.pieced) {
        if (!writeThrough(fd, at, contents, length))
            return false;
        contents += length;
    }
    return true;
}

// Writes what the batch holds for fd; false when that fails (later writes
// through fd are then refused, and a tail not written is cut off again).
bool settlePending(int fd) {
    if (t_batch.fd < 0 || t_batch.fd != fd || t_batch.size() == 0)
        return true;
    bool written = t_batch.tail.empty() || writeTail(fd);
    if (!written)
        irIoHooks.ftruncate(fd, static_cast<off_t>(t_batch.tailAt));
    written = written && writeUnreached(fd);
    t_batch.tail.clear();
    t_batch.pieced.clear();
    t_batch.unreached.clear();
    t_batch.bytes.clear();
    if (!written)
        t_batch.failedFd = fd;
    return written;
}

bool settlePending(FILE *stream) { return !stream || settlePending(fileno(stream)); }

bool writesRefused(int fd) { return fd >= 0 && t_batch.failedFd == fd; }

// The batch serves fd from now on (whatever it held for another
// descriptor is written first).
void beginBatch(int fd) {
    if (t_batch.fd != fd) {
        settlePending(t_batch.fd);
        t_batch.fd = fd;
        t_batch.tail.reserve(WriteBatch::kMostBytes);
        t_batch.bytes.reserve(WriteBatch::kMostBytes);
    }
}

// Appends an unwritten block of length bytes at size, the file's end, to
// the tail; false when the tail's earlier contents could not be written.
bool appendToTail(int fd, uint64_t size, uint32_t length) {
    if (t_batch.tail.empty() || t_batch.tailAt + t_batch.tail.size() != size ||
        t_batch.size() + length > WriteBatch::kMostBytes) {
        if (!settlePending(fd))
            return false;
        t_batch.tailAt = size;
    }
    size_t at = t_batch.tail.size();
    t_batch.tail.resize(at + length);
    putIntInBuf(putIntInBuf(t_batch.tail.data() + at, static_cast<int32_t>(length)), IR_TAG_UNWRITTEN);
    if (size / IR_PAGE_SIZE != (size + length - 1) / IR_PAGE_SIZE && appendPieces(size, length).size() > 1)
        t_batch.pieced.emplace_back(size, length);
    return true;
}

// The status of the stream's file, once what the batch holds for it is
// written.
bool fileStatus(FILE *stream, struct stat *status) {
    return stream && settlePending(stream) && fstat(fileno(stream), status) == 0;
}

} // namespace

bool irReadAt(FILE *stream, uint64_t offset, void *buffer, size_t count) {
    if (!settlePending(stream))
        return false;
    return transfer(stream, offset, static_cast<char *>(buffer), count, irIoHooks.pread);
}

bool irWriteAt(FILE *stream, uint64_t offset, const void *buffer, size_t count) {
    if (!stream || writesRefused(fileno(stream)))
        return false;
    if (t_batch.fd == fileno(stream) && t_batch.holds(offset, count)) {
        // Into a block appended but not yet written: it reaches the file
        // with the batch, now, as its caller takes it to have.
        t_batch.putInTail(offset, buffer, count);
        return settlePending(stream);
    }
    if (!settlePending(stream))
        return false;
    return transfer(stream, offset, static_cast<const char *>(buffer), count, irIoHooks.pwrite);
}

bool irWriteUnreachedAt(FILE *stream, uint64_t offset, const void *buffer, size_t count) {
    int fd = stream ? fileno(stream) : -1;
    if (fd < 0 || t_batch.fd != fd || writesRefused(fd))
        return irWriteAt(stream, offset, buffer, count);
    if (t_batch.holds(offset, count)) {
        t_batch.putInTail(offset, buffer, count);
        return true;
    }
    if (t_batch.size() + count > WriteBatch::kMostBytes && !settlePending(fd))
        return false;
    // One that goes on where the last one ended joins it in one write, which
    // a death can cut only after what came first; one that ends where the
    // last one begins joins it only within a page, which no death cuts.
    const char *bytes = static_cast<const char *>(buffer);
    WriteBatch::Unreached *last = t_batch.unreached.empty() ? nullptr : &t_batch.unreached.back();
    if (last && last->at + last->count == offset) {
        last->count += count;
        t_batch.bytes.insert(t_batch.bytes.end(), bytes, bytes + count);
    } else if (last && offset + count == last->at && offset / IR_PAGE_SIZE == (last->at + last->count - 1) / IR_PAGE_SIZE) {
        t_batch.bytes.insert(t_batch.bytes.begin() + static_cast<long>(last->from), bytes, bytes + count);
        last->at = offset;
        last->count += count;
    } else {
        t_batch.unreached.push_back({offset, t_batch.bytes.size(), count});
        t_batch.bytes.insert(t_batch.bytes.end(), bytes, bytes + count);
    }
    return true;
}

bool irTakeWriteFailure(FILE *stream) {
    if (!stream || !writesRefused(fileno(stream)))
        return false;
    t_batch.failedFd = -1;
    return true;
}

bool irWriteWords(FILE *stream, uint64_t offset, std::initializer_list<uint32_t> values) {
    return values.size() <= 4 && writeWords(stream, offset, values);
}

bool irFileSize(FILE *stream, uint64_t *size) {
    struct stat status;
    if (!fileStatus(stream, &status))
        return false;
    *size = static_cast<uint64_t>(status.st_size);
    return true;
}

// A header read with no save under way before or after it is either from
// before a save or from after its end: a save that began in between and
// ended before the second look left the header as it leaves the file.
bool irMarkSteady(FILE *stream, IRSteadyMark *mark) {
    constexpr int kTries = 1000;
    for (int i = 1;; ++i) {
        bool saving = irSaveLockHeldElsewhere(stream);
        if (!saving) {
            if (!irReadAt(stream, 0, mark->header, sizeof mark->header))
                break;
            if (!irSaveLockHeldElsewhere(stream) || i >= kTries)
                return true;
        } else if (i >= kTries) {
            return irReadAt(stream, 0, mark->header, sizeof mark->header);
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    std::memset(mark->header, 0, sizeof mark->header);
    return false;
}

// A save's first write is the header's new signature, so a header as
// marked means no save has written anything since.
bool irStillSteady(FILE *stream, const IRSteadyMark &mark) {
    char header[IR_HEADER_SIZE];
    return irReadAt(stream, 0, header, sizeof header) && std::memcmp(header, mark.header, sizeof header) == 0;
}

bool irMapHeader(FILE *stream, IRHeaderMap *map) {
    struct stat status;
    if (!fileStatus(stream, &status)) {
        irUnmapHeader(map);
        return false;
    }
    if (map->header && map->fd == fileno(stream) && map->device == status.st_dev && map->inode == status.st_ino)
        return true;
    irUnmapHeader(map);
    // A file cut below its first page while mapped would fault on the next
    // look; a header is never cut off a file that is still in use.
    if (status.st_size < static_cast<off_t>(IR_HEADER_SIZE))
        return false;
    void *at = mmap(nullptr, IR_HEADER_SIZE, PROT_READ, MAP_SHARED, fileno(stream), 0);
    if (at == MAP_FAILED)
        return false;
    *map = {static_cast<const char *>(at), fileno(stream), status.st_dev, status.st_ino};
    return true;
}

void irUnmapHeader(IRHeaderMap *map) {
    if (map->header)
        munmap(const_cast<char *>(map->header), IR_HEADER_SIZE);
    *map = IRHeaderMap{};
}

bool irStillSteadyMapped(FILE *stream, const IRHeaderMap &map, const IRSteadyMark &mark) {
    if (!map.header || !stream || map.fd != fileno(stream))
        return irStillSteady(stream, mark);
    return std::memcmp(map.header, mark.header, sizeof mark.header) == 0;
}

void veqir::irResetTraceSwitch() { g_traceOn.store(true); }

// --- Header and records ---------------------------------------------------

boolean irWriteHeader(IRFileObject *file, Environment *ev) {
    if (!file->allowUpdates(ev))
        return 0;
    FILE *stream = file->establishUpdateMode(ev);
    noteListChange();
    char header[IR_HEADER_SIZE] = {};
    putIntInBuf(header + IR_HDR_MAGIC, static_cast<int32_t>(IR_MAGIC));
    putIntInBuf(header + IR_HDR_VERSION, static_cast<int32_t>(IR_VERSION));
    return irWriteAt(stream, 0, header, sizeof header) ? 0 : 1;
}

uint32_t irReadLong(FILE *stream, uint32_t offset) {
    uint32_t value;
    return readWord(stream, offset, &value) ? value : 0;
}

uint32_t irGetRootIID(FILE *stream) { return irReadLong(stream, IR_HDR_ROOT); }

uint32_t irGetFreeListHead(FILE *stream) { return irReadLong(stream, IR_HDR_FREE_HEAD); }

boolean irSetRootIID(IRFileObject *file, Environment *ev, uint32_t iid) {
    if (!file->allowUpdates(ev))
        return 0;
    return writeWords(file->establishUpdateMode(ev), IR_HDR_ROOT, {iid}) ? 0 : 1;
}

boolean irSetFreeListHead(IRFileObject *file, Environment *ev, FILE *stream, uint32_t iid) {
    if (!file->allowUpdates(ev))
        return 0;
    return writeWords(stream, IR_HDR_FREE_HEAD, {iid}) ? 0 : 1;
}

extern "C" IR_EXPORT boolean irRead(FILE *stream, uint32_t offset, char *buffer, uint32_t *length) {
    if (!length)
        return 1;
    uint32_t stored;
    if (!readWord(stream, offset, &stored) || stored < IR_BLOCK_HEAD)
        return 1;
    // A record read whole proves itself within the file: a read past the
    // end comes back short. Only an answer without the read asks the size.
    uint32_t capacity = *length;
    if (!buffer || capacity < stored) {
        uint64_t size;
        if (!irFileSize(stream, &size) || offset + uint64_t{stored} > size)
            return 1;
        *length = stored;
        return buffer ? 1 : 0;
    }
    if (!irReadAt(stream, uint64_t{offset} + 4, buffer + 4, stored - 4))
        return 1;
    putIntInBuf(buffer, static_cast<int32_t>(stored));
    *length = stored;
    return 0;
}

namespace {
template <typename Write> boolean writeRecord(IRFileObject *file, Environment *ev, uint32_t iid, const char *buffer,
                                              Write write) {
    if (!buffer || !file->allowUpdates(ev))
        return 1;
    FILE *stream = file->establishUpdateMode(ev);
    uint32_t length = word(buffer);
    if (length < IR_BLOCK_HEAD || !write(stream, iid, buffer, length))
        return 1;
    trace('w', "irWrite size = %ld, IID = %ld\n", static_cast<long>(length), static_cast<long>(iid));
    return 0;
}
} // namespace

boolean irWrite(IRFileObject *file, Environment *ev, uint32_t iid, const char *buffer) {
    return writeRecord(file, ev, iid, buffer, irWriteAt);
}

boolean irWriteUnreached(IRFileObject *file, Environment *ev, uint32_t iid, const char *buffer) {
    return writeRecord(file, ev, iid, buffer, irWriteUnreachedAt);
}

// --- Allocator ------------------------------------------------------------

namespace {

// What this thread learned of a file's free list when it last walked it to
// its end and found no fit, kept up by its own appends since: the lengths
// on it and the block on it that ends the file, if any. The small free
// blocks appends take along gather on the list; without this, every
// allocation would walk past them all. An allocation takes the memory as
// the list's while the file's length and the list's head are as this
// thread left them and no change counted in g_listChanges came between,
// and then only to know that nothing fits: a remembered fit, or a block an
// append would start at, is looked for on the list itself, and an append
// reads the list's head afresh. Within one process it is therefore exact;
// another process that frees a block into a listed one, leaving length and
// head alone, can make it miss a fit, which costs space, never a block.
// Under a kept allocator lock no one else changes the list, so what was
// learned or checked under it holds without looking at the file.
struct FreeListMemory {
    bool known = false;
    bool held = false; // learned or checked under the lock kept now
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    uint32_t head = 0;
    uint64_t changes = 0;
    std::vector<uint32_t> listed;
    bool hasLast = false;
    FreeBlock last;

    // The file allocations go to now; what was known of another is dropped.
    void see(const struct stat &status) {
        if (status.st_dev != device || status.st_ino != inode)
            known = false;
        device = status.st_dev;
        inode = status.st_ino;
    }

    // Whether the memory holds for the file of the stream, whose status
    // see had last, as the file is now.
    bool holds(FILE *stream, const struct stat &status) const {
        uint32_t now;
        return known && changes == g_listChanges.load(std::memory_order_relaxed) &&
               size == static_cast<uint64_t>(status.st_size) && readWord(stream, IR_HDR_FREE_HEAD, &now) &&
               now == head;
    }

    // An append of this thread that ends the file at end took in absorbed
    // and added pad (at the list's head), each when not NULL.
    void noteAppend(const FreeBlock *absorbed, const FreeBlock *pad, uint64_t end) {
        if (absorbed) {
            auto at = std::find(listed.begin(), listed.end(), absorbed->length);
            if (at != listed.end())
                listed.erase(at);
            if (absorbed->previous == 0)
                head = absorbed->next;
        }
        hasLast = pad && uint64_t{pad->iid} + pad->length == end;
        if (hasLast)
            last = *pad;
        if (pad) {
            head = pad->iid;
            listed.push_back(pad->length);
        }
        size = end;
    }
};
thread_local FreeListMemory t_list;

// The allocator core over a file of the given size, which *grown becomes
// when the block was appended; 0 on failure. remembered: t_list holds for
// the file as it is.
uint32_t allocateIn(IRFileObject *file, Environment *ev, FILE *stream, uint32_t length, uint64_t size,
                    uint64_t *grown, bool remembered, IRAllocatorHold *hold = nullptr) {
    if (length < IR_MIN_BLOCK || size < IR_HEADER_SIZE)
        return 0;

    // First fit in list order: an exact length, or one long enough that the
    // rest can stand as a free block of its own. The list is walked only
    // when what this thread remembers of it (see FreeListMemory) does not
    // hold or holds a fit, or, unless the lock is kept, a free block the
    // append would start at.
    auto fits = [length](uint32_t blockLength) {
        return blockLength == length || blockLength > uint64_t{length} + IR_FREE_BLOCK_HEAD;
    };
    bool held = hold && t_batch.fd == fileno(stream);
    FreeListMemory &memory = t_list;
    bool walk = !remembered || std::any_of(memory.listed.begin(), memory.listed.end(), fits) ||
                (!held && memory.hasLast && absorbs(memory.last, length, size));
    FreeBlock fit;
    bool found = false;
    if (walk) {
        memory.known = false;
        memory.listed.clear();
        memory.hasLast = false;
        memory.head = 0;
        memory.changes = g_listChanges.load(std::memory_order_relaxed);
        if (!walkFreeList(stream, size, [&](const FreeBlock &block) {
                found = fits(block.length);
                if (found) {
                    fit = block;
                    return true;
                }
                if (block.previous == 0)
                    memory.head = block.iid;
                memory.listed.push_back(block.length);
                if (uint64_t{block.iid} + block.length == size) {
                    memory.last = block;
                    memory.hasLast = true;
                }
                return false;
            }))
            return 0;
        memory.known = !found;
        memory.held = held;
        memory.size = size;
    }
    if (found)
        noteListChange();
    bool hasLast = memory.hasLast;
    FreeBlock last = memory.last;

    if (found && fit.length == length) {
        if (!relink(file, ev, stream, fit.previous, fit.next))
            return 0;
    } else if (found && !headInPage(uint64_t{fit.iid} + length)) {
        // The rest's head would cross a page boundary, where a death could
        // tear a later write of it: the back part is handed out instead,
        // marked while it is still the free block's contents, and the free
        // block, where it stands, shrinks to the rest with one word.
        uint32_t at = fit.iid + fit.length - length;
        if (!writeWords(stream, at, {length, static_cast<uint32_t>(IR_TAG_UNWRITTEN)}) ||
            !writeWords(stream, fit.iid, {fit.length - length}))
            return 0;
        return at;
    } else if (found) {
        // The rest becomes a free block first, unlinked; the old block is cut
        // to the request while still linked; the link moves to the rest; only
        // then is the front part marked as handed out.
        uint32_t rest = fit.iid + length;
        if (!writeWords(stream, rest, {fit.length - length, static_cast<uint32_t>(IR_TAG_FREE), fit.next}) ||
            !writeWords(stream, fit.iid, {length}) || !relink(file, ev, stream, fit.previous, rest))
            return 0;
    } else {
        // Grow the file by the block, from the free block that ends it when
        // that can be taken in, and by the free block it takes along, if
        // any. All but a lone unwritten block at the end is written at
        // once, after what the tail holds, since the tail lays out unwritten
        // blocks only. A failed write leaves the file as long as it was,
        // but for a free block taken off the list.
        // (Once a held-back write failed, the length known may be past the
        // file's end: nothing is written or cut until the failure is taken.)
        bool absorbing = hasLast && absorbs(last, length, size);
        uint64_t start = absorbing ? last.iid : size;
        uint32_t padding = paddingAt(start + length);
        uint64_t end = start + length + padding;
        if (end > UINT32_MAX || writesRefused(fileno(stream)))
            return 0;
        FreeBlock pad;
        uint64_t at = start;
        if (held && padding == 0 && !absorbing) {
            if (!appendToTail(fileno(stream), size, length))
                return 0;
        } else if (!settlePending(stream) ||
                   (absorbing && !relink(file, ev, stream, last.previous, last.next))) {
            return 0;
        } else if (!appendAt(file, ev, stream, size, absorbing ? &last : nullptr, length, padding, &pad, &at)) {
            irIoHooks.ftruncate(fileno(stream), static_cast<off_t>(start));
            return 0;
        }
        memory.noteAppend(absorbing ? &last : nullptr, padding ? &pad : nullptr, end);
        file->appended(ev, size, end);
        *grown = end;
        return static_cast<uint32_t>(at);
    }
    if (!writeWords(stream, fit.iid, {length, static_cast<uint32_t>(IR_TAG_UNWRITTEN)}))
        return 0;
    return fit.iid;
}

// The allocation's end when it failed: what it may have changed is no
// longer what this thread remembers.
uint32_t forgetOnFailure(uint32_t iid) {
    if (iid == 0) {
        t_list.known = false;
        noteListChange();
    }
    return iid;
}

} // namespace

uint32_t irAllocBlock(IRFileObject *file, Environment *ev, FILE *stream, uint32_t length) {
    struct stat status;
    if (!fileStatus(stream, &status))
        return 0;
    t_list.see(status);
    auto size = static_cast<uint64_t>(status.st_size);
    return forgetOnFailure(allocateIn(file, ev, stream, length, size, &size, t_list.holds(stream, status)));
}

boolean irFreeBlock(IRFileObject *file, Environment *ev, FILE *stream, uint32_t iid) {
    noteListChange();
    uint64_t size;
    if (!irFileSize(stream, &size) || iid < IR_HEADER_SIZE || iid + uint64_t{IR_FREE_BLOCK_HEAD} > size)
        return 1;
    char head[IR_BLOCK_HEAD];
    if (!irReadAt(stream, iid, head, sizeof head))
        return 1;
    uint32_t length = word(head);
    auto tag = static_cast<int32_t>(word(head + 4));
    if (tag == IR_TAG_FREE || !irIsKnownTag(tag) || length < IR_MIN_BLOCK || iid + uint64_t{length} > size)
        return 1;

    uint32_t head0;
    if (!readWord(stream, IR_HDR_FREE_HEAD, &head0))
        return 1;
    FreeBlock left, right;
    bool hasLeft = false, hasRight = false, overlaps = false;
    uint64_t end = uint64_t{iid} + length;
    if (!walkFreeList(stream, size, [&](const FreeBlock &block) {
            uint64_t blockEnd = uint64_t{block.iid} + block.length;
            if (block.iid < end && blockEnd > iid) {
                overlaps = true;
                return true;
            }
            if (blockEnd == iid) {
                left = block;
                hasLeft = true;
            } else if (block.iid == end) {
                right = block;
                hasRight = true;
            }
            return hasLeft && hasRight;
        }) ||
        overlaps)
        return 1;

    if (hasLeft && hasRight) {
        uint32_t merged = left.length + length + right.length;
        if (right.previous == left.iid)
            return writeWords(stream, left.iid, {merged, static_cast<uint32_t>(IR_TAG_FREE), right.next}) ? 0 : 1;
        if (!relink(file, ev, stream, right.previous, right.next))
            return 1;
        return writeWords(stream, left.iid, {merged}) ? 0 : 1;
    }
    if (hasLeft)
        return writeWords(stream, left.iid, {left.length + length}) ? 0 : 1;
    // A free block's head that crosses a page boundary could be torn by a
    // death during any later write of it: a block whose head would is left
    // as it is, off the list (a leak), when no free block before it takes
    // it in.
    if (!headInPage(iid))
        return 0;
    if (hasRight) {
        // The freed block stands as a free block of its own length before it
        // takes the right neighbour's place and then grows over it.
        if (!writeWords(stream, iid, {length, static_cast<uint32_t>(IR_TAG_FREE), right.next}) ||
            !relink(file, ev, stream, right.previous, iid))
            return 1;
        return writeWords(stream, iid, {length + right.length}) ? 0 : 1;
    }
    if (!writeWords(stream, iid, {length, static_cast<uint32_t>(IR_TAG_FREE), head0}))
        return 1;
    return irSetFreeListHead(file, ev, stream, iid);
}

uint32_t irMalloc(IRFileObject *file, Environment *ev, uint32_t length) {
    if (!file->allowUpdates(ev))
        return irMallocReadOnly(file, ev, length);
    FILE *stream = file->establishUpdateMode(ev);
    uint32_t iid = 0;
    if (irLockAllocatorWaiting(stream) == 0) {
        iid = irAllocBlock(file, ev, stream, length);
        if (irUnlockAllocator(stream) != 0)
            iid = 0;
    }
    trace('m', "irMalloc size = %ld, IID = %ld\n", static_cast<long>(length), static_cast<long>(iid));
    return iid;
}

namespace {
int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}
} // namespace

uint32_t irMallocHolding(IRFileObject *file, Environment *ev, uint32_t length, IRAllocatorHold *hold) {
    if (!file->allowUpdates(ev))
        return irMalloc(file, ev, length);
    FILE *stream = file->establishUpdateMode(ev);
    if (hold->stream != stream)
        irReleaseAllocator(hold);
    uint32_t iid = 0;
    if (hold->stream || irLockAllocatorWaiting(stream) == 0) {
        if (!hold->stream) {
            beginBatch(fileno(stream));
            hold->stream = stream;
            hold->since = monotonicNs();
            hold->size = 0;
        }
        // Only allocations under the lock change the file's length or its
        // free list, so the length taken once under it, and what is
        // remembered of the list then, hold until it is given back.
        struct stat status;
        if (hold->size == 0 && fileStatus(stream, &status)) {
            t_list.see(status);
            t_list.held = t_list.holds(stream, status);
            hold->size = static_cast<uint64_t>(status.st_size);
        }
        bool remembered = t_list.known && t_list.held &&
                          t_list.changes == g_listChanges.load(std::memory_order_relaxed);
        if (hold->size != 0)
            iid = forgetOnFailure(allocateIn(file, ev, stream, length, hold->size, &hold->size, remembered, hold));
        if (iid == 0)
            hold->size = 0;
        if (monotonicNs() - hold->since >= IRAllocatorHold::kLongestNs && !irReleaseAllocator(hold))
            iid = 0;
    }
    trace('m', "irMalloc size = %ld, IID = %ld\n", static_cast<long>(length), static_cast<long>(iid));
    return iid;
}

bool irReleaseAllocator(IRAllocatorHold *hold) {
    FILE *stream = std::exchange(hold->stream, nullptr);
    if (!stream)
        return true;
    bool settled = settlePending(stream);
    if (t_batch.fd == fileno(stream))
        t_batch.fd = -1;
    return irUnlockAllocator(stream) == 0 && settled;
}

bool irSettleHeld(IRAllocatorHold *hold) { return settlePending(hold->stream); }

namespace {

// Runs core (stream -> failed) under the allocator lock of a file that
// takes updates; failed when the lock cannot be had or given back.
template <typename Core> boolean underAllocatorLock(IRFileObject *file, Environment *ev, Core core) {
    FILE *stream = file->establishUpdateMode(ev);
    boolean rc = 1;
    if (irLockAllocatorWaiting(stream) == 0) {
        rc = core(stream);
        if (irUnlockAllocator(stream) != 0)
            rc = 1;
    }
    return rc;
}

} // namespace

boolean irFree(IRFileObject *file, Environment *ev, uint32_t iid) {
    if (!file->allowUpdates(ev))
        return 0;
    boolean rc = underAllocatorLock(file, ev, [&](FILE *stream) { return irFreeBlock(file, ev, stream, iid); });
    trace('m', "irFree IID = %ld, rc = %d\n", static_cast<long>(iid), rc);
    return rc;
}

namespace {

// Takes the first listed free block that match accepts off the list;
// false, with nothing changed, when none is listed.
template <typename Match>
bool unlinkListed(IRFileObject *file, Environment *ev, FILE *stream, uint64_t size, Match match) {
    FreeBlock found;
    bool listed = false;
    if (!walkFreeList(stream, size, [&](const FreeBlock &block) {
            listed = match(block);
            found = block;
            return listed;
        }) ||
        !listed)
        return false;
    return relink(file, ev, stream, found.previous, found.next);
}

} // namespace

boolean irGiveBack(IRFileObject *file, Environment *ev, uint32_t iid) {
    if (!file->allowUpdates(ev))
        return 0;
    return underAllocatorLock(file, ev, [&](FILE *stream) -> boolean {
        uint64_t size;
        char head[IR_BLOCK_HEAD];
        if (!irFileSize(stream, &size) || !irReadAt(stream, iid, head, sizeof head) ||
            static_cast<int32_t>(word(head + 4)) != IR_TAG_UNWRITTEN)
            return 1;
        // The free block the block's append took with it, after it or
        // before it, goes with it; the file is never cut to an end the next
        // append could not start at.
        noteListChange();
        uint64_t end = uint64_t{iid} + word(head);
        auto endsFile = [&](const FreeBlock &block) { return block.iid == end && end + block.length == size; };
        uint64_t cut = iid;
        if (!walkFreeList(stream, size, [&](const FreeBlock &block) {
                if (uint64_t{block.iid} + block.length != iid)
                    return false;
                cut = block.iid;
                return true;
            }))
            return 1;
        auto before = [&](const FreeBlock &block) { return block.iid == cut; };
        if (headInPage(cut) && (end == size || unlinkListed(file, ev, stream, size, endsFile))) {
            if (cut != iid && !unlinkListed(file, ev, stream, size, before))
                return 1;
            return irIoHooks.ftruncate(fileno(stream), static_cast<off_t>(cut)) == 0 ? 0 : 1;
        }
        return irFreeBlock(file, ev, stream, iid);
    });
}

// --- Sequences and identities of read-only files ---------------------------

veqSequence *irNewSequence(size_t elementSize, unsigned long maximum) {
    auto *sequence = static_cast<veqSequence *>(VEQMalloc(sizeof(veqSequence)));
    if (!sequence)
        return nullptr;
    sequence->_maximum = maximum;
    sequence->_length = 0;
    sequence->_buffer = VEQCalloc(maximum, elementSize);
    if (!sequence->_buffer && maximum > 0 && elementSize > 0) {
        VEQFree(sequence);
        return nullptr;
    }
    return sequence;
}

IRMallocInfo *irNewMallocInfo(FILE *stream) {
    uint64_t size;
    if (!irFileSize(stream, &size) || size > UINT32_MAX)
        return nullptr;
    auto *info = static_cast<IRMallocInfo *>(VEQMalloc(sizeof(IRMallocInfo)));
    if (info)
        info->nextIID = size == 0 ? IR_HEADER_SIZE : static_cast<uint32_t>(size);
    return info;
}

uint32_t irMallocReadOnly(IRFileObject *file, Environment *ev, uint32_t length) {
    IRMallocInfo *info = file->mallocInfo(ev);
    if (!info) {
        info = irNewMallocInfo(file->filehandle(ev));
        if (!info)
            return 0;
        file->setMallocInfo(ev, info);
    }
    // Identities never wrap round into the file's own offsets.
    if (uint64_t{info->nextIID} + length > UINT32_MAX)
        return 0;
    uint32_t iid = info->nextIID;
    info->nextIID += length;
    return iid;
}

// --- Multibyte text and the file list ---------------------------------------

boolean irIsDbcsChar(const char *position) { return position && irCharLength(position) > 1 ? 1 : 0; }

size_t irCharLength(const char *position) {
    std::mbstate_t state{};
    size_t length = std::mbrlen(position, MB_CUR_MAX, &state);
    return length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length < 1 ? 1 : length;
}

namespace {

char g_defaultFileList[] = "veq.ir";

// The environment, else the configuration file through the library's own
// copy of the reader, else the default; kept as found.
char *fileList() {
    static char *list = [] {
        char *names = std::getenv("VEQIR");
        if (names && *names)
            return names;
        names = vequtgetenv("VEQIR", "veqir");
        if (names && *names)
            return names;
        return g_defaultFileList;
    }();
    return list;
}

// The last non-empty name of the list; a ";" inside a multibyte character
// separates nothing.
std::string lastName(const char *list) {
    const char *start = list, *last = list;
    size_t lastLength = 0;
    const char *p = list;
    while (*p) {
        if (irIsDbcsChar(p)) {
            p += irCharLength(p);
            continue;
        }
        if (*p == ';') {
            if (p > start) {
                last = start;
                lastLength = static_cast<size_t>(p - start);
            }
            start = p + 1;
        }
        ++p;
    }
    if (p > start) {
        last = start;
        lastLength = static_cast<size_t>(p - start);
    }
    return std::string(last, lastLength);
}

} // namespace

extern "C" IR_EXPORT char *irGetFileNames(void) { return fileList(); }

extern "C" IR_EXPORT char *irGetLastFileName(void) {
    static std::string name = lastName(fileList());
    return name.data();
}
