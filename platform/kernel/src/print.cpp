// Kernel printing: every trace and dump of the run time goes through here.
#include "veq.h"

#include <cstdio>

extern "C" int veqVprintf(const char *format, va_list args) { return std::vprintf(format, args); }

extern "C" int veqPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = veqVprintf(format, args);
    va_end(args);
    return n;
}
