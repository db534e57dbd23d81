// The whole-file check behind `btctl check` and the tests: every node page
// reachable from the root passes its page check, keys ascend within pages and
// lie between the separators above them, no page is reached twice, and the
// bitmap marks exactly the pages the tree reaches.
#include "btree.h"

#include <cerrno>
#include <unistd.h>

namespace bdb {

namespace {

std::string pageText(uint32_t page) { return "page " + std::to_string(page); }

// Why a page failed to come in: the page check's own words when it was read.
std::string whyUnreadable(bdb_handle *h, uint32_t number) {
    // Past-end pages are reported before any read, so the pread below only runs for pages the file
    // holds.
    if (number >= *h->lengthPages)
        return pageText(number) + ": past the end of the file";
    alignas(8) uint8_t page[kPageSize];
    if (pread(h->fd, page, kPageSize, off_t(number) * kPageSize) != ssize_t(kPageSize))
        return pageText(number) + ": cannot be read";
    // The header words are turned first so the count can be read, and a count above kMaxSlots is
    // refused before the slots are turned, which keeps that reversal inside the page buffer.
    if (h->otherByteOrder) {
        reverseWords(page, kHeaderSize / 4);
        if (header(page)->count > kMaxSlots)
            return pageText(number) + ": count";
        reverseWords(page + kHeaderSize, size_t(header(page)->count) * kSlotSize / 4);
    }
    // A page that passes its check but still failed to fetch is reported as simply unreadable.
    const char *why = checkNode(h, number, page);
    return pageText(number) + ": " + (why != nullptr ? why : "cannot be read");
}

// A page waiting to be checked, its depth from the root (root is 1), and the separator keys above
// it. A missing bound (hasLower or hasUpper false) leaves that side open.
struct Frame {
    uint32_t page;
    uint32_t depth;
    bool hasLower, hasUpper;
    std::string lower, upper;
};

// Compares a bound held as a string with key bytes on a page, through the handle's compare
// function.
int compare(bdb_handle *h, const std::string &a, const uint8_t *b, uint32_t length) {
    bdb_datum x{const_cast<char *>(a.data()), int32_t(a.size())};
    bdb_datum y{const_cast<uint8_t *>(b), int32_t(length)};
    return h->compare(&x, &y, h);
}

} // namespace

CheckResult checkTree(bdb_handle *h) {
    CheckResult result;
    auto &faults = result.faults;
    uint32_t pages = *h->lengthPages;
    // 0 unreached, 1 node page, 2 value page.
    std::vector<uint8_t> reached(std::max(pages, kMaxPages), 0);
    std::vector<Frame> stack;
    uint32_t root = h->meta[kMetaRoot];
    // Page 0 holds the meta page, so its bit must be set.
    if (!pageInUse(h, 0))
        faults.push_back("page 0 is free in the bitmap");
    // A root of 0 means an empty tree, and the walk visits nothing.
    if (root != 0)
        stack.push_back({root, 1, false, false, {}, {}});
    uint32_t walked = 0;
    while (!stack.empty()) {
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (f.page >= pages) {
            faults.push_back(pageText(f.page) + ": past the end of the file");
            continue;
        }
        if (reached[f.page] != 0) {
            faults.push_back(pageText(f.page) + ": reached twice");
            continue;
        }
        // Caps the walk at one visit per page of the file.
        if (++walked > pages) {
            faults.push_back("the tree has more pages than the file");
            break;
        }
        reached[f.page] = 1;
        ++result.nodePages;
        result.depth = std::max(result.depth, f.depth);
        // Starting a new operation before each fetch lets the cache evict pages this walk already
        // read. Otherwise every page would stay held and the cache would keep growing.
        releasePages(h);
        const uint8_t *p = fetch(h, f.page);
        if (p == nullptr) {
            faults.push_back(whyUnreadable(h, f.page));
            continue;
        }
        const PageHeader *hd = header(p);
        const Slot *s = slots(p);
        result.records += hd->count;
        for (uint32_t i = 0; i < hd->count; ++i) {
            const uint8_t *key = p + s[i].keyOffset;
            std::string at = pageText(f.page) + " record " + std::to_string(i);
            // Keys must strictly ascend, so two equal neighbouring keys are a fault too.
            if (i > 0) {
                bdb_datum previous{const_cast<uint8_t *>(p + s[i - 1].keyOffset), int32_t(s[i - 1].keyLength)};
                bdb_datum self{const_cast<uint8_t *>(key), int32_t(s[i].keyLength)};
                if (h->compare(&previous, &self, h) >= 0)
                    faults.push_back(at + ": key out of order in its page");
            }
            // Both bounds are exclusive: a key equal to a separator above it is out of range.
            if ((f.hasLower && compare(h, f.lower, key, s[i].keyLength) >= 0) ||
                (f.hasUpper && compare(h, f.upper, key, s[i].keyLength) <= 0))
                faults.push_back(at + ": key outside the range its parent gives");
            if (s[i].flags & kInValuePages) {
                // The value's run starts at page s[i].value; the count rounds up, e.g. 5000 bytes
                // on 4096-byte pages take 2 pages.
                uint32_t n = valuePageCount(s[i].valueLength);
                for (uint32_t v = s[i].value; v < s[i].value + n; ++v) {
                    if (reached[v] != 0)
                        faults.push_back(at + ": value " + pageText(v) + " reached twice");
                    reached[v] = 2;
                }
                result.valuePages += n;
            }
        }
        // Children go on the stack right to left, so pages are checked in key order.
        for (int i = int(hd->count) - 1; i >= -1; --i) {
            uint32_t child = childAt(p, i);
            if (child == 0)
                continue;
            // A child inherits its parent's bounds and narrows them. With keys b and d, the
            // leftmost child gets upper b, b's right child gets (b, d), and d's right child keeps
            // the parent's upper bound.
            Frame c{child, f.depth + 1, f.hasLower, f.hasUpper, f.lower, f.upper};
            if (i >= 0) {
                c.hasLower = true;
                c.lower.assign(reinterpret_cast<const char *>(p + s[i].keyOffset), s[i].keyLength);
            }
            if (i + 1 < int(hd->count)) {
                c.hasUpper = true;
                c.upper.assign(reinterpret_cast<const char *>(p + s[i + 1].keyOffset), s[i + 1].keyLength);
            }
            stack.push_back(std::move(c));
        }
    }
    releasePages(h);
    // Page 0 was checked on its own, so the comparison of bitmap and tree starts at page 1.
    for (uint32_t page = 1; page < kMaxPages; ++page) {
        bool used = pageInUse(h, page);
        if (reached[page] != 0 && !used)
            faults.push_back(pageText(page) + ": in the tree but free in the bitmap");
        else if (reached[page] == 0 && used)
            faults.push_back(pageText(page) + ": in use in the bitmap but not in the tree");
    }
    return result;
}

} // namespace bdb
