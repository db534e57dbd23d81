// Fuzz target: the bytes are a source file that the engine preprocesses in
// process, once with comments removed and once with comments kept.
#include "ppengine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct Scratch {
    std::string path;
    int fd = -1;
    FILE *sink = nullptr;
    Scratch() {
        const char *dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/veqcpp-fuzz-XXXXXX";
        fd = ::mkstemp(path.data());
        sink = std::fopen("/dev/null", "w");
    }
    ~Scratch() {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
        if (sink)
            std::fclose(sink);
    }
};

bool writeAll(int fd, const uint8_t *data, size_t size) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Scratch scratch;
    if (scratch.fd < 0 || scratch.sink == nullptr || !writeAll(scratch.fd, data, size))
        return 0;
    ppSetStreams(scratch.sink, scratch.sink);
    for (bool keepComments : {false, true}) {
        ppSettings = PPSettings{};
        ppSettings.keepComments = keepComments;
        ppInit(scratch.path.c_str());
        ppRun();
        ppTerm();
    }
    ppSetStreams(nullptr, nullptr);
    return 0;
}
