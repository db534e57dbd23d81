// veqtc's binding of the TypeCode hooks to the kernel: memory through the
// kernel's replaceable routines (looked up at each call, so a replacement
// installed later also governs TypeCode memory), exceptions and printing.
#include "tchooks.h"
#include "veq.h"
#include "veqtc.h"

#include <cstddef>

namespace {
void *kernelMalloc(size_t size) { return VEQMalloc(size); }
void *kernelCalloc(size_t count, size_t size) { return VEQCalloc(count, size); }
void *kernelRealloc(void *block, size_t size) { return VEQRealloc(block, size); }
void kernelFree(void *block) { VEQFree(block); }

struct CharThenDouble {
    char c;
    double d;
};
} // namespace

extern "C" {

void *(*TCMalloc)(size_t) = kernelMalloc;
void *(*TCCalloc)(size_t, size_t) = kernelCalloc;
void *(*TCRealloc)(void *, size_t) = kernelRealloc;
void (*TCFree)(void *) = kernelFree;

void tciSetException(Environment *ev, int major, const char *name, void *value) {
    veqSetException(ev, static_cast<exception_type>(major), name, value);
}

int tciPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = veqVprintf(format, args);
    va_end(args);
    return n;
}

short tciDoubleAlignment(void) { return static_cast<short>(offsetof(CharThenDouble, d)); }
}
