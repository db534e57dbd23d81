// irdump FILE: prints an IR file's header, its blocks in file order with
// what each holds, and its free list in list order. irdump -i FILE prints
// the name index the file's header names instead: page 0, the directory
// pages and each bucket's chain with its entries. irdump -t FILE prints the
// tree of its definitions.
#include "irinspect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: irdump [-i | -t] FILE\n");
    return 2;
}

bool load(const char *path, std::vector<char> *image) {
    if (irLoadImage(path, image))
        return true;
    std::fprintf(stderr, "irdump: %s: %s\n", path, std::strerror(errno));
    return false;
}

} // namespace

int main(int argc, char **argv) {
    bool index = argc == 3 && std::strcmp(argv[1], "-i") == 0;
    bool tree = argc == 3 && std::strcmp(argv[1], "-t") == 0;
    if (argc != (index || tree ? 3 : 2) || argv[argc - 1][0] == '-')
        return usage();
    const char *path = argv[argc - 1];
    std::vector<char> image;
    if (!load(path, &image))
        return 2;
    if (tree) {
        irDumpTree(image.data(), image.size(), stdout);
    } else if (!index) {
        irDumpImage(image.data(), image.size(), stdout);
    } else {
        std::string indexPath = irIndexPathOf(path, image.data(), image.size());
        if (indexPath.empty()) {
            std::fprintf(stderr, "irdump: %s: the header names no index\n", path);
            return 2;
        }
        std::vector<char> indexImage;
        if (!load(indexPath.c_str(), &indexImage))
            return 2;
        std::printf("index %s\n", indexPath.c_str());
        irDumpIndexImage(indexImage.data(), indexImage.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 2;
}
