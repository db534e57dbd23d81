// Structs whose primitive members move in runs: every shape gives the bytes
// an independent element-by-element writer gives, from every position
// modulo 8, and reads back from both byte orders and from a body whose
// alignment counts the message header in front of it; the stream adapter
// (element by element through the CDR buffer's own operations) agrees.
// Refusals are those of the element-by-element path, and a read that
// fails part way frees everything it made.
#include "interp_support.h"

#include "veqd.h"
#include "veqdmrsh.xh"

#include <cstring>
#include <string>

using dcommtest::clean;
using dcommtest::raised;
using namespace interptest;

namespace {

// Deleter for the adapter's unique_ptr in put: it ends the object with veqFree instead of delete.
struct ObjFree {
    void operator()(VEQObject *obj) const { obj->veqFree(); }
};

// Each test runs on its own Environment, started by startCore, and TearDown expects clean(&ev) to
// hold once the test body is done.
struct StructRuns : ::testing::Test {
    Environment ev{};
    void SetUp() override { ASSERT_TRUE(startCore(&ev)); }
    void TearDown() override { EXPECT_TRUE(clean(&ev)); }
};

// Rounds n up to the next multiple of a, with a greater than zero: alignUp(13, 8) gives (13 + 7) /
// 8 * 8 = 16, and alignUp(16, 8) stays 16.
size_t alignUp(size_t n, size_t a) {
    return (n + a - 1) / a * a;
}

// Uses a throwaway Environment, so anything raised by tcParameter here never reaches the test's
// ev. The parameter's value is read through _value as a TypeCode.
TypeCode parameterType(TypeCode tc, long index) {
    Environment ev{};
    return *static_cast<TypeCode *>(tcParameter(tc, &ev, index)._value);
}

// Same as parameterType, but reads the parameter as a long, such as an array's length or a
// string's bound.
long parameterNumber(TypeCode tc, long index) {
    Environment ev{};
    return *static_cast<long *>(tcParameter(tc, &ev, index)._value);
}

// The member types of a struct TypeCode with their host offsets.
std::vector<std::pair<TypeCode, size_t>> membersOf(TypeCode tc) {
    Environment ev{};
    std::vector<std::pair<TypeCode, size_t>> members;
    size_t at = 0;
    // Member types are read at parameter indices 2, 4, 6 and so on, one at every second parameter,
    // until tcParmCount runs out.
    for (long i = 2; i < tcParmCount(tc, &ev); i += 2) {
        TypeCode member = parameterType(tc, i);
        // Each member's offset is rounded up to that member's tcAlignment. For example, in {octet;
        // double} the octet sits at 0, at becomes 1, and the double lands at alignUp(1, 8) = 8.
        at = alignUp(at, size_t(tcAlignment(member, &ev)));
        members.emplace_back(member, at);
        at += size_t(tcSize(member, &ev));
    }
    return members;
}

// The host size of a value, as tcSize gives it. fill, the array and sequence writers, and Storage
// use it as the element stride.
size_t sizeOf(TypeCode tc) {
    Environment ev{};
    return size_t(tcSize(tc, &ev));
}

// CDR written element by element apart from the walker: each primitive
// aligned to its size counted from the message's start (origin bytes
// before the first of these), in either byte order.
struct Cdr {
    // Everything written so far, including any byte-order octet and lead padding the caller pushed
    // before the value.
    Bytes bytes;
    // Message bytes counted in front of bytes[0]. These bytes are never stored and only shift
    // where alignment falls.
    size_t origin = 0;
    // When set, every primitive is written most significant byte first.
    bool big = false;

    // Pads with zero octets until origin plus the current length is a multiple of size, then
    // writes the low size bytes of value. With origin 13 and nothing written yet, a 4-byte put
    // adds 3 zeros (13 % 4 = 1) and starts at 16.
    void put(uint64_t value, unsigned size) {
        while ((origin + bytes.size()) % size != 0)
            bytes.push_back(0);
        for (unsigned i = 0; i < size; ++i)
            bytes.push_back(octet(value >> 8 * (big ? size - 1 - i : i)));
    }

    // Walks the value by its TypeCode kind and writes each primitive in turn. Structs, arrays and
    // sequences recurse into their elements.
    void value(TypeCode tc, const char *p) {
        Environment ev{};
        switch (tcKind(tc, &ev)) {
        case tk_short:
        case tk_ushort:
            return put(*reinterpret_cast<const uint16_t *>(p), 2);
        case tk_long:
        case tk_ulong:
            // The host long is cut to its low 32 bits, which is all the wire carries.
            return put(uint32_t(*reinterpret_cast<const long *>(p)), 4);
        case tk_enum:
            // The host holds enumerators counted from 1, and the wire counts from 0: host value 1
            // goes out as 0.
            return put(uint32_t(*reinterpret_cast<const unsigned long *>(p) - 1), 4);
        case tk_float:
            // Floats and doubles go out as their raw bit patterns, with only the byte order
            // changed.
            return put(*reinterpret_cast<const uint32_t *>(p), 4);
        case tk_double:
            return put(*reinterpret_cast<const uint64_t *>(p), 8);
        case tk_octet:
        case tk_char:
            return put(uint8_t(*p), 1);
        case tk_boolean:
            // Any nonzero host octet goes out as 1. fill stores 2, so a writer that copies the
            // octet raw gives different bytes.
            return put(*p != 0, 1);
        case tk_string: {
            const char *text = *reinterpret_cast<const char *const *>(p);
            // The length counts the terminating null, and the text follows with no alignment. "ab"
            // gives length 3, then 'a', 'b', 0. A null pointer gives length 0 and no text.
            size_t length = text != nullptr ? std::strlen(text) + 1 : 0;
            put(length, 4);
            bytes.insert(bytes.end(), text, text + length);
            return;
        }
        case tk_struct:
            // Members are written at the host offsets from membersOf. The only wire padding is
            // each primitive's own alignment.
            for (auto &[member, at] : membersOf(tc))
                value(member, p + at);
            return;
        case tk_array:
            // Parameter 1 is the element count and parameter 0 the element type. Elements are read
            // from the host at a stride of sizeOf(element).
            for (long i = 0; i < parameterNumber(tc, 1); ++i)
                value(parameterType(tc, 0), p + size_t(i) * sizeOf(parameterType(tc, 0)));
            return;
        case tk_sequence: {
            auto *seq = reinterpret_cast<const veqSequence *>(p);
            // Only _length goes on the wire as a 4-byte count, followed by that many elements from
            // _buffer.
            put(seq->_length, 4);
            for (unsigned long i = 0; i < seq->_length; ++i)
                value(parameterType(tc, 0), static_cast<const char *>(seq->_buffer) + i * sizeOf(parameterType(tc, 0)));
            return;
        }
        default:
            // An unhandled kind fails the test and writes nothing for that value.
            ADD_FAILURE() << "no writer for kind " << tcKind(tc, &ev);
        }
    }
};

// Distinct values in every primitive (booleans hold 2), texts of
// 0 to 5 characters so that what follows a text starts anywhere, three
// elements in every sequence; blocks from VEQMalloc.
void fill(TypeCode tc, char *p, int &n) {
    // n goes up on entry to every node, structs and arrays included, so no two primitives get the
    // same value. In shape R the struct takes n=1, a gets 200006 (n=2), s gets "ddd" (n=3) and d
    // gets 4e10+0.25 (n=4).
    Environment ev{};
    ++n;
    switch (tcKind(tc, &ev)) {
    case tk_short:
        *reinterpret_cast<short *>(p) = short(-300 * n);
        return;
    case tk_ushort:
        *reinterpret_cast<unsigned short *>(p) = static_cast<unsigned short>(65000 - n);
        return;
    case tk_long:
        *reinterpret_cast<long *>(p) = (n % 2 != 0 ? -1 : 1) * 100003L * n;
        return;
    case tk_ulong:
        *reinterpret_cast<unsigned long *>(p) = 4000000000UL - unsigned(n);
        return;
    case tk_enum:
        *reinterpret_cast<unsigned long *>(p) = 1 + unsigned(n) % unsigned(tcParmCount(tc, &ev) - 1);
        return;
    case tk_float:
        *reinterpret_cast<float *>(p) = float(n) * -0.5f;
        return;
    case tk_double:
        *reinterpret_cast<double *>(p) = n * 1e10 + 0.25;
        return;
    case tk_octet:
        *p = char(200 + n);
        return;
    case tk_char:
        *p = char('a' + n % 26);
        return;
    // 2 rather than 1, so that only a writer that reduces booleans to 0 or 1 matches Cdr.
    case tk_boolean:
        *p = 2;
        return;
    case tk_string: {
        long bound = parameterNumber(tc, 0);
        // Lengths cycle from 0 to 5 and are cut to the bound when one is set (a bound of 0 means
        // no limit). For string<4>, n=5 gives a length of 4.
        size_t length = size_t(n % 6);
        if (bound != 0 && length > size_t(bound))
            length = size_t(bound);
        *reinterpret_cast<char **>(p) = dup(std::string(length, char('a' + n % 26)).c_str());
        return;
    }
    case tk_struct:
        for (auto &[member, at] : membersOf(tc))
            fill(member, p + at, n);
        return;
    case tk_array:
        for (long i = 0; i < parameterNumber(tc, 1); ++i)
            fill(parameterType(tc, 0), p + size_t(i) * sizeOf(parameterType(tc, 0)), n);
        return;
    case tk_sequence: {
        size_t each = sizeOf(parameterType(tc, 0));
        // Zeroed room for 3 elements, each filled in turn. Both counts in the sequence are set to
        // 3.
        auto *buffer = static_cast<char *>(VEQCalloc(3, each));
        for (int i = 0; i < 3; ++i)
            fill(parameterType(tc, 0), buffer + size_t(i) * each, n);
        *reinterpret_cast<veqSequence *>(p) = {3, 3, buffer};
        return;
    }
    default:
        ADD_FAILURE() << "no filler for kind " << tcKind(tc, &ev);
    }
}

// Storage for a value of any of the shapes, aligned for every kind.
struct Storage {
    // Unsigned long words give the storage that type's alignment, and the vector starts zeroed.
    // One extra word covers the rounding down: a 20-byte value with 8-byte words gets 20/8+1 = 3
    // words, or 24 bytes.
    std::vector<unsigned long> words;
    explicit Storage(TypeCode tc) : words(sizeOf(tc) / sizeof(unsigned long) + 1) {}
    char *data() { return reinterpret_cast<char *>(words.data()); }
};

// 0xEE octets, which cannot be mistaken for the zero bytes that alignment inserts.
Bytes padding(unsigned pad) {
    return Bytes(pad, 0xEE);
}

// The bytes of value written after pad octets: straight into the CDR
// buffer, or through the adapter over it.
Written put(CsrCompiled *type, void *value, unsigned pad, bool adapted, Environment *ev) {
    // A fresh encapsulation for each call. The adapter is always built over it, even when the
    // value is written straight into the buffer.
    Encap enc(new VEQDTrans_Encapsulation);
    std::unique_ptr<PseudooptimizedStreamIO, ObjFree> adapter(new PseudooptimizedStreamIO);
    adapter->_set_underlying(ev, enc.get());
    // The stream is opened before the pad octets are written. The expected bytes begin with a
    // byte-order octet, so the value's start position is that octet plus pad.
    enc->begin_write_size_unknown(ev);
    Bytes lead = padding(pad);
    enc->write_octets(ev, lead.data(), pad);
    // Both paths write into the same encapsulation: the adapter turns each element into calls on
    // the CDR buffer's own operations.
    VEQDTrans_OptimizedStreamIO *stream = adapted ? static_cast<VEQDTrans_OptimizedStreamIO *>(adapter.get()) : enc.get();
    // The result pairs the marshal code (0 on success, 1 on a refusal) with the bytes the
    // encapsulation holds.
    return drain(enc.get(), ev, veqdMarshalByTdc(INTERP_MARSHAL, type, value, ev, stream, nullptr));
}

// Reads a value from bytes after pad octets (a byte-order octet first), or
// with no octet and base bytes of message in front; whether all was read.
long get(CsrCompiled *type, Bytes bytes, void *value, unsigned pad, long base, bool *whole, Environment *ev,
         VEQDTrans_Encapsulation *stream = nullptr) {
    // When the caller passes a stream, own stays empty and the caller's encapsulation is reused
    // across calls.
    Encap own(stream == nullptr ? new VEQDTrans_Encapsulation : nullptr);
    VEQDTrans_Encapsulation *enc = stream != nullptr ? stream : own.get();
    // With a base, no byte-order octet is read, and reading starts as if base bytes of message
    // came first. This matches expected, which then writes no byte-order octet and sets origin to
    // base.
    if (base != 0) {
        enc->_set_byte_order_in_stream(ev, FALSE);
        enc->begin_read_at_offset(ev, bytes.data(), long(bytes.size()), base);
    } else {
        enc->begin_read(ev, bytes.data(), long(bytes.size()));
    }
    Bytes lead(pad);
    // The pad octets are read and discarded, so the value starts where put began writing it.
    enc->read_octets(ev, lead.data(), pad);
    long code = veqdMarshalByTdc(INTERP_DEMARSHAL, type, value, ev, enc, nullptr);
    *whole = enc->_get_offset(ev) == bytes.size();
    enc->end_read(ev);
    return code;
}

// Builds what put should produce: a byte-order octet (0 for big endian, 1 for little) only when
// there is no base, then pad octets of 0xEE, then the value. For shape R with pad 0, the long
// needs 3 zeros after the byte-order octet to start at 4.
Bytes expected(TypeCode tc, const char *value, unsigned pad, bool big, long base = 0) {
    Cdr cdr;
    cdr.big = big;
    cdr.origin = size_t(base);
    if (base == 0)
        cdr.bytes.push_back(big ? 0 : 1);
    Bytes lead = padding(pad);
    cdr.bytes.insert(cdr.bytes.end(), lead.begin(), lead.end());
    cdr.value(tc, value);
    return cdr.bytes;
}

// Each shape's label is paired with a Tc that owns its TypeCode. The shapes mix alignments,
// nesting, arrays, sequences and texts, so runs of primitives break at different places.
std::vector<std::pair<const char *, Tc>> shapes() {
    std::vector<std::pair<const char *, Tc>> s;
    auto add = [&](const char *label, TypeCode tc) { s.emplace_back(label, Tc(tc)); };
    TypeCode color = tcNew(tk_enum, "Color", "red", "green", "blue", nullptr);
    // A string bound of 0 means an unbounded string.
    add("long, string, double", tcNew(tk_struct, "R", "a", TC_long, "s", tcNew(tk_string, 0), "d", TC_double, nullptr));
    add("mixed alignments",
        tcNew(tk_struct, "M", "o", TC_octet, "d", TC_double, "s", TC_short, "l", TC_long, "b", TC_boolean, "f",
              TC_float, "c", TC_char, "u", TC_ulong, "w", TC_ushort, "e", color, "o2", TC_octet, nullptr));
    add("nested structs",
        tcNew(tk_struct, "N", "s", TC_short, "inner",
              tcNew(tk_struct, "I", "o", TC_octet, "d", TC_double, "deepest",
                    tcNew(tk_struct, "D", "l", TC_long, "o", TC_octet, nullptr), nullptr),
              "c", TC_char, nullptr));
    add("array of structs",
        tcNew(tk_struct, "A", "items",
              tcNew(tk_array, tcNew(tk_struct, "P", "s", TC_short, "d", TC_double, "o", TC_octet, nullptr), 3),
              "o", TC_octet, nullptr));
    add("sequences of primitives",
        tcNew(tk_struct, "Q", "o", TC_octet, "shorts", tcNew(tk_sequence, TC_short, 0), "d", TC_double, "doubles",
              tcNew(tk_sequence, TC_double, 0), "l", TC_long, nullptr));
    add("strings between runs",
        tcNew(tk_struct, "T", "o", TC_octet, "s", TC_short, "t1", tcNew(tk_string, 0), "o2", TC_octet, "d",
              TC_double, "t2", tcNew(tk_string, 4), "l", TC_long, "t3", tcNew(tk_string, 0), nullptr));
    add("small arrays of primitives",
        tcNew(tk_struct, "Y", "c", TC_char, "shorts", tcNew(tk_array, TC_short, 5), "d", TC_double, "octets",
              tcNew(tk_array, TC_octet, 3), "longs", tcNew(tk_array, TC_long, 2), nullptr));
    add("sequence of structs",
        tcNew(tk_sequence,
              tcNew(tk_struct, "E", "o", TC_octet, "l", TC_long, "s", tcNew(tk_string, 0), "d", TC_double, "w",
                    TC_ushort, nullptr),
              0));
    add("struct of sequences of structs",
        tcNew(tk_struct, "SS", "o", TC_octet, "list",
              tcNew(tk_sequence, tcNew(tk_struct, "F", "f", TC_float, "c", TC_char, nullptr), 0), "s", TC_short,
              nullptr));
    // More fields and more members than a layout holds: walked member by
    // member.
    TypeCode sixteen = tcNew(tk_array, TC_long, 16);
    // Five arrays of 16 longs give 80 long elements ahead of the final octet.
    add("80 fields",
        tcNew(tk_struct, "W", "a", sixteen, "b", tcCopy(sixteen, nullptr), "c", tcCopy(sixteen, nullptr), "d",
              tcCopy(sixteen, nullptr), "e", tcCopy(sixteen, nullptr), "o", TC_octet, nullptr));
    // The same string TypeCode is used for all thirteen members.
    TypeCode text = TC_string;
    add("13 strings", tcNew(tk_struct, "X", "a", text, "b", text, "c", text, "d", text, "e", text, "f", text, "g",
                            text, "h", text, "i", text, "j", text, "k", text, "l", text, "m", text, "o", TC_octet,
                            nullptr));
    return s;
}

// Each shape is filled once and written from every pad 0 to 7, both directly and through the
// adapter, and checked against the Cdr bytes. It is then read from both byte orders and written
// again in little endian, which must give the same wire.
TEST_F(StructRuns, EveryShapeWritesAndReadsAsElementByElement) {
    for (auto &[label, tc] : shapes()) {
        ASSERT_NE(tc, nullptr) << label;
        Compiled type(tc.get());
        ASSERT_NE(type.compiled, nullptr) << label;
        Storage original(tc.get());
        int n = 0;
        fill(tc.get(), original.data(), n);
        for (unsigned pad = 0; pad < 8; ++pad) {
            SCOPED_TRACE(std::string(label) + ", after " + std::to_string(pad) + " octets");
            Bytes wire = expected(tc.get(), original.data(), pad, false);
            Written direct = put(type.compiled, original.data(), pad, false, &ev);
            ASSERT_EQ(direct.code, 0);
            EXPECT_EQ(direct.bytes, wire);
            Written adapted = put(type.compiled, original.data(), pad, true, &ev);
            ASSERT_EQ(adapted.code, 0);
            EXPECT_EQ(adapted.bytes, wire);
            for (bool big : {false, true}) {
                Storage back(tc.get());
                bool whole = false;
                ASSERT_EQ(get(type.compiled, expected(tc.get(), original.data(), pad, big), back.data(), pad, 0,
                              &whole, &ev),
                          0)
                    << (big ? "big endian" : "little endian");
                EXPECT_TRUE(whole);
                Written again = put(type.compiled, back.data(), pad, false, &ev);
                EXPECT_EQ(again.code, 0);
                EXPECT_EQ(again.bytes, wire) << (big ? "big endian" : "little endian");
                // Frees what this read made, before the next byte order reuses the name.
                VEQD_FreeType(&ev, back.data(), tc.get());
            }
        }
        // A body read after a 13-byte header aligns as if the header were
        // in front of it.
        Storage back(tc.get());
        bool whole = false;
        // With base 13 the body has no byte-order octet, and alignment counts the 13 octets in
        // front. A leading long therefore gets 3 zero octets to start at 16, and the values read
        // must then write out exactly like the base-0 wire.
        ASSERT_EQ(get(type.compiled, expected(tc.get(), original.data(), 0, false, 13), back.data(), 0, 13, &whole,
                      &ev),
                  0)
            << label;
        EXPECT_TRUE(whole) << label;
        EXPECT_EQ(put(type.compiled, back.data(), 0, false, &ev).bytes, expected(tc.get(), original.data(), 0, false))
            << label;
        VEQD_FreeType(&ev, back.data(), tc.get());
        // The original is freed only after every pad and byte order has used it.
        VEQD_FreeType(&ev, original.data(), tc.get());
        EXPECT_TRUE(clean(&ev)) << label;
    }
}

// Octets are never translated, while chars, string texts and char arrays are.
TEST_F(StructRuns, CharsCrossTheCodePageInRunsAsElementByElement) {
    Tc tc(tcNew(tk_struct, "C", "o", TC_octet, "c", TC_char, "s", tcNew(tk_string, 0), "cs", tcNew(tk_array, TC_char, 2),
                nullptr));
    Compiled type(tc.get());
    struct {
        octet o;
        char c;
        char *s;
        char cs[2];
    } value{'a', 'a', dup("ab"), {'b', 'a'}};
    for (unsigned char c : {'a', 'b', 'c'}) {
        // On the way out a, b and c become A, B and C. On the way in A, B and C become b, c and d,
        // so a round trip shows up as a shift of one letter.
        veqdToWireCodePageCache[c] = static_cast<unsigned char>(c + 'A' - 'a');
        veqdFromWireCodePageCache[c + 'A' - 'a'] = static_cast<unsigned char>(c + 1);
    }
    veqdWireTranslationEnabled = 1;
    Written direct = put(type.compiled, &value, 0, false, &ev);
    Written adapted = put(type.compiled, &value, 0, true, &ev);
    decltype(value) back{};
    bool whole = false;
    long code = get(type.compiled, direct.bytes, &back, 0, 0, &whole, &ev);
    // Translation is turned off and identity entries are put back before any ASSERT can end the
    // test, so a failure leaves no changed tables behind.
    veqdWireTranslationEnabled = 0;
    for (unsigned char c : {'a', 'b', 'c'}) {
        veqdToWireCodePageCache[c] = c;
        veqdFromWireCodePageCache[c + 'A' - 'a'] = static_cast<unsigned char>(c + 'A' - 'a');
    }
    ASSERT_EQ(direct.code, 0);
    EXPECT_EQ(direct.bytes, adapted.bytes);
    // In order: the byte-order octet 1, the octet 'a' untranslated, the char 'a' as 'A', one zero
    // to align the length to 4, the length 3, then "AB" and its null, and 'b','a' as 'B','A'.
    EXPECT_EQ(direct.bytes, (Bytes{1, 'a', 'A', 0, 3, 0, 0, 0, 'A', 'B', 0, 'B', 'A'}));
    ASSERT_EQ(code, 0);
    // The wire 'A' comes back as 'b', "AB" as "bc", and "BA" as "cb".
    EXPECT_EQ(back.c, 'b');
    EXPECT_STREQ(back.s, "bc");
    EXPECT_EQ(std::string(back.cs, 2), "cb");
    VEQFree(back.s);
    VEQFree(value.s);
}

TEST_F(StructRuns, ValuesTheWireCannotCarryAreRefusedAsElementByElement) {
    // struct {octet o; long l; unsigned long u; enum e; string<2> s; double d}
    HandPlan plan({0xC0 | 12, 48, 8, 13, 0, 7, 8, 3, 16, 4, 24, 10, 32, 21, 2, 40, 6});
    // Mirrors, member by member, the struct the plan describes in the comment above.
    struct Value {
        octet o;
        long l;
        unsigned long u;
        unsigned long e;
        const char *s;
        double d;
    };
    struct Case {
        const char *what;
        Value value;
        const char *exception;
        unsigned long minor;
    } cases[] = {
        {"long above 32 bits", {1, 1L << 31, 0, 1, "", 0}, "MARSHAL", 30081},
        {"long below 32 bits", {1, -(1L << 31) - 1, 0, 1, "", 0}, "MARSHAL", 30081},
        {"unsigned long above 32 bits", {1, 0, 1UL << 32, 1, "", 0}, "MARSHAL", 30081},
        {"enum 0", {1, 0, 0, 0, "", 0}, "MARSHAL", 30081},
        {"bounded string too long", {1, 0, 0, 1, "abc", 0}, "BAD_PARAM", 30066},
    };
    for (Case &c : cases) {
        // The direct path and the adapter must give the same code, exception and minor code.
        for (bool adapted : {false, true}) {
            EXPECT_EQ(put(&plan.compiled, &c.value, 0, adapted, &ev).code, 1) << c.what;
            EXPECT_TRUE(raised(&ev, c.exception, c.minor)) << c.what << (adapted ? ", adapted" : "");
        }
    }
    // Read: the text that does not fit the bound.
    Cdr cdr;
    // The byte-order octet 1, the octet at 1, then l=2, u=3, enum 0 (host 1) and the length 4 at
    // 4, 8, 12 and 16. "abc" and its null follow at 20 to 23, and the double sits at 24, so only
    // the text's length breaks the rules.
    cdr.bytes = {1};
    cdr.put(1, 1);
    for (uint32_t word : {2u, 3u, 0u, 4u})
        cdr.put(word, 4);
    cdr.bytes.insert(cdr.bytes.end(), {'a', 'b', 'c', 0});
    cdr.put(0, 8);
    Value back{};
    bool whole = false;
    EXPECT_EQ(get(&plan.compiled, cdr.bytes, &back, 0, 0, &whole, &ev), 1);
    EXPECT_TRUE(raised(&ev, "BAD_PARAM", 30066));
}

TEST_F(StructRuns, AReadThatFailsPartWayFreesWhatItMade) {
    Tc tc(tcNew(tk_sequence,
                tcNew(tk_struct, "E", "o", TC_octet, "l", TC_long, "s", tcNew(tk_string, 0), "d", TC_double, "w",
                      TC_ushort, nullptr),
                0));
    Compiled type(tc.get());
    Storage original(tc.get());
    int n = 0;
    fill(tc.get(), original.data(), n);
    Bytes wire = expected(tc.get(), original.data(), 0, false);
    // Only the wire is needed from here on, so the filled value is freed at once.
    VEQD_FreeType(&ev, original.data(), tc.get());
    // Cut anywhere: inside a run, a length, a text.
    for (size_t cut = 1; cut < wire.size(); ++cut) {
        veqtest::KernelAllocations watch;
        Storage back(tc.get());
        bool whole = false;
        Bytes part(wire.begin(), wire.begin() + long(cut));
        EXPECT_EQ(get(type.compiled, part, back.data(), 0, 0, &whole, &ev), 1) << "cut at " << cut;
        EXPECT_TRUE(raised(&ev, "INTERNAL", 30081)) << "cut at " << cut;
        EXPECT_EQ(watch.live(), 0u) << "cut at " << cut;
    }
    // No memory for the n-th block.
    Encap enc(new VEQDTrans_Encapsulation);
    veqtest::KernelAllocations faults;
    // In each attempt a successful read is freed inside faults.aside. A failed one must raise
    // NO_MEMORY and leave no block live.
    long allocations = veqtest::failInTurn(faults, [&](long) {
        Storage back(tc.get());
        bool whole = false;
        if (get(type.compiled, wire, back.data(), 0, 0, &whole, &ev, enc.get()) == 0) {
            faults.aside([&] { VEQD_FreeType(&ev, back.data(), tc.get()); });
            return;
        }
        EXPECT_TRUE(raised(&ev, "NO_MEMORY", 30001));
        EXPECT_EQ(faults.live(), 0u);
    });
    EXPECT_GT(allocations, 3) << "the buffer and a text per element at least";
}

} // namespace
