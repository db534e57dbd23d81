// Fuzz target: the bytes are a source file that the engine preprocesses in
// process, once with comments removed and once with comments kept. The file
// sits in a directory that is also the include directory, beside a fixed
// other.idl; its own name is random, so it can include other.idl but hardly
// itself.
#include "ppengine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct Scratch {
    std::string dir;
    std::string path;
    std::string other;
    int fd = -1;
    FILE *sink = nullptr;
    Scratch() {
        const char *tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/veqcpp-fuzz-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr)
            return;
        other = dir + "/other.idl";
        if (FILE *f = std::fopen(other.c_str(), "w")) {
            std::fputs("other\n#define OTHER(a) [a]\n#pragma other\n", f);
            std::fclose(f);
        }
        path = dir + "/input-XXXXXX";
        fd = ::mkstemp(path.data());
        sink = std::fopen("/dev/null", "w");
    }
    ~Scratch() {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
        ::unlink(other.c_str());
        ::rmdir(dir.c_str());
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
    ppClearIncludeDirs();
    addIncludeDir(scratch.dir.c_str());
    for (bool keepComments : {false, true}) {
        ppSettings = PPSettings{};
        ppSettings.keepComments = keepComments;
        ppDefineText("FUZZ", "1", 0);
        ppDefineText("F(a,b)", "a##b #a", 0);
        ppInit(scratch.path.c_str());
        ppRun();
        ppTerm();
    }
    ppClearIncludeDirs();
    ppSetStreams(nullptr, nullptr);
    return 0;
}
