// The rollback journal "<path>-journal": before a page that the last sync
// left in use is overwritten for the first time since, its image as that sync
// left it goes to the journal, and the journal reaches the disk before the
// overwrite does. A sync flushes the file and then empties the journal. So
// whatever happens to the processes that change the file, playing the
// journal back (images written back, the file cut to its synced length)
// gives the file of the last sync; an image whose checksum fails, a torn
// tail, ends the play-back, as no page was overwritten before its image was
// whole on disk.
//
// Images are written ahead, some at a time, from when pages are first
// changed, and flushed in one go when the first of them must be on disk: an
// eviction then rarely waits for a flush of its own.
//
// Several processes write one journal: where the next image goes and the
// journal's salt lie in the segment; what the last sync left in use each
// process reads from the file's first page, which only a sync overwrites.
#include "btree.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bdb {

namespace {

constexpr off_t entryAt(uint64_t index) { return off_t(sizeof(JournalHeader) + index * kJournalEntrySize); }

// A fast 64-bit checksum, words at a time.
uint64_t checksum(uint64_t seed, const void *data, size_t length) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint64_t h = seed ^ (0x9e3779b97f4a7c15ULL * (length + 1));
    auto mix = [&](uint64_t w) {
        h ^= w * 0xff51afd7ed558ccdULL;
        h = (h << 31 | h >> 33) * 0xc4ceb9fe1a85ec53ULL;
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        mix(w);
    }
    uint64_t tail = 0;
    for (size_t j = 0; i + j < length; ++j)
        tail |= uint64_t(p[i + j]) << (8 * j);
    mix(tail);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

int journalError(bdb_handle *h, const char *step, bool quiet = false) {
    return quiet ? -1 : fail(h, BDB_ERR_TRANSACTION_LOG, step);
}

inline bool bit(const uint32_t *bitmap, uint32_t page) { return (bitmap[page / 32] >> (page % 32)) & 1; }
inline void setBit(uint32_t *bitmap, uint32_t page) { bitmap[page / 32] |= 1u << (page % 32); }

uint64_t salt(const JournalState &js) { return uint64_t(js.saltHigh) << 32 | js.saltLow; }

bool syncData(int fd) {
    int rc;
    do
        rc = fileCalls.fdatasync(fd);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

// The directory's entry for a new journal reaches the disk with the journal.
void syncDirectory(const std::string &path) {
    std::string dir = path.substr(0, path.rfind('/') + 1);
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

int openJournal(bdb_handle *h, bool quiet) {
    if (*h->journalFd >= 0)
        return 0;
    std::string path = journalPath(h);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Readable by no one who cannot read the file.
        struct stat st;
        mode_t mode = fstat(h->fd, &st) == 0 ? (st.st_mode & 0666) : 0600;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            fchmod(fd, mode);
            syncDirectory(path);
        } else if (errno == EEXIST) {
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
    }
    if (fd < 0)
        return journalError(h, "db journal open", quiet);
    *h->journalFd = fd;
    return 0;
}

// The pages the last sync left in use, read from the file's first page when
// the journal has ended since this process last looked.
int refreshView(bdb_handle *h, bool quiet = false) {
    JournalView *v = h->journal;
    if (v->epoch == h->info->journal.epoch)
        return 0;
    std::memset(v->synced, 0, sizeof v->synced);
    std::memset(v->journaled, 0, sizeof v->journaled);
    std::memset(v->durable, 0, sizeof v->durable);
    v->syncedPages = 0;
    v->aheadCount = 0;
    struct stat st;
    if (fstat(h->fd, &st) < 0)
        return journalError(h, "db journal read", quiet);
    if (st.st_size >= off_t(kPageSize)) {
        uint32_t meta[kMetaWords];
        if (!readAt(h->fd, meta, kPageSize, 0))
            return journalError(h, "db journal read", quiet);
        if (meta[kMetaMagic] == kMagicReversed)
            reverseWords(meta, kMetaWords);
        // A file whose first page holds no meta page has no synced state to keep.
        if (meta[kMetaMagic] == kMagic) {
            std::memcpy(v->synced, meta + kBitmapWord, sizeof v->synced);
            for (uint32_t w = kBitmapWords; w-- > 0;) {
                if (v->synced[w] != 0) {
                    v->syncedPages = w * 32 + 32 - uint32_t(__builtin_clz(v->synced[w]));
                    break;
                }
            }
        }
    }
    v->epoch = h->info->journal.epoch;
    return 0;
}

inline bool needsImage(const JournalView *v, uint32_t page) {
    return page < v->syncedPages && bit(v->synced, page) && !bit(v->journaled, page);
}

// Appends the images of pages (each needing one) as the file holds them now.
int appendImages(bdb_handle *h, const uint32_t *pages, size_t count, bool quiet = false) {
    if (count == 0)
        return 0;
    JournalView *v = h->journal;
    JournalState &js = h->info->journal;
    if (openJournal(h, quiet) < 0)
        return -1;
    if (js.entries == 0) {
        // A new journal: a new salt, so images of an older one never pass.
        uint64_t s;
        if (getrandom(&s, sizeof s, 0) != ssize_t(sizeof s))
            s = checksum(uint64_t(getpid()), &v, sizeof v) ^ uint64_t(time(nullptr));
        js.saltLow = uint32_t(s);
        js.saltHigh = uint32_t(s >> 32);
        JournalHeader header = {};
        header.magic = kJournalMagic;
        header.version = kJournalVersion;
        header.salt = s;
        header.device = h->device;
        header.inode = h->inode;
        header.syncedPages = v->syncedPages;
        header.pageSize = kPageSize;
        header.checksum = journalHeaderChecksum(header);
        if (!writeAt(*h->journalFd, &header, sizeof header, 0))
            return journalError(h, "db journal write", quiet);
    }
    constexpr size_t kBatch = 32;
    std::vector<uint8_t> batch(std::min(count, kBatch) * kJournalEntrySize);
    for (size_t done = 0; done < count;) {
        size_t n = std::min(count - done, kBatch);
        for (size_t i = 0; i < n; ++i) {
            uint8_t *entry = batch.data() + i * kJournalEntrySize;
            uint32_t page = pages[done + i];
            if (!readAt(h->fd, entry + sizeof(JournalEntry), kPageSize, off_t(page) * kPageSize))
                return journalError(h, "db journal read", quiet);
            JournalEntry eh = {page, 0, journalEntryChecksum(salt(js), page, entry + sizeof(JournalEntry))};
            std::memcpy(entry, &eh, sizeof eh);
        }
        if (!writeAt(*h->journalFd, batch.data(), n * kJournalEntrySize, entryAt(js.entries)))
            return journalError(h, "db journal write", quiet);
        js.entries += uint32_t(n);
        for (size_t i = 0; i < n; ++i)
            setBit(v->journaled, pages[done + i]);
        done += n;
    }
    return 0;
}

int flushJournal(bdb_handle *h) {
    // The images may be another process's, written through its own descriptor.
    JournalView *v = h->journal;
    if (openJournal(h, false) < 0)
        return -1;
    if (!syncData(*h->journalFd))
        return journalError(h, "db journal sync");
    for (uint32_t w = 0; w < kBitmapWords; ++w)
        v->durable[w] |= v->journaled[w];
    return 0;
}

// Images for the pages (each named once) that need them, then one flush
// when any page that has an image has not had it flushed.
// The images waiting to go ahead go now.
int appendAhead(bdb_handle *h, bool quiet) {
    JournalView *v = h->journal;
    uint32_t count = v->aheadCount;
    v->aheadCount = 0;
    return appendImages(h, v->ahead, count, quiet);
}

template <typename Pages> int protect(bdb_handle *h, const Pages &pages) {
    if (h->journal == nullptr)
        return 0;
    if (refreshView(h) < 0 || appendAhead(h, false) < 0)
        return -1;
    JournalView *v = h->journal;
    std::vector<uint32_t> missing;
    bool flush = false;
    for (uint32_t page : pages) {
        if (page >= v->syncedPages || !bit(v->synced, page))
            continue;
        if (!bit(v->journaled, page))
            missing.push_back(page);
        flush = flush || !bit(v->durable, page);
    }
    if (appendImages(h, missing.data(), missing.size()) < 0)
        return -1;
    return flush ? flushJournal(h) : 0;
}

struct PageRange {
    uint32_t first, count;
    struct Iterator {
        uint32_t page;
        uint32_t operator*() const { return page; }
        Iterator &operator++() {
            ++page;
            return *this;
        }
        bool operator!=(const Iterator &other) const { return page != other.page; }
    };
    Iterator begin() const { return {first}; }
    Iterator end() const { return {first + count}; }
};

} // namespace

uint64_t journalEntryChecksum(uint64_t salt, uint32_t page, const uint8_t *image) {
    return checksum(salt ^ (uint64_t(page) * 0x9e3779b97f4a7c15ULL), image, kPageSize);
}

uint64_t journalHeaderChecksum(const JournalHeader &header) {
    return checksum(kJournalMagic, &header, offsetof(JournalHeader, checksum));
}

std::string journalPath(const bdb_handle *h) { return (h->realPath.empty() ? std::string(h->path) : h->realPath) + "-journal"; }

void journalAhead(bdb_handle *h, uint32_t page) {
    // Only ahead of time: what fails here is done, or reported, before the page is written.
    JournalView *v = h->journal;
    if (v == nullptr || refreshView(h, true) < 0 || !needsImage(v, page))
        return;
    for (uint32_t i = 0; i < v->aheadCount; ++i)
        if (v->ahead[i] == page)
            return;
    v->ahead[v->aheadCount++] = page;
    if (v->aheadCount == kAheadBatch)
        appendAhead(h, true);
}

int journalBeforeWrite(bdb_handle *h, uint32_t first, uint32_t count) {
    return protect(h, PageRange{first, count});
}

int journalPages(bdb_handle *h, const std::vector<uint32_t> &pages) { return protect(h, pages); }

int journalEnd(bdb_handle *h) {
    if (h->journal == nullptr)
        return 0;
    int &fd = *h->journalFd;
    JournalState &js = h->info->journal;
    // Emptied whenever it holds anything: images a process wrote before it
    // died and before it counted them would otherwise outlive this sync.
    if (fd < 0) {
        fd = ::open(journalPath(h).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT)
            return journalError(h, "db journal end");
    }
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) < 0)
            return journalError(h, "db journal end");
        if (st.st_size > 0 && (fileCalls.ftruncate(fd, 0) < 0 || !syncData(fd)))
            return journalError(h, "db journal end");
    }
    js.entries = 0;
    ++js.epoch;
    return 0;
}

bool journalPresent(const bdb_handle *h) {
    struct stat st;
    return stat(journalPath(h).c_str(), &st) == 0 && st.st_size > 0;
}

int rollBackFile(bdb_handle *h, int fd) {
    std::string path = journalPath(h);
    int jfd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (jfd < 0)
        return errno == ENOENT ? 0 : journalError(h, "db journal recover");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{jfd};
    struct stat st;
    if (fstat(jfd, &st) < 0)
        return journalError(h, "db journal recover");
    JournalHeader header;
    bool valid = st.st_size >= off_t(sizeof header) && readAt(jfd, &header, sizeof header, 0) &&
                 header.magic == kJournalMagic && header.version == kJournalVersion &&
                 header.checksum == journalHeaderChecksum(header);
    if (valid && (header.device != h->device || header.inode != h->inode)) {
        // Another file's journal: the file it belonged to is gone or was replaced.
        ::unlink(path.c_str());
        return 0;
    }
    int rolled = 0;
    if (valid) {
        if (header.pageSize != kPageSize || header.syncedPages == 0 || header.syncedPages > kMaxPages) {
            errno = EINVAL;
            return journalError(h, "db journal recover");
        }
        // The first image of each page is the one its sync left; later
        // images of the page (written by a process that did not know of the
        // first) hold what came after.
        std::vector<off_t> image(header.syncedPages, -1);
        std::vector<uint32_t> order;
        alignas(8) uint8_t entry[kJournalEntrySize];
        for (uint64_t i = 0; entryAt(i + 1) <= st.st_size; ++i) {
            if (!readAt(jfd, entry, kJournalEntrySize, entryAt(i)))
                return journalError(h, "db journal recover");
            JournalEntry eh;
            std::memcpy(&eh, entry, sizeof eh);
            if (eh.page >= header.syncedPages ||
                eh.checksum != journalEntryChecksum(header.salt, eh.page, entry + sizeof(JournalEntry)))
                break; // the torn tail
            if (image[eh.page] < 0) {
                image[eh.page] = entryAt(i) + off_t(sizeof(JournalEntry));
                order.push_back(eh.page);
            }
        }
        uint8_t page[kPageSize];
        for (uint32_t p : order) {
            if (!readAt(jfd, page, kPageSize, image[p]) || !writeAt(fd, page, kPageSize, off_t(p) * kPageSize))
                return journalError(h, "db journal recover");
        }
        if (fileCalls.ftruncate(fd, off_t(header.syncedPages) * kPageSize) < 0 || !syncData(fd))
            return journalError(h, "db journal recover");
        rolled = 1;
    }
    // Emptied, not removed: other processes may hold it open.
    if (st.st_size > 0 && (fileCalls.ftruncate(jfd, 0) < 0 || !syncData(jfd)))
        return journalError(h, "db journal recover");
    if (h->info != nullptr) {
        h->info->journal.entries = 0;
        ++h->info->journal.epoch;
    }
    return rolled;
}

void removeEmptyJournal(const bdb_handle *h) {
    std::string path = journalPath(h);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size == 0)
        ::unlink(path.c_str());
}

void resetView(JournalView *view) { view->epoch = UINT32_MAX; }

void closeJournal(int *fd) {
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

int rollBackSegment(bdb_handle *h) {
    segmentClear(h);
    if (rollBackFile(h, h->fd) < 0 || loadMeta(h) < 0)
        return -1;
    SegmentInfo *info = h->info;
    *h->state = 0;
    ++info->generation;
    ++info->changes;
    info->syncsAtRollback = info->syncs;
    info->changing = 0;
    // The views of every process start again from the file.
    ++info->journal.epoch;
    return 0;
}

} // namespace bdb
