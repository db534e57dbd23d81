// The kernel's replaceable memory routines: plain C heap by default.
#include "veq.h"

#include <cstdlib>

namespace {
void *plainMalloc(size_t size) { return std::malloc(size); }
void *plainCalloc(size_t count, size_t size) { return std::calloc(count, size); }
void *plainRealloc(void *block, size_t size) { return std::realloc(block, size); }
void plainFree(void *block) { std::free(block); }
} // namespace

extern "C" {
void *(*VEQMalloc)(size_t) = plainMalloc;
void *(*VEQCalloc)(size_t, size_t) = plainCalloc;
void *(*VEQRealloc)(void *, size_t) = plainRealloc;
void (*VEQFree)(void *) = plainFree;
}
