// irdump FILE: prints an IR file's header, its blocks in file order with
// what each holds, and its free list in list order.
#include "irinspect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: irdump FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-')
        return usage();
    std::vector<char> image;
    if (!irLoadImage(argv[1], &image)) {
        std::fprintf(stderr, "irdump: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    irDumpImage(image.data(), image.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}
