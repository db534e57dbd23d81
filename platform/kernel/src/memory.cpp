// The kernel's replaceable memory routines: plain C heap by default.
#include "veq.h"

#include <cstdlib>
#include <cstring>

namespace {
void *plainMalloc(size_t size) { return std::malloc(size); }
// The C library's calloc takes no block from the per-thread cache that
// malloc serves small blocks from: a small zeroed block is cheaper as a
// malloc and a clear. Large ones keep calloc, which need not clear pages
// fresh from the system.
constexpr size_t kClearedHere = 1024;
void *plainCalloc(size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total) || total > kClearedHere)
        return std::calloc(count, size);
    void *block = std::malloc(total);
    // Hidden from the compiler, which would turn the pair back into calloc.
    asm("" : "+r"(block));
    return block != nullptr ? std::memset(block, 0, total) : nullptr;
}
void *plainRealloc(void *block, size_t size) { return std::realloc(block, size); }
void plainFree(void *block) { std::free(block); }
} // namespace

extern "C" {
void *(*VEQMalloc)(size_t) = plainMalloc;
void *(*VEQCalloc)(size_t, size_t) = plainCalloc;
void *(*VEQRealloc)(void *, size_t) = plainRealloc;
void (*VEQFree)(void *) = plainFree;
}
