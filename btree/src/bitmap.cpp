// Page allocation over the meta page's bitmap: the first run of free pages
// long enough wins, the file grows when the run lies past its end, and a
// change may ask beforehand whether the pages it will need are there.
#include "btree.h"

#include <cerrno>

namespace bdb {

namespace {

// The first run of n free pages in bitmap; 0 when the bitmap ends first.
uint32_t findRun(const uint32_t *bitmap, uint32_t n) {
    // The search starts at page 1, so 0 can stand for failure in every result of this file.
    uint32_t page = 1;
    while (page < kMaxPages) {
        uint32_t word = bitmap[page / 32];
        if (word == UINT32_MAX) {
            // A word with every bit set is skipped whole: from page 37, inside word 1, the search
            // jumps to page 64.
            page = (page / 32 + 1) * 32;
            continue;
        }
        if ((word >> (page % 32)) & 1) {
            ++page;
            continue;
        }
        uint32_t start = page, length = 0;
        while (page < kMaxPages && length < n && !((bitmap[page / 32] >> (page % 32)) & 1)) {
            // Inside a run, a fully free word reached at its first bit adds 32 pages at once, but
            // only while at least 32 more are still wanted, so length never passes n.
            if (page % 32 == 0 && bitmap[page / 32] == 0 && n - length >= 32) {
                page += 32;
                length += 32;
                continue;
            }
            ++page;
            ++length;
        }
        // A run cut short by a used page sends the outer loop on from that page; one cut short by
        // the end of the bitmap ends the search with 0.
        if (length >= n)
            return start;
    }
    return 0;
}

void setBits(uint32_t *bitmap, uint32_t first, uint32_t n, bool used) {
    for (uint32_t p = first; p < first + n; ++p) {
        if (used)
            bitmap[p / 32] |= 1u << (p % 32);
        else
            bitmap[p / 32] &= ~(1u << (p % 32));
    }
}

} // namespace

uint32_t allocatePages(bdb_handle *h, uint32_t n) {
    uint32_t *bitmap = h->meta + kBitmapWord;
    // An n of 0, or of kMaxPages or more, is refused without a search and reported like a full
    // bitmap.
    uint32_t first = n == 0 || n >= kMaxPages ? 0 : findRun(bitmap, n);
    if (first == 0) {
        errno = ENOSPC;
        fail(h, BDB_ERR_DATABASE_FULL, "db too big - no room in meta");
        return 0;
    }
    // The file grows before the bits are set, so a failed extension leaves the bitmap as it was.
    if (extendFile(h, first + n) < 0)
        return 0;
    setBits(bitmap, first, n, true);
    markMetaDirty(h);
    bump(h, kAllocations);
    return first;
}

uint32_t allocateNode(bdb_handle *h, uint8_t **buffer) {
    uint32_t page = allocatePages(h, 1);
    if (page == 0)
        return 0;
    *buffer = fetchNew(h, page);
    return *buffer == nullptr ? 0 : page;
}

void freePages(bdb_handle *h, uint32_t first, uint32_t n) {
    // A range that touches page 0 or reaches past the last page is ignored.
    if (first == 0 || first >= kMaxPages || n > kMaxPages - first)
        return;
    setBits(h->meta + kBitmapWord, first, n, false);
    markMetaDirty(h);
    bump(h, kFrees);
}

void freeNode(bdb_handle *h, uint32_t number) {
    freePages(h, number, 1);
    dropPage(h, number);
}

bool haveRoom(const bdb_handle *h, uint32_t valuePages, uint32_t nodePages,
              const std::pair<uint32_t, uint32_t> *released, size_t releasedCount) {
    uint32_t bitmap[kBitmapWords];
    // The check works on a copy: pages the change will release count as free, and page 0 is kept
    // used.
    std::memcpy(bitmap, h->meta + kBitmapWord, sizeof bitmap);
    for (size_t i = 0; i < releasedCount; ++i) {
        auto [first, n] = released[i];
        if (first != 0 && first < kMaxPages && n <= kMaxPages - first)
            setBits(bitmap, first, n, false);
    }
    bitmap[0] |= 1;
    // Value pages need one unbroken run; node pages are only counted as free bits after that run
    // is taken.
    if (valuePages > 0) {
        uint32_t first = valuePages >= kMaxPages ? 0 : findRun(bitmap, valuePages);
        if (first == 0)
            return false;
        setBits(bitmap, first, valuePages, true);
    }
    uint32_t free = 0;
    for (uint32_t w = 0; w < kBitmapWords && free < nodePages; ++w)
        free += 32 - __builtin_popcount(bitmap[w]);
    return free >= nodePages;
}

uint32_t highestPageInUse(const bdb_handle *h) {
    const uint32_t *bitmap = h->meta + kBitmapWord;
    for (uint32_t w = kBitmapWords; w-- > 0;)
        if (bitmap[w] != 0)
            return w * 32 + 31 - __builtin_clz(bitmap[w]);
    return 0;
}

} // namespace bdb
