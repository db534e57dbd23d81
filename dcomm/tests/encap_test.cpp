// The CDR buffer: alignment, the byte-order octet, growth of an owned
// buffer, swapping on read, strings, code-page translation, and refusal
// of everything that would run past a buffer's end.
#include "encap.h"
#include "support.h"
#include "veqd.h"
#include "raise.h"
#include "veqdcomm.h"

#include <climits>
#include <cstring>
#include <memory>

using dcommtest::Bytes;
using dcommtest::clean;
using dcommtest::raised;

namespace {

// The exception name passed to raised() for each refused read or write below, together with
// kBadData; the no-memory checks name theirs inline.
const char kInternal[] = "INTERNAL";

// Ends an Encap by calling the object's own veqFree, so each test's encapsulation is released when
// it leaves scope, even after an ASSERT returns early or a write was never ended.
struct EncapDeleter {
    void operator()(VEQDTrans_Encapsulation *enc) const { enc->veqFree(); }
};
using Encap = std::unique_ptr<VEQDTrans_Encapsulation, EncapDeleter>;

Encap newEncap() {
    return Encap(new VEQDTrans_Encapsulation);
}

// The bytes of an owned write, which the caller then frees.
Bytes finish(VEQDTrans_Encapsulation *enc, Environment *ev) {
    // The block starts at null and the length at -1, so the check below fails if
    // end_write_size_unknown leaves both untouched; a null block is accepted only with length 0.
    octet *block = nullptr;
    long length = -1;
    enc->end_write_size_unknown(ev, &block, &length);
    // A null block gives an empty result instead of a range built from a null pointer.
    Bytes bytes = block != nullptr ? Bytes(block, block + length) : Bytes();
    EXPECT_TRUE(block != nullptr || length == 0);
    // The handed-out block belongs to the caller, so it is freed here once copied, and callers
    // compare the copy.
    VEQFree(block);
    return bytes;
}

// By default the stream starts with byte-order octet 1, then three pad bytes put the long at
// offset 4, least significant byte first.
TEST(Encapsulation, LongAfterByteOrderOctetIsAlignedLittleEndian) {
    Environment ev{};
    Encap enc = newEncap();
    EXPECT_EQ(enc->_get_byte_order_in_stream(&ev), TRUE);
    enc->begin_write_size_unknown(&ev);
    enc->write_long(&ev, 0x11223344);
    EXPECT_EQ(finish(enc.get(), &ev), (Bytes{1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));

    // With the octet switched off, the long starts at offset 0 and -2 appears as its
    // two's-complement bytes.
    enc->_set_byte_order_in_stream(&ev, FALSE);
    enc->begin_write_size_unknown(&ev);
    enc->write_long(&ev, -2);
    EXPECT_EQ(finish(enc.get(), &ev), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(clean(&ev));
}

TEST(Encapsulation, EveryTypeRoundTripsAlignedToItsSize) {
    Environment ev{};
    Encap enc = newEncap();
    enc->begin_write_size_unknown(&ev);
    enc->write_octet(&ev, 0xAB);
    enc->write_double(&ev, 2.5);
    enc->write_char(&ev, 'x');
    enc->write_short(&ev, -3);
    enc->write_boolean(&ev, TRUE);
    enc->write_unsigned_long(&ev, 0xFFFFFFFFul);
    enc->write_unsigned_short(&ev, 0xFFFE);
    enc->write_float(&ev, 1.25f);
    enc->write_string(&ev, const_cast<char *>("ab"));
    long longs[] = {-1, 0x7FFFFFFF, -0x80000000L};
    enc->write_longs(&ev, longs, 3);
    double doubles[] = {-0.5, 1e300};
    enc->write_doubles(&ev, doubles, 2);
    // Offsets: double at 8, char 16, short 18, boolean 20, ulong 24, ushort 28, float 32, string
    // length 36 and text 40..42, longs 44..55, doubles 56..71, so 72 bytes in all; 56 is already a
    // multiple of 8, hence the 0 pad.
    Bytes bytes = finish(enc.get(), &ev);
    ASSERT_TRUE(clean(&ev));
    // octet, pad to 8, double, char, pad, short, boolean, pad to 4, ulong,
    // ushort, pad, float, string length and text, three longs (4 bytes
    // each on the wire), pad to 8, two doubles.
    EXPECT_EQ(bytes.size(), 1u + 1 + 6 + 8 + 1 + 1 + 2 + 1 + 3 + 4 + 2 + 2 + 4 + 4 + 3 + 1 + 12 + 0 + 16);

    enc->begin_read(&ev, bytes.data(), long(bytes.size()));
    EXPECT_EQ(enc->read_octet(&ev), 0xAB);
    EXPECT_EQ(enc->read_double(&ev), 2.5);
    EXPECT_EQ(enc->read_char(&ev), 'x');
    EXPECT_EQ(enc->read_short(&ev), -3);
    EXPECT_EQ(enc->read_boolean(&ev), TRUE);
    EXPECT_EQ(enc->read_unsigned_long(&ev), 0xFFFFFFFFul);
    EXPECT_EQ(enc->read_unsigned_short(&ev), 0xFFFE);
    EXPECT_EQ(enc->read_float(&ev), 1.25f);
    char *text = enc->read_string(&ev);
    EXPECT_STREQ(text, "ab");
    VEQFree(text);
    long back[3] = {};
    enc->read_longs(&ev, back, 3);
    EXPECT_EQ(back[0], -1);
    EXPECT_EQ(back[1], 0x7FFFFFFF);
    EXPECT_EQ(back[2], -0x80000000L);
    double dback[2] = {};
    enc->read_doubles(&ev, dback, 2);
    EXPECT_EQ(dback[0], -0.5);
    EXPECT_EQ(dback[1], 1e300);
    // The reads end exactly where the writes did, since the offset counts from the byte-order
    // octet at 0.
    EXPECT_EQ(enc->_get_offset(&ev), bytes.size());
    EXPECT_TRUE(clean(&ev));

    // The same four bytes read as unsigned longs are not sign-extended.
    enc->begin_read(&ev, bytes.data(), long(bytes.size()));
    // 72 - 16 - 12 = 44, the first of the three longs, whose four bytes are all 0xFF.
    enc->_set_offset(&ev, bytes.size() - 16 - 12);
    unsigned long ulongs[1] = {};
    enc->read_ulongs(&ev, ulongs, 1);
    EXPECT_EQ(ulongs[0], 0xFFFFFFFFul);
    EXPECT_TRUE(clean(&ev));
}

TEST(Encapsulation, StringCountsItsZeroByteAndNullIsEmpty) {
    Environment ev{};
    Encap enc = newEncap();
    enc->begin_write_size_unknown(&ev);
    enc->write_string(&ev, const_cast<char *>("ab"));
    enc->write_string(&ev, nullptr);
    // Octet and pad, length 3 then 'a','b',0, one pad byte to 12, then length 1 and a lone zero
    // byte for the null string: 17 bytes in all.
    EXPECT_EQ(finish(enc.get(), &ev), (Bytes{1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(clean(&ev));
}

TEST(Encapsulation, ReadSwapsUnlessTheOctetSaysLittleEndian) {
    struct Case {
        octet order;
        long expected;
    };
    // Only octet 1 means little endian; 0 and the out-of-range 2 both read big endian, so 01 02 03
    // 04 gives 0x01020304.
    for (Case c : {Case{1, 0x04030201}, Case{0, 0x01020304}, Case{2, 0x01020304}}) {
        Environment ev{};
        Encap enc = newEncap();
        Bytes bytes{c.order, 0, 0, 0, 1, 2, 3, 4, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
        // For the little-endian case the double's eight bytes are reversed in place, so 1.0 reads
        // as 1.0 under either order.
        if (c.order == 1)
            std::swap(bytes[8], bytes[15]), std::swap(bytes[9], bytes[14]);
        enc->begin_read(&ev, bytes.data(), long(bytes.size()));
        // The order reported is the octet exactly as read, 2 included.
        EXPECT_EQ(enc->_get_byte_order(&ev), c.order);
        EXPECT_EQ(enc->read_long(&ev), c.expected) << int(c.order);
        EXPECT_EQ(enc->read_double(&ev), 1.0) << int(c.order);
        EXPECT_TRUE(clean(&ev));
    }
}

TEST(Encapsulation, ReadsAlignAsIfTheHeaderWereInFront) {
    Environment ev{};
    Encap enc = newEncap();
    enc->_set_byte_order_in_stream(&ev, FALSE);
    Bytes body{0x01, 0x02};
    // No octet is expected in the stream, so the buffer's first byte sits at logical offset 12; 12
    // is even, so the short is read at once, little endian.
    enc->begin_read_at_offset(&ev, body.data(), long(body.size()), 12);
    EXPECT_EQ(enc->read_short(&ev), 0x0201);
    EXPECT_TRUE(clean(&ev));
    enc->end_read(&ev);

    body = {0x09, 0xEE, 0xEE, 0xEE, 0x05, 0x06, 0x07, 0x08};
    enc->begin_read_at_offset(&ev, body.data(), long(body.size()), 12);
    EXPECT_EQ(enc->read_octet(&ev), 0x09);
    // 12 + 1 rises to 16: three bytes are skipped.
    EXPECT_EQ(enc->read_long(&ev), 0x08070605);
    EXPECT_TRUE(clean(&ev));
    enc->end_read(&ev);

    // After end_read the base is gone: the same read aligns on the buffer
    // alone.
    body = {0x09, 0xEE, 0x01, 0x00, 0x05, 0x06, 0x07, 0x08, 0x11, 0x22};
    // No octet is read, and the order stays little endian as in the first read: the octet at 0,
    // one pad byte, the short at 2, the long at 4; the last two bytes are left unread.
    enc->begin_read(&ev, body.data(), long(body.size()));
    EXPECT_EQ(enc->read_octet(&ev), 0x09);
    EXPECT_EQ(enc->read_short(&ev), 0x0001);
    EXPECT_EQ(enc->read_long(&ev), 0x08070605);
    EXPECT_TRUE(clean(&ev));
}

TEST(Encapsulation, OwnedBufferGrowsToFitOneWrite) {
    Environment ev{};
    Encap enc = newEncap();
    {
        veqtest::KernelAllocations watch;
        enc->begin_write_size_unknown(&ev);
        Bytes big(4097, 0x5A);
        enc->write_octets(&ev, big.data(), big.size());
        // The 4096 block comes at begin; one write needing 4098 bytes (octet plus 4097) then grows
        // straight to 8193, one more than doubling would give, so a single reallocation holds the
        // whole write.
        EXPECT_EQ(watch.sizes(), (std::vector<size_t>{4096, 8193}));
    }
    Bytes bytes = finish(enc.get(), &ev);
    // The octet plus the 4097 written bytes.
    EXPECT_EQ(bytes.size(), 4098u);
    EXPECT_EQ(bytes.back(), 0x5A);
    {
        veqtest::KernelAllocations watch;
        enc->begin_write_size_unknown(&ev);
        Bytes some(4089, 1);
        enc->write_octets(&ev, some.data(), some.size());
        enc->write_octets(&ev, some.data(), 10);
        // Here 4090 bytes fit the first block and the next 10 need 4100, and the block doubles to
        // 8192 rather than growing to 4106.
        EXPECT_EQ(watch.sizes(), (std::vector<size_t>{4096, 8192}));
    }
    EXPECT_EQ(finish(enc.get(), &ev).size(), 4100u);
    EXPECT_TRUE(clean(&ev));
}

TEST(Encapsulation, CountZeroMovesNothing) {
    Environment ev{};
    Encap enc = newEncap();
    enc->begin_write_size_unknown(&ev);
    enc->write_octet(&ev, 7);
    enc->write_octets(&ev, nullptr, 0);
    enc->write_longs(&ev, nullptr, 0);
    // Offset 2 is the octet plus the 7: the zero-count write_longs did not even pad to 4, and the
    // null pointers were never read.
    EXPECT_EQ(enc->_get_offset(&ev), 2u);
    EXPECT_EQ(finish(enc.get(), &ev), (Bytes{1, 7}));
    EXPECT_TRUE(clean(&ev));
}

TEST(Encapsulation, TranslationAppliesToCharsOnly) {
    Environment ev{};
    Encap enc = newEncap();
    // The translation tables and switch are global, so the test sets only the entries it uses and
    // puts them back as identity entries below.
    veqdToWireCodePageCache['a'] = 'A';
    veqdToWireCodePageCache[0] = '!';
    veqdFromWireCodePageCache['A'] = 'z';
    veqdFromWireCodePageCache['!'] = '?';
    veqdWireTranslationEnabled = 1;
    enc->begin_write_size_unknown(&ev);
    enc->write_char(&ev, 'a');
    enc->write_octet(&ev, 'a');
    enc->write_string(&ev, const_cast<char *>("a"));
    Bytes bytes = finish(enc.get(), &ev);
    enc->begin_read(&ev, bytes.data(), long(bytes.size()));
    char c = enc->read_char(&ev);
    octet o = enc->read_octet(&ev);
    char *text = enc->read_string(&ev);
    // They are restored before the checks, so the ASSERT_NE that may return early cannot leave
    // translation on for later tests.
    veqdWireTranslationEnabled = 0;
    veqdToWireCodePageCache['a'] = 'a';
    veqdToWireCodePageCache[0] = 0;
    veqdFromWireCodePageCache['A'] = 'A';
    veqdFromWireCodePageCache['!'] = '!';
    // write_char and write_string map 'a' to 'A' and the string's zero to '!', the octet stays
    // 'a', and the length 2 is not translated.
    EXPECT_EQ(bytes, (Bytes{1, 'A', 'a', 0, 2, 0, 0, 0, 'A', '!'}));
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(o, 'a');
    ASSERT_NE(text, nullptr);
    // The zero came back as '?', so the text is compared by its two bytes rather than up to a
    // terminator.
    EXPECT_EQ(std::string(text, 2), "z?");
    VEQFree(text);
    EXPECT_TRUE(clean(&ev));
}

TEST(Encapsulation, FixedBufferRefusesToRunPastItsEnd) {
    Environment ev{};
    Encap enc = newEncap();
    Bytes buffer(6, 0xCC);
    enc->begin_write(&ev, buffer.data(), long(buffer.size()));
    enc->write_short(&ev, 0x0102);
    enc->write_long(&ev, 5);
    EXPECT_TRUE(raised(&ev, kInternal, kBadData));
    // Octet 1, a zero pad byte, then the short at 2; the long would need bytes 4..7 of a 6-byte
    // buffer, so nothing is written there and the offset stays 4.
    EXPECT_EQ(buffer, (Bytes{1, 0, 2, 1, 0xCC, 0xCC}));
    EXPECT_EQ(enc->_get_offset(&ev), 4u);
    // An offset set past the end is refused the same way.
    enc->_set_offset(&ev, 100);
    enc->write_octet(&ev, 1);
    EXPECT_TRUE(raised(&ev, kInternal, kBadData));
    enc->end_write(&ev);

    // An empty buffer takes no byte-order octet and refuses one element.
    auto empty = std::make_unique<octet[]>(0);
    enc->begin_write(&ev, empty.get(), 0);
    EXPECT_EQ(enc->_get_offset(&ev), 0u);
    enc->write_octet(&ev, 1);
    EXPECT_TRUE(raised(&ev, kInternal, kBadData));
}

TEST(Encapsulation, ReadsPastTheEndAreRefusedWhateverTheCount) {
    Environment ev{};
    Encap enc = newEncap();
    Bytes bytes{1, 0, 0, 0, 7, 0, 0, 0};
    enc->begin_read(&ev, bytes.data(), long(bytes.size()));
    EXPECT_EQ(enc->read_long(&ev), 7);
    // At offset 8 of 8 bytes even a single octet is too many, and the refused read returns 0.
    EXPECT_EQ(enc->read_octet(&ev), 0);
    EXPECT_TRUE(raised(&ev, kInternal, kBadData));
    enc->begin_read(&ev, bytes.data(), long(bytes.size()));
    long longs[2];
    // From offset 4 two longs need 8 bytes, but only 4 remain.
    enc->read_longs(&ev, longs, 2);
    EXPECT_TRUE(raised(&ev, kInternal, kBadData));
    // Each count times 8 bytes is out of range: where unsigned long has 64 bits, ULONG_MAX*8
    // wraps, (ULONG_MAX/4+1)*8 wraps to exactly 0, and ULONG_MAX/8*8 does not wrap but lies far
    // past the end.
    for (unsigned long count : {ULONG_MAX, ULONG_MAX / 4 + 1, ULONG_MAX / 8}) {
        enc->begin_read(&ev, bytes.data(), long(bytes.size()));
        enc->read_doubles(&ev, nullptr, count);
        EXPECT_TRUE(raised(&ev, kInternal, kBadData)) << count;
        // A refused read leaves the offset just after the octet, without even aligning to 8, and
        // the null destination is never written.
        EXPECT_EQ(enc->_get_offset(&ev), 1u);
    }
    // An empty buffer has no byte-order octet to read.
    auto empty = std::make_unique<octet[]>(0);
    enc->begin_read(&ev, empty.get(), 0);
    // With no octet read, the order stays at its default of 1.
    EXPECT_EQ(enc->_get_byte_order(&ev), 1);
    enc->read_octet(&ev);
    EXPECT_TRUE(raised(&ev, kInternal, kBadData));
}

TEST(Encapsulation, ReadStringTakesNoBlockForALengthThatIsNotThere) {
    struct Case {
        Bytes bytes;
        const char *text; // NULL: refused
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}, "hi"},           // length without the zero byte
        {{1, 0, 0, 0, 0, 0, 0, 0}, ""},                       // length 0
        {{1, 0, 0, 0, 3, 0, 0, 0, 'h', 'i'}, nullptr},        // one byte short
        {{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'h'}, nullptr}, // 4 GiB claimed
        {{1, 0, 0, 0, 3, 0}, nullptr},                        // the length itself cut short
    };
    for (const Case &c : cases) {
        Environment ev{};
        Encap enc = newEncap();
        Bytes bytes = c.bytes;
        // Allocations are watched from begin_read on, so a block taken for a claimed but absent
        // text, up to 4 GiB here, would show up as one of 64 bytes or more.
        veqtest::KernelAllocations watch;
        enc->begin_read(&ev, bytes.data(), long(bytes.size()));
        char *text = enc->read_string(&ev);
        for (size_t size : watch.sizes())
            EXPECT_LT(size, 64u) << "a block for a text that is not there";
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
            EXPECT_TRUE(raised(&ev, kInternal, kBadData));
        } else {
            EXPECT_STREQ(text, c.text);
            EXPECT_TRUE(clean(&ev));
        }
        VEQFree(text);
    }
}

TEST(Encapsulation, NoMemoryLeavesWhatWasWritten) {
    Environment ev{};
    Encap enc = newEncap();
    {
        veqtest::KernelAllocations watch;
        // The first 4096-byte block cannot be had, so begin leaves no buffer and raises NO_MEMORY.
        watch.failSizes(4096);
        enc->begin_write_size_unknown(&ev);
    }
    EXPECT_TRUE(raised(&ev, "NO_MEMORY", kNoMemory));
    enc->write_long(&ev, 1);
    EXPECT_TRUE(clean(&ev)) << "with no buffer a write does nothing";
    EXPECT_EQ(finish(enc.get(), &ev), Bytes());

    enc->begin_write_size_unknown(&ev);
    enc->write_long(&ev, 0x01020304);
    {
        veqtest::KernelAllocations watch;
        // Writing 5000 bytes after the first 8 needs a bigger block, and that allocation fails;
        // the finish below shows that the 8 bytes already written survive.
        watch.failSizes(4097);
        Bytes big(5000, 9);
        enc->write_octets(&ev, big.data(), big.size());
        EXPECT_TRUE(raised(&ev, "NO_MEMORY", kNoMemory));
    }
    EXPECT_EQ(finish(enc.get(), &ev), (Bytes{1, 0, 0, 0, 4, 3, 2, 1}));
    EXPECT_TRUE(clean(&ev));
}

// The block handed out is the caller's: later writes must not reach it,
// and a write that never ended gives its block back when the encapsulation
// goes (the sanitizers and the leak check see both).
TEST(Encapsulation, OwnedBlockIsNeverTouchedAfterItIsHandedOut) {
    Environment ev{};
    Encap enc = newEncap();
    enc->begin_write_size_unknown(&ev);
    enc->write_long(&ev, 1);
    octet *block = nullptr;
    long length = 0;
    // Length 8 is the octet, three pad bytes and the long.
    enc->end_write_size_unknown(&ev, &block, &length);
    EXPECT_EQ(length, 8);
    VEQFree(block);
    // After the hand-out there is no buffer, so this write changes nothing and raises nothing; a
    // write into the freed block would show under the sanitizers.
    enc->write_long(&ev, 2);
    EXPECT_TRUE(clean(&ev));

    enc->begin_write_size_unknown(&ev);
    // A second begin comes while the first write was never ended; the last block is left for the
    // deleter to give back.
    enc->begin_write_size_unknown(&ev);
    enc->write_double(&ev, 1.0);
    EXPECT_TRUE(clean(&ev));
}

TEST(Encapsulation, OffsetSetFarAheadGrowsTheBufferEnough) {
    Environment ev{};
    Encap enc = newEncap();
    enc->begin_write_size_unknown(&ev);
    // The offset is moved far past the 4096-byte block before any write; the long at 10000 needs
    // 10004 bytes, and the block grows to hold them, with low byte 5 at [10000].
    enc->_set_offset(&ev, 10000);
    enc->write_long(&ev, 5);
    Bytes bytes = finish(enc.get(), &ev);
    ASSERT_EQ(bytes.size(), 10004u);
    EXPECT_EQ(bytes[10000], 5);
    EXPECT_TRUE(clean(&ev));
}

TEST(Encapsulation, SharedRoutinesMoveWireWidthElements) {
    Environment ev{};
    Encap enc = newEncap();
    enc->begin_write_size_unknown(&ev);
    const uint32_t words[] = {0x0A0B0C0D, 1};
    // The chars go at 1 and 2, one pad byte rounds up to 4, then each 4-byte word is written least
    // significant byte first.
    writeCharArray(enc.get(), &ev, "ok", 2);
    writeArray(enc.get(), &ev, words, 2, 4);
    Bytes bytes = finish(enc.get(), &ev);
    EXPECT_EQ(bytes, (Bytes{1, 'o', 'k', 0, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 0, 0}));
    // Flipping the octet makes the words swap on read while the chars stay as they are, so
    // 0x0A0B0C0D comes back as 0x0D0C0B0A.
    bytes[0] = 0; // as if written big endian
    enc->begin_read(&ev, bytes.data(), long(bytes.size()));
    char chars[2];
    uint32_t back[2];
    readCharArray(enc.get(), &ev, chars, 2);
    readArray(enc.get(), &ev, back, 2, 4);
    EXPECT_EQ(std::string(chars, 2), "ok");
    EXPECT_EQ(back[0], 0x0D0C0B0Au);
    EXPECT_TRUE(clean(&ev));
}

} // namespace
