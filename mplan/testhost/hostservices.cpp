// The test host's services table: the C heap behind allocation accounting and
// failure injection, reports and printed warnings kept for inspection.
#include "csrhost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace csrhost {
namespace {

// Shared by every services slot; resetLog clears reports and printed text but not the allocation
// accounting.
veqtest::AllocationFaults gMemory;
std::vector<Report> gReports;
std::string gPrinted;

void recordError(Environment *, const char *name, int32_t minor, int32_t, const char *, int32_t, int32_t,
                 int32_t, int32_t) {
    // Only the name and minor are kept, with a null name recorded as empty.
    gReports.push_back({name ? name : "", minor});
}

void *hostAllocate(size_t size) {
    return gMemory.allocate(size);
}

void hostRelease(void *block) {
    gMemory.release(block);
}

void *hostReallocate(void *block, size_t size) {
    return gMemory.reallocate(block, size);
}

// Fills two slots and does nothing.
void noLock() {}

void hostPrint(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char line[1024];
    // Output longer than 1023 characters is cut off before it is appended.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    gPrinted += line;
}

// What tcAlignment answers for a foreign TypeCode.
short hostAlignment(TypeCode tc, Environment *) {
    // Aligned foreign types answer their own align; all others answer pointer alignment.
    return (tc->flags & TCF_ALIGNED) ? tc->align : static_cast<short>(TC_HOST_ALIGN_POINTER);
}

void printNothing(TypeCode, Environment *) {}

} // namespace

veqtest::AllocationFaults &memory() {
    return gMemory;
}

std::vector<Report> &reports() {
    return gReports;
}
std::string &printed() {
    return gPrinted;
}

void resetLog() {
    gReports.clear();
    gPrinted.clear();
}

void releaseChain(StorFreeChain &chain) {
    // Each array stores the next link in slot 0; the walk ends with head null.
    while (void **array = chain.head) {
        chain.head = static_cast<void **>(array[0]);
        hostRelease(array);
    }
}

std::string hex(const unsigned char *bytes, size_t length) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < length; ++i) {
        // Only the first byte has no leading blank; pair fits a blank, two digits and the
        // terminator.
        std::snprintf(pair, sizeof pair, i ? " %02x" : "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

} // namespace csrhost

// Positional: each function fills the CsrServices slot at its position, and noLock appears twice.
extern "C" const CsrServices csrServices = {
    csrhost::recordError,    csrhost::hostAllocate,  csrhost::hostRelease,
    csrhost::hostReallocate, csrhost::noLock,        csrhost::noLock,
    csrhost::hostPrint,      csrhost::hostAlignment, csrhost::printNothing};
