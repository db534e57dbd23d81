// Reporting: the replaceable error routine, the checks that report through
// it and go on, and the per-thread error code.
#include "veq.h"

#include <cstdio>

namespace {

void VEQLINK standardError(int code, const char *unit, int line) {
    std::fprintf(stderr, "veq: error %d in %s, line %d\n", code, unit ? unit : "(unknown)", line);
}

thread_local int t_lastError = 0;

void failedCheck(int code, const char *unit, int line, const char *text) {
    veqPrintf("%s\n", text ? text : "");
    VEQError(code, unit, line);
}

} // namespace

extern "C" {

veqErrorRoutine *VEQError = standardError;

void veqAssert(int condition, int code, const char *unit, int line, const char *text) {
    if (!condition)
        failedCheck(code, unit, line, text);
}

void veqTest(int condition, int code, const char *unit, int line, const char *text) {
    if (!condition)
        failedCheck(code, unit, line, text);
}

void veqSetPerThreadError(int code) { t_lastError = code; }

int veqGetPerThreadError(void) { return t_lastError; }

} // extern "C"
