// The cache of a segment: six entries that every user of the segment shares,
// the one used last the youngest and the oldest reused first. A page the
// running operation fetched is not reused while it runs (its buffer is still
// in use); when the operation holds all six, it keeps further pages in this
// process until it ends, when the changed ones are written.
//
// An entry names its page only once the page is whole in its buffer, so a
// process that dies while it reads or writes leaves no entry naming half a
// page.
#include "btree.h"

#include "veq.h"

#include <algorithm>
#include <cerrno>

namespace bdb {

namespace {

constexpr uint32_t kDirty = 1;

uint8_t *bufferOf(const bdb_handle *h, const SegmentEntry &e) { return h->segment + e.buffer; }

// A page about to change, for the first time since it came in when it is clean.
void changing(bdb_handle *h, uint32_t number, bool wasClean) {
    if (wasClean)
        journalAhead(h, number);
    beginChange(h);
}

int fill(bdb_handle *h, uint32_t number, uint8_t *buffer, Fetch kind) {
    if (kind == Fetch::New) {
        initNode(buffer, number);
        return 0;
    }
    if (readNode(h, number, buffer) < 0)
        return -1;
    if (kind == Fetch::Change)
        journalAhead(h, number);
    return 0;
}

uint8_t *overflowFetch(bdb_handle *h, uint32_t number, Fetch kind) {
    auto *buffer = static_cast<uint8_t *>(VEQMalloc(kPageSize));
    if (buffer == nullptr) {
        errno = ENOMEM;
        fail(h, BDB_ERR_NO_MEMORY, "db read");
        return nullptr;
    }
    if (fill(h, number, buffer, kind) < 0) {
        VEQFree(buffer);
        return nullptr;
    }
    try {
        h->overflow.push_back({number, kind != Fetch::Read, buffer});
    } catch (...) {
        VEQFree(buffer);
        throw;
    }
    if (kind != Fetch::Read)
        beginChange(h);
    return buffer;
}

int writeOverflow(bdb_handle *h) {
    for (OverflowEntry &o : h->overflow) {
        if (!o.dirty)
            continue;
        if (writeNode(h, o.page, o.buffer) < 0)
            return -1;
        o.dirty = false;
    }
    return 0;
}

} // namespace

uint8_t *segmentFetch(bdb_handle *h, uint32_t number, Fetch kind) {
    SegmentEntry *e = segmentEntries(h);
    uint32_t op = h->info->operation;
    bump(h, kFetches);
    int hit = -1;
    for (uint32_t i = 0; i < kSegmentEntries && number != 0; ++i)
        if (e[i].page == number)
            hit = int(i);
    for (uint32_t i = 0; i < kSegmentEntries; ++i) {
        if (int(i) == hit)
            e[i].age = 0;
        else if (e[i].age < UINT32_MAX)
            ++e[i].age;
    }
    if (hit >= 0) {
        bump(h, kHits);
        SegmentEntry &x = e[hit];
        x.operation = op;
        if (kind != Fetch::Read) {
            changing(h, number, !(x.flags & kDirty));
            x.flags |= kDirty;
            if (kind == Fetch::New)
                initNode(bufferOf(h, x), number);
        }
        return bufferOf(h, x);
    }
    for (OverflowEntry &o : h->overflow) {
        if (o.page != number)
            continue;
        bump(h, kHits);
        if (kind != Fetch::Read) {
            changing(h, number, !o.dirty);
            o.dirty = true;
            if (kind == Fetch::New)
                initNode(o.buffer, number);
        }
        return o.buffer;
    }

    // A free entry, else the oldest the operation does not hold (the earliest of equals).
    int victim = -1;
    for (uint32_t i = 0; i < kSegmentEntries && victim < 0; ++i)
        if (e[i].page == 0)
            victim = int(i);
    if (victim < 0) {
        for (uint32_t i = 0; i < kSegmentEntries; ++i)
            if (e[i].operation != op && (victim < 0 || e[i].age > e[victim].age))
                victim = int(i);
    }
    if (victim < 0)
        return overflowFetch(h, number, kind);
    SegmentEntry &x = e[victim];
    if (x.page != 0) {
        if (x.flags & kDirty) {
            if (writeNode(h, x.page, bufferOf(h, x)) < 0)
                return nullptr;
            x.flags = 0;
        }
        bump(h, kEvictions);
        x.page = 0;
    }
    uint8_t *buffer = bufferOf(h, x);
    if (fill(h, number, buffer, kind) < 0)
        return nullptr;
    x.flags = kind == Fetch::Read ? 0 : kDirty;
    x.age = 0;
    x.operation = op;
    x.page = number;
    if (kind != Fetch::Read)
        beginChange(h);
    return buffer;
}

void segmentDrop(bdb_handle *h, uint32_t number) {
    SegmentEntry *e = segmentEntries(h);
    for (uint32_t i = 0; i < kSegmentEntries; ++i) {
        if (e[i].page == number) {
            e[i].page = 0;
            e[i].flags = 0;
        }
    }
    for (size_t i = 0; i < h->overflow.size(); ++i) {
        if (h->overflow[i].page == number) {
            VEQFree(h->overflow[i].buffer);
            h->overflow.erase(h->overflow.begin() + long(i));
            return;
        }
    }
}

void segmentDirtyPages(const bdb_handle *h, std::vector<uint32_t> &pages) {
    const SegmentEntry *e = segmentEntries(h);
    for (uint32_t i = 0; i < kSegmentEntries; ++i)
        if (e[i].page != 0 && (e[i].flags & kDirty))
            pages.push_back(e[i].page);
    for (const OverflowEntry &o : h->overflow)
        if (o.dirty)
            pages.push_back(o.page);
}

int segmentFlush(bdb_handle *h) {
    SegmentEntry *e = segmentEntries(h);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < kSegmentEntries; ++i)
        if (e[i].page != 0 && (e[i].flags & kDirty))
            order.push_back(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return e[a].page < e[b].page; });
    for (uint32_t i : order) {
        SegmentEntry &x = e[i];
        if (writeNode(h, x.page, bufferOf(h, x)) < 0)
            return -1;
        x.flags = 0;
    }
    return writeOverflow(h);
}

void segmentNextOperation(bdb_handle *h) {
    // Pages an operation kept beside the segment are never kept longer.
    if (!h->overflow.empty() && writeOverflow(h) == 0)
        freeOverflow(h);
    if (++h->info->operation == 0)
        ++h->info->operation;
}

int segmentEndOperation(bdb_handle *h) {
    if (writeOverflow(h) < 0)
        return -1;
    freeOverflow(h);
    return 0;
}

void segmentClear(bdb_handle *h) {
    SegmentEntry *e = segmentEntries(h);
    for (uint32_t i = 0; i < kSegmentEntries; ++i) {
        e[i].page = 0;
        e[i].flags = 0;
        e[i].age = 0;
        e[i].operation = 0;
    }
    freeOverflow(h);
}

void freeOverflow(bdb_handle *h) {
    for (OverflowEntry &o : h->overflow)
        VEQFree(o.buffer);
    h->overflow.clear();
}

} // namespace bdb
