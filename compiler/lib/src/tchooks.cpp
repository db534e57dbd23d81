// veqc's binding of the TypeCode hooks: TypeCode memory comes from the
// compile's allocator (released with the compile; exhausted memory ends the
// compile), exceptions go into the caller's Environment, printing to
// standard output.
#include "tchooks.h"
#include "internal.h"
#include "veqtc.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

void *compileMalloc(size_t size) {
    return veqtvqalloc(size, 0);
}

void *compileCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return veqtvqalloc(count * size, 1);
}

// Through the variable, so a block resized while the recording allocator is
// on keeps its one record.
void *compileRealloc(void *block, size_t size) {
    return veqtrealloc(block, size);
}

void compileFree(void *block) {
    veqtvqfree(block, nullptr);
}

struct CharThenDouble {
    char c;
    double d;
};

} // namespace

extern "C" {

void *(*TCMalloc)(size_t) = compileMalloc;
void *(*TCCalloc)(size_t, size_t) = compileCalloc;
void *(*TCRealloc)(void *, size_t) = compileRealloc;
void (*TCFree)(void *) = compileFree;

void tciSetException(Environment *ev, int major, const char *name, void *value) {
    if (ev == nullptr) return;
    if (ev->exception._exception_name != nullptr) veqtvqfree(ev->exception._exception_name, nullptr);
    if (ev->exception._params != nullptr) veqtvqfree(ev->exception._params, nullptr);
    ev->_major = static_cast<exception_type>(major);
    char *copy = nullptr;
    if (name != nullptr) {
        size_t length = std::strlen(name);
        copy = static_cast<char *>(veqtvqalloc(length + 1, 0));
        std::memcpy(copy, name, length + 1);
    }
    ev->exception._exception_name = copy;
    ev->exception._params = value;
}

int tciPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int count = std::vprintf(format, args);
    va_end(args);
    return count;
}

short tciDoubleAlignment(void) {
    if (veqtgetgatt("ppc") != nullptr) return 8;
    return static_cast<short>(offsetof(CharThenDouble, d));
}

} // extern "C"
