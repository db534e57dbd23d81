// The file layer: whole pages in and out at n × 4096, node pages reversed for
// a file of the other byte order and checked as they come in, value pages
// straight through, and the file's extension. Every write of a page the file
// already holds passes through writePages, where the journal saves a page's
// old contents before they are overwritten.
#include "btree.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace bdb {

FileCalls fileCalls = {::pread, ::pwrite, ::ftruncate, ::fallocate, ::fdatasync};

void viewFile(bdb_handle *h, uint32_t pages) {
    // Another process or thread may cut a shared file short under any view.
    if (pages == h->viewPages || (h->segmentBased && pages != 0))
        return;
    void *view = MAP_FAILED;
    if (pages == 0)
        munmap(h->view, size_t(h->viewPages) * kPageSize);
    else if (h->view == nullptr)
        view = mmap(nullptr, size_t(pages) * kPageSize, PROT_READ, MAP_SHARED, h->fd, 0);
    else
        view = mremap(h->view, size_t(h->viewPages) * kPageSize, size_t(pages) * kPageSize, MREMAP_MAYMOVE);
    if (view == MAP_FAILED) {
        // Without a view pages are read by calls; a view that could not move is gone.
        if (pages != 0 && h->view != nullptr)
            munmap(h->view, size_t(h->viewPages) * kPageSize);
        h->view = nullptr;
        h->viewPages = 0;
        return;
    }
    h->view = static_cast<uint8_t *>(view);
    h->viewPages = pages;
}

namespace {

// Moves length bytes at offset by repeating call (a pread or a pwrite) until
// all are through; false with errno set when a call fails or moves nothing.
template <typename Byte, typename Call> bool whole(Byte *at, size_t length, off_t offset, Call call) {
    while (length > 0) {
        ssize_t moved = call(at, length, offset);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0) {
            if (moved == 0)
                errno = EIO;
            return false;
        }
        at += moved;
        offset += moved;
        length -= size_t(moved);
    }
    return true;
}

int readPages(bdb_handle *h, uint32_t first, void *into, size_t length) {
    if (first < h->viewPages && valuePageCount(length) <= h->viewPages - first) {
        std::memcpy(into, h->view + size_t(first) * kPageSize, length);
        return 0;
    }
    if (!readAt(h->fd, into, length, off_t(first) * kPageSize))
        return fail(h, BDB_ERR_READ_IO, "db read");
    return 0;
}

int writePages(bdb_handle *h, uint32_t first, const void *from, size_t length) {
    if (journalBeforeWrite(h, first, valuePageCount(length)) < 0)
        return -1;
    if (!writeAt(h->fd, from, length, off_t(first) * kPageSize))
        return fail(h, BDB_ERR_WRITE_IO, "db write");
    return 0;
}

} // namespace

bool readAt(int fd, void *into, size_t length, off_t offset) {
    auto read = [&](uint8_t *at, size_t n, off_t from) { return fileCalls.pread(fd, at, n, from); };
    return whole(static_cast<uint8_t *>(into), length, offset, read);
}

bool writeAt(int fd, const void *from, size_t length, off_t offset) {
    auto write = [&](const uint8_t *at, size_t n, off_t to) { return fileCalls.pwrite(fd, at, n, to); };
    return whole(static_cast<const uint8_t *>(from), length, offset, write);
}

const char *checkNode(const bdb_handle *h, uint32_t number, const uint8_t *page) {
    const PageHeader *hd = header(page);
    uint32_t pages = *h->lengthPages;
    if (hd->page != number)
        return "page number";
    if (hd->count > kMaxSlots || hd->dataOffset > kPageSize || hd->dataOffset < kHeaderSize + kSlotSize * hd->count)
        return "count or data offset";
    if (hd->leftmost >= pages)
        return "leftmost child";
    const Slot *s = slots(page);
    uint32_t top = kPageSize;
    for (uint32_t i = 0; i < hd->count; ++i) {
        const Slot &r = s[i];
        if (r.keyLength < 1 || r.keyLength > kMaxKey)
            return "key length";
        bool inPages = r.flags & kInValuePages;
        if (inPages ? r.valueLength < kInlineLimit : r.valueLength >= kInlineLimit)
            return "value length";
        uint32_t size = dataSize(r);
        // Each record's data lies directly below that of the record before it.
        if (size > top - hd->dataOffset || r.keyOffset != top - size)
            return "record data";
        if (!inPages && r.value != r.keyOffset + r.keyLength)
            return "value offset";
        if (inPages && (r.value == 0 || r.value >= pages || valuePageCount(r.valueLength) > pages - r.value))
            return "value pages";
        if (r.right >= pages)
            return "right child";
        top -= size;
    }
    if (top != hd->dataOffset)
        return "data offset";
    return nullptr;
}

int readNode(bdb_handle *h, uint32_t number, uint8_t *buffer) {
    if (number == 0 || number >= *h->lengthPages) {
        errno = EINVAL;
        return fail(h, BDB_ERR_NOT_A_DATABASE, "page check");
    }
    if (readPages(h, number, buffer, kPageSize) < 0)
        return -1;
    bump(h, kPageReads);
    if (h->otherByteOrder) {
        // The count decides how many slots are words, so it is checked first.
        reverseWords(buffer, kHeaderSize / 4);
        uint32_t count = header(buffer)->count;
        if (count > kMaxSlots) {
            errno = EINVAL;
            return fail(h, BDB_ERR_NOT_A_DATABASE, "page check");
        }
        reverseWords(buffer + kHeaderSize, size_t(count) * kSlotSize / 4);
    }
    if (checkNode(h, number, buffer) != nullptr) {
        errno = EINVAL;
        return fail(h, BDB_ERR_NOT_A_DATABASE, "page check");
    }
    return 0;
}

int writeNode(bdb_handle *h, uint32_t number, const uint8_t *buffer) {
    bump(h, kPageWrites);
    if (!h->otherByteOrder)
        return writePages(h, number, buffer, kPageSize);
    alignas(8) uint8_t copy[kPageSize];
    std::memcpy(copy, buffer, kPageSize);
    uint32_t count = header(copy)->count;
    reverseWords(copy, kHeaderSize / 4);
    reverseWords(copy + kHeaderSize, size_t(count) * kSlotSize / 4);
    return writePages(h, number, copy, kPageSize);
}

int writeMeta(bdb_handle *h) {
    if (!h->otherByteOrder)
        return writePages(h, 0, h->meta, kPageSize);
    uint32_t copy[kMetaWords];
    std::memcpy(copy, h->meta, kPageSize);
    reverseWords(copy, kMetaWords);
    return writePages(h, 0, copy, kPageSize);
}

int readValue(bdb_handle *h, uint32_t first, void *into, uint32_t length) {
    bump(h, kValueReads);
    return readPages(h, first, into, length);
}

int writeValue(bdb_handle *h, uint32_t first, const void *from, uint32_t length) {
    bump(h, kValueWrites);
    return writePages(h, first, from, length);
}

int extendFile(bdb_handle *h, uint32_t pages) {
    if (pages <= *h->lengthPages)
        return 0;
    uint32_t &diskPages = h->info->diskPages;
    if (pages > diskPages) {
        // The file grows by an eighth at a time (at least 16 pages), so that
        // appending pages costs few calls; each sync cuts it back.
        uint32_t disk = std::max(pages, diskPages + std::max(16u, diskPages / 8));
        disk = std::min(std::max(disk, pages), kMaxPages);
        off_t from = off_t(diskPages) * kPageSize, to = off_t(disk) * kPageSize;
        // The file system finds the new pages' space now, so a full disk
        // shows here and not at a later write.
        if (fileCalls.fallocate(h->fd, 0, from, to - from) < 0) {
            if (errno != EOPNOTSUPP && errno != ENOSYS)
                return fail(h, BDB_ERR_WRITE_IO, "db extend write");
            if (fileCalls.ftruncate(h->fd, to) < 0)
                return fail(h, 0, "db extend file -- ftruncate");
            static const uint8_t zero = 0;
            for (off_t at = from; at < to; at += h->extendStep) {
                ssize_t put;
                do
                    put = fileCalls.pwrite(h->fd, &zero, 1, at);
                while (put < 0 && errno == EINTR);
                if (put < 0)
                    return fail(h, BDB_ERR_WRITE_IO, "db extend write");
                if (put != 1) {
                    errno = EIO;
                    return fail(h, BDB_ERR_WRITE_IO, "db extend short write");
                }
            }
        }
        diskPages = disk;
        viewFile(h, disk);
        bump(h, kExtensions);
    }
    *h->lengthPages = pages;
    return 0;
}

} // namespace bdb
