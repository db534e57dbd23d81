// The transports' console traces: one event with its two end points, and
// a dump of message bytes in lines of 16.
#include "veqdcomm.h"
#include "veqdtrans.xh"

#include <cstdio>

namespace {

constexpr unsigned long kLine = 16;

bool printable(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7f;
}

const char *hostOf(const VEQDTrans_TransportAddress *address) {
    return address->host != nullptr ? address->host : "";
}

} // namespace

extern "C" {

void traceTransportEvent(const char *label, const VEQDTrans_TransportAddress *first,
                         const VEQDTrans_TransportAddress *second) {
    if (label != nullptr)
        veqPrintf("\n%s\n", label);
    if (first != nullptr)
        veqPrintf("\tSrc: %s/%d\n", hostOf(first), int(first->port));
    if (second != nullptr)
        veqPrintf("\tDst: %s/%d\n", hostOf(second), int(second->port));
}

// Each line is put together first and printed in one call.
void traceDump(const void *bytes, unsigned long count) {
    const auto *data = static_cast<const unsigned char *>(bytes);
    for (unsigned long line = 0; line < count; line += kLine) {
        char text[128]; // room for the longest offset and a full line
        int at = std::snprintf(text, sizeof text, "%04lx    ", line);
        for (unsigned long i = line; i < line + kLine; ++i)
            at += i < count ? std::snprintf(text + at, sizeof text - at, "%02x ", data[i])
                            : std::snprintf(text + at, sizeof text - at, "   ");
        at += std::snprintf(text + at, sizeof text - at, "    ");
        for (unsigned long i = line; i < line + kLine; ++i)
            text[at++] = i >= count ? ' ' : printable(data[i]) ? char(data[i]) : '.';
        text[at] = '\0';
        veqPrintf("%s\n", text);
    }
}

} // extern "C"
