// The memory watcher: guarded blocks on an active and a free list, checks of
// both lists, block dumps and statistics, and the settings that start it.
//
// One lock guards the lists, the counters and the saved routines. Reports
// are gathered under it and printed after it is released, since printing and
// VEQError may allocate through the watcher again.
#include "vequwtch.h"
#include "veq.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

extern "C" {
// Both are set by parseSetting and veqWatchStart. A frequency of 0 or less turns off the periodic
// check in countCall. Level 2 adds the check of free-block contents.
long VEQ_WatchLevel = 0;
long VEQ_WatchFrequency = 0;
// 1 traces the block number and size on each call, 2 dumps the whole block, and any other value
// traces nothing.
long veqwatchTrace = 0;
}

namespace {

// Each magic is 11 characters plus its NUL, so a memcmp over kMagicSize also compares the
// terminator.
constexpr size_t kMagicSize = 12;
constexpr char kActiveMagic[kMagicSize] = "123.Active.";
constexpr char kFreedMagic[kMagicSize] = "789..Free..";
constexpr char kEndMagic[kMagicSize] = "456End..End";
// New data is filled with kNewFill and released data with kFreedFill. At level 2, checkFreedBlock
// expects every byte of a freed block to still hold kFreedFill, so any write after release shows
// up.
constexpr unsigned char kNewFill = 0x78;
constexpr unsigned char kFreedFill = 0x2D;
// Every watcher error goes to VEQError with this code. Errors are told apart by the line value
// passed with them.
constexpr int kErrorCode = 9;
constexpr long kDefaultFrequency = 20;

// The header sits right before the data and keeps it at malloc's alignment;
// its leading magic touches the data, so that the smallest underrun hits it.
// The trailing magic follows the data unaligned.
struct alignas(16) Header {
    // The byte count the caller asked for. It locates the trailer, so it is relied on only while
    // one of the watcher's magics vouches for the header.
    size_t size;
    // Sequence number: the value of allocatedBlocks when the block was made, so the first block is
    // 0.
    long number;
    Header *previous;
    Header *next;
    // Pads the header so that magic ends exactly at the header's end, as the second static_assert
    // requires. With 8-byte sizes and pointers the header is 48 bytes.
    char padding[4];
    char magic[kMagicSize];
};
static_assert(sizeof(Header) % alignof(std::max_align_t) == 0, "data keeps malloc's alignment");
static_assert(offsetof(Header, magic) + kMagicSize == sizeof(Header), "no gap between magic and data");
// Extra bytes requested from the saved malloc for each block: the header before the data and the
// trailing magic after it. That is 60 bytes with a 48-byte header.
constexpr size_t kGuardSize = sizeof(Header) + kMagicSize;

unsigned char *dataOf(Header *header) { return reinterpret_cast<unsigned char *>(header + 1); }
Header *headerOf(void *data) { return static_cast<Header *>(data) - 1; }
// The trailer follows the data with no alignment, so it is touched only through memcpy and memcmp.
unsigned char *trailerOf(Header *header) { return dataOf(header) + header->size; }
unsigned long addressOf(const void *p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

bool hasMagic(const char *place, const char *magic) { return std::memcmp(place, magic, kMagicSize) == 0; }

// The leading magic found without reading the header as a record, since a
// pointer the watcher never handed out need not even be aligned for one.
const char *leadingMagic(const Header *header) {
    // Computed by byte offset, so nothing is read through a Header lvalue.
    return reinterpret_cast<const char *>(header) + offsetof(Header, magic);
}

// Only a header that carries one of the watcher's magics has a size that can
// be trusted to find the trailing magic and the end of the data.
bool sizeTrusted(const Header *header) {
    // A header carrying neither magic may be garbage, and following its size could read far
    // outside the block. Callers stop before using the size when this is false.
    return hasMagic(leadingMagic(header), kActiveMagic) || hasMagic(leadingMagic(header), kFreedMagic);
}

int say(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints through veqVprintf and then flushes stdout, so each message is out before any later
// output or exit.
int say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = veqVprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    return n;
}

// The messages and error calls of one operation, in order, made under the
// lock and delivered after it. A message that cannot be stored (no memory)
// is dropped rather than let an exception leave the watcher.
class Report {
public:
    // Formats twice: first into nothing to measure the length, then into a string of that length.
    // Measuring uses a copy of args because a va_list cannot be consumed twice. A negative length,
    // meaning a format failure, gives an empty message.
    void text(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        va_list measure;
        va_copy(measure, args);
        int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        try {
            std::string message(static_cast<size_t>(std::max(length, 0)), '\0');
            // Passing size + 1 lets vsnprintf write its NUL into the terminator slot that
            // std::string already keeps.
            std::vsnprintf(message.data(), message.size() + 1, format, args);
            items_.push_back({std::move(message), 0});
        } catch (const std::bad_alloc &) {
        }
        va_end(args);
    }
    // Records a VEQError call, to be made at this point in the report's order.
    void error(int line) {
        try {
            items_.push_back({std::string(), line});
        } catch (const std::bad_alloc &) {
        }
    }
    // Must run with the lock released, since say and VEQError may allocate through the watcher and
    // take the lock again. Clearing the items means a second delivery prints nothing twice.
    void deliver() {
        for (const Item &item : items_) {
            if (item.line == 0)
                say("%s", item.text.c_str());
            else
                VEQError(kErrorCode, "veqwatch", item.line);
        }
        items_.clear();
    }

private:
    struct Item {
        std::string text;
        int line; // a VEQError line, or 0 for a message
    };
    std::vector<Item> items_;
};

// Bytes as a dump shows them: at most 255, the unprintable ones but the last
// as '@', and a last byte other than NUL as '#'.
std::string shownText(const void *bytes, size_t count) {
    // For example, 40 bytes "abc\n..." show as "abc@..." with the 40th byte shown as '#' unless it
    // is NUL.
    count = std::min<size_t>(count, 255);
    std::string text(static_cast<const char *>(bytes), count);
    for (size_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (i + 1 == count)
            text[i] = c == 0 ? '\0' : '#';
        else if (c < 0x20 || c > 0x7E)
            text[i] = '@';
    }
    return text;
}

// The single watcher state. The four routine pointers hold the allocators that were installed
// before veqWatchStart, and new blocks come from the saved malloc. Released blocks are never
// handed to the saved free. They stay on the freed list, so later writes into them can still be
// caught.
struct Watcher {
    std::mutex lock;
    bool started = false;
    Header *active = nullptr;
    Header *freed = nullptr;
    long allocatedBlocks = 0;
    long allocatedBytes = 0;
    long freedBlocks = 0;
    long freedBytes = 0;
    long calls = 0;
    void *(*malloc)(size_t) = nullptr;
    void *(*calloc)(size_t, size_t) = nullptr;
    void *(*realloc)(void *, size_t) = nullptr;
    void (*free)(void *) = nullptr;
};
// constinit makes the lists and counters valid before any dynamic initialisation runs, so an
// allocation made from another static constructor sees empty lists rather than uninitialised ones.
constinit Watcher g_watch;

// Lists are doubly linked, with the newest block at the head.
void linkAtHead(Header *&list, Header *header) {
    header->previous = nullptr;
    header->next = list;
    if (list != nullptr)
        list->previous = header;
    list = header;
}

// Works for any member of the list. Removing the head moves the list pointer to its successor. The
// header must be on this list.
void unlink(Header *&list, Header *header) {
    if (header->previous != nullptr)
        header->previous->next = header->next;
    else
        list = header->next;
    if (header->next != nullptr)
        header->next->previous = header->previous;
}

void dumpBlock(Header *header, Report &report) {
    Header copy;
    // The header is copied as bytes first, so a header that is overwritten or misaligned can still
    // be shown.
    std::memcpy(&copy, header, sizeof copy);
    unsigned char *data = dataOf(header);
    report.text("%08lX: num=%6ld, size=%6ld, previous=%08lX, next=%08lX\n", addressOf(header), copy.number,
                static_cast<long>(copy.size), addressOf(copy.previous), addressOf(copy.next));
    report.text("          Begining Magic \"%s\" should be \"%s\" or \"%s\"\n",
                shownText(copy.magic, kMagicSize).c_str(), kActiveMagic, kFreedMagic);
    report.text("          Data start: %08lX, Head:\"%s\"\n", addressOf(data),
                shownText(data, std::min<size_t>(copy.size, 40)).c_str());
    // The trailer is shown only when a magic vouches for the size, and, below, only when the size
    // is under 10000.
    if (!sizeTrusted(&copy))
        return;
    if (copy.size < 10000)
        report.text("          Trailing Magic \"%s\" should be \"%s\"\n\n",
                    shownText(data + copy.size, kMagicSize).c_str(), kEndMagic);
    else
        report.text("          Block size too large to show tailing data\n");
}

// What a block on one of the lists must carry, and how each fault is told.
struct ChainGuards {
    // The magic every block on this list must carry, the two fault messages, and the VEQError line
    // value for each.
    const char *magic;
    const char *leadingCorrupted; // format: label
    int leadingLine;
    const char *trailingCorrupted; // format: label
    int trailingLine;
};
constexpr ChainGuards kActiveGuards = {
    kActiveMagic, "%s: error in checking allocated block chain\nLeading magic data was corrupted\n", 519,
    "%s: error in checking allocated block chain\nTrailing magic data was corrupted\n", 525};
constexpr ChainGuards kFreedGuards = {
    kFreedMagic, "%s: error in checking free block chain\nLeading magic data was corrupted\n", 576,
    "%s: error in checking free block chain\nTrailing magic data was corrupted\n", 582};

// Checks both magics; false when the size cannot be trusted for more.
bool checkGuards(Header *header, const char *label, const ChainGuards &guards, Report &report) {
    // A wrong leading magic is reported. The trailer is still checked when the header carries the
    // other list's magic, for example a freed block found on the active list, because that size
    // can still be relied on.
    if (!hasMagic(leadingMagic(header), guards.magic)) {
        report.text(guards.leadingCorrupted, label);
        report.text("This was for the memory block beginning at: %08lX\n", addressOf(dataOf(header)));
        dumpBlock(header, report);
        report.error(guards.leadingLine);
        if (!sizeTrusted(header))
            return false;
    }
    if (!hasMagic(reinterpret_cast<char *>(trailerOf(header)), kEndMagic)) {
        report.text(guards.trailingCorrupted, label);
        dumpBlock(header, report);
        report.error(guards.trailingLine);
    }
    return true;
}

void checkActiveBlock(Header *header, const char *label, Report &report) {
    checkGuards(header, label, kActiveGuards, report);
}

void checkFreedBlock(Header *header, const char *label, long level, Report &report) {
    // Contents are checked only at level 2, and only when the size could be relied on.
    if (!checkGuards(header, label, kFreedGuards, report) || level < 2)
        return;
    const unsigned char *data = dataOf(header);
    if (std::any_of(data, data + header->size, [](unsigned char c) { return c != kFreedFill; })) {
        report.text("%s: error in checking free block chain\nData area of a free block was corrupted\n", label);
        dumpBlock(header, report);
        report.error(588);
    }
}

// Checking goes on after every error, so one check reports all it finds.
void checkHeap(const char *label, long level, Report &report) {
    long count = 0;
    for (Header *header = g_watch.active; header != nullptr; header = header->next, ++count)
        checkActiveBlock(header, label, report);
    // The active list should hold every block allocated but not yet released. For example, 10
    // allocated and 3 released expects 7 links.
    long expected = g_watch.allocatedBlocks - g_watch.freedBlocks;
    if (count != expected) {
        report.text("%s: error in checking allocated block chain\n  computed block count, %ld, does not match "
                    "expected\n  block count, %ld\n",
                    label, count, expected);
        report.error(561);
    }
    count = 0;
    // The freed list keeps every released block, so its length should equal freedBlocks.
    for (Header *header = g_watch.freed; header != nullptr; header = header->next, ++count)
        checkFreedBlock(header, label, level, report);
    if (count != g_watch.freedBlocks) {
        report.text("%s: error in checking the free block chain\n  computed block count, %ld, does not match "
                    "expected\n  block count, %ld\n",
                    label, count, g_watch.freedBlocks);
        report.error(608);
    }
}

// With a frequency of 20, the whole heap is checked on the 20th, 40th and later calls of any of
// the four allocation routines, counted together.
void countCall(const char *label, Report &report) {
    ++g_watch.calls;
    if (VEQ_WatchFrequency > 0 && g_watch.calls % VEQ_WatchFrequency == 0)
        checkHeap(label, VEQ_WatchLevel, report);
}

void traceBlock(const char *label, Header *header, Report &report) {
    if (veqwatchTrace == 1) {
        report.text("Trace: %s - block number %ld, size %ld\n", label, header->number,
                    static_cast<long>(header->size));
    } else if (veqwatchTrace == 2) {
        report.text("Trace: %s\n", label);
        dumpBlock(header, report);
    }
}

void *allocateBlock(size_t size, const char *label, Report &report) {
    // A zero size is refused with a warning rather than an error, and the caller gets null.
    if (size == 0) {
        report.text("%s: Warning, attempt to allocate a zero size block\n", label);
        return nullptr;
    }
    // The size test keeps size + kGuardSize from wrapping to a small request. A size that would
    // overflow is treated like a failed malloc.
    auto *header = size <= SIZE_MAX - kGuardSize ? static_cast<Header *>(g_watch.malloc(size + kGuardSize)) : nullptr;
    if (header == nullptr) {
        report.text("%s: unable to allocate memory\n, msg", label);
        return nullptr;
    }
    std::memcpy(header->magic, kActiveMagic, kMagicSize);
    linkAtHead(g_watch.active, header);
    header->size = size;
    // Numbers are taken before allocatedBlocks is incremented, so they start at 0 and never
    // repeat.
    header->number = g_watch.allocatedBlocks;
    std::memset(dataOf(header), kNewFill, size);
    std::memcpy(trailerOf(header), kEndMagic, kMagicSize);
    ++g_watch.allocatedBlocks;
    g_watch.allocatedBytes += static_cast<long>(size);
    traceBlock(label, header, report);
    return dataOf(header);
}

// A block whose leading magic is not the watcher's was never handed out, or
// its header was overwritten: it is reported and left alone, lists and all.
void releaseBlock(void *data, const char *label, Report &report) {
    // Releasing null only warns.
    if (data == nullptr) {
        report.text("%s: warning, attempt to free a null pointer\n", label);
        return;
    }
    Header *header = headerOf(data);
    // A second release is caught by the freed magic, reported with a dump, and leaves the lists
    // and counters untouched.
    if (hasMagic(leadingMagic(header), kFreedMagic)) {
        report.text("%s: error, attemping to free an already freed block\n", label);
        dumpBlock(header, report);
        report.error(220);
        return;
    }
    // A block with an unreadable header is reported by the check and then left alone, because its
    // size cannot be used to fill or unlink it.
    checkActiveBlock(header, label, report);
    if (!sizeTrusted(header))
        return;
    std::memcpy(header->magic, kFreedMagic, kMagicSize);
    unlink(g_watch.active, header);
    // Filling with kFreedFill lets level-2 checks find any later write into the released block.
    std::memset(data, kFreedFill, header->size);
    linkAtHead(g_watch.freed, header);
    ++g_watch.freedBlocks;
    g_watch.freedBytes += static_cast<long>(header->size);
    traceBlock(label, header, report);
}

// Gathers a report under the lock and delivers it after.
template <typename Work> auto underLock(Work work) {
    Report report;
    std::unique_lock<std::mutex> hold(g_watch.lock);
    // The void case needs its own branch, because a result variable cannot have type void.
    if constexpr (std::is_void_v<decltype(work(report))>) {
        work(report);
        hold.unlock();
        report.deliver();
    } else {
        auto result = work(report);
        hold.unlock();
        report.deliver();
        return result;
    }
}

// Never returns: it exits the process with status 1. That is why parseSetting's default cases need
// no break.
[[noreturn]] void usage(bool forSwitch) {
    if (forSwitch)
        say("The -veqwatch switch must be 2 or 3 letters as follows:\n");
    else
        say("The VEQWATCH environment variable's value must be\ntwo letters as follows:\n");
    say("One of [a|s|n] followed by one of [s|c] and optionally\n"
        "followed by [n|b] with the following meanings (case\n"
        "does not matter)\n"
        "   a - always check the heap\n"
        "   s - sometimes check the heap\n"
        "   n - (1st letter) never check the heap\n"
        "   s - check only the heaps structure\n"
        "   c - check to content of the free blk\n"
        "       chain as well as the heap structure\n"
        "   n - (3 letter) trace all memory management\n"
        "       calls, but only show block number and size\n"
        "   b - trace all memory management calls, and show\n"
        "       lots of info on each block\n");
    std::exit(1);
}

long frequencySetting() {
    const char *text = std::getenv("VEQWATCH_FREQUENCY");
    if (text == nullptr)
        return kDefaultFrequency;
    // strtol gives 0 for text with no leading digits, so "abc" and "0" both fall back to 20. A
    // negative value is accepted and turns off periodic checks.
    long frequency = std::strtol(text, nullptr, 10);
    if (frequency == 0) {
        say("Unable to convert VEQWATCH_FREQUENCY, 20 used\n    VEQWATCH_FREQUENCY was \"%s\"\n", text);
        return kDefaultFrequency;
    }
    return frequency;
}

int lowered(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// The first letter sets the frequency, the second the level, and an optional third the trace. "sc"
// gives frequency 20 and level 2 with no trace, and "acb" gives frequency 1, level 2 and trace 2.
// A first letter of f reads the frequency from VEQWATCH_FREQUENCY. Letters after the third are
// ignored.
void parseSetting(const char *value, bool forSwitch) {
    if (std::strlen(value) < 2)
        usage(forSwitch);
    switch (lowered(value[0])) {
    case 'a': VEQ_WatchFrequency = 1; break;
    case 's': VEQ_WatchFrequency = kDefaultFrequency; break;
    case 'n': VEQ_WatchFrequency = 0; break;
    case 'f': VEQ_WatchFrequency = frequencySetting(); break;
    default: usage(forSwitch);
    }
    switch (lowered(value[1])) {
    case 's': VEQ_WatchLevel = 1; break;
    case 'c': VEQ_WatchLevel = 2; break;
    default: usage(forSwitch);
    }
    // Length is at least 2 here, so value[2] is at worst the terminator.
    if (value[2] == '\0')
        return;
    switch (lowered(value[2])) {
    case 'n': veqwatchTrace = 1; break;
    case 'b': veqwatchTrace = 2; break;
    default: usage(forSwitch);
    }
}

} // namespace

extern "C" {

// The environment variable is applied first, then each -veqwatch switch in order, so the last
// switch wins. A switch with no value reaches usage through the empty text, and the process exits.
// The watcher is then started with the resulting settings.
void veqWatchInit(int argc, char **argv) {
    if (const char *value = std::getenv("VEQWATCH"))
        parseSetting(value, false);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-veqwatch") != 0)
            continue;
        if (i + 1 == argc) {
            say("A value must be supplied with the -veqwatch switch\n");
            parseSetting("", true);
        }
        parseSetting(argv[++i], true);
    }
    veqWatchStart(VEQ_WatchFrequency, VEQ_WatchLevel);
    veqCheckArgs(argc, argv);
}

// A level outside 1 to 2 becomes 2. Every call updates the settings, but only the first call saves
// and replaces the allocation routines, so the saved routines are never the watcher's own.
void veqWatchStart(long frequency, long level) {
    if (level < 1 || level > 2)
        level = 2;
    bool install = underLock([&](Report &) {
        VEQ_WatchFrequency = frequency;
        VEQ_WatchLevel = level;
        bool first = !g_watch.started;
        g_watch.started = true;
        return first;
    });
    say("veqWatch: Starting ..., checking %s, frequency = %ld\n",
        level == 1 ? "structure only" : "structure and content", frequency);
    if (!install)
        return;
    g_watch.malloc = VEQMalloc;
    g_watch.calloc = VEQCalloc;
    g_watch.realloc = VEQRealloc;
    g_watch.free = VEQFree;
    // After these four assignments, every VEQ allocation goes through the watcher and takes its
    // lock.
    VEQCalloc = veqwatchCalloc;
    VEQFree = veqwatchFree;
    VEQMalloc = veqwatchMalloc;
    VEQRealloc = veqwatchRealloc;
}

void *veqwatchMalloc(size_t size) {
    return underLock([&](Report &report) {
        countCall("veqWatch.VEQMalloc", report);
        return allocateBlock(size, "veqWatch.VEQMalloc", report);
    });
}

void *veqwatchCalloc(size_t count, size_t size) {
    return underLock([&](Report &report) -> void * {
        const char *label = "veqWatch.VEQCalloc";
        countCall(label, report);
        size_t total = 0;
        // A product that does not fit in size_t is refused rather than wrapped into a small block.
        // The data is zeroed after kNewFill so that calloc's contents hold.
        if (__builtin_mul_overflow(count, size, &total)) {
            report.text("%s: unable to allocate memory\n, msg", label);
            return nullptr;
        }
        void *data = allocateBlock(total, label, report);
        if (data != nullptr)
            std::memset(data, 0, total);
        return data;
    });
}

void *veqwatchRealloc(void *block, size_t size) {
    return underLock([&](Report &report) -> void * {
        countCall("veqWatch.VEQRelloc", report);
        // A null block acts like malloc, and a zero size acts like free and returns null.
        if (block == nullptr)
            return allocateBlock(size, "veqWatch.VEQRealloc", report);
        if (size == 0) {
            releaseBlock(block, "veqWatch.VEQRealloc", report);
            return nullptr;
        }
        Header *old = headerOf(block);
        checkActiveBlock(old, "veqWatch.VEQRelloc", report);
        // When the old header cannot be relied on, null is returned and the old block is left as
        // it was.
        if (!sizeTrusted(old))
            return nullptr;
        // The new block is made first, then the data copied, then the old block released, so a
        // failed allocation leaves the old block active and intact. The copy takes the smaller of
        // the two sizes.
        void *data = allocateBlock(size, "veqWatch.VEQRealloc", report);
        if (data == nullptr)
            return nullptr;
        std::memcpy(data, block, std::min(old->size, size));
        releaseBlock(block, "veqWatch.VEQRealloc", report);
        return data;
    });
}

void veqwatchFree(void *block) {
    underLock([&](Report &report) {
        countCall("veqWatch.VEQFree", report);
        releaseBlock(block, "veqWatch.VEQFreeing", report);
    });
}

void veqCheckHeap(const char *label) {
    underLock([&](Report &report) { checkHeap(label, VEQ_WatchLevel, report); });
}

void veqCheckHeapAll(const char *label) {
    underLock([&](Report &report) { checkHeap(label, 2, report); });
}

// Returns 1 when the watcher has not started and 0 for null. Otherwise it returns 1 only when both
// the active leading magic and the trailing magic match.
int veqCheckMemBlock(void *block) {
    std::lock_guard<std::mutex> hold(g_watch.lock);
    if (!g_watch.started)
        return 1;
    if (block == nullptr)
        return 0;
    Header *header = headerOf(block);
    return hasMagic(leadingMagic(header), kActiveMagic) &&
           hasMagic(reinterpret_cast<char *>(trailerOf(header)), kEndMagic);
}

// Prints the lifetime counters, from which the active figures are derived, then runs a full check
// at the current level. Any faults appear in the report before the "ok" line.
void veqShowHeap(const char *label) {
    underLock([&](Report &report) {
        report.text("-- Showing the heap: %s\n", label);
        report.text("-- Number of blocks ever allocated = %ld\n", g_watch.allocatedBlocks);
        report.text("--    for a total of %ld bytes\n", g_watch.allocatedBytes);
        report.text("-- Number of blocks ever freed = %ld\n", g_watch.freedBlocks);
        report.text("--    for a total of %ld bytes\n", g_watch.freedBytes);
        report.text("-- Number of blocks active = %ld\n", g_watch.allocatedBlocks - g_watch.freedBlocks);
        report.text("--    for a total of %ld bytes\n", g_watch.allocatedBytes - g_watch.freedBytes);
        report.text("-- Checking the heap ...\n");
        checkHeap("veqShowHeap", VEQ_WatchLevel, report);
        report.text("--    ok\n");
        report.text("\n");
    });
}

void veqShowMemBlock(void *block) {
    // The header is taken to sit just before block, so block should be a pointer the watcher
    // handed out.
    underLock([&](Report &report) { dumpBlock(headerOf(block), report); });
}

void veqWatchGetStats(long *activeBlocks, long *activeBytes, long *allocatedBlocks, long *allocatedBytes,
                      long *freedBlocks, long *freedBytes) {
    // All six values are read under one lock, so they agree with one another. The active figures
    // are allocated minus freed.
    std::lock_guard<std::mutex> hold(g_watch.lock);
    *activeBlocks = g_watch.allocatedBlocks - g_watch.freedBlocks;
    *activeBytes = g_watch.allocatedBytes - g_watch.freedBytes;
    *allocatedBlocks = g_watch.allocatedBlocks;
    *allocatedBytes = g_watch.allocatedBytes;
    *freedBlocks = g_watch.freedBlocks;
    *freedBytes = g_watch.freedBytes;
}

} // extern "C"
