// Fuzzes the name index over index images: lookups, adds, deletes and
// stamps, the checker and the dump. Nothing may crash, hang or grow the
// file without bound. On an image the checker finds sound, every change
// must succeed and keep it sound, and what the checker and the lookups find
// must follow a model of the pairs the image held.
//
// Input: a 4-byte big-endian script length S, S bytes of script, then the
// image. Each script step is 4 bytes: an opcode, a name, an IID and a kind.
#include "irindex.h"
#include "irindexfmt.h"
#include "irinspect.h"

#include "fuzzinput.h"

#include "veqtc.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

// Names that share byte sums, and long ones continued over pages.
std::vector<std::string> names() {
    std::vector<std::string> list;
    for (int length = 1; length <= 4; ++length)
        for (int bits = 0; bits < (1 << length); ++bits) {
            std::string name;
            for (int i = 0; i < length; ++i)
                name += bits >> i & 1 ? 'b' : 'a';
            list.push_back(name);
        }
    for (size_t length : {959u, 960u, 1918u, 1919u, 2000u})
        list.push_back(std::string(length, 'a'));
    return list;
}

using Model = std::map<std::pair<std::string, uint32_t>, int32_t>; // (name, IID) -> kind

// The pairs a sound image holds; false when it is not sound or holds one
// (name, IID) twice, so that no model can follow it.
bool modelOf(const std::vector<char> &bytes, Model *model) {
    std::vector<IRIndexPair> pairs;
    IRCheckCounts counts = irCheckIndexImage(bytes.data(), bytes.size(), [](IRFindingKind, const std::string &) {}, &pairs);
    model->clear();
    if (counts.errors != 0)
        return false;
    for (const IRIndexPair &pair : pairs)
        if (!model->emplace(std::make_pair(pair.name, pair.iid), pair.kind).second)
            return false;
    return true;
}

std::vector<uint32_t> hitsOf(FILE *stream, const std::string &name, int32_t kind, bool *null) {
    std::vector<uint32_t> iids;
    IRIndexHits *hits = irIndexLookup(stream, name.c_str(), kind);
    *null = hits == nullptr;
    for (IRIndexHits *block = hits; block; block = block->next)
        for (uint32_t i = 0; i < IR_INDEX_HITS_PER_BLOCK && block->iids[i] != 0; ++i)
            iids.push_back(block->iids[i]);
    irIndexFreeHits(hits);
    std::sort(iids.begin(), iids.end());
    return iids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<std::string> pool = names();
    FuzzInput input = fuzzInput(data, size, "fuzz_ir_index");
    if (!input.stream)
        return 0;
    const uint8_t *script = input.script;
    size_t scriptLength = input.scriptLength;
    FILE *stream = input.stream;
    veqir::irIndexResetState();

    std::vector<char> bytes = fuzzImage(stream);
    irDumpIndexImage(bytes.data(), bytes.size(), fuzzDevNull());
    Model model;
    bool sound = modelOf(bytes, &model);
    std::vector<std::string> held = pool;
    for (const auto &[key, kind] : model)
        if (key.first.find('\0') == std::string::npos) // a C string cannot ask for it
            held.push_back(key.first);

    uint32_t signature = 1;
    size_t previousSize = bytes.size();
    for (size_t step = 0; step + 4 <= scriptLength && step < 4 * 48; step += 4) {
        uint8_t op = script[step] % 5;
        const std::string &name = held[script[step + 1] % held.size()];
        uint32_t iid = 32 + script[step + 2] % 16;
        int32_t kind = script[step + 3] % 9 == 8 ? IR_INDEX_ANY_KIND : script[step + 3] % 8;
        signature = irIndexDrawSignature(signature);
        switch (op) {
        case 0: { // a lookup
            bool null;
            std::vector<uint32_t> iids = hitsOf(stream, name, kind, &null);
            if (sound) {
                std::vector<uint32_t> expected;
                for (const auto &[key, k] : model)
                    if (key.first == name && (kind == IR_INDEX_ANY_KIND || k == kind))
                        expected.push_back(key.second);
                if (null || iids != expected)
                    std::abort();
            }
            break;
        }
        case 1: // an add
            if (kind == IR_INDEX_ANY_KIND)
                kind = 0;
            if (irIndexAdd(stream, name.c_str(), kind, iid, signature) == 1)
                model.emplace(std::make_pair(name, iid), kind);
            else if (sound)
                std::abort();
            veqir::irIndexResetState(); // a failed add refuses every later one
            break;
        case 2: // a delete
            if (irIndexDelete(stream, name.c_str(), kind, iid, signature) == 1)
                model.erase(std::make_pair(name, iid));
            else if (sound)
                std::abort();
            break;
        case 3: // a stamp
            if (irIndexAdd(stream, nullptr, 0, 0, signature) != 1 && sound)
                std::abort();
            veqir::irIndexResetState();
            break;
        default:
            bytes = fuzzImage(stream);
            irDumpIndexImage(bytes.data(), bytes.size(), fuzzDevNull());
            break;
        }
        if (op >= 1 && op <= 3) {
            bytes = fuzzImage(stream);
            if (bytes.size() > previousSize + 8 * IR_INDEX_PAGE_SIZE)
                std::abort(); // one change appends a few pages at most
            previousSize = bytes.size();
            if (sound) {
                Model found;
                if (!modelOf(bytes, &found) || found != model ||
                    irIndexWord(bytes.data() + IR_NDX_SIGNATURE) != signature)
                    std::abort();
            }
        }
    }
    std::fclose(stream);
    veqir::irIndexResetState();
    return 0;
}
