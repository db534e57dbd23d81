// Changing name index files and building them whole. Both work on the index
// in memory: an incremental change reads the one bucket of its name (and
// the buckets of a split) from the file, changes them and writes back only
// the changed pages, then page 0; a full build inserts every name into an
// index that lives only in memory and writes the whole file in one pass.
//
// What holds of the index in memory: every page is sound as irIndexReadPage
// checks it; a page marked "Y" is followed in memory by the rest of its
// name; a page's next page number is its successor's file page, or 0 when
// the successor has none yet (a full build's pages never have one). Pages
// are only ever added at the end of a chain, so the ordinals that entries'
// links name never move.
#include "irindex.h"

#include "irbase.h"
#include "irindexstate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

IRIndexState &state() { return irIndexState(); }

// --- Pages in memory --------------------------------------------------------

uint32_t nextNumber(const IRIndexPage *page) { return irIndexWord(page->image + IR_NDX_PAGE_NEXT); }
void setNextNumber(IRIndexPage *page, uint32_t number) { irIndexSetWord(page->image + IR_NDX_PAGE_NEXT, number); }
uint32_t freeCount(const IRIndexPage *page) { return irIndexWord(page->image + IR_NDX_PAGE_FREE); }
void setFreeCount(IRIndexPage *page, uint32_t free) { irIndexSetWord(page->image + IR_NDX_PAGE_FREE, free); }
uint32_t entryCount(const IRIndexPage *page) { return irIndexWord(page->image + IR_NDX_PAGE_COUNT); }
void setEntryCount(IRIndexPage *page, uint32_t count) { irIndexSetWord(page->image + IR_NDX_PAGE_COUNT, count); }

// An empty page that must be written: next page 0, free count 1004.
void irIndexFormatPage(IRIndexPage *page) {
    page->nextInMemory = nullptr;
    page->changed = true;
    std::memset(page->image, 0, sizeof page->image);
    setFreeCount(page, IR_INDEX_AREA_SIZE);
    page->image[IR_NDX_PAGE_MARK] = 'N';
    page->image[IR_NDX_PAGE_CONTINUED] = 'N';
}

IRIndexPage *newPage() {
    auto *page = static_cast<IRIndexPage *>(VEQMalloc(sizeof(IRIndexPage)));
    if (page)
        irIndexFormatPage(page);
    return page;
}

// Frees a chain; the number of pages it held.
uint32_t freeChain(IRIndexPage *page) {
    uint32_t count = 0;
    while (page) {
        IRIndexPage *next = page->nextInMemory;
        VEQFree(page);
        page = next;
        ++count;
    }
    return count;
}

// The page image as the file holds it: the change mark is only kept in
// memory.
const char *irIndexPutPage(IRIndexPage *page) {
    page->image[IR_NDX_PAGE_MARK] = 'N';
    return page->image;
}

// In-memory pages are sound by construction, so their views never fail.
void viewOf(const IRIndexPage *page, IRIndexPageView *view) {
    irIndexReadPage(page->image, UINT32_MAX, view, nullptr);
}

// --- The directory in memory --------------------------------------------------

IRIndexPage *head(uint64_t bucket) {
    const auto &directory = state().directory;
    uint64_t block = bucket / IR_INDEX_SLOTS_PER_PAGE;
    if (block >= directory.size() || !directory[block])
        return nullptr;
    return directory[block]->heads[bucket % IR_INDEX_SLOTS_PER_PAGE];
}

// Makes the directory block of a bucket when it has none; false when memory
// runs out.
bool makeSlot(uint32_t bucket) {
    auto &directory = state().directory;
    size_t block = bucket / IR_INDEX_SLOTS_PER_PAGE;
    if (directory.size() <= block)
        directory.resize(block + 1, nullptr);
    if (!directory[block]) {
        auto *made = static_cast<IRIndexDirectoryBlock *>(VEQMalloc(sizeof(IRIndexDirectoryBlock)));
        if (!made)
            return false;
        std::fill(std::begin(made->heads), std::end(made->heads), nullptr);
        directory[block] = made;
    }
    return true;
}

void setHead(uint32_t bucket, IRIndexPage *page) {
    state().directory[bucket / IR_INDEX_SLOTS_PER_PAGE]->heads[bucket % IR_INDEX_SLOTS_PER_PAGE] = page;
}

// Frees the index in memory and forgets the file of the last change.
void releaseMemory() {
    IRIndexState &s = state();
    for (IRIndexDirectoryBlock *block : s.directory) {
        if (!block)
            continue;
        for (IRIndexPage *page : block->heads)
            freeChain(page);
        VEQFree(block);
    }
    s.directory.clear();
    s.pagesInMemory = 0;
    s.cache.clear();
    s.pagesRead.clear();
    s.stream = nullptr;
    s.changedBucket = s.splitBucket = s.newBucket = IR_INDEX_NO_BUCKET;
    s.splitDepth = 0;
}

// --- Insertion and deletion ---------------------------------------------------

// An entry of a page in memory.
struct Position {
    IRIndexPage *page = nullptr;
    uint32_t offset = 0;
};

uint32_t wordAt(const Position &at, uint32_t field) { return irIndexWord(at.page->image + at.offset + field); }
void setWordAt(const Position &at, uint32_t field, uint32_t value) {
    irIndexSetWord(at.page->image + at.offset + field, value);
}

// One request of irIndexInsertBuild and what its walk has met.
struct Walk {
    const char *name;
    uint32_t length;
    uint64_t charge;
    int32_t kind;
    uint32_t iid;
    char operation;
    uint32_t bucket;

    Position previous; // the last entry of the name met so far
    // The first deferred offer of a new entry, with what it would link.
    struct {
        bool pending = false;
        Position at;
        Position previous;
        uint32_t ordinal = 0;
    } offer;
    Position pairOffer;      // the first entry with room whose link is not 0
    uint32_t metAfterOffer = 0; // ordinal of the first entry of the name met after an offer was deferred
};

int insertWalk(Walk &walk);
int irIndexSplit(char operation, uint32_t changedBucket);

void record(const Walk &walk) {
    if (walk.operation == 'A')
        state().changedBucket = walk.bucket;
}

void writeEntry(IRIndexPage *page, uint32_t offset, uint32_t length, uint32_t link, const Walk &walk, const char *text,
                uint32_t textLength) {
    char *e = page->image + offset;
    std::memset(e, 0, IR_NDX_ENTRY_NAME);
    irIndexSetWord(e + IR_NDX_ENTRY_PAIRS, 1);
    irIndexSetWord(e + IR_NDX_ENTRY_LINK, link);
    irIndexSetWord(e + IR_NDX_ENTRY_LENGTH, length);
    irIndexSetWord(e + IR_NDX_ENTRY_IIDS, walk.iid);
    irIndexSetWord(e + IR_NDX_ENTRY_KINDS, static_cast<uint32_t>(walk.kind));
    irIndexSetWord(e + IR_NDX_ENTRY_NAME, textLength);
    std::memcpy(e + IR_NDX_ENTRY_NAME + 4, text, textLength);
    e[IR_NDX_ENTRY_NAME + 4 + textLength] = '\0';
}

// Places the new entry at a position: the name's first 959 characters on a
// page marked "Y" and the rest on new pages after it while the rest is
// longer, each part with the pair; the previous entry of the name links to
// the page where the new one begins. false when memory runs out (nothing
// is changed then).
bool commit(Walk &walk, IRIndexPage *page, uint32_t offset, const Position &previous, uint32_t ordinal) {
    IRIndexPage *spare = nullptr;
    for (uint32_t rest = walk.length; rest > IR_INDEX_LONG_PART; rest -= IR_INDEX_LONG_PART) {
        IRIndexPage *made = newPage();
        if (!made) {
            freeChain(spare);
            return false;
        }
        made->nextInMemory = spare;
        spare = made;
    }
    uint32_t link = walk.metAfterOffer > ordinal ? walk.metAfterOffer : 0;
    const char *text = walk.name;
    uint32_t rest = walk.length;
    for (;;) {
        setEntryCount(page, entryCount(page) + 1);
        page->changed = true;
        if (rest <= IR_INDEX_LONG_PART) {
            writeEntry(page, offset, rest, link, walk, text, rest);
            setFreeCount(page, freeCount(page) - (rest + IR_INDEX_CHARGE));
            break;
        }
        writeEntry(page, offset, rest, link, walk, text, IR_INDEX_LONG_PART);
        setFreeCount(page, 0);
        page->image[IR_NDX_PAGE_CONTINUED] = 'Y';
        IRIndexPage *next = spare;
        spare = spare->nextInMemory;
        next->nextInMemory = page->nextInMemory;
        page->nextInMemory = next;
        ++state().pagesInMemory;
        text += IR_INDEX_LONG_PART;
        rest -= IR_INDEX_LONG_PART;
        page = next;
        offset = IR_NDX_PAGE_AREA;
    }
    record(walk);
    if (previous.page) {
        setWordAt(previous, IR_NDX_ENTRY_LINK, ordinal);
        previous.page->changed = true;
    }
    return true;
}

enum class Placed { Yes, No, Failed };

// A new entry offered at a position (irIndexPlace for new entries). While
// the offering page has more pages after it in the file, the first such
// offer is deferred so that the whole chain is searched for the name first;
// a later offer from a page that ends the file's chain takes it up. A name
// continued over pages is only placed at the end of a chain: a page added
// within a chain would move the ordinals that later entries' links name.
Placed irIndexPlace(Walk &walk, IRIndexPage *page, uint32_t offset, uint32_t ordinal) {
    bool continued = walk.charge > IR_INDEX_AREA_SIZE;
    if (continued && (nextNumber(page) != 0 || page->nextInMemory))
        return Placed::No;
    if (!continued && nextNumber(page) != 0) {
        if (!walk.offer.pending) {
            walk.offer.pending = true;
            walk.offer.at = {page, offset};
            walk.offer.previous = walk.previous;
            walk.offer.ordinal = ordinal;
        }
        return Placed::No;
    }
    bool done = walk.offer.pending
                    ? commit(walk, walk.offer.at.page, walk.offer.at.offset, walk.offer.previous, walk.offer.ordinal)
                    : commit(walk, page, offset, walk.previous, ordinal);
    return done ? Placed::Yes : Placed::Failed;
}

// The pair goes into the slot after an entry's last used pair.
void addPair(const Walk &walk, const Position &at) {
    uint32_t pairs = wordAt(at, IR_NDX_ENTRY_PAIRS);
    setWordAt(at, IR_NDX_ENTRY_IIDS + 4 * pairs, walk.iid);
    setWordAt(at, IR_NDX_ENTRY_KINDS + 4 * pairs, static_cast<uint32_t>(walk.kind));
    setWordAt(at, IR_NDX_ENTRY_PAIRS, pairs + 1);
    at.page->changed = true;
    record(walk);
}

// The offset after a page's last entry.
uint32_t entriesEnd(const IRIndexPage *page) {
    IRIndexPageView view;
    viewOf(page, &view);
    if (view.count == 0)
        return IR_NDX_PAGE_AREA;
    const IRIndexEntry &last = view.entries[view.count - 1];
    return last.offset + last.bytes;
}

// Removes the pair in a slot of an entry; an entry left without pairs goes,
// and with it the pages that held the first parts of its name.
void removePair(Walk &walk, const Position &at, uint32_t slot, IRIndexPage *firstPart) {
    IRIndexState &s = state();
    uint32_t pairs = wordAt(at, IR_NDX_ENTRY_PAIRS);
    if (pairs > 1) {
        for (uint32_t i = slot; i + 1 < pairs; ++i) {
            setWordAt(at, IR_NDX_ENTRY_IIDS + 4 * i, wordAt(at, IR_NDX_ENTRY_IIDS + 4 * (i + 1)));
            setWordAt(at, IR_NDX_ENTRY_KINDS + 4 * i, wordAt(at, IR_NDX_ENTRY_KINDS + 4 * (i + 1)));
        }
        setWordAt(at, IR_NDX_ENTRY_IIDS + 4 * (pairs - 1), 0);
        setWordAt(at, IR_NDX_ENTRY_KINDS + 4 * (pairs - 1), 0);
        setWordAt(at, IR_NDX_ENTRY_PAIRS, pairs - 1);
    } else {
        if (walk.previous.page) {
            setWordAt(walk.previous, IR_NDX_ENTRY_LINK, wordAt(at, IR_NDX_ENTRY_LINK));
            walk.previous.page->changed = true;
        }
        uint32_t textLength = wordAt(at, IR_NDX_ENTRY_NAME);
        uint32_t bytes = textLength + IR_INDEX_ENTRY_BYTES;
        uint32_t end = entriesEnd(at.page);
        char *e = at.page->image + at.offset;
        std::memmove(e, e + bytes, end - at.offset - bytes);
        std::memset(at.page->image + end - bytes, 0, bytes);
        setEntryCount(at.page, entryCount(at.page) - 1);
        s.freedCharge = textLength + IR_INDEX_CHARGE;
        setFreeCount(at.page, freeCount(at.page) + s.freedCharge);
        // Parts left behind would join the name of whatever entry now starts
        // the page after them.
        for (IRIndexPage *part = firstPart; part != at.page; part = part->nextInMemory) {
            IRIndexPage *next = part->nextInMemory;
            uint32_t number = nextNumber(part);
            irIndexFormatPage(part);
            part->nextInMemory = next;
            setNextNumber(part, number);
        }
    }
    at.page->changed = true;
    s.changedBucket = walk.bucket;
}

Placed takeUp(Walk &walk) {
    if (walk.pairOffer.page) {
        addPair(walk, walk.pairOffer);
        return Placed::Yes;
    }
    if (walk.offer.pending)
        return commit(walk, walk.offer.at.page, walk.offer.at.offset, walk.offer.previous, walk.offer.ordinal)
                   ? Placed::Yes
                   : Placed::Failed;
    return Placed::No;
}

// The walk through the bucket's chain of irIndexInsertBuild; 1, or 0 when
// memory runs out or a split fails.
int insertWalk(Walk &walk) {
    IRIndexPage *page = head(walk.bucket);
    if (!page) // only an empty index's bucket, read for a deletion
        return walk.operation == 'D' ? 1 : 0;
    bool adding = walk.operation != 'D';
    uint32_t ordinal = 1;
    IRIndexPage *last = nullptr;
    IRIndexPageView view;
    for (; page; last = page, page = page->nextInMemory, ++ordinal) {
        viewOf(page, &view);
        if (view.count == 0) {
            if (adding) {
                Placed placed = irIndexPlace(walk, page, IR_NDX_PAGE_AREA, ordinal);
                if (placed != Placed::No)
                    return placed == Placed::Yes ? 1 : 0;
            }
            continue;
        }
        bool endsName = false;
        uint32_t end = IR_NDX_PAGE_AREA;
        for (uint32_t i = 0; i < view.count; ++i) {
            IRIndexPage *firstPart = page;
            uint32_t firstOrdinal = ordinal;
            bool same;
            if (view.continued) {
                std::string full(view.entries[0].text, view.entries[0].textLength);
                do {
                    page = page->nextInMemory;
                    ++ordinal;
                    viewOf(page, &view);
                    full.append(view.entries[0].text, view.entries[0].textLength);
                } while (view.continued);
                i = 0;
                same = full.size() == walk.length && std::memcmp(full.data(), walk.name, walk.length) == 0;
            } else {
                same = view.entries[i].length == walk.length &&
                       std::memcmp(view.entries[i].text, walk.name, walk.length) == 0;
            }
            const IRIndexEntry &e = view.entries[i];
            Position at{page, e.offset};
            if (same) {
                if (walk.offer.pending && walk.metAfterOffer == 0)
                    walk.metAfterOffer = firstOrdinal;
                for (uint32_t p = 0; p < e.pairs; ++p)
                    if (e.iids[p] == walk.iid) {
                        if (!adding)
                            removePair(walk, at, p, firstPart);
                        return 1;
                    }
                if (adding && e.pairs < IR_INDEX_MAX_PAIRS) {
                    if (e.link != 0) {
                        if (!walk.pairOffer.page)
                            walk.pairOffer = at;
                    } else {
                        addPair(walk, walk.operation == 'A' && walk.pairOffer.page ? walk.pairOffer : at);
                        return 1;
                    }
                }
                walk.previous = at;
            }
            endsName = same && e.link == 0;
            end = e.offset + e.bytes;
        }
        if (!adding && endsName)
            return 1;
        if (adding && !walk.pairOffer.page && view.free >= walk.charge) {
            Placed placed = irIndexPlace(walk, page, end, ordinal);
            if (placed != Placed::No)
                return placed == Placed::Yes ? 1 : 0;
        }
    }
    if (!adding)
        return 1;
    // The whole chain has been searched: a deferred offer is taken up now
    // rather than on a page added for it.
    if (Placed placed = takeUp(walk); placed != Placed::No)
        return placed == Placed::Yes ? 1 : 0;
    IRIndexPage *added = newPage();
    if (!added)
        return 0;
    last->nextInMemory = added;
    ++state().pagesInMemory;
    if (irIndexPlace(walk, added, IR_NDX_PAGE_AREA, ordinal) != Placed::Yes)
        return 0;
    if (walk.charge > IR_INDEX_AREA_SIZE)
        return 1;
    return irIndexSplit(walk.operation, walk.bucket);
}

Walk walkFor(const char *name, size_t length, int32_t kind, uint32_t iid, char operation, uint32_t bucket) {
    Walk walk;
    walk.name = name;
    walk.length = static_cast<uint32_t>(length);
    walk.charge = uint64_t{length} + IR_INDEX_CHARGE;
    walk.kind = kind;
    walk.iid = iid;
    walk.operation = operation;
    walk.bucket = bucket;
    return walk;
}

int insertBuild(const char *name, int32_t kind, uint32_t iid, char operation, bool narrow) {
    const IRIndexState &s = state();
    size_t length = std::strlen(name);
    if (length > UINT32_MAX - IR_INDEX_CHARGE)
        return 0;
    uint32_t hash = irIndexNameHash(name, length);
    uint32_t bucket = narrow ? irIndexBucketOf(hash, s.modulus, s.split)
                             : static_cast<uint32_t>(hash % (uint64_t{s.modulus} * 2));
    Walk walk = walkFor(name, length, kind, iid, operation, bucket);
    return insertWalk(walk);
}

// --- Reading from the file of a change ----------------------------------------

bool readBefore(uint32_t number) {
    const auto &read = state().pagesRead;
    return std::find(read.begin(), read.end(), number) != read.end();
}

// Reads the file's directory pages into the cache up to page k of the
// directory (page 0 is read first by every change).
bool cacheDirectory(uint32_t k) {
    IRIndexState &s = state();
    while (s.cache.size() <= k) {
        uint32_t next = irIndexWord(s.cache.back().image.data() + IR_NDX_NEXT_DIRECTORY);
        if (next == 0 || next >= s.pageCount || readBefore(next))
            return false;
        IRIndexCachedPage page{next, {}};
        if (!irReadAt(s.stream, uint64_t{next} * IR_INDEX_PAGE_SIZE, page.image.data(), IR_INDEX_PAGE_SIZE))
            return false;
        s.pagesRead.push_back(next);
        s.cache.push_back(page);
    }
    return true;
}

// The directory pages for a bucket a split makes: read as far as the file
// has them; the bucket that starts a directory page the file lacks gets
// that page when it is written.
bool cacheDirectoryFor(uint32_t bucket) {
    IRIndexState &s = state();
    uint32_t k = bucket / IR_INDEX_SLOTS_PER_PAGE;
    if (k > 0 && !cacheDirectory(k - 1))
        return false;
    if (k < s.cache.size())
        return true;
    if (irIndexWord(s.cache.back().image.data() + IR_NDX_NEXT_DIRECTORY) == 0)
        return bucket % IR_INDEX_SLOTS_PER_PAGE == 0;
    return cacheDirectory(k);
}

char *slotOf(uint32_t bucket) {
    return state().cache[bucket / IR_INDEX_SLOTS_PER_PAGE].image.data() + IR_NDX_SLOTS +
           4 * (bucket % IR_INDEX_SLOTS_PER_PAGE);
}

// Reads a bucket's chain from the file of the change into memory: bucket k
// - 1, or the name's bucket when k is 0. The bucket number + 1, or 0 on a
// failed read, a damaged chain or exhausted memory. The one bucket of an
// empty index has no page: with materialize it gets one that will be
// written as page 1; otherwise it stays without pages.
uint32_t irIndexLoadBucket(const char *name, uint32_t k, bool materialize) {
    IRIndexState &s = state();
    uint32_t bucket = k != 0 ? k - 1
                             : irIndexBucketOf(irIndexNameHash(name, std::strlen(name)), s.modulus, s.split);
    if (bucket > s.highest || !cacheDirectory(bucket / IR_INDEX_SLOTS_PER_PAGE))
        return 0;
    if (head(bucket))
        return bucket + 1;
    uint32_t first = irIndexWord(slotOf(bucket));
    if (first == 0) {
        if (s.highest != 0 || s.pageCount != 1)
            return 0;
        if (!materialize)
            return bucket + 1;
        IRIndexPage *page = newPage();
        if (!page || !makeSlot(bucket)) {
            VEQFree(page);
            return 0;
        }
        setHead(bucket, page);
        ++s.pagesInMemory;
        char *page0 = s.cache[0].image.data();
        irIndexSetWord(slotOf(bucket), 1);
        irIndexSetWord(page0 + IR_NDX_FILE_SIZE, 2 * IR_INDEX_PAGE_SIZE);
        irIndexSetWord(page0 + IR_NDX_SECOND_SIZE, 2 * IR_INDEX_PAGE_SIZE);
        return bucket + 1;
    }
    IRIndexPage *chain = nullptr;
    IRIndexPage *tail = nullptr;
    uint32_t count = 0;
    bool sound = true;
    bool afterContinued = false; // a continued part must be followed by its rest
    for (uint32_t number = first; sound && number != 0;) {
        sound = number < s.pageCount && !readBefore(number);
        if (!sound)
            break;
        s.pagesRead.push_back(number);
        auto *page = static_cast<IRIndexPage *>(VEQMalloc(sizeof(IRIndexPage)));
        if (!page) {
            sound = false;
            break;
        }
        page->nextInMemory = nullptr;
        page->changed = false;
        (tail ? tail->nextInMemory : chain) = page;
        tail = page;
        ++count;
        IRIndexPageView view{};
        sound = irReadAt(s.stream, uint64_t{number} * IR_INDEX_PAGE_SIZE, page->image, IR_INDEX_PAGE_SIZE) &&
                irIndexReadPage(page->image, s.pageCount, &view, nullptr) && !(afterContinued && view.count == 0);
        afterContinued = view.continued;
        number = view.next;
    }
    if (!sound || afterContinued || !makeSlot(bucket)) {
        freeChain(chain);
        return 0;
    }
    setHead(bucket, chain);
    s.pagesInMemory += count;
    return bucket + 1;
}

// --- Splits -------------------------------------------------------------------

// Splits the bucket at the split pointer (classic linear hashing): its pairs
// are inserted again, hash modulo 2n, into a new chain of its own and one of
// the new bucket s + n. Only the outermost request of a nesting splits. In a
// change ('A') the rebuilt chain keeps the file pages of the old one.
int irIndexSplit(char operation, uint32_t changedBucket) {
    IRIndexState &s = state();
    if (s.splitDepth > 0)
        return 1;
    struct Depth {
        Depth() { ++state().splitDepth; }
        ~Depth() { --state().splitDepth; }
    } depth;
    uint32_t split = s.split;
    uint32_t n = s.modulus;
    bool change = operation == 'A';
    if (change && split != changedBucket && irIndexLoadBucket(nullptr, split + 1, true) == 0)
        return 0;
    uint32_t grown = split + n;
    if (uint64_t{grown} >= IR_INDEX_MAX_PAGES)
        return 0;
    IRIndexPage *old = head(split);
    IRIndexPage *first = newPage();
    IRIndexPage *second = newPage();
    if (!old || !first || !second || !makeSlot(grown) || (change && !cacheDirectoryFor(grown))) {
        VEQFree(first);
        VEQFree(second);
        return 0;
    }
    setHead(split, first);
    setHead(grown, second);
    s.pagesInMemory += 2;
    s.highest = grown;
    if (change) {
        s.splitBucket = split;
        s.newBucket = grown;
    }

    int result = 1;
    IRIndexPageView view;
    std::string full;
    for (IRIndexPage *page = old; page && result; page = page->nextInMemory) {
        viewOf(page, &view);
        const char *name = nullptr;
        size_t length = 0;
        if (view.continued) {
            full.assign(view.entries[0].text, view.entries[0].textLength);
            do {
                page = page->nextInMemory;
                viewOf(page, &view);
                full.append(view.entries[0].text, view.entries[0].textLength);
            } while (view.continued);
            name = full.c_str();
            length = full.size();
        }
        for (uint32_t i = 0; i < view.count && result; ++i) {
            const IRIndexEntry &e = view.entries[i];
            if (i > 0 || !name) {
                name = e.text;
                length = e.length;
            }
            uint32_t bucket = static_cast<uint32_t>(irIndexNameHash(name, length) % (uint64_t{n} * 2));
            for (uint32_t p = 0; p < e.pairs && result; ++p) {
                Walk walk = walkFor(name, length, e.kinds[p], e.iids[p], 'C', bucket);
                result = insertWalk(walk);
            }
        }
    }
    if (result && change) {
        IRIndexPage *rebuilt = head(split);
        IRIndexPage *tail = nullptr;
        for (IRIndexPage *from = old; from && result; from = from->nextInMemory) {
            if (!rebuilt) {
                rebuilt = newPage();
                if (!rebuilt) {
                    result = 0;
                    break;
                }
                tail->nextInMemory = rebuilt;
                ++s.pagesInMemory;
            }
            setNextNumber(rebuilt, nextNumber(from));
            tail = rebuilt;
            rebuilt = rebuilt->nextInMemory;
        }
    }
    s.pagesInMemory -= freeChain(old);
    if (!result)
        return 0;
    if (split == n - 1) {
        s.split = 0;
        s.modulus = n * 2;
    } else {
        s.split = split + 1;
    }
    return 1;
}

// --- Writing a change -----------------------------------------------------------

bool writePage(uint32_t number, const char *image) {
    return irWriteAt(state().stream, uint64_t{number} * IR_INDEX_PAGE_SIZE, image, IR_INDEX_PAGE_SIZE);
}

// Writes the changed pages of the changed and split buckets, the pages of a
// new bucket and page 0 with the new signature; 1, or 0 when a write fails.
int irIndexFlush() {
    IRIndexState &s = state();
    if (!s.stream || s.cache.empty())
        return 0;
    char *page0 = s.cache[0].image.data();
    uint32_t size = irIndexWord(page0 + IR_NDX_FILE_SIZE);
    uint32_t second = irIndexWord(page0 + IR_NDX_SECOND_SIZE);
    bool full = false;
    auto append = [&]() -> uint32_t {
        if (uint64_t{size} + IR_INDEX_PAGE_SIZE > UINT32_MAX) {
            full = true;
            return 0;
        }
        uint32_t number = size / IR_INDEX_PAGE_SIZE;
        size += IR_INDEX_PAGE_SIZE;
        second += IR_INDEX_PAGE_SIZE;
        return number;
    };
    // A changed page is written where it lies; one without a file page yet
    // goes to the end of the file, and its predecessor learns its number.
    auto writeChain = [&](uint32_t bucket) -> bool {
        IRIndexPage *previous = nullptr;
        uint32_t previousNumber = 0;
        uint32_t number = irIndexWord(slotOf(bucket));
        for (IRIndexPage *page = head(bucket); page; previous = page, previousNumber = number, page = page->nextInMemory) {
            if (previous)
                number = nextNumber(previous);
            if (!page->changed)
                continue;
            page->changed = false;
            if (number == 0) {
                number = append();
                if (full || !previous)
                    return false;
                setNextNumber(previous, number);
                if (!writePage(previousNumber, irIndexPutPage(previous)))
                    return false;
            }
            if (!writePage(number, irIndexPutPage(page)))
                return false;
        }
        return true;
    };
    if (s.changedBucket != IR_INDEX_NO_BUCKET && !writeChain(static_cast<uint32_t>(s.changedBucket)))
        return 0;
    if (s.splitBucket != IR_INDEX_NO_BUCKET && s.splitBucket != s.changedBucket &&
        !writeChain(static_cast<uint32_t>(s.splitBucket)))
        return 0;
    if (s.newBucket != IR_INDEX_NO_BUCKET) {
        auto bucket = static_cast<uint32_t>(s.newBucket);
        uint32_t k = bucket / IR_INDEX_SLOTS_PER_PAGE;
        bool newDirectory = k == s.cache.size();
        uint32_t directoryNumber = newDirectory ? append() : s.cache[k].number;
        uint32_t firstNumber = size / IR_INDEX_PAGE_SIZE;
        for (IRIndexPage *page = head(bucket); page; page = page->nextInMemory) {
            uint32_t number = append();
            if (full)
                return 0;
            setNextNumber(page, page->nextInMemory ? number + 1 : 0);
            page->changed = false;
            if (!writePage(number, irIndexPutPage(page)))
                return 0;
        }
        if (full)
            return 0;
        if (newDirectory) {
            IRIndexCachedPage &last = s.cache.back();
            irIndexSetWord(last.image.data() + IR_NDX_NEXT_DIRECTORY, directoryNumber);
            if (last.number != 0 && !writePage(last.number, last.image.data()))
                return 0;
            char directory[IR_INDEX_PAGE_SIZE] = {};
            irIndexSetWord(directory + IR_NDX_SLOTS + 4 * (bucket % IR_INDEX_SLOTS_PER_PAGE), firstNumber);
            if (!writePage(directoryNumber, directory))
                return 0;
        } else {
            irIndexSetWord(slotOf(bucket), firstNumber);
            if (k != 0 && !writePage(directoryNumber, s.cache[k].image.data()))
                return 0;
        }
    }
    irIndexSetWord(page0 + IR_NDX_SIGNATURE, s.newSignature);
    irIndexSetWord(page0 + IR_NDX_FILE_SIZE, size);
    irIndexSetWord(page0 + IR_NDX_SECOND_SIZE, second);
    irIndexSetWord(page0 + IR_NDX_HIGHEST, s.highest);
    irIndexSetWord(page0 + IR_NDX_SPLIT, s.split);
    irIndexSetWord(page0 + IR_NDX_MODULUS, s.modulus);
    bool written = writePage(0, page0);
    s.cache.clear();
    return written ? 1 : 0;
}

// An add or a delete on the file; 1 or 0.
int changeFile(FILE *index, const char *name, int32_t kind, uint32_t iid, uint32_t signature, char operation) {
    IRIndexState &s = state();
    s.freedCharge = 0;
    uint64_t size;
    IRIndexCachedPage page0{0, {}};
    char *image = page0.image.data();
    if (!index || !irFileSize(index, &size) || !irReadAt(index, 0, image, IR_INDEX_PAGE_SIZE))
        return 0;
    IRIndexHeader header = irIndexDecodeHeader(image);
    // Pages are appended at the size page 0 records: it must be the file's.
    if (!irIndexHeaderSound(header, nullptr) || header.fileSize != size || header.secondSize != size ||
        size % IR_INDEX_PAGE_SIZE != 0)
        return 0;
    if (!name || iid == 0) { // IID 0 names no definition: only the stamp
        irIndexSetWord(image + IR_NDX_SIGNATURE, signature);
        return irWriteAt(index, 0, image, IR_INDEX_PAGE_SIZE) ? 1 : 0;
    }
    // Until the change is complete page 0 matches no IR header.
    irIndexSetWord(image + IR_NDX_SIGNATURE, signature - 1);
    if (!irWriteAt(index, 0, image, IR_INDEX_PAGE_SIZE))
        return 0;
    s.stream = index;
    s.newSignature = signature;
    s.pageCount = static_cast<uint32_t>(size / IR_INDEX_PAGE_SIZE);
    s.highest = header.highest;
    s.split = header.split;
    s.modulus = header.modulus;
    s.cache.push_back(page0);
    s.pagesRead.push_back(0);
    if (irIndexLoadBucket(name, 0, operation != 'D') == 0 || insertBuild(name, kind, iid, operation, true) == 0)
        return 0;
    if (irIndexFlush())
        return 1;
    char marked[4];
    irIndexSetWord(marked, signature - 1);
    irWriteAt(index, 0, marked, sizeof marked);
    return 0;
}

int change(FILE *index, const char *name, int32_t kind, uint32_t iid, uint32_t signature, char operation) {
    IRCritical critical;
    IRIndexState &s = state();
    if (operation == 'A' && s.broken)
        return 0;
    int result = 0;
    releaseMemory();
    try {
        result = changeFile(index, name, kind, iid, signature, operation);
    } catch (const std::bad_alloc &) {
        result = 0;
    }
    releaseMemory();
    // Whatever failed, the index may now lack a name of this save: a later
    // add must not stamp it current again.
    if (!result && operation == 'A')
        s.broken = true;
    return result;
}

} // namespace

int irIndexAdd(FILE *index, const char *name, int32_t kind, uint32_t iid, uint32_t signature) {
    return change(index, name, kind, iid, signature, 'A');
}

int irIndexDelete(FILE *index, const char *name, int32_t kind, uint32_t iid, uint32_t signature) {
    return change(index, name, kind, iid, signature, 'D');
}

// --- Full builds ----------------------------------------------------------------

int irIndexNewBucket(uint32_t k) {
    IRCritical critical;
    IRIndexState &s = state();
    try {
        if (k == 0) {
            releaseMemory();
            s.highest = 0;
            s.split = 0;
            s.modulus = 1;
            s.freedCharge = 0;
        }
        uint32_t bucket = k == 0 ? 0 : k - 1;
        if (bucket >= IR_INDEX_MAX_PAGES)
            return 0;
        IRIndexPage *page = newPage();
        if (!page || !makeSlot(bucket)) {
            VEQFree(page);
            return 0;
        }
        s.pagesInMemory -= freeChain(head(bucket));
        setHead(bucket, page);
        ++s.pagesInMemory;
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int irIndexInsertBuild(const char *name, int32_t kind, uint32_t iid, char operation, boolean narrow) {
    if (!name || (operation != 'A' && operation != 'C' && operation != 'D'))
        return 0;
    if (iid == 0) // names no definition
        return 1;
    IRCritical critical;
    try {
        return insertBuild(name, kind, iid, operation, narrow != 0);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

namespace {

// Writes pages in file order through one buffer.
class PageWriter {
public:
    explicit PageWriter(FILE *stream) : stream_(stream) { buffer_.reserve(kPages * IR_INDEX_PAGE_SIZE); }
    bool put(const char *image) {
        buffer_.insert(buffer_.end(), image, image + IR_INDEX_PAGE_SIZE);
        return buffer_.size() < kPages * IR_INDEX_PAGE_SIZE || flush();
    }
    bool flush() {
        bool written = buffer_.empty() || irWriteAt(stream_, offset_, buffer_.data(), buffer_.size());
        offset_ += buffer_.size();
        buffer_.clear();
        return written;
    }

private:
    static constexpr size_t kPages = 256;
    FILE *stream_;
    uint64_t offset_ = 0;
    std::vector<char> buffer_;
};

bool writeAll(FILE *stream, uint32_t signature) {
    const IRIndexState &s = state();
    uint32_t buckets = s.highest + 1;
    uint32_t directories = (buckets + IR_INDEX_SLOTS_PER_PAGE - 1) / IR_INDEX_SLOTS_PER_PAGE;
    // Overflow pages follow the directory pages and first pages, numbered in
    // bucket and chain order.
    uint64_t number = uint64_t{buckets} + directories;
    for (uint32_t b = 0; b < buckets; ++b)
        for (IRIndexPage *page = head(b); page; page = page->nextInMemory)
            setNextNumber(page, page->nextInMemory ? static_cast<uint32_t>(number++) : 0);
    if (number * IR_INDEX_PAGE_SIZE > UINT32_MAX)
        return false;
    auto size = static_cast<uint32_t>(number * IR_INDEX_PAGE_SIZE);

    PageWriter writer(stream);
    for (uint32_t k = 0; k < directories; ++k) {
        char directory[IR_INDEX_PAGE_SIZE] = {};
        uint32_t firstBucket = k * IR_INDEX_SLOTS_PER_PAGE;
        uint32_t here = std::min(IR_INDEX_SLOTS_PER_PAGE, buckets - firstBucket);
        irIndexSetWord(directory + IR_NDX_SIGNATURE, signature);
        irIndexSetWord(directory + IR_NDX_FILE_SIZE, size);
        irIndexSetWord(directory + IR_NDX_SECOND_SIZE, size);
        irIndexSetWord(directory + IR_NDX_HIGHEST, s.highest);
        irIndexSetWord(directory + IR_NDX_SPLIT, s.split);
        irIndexSetWord(directory + IR_NDX_MODULUS, s.modulus);
        for (uint32_t i = 0; i < here; ++i)
            irIndexSetWord(directory + IR_NDX_SLOTS + 4 * i, k * (IR_INDEX_SLOTS_PER_PAGE + 1) + 1 + i);
        if (buckets - firstBucket > IR_INDEX_SLOTS_PER_PAGE)
            irIndexSetWord(directory + IR_NDX_NEXT_DIRECTORY, (k + 1) * (IR_INDEX_SLOTS_PER_PAGE + 1));
        if (!writer.put(directory))
            return false;
        for (uint32_t i = 0; i < here; ++i)
            if (!writer.put(irIndexPutPage(head(firstBucket + i))))
                return false;
    }
    for (uint32_t b = 0; b < buckets; ++b)
        for (IRIndexPage *page = head(b)->nextInMemory; page; page = page->nextInMemory)
            if (!writer.put(irIndexPutPage(page)))
                return false;
    return writer.flush();
}

} // namespace

int irIndexWriteFile(uint32_t signature, const char *path) {
    if (!path)
        return 0;
    IRCritical critical;
    IRIndexState &s = state();
    if (s.directory.empty())
        return 0;
    for (uint32_t b = 0; b <= s.highest; ++b)
        if (!head(b))
            return 0;
    FILE *stream = std::fopen(path, "wb+e");
    if (!stream)
        return errno == EMFILE || errno == ENFILE ? 24 : 0;
    bool written = false;
    try {
        written = writeAll(stream, signature);
    } catch (const std::bad_alloc &) {
        written = false;
    }
    // A build stays as it was built: its pages carry no file numbers.
    for (uint32_t b = 0; b <= s.highest; ++b)
        for (IRIndexPage *page = head(b); page; page = page->nextInMemory)
            setNextNumber(page, 0);
    bool closed = std::fclose(stream) == 0;
    return written && closed ? 1 : 0;
}

void irIndexFreeBuild() {
    IRCritical critical;
    releaseMemory();
}

void veqir::irIndexResetState() {
    IRCritical critical;
    releaseMemory();
    state() = IRIndexState{};
}
