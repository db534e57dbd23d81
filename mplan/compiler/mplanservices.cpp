// The services table of veqmplan: the compile's tracked allocator of veqc,
// veqc's TypeCode alignment, warnings to standard output, no locking (the
// compiler chain is single-threaded) and no error routine (the compiler's
// return code carries every failure).
#include "veqcsr.h"

#include "veqc.h"
#include "veqttc.h"

#include <cstdarg>
#include <cstdio>

namespace {

void ignoreError(Environment *, const char *, int32_t, int32_t, const char *, int32_t, int32_t, int32_t,
                 int32_t) {}

// veqtvqalloc answers NULL for 0 bytes, which the compiler would take for
// exhausted memory.
void *compileAllocate(size_t size) {
    return veqtvqalloc(size != 0 ? size : 1, 0);
}

void compileRelease(void *block) {
    veqtvqfree(block, nullptr);
}

void *compileReallocate(void *block, size_t size) {
    return veqtrealloc(block, size != 0 ? size : 1);
}

void noLock() {}

void printOut(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void printNothing(TypeCode, Environment *) {}

} // namespace

// Hidden: the compiler carried by veqmplan uses this table even when another
// carrier of the compiler lives in the same process.
extern "C" __attribute__((visibility("hidden"))) const CsrServices csrServices = {
    ignoreError, compileAllocate, compileRelease, compileReallocate, noLock,
    noLock,      printOut,        veqttcAlignment, printNothing};
