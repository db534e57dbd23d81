// The file layer under source input: open an existing file for reading, read
// into a buffer, close. A directory is refused at open, as a file that cannot
// be read as source text; include candidates must be regular files.
#include "ppengine.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int sysOpenRead(const char *path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// A failed read counts as 0 bytes, with errno telling why.
long sysRead(int fd, void *buf, unsigned long count) {
    ssize_t n;
    do {
        n = ::read(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : static_cast<long>(n);
}

void sysClose(int fd) {
    if (fd >= 0)
        ::close(fd);
}

bool sysIsRegularFile(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
