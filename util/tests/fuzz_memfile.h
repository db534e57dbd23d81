// In-memory files for the fuzz targets: the reader opens them by path.
#ifndef VEQU_FUZZ_MEMFILE_H
#define VEQU_FUZZ_MEMFILE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// Writes the whole buffer into an anonymous memory file at construction, aborting on a failed or
// short write. The /proc/self/fd path lets code that opens files by name read the data while the
// object lives.
class MemFile {
  public:
    MemFile(const void *data, size_t size) : fd_(memfd_create("vequfuzz", 0)) {
        if (fd_ < 0 || write(fd_, data, size) != static_cast<ssize_t>(size))
            std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemFile() { close(fd_); }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

#endif
