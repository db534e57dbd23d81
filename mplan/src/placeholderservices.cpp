// The services table of veqmplan until the compiler's tracked allocator
// exists: the C heap, no locking (the compiler chain is single-threaded), no
// error routine, warnings to standard output.
#include "veqcsr.h"

#include "veqtc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void ignoreError(Environment *, const char *, int32_t, int32_t, const char *, int32_t, int32_t, int32_t,
                 int32_t) {}
void *heapAllocate(size_t size) {
    return std::malloc(size);
}
void heapRelease(void *block) {
    std::free(block);
}
void *heapReallocate(void *block, size_t size) {
    return std::realloc(block, size);
}
void noLock() {}

void printOut(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// The alignment tcAlignment gives a foreign TypeCode: its explicit one, else
// the host's pointer alignment.
short foreignAlignment(TypeCode tc, Environment *) {
    return (tc->flags & TCF_ALIGNED) ? tc->align : static_cast<short>(TC_HOST_ALIGN_POINTER);
}

void printNothing(TypeCode, Environment *) {}

} // namespace

extern "C" const CsrServices csrServices = {ignoreError,    heapAllocate,     heapRelease,
                                            heapReallocate, noLock,           noLock,
                                            printOut,       foreignAlignment, printNothing};
