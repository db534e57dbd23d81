// Node pages: records in key order, slots growing up after the header and
// data growing down from the page's end, record 0's data highest. Every
// change keeps the data area contiguous, so a page's data size is always
// 4096 minus its data offset.
#include "btree.h"

#include <cassert>

namespace bdb {

void reverseWords(void *words, size_t count) {
    auto *w = static_cast<uint32_t *>(words);
    for (size_t i = 0; i < count; ++i)
        w[i] = reverse(w[i]);
}

Record recordAt(const uint8_t *page, uint32_t index) {
    const Slot &s = slots(page)[index];
    Record r;
    r.flags = s.flags;
    r.right = s.right;
    r.keyLength = s.keyLength;
    r.valueLength = s.valueLength;
    r.key = page + s.keyOffset;
    if (s.flags & kInValuePages)
        r.value = s.value;
    else
        r.inlineValue = page + s.value;
    return r;
}

void OwnedRecord::take(const Record &from) {
    record = from;
    std::memcpy(bytes, from.key, from.keyLength);
    record.key = bytes;
    if (!(from.flags & kInValuePages)) {
        std::memcpy(bytes + from.keyLength, from.inlineValue, from.valueLength);
        record.inlineValue = bytes + from.keyLength;
    }
}

void initNode(uint8_t *page, uint32_t number) {
    PageHeader *h = header(page);
    h->page = number;
    h->leftmost = 0;
    h->flags = 0;
    h->dataOffset = kPageSize;
    h->count = 0;
}

// The top of the data of record index: where the data of the record before it begins.
static uint32_t dataTop(const uint8_t *page, uint32_t index) {
    return index == 0 ? kPageSize : slots(page)[index - 1].keyOffset;
}

static void writeRecord(uint8_t *page, Slot &s, uint32_t at, const Record &r) {
    s.flags = r.flags;
    s.right = r.right;
    s.keyLength = r.keyLength;
    s.valueLength = r.valueLength;
    s.keyOffset = at;
    std::memcpy(page + at, r.key, r.keyLength);
    if (r.flags & kInValuePages) {
        s.value = r.value;
    } else {
        s.value = at + r.keyLength;
        if (r.valueLength)
            std::memcpy(page + at + r.keyLength, r.inlineValue, r.valueLength);
    }
}

void insertRecord(uint8_t *page, uint32_t index, const Record &r) {
    PageHeader *h = header(page);
    Slot *s = slots(page);
    uint32_t n = r.size();
    assert(index <= h->count);
    assert(fitsPage(h->count + 1, kPageSize - h->dataOffset + n));
    uint32_t top = dataTop(page, index);
    // The data of the records from index on moves down by n, their slots up by one.
    std::memmove(page + h->dataOffset - n, page + h->dataOffset, top - h->dataOffset);
    for (uint32_t i = index; i < h->count; ++i) {
        s[i].keyOffset -= n;
        if (!(s[i].flags & kInValuePages))
            s[i].value -= n;
    }
    std::memmove(s + index + 1, s + index, (h->count - index) * sizeof(Slot));
    writeRecord(page, s[index], top - n, r);
    h->dataOffset -= n;
    ++h->count;
}

void removeRecord(uint8_t *page, uint32_t index) {
    PageHeader *h = header(page);
    Slot *s = slots(page);
    assert(index < h->count);
    uint32_t n = dataSize(s[index]);
    uint32_t bottom = s[index].keyOffset;
    std::memmove(page + h->dataOffset + n, page + h->dataOffset, bottom - h->dataOffset);
    for (uint32_t i = index + 1; i < h->count; ++i) {
        s[i].keyOffset += n;
        if (!(s[i].flags & kInValuePages))
            s[i].value += n;
    }
    std::memmove(s + index, s + index + 1, (h->count - index - 1) * sizeof(Slot));
    h->dataOffset += n;
    --h->count;
}

void buildNode(uint8_t *page, uint32_t number, uint32_t leftmost, const Record *records, size_t count) {
    initNode(page, number);
    PageHeader *h = header(page);
    h->leftmost = leftmost;
    Slot *s = slots(page);
    uint32_t at = kPageSize;
    for (size_t i = 0; i < count; ++i) {
        at -= records[i].size();
        writeRecord(page, s[i], at, records[i]);
    }
    assert(fitsPage(count, kPageSize - at));
    h->dataOffset = at;
    h->count = uint32_t(count);
}

} // namespace bdb
