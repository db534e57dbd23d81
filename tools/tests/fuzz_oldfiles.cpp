// Old implementation files from elsewhere, through the readers of
// implmigrate: the input holds the sizes of the toc and of the class file
// (two bytes each, big endian), the toc, the class file, and the rest is
// the implementation file.
#include "oldfiles.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    size_t tocSize = size_t(data[0]) << 8 | data[1];
    size_t classSize = size_t(data[2]) << 8 | data[3];
    data += 4;
    size -= 4;
    tocSize = tocSize < size ? tocSize : size;
    classSize = classSize < size - tocSize ? classSize : size - tocSize;
    oldimpl::MemorySource toc("toc", data, tocSize);
    oldimpl::MemorySource classes("cls", data + tocSize, classSize);
    oldimpl::MemorySource impls("impl", data + tocSize + classSize, size - tocSize - classSize);

    // Every whole registration, as the implementation pass reads them.
    unsigned char record[oldimpl::kImplRecordSize];
    while (impls.read(record, sizeof record))
        (void)oldimpl::decodeImpl(record);

    std::vector<oldimpl::ClassNode> nodes;
    (void)oldimpl::readClasses(toc, classes, impls, nodes);
    return 0;
}
