// Exhausted memory at every allocation of a creation or copy: the result is a
// clean NULL and nothing stays allocated.
#include "tctest.h"
#include "testalloc.h"

#include <vector>

namespace {

// A tree with every kind of inner reference, built with the real heap.
TypeCode richTypeCode() {
    TypeCode en = tcNew(tk_enum, "Colour", "RED", "GREEN", NULL);
    TypeCode inner = tcNew(tk_struct, "Inner", "p", tcNew(tk_pointer, tcNew(tk_self, "Inner")), "s",
                           tcNew(tk_sequence, tcNew(tk_string, 8), 0), NULL);
    return tcNew(tk_union, "Outer", en, 1, 1, "r", inner, 1, 2, "g", tcNew(tk_array, tcNew(tk_foreign, "F", "c", 4), 2),
                 2, 0, "d", tcNew(tk_objref, "IDL:X:1.0"), 0);
}

// A failed attempt gives NULL; once the result is released, only the
// baseline's blocks stay live.
void expectClean(HeapLog &log, size_t baseline, void *result, bool failed) {
    if (failed) {
        EXPECT_EQ(result, nullptr) << "failing call " << log.failAt;
    }
    tcFree(static_cast<TypeCode>(result), nullptr);
    EXPECT_EQ(log.live.size(), baseline) << "failing call " << log.failAt;
}

TEST(OutOfMemory, CreatingAStruct) {
    CountingTypeCodeHeap heap;
    forEachFailingAllocation(
        heap.log, [] { return static_cast<void *>(tcNew(tk_struct, "S", "a", TC_long, "b", TC_string, NULL)); },
        [&](void *result, bool failed) { expectClean(heap.log, 0, result, failed); });
}

TEST(OutOfMemory, Copying) {
    CountingTypeCodeHeap heap;
    TcHolder source(richTypeCode());
    size_t baseline = heap.log.live.size();
    forEachFailingAllocation(
        heap.log, [&] { return static_cast<void *>(tcCopy(source.get(), nullptr)); },
        [&](void *result, bool failed) { expectClean(heap.log, baseline, result, failed); });
}

TEST(OutOfMemory, ReadingFromTheFlatBuffer) {
    CountingTypeCodeHeap heap;
    std::vector<char> bytes;
    {
        TcHolder source(richTypeCode());
        bytes.resize(static_cast<size_t>(getTypeCodeBufSize(source.get())));
        putTypeCodeInBuf(bytes.data(), source.get());
    }
    ASSERT_TRUE(heap.log.live.empty());
    long attempts = 0;
    forEachFailingAllocation(
        heap.log,
        [&] {
            TypeCode tc = nullptr;
            EXPECT_EQ(getTypeCodeFromBuf(bytes.data(), &tc), bytes.data() + bytes.size());
            ++attempts;
            return static_cast<void *>(tc);
        },
        [&](void *result, bool failed) { expectClean(heap.log, 0, result, failed); });
    EXPECT_GT(attempts, 10);
}

TEST(OutOfMemory, ReadingWhenTheBuilderCannotGetMemory) {
    CountingTypeCodeHeap typeCodes;
    CountingBuilderHeap builders;
    std::vector<char> bytes;
    {
        TcHolder source(richTypeCode());
        bytes.resize(static_cast<size_t>(getTypeCodeBufSize(source.get())));
        putTypeCodeInBuf(bytes.data(), source.get());
    }
    forEachFailingAllocation(
        builders.log,
        [&] {
            TypeCode tc = nullptr;
            char *end = bytes.data() + bytes.size();
            EXPECT_EQ(getTypeCodeFromBufBounded(bytes.data(), end, &tc), end);
            return static_cast<void *>(tc);
        },
        [&](void *result, bool failed) {
            if (failed) {
                EXPECT_EQ(result, nullptr);
            }
            EXPECT_TRUE(builders.log.live.empty());
            tcFree(static_cast<TypeCode>(result), nullptr);
            EXPECT_TRUE(typeCodes.log.live.empty());
        });
}

TEST(OutOfMemory, SplittingAListString) {
    CountingTypeCodeHeap heap;
    forEachFailingAllocation(
        heap.log, [] { return static_cast<void *>(tcSeqFromListString("a,b,cxxmap(x,y)")._buffer); },
        [&](void *result, bool failed) {
            if (failed) {
                EXPECT_EQ(result, nullptr);
            }
            TCFree(result);
            EXPECT_TRUE(heap.log.live.empty());
        });
}

TEST(OutOfMemory, NewSequence) {
    CountingTypeCodeHeap heap;
    forEachFailingAllocation(
        heap.log, [] { return static_cast<void *>(tcSequenceNew(TC_double, 3)); },
        [&](void *result, bool failed) {
            if (failed) {
                EXPECT_EQ(result, nullptr);
            }
            if (result) {
                TCFree(static_cast<veqSequence *>(result)->_buffer);
                TCFree(result);
            }
            EXPECT_TRUE(heap.log.live.empty());
        });
}

} // namespace
