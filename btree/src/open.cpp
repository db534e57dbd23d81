// A handle's life: creating a file, opening it privately (the meta page read
// and checked, the first page's byte-range lock held while it is open) or
// with a segment and a mutex it shares, syncing, the lock calls, closing and
// destroying; and the small calls on a handle.
#include "btree.h"

#include "veq.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace bdb {

namespace {

constexpr size_t kFixedPart = (sizeof(bdb_handle) + 15) & ~size_t(15);

// A plain private handle, with its meta page, reserved area and counters in
// the same block.
bdb_handle *newHandle(const char *path) {
    size_t size = kFixedPart + kPageSize + kReservedSize + kCounterCount * 4;
    auto *block = static_cast<uint8_t *>(VEQCalloc(1, size));
    if (block == nullptr)
        return nullptr;
    bdb_handle *h;
    try {
        h = new (block) bdb_handle();
    } catch (...) {
        VEQFree(block);
        return nullptr;
    }
    h->size = size;
    h->meta = reinterpret_cast<uint32_t *>(block + kFixedPart);
    h->reserved = block + kFixedPart + kPageSize;
    h->info = reinterpret_cast<SegmentInfo *>(h->reserved);
    h->counters = reinterpret_cast<uint32_t *>(h->reserved + kReservedSize);
    h->lengthPages = &h->lengthPrivate;
    h->state = &h->statePrivate;
    h->compare = bdb_dti_compare;
    size_t length = std::strlen(path) + 1;
    h->path = static_cast<char *>(VEQMalloc(length));
    if (h->path == nullptr) {
        h->~bdb_handle();
        VEQFree(block);
        return nullptr;
    }
    std::memcpy(h->path, path, length);
    return h;
}

// Closing the descriptor lets go of the byte-range locks with it. A handle
// that shares a segment has let go of it before.
void freeHandle(bdb_handle *h) {
    cacheClose(h);
    viewFile(h, 0);
    if (h->shared == nullptr) {
        if (h->fd >= 0)
            ::close(h->fd);
        closeJournal(&h->journalFdPrivate);
        delete h->journal;
    }
    VEQFree(h->path);
    h->~bdb_handle();
    VEQFree(h);
}

// A handle that failed to open: out of its segment and group, then freed.
void discard(bdb_handle *h) {
    if (h->shared != nullptr)
        detachHandle(h);
    freeHandle(h);
}

int rangeLockOn(int fd, short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = kPageSize;
    return fcntl(fd, F_OFD_SETLK, &range);
}

int rangeLock(bdb_handle *h, bool lock) {
    return rangeLockOn(h->fd, short(lock ? (h->readOnly ? F_RDLCK : F_WRLCK) : F_UNLCK));
}

int invalidHandle() {
    errno = EINVAL;
    return -1;
}

// A reader that finds a journal left behind plays it back through a
// descriptor of its own that may write, while it alone has the file.
int rollBackForReader(bdb_handle *h) {
    int fd = ::open(h->realPath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(h, BDB_ERR_TRANSACTION_LOG, "db journal recover");
    if (rangeLockOn(fd, F_WRLCK) < 0) {
        ::close(fd);
        return fail(h, BDB_ERR_CANNOT_OPEN, "Database already opened by another process");
    }
    int rc = rollBackFile(h, fd);
    ::close(fd);
    return rc < 0 ? -1 : 0;
}

// Opens the file for a handle that does not find it open in its group: the
// markers taken, a private opener's lock on the first page, and a journal
// left behind played back by an opener that has the file alone.
int openFile(bdb_handle *h) {
    Shared *s = h->shared;
    // Not waiting on a path that names a pipe: only a regular file passes the checks below.
    int flags = O_CLOEXEC | O_NONBLOCK;
    // A reader of a shared file may have to write pages other processes changed.
    bool write = !h->readOnly || h->mode == BDB_SHARED;
    int fd = ::open(h->path, flags | (write ? O_RDWR : O_RDONLY));
    if (fd < 0 && h->readOnly && write && (errno == EACCES || errno == EROFS))
        fd = ::open(h->path, flags | O_RDONLY);
    if (fd < 0)
        return fail(h, errno == ENOENT || errno == ENOTDIR ? BDB_ERR_NO_SUCH_DATABASE : BDB_ERR_CANNOT_OPEN, "open");
    h->fd = fd;
    if (s != nullptr)
        s->fd = fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_dev != h->device || st.st_ino != h->inode)) {
        // Replaced since its path was hashed.
        errno = EAGAIN;
        return fail(h, BDB_ERR_CANNOT_OPEN, "open");
    }
    if (takeMarkers(h, h->segmentCreator) < 0)
        return -1;
    if (h->mode == BDB_PRIVATE) {
        if (h->readOnly && journalPresent(h) && rollBackForReader(h) < 0)
            return -1;
        if (rangeLock(h, true) < 0)
            return fail(h, BDB_ERR_CANNOT_OPEN, "Database already opened by another process");
        h->rangeLocked = true;
        if (s != nullptr)
            s->rangeLocked = true;
        if (!h->readOnly && journalPresent(h) && rollBackFile(h, fd) < 0)
            return -1;
    } else if (h->segmentCreator && journalPresent(h) && rollBackFile(h, fd) < 0) {
        return -1;
    }
    if (s != nullptr)
        s->fileOpen = true;
    return 0;
}

} // namespace

void beginChange(bdb_handle *h) {
    h->changed = true;
    h->info->changing = 1;
    ++h->info->changes;
}

int loadMeta(bdb_handle *h) {
    struct stat st;
    if (fstat(h->fd, &st) < 0)
        return fail(h, BDB_ERR_GENERAL_IO, "meta lseek 0");
    if (!S_ISREG(st.st_mode) || st.st_size < off_t(kPageSize)) {
        errno = EINVAL;
        return fail(h, BDB_ERR_NOT_A_DATABASE, "meta size");
    }
    if (!readAt(h->fd, h->meta, kPageSize, 0))
        return fail(h, BDB_ERR_READ_IO, "meta read");
    if (st.st_size % kPageSize != 0) {
        errno = EINVAL;
        return fail(h, BDB_ERR_BAD_SIZE, "db lseek end");
    }
    *h->lengthPages = h->info->diskPages = uint32_t(std::min<off_t>(st.st_size / kPageSize, UINT32_MAX));
    h->otherByteOrder = false;
    if (h->meta[kMetaMagic] == kMagicReversed) {
        h->otherByteOrder = true;
        reverseWords(h->meta, kMetaWords);
    } else if (h->meta[kMetaMagic] != kMagic) {
        errno = EINVAL;
        return fail(h, BDB_ERR_BAD_MAGIC, "meta magic corrupt");
    }
    h->meta[kMetaMode] = uint32_t(h->mode);
    h->info->otherByteOrder = h->otherByteOrder;
    return 0;
}

void Operation::begin(bool changes) {
    bdb_handle *h = h_;
    if (h == nullptr) {
        errno = EINVAL;
        return;
    }
    if (h->brokenCode != 0) {
        h->lastError = h->brokenCode;
        return;
    }
    if (changes && h->readOnly) {
        h->lastError = BDB_ERR_READ_ONLY;
        return;
    }
    if (h->lock != nullptr) {
        if (h->lock(h) < 0) {
            fail(h, 0, "Failed to lock mutex");
            return;
        }
        locked_ = true;
    }
    if (h->segmentBased) {
        notePending(h);
        // A holder before this one left a change half-done.
        if (h->info->changing != 0 && rollBackSegment(h) < 0) {
            if (h->unlock(h) < 0)
                fail(h, 0, "Failed to unlock mutex");
            return;
        }
    }
    releasePages(h);
    h->changed = false;
    refused_ = false;
}

void Operation::end() {
    if (h_->segmentBased) {
        if (h_->brokenCode == 0)
            segmentEndOperation(h_);
        if (h_->brokenCode == 0) {
            if (h_->changed && !h_->pending) {
                h_->pending = true;
                h_->pendingGeneration = h_->info->generation;
                h_->pendingSyncs = h_->info->syncs;
            }
            h_->info->changing = 0;
        } else {
            freeOverflow(h_);
        }
    }
    h_->changed = false;
    if (locked_ && h_->unlock(h_) < 0)
        fail(h_, 0, "Failed to unlock mutex");
}

int syncHandle(bdb_handle *h) {
    if (h->segmentBased) {
        notePending(h);
        if (h->lost) {
            h->lost = false;
            errno = EIO;
            return fail(h, BDB_ERR_TRANSACTION_LOG, "db changes rolled back");
        }
    }
    // Every page about to be overwritten has its image in the journal, on disk, first.
    std::vector<uint32_t> written;
    dirtyPages(h, written);
    if (*h->state & kStateMetaDirty)
        written.push_back(0);
    if (journalPages(h, written) < 0)
        return -1;
    if (flushCache(h) < 0)
        return -1;
    if (*h->state & kStateMetaDirty) {
        if (writeMeta(h) < 0)
            return -1;
        *h->state &= ~kStateMetaDirty;
    }
    if (fileCalls.fdatasync(h->fd) < 0)
        return fail(h, BDB_ERR_GENERAL_IO, "db force cache fsync");
    if (journalEnd(h) < 0)
        return -1;
    uint32_t pages = highestPageInUse(h) + 1;
    uint32_t &diskPages = h->info->diskPages;
    if (pages != diskPages) {
        // The view never reaches past the file's end.
        if (pages < h->viewPages)
            viewFile(h, pages);
        if (fileCalls.ftruncate(h->fd, off_t(pages) * kPageSize) < 0)
            return fail(h, 0, "db sync truncate");
        diskPages = pages;
        viewFile(h, pages);
    }
    *h->lengthPages = pages;
    ++h->info->syncs;
    h->pending = false;
    bump(h, kSyncs);
    return 0;
}

} // namespace bdb

using namespace bdb;

extern "C" {

int bdb_create(const char *path, int mode, int *error) {
    if (error != nullptr)
        *error = 0;
    if (path == nullptr) {
        errno = EINVAL;
        failWithoutHandle(nullptr, path, BDB_ERR_INVALID_PARAMETER, "Could not create database", error);
        return -1;
    }
    if (lockProcess(nullptr, path, error) < 0)
        return -1;
    struct stat st;
    int code = 0;
    bdb_handle *h = nullptr;
    if (lstat(path, &st) == 0) {
        errno = EEXIST;
        code = BDB_ERR_EXISTS;
    } else if (mode != BDB_SHARED && mode != BDB_PRIVATE) {
        errno = EINVAL;
        code = BDB_ERR_INVALID_PARAMETER;
    } else if ((h = newHandle(path)) == nullptr) {
        errno = ENOMEM;
        code = BDB_ERR_NO_MEMORY;
    } else {
        // A journal an earlier file of this name left must never be played
        // into the new one, which may even get the old one's inode.
        std::string name = path;
        size_t slash = name.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        if (char *full = realpath(dir.c_str(), nullptr)) {
            std::string journal = std::string(full) + "/" + name.substr(slash + 1) + "-journal";
            std::free(full);
            ::unlink(journal.c_str());
        }
        h->mode = mode;
        h->fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (h->fd < 0)
            code = errno == EEXIST ? BDB_ERR_EXISTS : BDB_ERR_CANNOT_CREATE;
    }
    if (h != nullptr && code == 0) {
        bool ok = true;
        if (rangeLock(h, true) < 0) {
            fail(h, BDB_ERR_GENERAL_IO, "db lock");
            ok = false;
        } else {
            h->rangeLocked = true;
            h->meta[kMetaMagic] = kMagic;
            h->meta[kMetaVersion] = 1;
            h->meta[kMetaMode] = uint32_t(mode);
            h->meta[kMetaWord3] = 1;
            h->meta[kBitmapWord] = 1;
            *h->lengthPages = h->info->diskPages = 1;
            ok = writeMeta(h) == 0 && syncHandle(h) == 0;
        }
        if (!ok) {
            // A file that never became a database is not left behind to block the next try.
            code = h->lastError;
            ::unlink(path);
        }
    }
    if (h != nullptr)
        freeHandle(h);
    unlockProcess(nullptr, path);
    if (code != 0) {
        if (error != nullptr)
            *error = code;
        return -1;
    }
    return 0;
}

bdb_handle *bdb_open(const char *path, int, int access, int mode, const bdb_options *options, uintptr_t thread,
                     int *error) {
    bdb_error_fn callback = options != nullptr ? options->callback : nullptr;
    if (error != nullptr)
        *error = 0;
    if (access != BDB_READONLY && access != BDB_READWRITE) {
        errno = EINVAL;
        failWithoutHandle(callback, path, BDB_ERR_INVALID_PARAMETER, "Bad flags parameter", error);
        return nullptr;
    }
    if ((mode != BDB_PRIVATE && mode != BDB_SHARED) || path == nullptr) {
        errno = EINVAL;
        failWithoutHandle(callback, path, BDB_ERR_INVALID_PARAMETER, "Bad mode parameter", error);
        return nullptr;
    }
    if (lockProcess(callback, path, error) < 0)
        return nullptr;
    bdb_handle *h = newHandle(path);
    if (h == nullptr) {
        errno = ENOMEM;
        failWithoutHandle(callback, path, BDB_ERR_NO_MEMORY, "No memory allocating VEQBT handle", error);
        unlockProcess(callback, path);
        return nullptr;
    }
    h->callback = callback;
    h->readOnly = access == BDB_READONLY;
    h->mode = mode;

    // Every failure has been reported (with the code given, when not 0).
    auto failed = [&](int code, const char *step) {
        if (step != nullptr)
            fail(h, code, step);
        if (error != nullptr)
            *error = h->lastError;
        discard(h);
        unlockProcess(callback, path);
        return nullptr;
    };
    if (hashPath(h) < 0 || (mode == BDB_PRIVATE && privateCheck(h) < 0))
        return failed(0, nullptr);
    if (thread != 0) {
        if (joinGroup(h) < 0)
            return failed(0, nullptr);
    } else if (mode == BDB_SHARED) {
        h->shared = new (std::nothrow) Shared();
        if (h->shared == nullptr) {
            errno = ENOMEM;
            return failed(BDB_ERR_NO_MEMORY, "No memory allocating VEQBT handle");
        }
        h->shared->refs = 1;
    }
    if (h->shared != nullptr) {
        h->segmentBased = true;
        h->journal = &h->shared->journal;
        h->journalFd = &h->shared->journalFd;
        h->attach = mode == BDB_SHARED ? sharedAttach : groupAttach;
        h->detach = mode == BDB_SHARED ? sharedDetach : groupDetach;
        h->lock = lockHandle;
        h->unlock = unlockHandle;
        if (h->attach(h) < 0)
            return failed(0, nullptr);
    } else if ((h->journal = new (std::nothrow) JournalView()) == nullptr) {
        errno = ENOMEM;
        return failed(BDB_ERR_NO_MEMORY, "No memory allocating VEQBT handle");
    } else {
        resetView(h->journal);
    }
    if (!h->groupFileOpen && openFile(h) < 0)
        return failed(0, nullptr);
    if (!h->segmentBased || h->segmentCreator) {
        if (loadMeta(h) < 0)
            return failed(0, nullptr);
        if (h->shared != nullptr)
            h->shared->otherByteOrder = h->otherByteOrder;
    } else {
        h->otherByteOrder = h->info->otherByteOrder;
    }
    viewFile(h, h->info->diskPages);
    if (!h->segmentBased && cacheOpen(h, options != nullptr ? options->cache_size : 0) < 0) {
        errno = ENOMEM;
        return failed(BDB_ERR_NO_MEMORY, "meta magic corrupt");
    }
    if (options != nullptr && options->compare != nullptr)
        h->compare = options->compare;
    // The attach left the mutex held, so no other process saw the segment half-filled.
    forceRelease(h->lockState);
    unlockProcess(callback, path);
    return h;
}

int bdb_close(bdb_handle *h) {
    if (h == nullptr)
        return invalidHandle();
    int result = 0;
    if (h->brokenCode != 0) {
        // Its cache may hold half a change: nothing of it is written.
        result = -1;
    } else if (!h->readOnly) {
        Operation op(h, true);
        if (op.refused() || guarded(h, [&] { return syncHandle(h); }) < 0)
            return -1;
    }
    bdb_error_fn callback = h->callback;
    if (lockProcess(callback, h->path, nullptr) < 0)
        return -1;
    // The path outlives the handle for the unlock's report.
    std::string path = h->path;
    if (h->detach != nullptr) {
        if (h->detach(h) < 0)
            result = -1;
    } else if (h->brokenCode == 0) {
        // Synced (or played back by a reader): its journal holds nothing.
        // After a failed change it keeps what the next opener needs to roll
        // the file back.
        removeEmptyJournal(h);
    }
    freeHandle(h);
    unlockProcess(callback, path.c_str());
    return result;
}

int bdb_destroy(bdb_handle *h) {
    if (h == nullptr)
        return invalidHandle();
    if (h->meta[kMetaMode] == BDB_SHARED) {
        errno = EBUSY;
        return fail(h, BDB_ERR_SHARE_VIOLATION, "db destroy");
    }
    bdb_error_fn callback = h->callback;
    if (lockProcess(callback, h->path, nullptr) < 0)
        return -1;
    std::string path = h->path;
    int result = 0;
    if (h->shared != nullptr) {
        // A thread group's file goes when its last member closes it.
        h->shared->destroy = true;
        result = h->detach(h);
    } else {
        // Removed while the lock still keeps other openers out.
        if (::unlink(h->path) < 0) {
            fail(h, BDB_ERR_GENERAL_IO, "db destroy");
            unlockProcess(callback, path.c_str());
            return -1;
        }
        ::unlink(journalPath(h).c_str());
    }
    freeHandle(h);
    unlockProcess(callback, path.c_str());
    return result;
}

int bdb_do_sync(bdb_handle *h) {
    Operation op(h, true);
    if (op.refused())
        return -1;
    return guarded(h, [&] { return syncHandle(h); });
}

int bdb_sync(bdb_handle *h) { return bdb_do_sync(h); }

int bdb_lock(bdb_handle *h, int operation, int) {
    if (h == nullptr)
        return invalidHandle();
    if (h->brokenCode != 0) {
        h->lastError = h->brokenCode;
        return -1;
    }
    if (h->segmentBased) {
        // The mutex shared with the other users of the file, once.
        if (operation == 1)
            return lockHandle(h) < 0 ? fail(h, 0, "Failed to lock mutex") : 0;
        if (operation == 0)
            return unlockHandle(h) < 0 ? fail(h, 0, "Failed to unlock mutex") : 0;
        errno = EINVAL;
        return fail(h, BDB_ERR_INVALID_PARAMETER, "Invalid lock operation");
    }
    if (operation == 1) {
        if (h->rangeLocked)
            return fail(h, BDB_ERR_ALREADY_LOCKED, "db lock");
        if (rangeLock(h, true) < 0)
            return fail(h, BDB_ERR_GENERAL_IO, "db lock");
        h->rangeLocked = true;
        struct stat st;
        if (fstat(h->fd, &st) == 0)
            viewFile(h, std::min(h->info->diskPages, uint32_t(std::min<off_t>(st.st_size / kPageSize, UINT32_MAX))));
        return 0;
    }
    if (!h->rangeLocked)
        return fail(h, BDB_ERR_NOT_LOCKED, "db unlock");
    if (rangeLock(h, false) < 0)
        return fail(h, BDB_ERR_GENERAL_IO, "db unlock");
    h->rangeLocked = false;
    // Another process may now cut the file short, which a view must never outlast.
    viewFile(h, 0);
    return 0;
}

int bdb_transaction(bdb_handle *h, int kind) {
    if (h == nullptr)
        return invalidHandle();
    if (kind < 1 || kind > 3) {
        h->lastError = BDB_ERR_INVALID_PARAMETER;
        return -1;
    }
    return 0;
}

bdb_compare_fn bdb_compare(bdb_handle *h, bdb_compare_fn compare) {
    if (h == nullptr) {
        errno = EINVAL;
        return BDB_COMPARE_ERROR;
    }
    bdb_compare_fn previous = h->compare;
    h->compare = compare != nullptr ? compare : bdb_dti_compare;
    return previous;
}

int bdb_dti_compare(const bdb_datum *a, const bdb_datum *b, bdb_handle *) {
    if (a == b)
        return 0;
    if (a == nullptr)
        return -1;
    if (b == nullptr)
        return 1;
    const auto *x = static_cast<const uint8_t *>(a->data);
    const auto *y = static_cast<const uint8_t *>(b->data);
    int32_t common = a->length < b->length ? a->length : b->length;
    for (int32_t i = 0; i < common; ++i)
        if (x[i] != y[i])
            return int(x[i]) - int(y[i]);
    return (a->length > b->length) - (a->length < b->length);
}

uintptr_t bdb_get_threadid(bdb_handle *h) {
    if (h == nullptr)
        return uintptr_t(invalidHandle());
    return h->threadId;
}

const char *bdb_get_dbname(bdb_handle *h) {
    if (h == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return h->path;
}

void *bdbcpy(const void *source, void *destination, long length) {
    if (length > 0)
        std::memmove(destination, source, size_t(length));
    return destination;
}

int bdb_sigexit(int flag) {
    if (flag != 0)
        return 0;
    errno = EINVAL;
    return -1;
}

} // extern "C"
