// Kernel printing: every trace, dump and report of the run time is
// formatted here and handed to the one replaceable sink.
#include "veq.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int VEQLINK standardOutput(const char *text, size_t length) {
    size_t written = std::fwrite(text, 1, length, stdout);
    return written == length ? static_cast<int>(written) : -1;
}

} // namespace

extern "C" {

veqPrintSink *VEQPrintSink = standardOutput;
int VEQ_TraceLevel = 0;

int veqVprintf(const char *format, va_list args) {
    // Most texts are short lines: format on the stack, go to the heap only
    // for the rare long one.
    char small[512];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    size_t length = static_cast<size_t>(n);
    if (length < sizeof small) {
        va_end(again);
        return VEQPrintSink(small, length) < 0 ? -1 : n;
    }
    std::vector<char> large(length + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    return VEQPrintSink(large.data(), length) < 0 ? -1 : n;
}

int veqPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = veqVprintf(format, args);
    va_end(args);
    return n;
}

void veqPrefixLevel(int level) {
    static const char blanks[] = "                                                                ";
    for (size_t left = level > 0 ? 2 * static_cast<size_t>(level) : 0; left > 0;) {
        size_t piece = left < sizeof blanks - 1 ? left : sizeof blanks - 1;
        VEQPrintSink(blanks, piece);
        left -= piece;
    }
}

char *veqfixMsgTemplate(char *text) {
    if (!text)
        return text;
    for (char *p = text; (p = std::strchr(p, '%')) != nullptr;) {
        if (p[1] >= '1' && p[1] <= '9')
            p[1] = 's';
        else if (p[1] == '\0')
            break;
        // An escaped percent sign is one character of text, never an insert.
        p += 2;
    }
    return text;
}

void veqTraceMethod(const char *unit, int line, const char *cls, const char *method) {
    veqPrintf("\"%s\": %d:\tIn %s:%s \n", unit, line, cls, method);
}

} // extern "C"
