// ircheck FILE: checks an IR file's store, its definitions and the name
// index its header names, and prints one line per finding. Exit status 0
// when it found no error (leaks, warnings and notes are allowed), 1 when it
// found errors, 2 when the file could not be read.
#include "irinspect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: ircheck FILE\n");
        return 2;
    }
    const char *path = argv[1];
    std::vector<char> image;
    if (!irLoadImage(path, &image)) {
        std::fprintf(stderr, "ircheck: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    auto print = [&](IRFindingKind kind, const std::string &text) {
        std::printf("%s: %s: %s\n", path, irFindingKindName(kind), text.c_str());
    };
    IRCheckCounts store = irCheckImage(image.data(), image.size(), print);
    IRCheckCounts definitions = irCheckDefinitions(image.data(), image.size(), print);
    IRCheckCounts index = irCheckIndexOf(path, image.data(), image.size(), print);
    if (std::fflush(stdout) != 0)
        return 2;
    return store.errors + definitions.errors + index.errors ? 1 : 0;
}
