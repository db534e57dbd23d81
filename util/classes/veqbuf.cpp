// VEQBuf, the gap buffer: items of one size in a single block with a
// movable hole, so that insertions and deletions near the last change move
// few bytes. Every failure (an index outside the buffer, memory that cannot
// be had) leaves the items and the block as they were.
#define VEQ_SourceUnit "veqbuf"
#define VEQBuf_Class_Source
#include "veqbuf.xih"

#include "vequerr.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr long kDefaultItemSize = 4;
constexpr const char *kIndexCondition = "(pos >= _veqbfBBuf) && (pos < _veqbfEBuf)";
constexpr const char *kDeleteCondition = "_veqbfEGap<_veqbfEBuf";
constexpr const char *kItemSizeCondition = "itemSize > 0";

long storageSize(const VEQBufData &b) {
    return b.veqbfEBuf - b.veqbfBBuf;
}

long gapSize(const VEQBufData &b) {
    return b.veqbfEGap - b.veqbfBGap;
}

long itemCount(const VEQBufData &b) {
    return b.itemSize < 1 ? 0 : (storageSize(b) - gapSize(b)) / b.itemSize;
}

// Where item i (0 <= i <= count) lies: the count's place is the gap's end
// once the gap is at the end of the storage.
octet *itemAddress(const VEQBufData &b, long i) {
    octet *p = b.veqbfBBuf + i * b.itemSize;
    return p < b.veqbfBGap ? p : p + gapSize(b);
}

// Moves the gap so that it starts at p when p lies before it, or ends at p
// when p lies after it; the items keep their order.
void moveGap(VEQBufData &b, octet *p) {
    if (p < b.veqbfBGap) {
        size_t n = static_cast<size_t>(b.veqbfBGap - p);
        std::memmove(b.veqbfEGap - n, p, n);
        b.veqbfBGap = p;
        b.veqbfEGap -= n;
    } else if (p > b.veqbfEGap) {
        size_t n = static_cast<size_t>(p - b.veqbfEGap);
        std::memmove(b.veqbfBGap, b.veqbfEGap, n);
        b.veqbfBGap += n;
        b.veqbfEGap = p;
    }
}

// Grows the storage by the largest of its size, n items and two items,
// leaving the gap at the new end. False, with nothing changed, when the
// size overflows or no memory is to be had.
bool grow(VEQBufData &b, long n) {
    if (b.itemSize < 1)
        return false;
    size_t size = static_cast<size_t>(storageSize(b));
    size_t item = static_cast<size_t>(b.itemSize);
    size_t wanted = 0;
    size_t added = 0;
    size_t total = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(std::max(n, 0L)), item, &wanted) ||
        __builtin_mul_overflow(item, size_t{2}, &added))
        return false;
    added = std::max({size, wanted, added});
    if (__builtin_add_overflow(size, added, &total) || total > static_cast<size_t>(PTRDIFF_MAX))
        return false;
    void *grown = b.veqbfBBuf != nullptr ? VEQRealloc(b.veqbfBBuf, total) : VEQMalloc(total);
    if (grown == nullptr)
        return false;
    octet *block = static_cast<octet *>(grown);
    size_t before = static_cast<size_t>(b.veqbfBGap - b.veqbfBBuf);
    size_t after = static_cast<size_t>(b.veqbfEGap - b.veqbfBBuf);
    // The items after the gap close up behind those before it.
    std::memmove(block + before, block + after, size - after);
    b.veqbfBBuf = block;
    b.veqbfEBuf = block + total;
    b.veqbfBGap = block + before + (size - after);
    b.veqbfEGap = b.veqbfEBuf;
    return true;
}

bool insideStorage(const VEQBufData &b, const void *p) {
    auto at = reinterpret_cast<uintptr_t>(p);
    return at >= reinterpret_cast<uintptr_t>(b.veqbfBBuf) && at < reinterpret_cast<uintptr_t>(b.veqbfEBuf);
}

// Makes item i (0 <= i <= count) a new one holding value, or zeros for
// NULL; NULL when the storage cannot grow. A value taken from the buffer
// itself is copied aside first, since growing and moving the gap shift it.
octet *insertItem(VEQBufData &b, long i, const void *value) {
    size_t size = static_cast<size_t>(b.itemSize);
    void *aside = nullptr;
    if (value != nullptr && insideStorage(b, value)) {
        aside = VEQMalloc(size);
        if (aside == nullptr)
            return nullptr;
        std::memcpy(aside, value, size);
        value = aside;
    }
    octet *item = nullptr;
    if (b.veqbfBGap != b.veqbfEGap || grow(b, 0)) {
        moveGap(b, itemAddress(b, i));
        b.veqbfEGap -= b.itemSize;
        item = b.veqbfEGap;
        if (value != nullptr)
            std::memcpy(item, value, size);
        else
            std::memset(item, 0, size);
    }
    if (aside != nullptr)
        VEQFree(aside);
    return item;
}

// Removes item i (0 <= i < count) and answers where it lay.
octet *deleteItem(VEQBufData &b, long i) {
    moveGap(b, itemAddress(b, i));
    octet *removed = b.veqbfEGap;
    b.veqbfEGap += b.itemSize;
    return removed;
}

// Reports an index outside [0, limit) with the caller's line.
bool validIndex(long i, long limit, int code, int line, const char *condition) {
    bool valid = i >= 0 && i < limit;
    veqAssert(valid, code, VEQ_SourceUnit, line, condition);
    return valid;
}

void appendItems(std::string &text, const octet *from, const octet *to, long itemSize) {
    char cell[8];
    for (const octet *item = from; itemSize > 0 && item < to; item += itemSize) {
        for (long k = 0; k < itemSize; ++k) {
            std::snprintf(cell, sizeof cell, k == 0 ? "(%2X" : ",%2X", static_cast<unsigned>(item[k]));
            text += cell;
        }
        text += ')';
    }
}

// "{size:(items before the gap)<gap size>(items after it)}", bytes in hex.
std::string bodyText(const VEQBufData &b) {
    char number[32];
    std::string text;
    std::snprintf(number, sizeof number, "{%ld:", storageSize(b));
    text += number;
    appendItems(text, b.veqbfBBuf, b.veqbfBGap, b.itemSize);
    std::snprintf(number, sizeof number, "<%ld>", gapSize(b));
    text += number;
    appendItems(text, b.veqbfEGap, b.veqbfEBuf, b.itemSize);
    text += '}';
    return text;
}

void dumpPointer(long level, const char *name, const octet *p, const octet *start) {
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("%s = %08lX, %ld \n", name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)),
              static_cast<long>(p - start));
}

} // namespace

VEQ_Scope void VEQLINK veqInit(VEQBuf *veqSelf)
{
    VEQBufMethodDebug("VEQBuf", "veqInit");
    VEQBufData &b = *VEQBufGetData(veqSelf);
    b.veqbfBBuf = b.veqbfEBuf = b.veqbfBGap = b.veqbfEGap = nullptr;
    b.itemSize = kDefaultItemSize;
}

VEQ_Scope void VEQLINK veqFree(VEQBuf *veqSelf)
{
    VEQBufMethodDebug("VEQBuf", "veqFree");
    VEQBufData &b = *VEQBufGetData(veqSelf);
    if (b.veqbfBBuf != nullptr)
        VEQFree(b.veqbfBBuf);
    b.veqbfBBuf = nullptr;
    VEQBuf_parent_VEQObject_veqFree(veqSelf);
}

VEQ_Scope VEQObject *VEQLINK veqPrintSelf(VEQBuf *veqSelf)
{
    VEQBufMethodDebug("VEQBuf", "veqPrintSelf");
    VEQBuf_parent_VEQObject_veqPrintSelf(veqSelf);
    veqPrintf("%s\n", bodyText(*VEQBufGetData(veqSelf)).c_str());
    return veqSelf;
}

VEQ_Scope void VEQLINK veqDumpSelfInt(VEQBuf *veqSelf, long level)
{
    VEQBufMethodDebug("VEQBuf", "veqDumpSelfInt");
    const VEQBufData &b = *VEQBufGetData(veqSelf);
    dumpPointer(level, "veqbfBBuf", b.veqbfBBuf, b.veqbfBBuf);
    dumpPointer(level, "veqbfEBuf", b.veqbfEBuf, b.veqbfBBuf);
    dumpPointer(level, "veqbfBGap", b.veqbfBGap, b.veqbfBBuf);
    dumpPointer(level, "veqbfEGap", b.veqbfEGap, b.veqbfBBuf);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("itemSize = %ld \n", b.itemSize);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("body = %s\n", bodyText(b).c_str());
}

VEQ_Scope boolean VEQLINK veqbfCompare(VEQBuf *veqSelf, VEQBuf *other)
{
    VEQBufMethodDebug("VEQBuf", "veqbfCompare");
    const VEQBufData &b = *VEQBufGetData(veqSelf);
    long count = itemCount(b);
    if (other == nullptr || other->veqbfCount() != count || other->veqbfGetItemSize() != b.itemSize)
        return FALSE;
    for (long i = 0; i < count; ++i) {
        const void *theirs = other->veqbfGet(i);
        if (theirs == nullptr || std::memcmp(itemAddress(b, i), theirs, static_cast<size_t>(b.itemSize)) != 0)
            return FALSE;
    }
    return TRUE;
}

// A copy that lacks an item would pass for a whole one, so a copy that
// cannot take every item is released and NULL answered.
VEQ_Scope VEQBuf *VEQLINK veqbfCopy(VEQBuf *veqSelf)
{
    VEQBufMethodDebug("VEQBuf", "veqbfCopy");
    const VEQBufData &b = *VEQBufGetData(veqSelf);
    VEQClass *cls = veqSelf->veqGetClass();
    VEQBuf *copy = static_cast<VEQBuf *>(cls->veqNew());
    if (copy == nullptr)
        return nullptr;
    long count = itemCount(b);
    copy->veqbfInit(count, b.itemSize);
    for (long i = 0; i < count; ++i) {
        if (copy->veqbfAppend(itemAddress(b, i)) == nullptr) {
            copy->veqFree();
            return nullptr;
        }
    }
    return copy;
}

// The storage of a buffer started again is released first: veqInit only
// forgets it.
VEQ_Scope void VEQLINK veqbfInit(VEQBuf *veqSelf, long count, long itemSize)
{
    VEQBufMethodDebug("VEQBuf", "veqbfInitSize");
    VEQBufData &b = *VEQBufGetData(veqSelf);
    if (b.veqbfBBuf != nullptr)
        VEQFree(b.veqbfBBuf);
    b.veqbfBBuf = nullptr;
    veqSelf->veqInit();
    // A size below one byte would leave every count undefined.
    veqAssert(itemSize > 0, VEQUERROR_BadItemSize, VEQ_SourceUnit, __LINE__, kItemSizeCondition);
    if (itemSize > 0)
        b.itemSize = itemSize;
    grow(b, count);
}

VEQ_Scope long VEQLINK veqbfCount(VEQBuf *veqSelf)
{
    VEQBufMethodDebug("VEQBuf", "veqbfCount");
    return itemCount(*VEQBufGetData(veqSelf));
}

VEQ_Scope long VEQLINK veqbfGetItemSize(VEQBuf *veqSelf)
{
    VEQBufMethodDebug("VEQBuf", "veqbfGetItemSize");
    return VEQBufGetData(veqSelf)->itemSize;
}

VEQ_Scope void *VEQLINK veqbfGet(VEQBuf *veqSelf, long i)
{
    VEQBufMethodDebug("VEQBuf", "veqbfGet");
    const VEQBufData &b = *VEQBufGetData(veqSelf);
    if (!validIndex(i, itemCount(b), VEQUERROR_BadIndex, __LINE__, kIndexCondition))
        return nullptr;
    return itemAddress(b, i);
}

VEQ_Scope void *VEQLINK veqbfGetLast(VEQBuf *veqSelf)
{
    VEQBufMethodDebug("VEQBuf", "veqbfGetLast");
    const VEQBufData &b = *VEQBufGetData(veqSelf);
    long count = itemCount(b);
    return count > 0 ? itemAddress(b, count - 1) : nullptr;
}

// A NULL value overwrites with zeros, as it inserts them.
VEQ_Scope void *VEQLINK veqbfOverwrite(VEQBuf *veqSelf, long i, void *value)
{
    VEQBufMethodDebug("VEQBuf", "veqbfOverwrite");
    const VEQBufData &b = *VEQBufGetData(veqSelf);
    if (!validIndex(i, itemCount(b), VEQUERROR_BadIndex, __LINE__, kIndexCondition))
        return nullptr;
    octet *item = itemAddress(b, i);
    if (value != nullptr)
        std::memmove(item, value, static_cast<size_t>(b.itemSize));
    else
        std::memset(item, 0, static_cast<size_t>(b.itemSize));
    return item;
}

VEQ_Scope void *VEQLINK veqbfInsert(VEQBuf *veqSelf, long i, void *value)
{
    VEQBufMethodDebug("VEQBuf", "veqbfInsert");
    VEQBufData &b = *VEQBufGetData(veqSelf);
    if (!validIndex(i, itemCount(b) + 1, VEQUERROR_BadIndex, __LINE__, kIndexCondition))
        return nullptr;
    return insertItem(b, i, value);
}

VEQ_Scope void *VEQLINK veqbfDelete(VEQBuf *veqSelf, long i)
{
    VEQBufMethodDebug("VEQBuf", "veqbfDelete");
    VEQBufData &b = *VEQBufGetData(veqSelf);
    if (!validIndex(i, itemCount(b), VEQUERROR_NothingToDelete, __LINE__, kDeleteCondition))
        return nullptr;
    return deleteItem(b, i);
}

VEQ_Scope void *VEQLINK veqbfAppend(VEQBuf *veqSelf, void *value)
{
    VEQBufMethodDebug("VEQBuf", "veqbfAppend");
    VEQBufData &b = *VEQBufGetData(veqSelf);
    return insertItem(b, itemCount(b), value);
}

VEQ_Scope void *VEQLINK veqbfDeleteLast(VEQBuf *veqSelf)
{
    VEQBufMethodDebug("VEQBuf", "veqbfDeleteLast");
    VEQBufData &b = *VEQBufGetData(veqSelf);
    long count = itemCount(b);
    return count > 0 ? deleteItem(b, count - 1) : nullptr;
}
