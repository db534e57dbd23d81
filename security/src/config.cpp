// The lock that marks a security configuration in progress: an
// open-file-description write lock on "veqsec_config_sem" in the security
// directory. The lock goes with the process that holds it, so a file left
// by a process that died counts as absent.
#include "security.h"

#include "veq.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

constexpr char kLockName[] = "veqsec_config_sem";

// The lock file's path, making the security directory (0700) when it is
// missing; empty with errno set on failure.
std::string lockPath(bool make) {
    Environment local{};
    char *directory = getQualifiedVEQPath(&local, nullptr);
    veqExceptionFree(&local);
    if (directory == nullptr) {
        errno = ENAMETOOLONG;
        return {};
    }
    std::string path = directory;
    VEQFree(directory);
    if (make && ::mkdir(path.c_str(), 0700) < 0 && errno != EEXIST)
        return {};
    return path + kLockName;
}

// A lock file made by another user is not trusted to say anything, except
// one of the superuser's when only reading it.
bool trusted(int fd, bool reading) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_uid == ::geteuid() || (reading && st.st_uid == 0));
}

struct flock wholeFile(short type) {
    struct flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

int fail(int error) {
    veqsec::raiseAndDrop("INTERNAL", veqsec_map_os_error(error), VEQSEC_HERE);
    return error;
}

} // namespace

extern "C" {

int veqsec_config_set_in_progress(int *handle) {
    std::string path = lockPath(true);
    if (path.empty())
        return fail(errno);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errno);
    if (!trusted(fd, false)) {
        ::close(fd);
        return fail(EACCES);
    }
    struct flock range = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &range) < 0) {
        int error = errno == EAGAIN || errno == EACCES ? EEXIST : errno;
        ::close(fd);
        return fail(error);
    }
    veqsec::ProcessState &s = veqsec::state();
    std::lock_guard<std::mutex> lock(s.configMutex);
    s.configHandle = fd;
    if (handle != nullptr)
        *handle = fd;
    return 0;
}

int veqsec_config_set_complete(void) {
    veqsec::ProcessState &s = veqsec::state();
    std::lock_guard<std::mutex> lock(s.configMutex);
    if (s.configHandle < 0) {
        veqsec::raiseAndDrop("BAD_OPERATION", VEQSEC_ERRCODE_NoSemaphore, VEQSEC_HERE);
        return EBADF;
    }
    int fd = s.configHandle;
    s.configHandle = -1;
    if (::close(fd) < 0)
        return fail(errno);
    return 0;
}

int veqsec_config_in_progress(void) {
    std::string path = lockPath(false);
    if (path.empty())
        return 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock range = wholeFile(F_WRLCK);
    bool held = trusted(fd, true) && ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    ::close(fd);
    return held ? 1 : 0;
}

} // extern "C"
