// Fuzzes the record store over IR file images: the checker, the dump and the
// block walk, record reads, allocations and frees, and modifier lists and
// string sequences read from the image. Nothing may crash, hang or allocate
// beyond what the image could hold; on an image the checker finds sound,
// every allocation and free must leave it sound and never touch the blocks
// this target holds.
//
// Input: a 4-byte big-endian script length S, S bytes of script, then the
// image. Each script step is an opcode byte and a 4-byte argument.
#include "irbase.h"
#include "ircommon.h"
#include "irinspect.h"

#include "fuzzinput.h"

#include "veqtc.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

class FuzzFile : public IRFileObject {
public:
    FuzzFile(FILE *stream, bool updates) : stream_(stream), updates_(updates) {}
    ~FuzzFile() { VEQFree(info_); }
    boolean allowUpdates(Environment *) override { return updates_; }
    FILE *establishUpdateMode(Environment *) override { return stream_; }
    FILE *filehandle(Environment *) override { return stream_; }
    IRMallocInfo *mallocInfo(Environment *) override { return info_; }
    void setMallocInfo(Environment *, IRMallocInfo *info) override { info_ = info; }

private:
    FILE *stream_;
    bool updates_;
    IRMallocInfo *info_ = nullptr;
};

struct Held {
    uint32_t iid;
    uint32_t length;
};

std::vector<char> recordFor(const Held &held) {
    std::vector<char> record(held.length, static_cast<char>(held.iid * 37));
    char *p = putIntInBuf(record.data(), static_cast<int32_t>(held.length));
    p = putIntInBuf(p, IR_TAG_VARIABLE);
    putIntInBuf(p, static_cast<int32_t>(held.iid));
    return record;
}

unsigned errors(const std::vector<char> &bytes) {
    return irCheckImage(bytes.data(), bytes.size(), [](IRFindingKind, const std::string &) {}).errors;
}

// Reads a modifier list and a string sequence stored at an offset of the
// image, bounded by its end.
void readLists(std::vector<char> &bytes, uint32_t offset) {
    if (bytes.empty())
        return;
    char *at = bytes.data() + offset % bytes.size();
    const char *end = bytes.data() + bytes.size();
    IRModifierList modifiers{};
    if (char *after = irGetModifiers(at, end, &modifiers)) {
        if (after > end)
            std::abort();
        std::vector<char> again(static_cast<size_t>(irModifiersBufSize(&modifiers)));
        if (modifiers._length && irPutModifiers(again.data(), &modifiers) != again.data() + again.size())
            std::abort();
        irDumpModifiers(modifiers, 1);
    }
    VEQFree(modifiers._buffer);
    _IDL_SEQUENCE_string strings{};
    irGetStrings(at, end, &strings);
    irDumpStrings(&strings, "strings", 0);
    VEQFree(strings._buffer);
}

int VEQLINK quiet(const char *, size_t length) { return static_cast<int>(length); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    VEQPrintSink = quiet;
    FuzzInput input = fuzzInput(data, size, "fuzz_ir_store");
    if (!input.stream)
        return 0;
    const uint8_t *script = input.script;
    size_t scriptLength = input.scriptLength;
    FILE *stream = input.stream;
    FuzzFile file(stream, true);
    FuzzFile readOnly(stream, false);
    Environment ev{};

    std::vector<char> bytes = fuzzImage(stream);
    std::vector<IRBlock> blocks;
    std::string stop;
    irWalkBlocks(bytes.data(), bytes.size(), &blocks, &stop);
    irDumpImage(bytes.data(), bytes.size(), fuzzDevNull());
    bool sound = errors(bytes) == 0;
    std::vector<Held> held;

    for (size_t step = 0; step + 5 <= scriptLength && step < 5 * 64; step += 5) {
        uint8_t op = script[step] % 6;
        int32_t word;
        getIntFromBuf(reinterpret_cast<char *>(const_cast<uint8_t *>(script + step + 1)), &word);
        auto argument = static_cast<uint32_t>(word);
        switch (op) {
        case 0: { // a record read: length first, then the whole record
            uint32_t length = 0;
            if (irRead(stream, argument, nullptr, &length) == 0) {
                if (length > bytes.size())
                    std::abort();
                std::vector<char> record(length);
                irRead(stream, argument, record.data(), &length);
            }
            break;
        }
        case 1: { // an allocation, written as a record of its own
            Held h{irMalloc(&file, &ev, argument % 1024), argument % 1024};
            if (!h.iid)
                break;
            for (const Held &other : held)
                if (sound && h.iid < other.iid + other.length && other.iid < h.iid + h.length)
                    std::abort();
            if (h.length >= 16 && irWrite(&file, &ev, h.iid, recordFor(h).data()) == 0)
                held.push_back(h);
            break;
        }
        case 2: { // a free of any IID of a damaged image; in a sound one, of a
                  // block that neither this target holds nor the header names
            uint32_t iid = argument;
            if (sound) {
                if (blocks.empty())
                    break;
                iid = blocks[argument % blocks.size()].iid;
                bool mine = iid == irGetRootIID(stream);
                for (const Held &h : held)
                    mine = mine || (iid >= h.iid && iid < h.iid + h.length);
                if (mine)
                    break;
            }
            irFree(&file, &ev, iid);
            break;
        }
        case 3: { // a free of a held block, after checking it
            if (held.empty())
                break;
            size_t i = argument % held.size();
            std::vector<char> expected = recordFor(held[i]);
            std::vector<char> record(held[i].length);
            uint32_t length = held[i].length;
            bool intact = irRead(stream, held[i].iid, record.data(), &length) == 0 && record == expected;
            if (irFree(&file, &ev, held[i].iid) != 0 && sound)
                std::abort();
            if (sound && !intact)
                std::abort();
            held.erase(held.begin() + static_cast<long>(i));
            break;
        }
        case 4:
            readLists(bytes, argument);
            break;
        default: // header words, and identities of a file that takes no updates
            (void)irReadLong(stream, argument);
            (void)irGetRootIID(stream);
            if (irMallocReadOnly(&readOnly, &ev, argument) != 0 && irFree(&readOnly, &ev, argument) != 0)
                std::abort();
            if (fuzzImage(stream) != bytes)
                std::abort(); // a file that takes no updates was written
            break;
        }
        bytes = fuzzImage(stream);
        if (op == 1 || op == 2 || op == 3) {
            irWalkBlocks(bytes.data(), bytes.size(), &blocks, &stop);
            if (sound && errors(bytes) != 0)
                std::abort();
        }
    }
    irDumpImage(bytes.data(), bytes.size(), fuzzDevNull());
    if (sound && errors(bytes) != 0)
        std::abort();
    std::fclose(stream);
    return 0;
}
