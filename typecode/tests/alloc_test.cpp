// Exhausted memory at every allocation of a creation or copy: the result is a
// clean NULL and nothing stays allocated.
#include "tctest.h"
#include "tcheaps.h"

#include <vector>

namespace {

// A tree with every kind of inner reference, built with the real heap.
TypeCode richTypeCode() {
    // The tree mixes a self reference behind a pointer, a sequence of a bounded string, an array
    // of a foreign type and an objref, so copying or reading it needs many allocations, each a
    // point where a failure can be injected.
    TypeCode en = tcNew(tk_enum, "Colour", "RED", "GREEN", NULL);
    TypeCode inner = tcNew(tk_struct, "Inner", "p", tcNew(tk_pointer, tcNew(tk_self, "Inner")), "s",
                           tcNew(tk_sequence, tcNew(tk_string, 8), 0), NULL);
    return tcNew(tk_union, "Outer", en, 1, 1, "r", inner, 1, 2, "g", tcNew(tk_array, tcNew(tk_foreign, "F", "c", 4), 2),
                 2, 0, "d", tcNew(tk_objref, "IDL:X:1.0"), 0);
}

// A failed attempt (call n failing) gives NULL; once the result is
// released, only the baseline's blocks stay live.
void expectClean(const veqtest::AllocationFaults &heap, long n, size_t baseline, TypeCode result) {
    // Only an attempt that met its injected failure must give NULL; tcFree accepts NULL, so both
    // outcomes share the leak check below.
    if (heap.failed()) {
        EXPECT_EQ(result, nullptr) << "failing call " << n;
    }
    tcFree(result, nullptr);
    EXPECT_EQ(heap.live(), baseline) << "failing call " << n;
}

TEST(OutOfMemory, CreatingAStruct) {
    CountingTypeCodeHeap heap;
    veqtest::failInTurn(heap, [&](long n) {
        expectClean(heap, n, 0, tcNew(tk_struct, "S", "a", TC_long, "b", TC_string, NULL));
    });
}

TEST(OutOfMemory, Copying) {
    CountingTypeCodeHeap heap;
    TcHolder source(richTypeCode());
    // The source stays live through every attempt, so its blocks are the baseline each attempt
    // must return to.
    size_t baseline = heap.live();
    veqtest::failInTurn(heap, [&](long n) { expectClean(heap, n, baseline, tcCopy(source.get(), nullptr)); });
}

TEST(OutOfMemory, ReadingFromTheFlatBuffer) {
    CountingTypeCodeHeap heap;
    std::vector<char> bytes;
    {
        TcHolder source(richTypeCode());
        bytes.resize(static_cast<size_t>(getTypeCodeBufSize(source.get())));
        putTypeCodeInBuf(bytes.data(), source.get());
    }
    ASSERT_EQ(heap.live(), 0u);
    long attempts = 0;
    veqtest::failInTurn(heap, [&](long n) {
        TypeCode tc = nullptr;
        // The reader is expected to report the buffer's end even when an allocation fails, so the
        // end pointer is checked on every attempt.
        EXPECT_EQ(getTypeCodeFromBuf(bytes.data(), &tc), bytes.data() + bytes.size());
        ++attempts;
        expectClean(heap, n, 0, tc);
    });
    // More than ten attempts shows that failures reached many of the read's allocations, not just
    // the first.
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
    // Here the builder's C heap fails instead; the TypeCodes already made for the abandoned build
    // must still be released, so both heaps end empty.
    veqtest::failInTurn(builders, [&](long) {
        TypeCode tc = nullptr;
        char *end = bytes.data() + bytes.size();
        EXPECT_EQ(getTypeCodeFromBufBounded(bytes.data(), end, &tc), end);
        if (builders.failed()) {
            EXPECT_EQ(tc, nullptr);
        }
        EXPECT_EQ(builders.live(), 0u);
        tcFree(tc, nullptr);
        EXPECT_EQ(typeCodes.live(), 0u);
    });
}

TEST(OutOfMemory, SplittingAListString) {
    CountingTypeCodeHeap heap;
    veqtest::failInTurn(heap, [&](long) {
        // The list splits into three strings, since the comma inside the cxxmap parentheses is
        // kept, and all of them share one block of three pointers and the 16 bytes of copied text,
        // so freeing _buffer releases everything.
        auto *buffer = tcSeqFromListString("a,b,cxxmap(x,y)")._buffer;
        if (heap.failed()) {
            EXPECT_EQ(buffer, nullptr);
        }
        TCFree(buffer);
        EXPECT_EQ(heap.live(), 0u);
    });
}

TEST(OutOfMemory, NewSequence) {
    CountingTypeCodeHeap heap;
    veqtest::failInTurn(heap, [&](long) {
        // The record and its zeroed element buffer are two allocations; when the buffer fails, the
        // record is released before NULL comes back.
        veqSequence *sequence = tcSequenceNew(TC_double, 3);
        if (heap.failed()) {
            EXPECT_EQ(sequence, nullptr);
        }
        if (sequence) {
            TCFree(sequence->_buffer);
            TCFree(sequence);
        }
        EXPECT_EQ(heap.live(), 0u);
    });
}

} // namespace
