// Sessions of saves and deletions: what this process knows of its file's
// records, the plans that say which records a save will overwrite or free
// (with the owners a moved record carries its new IID to), the check of
// those records against the file, and the end of a session: the name
// index, the header's stamps and the blocks freed last.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "irsave.h"
#include "irtable.h"

#include "ircommon.h"
#include "irindex.h"
#include "irindexfmt.h"
#include "veqtc.h"

namespace {

// A record as this process last read or wrote it: its length and a hash of
// its bytes; or a block allocated here and not written, of which only the
// head {length, -11} is known.
struct RecordPrint {
    uint64_t hash;
    uint32_t length;
    bool unwritten;
};

struct IndexRemoval {
    std::string name;
    int32_t kind;
    uint32_t iid;
};

// The records this process read of a file while no other process saved
// it, for as long as none does: each outermost entry into the critical
// section checks once that no save is under way elsewhere and that the
// header is still as it stood when the records were read (every writing
// save changes it); any difference forgets them all. The file's size is
// taken with the mark and bounds what may be reached in that state.
struct NameKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

struct RecordCache {
    static constexpr size_t kMostBytes = 64u << 20;
    IRSteadyMark mark{};
    bool marked = false;
    bool everMarked = false;
    uint64_t checkedIn = 0;
    FILE *checkedWith = nullptr;
    uint64_t size = 0;
    size_t bytes = 0;
    // Set when a new mark found the file changed since an earlier one.
    bool changed = false;
    std::unordered_map<uint32_t, std::vector<char>> records;
    // What the name index answered, by name and kind code.
    std::unordered_map<std::string, std::vector<uint32_t>, NameKeyHash, std::equal_to<>> names;
    // Counts the states of the file as this process knew them: every
    // forgetting starts a new one.
    uint64_t generation = 1;
    // The header as the file holds it, for the check at each entry.
    IRHeaderMap headerMap;

    RecordCache() = default;
    ~RecordCache() { irUnmapHeader(&headerMap); }
    RecordCache(const RecordCache &) = delete;
    RecordCache &operator=(const RecordCache &) = delete;

    void forget() {
        // Nothing kept and nothing marked: no state to leave behind, and
        // clearing empty tables still costs their buckets.
        if (!marked && records.empty() && names.empty())
            return;
        records.clear();
        names.clear();
        bytes = 0;
        marked = false;
        checkedIn = 0;
        ++generation;
    }
    // Whether the records kept are the file's, marking the file anew when
    // they are not.
    bool current(FILE *stream) {
        uint64_t entry = irCriticalEntry();
        if (marked && entry != 0 && checkedIn == entry && checkedWith == stream)
            return true;
        if (!marked || checkedWith != stream || !irStillSteadyMapped(stream, headerMap, mark)) {
            IRSteadyMark before = mark;
            forget();
            if (!irMarkSteady(stream, &mark) || !irFileSize(stream, &size))
                return false;
            irMapHeader(stream, &headerMap);
            marked = true;
            changed = changed || (everMarked && std::memcmp(before.header, mark.header, sizeof mark.header) != 0);
            everMarked = true;
        }
        checkedIn = entry;
        checkedWith = stream;
        return true;
    }
};

// A definition whose last use was released while the file stood as it
// was when the definition was read: kept, out of every list, for the next
// lookup of its IID in that same state.
struct Parked {
    Contained *definition;
    uint64_t generation;
};

// What a file object keeps between sessions.
struct SaveState {
    static constexpr size_t kMostParked = size_t{1} << 17;
    RecordCache cache;
    // The definitions read from the file, with the state they were read
    // in; those parked, by IID (a slot stays, empty, after its definition
    // is taken up again), all parked in parkedGeneration.
    IRTable<Contained *, uint64_t> born;
    IRTable<uint32_t, Parked> parked;
    size_t parkedCount = 0;
    uint64_t parkedGeneration = 0;
    IRTable<uint32_t, RecordPrint> known;
    uint32_t knownRoot = 0;
    // Blocks no longer reached once the records written after them are, and
    // pairs to leave the index: they wait for a session that succeeds.
    std::vector<uint32_t> pendingFrees;
    std::vector<IndexRemoval> pendingRemovals;
    IRSession *session = nullptr;
};

SaveState &stateOf(SubRepository *file) {
    void **slot = irSaveStateSlot(file);
    if (!*slot)
        *slot = new SaveState;
    return *static_cast<SaveState *>(*slot);
}

uint64_t hashBytes(const char *bytes, size_t count) {
    uint64_t hash = 0xCBF29CE484222325u; // FNV-1a
    for (size_t i = 0; i < count; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 0x100000001B3u;
    }
    return hash;
}

uint32_t wordOf(const char *bytes) {
    int32_t value;
    getIntFromBuf(const_cast<char *>(bytes), &value);
    return static_cast<uint32_t>(value);
}

bool isContainerDefinition(Contained *definition) { return irIsContainer(definition); }

bool sameName(const char *a, const char *b) { return a && b ? std::strcmp(a, b) == 0 : a == b; }

} // namespace

// One save or deletion of a file, from its outermost call to its end.
class IRSession {
public:
    IRSession(SubRepository *file, Environment *ev) : file(file), ev(ev), store(file), state(stateOf(file)) {
        // Reads during the session see its own writes; what it wrote is
        // read again afterwards.
        state.cache.forget();
        stream = static_cast<FILE *>(file->establishUpdateMode(ev));
        writes = stream && file->_get_allowUpdates(ev);
        state.session = this;
    }
    ~IRSession() {
        state.cache.forget();
        irReleaseAllocator(&allocator);
        settleUnreached();
        if (locked)
            irUnlockForSave(stream);
        state.session = nullptr;
        for (Contained *definition : held)
            definition->veqFree();
    }
    IRSession(const IRSession &) = delete;
    IRSession &operator=(const IRSession &) = delete;

    // The save lock of a file that takes updates; false when another
    // process holds it.
    bool lock() {
        if (!writes)
            return true;
        if (irLockForSave(stream) != 0)
            return false;
        locked = true;
        return true;
    }

    // What a save finds of a record it would overwrite or free: still what
    // this process last read or wrote there; changed since (by another
    // process); or never read sound by this process, which is damage (the
    // writers never let a record that others reach be half written).
    // Ordered so that the worst finding of several is the largest: a change
    // elsewhere may have mended the damage.
    enum class Finding { Unchanged, Damaged, Changed };

    // The worst finding among the records at the IIDs. Records close
    // together are read in one window, each compared as unchanged() does.
    Finding findAll(std::vector<uint32_t> iids) const {
        constexpr uint64_t kWindow = 1u << 16, kGap = 4096;
        std::sort(iids.begin(), iids.end());
        iids.erase(std::unique(iids.begin(), iids.end()), iids.end());
        auto extent = [&](uint32_t iid) -> uint64_t {
            const RecordPrint &print = *state.known.find(iid);
            return print.unwritten ? IR_BLOCK_HEAD : print.length;
        };
        Finding worst = Finding::Unchanged;
        std::vector<uint32_t> group;
        std::vector<char> window;
        auto settle = [&] {
            if (group.empty())
                return;
            uint64_t start = group.front(), end = 0;
            for (uint32_t iid : group)
                end = std::max(end, iid + extent(iid));
            window.resize(end - start);
            bool read = group.size() > 1 && irReadAt(stream, start, window.data(), window.size());
            for (uint32_t iid : group) {
                bool same = read ? matches(iid, window.data() + (iid - start)) : unchanged(iid);
                if (!same)
                    worst = std::max(worst, Finding::Changed);
            }
            group.clear();
        };
        uint64_t groupEnd = 0;
        for (uint32_t iid : iids) {
            if (!state.known.find(iid)) {
                worst = std::max(worst, Finding::Damaged);
                continue;
            }
            if (!group.empty() && (iid > groupEnd + kGap || iid + extent(iid) - group.front() > kWindow))
                settle();
            if (group.empty())
                groupEnd = 0;
            group.push_back(iid);
            groupEnd = std::max(groupEnd, iid + extent(iid));
        }
        settle();
        return worst;
    }

    // Gives back the blocks this process allocated and never wrote, with the
    // definitions that would have been written into them: a save that
    // cannot succeed leaves none behind.
    void giveBackUnwritten() {
        std::vector<uint32_t> blocks;
        state.known.forEach([&](uint32_t iid, const RecordPrint &print) {
            if (print.unwritten)
                blocks.push_back(iid);
        });
        giveBack(std::move(blocks));
    }

    // Gives back blocks this process allocated and never wrote, the last
    // first, so that each may end the file when it is given back; those
    // given back are forgotten.
    void giveBack(std::vector<uint32_t> blocks) {
        std::sort(blocks.rbegin(), blocks.rend());
        irReleaseAllocator(&allocator);
        for (uint32_t iid : blocks)
            if (unchanged(iid) && irGiveBack(&store, ev, iid) == 0)
                state.known.erase(iid);
    }

    // Allocates every block of the given lengths before anything is
    // written, and has the file grown by them, so that a file that cannot
    // grow fails the session before its first write. False, with every
    // block given back and the file cut back as giving back cuts it, when
    // one could not be had.
    bool reserve(const std::vector<uint32_t> &lengths) {
        std::vector<uint32_t> taken;
        bool whole = true;
        for (uint32_t length : lengths) {
            uint32_t iid = irMallocHolding(&store, ev, length, &allocator);
            if (iid == 0) {
                whole = false;
                break;
            }
            irNoteAllocated(file, iid, length);
            taken.push_back(iid);
            reserved[length].blocks.push_back(iid);
        }
        whole = whole && irSettleHeld(&allocator);
        if (whole)
            return true;
        irTakeWriteFailure(stream);
        reserved.clear();
        giveBack(taken);
        // A block cut off with the writes that failed is gone already.
        for (uint32_t iid : taken)
            state.known.erase(iid);
        return false;
    }

    // A block reserved for a record of this length; 0 when none is left.
    uint32_t takeReserved(uint32_t length) {
        auto at = reserved.find(length);
        if (at == reserved.end() || at->second.next == at->second.blocks.size())
            return 0;
        return at->second.blocks[at->second.next++];
    }

    // Gives back what the session reserved and did not use.
    void giveBackReserved() {
        std::vector<uint32_t> unused;
        for (auto &[length, pool] : reserved)
            unused.insert(unused.end(), pool.blocks.begin() + static_cast<long>(pool.next), pool.blocks.end());
        reserved.clear();
        if (!unused.empty())
            giveBack(std::move(unused));
    }

    // Whether the record at iid still holds what this process last read or
    // wrote there.
    bool unchanged(uint32_t iid) const {
        const RecordPrint *known = state.known.find(iid);
        if (!known)
            return false;
        const RecordPrint &print = *known;
        std::vector<char> bytes(print.unwritten ? IR_BLOCK_HEAD : print.length);
        return bytes.size() >= IR_BLOCK_HEAD && irReadAt(stream, iid, bytes.data(), bytes.size()) &&
               matches(iid, bytes.data());
    }

    // Whether the bytes read at iid (a block head for a block allocated
    // here and not written, else the whole record) are what this process
    // last read or wrote there.
    bool matches(uint32_t iid, const char *bytes) const {
        const RecordPrint &print = *state.known.find(iid);
        if (print.unwritten)
            return wordOf(bytes) == print.length && static_cast<int32_t>(wordOf(bytes + 4)) == IR_TAG_UNWRITTEN;
        return print.length >= IR_BLOCK_HEAD && wordOf(bytes) == print.length &&
               hashBytes(bytes, print.length) == print.hash;
    }

    // Once the writes held back reached the file or failed to: after a
    // failure the session has failed, and every record written with a
    // recovery that the file does not hold as written, with the blocks
    // written with it, is known as the file holds it, its owner taking back
    // what the writes did.
    void settleUnreached() {
        if (irTakeWriteFailure(stream)) {
            failed = true;
            for (Unreached &record : unreached) {
                bool whole = unchanged(record.iid);
                for (uint32_t block : record.recovery.blocks)
                    whole = whole && (block == 0 || unchanged(block));
                if (whole)
                    continue;
                noteAsFound(record.iid);
                record.recovery.take(this, record.recovery);
            }
        }
        unreached.clear();
    }

    // Knows the block at iid, which this process wrote, as the file holds
    // it now: an unwritten block, a record, or nothing when it is gone.
    void noteAsFound(uint32_t iid) {
        const RecordPrint *known = state.known.find(iid);
        if (!known)
            return;
        std::vector<char> bytes(known->length);
        if (bytes.size() < IR_BLOCK_HEAD || !irReadAt(stream, iid, bytes.data(), bytes.size()) ||
            wordOf(bytes.data()) != bytes.size())
            state.known.erase(iid);
        else if (static_cast<int32_t>(wordOf(bytes.data() + 4)) == IR_TAG_UNWRITTEN)
            state.known[iid] = {0, known->length, true};
        else
            state.known[iid] = {hashBytes(bytes.data(), bytes.size()), known->length, false};
    }

    struct DirectoryChange {
        uint32_t before;
        uint32_t after;
        bool fresh;
    };

    // Entered first and left last: the session's state is the process's.
    IRCritical critical;
    SubRepository *file;
    Environment *ev;
    IRSubFile store;
    SaveState &state;
    FILE *stream = nullptr;
    bool writes = false;
    bool locked = false;
    bool failed = false;
    // The allocator lock kept between the session's allocations.
    IRAllocatorHold allocator;
    // Blocks allocated before the first write, by length, in the order
    // they are to be used.
    struct Reserved {
        std::vector<uint32_t> blocks;
        size_t next = 0;
    };
    std::unordered_map<uint32_t, Reserved> reserved;
    int depth = 1;
    // Records whose writes may reach the file after they returned, with
    // what their owners take back should they never reach it.
    struct Unreached {
        uint32_t iid;
        IRRecovery recovery;
    };
    std::vector<Unreached> unreached;
    std::vector<uint32_t> retired;
    std::vector<IndexRemoval> removals;
    std::unordered_map<Container *, DirectoryChange> directories;
    std::unordered_set<Container *> failedDirectories;
    // Uses held until the end: containers a deletion changed, and the
    // definitions whose reference lists a moved definition looked up.
    std::vector<Contained *> held;
    std::vector<Container *> touched;
};

// --- What this process knows -------------------------------------------------------

void irNoteRecord(SubRepository *file, uint32_t iid, const char *record, uint32_t length) {
    if (file && record && length >= IR_BLOCK_HEAD)
        stateOf(file).known[iid] = {hashBytes(record, length), length, false};
}

void irNoteAllocated(SubRepository *file, uint32_t iid, uint32_t length) {
    if (file && iid) {
        SaveState &state = stateOf(file);
        state.known[iid] = {0, length, true};
        state.cache.forget();
    }
}

namespace {

char *readFromFile(FILE *stream, uint32_t iid, uint32_t *length) {
    *length = 0;
    if (irRead(stream, iid, nullptr, length) != 0)
        return nullptr;
    auto *record = static_cast<char *>(VEQMalloc(*length));
    if (record && irRead(stream, iid, record, length) != 0) {
        VEQFree(record);
        return nullptr;
    }
    return record;
}

} // namespace

char *irReadRecord(SubRepository *file, FILE *stream, uint32_t iid, uint32_t *length) {
    IRCritical critical;
    *length = 0;
    if (!file || !stream)
        return readFromFile(stream, iid, length);
    SaveState &state = stateOf(file);
    if (state.session || !state.cache.current(stream)) {
        state.cache.forget();
        return readFromFile(stream, iid, length);
    }
    RecordCache &cache = state.cache;
    auto kept = cache.records.find(iid);
    if (kept == cache.records.end()) {
        char *record = readFromFile(stream, iid, length);
        if (!record)
            return nullptr;
        if (cache.bytes + *length > RecordCache::kMostBytes)
            cache.forget();
        if (cache.marked) {
            cache.records.emplace(iid, std::vector<char>(record, record + *length));
            cache.bytes += *length;
        }
        return record;
    }
    const std::vector<char> &bytes = kept->second;
    auto *record = static_cast<char *>(VEQMalloc(bytes.size()));
    if (!record)
        return nullptr;
    std::memcpy(record, bytes.data(), bytes.size());
    *length = static_cast<uint32_t>(bytes.size());
    return record;
}

namespace {

// The key of a name and kind code: the name, a null, then the code's four
// bytes. Built in place for the names a lookup meets; a longer one takes
// the heap.
class NameKey {
public:
    NameKey(const char *name, int32_t kind) {
        size_t length = std::strlen(name);
        size_ = length + 1 + sizeof kind;
        if (size_ > sizeof local_)
            heap_.resize(size_);
        char *at = data();
        std::memcpy(at, name, length);
        at[length] = '\0';
        std::memcpy(at + length + 1, &kind, sizeof kind);
    }
    std::string_view view() const { return {data(), size_}; }

private:
    char *data() { return heap_.empty() ? local_ : heap_.data(); }
    const char *data() const { return heap_.empty() ? local_ : heap_.data(); }

    char local_[128];
    std::string heap_;
    size_t size_;
};

// The file's cache when it may serve: no session of this process under way
// and the file as it was when the cache was filled.
RecordCache *currentCache(SubRepository *file, FILE *stream) {
    if (!file || !stream)
        return nullptr;
    SaveState &state = stateOf(file);
    if (state.session || !state.cache.current(stream)) {
        state.cache.forget();
        return nullptr;
    }
    return &state.cache;
}

} // namespace

bool irKeptNameHits(SubRepository *file, FILE *stream, const char *name, int32_t kind, const uint32_t **iids,
                    size_t *count) {
    IRCritical critical;
    RecordCache *cache = name ? currentCache(file, stream) : nullptr;
    if (!cache)
        return false;
    auto kept = cache->names.find(NameKey(name, kind).view());
    if (kept == cache->names.end())
        return false;
    *iids = kept->second.data();
    *count = kept->second.size();
    return true;
}

void irKeepNameHits(SubRepository *file, FILE *stream, const char *name, int32_t kind, const uint32_t *iids,
                    size_t count) {
    IRCritical critical;
    if (RecordCache *cache = name ? currentCache(file, stream) : nullptr)
        cache->names[std::string(NameKey(name, kind).view())].assign(iids, iids + count);
}

bool irFileChangedSince(SubRepository *file, FILE *stream, uint32_t *root) {
    IRCritical critical;
    RecordCache *cache = currentCache(file, stream);
    if (!cache || !cache->changed)
        return false;
    cache->changed = false;
    *root = irIndexWord(cache->mark.header + IR_HDR_ROOT);
    return true;
}

void irForgetRecords(SubRepository *file) {
    IRCritical critical;
    if (file)
        stateOf(file).cache.forget();
}

bool irKnownFileSize(SubRepository *file, FILE *stream, uint64_t *size) {
    IRCritical critical;
    if (!file || !stream)
        return irFileSize(stream, size);
    SaveState &state = stateOf(file);
    if (state.session || !state.cache.current(stream))
        return irFileSize(stream, size);
    *size = state.cache.size;
    return true;
}

void irNoteRoot(SubRepository *file, uint32_t root) {
    if (file)
        stateOf(file).knownRoot = root;
}

void irFreeSaveState(void *state) { delete static_cast<SaveState *>(state); }

// --- Definitions kept after their last use ----------------------------------------

void irNoteMaterialised(SubRepository *file, Contained *definition) {
    SaveState &state = stateOf(file);
    state.born[definition] = state.cache.generation;
}

bool irParkDefinition(SubRepository *file, Contained *definition, uint32_t iid) {
    SaveState &state = stateOf(file);
    const uint64_t *born = state.born.find(definition);
    if (state.session || !state.cache.marked || !born || *born != state.cache.generation ||
        state.parkedCount >= SaveState::kMostParked)
        return false;
    if (state.parkedCount != 0 && state.parkedGeneration != state.cache.generation)
        return false;
    Parked &slot = state.parked[iid];
    if (slot.definition)
        return false;
    slot = {definition, *born};
    ++state.parkedCount;
    state.parkedGeneration = *born;
    return true;
}

Contained *irParkedDefinition(SubRepository *file, FILE *stream, uint32_t iid) {
    SaveState &state = stateOf(file);
    if (state.parkedCount == 0)
        return nullptr;
    RecordCache *cache = currentCache(file, stream);
    if (!cache || state.parkedGeneration != cache->generation)
        return nullptr;
    const Parked *parked = state.parked.find(iid);
    return parked ? parked->definition : nullptr;
}

namespace {
// Empties the definition's slot, when it holds it; the slot stays for the
// next definition parked at the IID.
void leaveSlot(SaveState &state, Contained *definition, uint32_t iid) {
    Parked *parked = state.parked.find(iid);
    if (parked && parked->definition == definition) {
        parked->definition = nullptr;
        --state.parkedCount;
    }
}
} // namespace

void irUnparkDefinition(SubRepository *file, Contained *definition, uint32_t iid) {
    leaveSlot(stateOf(file), definition, iid);
}

void irForgetDefinition(SubRepository *file, Contained *definition, uint32_t iid) {
    void **slot = file ? irSaveStateSlot(file) : nullptr;
    if (!slot || !*slot)
        return;
    SaveState &state = *static_cast<SaveState *>(*slot);
    state.born.erase(definition);
    leaveSlot(state, definition, iid);
}

void irTakeParked(SubRepository *file, bool all, void (*destroy)(Contained *)) {
    void **slot = file ? irSaveStateSlot(file) : nullptr;
    if (!slot || !*slot)
        return;
    SaveState &state = *static_cast<SaveState *>(*slot);
    if (state.parkedCount == 0 || (!all && state.parkedGeneration == state.cache.generation))
        return;
    std::vector<Contained *> taken;
    taken.reserve(state.parkedCount);
    state.parked.forEach([&](uint32_t, const Parked &parked) {
        if (parked.definition) {
            taken.push_back(parked.definition);
            state.born.erase(parked.definition);
        }
    });
    state.parked.clear();
    state.parkedCount = 0;
    for (Contained *definition : taken)
        destroy(definition);
}

// --- Session operations --------------------------------------------------------------

IRSession *irSessionOf(SubRepository *file) {
    void **slot = file ? irSaveStateSlot(file) : nullptr;
    return slot && *slot ? static_cast<SaveState *>(*slot)->session : nullptr;
}

bool irSessionWrites(IRSession *session) { return session && session->writes; }

FILE *irSessionStream(IRSession *session) { return session ? session->stream : nullptr; }

void irSessionFailed(IRSession *session, Container *directory) {
    session->failed = true;
    if (directory)
        session->failedDirectories.insert(directory);
}

uint32_t irSessionAllocate(IRSession *session, uint32_t length) {
    if (uint32_t iid = session->takeReserved(length))
        return iid;
    uint32_t iid = irMallocHolding(&session->store, session->ev, length, &session->allocator);
    if (iid == 0)
        irSessionFailed(session);
    else
        irNoteAllocated(session->file, iid, length);
    return iid;
}

bool irSessionWrite(IRSession *session, uint32_t iid, const char *record) {
    if (irWrite(&session->store, session->ev, iid, record) != 0) {
        irSessionFailed(session);
        return false;
    }
    irNoteRecord(session->file, iid, record, wordOf(record));
    return true;
}

bool irSessionUnwritten(IRSession *session, uint32_t iid) {
    const RecordPrint *known = session->state.known.find(iid);
    return known && known->unwritten;
}

bool irSessionWriteUnreached(IRSession *session, uint32_t iid, const char *record, const IRRecovery *recovery) {
    if (!irSessionUnwritten(session, iid))
        return irSessionWrite(session, iid, record);
    if (irWriteUnreached(&session->store, session->ev, iid, record) != 0) {
        irSessionFailed(session);
        return false;
    }
    irNoteRecord(session->file, iid, record, wordOf(record));
    if (recovery && recovery->take)
        session->unreached.push_back({iid, *recovery});
    return true;
}

void irSessionGiveBack(IRSession *session, uint32_t iid) {
    if (iid && session->unchanged(iid))
        irSessionDiscard(session, iid);
    else
        session->state.known.erase(iid);
}

void irSessionDiscard(IRSession *session, uint32_t iid) {
    irReleaseAllocator(&session->allocator);
    if (iid && irFree(&session->store, session->ev, iid) == 0)
        session->state.known.erase(iid);
}

void irSessionRetire(IRSession *session, uint32_t iid) {
    if (iid && session->writes)
        session->retired.push_back(iid);
}

void irSessionIndexRemoval(IRSession *session, const char *name, int32_t kind, uint32_t iid) {
    if (name && session->writes)
        session->removals.push_back({name, kind, iid});
}

void irSessionDirectoryWritten(IRSession *session, Container *container, uint32_t before, uint32_t after,
                               bool fresh) {
    auto [change, added] =
        session->directories.try_emplace(container, IRSession::DirectoryChange{before, after, fresh});
    if (!added) {
        // Written twice before its owner settled: the first new block is the
        // one to give up, the original the one to keep.
        if (change->second.fresh && change->second.after != after)
            irSessionDiscard(session, change->second.after);
        change->second.after = after;
        change->second.fresh = fresh;
    }
}

void irSessionSettleDirectory(IRSession *session, Container *container, Environment *ev, bool ownerWritten) {
    auto change = session->directories.find(container);
    if (change == session->directories.end())
        return;
    IRSession::DirectoryChange written = change->second;
    session->directories.erase(change);
    if (written.before == written.after)
        return;
    if (ownerWritten) {
        irSessionRetire(session, written.before);
        return;
    }
    container->_set_iidDirectory(ev, written.before);
    if (written.fresh)
        irSessionDiscard(session, written.after);
}

bool irSessionDirectoryFailed(IRSession *session, Container *container) {
    return session->failedDirectories.count(container) != 0;
}

// --- Plans ------------------------------------------------------------------------------

namespace {

// A record keeps its block when it keeps its length, unless the block
// crosses a page boundary: a death can cut a write there, and a record half
// rewritten where others reach it would be garbage; a new block is reached
// only once it is whole.
IRRecordAction placeRecord(FILE *stream, uint32_t existing, uint32_t size) {
    if (size == 0)
        return existing ? IRRecordAction::Drop : IRRecordAction::None;
    bool onePage = existing / IR_PAGE_SIZE == (uint64_t{existing} + size - 1) / IR_PAGE_SIZE;
    return existing && onePage && irReadLong(stream, existing) == size ? IRRecordAction::InPlace
                                                                       : IRRecordAction::New;
}

bool recordSize(long size, uint32_t *out) {
    if (size < static_cast<long>(IR_MIN_BLOCK) || size > static_cast<long>(UINT32_MAX))
        return false;
    *out = static_cast<uint32_t>(size);
    return true;
}

} // namespace

IRRecordPlan irPlanRecords(Contained *definition, Environment *ev, FILE *stream, const IRPlanMarks &marks) {
    IRRecordPlan plan;
    veqir::IRDefinitionState state = veqir::irDefinitionState(definition);
    bool variable = state.variableChanged || marks.variable;
    bool references = state.referenceListChanged || marks.references;
    bool directory = marks.directory ||
                     (isContainerDefinition(definition) && irAs<Container>(definition)->_get_dirdirtybit(ev));
    bool fixed = state.fixedChanged || references || marks.fixed || directory;

    if (references) {
        Contained_ReferenceList *list = definition->_get_reference_list(ev);
        uint64_t count = list ? list->_length : 0;
        plan.referencesSize = count ? static_cast<uint32_t>(12 + 4 * count) : 0;
        if (12 + 4 * count > UINT32_MAX)
            plan.unsaveable = true;
        plan.references =
            placeRecord(stream, static_cast<uint32_t>(state.referenceListIid), plan.referencesSize);
    }
    auto planVariable = [&] {
        if (!recordSize(definition->getVariablePersistentSize(ev), &plan.variableSize))
            plan.unsaveable = true;
        plan.variable = placeRecord(stream, static_cast<uint32_t>(state.variableIid), plan.variableSize);
    };
    if (variable)
        planVariable();
    if (plan.variable == IRRecordAction::New)
        fixed = true;
    if (!recordSize(definition->getFixedPersistentSize(ev), &plan.fixedSize))
        plan.unsaveable = true;
    if (fixed)
        plan.fixed = state.fixedSize >= static_cast<long>(plan.fixedSize) ? IRRecordAction::InPlace
                                                                          : IRRecordAction::New;
    // A moved fixed record is the variable record's new owner.
    if (plan.fixed == IRRecordAction::New && state.variableIid != 0 && plan.variable == IRRecordAction::None)
        planVariable();
    return plan;
}

IRRecordAction irPlanDirectory(Container *container, Environment *ev, FILE *stream, uint32_t *size) {
    long needed = container->getContentsSize(ev);
    *size = needed > 0 && needed <= static_cast<long>(UINT32_MAX) ? static_cast<uint32_t>(needed) : 0;
    return placeRecord(stream, static_cast<uint32_t>(container->_get_iidDirectory(ev)), *size);
}

namespace {

// The entry of a container that holds the definition, by its IID; NULL for
// none.
Container_ContentsEntry *entryOf(Container *container, Environment *ev, Contained *definition) {
    Container_ContentsList *list = irIsContainer(container) ? container->_get_mycontents(ev) : nullptr;
    auto iid = static_cast<unsigned long>(definition->_get_iid(ev));
    for (unsigned long i = 0; list && i < list->_length; ++i)
        if (list->_buffer[i].iid == iid)
            return &list->_buffer[i];
    return nullptr;
}

bool holdsReference(Contained *holder, Environment *ev, uint32_t iid) {
    Contained_ReferenceList *list = holder->_get_reference_list(ev);
    for (unsigned long i = 0; list && i < list->_length; ++i)
        if (static_cast<uint32_t>(list->_buffer[i].iid) == iid)
            return true;
    return false;
}

// Which records a session will overwrite or free: the definitions given,
// the directories and definitions their moves and renames carry to, and
// the file's root directory; then the check of every one of them.
class Planner {
public:
    explicit Planner(IRSession &session) : s_(session) {}

    void includeRoot() { root_ = true; }
    // Room for count definitions, and for the records a session of them
    // comes to know.
    void reserve(size_t count) {
        items_.reserve(count);
        index_.reserve(count);
        s_.state.known.reserve(s_.state.known.size() + 2 * count);
        s_.unreached.reserve(count + count / 2);
    }
    bool root() const { return root_; }

    void add(Contained *definition) {
        if (definition && definition->_get_iid(s_.ev) != 0)
            item(definition);
    }

    // Marks what the moves and renames carry to, until nothing more moves.
    void propagate() {
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < items_.size(); ++i) {
                if (items_[i].carried)
                    continue;
                Contained *definition = items_[i].definition;
                IRRecordPlan plan = irPlanRecords(definition, s_.ev, s_.stream, items_[i].marks);
                if (plan.fixed == IRRecordAction::None)
                    continue;
                bool moves = plan.fixed == IRRecordAction::New;
                Container *enclosing = definition->_get_defined_in_obj(s_.ev);
                Container_ContentsEntry *entry = entryOf(enclosing, s_.ev, definition);
                if (!moves && !(entry && !sameName(entry->name, definition->_get_name(s_.ev))))
                    continue;
                items_[i].carried = true;
                changed = true;
                carry(definition, enclosing, moves);
            }
        }
    }

    // Whether the header's root IID and every record to be overwritten or
    // freed still hold what this process read or last wrote: the worst
    // finding among them.
    IRSession::Finding verify() const {
        using Finding = IRSession::Finding;
        if (irGetRootIID(s_.stream) != s_.state.knownRoot)
            return Finding::Changed;
        std::vector<uint32_t> checked;
        auto check = [&](IRRecordAction action, long iid) {
            if (action != IRRecordAction::None && iid != 0)
                checked.push_back(static_cast<uint32_t>(iid));
        };
        Container *rootDirectory = irAs<Container>(s_.file);
        if (root_ && (rootCarried_ || rootDirectory->_get_dirdirtybit(s_.ev)))
            check(IRRecordAction::InPlace, static_cast<long>(rootDirectory->_get_iidDirectory(s_.ev)));
        for (const Item &item : items_) {
            Contained *definition = item.definition;
            veqir::IRDefinitionState state = veqir::irDefinitionState(definition);
            IRRecordPlan plan = irPlanRecords(definition, s_.ev, s_.stream, item.marks);
            check(plan.fixed, definition->_get_iid(s_.ev));
            check(plan.variable, state.variableIid);
            check(plan.references, state.referenceListIid);
            if (isContainerDefinition(definition)) {
                auto *container = irAs<Container>(definition);
                if (item.marks.directory || container->_get_dirdirtybit(s_.ev))
                    check(IRRecordAction::InPlace, static_cast<long>(container->_get_iidDirectory(s_.ev)));
            }
        }
        for (uint32_t iid : s_.state.pendingFrees)
            check(IRRecordAction::Drop, iid);
        return s_.findAll(std::move(checked));
    }

    // The lengths of the new blocks the session's writes will take, in the
    // order they are written: each definition's directory, then its
    // records; the root directory last.
    std::vector<uint32_t> newBlocks() const {
        std::vector<uint32_t> lengths;
        auto directory = [&](Container *container) {
            uint32_t size;
            if (irPlanDirectory(container, s_.ev, s_.stream, &size) == IRRecordAction::New)
                lengths.push_back(size);
        };
        auto record = [&](IRRecordAction action, uint32_t size) {
            if (action == IRRecordAction::New)
                lengths.push_back(size);
        };
        for (const Item &item : items_) {
            Contained *definition = item.definition;
            if (isContainerDefinition(definition) &&
                (item.marks.directory || irAs<Container>(definition)->_get_dirdirtybit(s_.ev)))
                directory(irAs<Container>(definition));
            IRRecordPlan plan = irPlanRecords(definition, s_.ev, s_.stream, item.marks);
            record(plan.fixed, plan.fixedSize);
            record(plan.variable, plan.variableSize);
            record(plan.references, plan.referencesSize);
        }
        Container *rootDirectory = irAs<Container>(s_.file);
        if (root_ && (rootCarried_ || rootDirectory->_get_dirdirtybit(s_.ev)))
            directory(rootDirectory);
        return lengths;
    }

    std::vector<Contained *> definitions() const {
        std::vector<Contained *> list;
        for (const Item &item : items_)
            list.push_back(item.definition);
        return list;
    }

private:
    struct Item {
        Contained *definition;
        IRPlanMarks marks;
        bool carried = false;
    };

    // The item of a definition, added when new; found again by index, for
    // adding moves the items.
    size_t item(Contained *definition) {
        if (const uint32_t *at = index_.find(definition))
            return *at;
        index_[definition] = static_cast<uint32_t>(items_.size());
        items_.push_back({definition, {}, false});
        return items_.size() - 1;
    }

    void carry(Contained *definition, Container *enclosing, bool moves) {
        if (irIsSubRepository(enclosing))
            root_ = rootCarried_ = true;
        else if (irIsContained(enclosing) && irAs<Contained>(enclosing)->_get_iid(s_.ev) != 0)
            items_[item(irAs<Contained>(enclosing))].marks.directory = true;
        if (!moves)
            return;
        // The members name their enclosing definition by its IID: each is
        // read now, while its enclosing IID still finds this definition.
        if (isContainerDefinition(definition)) {
            auto *container = irAs<Container>(definition);
            for (unsigned long i = 0;; ++i) {
                Container_ContentsList *list = container->_get_mycontents(s_.ev);
                if (!list || i >= list->_length)
                    break;
                Contained *member = irEntryObject(s_.ev, container, &list->_buffer[i]);
                if (member && member->_get_iid(s_.ev) != 0)
                    items_[item(member)].marks.fixed = true;
            }
        }
        // The reference lists that hold it: those of its base interfaces in
        // this file, brought into memory, and any other in memory.
        _IDL_SEQUENCE_string bases = irBaseInterfaces(s_.ev, definition);
        for (unsigned long b = 0; bases._buffer && b < bases._length; ++b)
            if (Contained *base =
                    bases._buffer[b] ? s_.file->locallookup_id(s_.ev, bases._buffer[b]) : nullptr)
                s_.held.push_back(base);
        auto iid = static_cast<uint32_t>(definition->_get_iid(s_.ev));
        for (auto *node = static_cast<IRUseNode *>(s_.file->_get_uselist(s_.ev)); node; node = node->next)
            if (node->def != definition && node->def->_get_iid(s_.ev) != 0 &&
                holdsReference(node->def, s_.ev, iid))
                items_[item(node->def)].marks.references = true;
    }

    IRSession &s_;
    std::vector<Item> items_;
    IRTable<Contained *, uint32_t> index_;
    bool root_ = false;
    bool rootCarried_ = false;
};

// --- The end of a session ------------------------------------------------------------

bool writeHeaderWord(IRSession &s, uint32_t offset, uint32_t value) {
    char bytes[4];
    putIntInBuf(bytes, static_cast<int32_t>(value));
    if (irWriteAt(s.stream, offset, bytes, sizeof bytes))
        return true;
    irSessionFailed(&s);
    return false;
}

// The file's name index as a session finds it: whether it is in step with
// the header and locked for this session, and the signature its page 0
// carries (0 when it could not be read).
struct IndexUse {
    FILE *stream = nullptr;
    bool used = false;
    uint32_t pageSignature = 0;
    uint32_t headerSignature = 0;
    std::string path;
};

// The index test of a save or deletion; a save closes an index it cannot
// read or that is out of step.
IndexUse testIndex(IRSession &s, bool save) {
    IndexUse use;
    char header[IR_HEADER_SIZE];
    if (!irReadAt(s.stream, 0, header, sizeof header))
        return use;
    use.headerSignature = irIndexWord(header + IR_HDR_INDEX_SIGNATURE);
    uint32_t number = irIndexWord(header + IR_HDR_INDEX_NUMBER);
    if (number == 0)
        return use;
    if (char *name = irIndexFileName(s.file->_get_filename(s.ev), number)) {
        use.path = name;
        VEQFree(name);
    }
    auto *index = static_cast<FILE *>(s.file->_get_hashhandle(s.ev));
    auto drop = [&] {
        if (save && index) {
            std::fclose(index);
            s.file->_set_hashhandle(s.ev, nullptr);
        }
    };
    char page[IR_INDEX_PAGE_SIZE];
    if (!index || !irReadAt(index, 0, page, sizeof page)) {
        drop();
        return use;
    }
    use.pageSignature = irIndexWord(page + IR_NDX_SIGNATURE);
    struct stat status;
    if (use.path.empty() || irStatFile(use.path.c_str(), &status) != 0 ||
        irIndexFreshness(header, page, &status, IRIndexRule::Open) != IRIndexVerdict::Fresh) {
        drop();
        return use;
    }
    if (irLockIndexFile(index) == 0) {
        use.stream = index;
        use.used = true;
    }
    return use;
}

// The names of a save: each definition of the use list whose container
// lists it under its name and IID.
bool addUseListNames(IRSession &s, FILE *index, uint32_t signature) {
    bool ok = true;
    for (auto *node = static_cast<IRUseNode *>(s.file->_get_uselist(s.ev)); node; node = node->next) {
        Contained *definition = node->def;
        Container *enclosing = definition->_get_defined_in_obj(s.ev);
        if (!enclosing) {
            ok = irIndexAdd(index, nullptr, 0, 0, signature) == 1 && ok;
            continue;
        }
        const char *name = definition->_get_name(s.ev);
        Container_ContentsList *list = enclosing->_get_mycontents(s.ev);
        for (unsigned long i = 0; name && list && i < list->_length; ++i) {
            const Container_ContentsEntry &entry = list->_buffer[i];
            if (entry.iid == node->iid && entry.name && std::strcmp(entry.name, name) == 0) {
                int32_t kind = irKindOf(definition);
                ok = irIndexAdd(index, name, kind, node->iid, signature) == 1 && ok;
                break;
            }
        }
    }
    return ok;
}

bool pending(Contained *definition, Environment *ev) {
    if (definition->_get_iid(ev) == 0)
        return false;
    veqir::IRDefinitionState state = veqir::irDefinitionState(definition);
    return state.fixedChanged || state.variableChanged || state.referenceListChanged ||
           (isContainerDefinition(definition) && irAs<Container>(definition)->_get_dirdirtybit(ev));
}

// The root directory and the header word that points at it.
void saveRoot(IRSession &s) {
    Container *root = irAs<Container>(s.file);
    root->saveContents(s.ev);
    if (irSessionDirectoryFailed(&s, root))
        return;
    auto after = static_cast<uint32_t>(root->_get_iidDirectory(s.ev));
    bool written = after == s.state.knownRoot || irSetRootIID(&s.store, s.ev, after) == 0;
    if (written)
        s.state.knownRoot = after;
    else
        irSessionFailed(&s);
    irSessionSettleDirectory(&s, root, s.ev, written);
    if (written)
        root->_set_dirdirtybit(s.ev, FALSE);
}

// Writes the planned definitions (and the root directory) until none has
// anything left to write: a move marks the records it carries to, which
// the next round writes.
void writeAll(IRSession &s, bool root, const std::vector<Contained *> &definitions) {
    Container *rootDirectory = irAs<Container>(s.file);
    for (size_t round = 0; round <= definitions.size() + 1; ++round) {
        for (Contained *definition : definitions)
            if (round == 0 || pending(definition, s.ev))
                definition->saveToIR(s.ev);
        // The root directory names the definitions only once they are
        // written: a save that failed on the way leaves them unreached.
        if (!s.failed && root && rootDirectory->_get_dirdirtybit(s.ev))
            saveRoot(s);
        if (s.failed)
            return;
        bool more = root && rootDirectory->_get_dirdirtybit(s.ev);
        for (Contained *definition : definitions)
            more = more || pending(definition, s.ev);
        if (!more)
            return;
    }
}

// Everything after the check: the header's signature, the records, the
// name index, the header's time stamp, and the blocks freed last.
void commit(IRSession &s, const Planner &plan, bool save) {
    // A file that cannot grow by what the session needs is left as it is.
    if (!s.reserve(plan.newBlocks())) {
        s.failed = true;
        irRaiseFileError(s.ev, IR_OPEN_NOT_SAVED, s.file);
        return;
    }
    IndexUse index = testIndex(s, save);
    // While records and the index change, the header carries a signature
    // that no state of the index carries (its old one, the new one minus 1
    // during each change, the new one between changes); it takes the new
    // one, with the index's time stamp, only once the index is whole. The
    // interim one also differs from the header's, so that readers in other
    // processes see a save begin, and end with a header unlike the one
    // they started from.
    uint32_t signature = irIndexDrawSignature(index.pageSignature);
    uint32_t interim = signature;
    while (interim == signature || interim + 1 == signature || interim == index.headerSignature)
        interim = irIndexDrawSignature(index.pageSignature);
    bool stamp = !save || s.file->_get_uselist(s.ev) || irAs<Container>(s.file)->_get_dirdirtybit(s.ev) ||
                 !s.state.pendingFrees.empty() || !s.state.pendingRemovals.empty();
    if (stamp)
        writeHeaderWord(s, IR_HDR_INDEX_SIGNATURE, interim);
    if (!s.failed)
        writeAll(s, plan.root(), plan.definitions());
    s.giveBackReserved();
    if (!irReleaseAllocator(&s.allocator))
        irSessionFailed(&s);
    s.settleUnreached();

    if (index.used) {
        bool updated = !s.failed && stamp;
        if (updated) {
            for (const std::vector<IndexRemoval> *list : {&s.state.pendingRemovals, &s.removals})
                for (const IndexRemoval &pair : *list)
                    updated =
                        irIndexDelete(index.stream, pair.name.c_str(), pair.kind, pair.iid, signature) == 1 &&
                        updated;
            if (save)
                updated = addUseListNames(s, index.stream, signature) && updated;
            updated = irIndexAdd(index.stream, nullptr, 0, 0, signature) == 1 && updated;
        }
        irUnlockIndexFile(index.stream);
        struct stat status;
        if (updated && irStatFile(index.path.c_str(), &status) == 0 &&
            writeHeaderWord(s, IR_HDR_INDEX_TIME, irIndexTimeStamp(&status)))
            writeHeaderWord(s, IR_HDR_INDEX_SIGNATURE, signature);
        if (save) {
            std::fclose(index.stream);
            s.file->_set_hashhandle(s.ev, nullptr);
        }
    }
    // Whatever the index holds now, the header's new signature keeps it
    // from being used unless it was brought in step.
    if (stamp) {
        s.state.pendingRemovals.clear();
        s.removals.clear();
    }

    if (s.failed) {
        s.state.pendingFrees.insert(s.state.pendingFrees.end(), s.retired.begin(), s.retired.end());
    } else {
        std::vector<uint32_t> frees;
        frees.swap(s.state.pendingFrees);
        frees.insert(frees.end(), s.retired.begin(), s.retired.end());
        for (uint32_t iid : frees) {
            // Never a block another process wrote since.
            if (!s.unchanged(iid))
                continue;
            if (irFree(&s.store, s.ev, iid) != 0)
                s.failed = true;
            s.state.known.erase(iid);
        }
    }
    s.retired.clear();
    if (s.failed)
        irRaiseFileError(s.ev, IR_OPEN_NOT_SAVED, s.file);
}

// Closes the index of a file that takes no updates, as its save does.
void dropIndex(SubRepository *file, Environment *ev) {
    if (auto *index = static_cast<FILE *>(file->_get_hashhandle(ev))) {
        std::fclose(index);
        file->_set_hashhandle(ev, nullptr);
    }
}

// The check before anything is written: a file changed by another process
// refuses the session with code 9, a damaged one with code 11, which gives
// back the blocks allocated for what cannot be written.
bool refused(IRSession &s, const Planner &plan) {
    switch (plan.verify()) {
    case IRSession::Finding::Unchanged:
        return false;
    case IRSession::Finding::Changed:
        irRaiseFileError(s.ev, IR_OPEN_CHANGED, s.file);
        return true;
    case IRSession::Finding::Damaged:
        s.giveBackUnwritten();
        irRaiseFileError(s.ev, IR_OPEN_DAMAGED, s.file);
        return true;
    }
    return true;
}

void finishDeletion(IRSession &s) {
    if (!s.writes)
        return;
    Planner plan(s);
    for (Container *container : s.touched) {
        if (irIsSubRepository(container))
            plan.includeRoot();
        else if (irIsContained(container))
            plan.add(irAs<Contained>(container));
    }
    plan.propagate();
    if (refused(s, plan))
        return;
    commit(s, plan, false);
}

} // namespace

// --- What the classes call ---------------------------------------------------------

void irSaveFile(SubRepository *file, Environment *ev) {
    IRCritical critical;
    if (!file || irSessionOf(file))
        return;
    IRSession s(file, ev);
    if (!s.writes) {
        dropIndex(file, ev);
        return;
    }
    if (!s.lock()) {
        irRaiseFileError(ev, IR_OPEN_SAVE_LOCKED, file);
        return;
    }
    std::vector<Contained *> inUse;
    for (auto *node = static_cast<IRUseNode *>(file->_get_uselist(ev)); node; node = node->next)
        inUse.push_back(node->def);
    Planner plan(s);
    plan.includeRoot();
    plan.reserve(inUse.size());
    for (Contained *definition : inUse)
        plan.add(definition);
    plan.propagate();
    if (refused(s, plan))
        return;
    commit(s, plan, true);
}

boolean irSaveContainerDefinition(Contained *definition, Environment *ev,
                                  boolean (*containedSave)(Contained *, Environment *)) {
    auto *container = irAs<Container>(definition);
    SubRepository *file = irFileOf(ev, container);
    IRSession *s = file ? irSessionOf(file) : nullptr;
    if (!s) {
        irSaveFile(file, ev);
        return FALSE;
    }
    if (!s->writes || definition->_get_iid(ev) == 0 || !container->_get_dirdirtybit(ev))
        return containedSave(definition, ev);
    definition->fixedDirty(ev);
    container->saveContents(ev);
    if (!irSessionDirectoryFailed(s, container))
        container->_set_dirdirtybit(ev, FALSE);
    boolean result = containedSave(definition, ev);
    irSessionSettleDirectory(s, container, ev, !veqir::irDefinitionState(definition).fixedChanged);
    return result;
}

IRDeletion::IRDeletion(Contained *definition, Environment *ev) : ev_(ev) {
    if (!definition)
        return;
    IRCritical critical;
    definition->incrementUseCount(ev);
    held_ = definition;
    Container *file = definition->_get_repository(ev);
    open(irIsSubRepository(file) ? irAs<SubRepository>(file) : nullptr);
}

IRDeletion::IRDeletion(Container *container, Environment *ev) : ev_(ev) {
    IRCritical critical;
    if (irIsContained(container)) {
        held_ = irAs<Contained>(container);
        held_->incrementUseCount(ev);
    }
    open(irFileOf(ev, container));
}

void IRDeletion::open(SubRepository *file) {
    if (!file)
        return;
    if (IRSession *s = irSessionOf(file)) {
        ++s->depth;
        session_ = s;
        return;
    }
    auto s = std::make_unique<IRSession>(file, ev_);
    if (!s->lock()) {
        irRaiseFileError(ev_, IR_OPEN_SAVE_LOCKED, file);
        return;
    }
    session_ = s.release();
    outermost_ = true;
}

IRDeletion::~IRDeletion() {
    IRCritical critical;
    if (session_ && outermost_) {
        finishDeletion(*session_);
        delete session_;
    } else if (session_) {
        --session_->depth;
    }
    if (held_) {
        if (session_)
            held_->veqFree();
        else
            held_->decrementUseCount(ev_);
    }
}

void IRDeletion::touch(Container *container) {
    if (!session_ || !container)
        return;
    if (irIsContained(container)) {
        irAs<Contained>(container)->incrementUseCount(ev_);
        session_->held.push_back(irAs<Contained>(container));
    }
    session_->touched.push_back(container);
}

void IRDeletion::retire(uint32_t iid) {
    if (session_ && session_->writes && iid)
        session_->state.pendingFrees.push_back(iid);
}

void IRDeletion::indexRemoval(const char *name, int32_t kind, uint32_t iid) {
    if (session_ && session_->writes && name && iid)
        session_->state.pendingRemovals.push_back({name, kind, iid});
}
