// List strings split into sequences of strings, and new sequence values.
#include "tctest.h"
#include "tcheaps.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the first _length strings of the sequence into std::string values, so a test can compare
// contents with == while _maximum is checked on its own.
std::vector<std::string> elements(const _IDL_SEQUENCE_string &seq) {
    std::vector<std::string> out;
    for (unsigned long i = 0; i < seq._length; ++i)
        out.emplace_back(seq._buffer[i]);
    return out;
}

TEST(ListString, SplitsAtCommasOutsideCxxParentheses) {
    struct Case {
        const char *list;
        std::vector<std::string> expected;
    };
    // These cases show the rules. A comma inside parentheses opened by cxxdecl( or cxxmap( does
    // not split, and nested parentheses are counted. Any other parentheses give no such
    // protection, so "y(a,b)" yields three elements. An unclosed cxx parenthesis keeps the rest of
    // the text in one element. An empty list yields one empty element, and a trailing comma yields
    // an empty last element.
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"", {""}},
        {"a,", {"a", ""}},
        {"cxxdecl(int a, int b),x", {"cxxdecl(int a, int b)", "x"}},
        {"x,cxxmap(a,b)", {"x", "cxxmap(a,b)"}},
        {"x,y(a,b)", {"x", "y(a", "b)"}},
        {"cxxmap(f(a,b),c),cxxdecl((,)),z", {"cxxmap(f(a,b),c)", "cxxdecl((,))", "z"}},
        {"cxxdecl(a,b", {"cxxdecl(a,b"}},
    };
    for (const Case &c : cases) {
        // A fresh heap for each case, so the expected sizes hold only this case's allocations.
        CountingTypeCodeHeap heap;
        _IDL_SEQUENCE_string seq = tcSeqFromListString(c.list);
        EXPECT_EQ(seq._maximum, c.expected.size()) << c.list;
        EXPECT_EQ(elements(seq), c.expected) << c.list;
        // One block holds the pointers and the strings.
        EXPECT_EQ(heap.sizes(), std::vector<size_t>{std::strlen(c.list) + 1 + 8 * c.expected.size()});
        // Because there is only one block, freeing _buffer alone must leave nothing live.
        TCFree(seq._buffer);
        EXPECT_EQ(heap.live(), 0u);
    }
}

TEST(ListString, NullAndExhaustedMemory) {
    _IDL_SEQUENCE_string none = tcSeqFromListString(nullptr);
    EXPECT_EQ(none._maximum, 0u);
    EXPECT_EQ(none._length, 0u);
    EXPECT_EQ(none._buffer, nullptr);

    CountingTypeCodeHeap heap;
    // The split makes a single allocation, so failing call 1 fails the whole split.
    heap.failOnly(1);
    _IDL_SEQUENCE_string failed = tcSeqFromListString("a,b");
    // _maximum still counts the two elements after the failure, so callers must detect it by the
    // null _buffer or the zero _length.
    EXPECT_EQ(failed._maximum, 2u);
    EXPECT_EQ(failed._length, 0u);
    EXPECT_EQ(failed._buffer, nullptr);
}

TEST(SequenceNew, ZeroedBufferForMaximumElements) {
    CountingTypeCodeHeap heap;
    veqSequence *seq = tcSequenceNew(TC_double, 4);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->_maximum, 4u);
    EXPECT_EQ(seq->_length, 0u);
    // The sequence record is allocated first, then the buffer of _maximum elements: 4 doubles give
    // 32 bytes.
    EXPECT_EQ(heap.sizes(), (std::vector<size_t>{sizeof(veqSequence), 32}));
    const auto *bytes = static_cast<const unsigned char *>(seq->_buffer);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(bytes[i], 0);
    TCFree(seq->_buffer);
    TCFree(seq);

    TcHolder st(tcNew(tk_struct, "S", "c", TC_char, "l", TC_long, NULL));
    seq = tcSequenceNew(st.get(), 3);
    // A struct of char and long takes 16 bytes per element here, because the char is padded to the
    // long's alignment, so 3 elements give 48 bytes.
    EXPECT_EQ(heap.sizes().back(), 48u);
    TCFree(seq->_buffer);
    TCFree(seq);
    // The struct TypeCode stays live until the TcHolder goes out of scope.
    EXPECT_EQ(heap.live(), 1u); // the struct
}

TEST(SequenceNew, OverflowNegativeMaximumAndFailedBufferGiveNull) {
    CountingTypeCodeHeap heap;
    TcHolder huge(tcNew(tk_array, TC_double, INT_MAX));
    heap.failNone();
    // INT_MAX doubles per element times LONG_MAX / 4 elements cannot be sized. That case and a
    // negative maximum are refused before any allocation, as the zero call count shows.
    EXPECT_EQ(tcSequenceNew(huge.get(), LONG_MAX / 4), nullptr);
    EXPECT_EQ(tcSequenceNew(TC_long, -1), nullptr);
    EXPECT_EQ(heap.calls(), 0);

    heap.failOnly(2); // the buffer
    EXPECT_EQ(tcSequenceNew(TC_long, 10), nullptr);
    // When the buffer fails, the record already allocated is released again.
    EXPECT_EQ(heap.live(), 1u); // only the array TypeCode

    heap.failOnly(1); // the sequence record
    EXPECT_EQ(tcSequenceNew(TC_long, 10), nullptr);
    // When the record fails, the buffer is never asked for.
    EXPECT_EQ(heap.calls(), 1);
}

TEST(SequenceNew, EmptyBufferIsNoFailure) {
    CountingTypeCodeHeap heap;
    heap.failOnly(2); // an allocator may give NULL for a size of 0
    // TC_void elements need zero bytes, so a NULL buffer for them is accepted rather than treated
    // as exhaustion.
    veqSequence *seq = tcSequenceNew(TC_void, 5);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->_maximum, 5u);
    EXPECT_EQ(seq->_buffer, nullptr);
    TCFree(seq);
}

} // namespace
