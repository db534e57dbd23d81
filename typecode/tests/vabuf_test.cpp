// The argument-list builder: slots by kind, growth, its record, real va_lists
// read by vsnprintf, and the first argument of any list.
#include "tctest.h"
#include "tcheaps.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

// Reads the eight-byte word at slot index through memcpy, so the area needs no particular
// alignment for the read.
uint64_t slot(const VaBuf *b, size_t index) {
    uint64_t word;
    std::memcpy(&word, b->area + index * 8, 8);
    return word;
}

TEST(VaBuf, SlotsByKind) {
    VaBuf *b = veqVaBuf_create(nullptr, 0);
    ASSERT_NE(b, nullptr);
    // Without a caller record, the builder allocates its own record and a 512-byte area.
    EXPECT_EQ(b->capacity, 512u);
    EXPECT_EQ(b->selfAllocated, 1);
    char c = static_cast<char>(0xE9);
    short s = -1;
    long l = -5;
    unsigned long ul = 0xFFFFFFFFFFull;
    long e = 3;
    const char *text = "text";
    float f = 1.5f;
    double d = -2.25;
    uint64_t raw = 0x0102030405060708ull;
    boolean flag = 1;
    // Each kind that adds a value takes one eight-byte slot. tk_objref and tk_struct still return
    // 1 but add nothing, so twelve calls use 80 bytes and the last slot starts at 72.
    EXPECT_EQ(veqVaBuf_add(b, &c, tk_char), 1);
    EXPECT_EQ(veqVaBuf_add(b, &s, tk_short), 1);
    EXPECT_EQ(veqVaBuf_add(b, &l, tk_long), 1);
    EXPECT_EQ(veqVaBuf_add(b, &ul, tk_ulong), 1);
    EXPECT_EQ(veqVaBuf_add(b, &e, tk_enum), 1);
    EXPECT_EQ(veqVaBuf_add(b, &text, tk_string), 1);
    EXPECT_EQ(veqVaBuf_add(b, &f, tk_float), 1);
    EXPECT_EQ(veqVaBuf_add(b, &d, tk_double), 1);
    EXPECT_EQ(veqVaBuf_add(b, &raw, tk_void), 1);
    EXPECT_EQ(veqVaBuf_add(b, &flag, tk_boolean), 1);
    EXPECT_EQ(veqVaBuf_add(b, &l, tk_objref), 1);
    EXPECT_EQ(veqVaBuf_add(b, &l, tk_struct), 1);
    EXPECT_EQ(b->used, 80u);
    EXPECT_EQ(b->lastOffset, 72u);
    // The char 0xE9 and the short -1 are widened without sign extension (0xE9 and 65535), while
    // the long -5 fills the whole word.
    EXPECT_EQ(slot(b, 0), 0xE9u);
    EXPECT_EQ(slot(b, 1), 65535u);
    EXPECT_EQ(static_cast<long>(slot(b, 2)), -5);
    EXPECT_EQ(slot(b, 3), 0xFFFFFFFFFFu);
    EXPECT_EQ(slot(b, 4), 3u);
    EXPECT_EQ(slot(b, 5), reinterpret_cast<uintptr_t>(text));
    // The float is stored widened to a double, as a variadic call would promote it.
    double widened;
    std::memcpy(&widened, b->area + 48, 8);
    EXPECT_EQ(widened, 1.5);
    std::memcpy(&widened, b->area + 56, 8);
    EXPECT_EQ(widened, -2.25);
    EXPECT_EQ(slot(b, 8), raw);
    EXPECT_EQ(slot(b, 9), 1u);
    veqVaBuf_destroy(b);
}

TEST(VaBuf, GrowsByOneStepAndKeepsTheContent) {
    CountingBuilderHeap heap;
    VaBuf *b = veqVaBuf_create(nullptr, 0);
    // 64 longs fill the 512-byte area exactly without growing it.
    for (long i = 0; i < 64; ++i)
        ASSERT_EQ(veqVaBuf_add(b, &i, tk_long), 1);
    EXPECT_EQ(b->capacity, 512u);
    long next = 64;
    EXPECT_EQ(veqVaBuf_add(b, &next, tk_long), 1);
    // The 65th value doubles the capacity to 1024.
    EXPECT_EQ(b->capacity, 1024u);
    for (size_t i = 0; i <= 64; ++i)
        EXPECT_EQ(slot(b, i), i);
    // Growth allocates a new area and copies the content into it; it does not resize the old area
    // in place. The final live count of zero shows the old area is freed.
    EXPECT_EQ(heap.sizes(), (std::vector<size_t>{sizeof(VaBuf), 512, 1024}));
    veqVaBuf_destroy(b);
    EXPECT_EQ(heap.live(), 0u);
}

// A cleared builder starts a new list in the area it grew, allocating
// nothing: the list holds only what came after the clear.
TEST(VaBuf, ClearedBuilderStartsANewListInItsArea) {
    CountingBuilderHeap heap;
    VaBuf *b = veqVaBuf_create(nullptr, 0);
    for (long i = 0; i < 65; ++i)
        ASSERT_EQ(veqVaBuf_add(b, &i, tk_long), 1);
    veqVaBuf_clear(b);
    EXPECT_EQ(b->used, 0u);
    EXPECT_EQ(b->capacity, 1024u);
    long first = 7, second = 8;
    veqVaBuf_add(b, &first, tk_long);
    veqVaBuf_add(b, &second, tk_long);
    // lastOffset is the offset of the most recently added slot: 8 for the second value after the
    // clear.
    EXPECT_EQ(b->lastOffset, 8u);
    va_list list;
    veqVaBuf_get_valist(b, &list);
    EXPECT_EQ(va_arg(list, long), 7);
    EXPECT_EQ(va_arg(list, long), 8);
    va_end(list);
    EXPECT_EQ(heap.sizes(), (std::vector<size_t>{sizeof(VaBuf), 512, 1024}));
    veqVaBuf_destroy(b);
    EXPECT_EQ(heap.live(), 0u);
}

TEST(VaBuf, FailedGrowthLeavesTheBuilderUnchanged) {
    CountingBuilderHeap heap;
    VaBuf *b = veqVaBuf_create(nullptr, 0);
    for (long i = 0; i < 64; ++i)
        veqVaBuf_add(b, &i, tk_long);
    char *area = b->area;
    // The allocation counter restarts here, so call 1 is the growth the full area needs.
    heap.failOnly(1);
    double d = 1.0;
    // The failed add returns 0 and leaves the area, the counters and the stored slots exactly as
    // they were.
    EXPECT_EQ(veqVaBuf_add(b, &d, tk_double), 0);
    EXPECT_EQ(b->area, area);
    EXPECT_EQ(b->capacity, 512u);
    EXPECT_EQ(b->used, 512u);
    EXPECT_EQ(b->lastOffset, 504u);
    EXPECT_EQ(slot(b, 63), 63u);
    // Kinds that add nothing need no room.
    EXPECT_EQ(veqVaBuf_add(b, &d, tk_any), 1);
    veqVaBuf_destroy(b);
    EXPECT_EQ(heap.live(), 0u);
}

TEST(VaBuf, CallerRecordIsUsedWhenLargeEnough) {
    CountingBuilderHeap heap;
    VaBuf record;
    // A caller's record that is at least sizeof(VaBuf) is used in place, and only the 512-byte
    // area is allocated. selfAllocated 0 keeps destroy from freeing that record.
    VaBuf *b = veqVaBuf_create(&record, sizeof record);
    EXPECT_EQ(b, &record);
    EXPECT_EQ(b->selfAllocated, 0);
    EXPECT_EQ(heap.sizes(), std::vector<size_t>{512});
    veqVaBuf_destroy(b);
    EXPECT_EQ(heap.live(), 0u);

    heap.failNone();
    char small[16];
    // Sixteen bytes are too small for a record, so the builder allocates its own. Destroy then
    // releases two blocks: the record and the area.
    b = veqVaBuf_create(small, sizeof small);
    EXPECT_NE(static_cast<void *>(b), static_cast<void *>(small));
    EXPECT_EQ(b->selfAllocated, 1);
    veqVaBuf_destroy(b);
    EXPECT_EQ(heap.releases(), 2);
    EXPECT_EQ(heap.live(), 0u);
}

TEST(VaBuf, FailedCreationReleasesWhatItAllocated) {
    CountingBuilderHeap heap;
    heap.failOnly(1);
    EXPECT_EQ(veqVaBuf_create(nullptr, 0), nullptr);
    // The builder's own record is freed when the area after it fails, as the live count checks.
    heap.failOnly(2); // the area, after the builder's own record
    EXPECT_EQ(veqVaBuf_create(nullptr, 0), nullptr);
    EXPECT_EQ(heap.live(), 0u);
    // With a caller record, the first allocation is the area.
    heap.failOnly(1); // the area behind a caller's record
    VaBuf record;
    EXPECT_EQ(veqVaBuf_create(&record, sizeof record), nullptr);
    EXPECT_EQ(heap.live(), 0u);
}

// The list a builder hands out is read by va_arg as a variadic call's would be.
TEST(VaBuf, ListReadsLikeAVariadicCall) {
    // Twenty-five conversions over mixed integer, pointer, string and floating arguments, so the
    // list must keep the integer and floating reads in step over a long run.
    const char *format = "%d %s %p %c %hd %hu %ld %lu %.2f %g %d %d %d %d %d %e %f %f %f %f %f %f %f %s %ld";
    char expected[512];
    int i[] = {1, 8, 9, 10, 11, 12};
    double doubles[] = {0.5, 1e300, -7.125, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
    void *p = reinterpret_cast<void *>(0x12345);
    // The expected text comes from passing the same values directly. There, the float and short
    // are promoted by the call itself, while the builder promotes them when it stores them.
    std::snprintf(expected, sizeof expected, format, i[0], "two", p, 'c', static_cast<short>(-3),
                  static_cast<unsigned short>(65000), -40L, 41UL, 2.5f, doubles[0], i[1], i[2], i[3], i[4], i[5],
                  doubles[1], doubles[2], doubles[3], doubles[4], doubles[5], doubles[6], doubles[7], doubles[8],
                  "last", 99L);

    VaBuf *b = veqVaBuf_create(nullptr, 0);
    long l = i[0];
    const char *two = "two";
    char c = 'c';
    short s = -3;
    unsigned short us = 65000;
    long minus40 = -40;
    unsigned long u41 = 41;
    float f = 2.5f;
    const char *last = "last";
    long n99 = 99;
    veqVaBuf_add(b, &l, tk_long);
    veqVaBuf_add(b, &two, tk_string);
    veqVaBuf_add(b, &p, tk_pointer);
    veqVaBuf_add(b, &c, tk_char);
    veqVaBuf_add(b, &s, tk_short);
    veqVaBuf_add(b, &us, tk_ushort);
    veqVaBuf_add(b, &minus40, tk_long);
    veqVaBuf_add(b, &u41, tk_ulong);
    veqVaBuf_add(b, &f, tk_float);
    veqVaBuf_add(b, &doubles[0], tk_double);
    for (int k = 1; k < 6; ++k) {
        long v = i[k];
        veqVaBuf_add(b, &v, tk_long);
    }
    for (int k = 1; k < 9; ++k)
        veqVaBuf_add(b, &doubles[k], tk_double);
    veqVaBuf_add(b, &last, tk_string);
    veqVaBuf_add(b, &n99, tk_long);

    va_list list;
    veqVaBuf_get_valist(b, &list);
    char actual[512];
    std::vsnprintf(actual, sizeof actual, format, list);
    va_end(list);
    EXPECT_STREQ(actual, expected);
    veqVaBuf_destroy(b);
}

// Consumes count pointers, then peeks at the next argument with veqvalistGetTarget without
// advancing the list. After the overwrite, the following va_arg must see 0xBEEF, which shows the
// peek and the set address the same slot the list reads next.
void *targetOf(int count, ...) {
    va_list list;
    va_start(list, count);
    for (int k = 0; k < count; ++k)
        (void)va_arg(list, void *);
    void *target = veqvalistGetTarget(list);
    veqvalistSetTarget(list, reinterpret_cast<void *>(0xBEEF));
    void *replaced = veqvalistGetTarget(list);
    void *read = va_arg(list, void *);
    va_end(list);
    EXPECT_EQ(replaced, reinterpret_cast<void *>(0xBEEF));
    EXPECT_EQ(read, reinterpret_cast<void *>(0xBEEF));
    return target;
}

// The next argument may still sit in the register-save area or already on the stack.
TEST(ValistTarget, WorksOnListsMadeByVaStart) {
    auto *a = reinterpret_cast<void *>(0xA);
    auto *b = reinterpret_cast<void *>(0xB);
    auto *h = reinterpret_cast<void *>(0x100);
    // Counts 0 and 1 reach the first and second pointers. With count 7, h is the ninth integer
    // argument, which on platforms passing six integer arguments in registers is read from the
    // stack part of the list.
    EXPECT_EQ(targetOf(0, a, b), a);
    EXPECT_EQ(targetOf(1, a, b), b);
    EXPECT_EQ(targetOf(7, a, a, a, a, a, a, a, h, b), h);
}

TEST(ValistTarget, WorksOnBuilderLists) {
    VaBuf *b = veqVaBuf_create(nullptr, 0);
    void *object = reinterpret_cast<void *>(0x4242);
    long argument = 17;
    veqVaBuf_add(b, &object, tk_pointer);
    veqVaBuf_add(b, &argument, tk_long);
    va_list list;
    veqVaBuf_get_valist(b, &list);
    // On a builder list, the target is the first slot added, here the object pointer.
    EXPECT_EQ(veqvalistGetTarget(list), object);
    veqvalistSetTarget(list, reinterpret_cast<void *>(0x99));
    // The replacement changes only that slot: the long after it still reads 17.
    EXPECT_EQ(va_arg(list, void *), reinterpret_cast<void *>(0x99));
    EXPECT_EQ(va_arg(list, long), 17);
    va_end(list);
    veqVaBuf_destroy(b);
}

} // namespace
