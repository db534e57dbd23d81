// Emit files opened to append. Every class of a source reopens its file to
// append a few tens of kilobytes; opened by path and written at every close,
// the kernel would take each class's text in small pages of its cache, which
// costs several times what a large write costs per byte. So the file is
// opened once and kept for the compile, and what the classes append is
// gathered and written in large pieces, in the order it was appended. The
// gathered text reaches the file before the path is opened any other way,
// when an emitter is unloaded or has had its last entry, when the path names
// another file, and at the end of the compile.
#include "internal.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veqcimpl {
namespace {

constexpr size_t kGathered = 512 * 1024;

// One file opened to append. Its slot among the kept files and each stream
// open on it hold it; once out of its slot it gathers nothing more, and
// streams still open write through.
struct AppendFile {
    char path[VEQT_PATH_SIZE];
    dev_t device;
    ino_t inode;
    int fd;
    off_t end;         // the file's end, with what is gathered
    char *gathered;    // kGathered bytes, taken at the first append
    size_t length;     // of them in use
    int holders;       // the slot and the open streams
    bool kept;
    AppendFile *next;  // in g_live
};

// Every file still held, also by a stream a plug-in never closed.
AppendFile *g_live = nullptr;
AppendFile *g_slots[4];
unsigned long g_used[4];
unsigned long g_clock = 0;

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Writes what is gathered; false (errno set) when the file took less.
bool writeGathered(AppendFile &f) {
    size_t length = f.length;
    f.length = 0;
    return writeAll(f.fd, f.gathered, length);
}

void drop(AppendFile *f) {
    if (--f->holders > 0)
        return;
    for (AppendFile **link = &g_live; *link != nullptr; link = &(*link)->next)
        if (*link == f) {
            *link = f->next;
            break;
        }
    close(f->fd);
    std::free(f->gathered);
    delete f;
}

ssize_t appendTo(void *cookie, const char *data, size_t size) {
    auto *f = static_cast<AppendFile *>(cookie);
    if (f->length + size > kGathered && f->length > 0 && !writeGathered(*f))
        return -1;
    if (f->gathered == nullptr && f->kept)
        f->gathered = static_cast<char *>(std::malloc(kGathered));
    if (!f->kept || f->gathered == nullptr || size > kGathered) {
        if (!writeAll(f->fd, data, size))
            return -1;
    } else {
        std::memcpy(f->gathered + f->length, data, size);
        f->length += size;
    }
    f->end += static_cast<off_t>(size);
    return static_cast<ssize_t>(size);
}

// Every write goes to the end, as on a descriptor opened to append, so the
// position told is the end; a position set is taken as set.
int seekIn(void *cookie, off64_t *position, int whence) {
    auto *f = static_cast<AppendFile *>(cookie);
    if (whence != SEEK_SET)
        *position += f->end;
    return 0;
}

int closeOn(void *cookie) {
    auto *f = static_cast<AppendFile *>(cookie);
    bool written = f->holders > 1 || f->length == 0 || writeGathered(*f);
    drop(f);
    return written ? 0 : -1;
}

FILE *streamOn(AppendFile *f) {
    cookie_io_functions_t io{nullptr, appendTo, seekIn, closeOn};
    FILE *stream = fopencookie(f, "w", io);
    if (stream == nullptr)
        return nullptr;
    ++f->holders;
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
    return stream;
}

// Takes the file out of its slot, writing what it gathered; false (errno
// set) when that write failed.
bool release(int slot) {
    AppendFile *f = g_slots[slot];
    if (f == nullptr)
        return true;
    g_slots[slot] = nullptr;
    bool written = f->length == 0 || writeGathered(*f);
    f->kept = false;
    drop(f);
    return written;
}

int slotOf(const char *path) {
    for (int i = 0; i < 4; ++i)
        if (g_slots[i] != nullptr && std::strcmp(g_slots[i]->path, path) == 0)
            return i;
    return -1;
}

// A write that failed after its class was closed is the disk-full error of
// the file it was for.
[[noreturn]] void gatheredWriteFailed(const char *path) {
    copyPath(veqtoutPath, path);
    veqtmrifatal(veqtfilePath, 0, kMsgDiskFull);
}

AppendFile *openFile(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        openFailed(path);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        openFailed(path);
    }
    auto *f = new AppendFile{};
    copyPath(f->path, path);
    f->device = info.st_dev;
    f->inode = info.st_ino;
    f->fd = fd;
    f->end = info.st_size;
    f->holders = 1;
    f->kept = true;
    f->next = g_live;
    g_live = f;
    return f;
}

} // namespace

FILE *openAppending(const char *path, const PathLook &look) {
    int slot = slotOf(path);
    if (slot >= 0 && (!look.found || g_slots[slot]->device != look.info.st_dev ||
                      g_slots[slot]->inode != look.info.st_ino)) {
        // Removed or replaced: what was gathered belongs to the old file.
        if (!release(slot))
            gatheredWriteFailed(path);
        slot = -1;
    }
    if (slot < 0) {
        slot = 0;
        for (int i = 0; i < 4; ++i) {
            if (g_slots[i] == nullptr) {
                slot = i;
                break;
            }
            if (g_used[i] < g_used[slot])
                slot = i;
        }
        const char *evicted = g_slots[slot] != nullptr ? g_slots[slot]->path : nullptr;
        char evictedPath[VEQT_PATH_SIZE] = "";
        if (evicted != nullptr)
            copyPath(evictedPath, evicted);
        if (!release(slot))
            gatheredWriteFailed(evictedPath);
        g_slots[slot] = openFile(path);
    }
    g_used[slot] = ++g_clock;
    FILE *stream = streamOn(g_slots[slot]);
    if (stream == nullptr)
        openFailed(path);
    return stream;
}

void releaseAppending(const char *path) {
    int slot = slotOf(path);
    if (slot >= 0 && !release(slot))
        gatheredWriteFailed(path);
}

void finishAppending() {
    for (AppendFile *f : g_slots)
        if (f != nullptr && f->length > 0 && !writeGathered(*f))
            gatheredWriteFailed(f->path);
}

bool forgetAppending() {
    bool written = true;
    for (int i = 0; i < 4; ++i)
        written = release(i) && written;
    return written;
}

} // namespace veqcimpl
