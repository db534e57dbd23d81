// Fuzzes the walk that feeds irreindex's full builds over IR file images
// (the root directory IID is the image's word at offset 8): it must end in
// bounded time without reading outside the image, and take each definition
// once; what it takes goes into a build in memory, as the program does.
#include "reindexnames.h"

#include "irindex.h"
#include "veqtc.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 12 || size > (1u << 20))
        return 0;
    int fd = memfd_create("image", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    FILE *stream = fdopen(fd, "r+b");
    if (!stream) {
        close(fd);
        return 0;
    }
    int32_t root = 0;
    getIntFromBuf(reinterpret_cast<char *>(const_cast<uint8_t *>(data)) + 8, &root);
    std::unordered_set<uint32_t> taken;
    if (!irIndexNewBucket(0))
        abort();
    reindexCollectNames(stream, static_cast<uint32_t>(root), [&](const char *name, int32_t kind, uint32_t iid) {
        if (!taken.insert(iid).second)
            abort();
        return irIndexInsertBuild(name, kind, iid, 'C', TRUE) != 0;
    });
    irIndexFreeBuild();
    std::fclose(stream);
    return 0;
}
