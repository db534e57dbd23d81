// The memory stream: its bytes, its growth, values of every kind both ways
// and from a host of the other byte order, the directions it switches
// between, and the failures: blocks from elsewhere with hostile lengths or
// too few bytes, bad sizes from callers and memory that runs out.
#include "support.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

using namespace strmtest;

namespace {

// The 9 bytes each stream written in these tests starts with; expected block contents are built as
// this header followed by the values' bytes in little-endian order, e.g. a long 1 as "01000000".
constexpr char kHeader[] = "4D534C2E3030383530"; // "MSL.00850"

// Each test gets its own Environment and stream; the destructor frees any exception a test leaves
// pending in ev before the stream is deleted.
class MemoryStream : public ::testing::Test {
  protected:
    Environment ev{};
    veqStream_MemoryStreamIO *s = new veqStream_MemoryStreamIO();

    ~MemoryStream() override {
        veqExceptionFree(&ev);
        delete s;
    }

    // Sets the digits as the stream's block. ASSERT_TRUE returns only from this helper, so a
    // refused load marks the test failed while its later steps still run.
    void loadHex(const std::string &digits) {
        load(s, &ev, hex(digits));
        ASSERT_TRUE(clean(&ev));
    }
};

TEST_F(MemoryStream, WritesTheDocumentedBytes) {
    // Before anything is written the stream has no block: maximum, length and buffer are all zero
    // or null.
    _IDL_SEQUENCE_octet fresh = s->get_buffer(&ev);
    EXPECT_EQ(fresh._maximum, 0u);
    EXPECT_EQ(fresh._length, 0u);
    EXPECT_EQ(fresh._buffer, nullptr);

    // The first write puts the header in place, and the octet follows it directly with no padding.
    s->write_octet(&ev, 7);
    EXPECT_EQ(hexOf(bytesOf(s)), std::string(kHeader) + "07");

    // clear_buffer drops the block, so the next write starts again with a header.
    s->clear_buffer(&ev);
    s->write_long(&ev, 1);
    // A string travels as a 4-byte length and its characters without a terminating NUL: "abc"
    // becomes 03000000 then 616263.
    s->write_string(&ev, const_cast<char *>("abc"));
    EXPECT_EQ(hexOf(bytesOf(s)), std::string(kHeader) + "01000000" + "03000000" + "616263");

    s->clear_buffer(&ev);
    // A null string is stored with length -1 (FFFFFFFF) and the empty string with length 0, so
    // reading tells them apart: null comes back as null, "" as an allocated empty string.
    s->write_string(&ev, nullptr);
    s->write_string(&ev, const_cast<char *>(""));
    EXPECT_EQ(hexOf(bytesOf(s)), std::string(kHeader) + "FFFFFFFF" + "00000000");
    EXPECT_EQ(s->read_string(&ev), nullptr);
    char *empty = s->read_string(&ev);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    VEQFree(empty);
    EXPECT_TRUE(clean(&ev));
}

// The block starts at 100 bytes, grows by 1000 for small values and to the
// exact need for a value of 1000 bytes or more.
TEST_F(MemoryStream, GrowsInStepsOrExactly) {
    using Request = veqtest::AllocationRequest;
    {
        // The watch lists each allocation request. 9 header bytes plus 1000 octets need 1009
        // bytes: the first block of 100 fills, and one step of 1000 to 1100 holds the rest.
        veqtest::KernelAllocations watch;
        for (int i = 0; i < 1000; ++i)
            s->write_octet(&ev, static_cast<octet>(i));
        EXPECT_EQ(watch.requests(), (std::vector<Request>{{100, false}, {1100, true}}));
    }
    // 9 header bytes plus 1000 octets.
    EXPECT_EQ(bytesOf(s).size(), 1009u);

    s->clear_buffer(&ev);
    Bytes value(1500, 0xAB);
    {
        veqtest::KernelAllocations watch;
        // The value needs 9 + 4 + 1500 = 1513 bytes; being 1000 bytes or more, the first block of
        // 100 grows straight to 1513, not to 1100.
        s->write_bytes(&ev, value.data(), 1500);
        EXPECT_EQ(watch.requests(), (std::vector<Request>{{100, false}, {1513, true}}));
    }
    Bytes written = bytesOf(s);
    ASSERT_EQ(written.size(), 1513u);
    // Bytes 9 to 12, right after the header, hold the length 1500 (0x05DC) in little-endian order.
    EXPECT_EQ(hexOf(Bytes(written.begin() + 9, written.begin() + 13)), "DC050000");

    long length = 0;
    octet *read = s->read_bytes(&ev, &length);
    ASSERT_EQ(length, 1500);
    EXPECT_EQ(Bytes(read, read + length), value);
    VEQFree(read);
    EXPECT_TRUE(clean(&ev));
}

// Longs travel as 4 bytes: cut to 32 bits on writing, sign- or
// zero-extended on reading.
TEST_F(MemoryStream, EveryKindComesBack) {
    s->write_short(&ev, -32768);
    s->write_unsigned_short(&ev, 65535);
    s->write_long(&ev, -1);
    // Cutting 0x100000002 to 32 bits leaves 2, which is what the read at 362 expects.
    s->write_long(&ev, 0x100000002L);
    s->write_long(&ev, INT32_MIN);
    s->write_unsigned_long(&ev, 0xFFFFFFFFUL);
    // Cut to 32 bits this is 0xFFFFFFFE, and reading zero-extends it, as 365 checks.
    s->write_unsigned_long(&ev, 0x1FFFFFFFEUL);
    s->write_float(&ev, -1.5f);
    s->write_double(&ev, 1e300);
    s->write_boolean(&ev, TRUE);
    s->write_char(&ev, 'z');
    s->write_octet(&ev, 255);
    s->write_string(&ev, const_cast<char *>("\x01 text"));
    octet raw[] = {0, 1, 2};
    s->write_bytes(&ev, raw, 3);
    // A null block of length 0 may be written; it reads back as null with length 0 at 378.
    s->write_bytes(&ev, nullptr, 0);
    ASSERT_TRUE(clean(&ev));

    EXPECT_EQ(s->read_short(&ev), -32768);
    EXPECT_EQ(s->read_unsigned_short(&ev), 65535);
    EXPECT_EQ(s->read_long(&ev), -1);
    EXPECT_EQ(s->read_long(&ev), 2);
    EXPECT_EQ(s->read_long(&ev), INT32_MIN);
    EXPECT_EQ(s->read_unsigned_long(&ev), 0xFFFFFFFFUL);
    EXPECT_EQ(s->read_unsigned_long(&ev), 0xFFFFFFFEUL);
    EXPECT_EQ(s->read_float(&ev), -1.5f);
    EXPECT_EQ(s->read_double(&ev), 1e300);
    EXPECT_EQ(s->read_boolean(&ev), TRUE);
    EXPECT_EQ(s->read_char(&ev), 'z');
    EXPECT_EQ(s->read_octet(&ev), 255);
    char *text = s->read_string(&ev);
    EXPECT_STREQ(text, "\x01 text");
    VEQFree(text);
    long length = 0;
    octet *bytes = s->read_bytes(&ev, &length);
    EXPECT_EQ(Bytes(bytes, bytes + length), Bytes({0, 1, 2}));
    VEQFree(bytes);
    EXPECT_EQ(s->read_bytes(&ev, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(clean(&ev));
    // Every value has been read, so one more read must raise.
    s->read_octet(&ev);
    EXPECT_TRUE(raised(&ev, VEQSTREAM_READ_PASSED_END_OF_STREAM)) << "past the last value";
}

// Numbers of a big-endian writer come back in this host's order; single
// bytes and characters as they are. A letter that names neither order is
// read as this host's.
TEST_F(MemoryStream, ReadsTheOtherByteOrder) {
    // The header differs from kHeader only in the byte-order letter, so 00000001 reads as 1, FFFE
    // as -2, 3FC00000 as 1.5f and C002000000000000 as -2.25. The string length 00000003 and the
    // bytes length 00000002 are read in the same order.
    loadHex("4D53422E3030383530"
            "00000001 FFFE 0000FFFF 3FC00000 C002000000000000 01 7A 07 00000003 616263 00000002 BEEF");
    EXPECT_EQ(s->read_long(&ev), 1);
    EXPECT_EQ(s->read_short(&ev), -2);
    EXPECT_EQ(s->read_unsigned_long(&ev), 0xFFFFUL);
    EXPECT_EQ(s->read_float(&ev), 1.5f);
    EXPECT_EQ(s->read_double(&ev), -2.25);
    EXPECT_EQ(s->read_boolean(&ev), 1);
    EXPECT_EQ(s->read_char(&ev), 'z');
    EXPECT_EQ(s->read_octet(&ev), 7);
    char *text = s->read_string(&ev);
    EXPECT_STREQ(text, "abc");
    VEQFree(text);
    long length = 0;
    octet *bytes = s->read_bytes(&ev, &length);
    EXPECT_EQ(Bytes(bytes, bytes + length), hex("BEEF"));
    VEQFree(bytes);
    EXPECT_TRUE(clean(&ev));

    // The byte-order letter names neither order, so the long is taken in this host's order.
    loadHex("4D53582E3030383530 01000000");
    EXPECT_EQ(s->read_long(&ev), 1);
    EXPECT_TRUE(clean(&ev));
}

// A block whose byte 4 is 2 has a 13-byte header.
TEST_F(MemoryStream, ReadsTheLongHeader) {
    // 4 bytes, the 02 and 8 bytes make 13; the FF bytes are skipped and the long begins at byte
    // 13, leaving nothing after it.
    loadHex("4D534C2E 02 FFFFFFFFFFFFFFFF 01000000");
    EXPECT_EQ(s->read_long(&ev), 1);
    s->read_octet(&ev);
    EXPECT_TRUE(raised(&ev, VEQSTREAM_READ_PASSED_END_OF_STREAM));
}

// Reading ends the writing (the block keeps what was written); writing
// after reading starts a new stream.
TEST_F(MemoryStream, SwitchesDirections) {
    s->write_long(&ev, 1);
    s->write_long(&ev, 2);
    // The first read ends the writing and starts at the first value; the block still holds both
    // longs, 9 + 4 + 4 = 17 bytes.
    EXPECT_EQ(s->read_long(&ev), 1);
    EXPECT_EQ(bytesOf(s).size(), 17u);
    // Writing after reading throws away the old values and begins again with a fresh header.
    s->write_long(&ev, 9);
    EXPECT_EQ(hexOf(bytesOf(s)), std::string(kHeader) + "09000000");
    EXPECT_EQ(s->read_long(&ev), 9);
    // reset moves reading back to the first value without changing the block.
    s->reset(&ev);
    EXPECT_EQ(s->read_long(&ev), 9) << "reset starts reading afresh";
    EXPECT_TRUE(clean(&ev));
}

TEST_F(MemoryStream, TracesWithItsClassName) {
    // traced returns what the action printed; the checks look for the class and method names in
    // it.
    std::string printed = traced([&] { s->write_octet(&ev, 1); });
    EXPECT_NE(printed.find("In veqStream_MemoryStreamIO:write_octet"), std::string::npos) << printed;
    printed = traced([&] { s->read_octet(&ev); });
    EXPECT_NE(printed.find("In veqStream_MemoryStreamIO:read_octet"), std::string::npos) << printed;
    // A read straight after a write is traced through reset, which is how the switch of direction
    // is made.
    EXPECT_NE(printed.find("In veqStream_MemoryStreamIO:reset"), std::string::npos) << "reading ends the writing";
}

// One failure: the stream's bytes, the step that fails and what it raises.
struct Failing {
    const char *name;
    const char *block; // hex, loaded first; NULL for a stream written with one long
    // The call expected to fail, run against a stream prepared from block.
    std::function<void(veqStream_MemoryStreamIO *, Environment *)> step;
    // The minor code checked with raised after the step.
    long error;
};

// Only the exception matters here, so the value read is dropped.
void readLong(veqStream_MemoryStreamIO *s, Environment *ev) {
    s->read_long(ev);
}

void readString(veqStream_MemoryStreamIO *s, Environment *ev) {
    // A failed string read must hand back null, not a partial string.
    EXPECT_EQ(s->read_string(ev), nullptr);
}

void readBytes(veqStream_MemoryStreamIO *s, Environment *ev) {
    // Preset to -5 so the check sees read_bytes set the length to 0 on failure.
    long length = -5;
    EXPECT_EQ(s->read_bytes(ev, &length), nullptr);
    EXPECT_EQ(length, 0);
}

// Unlike loadHex this does not check the load, because in these cases the load itself is the step
// expected to fail.
void loadHexBlock(const char *digits, veqStream_MemoryStreamIO *s, Environment *ev) {
    load(s, ev, hex(digits));
}

// Every failure is reported with nothing large allocated, and leaves a
// stream that still reads what it held.
TEST_F(MemoryStream, FailuresAsATable) {
    const Failing cases[] = {
        {"empty stream", "", readLong, VEQSTREAM_READ_FROM_EMPTY_STREAM},
        {"header only", "4D534C2E3030383530", readLong, VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"long of 3 bytes", "4D534C2E3030383530 010000", readLong, VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"string length -2", "4D534C2E3030383530 FEFFFFFF 616263", readString,
         VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"string length 2^31-1", "4D534C2E3030383530 FFFFFF7F 616263", readString,
         VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"string longer than the rest", "4D534C2E3030383530 04000000 616263", readString,
         VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"bytes length -2", "4D534C2E3030383530 FEFFFFFF 616263", readBytes, VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"bytes length 2^31-1", "4D534C2E3030383530 FFFFFF7F 616263", readBytes,
         VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"big-endian string length 2^31-1", "4D53422E3030383530 7FFFFFFF 616263", readString,
         VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"block shorter than its header", "4D534C2E", readLong, VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"5 bytes, byte 4 is 2", "4D534C2E02", readLong, VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"two longs, one there", "4D534C2E3030383530 01000000",
         [](veqStream_MemoryStreamIO *s, Environment *ev) {
             // Only one long follows the header, so moving two 4-byte integers must pass the end.
             int32_t two[2] = {};
             s->transfer_out(ev, two, 4, 2, VEQSTREAM_KIND_INTEGER);
         },
         VEQSTREAM_READ_PASSED_END_OF_STREAM},
        {"block \"M\"", nullptr, [](auto *s, auto *ev) { loadHexBlock("4D", s, ev); },
         VEQSTREAM_BAD_BUFFER_PARAMETER},
        {"second byte not S", nullptr, [](auto *s, auto *ev) { loadHexBlock("4D58", s, ev); },
         VEQSTREAM_BAD_BUFFER_PARAMETER},
        {"no sequence", nullptr, [](auto *s, auto *ev) { s->set_buffer(ev, nullptr); },
         VEQSTREAM_BAD_BUFFER_PARAMETER},
        {"length without buffer", nullptr,
         [](auto *s, auto *ev) {
             // A length of 4 with no buffer behind it.
             _IDL_SEQUENCE_octet none = {4, 4, nullptr};
             s->set_buffer(ev, &none);
         },
         VEQSTREAM_BAD_BUFFER_PARAMETER},
        {"negative length", nullptr,
         [](auto *s, auto *ev) {
             octet block[] = {'M', 'S'};
             // The sequence claims ULONG_MAX bytes for a 2-byte block.
             _IDL_SEQUENCE_octet hostile = {ULONG_MAX, ULONG_MAX, block};
             s->set_buffer(ev, &hostile);
         },
         VEQSTREAM_BAD_BUFFER_PARAMETER},
        {"read_object", nullptr, [](auto *s, auto *ev) { EXPECT_EQ(s->read_object(ev, nullptr, nullptr), nullptr); },
         VEQSTREAM_METHOD_IS_ABSTRACT},
        {"write_object", nullptr, [](auto *s, auto *ev) { s->write_object(ev, nullptr); },
         VEQSTREAM_METHOD_IS_ABSTRACT},
    };
    // Each case gets a fresh Environment and stream, so one case's exception or position cannot
    // reach the next.
    for (const Failing &c : cases) {
        SCOPED_TRACE(c.name);
        Environment local{};
        auto *stream = new veqStream_MemoryStreamIO();
        // A case with a block loads it; the others start from a stream holding one long, 5, which
        // is read back at 538 after the failure.
        if (c.block != nullptr)
            load(stream, &local, hex(c.block));
        else
            stream->write_long(&local, 5);
        ASSERT_TRUE(clean(&local));
        // Taken before the step so 536 can show the failure changed no byte.
        Bytes before = bytesOf(stream);
        {
            veqtest::KernelAllocations watch;
            c.step(stream, &local);
            // Staying under 4096 bytes shows a hostile length such as 2^31-1 was refused before
            // any block of that size was asked for.
            EXPECT_LT(watch.largest(), 4096u);
        }
        EXPECT_TRUE(raised(&local, c.error));
        EXPECT_EQ(bytesOf(stream), before);
        if (c.block == nullptr) {
            EXPECT_EQ(stream->read_long(&local), 5);
            EXPECT_TRUE(clean(&local));
        }
        delete stream;
    }
}

// A stream whose stored byte length is 0 reads as no block and length 0.
TEST_F(MemoryStream, ZeroLengthBytes) {
    // The length field is 0 and nothing follows it.
    loadHex("4D534C2E3030383530 00000000");
    // Preset to -1 so the check sees it overwritten with 0.
    long length = -1;
    EXPECT_EQ(s->read_bytes(&ev, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(clean(&ev));
}

// Sizes no transfer can have, and lengths a 4-byte field cannot hold, are
// refused before the stream is touched: it goes on writing where it was.
TEST_F(MemoryStream, BadSizesTouchNothing) {
    s->write_long(&ev, 1);
    Bytes before = bytesOf(s);
    octet data[8] = {};
    // Negative sizes and counts, a byte length of 2^31 that the signed 4-byte field cannot hold,
    // null data with a non-zero size, and size times count products that overflow a long (LONG_MAX
    // times 2, LONG_MAX/2 times 4).
    const std::function<void()> steps[] = {
        [&] { s->write_bytes(&ev, data, -1); },
        [&] { s->write_bytes(&ev, data, 0x80000000L); },
        [&] { s->write_bytes(&ev, nullptr, 3); },
        [&] { s->transfer_in(&ev, data, -1, 1, VEQSTREAM_KIND_RAW); },
        [&] { s->transfer_in(&ev, data, 1, -1, VEQSTREAM_KIND_RAW); },
        [&] { s->transfer_in(&ev, data, LONG_MAX, 2, VEQSTREAM_KIND_RAW); },
        [&] { s->transfer_in(&ev, nullptr, 4, 1, VEQSTREAM_KIND_INTEGER); },
        [&] { s->transfer_out(&ev, data, -4, 1, VEQSTREAM_KIND_INTEGER); },
        [&] { s->transfer_out(&ev, data, 4, -1, VEQSTREAM_KIND_INTEGER); },
        [&] { s->transfer_out(&ev, data, LONG_MAX / 2, 4, VEQSTREAM_KIND_RAW); },
        [&] { s->check_size(&ev, -1); },
    };
    // Every step must raise and leave the block exactly as the one long left it.
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        steps[i]();
        EXPECT_TRUE(raised(&ev, VEQSTREAM_BAD_BUFFER_PARAMETER));
        EXPECT_EQ(bytesOf(s), before);
    }
    // The second long lands right after the first, so no refused step cleared the block or
    // switched the stream to reading.
    s->write_long(&ev, 2);
    EXPECT_EQ(hexOf(bytesOf(s)), std::string(kHeader) + "01000000" + "02000000");
    EXPECT_TRUE(clean(&ev));
}

// Without memory the stream keeps what it held, and a value written in two
// steps is not left half written.
TEST_F(MemoryStream, MemoryRunningOut) {
    s->write_long(&ev, 1);
    Bytes written = bytesOf(s);
    Bytes big(5000, 1);
    {
        veqtest::KernelAllocations watch;
        // Requests of 1000 bytes and more are refused, so neither the 5000-byte bytes value nor
        // the 5000-character string can get a block.
        watch.failSizes(1000);
        s->write_bytes(&ev, big.data(), static_cast<long>(big.size()));
        EXPECT_TRUE(raised(&ev, VEQSTREAM_GENERAL));
        std::string text(5000, 'x');
        s->write_string(&ev, text.data());
        EXPECT_TRUE(raised(&ev, VEQSTREAM_GENERAL));
    }
    // Neither write left a length field behind without its data.
    EXPECT_EQ(bytesOf(s), written);
    s->write_long(&ev, 2);
    EXPECT_EQ(hexOf(bytesOf(s)), std::string(kHeader) + "01000000" + "02000000");

    // Requests from 17 bytes up are refused: an exception's value still fits.
    {
        veqtest::KernelAllocations watch;
        // get_buffer's copy is refused and it returns an empty sequence.
        watch.failSizes(17);
        _IDL_SEQUENCE_octet none = s->get_buffer(&ev);
        EXPECT_EQ(none._buffer, nullptr);
        EXPECT_EQ(none._length, 0u);
        EXPECT_TRUE(raised(&ev, VEQSTREAM_GENERAL));
        // The 21-byte block cannot be copied, so set_buffer raises and the stream keeps the two
        // longs it held.
        load(s, &ev, hex("4D534C2E3030383530 07000000 0000000000000000"));
        EXPECT_TRUE(raised(&ev, VEQSTREAM_GENERAL));
    }
    EXPECT_EQ(hexOf(bytesOf(s)), std::string(kHeader) + "01000000" + "02000000") << "set_buffer changed nothing";

    // The length field is 0x14, 20, and 40 digits follow, so the value is 20 bytes and its result
    // cannot be allocated under the limit of 17.
    std::string twenty = "4D534C2E3030383530 14000000" + std::string(40, '6');
    loadHex(twenty);
    {
        veqtest::KernelAllocations watch;
        watch.failSizes(17);
        EXPECT_EQ(s->read_string(&ev), nullptr);
        EXPECT_TRUE(raised(&ev, VEQSTREAM_GENERAL));
    }
    // Loaded again so read_bytes meets the same 20-byte value from the start.
    loadHex(twenty);
    {
        veqtest::KernelAllocations watch;
        watch.failSizes(17);
        long length = 0;
        EXPECT_EQ(s->read_bytes(&ev, &length), nullptr);
        EXPECT_TRUE(raised(&ev, VEQSTREAM_GENERAL));
    }

    auto *fresh = new veqStream_MemoryStreamIO();
    {
        veqtest::KernelAllocations watch;
        watch.failSizes(17);
        // The new stream's first block of 100 bytes is refused, so the write raises and the stream
        // stays without a block.
        fresh->write_octet(&ev, 1);
        EXPECT_TRUE(raised(&ev, VEQSTREAM_GENERAL));
    }
    _IDL_SEQUENCE_octet none = fresh->get_buffer(&ev);
    EXPECT_EQ(none._length, 0u);
    // With the limit lifted the next write behaves as a first write, with the header and one
    // octet.
    fresh->write_octet(&ev, 1);
    EXPECT_EQ(hexOf(bytesOf(fresh)), std::string(kHeader) + "01");
    EXPECT_TRUE(clean(&ev));
    delete fresh;
}

} // namespace
