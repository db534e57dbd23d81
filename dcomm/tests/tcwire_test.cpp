// TypeCodes on the wire: every kind round-trips through the encoding,
// hand-checked bytes in both byte orders, the union's default field,
// recursion through the name table, and refusal of bad input.
#include "interp.h"
#include "support.h"
#include "veqdcomm.h"

#include <algorithm>
#include <climits>
#include <memory>

using dcommtest::Bytes;
using dcommtest::clean;
using dcommtest::raised;

namespace {

// Deleter for the Tc handle, so every TypeCode a test builds or reads back is released through
// tcFree when the handle goes out of scope.
struct TcFree {
    void operator()(TypeCode tc) const { tcFree(tc, nullptr); }
};
using Tc = std::unique_ptr<TypeCodeHeader, TcFree>;

// Deleter for the Encap handle, so each stream in written and readBack is freed through veqFree on
// every path, ASSERT exits included.
struct EncapFree {
    void operator()(VEQDTrans_Encapsulation *enc) const { enc->veqFree(); }
};
using Encap = std::unique_ptr<VEQDTrans_Encapsulation, EncapFree>;

// The bytes of tc written to a fresh stream that starts with the
// byte-order octet; the run's error, if any, stays in ev.
Bytes written(TypeCode tc, Environment *ev, long *code = nullptr) {
    // A fresh stream for each call keeps one case's bytes out of the next;
    // begin_write_size_unknown lets the block grow because the encoded size is not known in
    // advance.
    Encap enc(new VEQDTrans_Encapsulation);
    enc->begin_write_size_unknown(ev);
    // Value-initialised, so tcDepth starts at 0 and tcNames at NULL; the checks after the write
    // expect them back at those values even when the write failed.
    InterpState state{};
    state.stream = enc.get();
    state.ev = ev;
    veqdWriteTypeCode(&state, tc);
    EXPECT_EQ(state.tcDepth, 0);
    EXPECT_EQ(state.tcNames, nullptr);
    if (code != nullptr)
        *code = state.resultCode;
    octet *block = nullptr;
    long length = 0;
    // The block is copied into the returned Bytes and then released with VEQFree, so callers own
    // only the copy.
    enc->end_write_size_unknown(ev, &block, &length);
    Bytes bytes(block, block + length);
    VEQFree(block);
    return bytes;
}

// The TypeCode read from bytes, or NULL with the error in ev.
Tc readBack(Bytes bytes, Environment *ev, long *code = nullptr) {
    Encap enc(new VEQDTrans_Encapsulation);
    enc->begin_read(ev, bytes.data(), long(bytes.size()));
    InterpState state{};
    state.stream = enc.get();
    state.ev = ev;
    // The handle takes ownership at once, so a partly read result is freed too; it holds NULL when
    // the read failed.
    Tc tc(veqdReadTypeCode(&state));
    EXPECT_EQ(state.tcDepth, 0);
    EXPECT_EQ(state.tcNames, nullptr);
    if (code != nullptr)
        *code = state.resultCode;
    return tc;
}

Tc structOf(const char *name, const char *member, TypeCode type) {
    // The trailing nullptr ends tcNew's list of name and type pairs, so the struct has exactly one
    // member.
    return Tc(tcNew(tk_struct, name, member, type, nullptr));
}

Tc unionTc() {
    // Members are long "a" on label 1, string "d" flagged as the default with label 7, and double
    // "n" on label -5; the final 0 ends the list.
    return Tc(tcNew(tk_union, "U", TC_long, TCREGULAR_CASE, 1, "a", TC_long, TCDEFAULT_CASE, 7, "d",
                    tcNew(tk_string, 0), TCREGULAR_CASE, -5, "n", TC_double, 0));
}

// struct node { sequence<node> next; }
Tc recursiveTc() {
    // The sequence's element is a tk_self that names the struct around it, so the type refers to
    // itself only through that name.
    return structOf("node", "next", tcNew(tk_sequence, tcNew(tk_self, "node"), 0));
}

TEST(TypeCodeWire, EveryKindRoundTrips) {
    std::vector<std::pair<const char *, Tc>> cases;
    // Every kind from tk_null to tk_Principal is built with no parameters and goes through the
    // same round trip as the others.
    for (int kind = tk_null; kind <= tk_Principal; ++kind)
        cases.emplace_back("simple", Tc(tcNew(TCKind(kind))));
    cases.emplace_back("objref", Tc(tcNew(tk_objref, "::M::I")));
    cases.emplace_back("string", Tc(tcNew(tk_string, 10)));
    cases.emplace_back("struct", Tc(tcNew(tk_struct, "S", "x", TC_short, "y", tcNew(tk_string, 0), "z",
                                          tcNew(tk_enum, "E", "one", "two", nullptr), nullptr)));
    cases.emplace_back("union", unionTc());
    // The same union shape with each of these discriminator kinds, so each one gets written and
    // read back.
    for (TypeCode discriminator : {TC_boolean, TC_char, TC_short, TC_ushort, TC_ulong})
        cases.emplace_back("union by kind", Tc(tcNew(tk_union, "V", discriminator, TCREGULAR_CASE, 1, "one",
                                                     TC_octet, TCDEFAULT_CASE, 0, "other", TC_float, 0)));
    cases.emplace_back("enum union", Tc(tcNew(tk_union, "W", tcNew(tk_enum, "E", "a", "b", nullptr),
                                              TCREGULAR_CASE, 2, "b", TC_long, 0)));
    cases.emplace_back("enum", Tc(tcNew(tk_enum, "Colour", "red", "green", "blue", nullptr)));
    cases.emplace_back("sequence", Tc(tcNew(tk_sequence, TC_long, 5)));
    cases.emplace_back("array", Tc(tcNew(tk_array, tcNew(tk_array, TC_char, 3), 4)));
    cases.emplace_back("pointer", Tc(tcNew(tk_pointer, tcNew(tk_objref, "::I"))));
    cases.emplace_back("foreign", Tc(tcNew(tk_foreign, "Handle", "ctx", 12)));
    cases.emplace_back("recursive", recursiveTc());
    cases.emplace_back("recursive in union",
                       Tc(tcNew(tk_union, "T", TC_long, TCREGULAR_CASE, 1, "leaf", TC_long, TCREGULAR_CASE, 2,
                                "more", tcNew(tk_sequence, tcNew(tk_self, "T"), 0), 0)));
    // "inner" points back both to the struct around it and to itself, and "outer" is named again
    // in a later member, so the writer must resolve names at more than one depth.
    cases.emplace_back("two recursions",
                       Tc(tcNew(tk_struct, "outer", "inner",
                                tcNew(tk_struct, "inner", "up", tcNew(tk_pointer, tcNew(tk_self, "outer")),
                                      "self", tcNew(tk_pointer, tcNew(tk_self, "inner")), nullptr),
                                "again", tcNew(tk_sequence, tcNew(tk_self, "outer"), 0), nullptr)));
    for (auto &[label, tc] : cases) {
        ASSERT_NE(tc, nullptr) << label;
        Environment ev{};
        Bytes bytes = written(tc.get(), &ev);
        ASSERT_TRUE(clean(&ev)) << label;
        Tc back = readBack(bytes, &ev);
        ASSERT_TRUE(clean(&ev)) << label;
        ASSERT_NE(back, nullptr) << label;
        // tcEqual compares the two structurally; the label and kind numbers say which case failed.
        EXPECT_TRUE(tcEqual(back.get(), &ev, tc.get())) << label << " kind " << tc->tag;
    }
}

TEST(TypeCodeWire, HandCheckedBytesInBothByteOrders) {
    Environment ev{};
    Tc sequence(tcNew(tk_sequence, TC_long, 5));
    // The byte-order octet (1 here) is padded to four bytes before the kind; the encapsulation, 12
    // bytes long, starts with its own order octet and then holds the element kind and the bound.
    const Bytes little{1, 0, 0, 0, 19, 0, 0, 0, 12, 0, 0, 0,  // octet, kind, length of the encapsulation
                       1, 0, 0, 0, 3,  0, 0, 0, 5,  0, 0, 0}; // its octet, element kind, bound
    EXPECT_EQ(written(sequence.get(), &ev), little);
    // The same values with 0 as the order octet and every word big-endian; the reader must accept
    // both forms.
    const Bytes big{0, 0, 0, 0, 0, 0, 0, 19, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 5};
    for (const Bytes &bytes : {little, big}) {
        Tc back = readBack(bytes, &ev);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(tcEqual(back.get(), &ev, sequence.get()));
    }

    // NULL goes out as tk_null; a string's bound follows its kind directly.
    EXPECT_EQ(written(nullptr, &ev), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    Tc bounded(tcNew(tk_string, 10));
    EXPECT_EQ(written(bounded.get(), &ev), (Bytes{1, 0, 0, 0, 18, 0, 0, 0, 10, 0, 0, 0}));
    Tc objref(tcNew(tk_objref, "I"));
    // Length 17 = 4 (octet and padding) + 4 (id length 2, which counts the terminator) + 4 ("I",
    // terminator, 2 padding) + 4 (name length 1) + 1 (the name's terminator).
    EXPECT_EQ(written(objref.get(), &ev),
              (Bytes{1, 0, 0, 0, 14, 0, 0, 0, 17,  0, 0, 0,                   // kind, length
                     1, 0, 0, 0, 2,  0, 0, 0, 'I', 0, 0, 0, 1, 0, 0, 0, 0})); // id "I", name ""
    EXPECT_TRUE(clean(&ev));
}

TEST(TypeCodeWire, UnionDefaultFieldCarriesTheDefaultLabel) {
    Environment ev{};
    Tc tc = unionTc();
    Bytes bytes = written(tc.get(), &ev);
    // After octet, kind and length, the encapsulation holds its octet, "",
    // "U", the discriminator kind (long: 3), then the default field.
    const Bytes head{1,   0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,
                     'U', 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0};
    // The 12 bytes skipped are the outer order octet, the kind and the encapsulation length.
    ASSERT_GE(bytes.size(), 12 + head.size());
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 12 + long(head.size())), head);

    // Every member labelled 7 reads back as a default member.
    Tc twice(
        tcNew(tk_union, "U", TC_long, TCDEFAULT_CASE, 7, "d", TC_long, TCREGULAR_CASE, 7, "e", TC_long, 0));
    Tc back = readBack(written(twice.get(), &ev), &ev);
    ASSERT_NE(back, nullptr);
    // The union's record layout is read directly to inspect each member's labelFlag.
    auto *rec = reinterpret_cast<TCUnionRec *>(back.get());
    ASSERT_EQ(rec->rptCount, 2);
    EXPECT_EQ(rec->mbrs[0].labelFlag, TCDEFAULT_CASE);
    EXPECT_EQ(rec->mbrs[1].labelFlag, TCDEFAULT_CASE);
    EXPECT_TRUE(clean(&ev));
}

TEST(TypeCodeWire, RecursionWritesOneFullCopyAndAnIndirectionBack) {
    Environment ev{};
    Tc tc = recursiveTc();
    Bytes bytes = written(tc.get(), &ev);
    ASSERT_TRUE(clean(&ev));
    // Counts matches that may overlap: each search resumes one byte past the previous match.
    auto count = [&](const Bytes &what) {
        long n = 0;
        for (auto at = bytes.begin();
             (at = std::search(at, bytes.end(), what.begin(), what.end())) != bytes.end(); ++at)
            ++n;
        return n;
    };
    // The pattern is the string "node": length 5, which counts the terminator, followed by its
    // bytes.
    EXPECT_EQ(count({5, 0, 0, 0, 'n', 'o', 'd', 'e', 0}), 2) << "the struct and one full copy";
    const Bytes marker{0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(count(marker), 1);
    auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) + 4;
    // The four bytes after the 0xFFFFFFFF marker form a little-endian int32; a negative offset
    // points back to bytes already written.
    int32_t offset = int32_t(at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24);
    EXPECT_LT(offset, 0);

    Tc back = readBack(bytes, &ev);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(tcEqual(back.get(), &ev, tc.get()));
    auto *rec = reinterpret_cast<TCStructRec *>(back.get());
    // On reading back, the indirection becomes a tk_self named after its target rather than a
    // pointer into the enclosing record.
    auto *seq = reinterpret_cast<TCSequenceRec *>(rec->mbrs[0].mbrTc);
    ASSERT_EQ(seq->tc->tag, tk_self);
    EXPECT_STREQ(reinterpret_cast<TCSelfRec *>(seq->tc)->selfName, "node");
}

TEST(TypeCodeWire, UnwritableTypeCodesAreRefused) {
    Environment ev{};
    long code = 0;
    Tc unknown(tcNew(TCKind(50)));
    // An unknown kind nested inside a sequence must be refused as it is at top level.
    Tc inner(tcNew(tk_sequence, tcNew(TCKind(50)), 0));
    // A tk_self whose name matches no enclosing type.
    Tc loose(tcNew(tk_sequence, tcNew(tk_self, "nowhere"), 0));
    for (TypeCode tc : {unknown.get(), inner.get()}) {
        written(tc, &ev, &code);
        EXPECT_TRUE(raised(&ev, "MARSHAL", CSR_BAD_TYPECODE));
        // The state's resultCode carries the same minor code that the environment raised.
        EXPECT_EQ(code, CSR_BAD_TYPECODE);
    }
    // A recursion with no enclosing type to point back to.
    written(loose.get(), &ev, &code);
    EXPECT_TRUE(raised(&ev, "MARSHAL", kBadData));
}

TEST(TypeCodeWire, BadInputIsRefusedWithoutCrashOrGreed) {
    struct Case {
        const char *what;
        Bytes bytes;
        const char *exception;
        unsigned long minor;
    };
    const Case cases[] = {
        {"unknown kind", {1, 0, 0, 0, 50, 0, 0, 0}, "MARSHAL", CSR_BAD_TYPECODE},
        {"tk_self kind", {1, 0, 0, 0, 101, 0, 0, 0}, "MARSHAL", CSR_BAD_TYPECODE},
        {"indirection outside",
         {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF, 0xFF},
         "MARSHAL",
         kBadData},
        {"indirection to nothing",
         {1, 0, 0,    0,    19,   0,    0,    0,    16,   0,    0, 0, 1, 0,
          0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         "MARSHAL",
         kBadData},
        {"cut short",
         {1, 0, 0, 0, 19, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 3},
         "INTERNAL",
         kBadData},
        {"4 GiB claimed",
         {1, 0, 0, 0, 19, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0},
         "INTERNAL",
         kBadData},
        {"no members",
         {1, 0, 0, 0, 15, 0, 0, 0, 24, 0, 0,   0, 1, 0, 0, 0, 1, 0,
          0, 0, 0, 0, 0,  0, 2, 0, 0,  0, 'S', 0, 0, 0, 0, 0, 0, 0},
         "MARSHAL",
         CSR_BAD_TYPECODE},
        {"member count claimed",
         {1, 0, 0, 0, 17, 0, 0, 0, 24, 0, 0,   0, 1, 0, 0,    0,    1,    0,
          0, 0, 0, 0, 0,  0, 2, 0, 0,  0, 'E', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
         "INTERNAL",
         kBadData},
        {"float discriminator",
         {1, 0, 0, 0, 16, 0, 0, 0, 24, 0, 0,   0, 1, 0, 0, 0, 1, 0,
          0, 0, 0, 0, 0,  0, 2, 0, 0,  0, 'U', 0, 0, 0, 6, 0, 0, 0},
         "MARSHAL",
         CSR_BAD_TYPECODE},
    };
    for (const Case &c : cases) {
        Environment ev{};
        long code = 0;
        // Records every allocation the read makes, so a claimed length or count that is never
        // backed by bytes can be shown not to reserve memory.
        veqtest::KernelAllocations watch;
        Tc tc = readBack(c.bytes, &ev, &code);
        EXPECT_EQ(tc, nullptr) << c.what;
        EXPECT_TRUE(raised(&ev, c.exception, c.minor)) << c.what;
        // Each case's exception and its resultCode must agree on the minor code.
        EXPECT_EQ(code, long(c.minor)) << c.what;
        // No case may allocate 4096 bytes or more at once, whatever length or count it claims.
        for (size_t size : watch.sizes())
            EXPECT_LT(size, 4096u) << c.what;
    }
}

TEST(TypeCodeWire, DeepNestingIsRefused) {
    // sequence<sequence<...>> nested far deeper than any real type: each
    // level is a kind and an encapsulation length covering the rest.
    const int levels = 1000;
    // The innermost encapsulation: order octet, element kind long, bound 0.
    Bytes inner{1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}; // octet, long, bound 0
    // Wraps from the inside out. The first level is 8 (octet and kind) + 4 (length 12) + 12 + 4
    // (bound) = 28 bytes, and each later level adds 16.
    for (int i = 0; i < levels; ++i) {
        Bytes outer{1, 0, 0, 0, 19, 0, 0, 0};
        uint32_t length = uint32_t(inner.size());
        for (int b = 0; b < 4; ++b)
            outer.push_back(octet(length >> (8 * b)));
        outer.insert(outer.end(), inner.begin(), inner.end());
        outer.insert(outer.end(), {0, 0, 0, 0}); // the bound after it
        inner = outer;
    }
    Environment ev{};
    // The reader must stop at its own nesting limit with kBadData rather than descend 1000 levels;
    // readBack also checks that tcDepth has returned to 0.
    Tc tc = readBack(inner, &ev);
    EXPECT_EQ(tc, nullptr);
    EXPECT_TRUE(raised(&ev, "MARSHAL", kBadData));
}

} // namespace
