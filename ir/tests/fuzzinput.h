// What the store's fuzz targets share: their input, a 4-byte big-endian
// script length S, S bytes of script, then a file image; the image as a
// file in memory; and the file's bytes read back.
#ifndef VEQIR_TESTS_FUZZINPUT_H
#define VEQIR_TESTS_FUZZINPUT_H

#include "veqtc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

struct FuzzInput {
    const uint8_t *script = nullptr;
    size_t scriptLength = 0;
    FILE *stream = nullptr; // the image, "r+b", in memory; NULL when there is none
};

// Splits the input; a stated length past the end means no script. Images
// over 1 MiB are refused (no stream).
inline FuzzInput fuzzInput(const uint8_t *data, size_t size, const char *name) {
    FuzzInput input;
    if (size >= 4) {
        int32_t stated;
        getIntFromBuf(reinterpret_cast<char *>(const_cast<uint8_t *>(data)), &stated);
        input.scriptLength = static_cast<uint32_t>(stated) <= size - 4 ? static_cast<uint32_t>(stated) : 0;
    }
    input.script = data + 4;
    const uint8_t *imageBytes = size >= 4 ? input.script + input.scriptLength : data;
    size_t imageSize = static_cast<size_t>(data + size - imageBytes);
    if (imageSize > (1u << 20))
        return input;
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return input;
    if (imageSize && write(fd, imageBytes, imageSize) != static_cast<ssize_t>(imageSize))
        std::abort();
    input.stream = fdopen(fd, "r+b");
    return input;
}

// The stream's file as it is now.
inline std::vector<char> fuzzImage(FILE *stream) {
    off_t size = lseek(fileno(stream), 0, SEEK_END);
    std::vector<char> bytes(static_cast<size_t>(size));
    if (size > 0 && pread(fileno(stream), bytes.data(), bytes.size(), 0) != size)
        std::abort();
    return bytes;
}

inline FILE *fuzzDevNull() {
    static FILE *sink = std::fopen("/dev/null", "w");
    return sink;
}

#endif // VEQIR_TESTS_FUZZINPUT_H
