// Marshalling on plain streams: the adapter repeats the plain stream's
// single-value operations and stops at the first exception; the data
// marshaler moves one value a TypeCode describes and answers the position
// after it.
#include "interp_support.h"

#include "veqd.h"
#include "veqdmrsh.xh"
#include "veqstrm.xh"

#include <cstring>

using dcommtest::clean;
using dcommtest::raised;
using namespace interptest;

namespace {

// Each test starts the core first; TearDown expects ev to hold no exception, so every exception a
// test provokes must be taken off ev before it ends.
struct DataMarshaler : ::testing::Test {
    Environment ev{};
    void SetUp() override {
        ASSERT_TRUE(startCore(&ev));
    }
    void TearDown() override { EXPECT_TRUE(clean(&ev)); }
};

// A deleter that lets unique_ptr release objects made with new or veqNew through veqFree rather
// than delete.
struct ObjFree {
    void operator()(VEQObject *obj) const { obj->veqFree(); }
};

TEST_F(DataMarshaler, ArrayOperationsStopAtTheFirstException) {
    // The plain stream underneath: a CDR buffer with room for one long.
    std::unique_ptr<VEQDTrans_Encapsulation, ObjFree> plain(new VEQDTrans_Encapsulation);
    octet buffer[8];
    // After begin_write the offset is 1, so the first long is aligned to 4 and fills bytes 4 to 7:
    // 1 + 3 padding + 4 = 8, the whole buffer.
    plain->begin_write(&ev, buffer, sizeof buffer);
    std::unique_ptr<PseudooptimizedStreamIO, ObjFree> adapter(new PseudooptimizedStreamIO);
    adapter->_set_underlying(&ev, plain.get());
    long values[3] = {1, 2, 3};
    adapter->write_longs(&ev, values, 0);
    EXPECT_EQ(plain->_get_offset(&ev), 1u) << "a count of 0 calls nothing";
    adapter->write_longs(&ev, values, 3);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081)) << "the second write has no room";
    EXPECT_EQ(plain->_get_offset(&ev), 8u) << "and the third is not made";
    // The value needs more than the 32 bits a wire long holds, so the write raises MARSHAL.
    long wide = 1L << 40;
    adapter->write_longs(&ev, &wide, 1);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));

    // Reads back the same 8 bytes: the first long gets 1, and the second runs past the end, which
    // raises INTERNAL.
    plain->begin_read(&ev, buffer, sizeof buffer);
    long back[2] = {0, 0};
    adapter->read_longs(&ev, back, 2);
    EXPECT_EQ(back[0], 1);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
}

TEST_F(DataMarshaler, OneValueOnAMemoryStream) {
    VEQDDataMarshaler *marshaler = static_cast<VEQDDataMarshaler *>(
        VEQDDataMarshalerNewClass(VEQDDataMarshaler_MajorVersion, VEQDDataMarshaler_MinorVersion)->veqNew());
    using Move = void *(*)(VEQObject *, Environment *, TypeCode, void *, VEQObject *);
    // The class data holds the entry points as untyped slots, so they are cast to one signature
    // and checked against the exported functions.
    auto marshal = reinterpret_cast<Move>(VEQDDataMarshalerClassData.veqdMarshalData);
    auto demarshal = reinterpret_cast<Move>(VEQDDataMarshalerClassData.veqdDemarshalData);
    ASSERT_EQ(marshal, &veqdMarshalData);
    ASSERT_EQ(demarshal, &veqdDemarshalData);

    std::unique_ptr<veqStream_MemoryStreamIO, ObjFree> stream(
        static_cast<veqStream_MemoryStreamIO *>(
            veqStream_MemoryStreamIONewClass(veqStream_MemoryStreamIO_MajorVersion,
                                             veqStream_MemoryStreamIO_MinorVersion)->veqNew()));
    TypeCode tc = tcNew(tk_struct, "S", "n", TC_long, "o", TC_octet, nullptr);
    struct {
        long n;
        octet o;
    } value{-5, 9}, back{};
    // Each call answers the address just past the value in memory. With an 8-byte long, n takes 8
    // bytes and o 1, padded to 16.
    EXPECT_EQ(marshal(marshaler, &ev, tc, &value, stream.get()), reinterpret_cast<char *>(&value) + 16);
    ASSERT_TRUE(clean(&ev));
    // Rewinds the stream so the demarshal reads what the marshal just wrote.
    stream->reset(&ev);
    EXPECT_EQ(demarshal(marshaler, &ev, tc, &back, stream.get()), reinterpret_cast<char *>(&back) + 16);
    EXPECT_EQ(back.n, -5);
    EXPECT_EQ(back.o, 9);

    // A TypeCode that cannot be compiled writes nothing.
    TypeCode bad = tcNew(TCKind(50));
    // Empties the stream first, so a length of 0 afterwards shows the failed marshal wrote
    // nothing.
    stream->clear_buffer(&ev);
    EXPECT_EQ(marshal(marshaler, &ev, bad, &value, stream.get()), nullptr);
    EXPECT_EQ(veqdLastErrorMessage(), 522);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30015));
    _IDL_SEQUENCE_octet bytes = stream->get_buffer(&ev);
    EXPECT_EQ(bytes._length, 0u);
    VEQFree(bytes._buffer);
    tcFree(bad, &ev);
    tcFree(tc, &ev);
}

TEST_F(DataMarshaler, TheForeignMarshalersBaseRaises) {
    std::unique_ptr<VEQDForeignMarshaler, ObjFree> base(new VEQDForeignMarshaler);
    // The base class has no marshalling of its own and raises INTERNAL whatever it is given.
    base->marshal(&ev, const_cast<char *>(""), nullptr, 1, 1, nullptr);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30002));
}

} // namespace
