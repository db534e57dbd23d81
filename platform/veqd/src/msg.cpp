// Numbered messages of the core's catalog "veqd.cat": the texts come from
// the catalog built beside this library, else from the same texts built in;
// printed, each carries its number.
#include "veq.h"
#include "veqd.h"

#include "veqdmsg.h"

#include <dlfcn.h>
#include <nl_types.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>

namespace {

struct BuiltIn {
    long number;
    const char *text;
};

// Sorted by number: the message source keeps its numbers in order.
constexpr BuiltIn kBuiltIn[] = {
#include "veqdmsgs.inc"
};

constexpr char kCatalog[] = "veqd.cat";
const nl_catd kClosed = reinterpret_cast<nl_catd>(-1);

std::string besideLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&veqdMsg), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1) + kCatalog;
}

// Opened once per process: beside the library, else by the search path.
nl_catd catalog() {
    static nl_catd opened = kClosed;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string beside = besideLibrary();
        if (!beside.empty())
            opened = catopen(beside.c_str(), 0);
        if (opened == kClosed)
            opened = catopen(kCatalog, 0);
    });
    return opened;
}

// A message is flushed as soon as it is printed: standard output to a file
// or pipe is fully buffered, and an operator (or a log reader) would see
// it late, or never when the process is killed.
int flushed(int printed) {
    std::fflush(stdout);
    return printed;
}

const char *builtIn(long number) {
    auto at = std::lower_bound(std::begin(kBuiltIn), std::end(kBuiltIn), number,
                               [](const BuiltIn &entry, long n) { return entry.number < n; });
    return at != std::end(kBuiltIn) && at->number == number ? at->text : nullptr;
}

} // namespace

namespace veqdmsg {

std::string tagged(long number, const char *text, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int size = std::vsnprintf(nullptr, 0, text, measure);
    va_end(measure);
    if (size < 0)
        return {};
    std::string formatted(size_t(size) + 1, '\0');
    std::vsnprintf(formatted.data(), formatted.size(), text, args);
    formatted.resize(size_t(size));
    size_t visible = formatted.find_first_not_of("\r\n");
    if (visible == std::string::npos)
        return formatted;
    char tag[32];
    std::snprintf(tag, sizeof tag, "VEQD%04ld: ", number);
    return formatted.insert(visible, tag);
}

std::string tagged(long number, const char *text, ...) {
    va_list args;
    va_start(args, text);
    std::string line = tagged(number, text, args);
    va_end(args);
    return line;
}

} // namespace veqdmsg

extern "C" {

char *veqdMsg(long number, char *buffer) {
    const char *fallback = builtIn(number);
    const char *text = fallback;
    nl_catd catd = catalog();
    if (catd != kClosed && number > 0 && number <= INT_MAX)
        text = catgets(catd, 1, static_cast<int>(number), fallback);
    if (text != nullptr)
        std::snprintf(buffer, VEQD_MSG_BUFSIZE, "%s", text);
    else
        std::snprintf(buffer, VEQD_MSG_BUFSIZE, "Message %ld of the core's catalog is not available.\n", number);
    return buffer;
}

int veqdPrintMsg(long number, const char *text, ...) {
    va_list args;
    va_start(args, text);
    std::string line = veqdmsg::tagged(number, text, args);
    va_end(args);
    return flushed(veqPrintf("%s", line.c_str()));
}

int veqdPrintf(const char *text, ...) {
    va_list args;
    va_start(args, text);
    int printed = veqVprintf(text, args);
    va_end(args);
    return flushed(printed);
}

} // extern "C"
