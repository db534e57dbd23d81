// The tree: binary search in each page, insertion with a byte-balanced split
// that always leaves both halves within a page, deletion through the in-order
// predecessor with merging and rotation of under-full pages, and the ordered
// walk. A page without records is an empty subtree wherever it lies; one that
// still has a child gives its place to that child.
//
// A change first learns how many pages it will allocate (the chain of splits
// follows from the sizes before anything moves) and refuses with "Database is
// full" while nothing has changed yet, so an operation never stops half-way
// for want of pages.
#include "btree.h"

#include "veq.h"

#include <bit>
#include <cerrno>

namespace bdb {

namespace {

int damaged(bdb_handle *h) {
    errno = EINVAL;
    return fail(h, BDB_ERR_NOT_A_DATABASE, "page check");
}

inline uint32_t root(const bdb_handle *h) { return h->meta[kMetaRoot]; }

// Whether a page already lies on the running descent: a damaged file whose
// pointers lead back up must not have one page play two parts in a change.
bool onDescent(const bdb_handle *h, uint32_t page) {
    for (const auto &step : h->descent)
        if (step.first == page)
            return true;
    return false;
}

void setRoot(bdb_handle *h, uint32_t page) {
    h->meta[kMetaRoot] = page;
    markMetaDirty(h);
}

// Unsigned byte order, the shorter of two equal prefixes first: the default
// compare function, inlined into the search.
inline int compareBytes(const uint8_t *a, uint32_t al, const uint8_t *b, uint32_t bl) {
    uint32_t n = al < bl ? al : bl, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little)
                x = __builtin_bswap64(x), y = __builtin_bswap64(y);
            return x < y ? -1 : 1;
        }
    }
    for (; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return al < bl ? -1 : al > bl;
}

// Finds key in one page: answers the index when found, else -1 with *hi the
// position of the child to follow (-1 = leftmost).
int searchPage(bdb_handle *h, const uint8_t *page, const bdb_datum *key, int *hi) {
    const Slot *s = slots(page);
    int lo = 0, high = int(header(page)->count) - 1, mid = 0;
    if (h->compare == bdb_dti_compare) {
        const auto *k = static_cast<const uint8_t *>(key->data);
        uint32_t kl = uint32_t(key->length);
        // A page is mostly cold: its slots are asked for all at once, and the
        // keys of both possible next probes while the current one compares.
        for (uint32_t at = 0; at < (high + 1) * kSlotSize; at += 64)
            __builtin_prefetch(reinterpret_cast<const uint8_t *>(s) + at);
        while (lo <= high) {
            mid = (lo + high) >> 1;
            if (lo < mid)
                __builtin_prefetch(page + s[(lo + mid - 1) >> 1].keyOffset);
            if (mid < high)
                __builtin_prefetch(page + s[(mid + 1 + high) >> 1].keyOffset);
            int c = compareBytes(k, kl, page + s[mid].keyOffset, s[mid].keyLength);
            if (c <= 0)
                high = mid - 1;
            if (c >= 0)
                lo = mid + 1;
        }
    } else {
        while (lo <= high) {
            mid = (lo + high) >> 1;
            bdb_datum rk{const_cast<uint8_t *>(page + s[mid].keyOffset), int32_t(s[mid].keyLength)};
            int c = h->compare(key, &rk, h);
            if (c <= 0)
                high = mid - 1;
            if (c >= 0)
                lo = mid + 1;
        }
    }
    *hi = high;
    return lo - high == 2 ? mid : -1;
}

// ---- Splitting -------------------------------------------------------------

// The sizes of a page's records as they will be with record `skip` taken out
// (-1 = none) and a record of n bytes put in at index.
void combinedSizes(const uint8_t *page, int skip, uint32_t index, uint32_t n, std::vector<uint32_t> &sizes) {
    sizes.clear();
    const Slot *s = slots(page);
    for (uint32_t i = 0; i < header(page)->count; ++i)
        if (int(i) != skip)
            sizes.push_back(dataSize(s[i]));
    sizes.insert(sizes.begin() + index, n);
}

// Which of the records (the page's and the new one at pos + 1) goes up when
// the page splits: those before it stay, those after it move to a new page.
// The byte-balanced choice is taken when both halves fit in a page, else the
// nearest choice that fits (the lower on a tie); taking the new record up
// always fits, as both halves are then parts of the page as it was.
uint32_t chooseSplit(const std::vector<uint32_t> &c, int pos) {
    int count = int(c.size()) - 1;
    uint32_t n = c[pos + 1];
    auto original = [&](int j) { return j <= pos ? c[j] : c[j + 1]; };
    int s;
    if (count <= 2) {
        s = count - 2;
    } else {
        uint32_t left = 0, right = 0;
        for (int j = 0; j <= pos; ++j)
            left += original(j);
        for (int j = pos + 1; j < count; ++j)
            right += original(j);
        uint32_t half = (left + right) / 2;
        if (left < right) {
            int i = pos + 1;
            while (i < count - 2 && n + left < half)
                left += original(i++);
            s = i;
        } else {
            s = pos;
            while (s > 1 && n + right < half)
                right += original(s--);
        }
    }
    std::vector<uint64_t> before(c.size() + 1, 0);
    for (size_t j = 0; j < c.size(); ++j)
        before[j + 1] = before[j] + c[j];
    auto fits = [&](int u) {
        return fitsPage(uint64_t(u), before[u]) && fitsPage(uint64_t(count - u), before[count + 1] - before[u + 1]);
    };
    int u = s + 1;
    if (fits(u))
        return uint32_t(u);
    for (int d = 1; d <= count; ++d) {
        if (u - d >= 0 && fits(u - d))
            return uint32_t(u - d);
        if (u + d <= count && fits(u + d))
            return uint32_t(u + d);
    }
    return uint32_t(pos + 1);
}

// Node pages a record of n bytes will need when it goes in at index of the
// page at path level `level` (after record skip is taken out of it), with the
// splits it sets off above; -1 on failure.
int chainPages(bdb_handle *h, size_t level, int skip, uint32_t index, uint32_t n) {
    std::vector<uint32_t> sizes;
    int pages = 0;
    for (;;) {
        const uint8_t *page = fetch(h, h->descent[level].first);
        if (page == nullptr)
            return -1;
        const PageHeader *hd = header(page);
        if (skip >= int(hd->count) || index > hd->count - (skip >= 0))
            return damaged(h);
        int64_t free = int64_t(hd->dataOffset) - kHeaderSize - int64_t(kSlotSize) * hd->count;
        if (skip >= 0)
            free += dataSize(slots(page)[skip]) + kSlotSize;
        if (free >= int64_t(n) + 2 * kSlotSize)
            return pages;
        ++pages;
        combinedSizes(page, skip, index, n, sizes);
        uint32_t up = chooseSplit(sizes, int(index) - 1);
        if (level == 0)
            return pages + 1;
        n = sizes[up];
        --level;
        index = uint32_t(h->descent[level].second + 1);
        skip = -1;
    }
}

// Splits the page into itself and a new page, the record at index taking
// part; the record that goes up lands in *up, its right child the new page.
int split(bdb_handle *h, uint32_t number, uint8_t *page, uint32_t index, const Record &record, OwnedRecord &up) {
    alignas(8) uint8_t snapshot[kPageSize];
    std::memcpy(snapshot, page, kPageSize);
    uint32_t count = header(snapshot)->count;
    std::vector<Record> all;
    all.reserve(count + 1);
    for (uint32_t i = 0; i < count; ++i)
        all.push_back(recordAt(snapshot, i));
    all.insert(all.begin() + index, record);
    std::vector<uint32_t> sizes;
    sizes.reserve(all.size());
    for (const Record &r : all)
        sizes.push_back(r.size());
    uint32_t u = chooseSplit(sizes, int(index) - 1);

    uint8_t *other = nullptr;
    uint32_t otherNumber = allocateNode(h, &other);
    if (otherNumber == 0)
        return -1;
    up.take(all[u]);
    buildNode(page, number, header(snapshot)->leftmost, all.data(), u);
    buildNode(other, otherNumber, all[u].right, all.data() + u + 1, count - u);
    up.record.right = otherNumber;
    bump(h, kSplits);
    return 0;
}

// Puts record into the page at path level `level` at index, splitting it and
// its ancestors as far as needed; a split root gets a new root above it.
int insertAt(bdb_handle *h, size_t level, uint32_t index, const Record &record) {
    static thread_local OwnedRecord carried[2];
    int next = 0;
    Record r = record;
    for (;;) {
        uint32_t number = h->descent[level].first;
        uint8_t *page = fetchForChange(h, number);
        if (page == nullptr)
            return -1;
        if (index > header(page)->count)
            return damaged(h);
        if (fitsInsert(page, r.size())) {
            insertRecord(page, index, r);
            return 0;
        }
        OwnedRecord &up = carried[next];
        next ^= 1;
        if (split(h, number, page, index, r, up) < 0)
            return -1;
        if (level == 0) {
            uint8_t *top = nullptr;
            uint32_t topNumber = allocateNode(h, &top);
            if (topNumber == 0)
                return -1;
            buildNode(top, topNumber, number, &up.record, 1);
            setRoot(h, topNumber);
            return 0;
        }
        r = up.record;
        --level;
        index = uint32_t(h->descent[level].second + 1);
    }
}

int databaseFull(bdb_handle *h) {
    errno = ENOSPC;
    return fail(h, BDB_ERR_DATABASE_FULL, "db too big - no room in meta");
}

// ---- Empty subtrees --------------------------------------------------------

// Whether the subtree at page holds no record; its pages (a chain of pages
// without records) go to *chain. 1 empty, 0 not, -1 on failure.
int emptySubtree(bdb_handle *h, uint32_t page, std::vector<uint32_t> *chain) {
    uint32_t steps = 0;
    while (page != 0) {
        if (++steps > *h->lengthPages || onDescent(h, page))
            return damaged(h);
        const uint8_t *p = fetch(h, page);
        if (p == nullptr)
            return -1;
        if (header(p)->count > 0)
            return 0;
        if (chain)
            chain->push_back(page);
        page = header(p)->leftmost;
    }
    return 1;
}

void freeValue(bdb_handle *h, const Slot &s) {
    if (s.flags & kInValuePages)
        freePages(h, s.value, valuePageCount(s.valueLength));
}

// ---- Rebalancing -----------------------------------------------------------

// Moves records from neighbour N through the parent into K, as many as evens
// out their bytes while K, N and the parent all stay within a page.
bool rotate(bdb_handle *h, uint32_t parentNumber, uint8_t *parent, uint32_t sepIndex, bool rightNeighbour, uint8_t *k,
            uint32_t kNumber, uint8_t *n, uint32_t nNumber) {
    uint32_t nCount = header(n)->count;
    if (nCount == 0)
        return false;
    const Slot *ns = slots(n);
    auto candidate = [&](uint32_t j) { return rightNeighbour ? j : nCount - 1 - j; };
    auto sizeOf = [&](uint32_t j) { return dataSize(ns[candidate(j)]); };
    uint32_t usedK = usedBytes(k), usedN = usedBytes(n), usedP = usedBytes(parent);
    uint32_t sepSize = dataSize(slots(parent)[sepIndex]);
    uint32_t half = (usedK + usedN) / 2;
    auto parentTakes = [&](uint32_t j) { return usedP - sepSize + sizeOf(j) + 44 < kPageSize; };

    uint32_t gain = sepSize + kSlotSize, loss = sizeOf(0) + kSlotSize, best = 0, i = 1;
    while (i < nCount && usedK + gain < half && usedN >= loss + half) {
        gain += sizeOf(i - 1) + kSlotSize;
        loss += sizeOf(i) + kSlotSize;
        if (parentTakes(i))
            best = i;
        ++i;
    }
    uint32_t r = best > 0 ? best + 1 : (i == 1 && parentTakes(0) ? 1 : 0);
    // The largest count up to r that leaves all three pages within a page.
    for (; r > 0; --r) {
        uint64_t moved = 0;
        for (uint32_t j = 0; j + 1 < r; ++j)
            moved += sizeOf(j);
        uint64_t last = sizeOf(r - 1);
        bool kFits = fitsPage(header(k)->count + r, kPageSize - header(k)->dataOffset + sepSize + moved);
        bool pFits = fitsPage(header(parent)->count, kPageSize - header(parent)->dataOffset - sepSize + last);
        if (kFits && pFits)
            break;
    }
    if (r == 0)
        return false;

    fetchForChange(h, parentNumber);
    fetchForChange(h, kNumber);
    fetchForChange(h, nNumber);
    static thread_local OwnedRecord separator;
    Record sep = recordAt(parent, sepIndex);
    uint32_t newLeftmost;
    if (rightNeighbour) {
        sep.right = header(n)->leftmost;
        insertRecord(k, header(k)->count, sep);
        for (uint32_t j = 0; j + 1 < r; ++j)
            insertRecord(k, header(k)->count, recordAt(n, j));
        separator.take(recordAt(n, r - 1));
        newLeftmost = separator.record.right;
        separator.record.right = nNumber;
        for (uint32_t j = 0; j < r; ++j)
            removeRecord(n, 0);
        header(n)->leftmost = newLeftmost;
    } else {
        alignas(8) uint8_t snapshot[kPageSize];
        std::memcpy(snapshot, k, kPageSize);
        std::vector<Record> records;
        for (uint32_t j = r - 1; j-- > 0;)
            records.push_back(recordAt(n, candidate(j)));
        sep.right = header(snapshot)->leftmost;
        records.push_back(sep);
        for (uint32_t j = 0; j < header(snapshot)->count; ++j)
            records.push_back(recordAt(snapshot, j));
        separator.take(recordAt(n, candidate(r - 1)));
        newLeftmost = separator.record.right;
        separator.record.right = kNumber;
        buildNode(k, kNumber, newLeftmost, records.data(), records.size());
        for (uint32_t j = 0; j < r; ++j)
            removeRecord(n, header(n)->count - 1);
    }
    removeRecord(parent, sepIndex);
    insertRecord(parent, sepIndex, separator.record);
    bump(h, kRotations);
    return true;
}

// The parent checks its child at position k after the child lost bytes:
// merges it with a neighbour when both fit in one page, else evens them out
// by rotation when the child is under half full. Answers 1 when the parent
// lost bytes in turn (so its own parent checks it), 0 when not, -1 on failure.
int underflow(bdb_handle *h, uint32_t parentNumber, int k) {
    uint8_t *parent = fetch(h, parentNumber);
    if (parent == nullptr)
        return -1;
    if (k >= int(header(parent)->count))
        return damaged(h);
    uint32_t kNumber = childAt(parent, k);
    if (kNumber == 0)
        return 0;
    if (kNumber == parentNumber)
        return damaged(h);
    uint8_t *child = fetch(h, kNumber);
    if (child == nullptr)
        return -1;
    if (header(child)->count == 0 && header(child)->leftmost != 0) {
        // A page without records passes its place to its only child.
        fetchForChange(h, parentNumber);
        setChild(parent, k, header(child)->leftmost);
        freeNode(h, kNumber);
        return 0;
    }
    int count = int(header(parent)->count);
    bool rightNeighbour = k < count - 1;
    if (!rightNeighbour && count == 0)
        return 0;
    uint32_t sepIndex = rightNeighbour ? uint32_t(k + 1) : uint32_t(k);
    uint32_t nNumber = childAt(parent, rightNeighbour ? k + 1 : k - 1);
    if (nNumber == 0)
        return 0;
    // A neighbour is never on the way down, which holds the parent's ancestors.
    if (nNumber == parentNumber || nNumber == kNumber || onDescent(h, nNumber))
        return damaged(h);
    uint8_t *neighbour = fetch(h, nNumber);
    if (neighbour == nullptr)
        return -1;
    uint32_t sepSize = dataSize(slots(parent)[sepIndex]);

    if (usedBytes(child) + usedBytes(neighbour) + sepSize + 68 < kPageSize) {
        if (header(neighbour)->count == 0)
            return 0;
        uint8_t *left = rightNeighbour ? child : neighbour;
        uint8_t *right = rightNeighbour ? neighbour : child;
        uint32_t rightNumber = rightNeighbour ? nNumber : kNumber;
        fetchForChange(h, parentNumber);
        fetchForChange(h, rightNeighbour ? kNumber : nNumber);
        Record sep = recordAt(parent, sepIndex);
        sep.right = header(right)->leftmost;
        insertRecord(left, header(left)->count, sep);
        for (uint32_t j = 0; j < header(right)->count; ++j)
            insertRecord(left, header(left)->count, recordAt(right, j));
        removeRecord(parent, sepIndex);
        freeNode(h, rightNumber);
        bump(h, kMerges);
        return 1;
    }
    if (usedBytes(child) >= kPageSize / 2)
        return 0;
    uint32_t parentUsed = usedBytes(parent);
    if (rotate(h, parentNumber, parent, sepIndex, rightNeighbour, child, kNumber, neighbour, nNumber))
        return usedBytes(parent) < parentUsed;
    if (header(child)->count == 0) {
        fetchForChange(h, parentNumber);
        setChild(parent, k, 0);
        freeNode(h, kNumber);
    }
    return 0;
}

// After a page at path level `level` lost bytes: its parent checks it, and
// each ancestor above checks the child it led to for as long as that child
// lost bytes too; a root without records gives way to its child.
int rebalanceUp(bdb_handle *h, size_t level) {
    for (size_t l = level; l > 0; --l) {
        int shrank = underflow(h, h->descent[l - 1].first, h->descent[l - 1].second);
        if (shrank < 0)
            return -1;
        if (shrank == 0)
            break;
    }
    uint32_t steps = 0;
    for (uint32_t top = root(h); top != 0; top = root(h)) {
        if (++steps > *h->lengthPages)
            return damaged(h);
        const uint8_t *page = fetch(h, top);
        if (page == nullptr)
            return -1;
        if (header(page)->count > 0)
            break;
        setRoot(h, header(page)->leftmost);
        freeNode(h, top);
    }
    return 0;
}

// The in-order first record of the subtree at page: the deepest page with
// records on its leftmost path. 1 found, 0 an empty subtree, -1 on failure.
// The pages down to it join path, each with the leftmost child taken and
// the last with the record's index 0.
int firstIn(bdb_handle *h, uint32_t page, const uint8_t **at, std::vector<std::pair<uint32_t, int>> &path) {
    uint32_t found = 0, steps = 0;
    size_t depth = 0;
    while (page != 0) {
        if (++steps > *h->lengthPages)
            return damaged(h);
        const uint8_t *p = peek(h, page);
        if (p == nullptr)
            return -1;
        path.emplace_back(page, -1);
        if (header(p)->count > 0) {
            found = page;
            depth = path.size();
            *at = p;
        }
        page = header(p)->leftmost;
    }
    if (found == 0)
        return 0;
    path.resize(depth);
    path.back().second = 0;
    return 1;
}

// Notes where a walk stands after answering a record of page; the path to
// it, with the record's index, is in h->descent. The pages of levels that
// stayed are kept when they are current (the walk went on from them).
void rememberWalk(bdb_handle *h, const uint8_t *page, bool current) {
    size_t depth = h->descent.size();
    if (h->walkCopies.size() < depth * kPageSize) {
        h->walkCopies.resize(depth * kPageSize);
        current = false; // the copies moved
    }
    if (!current || h->view != h->walkView || h->viewPages != h->walkViewPages)
        h->walkNumbers.clear();
    h->walkView = h->view;
    h->walkViewPages = h->viewPages;
    h->walkNumbers.resize(depth, 0);
    h->walkAt.resize(depth, nullptr);
    const uint8_t *viewEnd = h->view + size_t(h->viewPages) * kPageSize;
    for (size_t level = 0; level < depth; ++level) {
        uint32_t number = h->descent[level].first;
        if (h->walkNumbers[level] == number)
            continue;
        const uint8_t *from = level + 1 == depth ? page : peek(h, number);
        if (from == nullptr) {
            h->walkNumbers[level] = 0;
            return; // the walk is not known: the next step searches
        }
        if (h->view != nullptr && from >= h->view && from < viewEnd) {
            h->walkAt[level] = from;
        } else {
            uint8_t *copy = h->walkCopies.data() + level * kPageSize;
            if (copy != from)
                std::memcpy(copy, from, kPageSize);
            h->walkAt[level] = copy;
        }
        h->walkNumbers[level] = number;
    }
    h->walkPath.assign(h->descent.begin(), h->descent.end());
    h->walkChanges = h->info->changes;
    h->walkCompare = h->compare;
    h->walkKnown = true;
}

// Whether the walk stopped at key with the tree and the order unchanged
// since: then its path is what a search for key would find. The walk's
// page holds the key it stopped at as it was then, as nothing has changed.
inline bool walkStandsAt(const bdb_handle *h, const bdb_datum *key) {
    if (!h->walkKnown || h->walkChanges != h->info->changes || h->walkCompare != h->compare ||
        h->walkView != h->view || h->walkViewPages != h->viewPages || h->walkPath.empty())
        return false;
    const uint8_t *p = h->walkAt[h->walkPath.size() - 1];
    uint32_t i = uint32_t(h->walkPath.back().second);
    if (i >= header(p)->count)
        return false;
    const Slot &s = slots(p)[i];
    return s.keyLength == uint32_t(key->length) &&
           compareBytes(p + s.keyOffset, s.keyLength, static_cast<const uint8_t *>(key->data), s.keyLength) == 0;
}

// Whether the record at index of page sorts after key.
inline bool sortsAfter(bdb_handle *h, const uint8_t *page, uint32_t index, const bdb_datum *key) {
    const Slot &s = slots(page)[index];
    if (h->compare == bdb_dti_compare)
        return compareBytes(page + s.keyOffset, s.keyLength, static_cast<const uint8_t *>(key->data),
                            uint32_t(key->length)) > 0;
    bdb_datum rk{const_cast<uint8_t *>(page + s.keyOffset), int32_t(s.keyLength)};
    return h->compare(key, &rk, h) < 0;
}

// The record after the one h->descent leads to, whose page is p; the path to
// the answer is left in h->descent. 1 found, 0 none, -1 on failure. With
// fromWalk, the pages above are those the walk kept.
int stepFrom(bdb_handle *h, const uint8_t *p, const uint8_t **page, uint32_t *index, bool fromWalk) {
    size_t level = h->descent.size() - 1;
    auto [number, i] = h->descent[level];
    uint32_t right = slots(p)[i].right;
    if (right != 0) {
        int r = firstIn(h, right, page, h->descent);
        if (r != 0) {
            *index = 0;
            return r;
        }
    }
    for (;;) {
        if (uint32_t(i + 1) < header(p)->count) {
            *page = p;
            *index = uint32_t(i + 1);
            h->descent.resize(level + 1);
            h->descent[level].second = i + 1;
            return 1;
        }
        if (level == 0)
            return 0;
        --level;
        number = h->descent[level].first;
        i = h->descent[level].second;
        p = fromWalk && h->walkNumbers[level] == number ? h->walkAt[level] : peek(h, number);
        if (p == nullptr)
            return -1;
    }
}

} // namespace

int search(bdb_handle *h, const bdb_datum *key, const uint8_t **last, bool reading) {
    h->descent.clear();
    uint32_t page = root(h);
    while (page != 0) {
        if (h->descent.size() >= *h->lengthPages || onDescent(h, page))
            return damaged(h);
        const uint8_t *p = reading ? peek(h, page) : fetch(h, page);
        if (p == nullptr)
            return -1;
        if (last != nullptr)
            *last = p;
        int hi;
        int found = searchPage(h, p, key, &hi);
        if (found >= 0) {
            h->descent.emplace_back(page, found);
            return 1;
        }
        h->descent.emplace_back(page, hi);
        page = childAt(p, hi);
    }
    return 0;
}

int find(bdb_handle *h, const bdb_datum *key, const uint8_t **at, uint32_t *index) {
    int found = search(h, key, at, true);
    if (found == 1)
        *index = uint32_t(h->descent.back().second);
    return found;
}

int insertNew(bdb_handle *h, const bdb_datum *key, const bdb_datum *value) {
    Record record;
    record.keyLength = uint32_t(key->length);
    record.valueLength = uint32_t(value->length);
    record.key = static_cast<const uint8_t *>(key->data);
    uint32_t valuePages = 0;
    if (record.valueLength >= kInlineLimit) {
        record.flags = kInValuePages;
        valuePages = valuePageCount(record.valueLength);
    } else {
        record.inlineValue = static_cast<const uint8_t *>(value->data);
    }
    int nodePages = 1;
    if (!h->descent.empty()) {
        nodePages = chainPages(h, h->descent.size() - 1, -1, uint32_t(h->descent.back().second + 1), record.size());
        if (nodePages < 0)
            return -1;
    }
    if ((valuePages > 0 || nodePages > 0) && !haveRoom(h, valuePages, uint32_t(nodePages), nullptr, 0))
        return databaseFull(h);
    if (valuePages > 0) {
        record.value = allocatePages(h, valuePages);
        if (record.value == 0 || writeValue(h, record.value, value->data, record.valueLength) < 0)
            return -1;
    }
    if (h->descent.empty()) {
        uint8_t *page = nullptr;
        uint32_t number = allocateNode(h, &page);
        if (number == 0)
            return -1;
        insertRecord(page, 0, record);
        setRoot(h, number);
        return 0;
    }
    return insertAt(h, h->descent.size() - 1, uint32_t(h->descent.back().second + 1), record);
}

int replaceFound(bdb_handle *h, const bdb_datum *value) {
    size_t level = h->descent.size() - 1;
    uint32_t number = h->descent[level].first;
    uint32_t index = uint32_t(h->descent[level].second);
    uint8_t *page = fetch(h, number);
    if (page == nullptr)
        return -1;
    const Slot old = slots(page)[index];
    uint32_t length = uint32_t(value->length);
    if (length == old.valueLength) {
        if (length == 0)
            return 0;
        beginChange(h);
        if (old.flags & kInValuePages)
            return writeValue(h, old.value, value->data, length);
        fetchForChange(h, number);
        std::memcpy(page + old.value, value->data, length);
        return 0;
    }

    static thread_local OwnedRecord kept;
    kept.take(recordAt(page, index));
    Record record = kept.record;
    record.valueLength = length;
    uint32_t valuePages = 0;
    if (length >= kInlineLimit) {
        record.flags = kInValuePages;
        record.inlineValue = nullptr;
        valuePages = valuePageCount(length);
    } else {
        record.flags = 0;
        record.inlineValue = static_cast<const uint8_t *>(value->data);
    }
    uint32_t oldSize = dataSize(old), newSize = record.size();
    const PageHeader *hd = header(page);
    bool fitsAfter = int64_t(hd->dataOffset + oldSize) - kHeaderSize - int64_t(kSlotSize) * (hd->count - 1) >=
                     int64_t(newSize) + 2 * kSlotSize;
    int nodePages = 0;
    if (!fitsAfter && (nodePages = chainPages(h, level, int(index), index, newSize)) < 0)
        return -1;
    std::pair<uint32_t, uint32_t> released{0, 0};
    if (old.flags & kInValuePages)
        released = {old.value, valuePageCount(old.valueLength)};
    if ((valuePages > 0 || nodePages > 0) && !haveRoom(h, valuePages, uint32_t(nodePages), &released, 1))
        return databaseFull(h);

    freeValue(h, old);
    if (valuePages > 0) {
        record.value = allocatePages(h, valuePages);
        if (record.value == 0 || writeValue(h, record.value, value->data, length) < 0)
            return -1;
    }
    page = fetchForChange(h, number);
    if (page == nullptr)
        return -1;
    if (index >= header(page)->count)
        return damaged(h);
    removeRecord(page, index);
    if (!fitsAfter)
        return insertAt(h, level, index, record);
    insertRecord(page, index, record);
    return newSize < oldSize ? rebalanceUp(h, level) : 0;
}

int deleteFound(bdb_handle *h) {
    size_t level = h->descent.size() - 1;
    uint32_t number = h->descent[level].first;
    uint32_t index = uint32_t(h->descent[level].second);
    uint8_t *page = fetch(h, number);
    if (page == nullptr)
        return -1;
    uint32_t left = childAt(page, int(index) - 1);
    std::vector<uint32_t> chain;
    int empty = emptySubtree(h, left, &chain);
    if (empty < 0)
        return -1;
    if (empty) {
        // Nothing lies left of the record: it goes, its right child takes its place.
        fetchForChange(h, number);
        const Slot gone = slots(page)[index];
        freeValue(h, gone);
        removeRecord(page, index);
        setChild(page, int(index) - 1, gone.right);
        for (uint32_t p : chain)
            freeNode(h, p);
        return rebalanceUp(h, level);
    }

    // The predecessor: the last record of the deepest page with records on
    // the rightmost path of the left subtree.
    std::vector<std::pair<uint32_t, int>> down;
    size_t deepest = 0;
    for (uint32_t p = left; p != 0;) {
        if (down.size() >= *h->lengthPages || onDescent(h, p))
            return damaged(h);
        for (const auto &step : down)
            if (step.first == p)
                return damaged(h);
        const uint8_t *q = fetch(h, p);
        if (q == nullptr)
            return -1;
        int last = int(header(q)->count) - 1;
        if (last >= 0)
            deepest = down.size();
        down.emplace_back(p, last);
        p = childAt(q, last);
    }
    static thread_local OwnedRecord predecessor;
    uint32_t predNumber = down[deepest].first;
    uint8_t *predPage = fetch(h, predNumber);
    uint32_t predIndex = uint32_t(down[deepest].second);
    predecessor.take(recordAt(predPage, predIndex));

    const PageHeader *hd = header(page);
    const Slot gone = slots(page)[index];
    uint32_t goneSize = dataSize(gone);
    uint32_t predSize = predecessor.record.size();
    bool fits = int64_t(hd->dataOffset + goneSize) - kHeaderSize - int64_t(kSlotSize) * (hd->count - 1) >=
                int64_t(predSize) + 2 * kSlotSize;
    if (!fits) {
        int nodePages = chainPages(h, level, int(index), index, predSize);
        if (nodePages < 0)
            return -1;
        std::pair<uint32_t, uint32_t> released{0, 0};
        if (gone.flags & kInValuePages)
            released = {gone.value, valuePageCount(gone.valueLength)};
        if (nodePages > 0 && !haveRoom(h, 0, uint32_t(nodePages), &released, 1))
            return databaseFull(h);
    }

    fetchForChange(h, predNumber);
    removeRecord(predPage, predIndex);
    for (size_t j = deepest + 1; j < down.size(); ++j)
        freeNode(h, down[j].first);
    // The pages between check their children while the shrinking goes on.
    bool leftShrank = true;
    for (size_t j = deepest; j > 0 && leftShrank; --j) {
        int shrank = underflow(h, down[j - 1].first, down[j - 1].second);
        if (shrank < 0)
            return -1;
        leftShrank = shrank == 1;
    }

    page = fetchForChange(h, number);
    if (page == nullptr)
        return -1;
    if (index >= header(page)->count)
        return damaged(h);
    freeValue(h, gone);
    predecessor.record.right = gone.right;
    removeRecord(page, index);
    if (fits) {
        // Only a damaged file lets the pages below reach this one.
        if (!fitsInsert(page, predSize))
            return damaged(h);
        insertRecord(page, index, predecessor.record);
        if (leftShrank && underflow(h, number, int(index) - 1) < 0)
            return -1;
        return rebalanceUp(h, level);
    }
    // Only an emptied left child is settled before the predecessor goes in.
    uint32_t child = childAt(page, int(index) - 1);
    if (child != 0) {
        const uint8_t *c = fetch(h, child);
        if (c == nullptr)
            return -1;
        if (header(c)->count == 0) {
            setChild(page, int(index) - 1, header(c)->leftmost);
            freeNode(h, child);
        }
    }
    return insertAt(h, level, index, predecessor.record);
}

int firstRecord(bdb_handle *h, const uint8_t **page, uint32_t *index) {
    *index = 0;
    h->walkKnown = false;
    h->walkAhead = 0;
    h->descent.clear();
    int found = firstIn(h, root(h), page, h->descent);
    if (found == 1)
        rememberWalk(h, *page, false);
    return found;
}

// A walk that comes into a page asks the memory for the page's records at
// once, so that the records it answers from the page next are read while it
// answers the first, instead of one after another.
void prefetchRecords(const uint8_t *page) {
    for (uint32_t line = header(page)->dataOffset & ~63u; line < kPageSize; line += 64)
        __builtin_prefetch(page + line);
}

// A walk that comes into a page asks the memory for the page it comes to
// next, while it answers from this one: the first page of the subtree right
// of the parent's next record. That page is read where the file's view holds
// it; pages of one walk fill alike, so its records are taken to need about
// the room this page's do.
void prefetchAhead(bdb_handle *h, const uint8_t *page) {
    size_t depth = h->descent.size();
    if (depth < 2 || h->view == nullptr || !h->walkKnown)
        return;
    const uint8_t *parent = h->walkAt[depth - 2];
    uint32_t next = uint32_t(h->descent[depth - 2].second + 1);
    if (next >= header(parent)->count)
        return;
    uint32_t number = slots(parent)[next].right;
    if (number == 0 || number >= h->viewPages)
        return;
    const uint8_t *ahead = h->view + size_t(number) * kPageSize;
    const PageHeader *hd = header(page);
    for (uint32_t line = 0; line < kHeaderSize + kSlotSize * (hd->count + 1); line += 64)
        __builtin_prefetch(ahead + line);
    uint32_t from = hd->dataOffset & ~63u;
    for (uint32_t line = from >= 64 ? from - 64 : 0; line < kPageSize; line += 64)
        __builtin_prefetch(ahead + line);
    h->walkAhead = number;
}

// The record after key: from where the last walk stopped when it stopped at
// key in an unchanged tree, else from a search from the root. A step from
// the walk's place that does not move forward in key order (only a damaged
// file has such) is taken again from a search, as every step was before.
int nextRecord(bdb_handle *h, const bdb_datum *key, const uint8_t **page, uint32_t *index) {
    const uint8_t *p = nullptr;
    if (walkStandsAt(h, key)) {
        // Most steps stay in the page: a record without a right child is
        // followed by the next one of its page, and the walk's pages and
        // path stay what they are but for that position.
        int &i = h->walkPath.back().second;
        p = h->walkAt[h->walkPath.size() - 1];
        uint32_t next = uint32_t(i) + 1;
        if (next < header(p)->count && slots(p)[i].right == 0 && sortsAfter(h, p, next, key)) {
            i = int(next);
            *page = p;
            *index = next;
            return 1;
        }
        h->walkKnown = false;
        h->descent.swap(h->walkPath);
        p = h->walkAt[h->descent.size() - 1];
        if (uint32_t(h->descent.back().second) < header(p)->count) {
            int found = stepFrom(h, p, page, index, true);
            if (found < 0)
                return -1;
            if (found == 0 || sortsAfter(h, *page, *index, key)) {
                if (found == 1) {
                    rememberWalk(h, *page, true);
                    if (*index == 0) {
                        if (h->walkAhead != h->descent.back().first)
                            prefetchRecords(*page);
                        prefetchAhead(h, *page);
                    }
                }
                return found;
            }
        }
    }
    h->walkKnown = false;
    int found = search(h, key, &p, true);
    if (found <= 0)
        return found < 0 ? -1 : 2;
    found = stepFrom(h, p, page, index, false);
    if (found == 1)
        rememberWalk(h, *page, false);
    return found;
}

int copyValue(bdb_handle *h, const uint8_t *page, uint32_t index, bdb_datum *value) {
    const Slot &s = slots(page)[index];
    value->data = nullptr;
    value->length = 0;
    if (s.valueLength == 0)
        return 0;
    auto *bytes = static_cast<uint8_t *>(VEQMalloc(size_t(s.valueLength) + 1));
    if (bytes == nullptr) {
        errno = ENOMEM;
        return fail(h, BDB_ERR_NO_MEMORY, "db read");
    }
    if (s.flags & kInValuePages) {
        if (readValue(h, s.value, bytes, s.valueLength) < 0) {
            VEQFree(bytes);
            return -1;
        }
    } else {
        std::memcpy(bytes, page + s.value, s.valueLength);
    }
    bytes[s.valueLength] = 0;
    value->data = bytes;
    value->length = int32_t(s.valueLength);
    return 0;
}

} // namespace bdb
