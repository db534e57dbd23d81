// The value walker, one value at a time through compiled TypeCodes and
// descriptors made by hand: every kind of value round-trips (checked by
// marshalling the copy again), the wire forms that matter are checked by
// hand, and every refusal reports its exception and message.
#include "interp_support.h"

#include "veqd.h"
#include "veqdmrsh.xh"

#include <cstring>
#include <functional>

using dcommtest::clean;
using dcommtest::raised;
using namespace interptest;

namespace {

// Every test shares one Environment: SetUp stops the test at once if startCore fails, and TearDown
// expects clean(&ev) once the body has run.
struct Walker : ::testing::Test {
    Environment ev{};
    void SetUp() override {
        ASSERT_TRUE(startCore(&ev));
    }
    void TearDown() override { EXPECT_TRUE(clean(&ev)); }
};

// A value of a TypeCode in storage of its size, filled by the caller.
struct Value {
    Tc tc;
    std::vector<unsigned long> storage; // aligned for every kind
    // Writes the in-memory form of the value into zeroed storage of tcSize bytes. Any heap parts
    // it stores are made with VEQMalloc, VEQCalloc or dup and are released by VEQD_FreeType after
    // the round trip.
    std::function<void(char *)> fill;
    Value(TypeCode type, std::function<void(char *)> f) : tc(type), fill(std::move(f)) {}
};

TEST_F(Walker, EveryKindRoundTrips) {
    // Mirrors the layout of struct R below (long a, string s, double d), so its fill can assign
    // all three members at once.
    struct Rec {
        long a;
        char *s;
        double d;
    };
    std::vector<std::pair<const char *, Value>> cases;
    // Stores a label with each Value so every assertion in the loop names the case that failed.
    auto add = [&](const char *label, TypeCode tc, std::function<void(char *)> fill) {
        cases.emplace_back(label, Value(tc, std::move(fill)));
    };
    add("short", tcNew(tk_short), [](char *p) { *reinterpret_cast<short *>(p) = -3; });
    add("ushort", tcNew(tk_ushort), [](char *p) { *reinterpret_cast<unsigned short *>(p) = 65000; });
    add("long", tcNew(tk_long), [](char *p) { *reinterpret_cast<long *>(p) = INT32_MIN; });
    add("ulong", tcNew(tk_ulong), [](char *p) { *reinterpret_cast<unsigned long *>(p) = UINT32_MAX; });
    add("float", tcNew(tk_float), [](char *p) { *reinterpret_cast<float *>(p) = -0.25f; });
    add("double", tcNew(tk_double), [](char *p) { *reinterpret_cast<double *>(p) = 1e300; });
    add("octet", tcNew(tk_octet), [](char *p) { *p = char(0xFF); });
    add("boolean", tcNew(tk_boolean), [](char *p) { *p = 1; });
    add("char", tcNew(tk_char), [](char *p) { *p = 'q'; });
    // Members are counted from 1 in memory; WireFormsByHand shows memory 1 going out as 0. So 3 is
    // the last member, c.
    add("enum", tcNew(tk_enum, "E", "a", "b", "c", nullptr), [](char *p) { *reinterpret_cast<long *>(p) = 3; });
    add("string", tcNew(tk_string, 0), [](char *p) { *reinterpret_cast<char **>(p) = dup("text"); });
    // A null char* rather than an empty string; WireFormsByHand shows that the two take different
    // wire forms.
    add("NULL string", tcNew(tk_string, 0), [](char *p) { *reinterpret_cast<char **>(p) = nullptr; });
    add("struct", tcNew(tk_struct, "R", "a", TC_long, "s", tcNew(tk_string, 0), "d", TC_double, nullptr),
        [](char *p) { *reinterpret_cast<Rec *>(p) = {1, dup("s"), 2.0}; });
    // veqSequence is {maximum, length, buffer}; here three shorts fill a buffer of exactly three.
    add("sequence", tcNew(tk_sequence, TC_short, 0), [](char *p) {
        auto *seq = reinterpret_cast<veqSequence *>(p);
        auto *items = static_cast<short *>(VEQMalloc(3 * sizeof(short)));
        items[0] = 1, items[1] = -2, items[2] = 3;
        *seq = {3, 3, items};
    });
    add("empty sequence", tcNew(tk_sequence, tcNew(tk_string, 0), 0),
        [](char *p) { *reinterpret_cast<veqSequence *>(p) = {0, 0, nullptr}; });
    // The buffer has room for four strings, the bound, but the length is 2. Only the first two
    // slots are set, one of them to the empty string, and the round trip carries just those two.
    add("bounded sequence", tcNew(tk_sequence, tcNew(tk_string, 0), 4), [](char *p) {
        auto *seq = reinterpret_cast<veqSequence *>(p);
        auto **items = static_cast<char **>(VEQMalloc(4 * sizeof(char *)));
        items[0] = dup("x"), items[1] = dup("");
        *seq = {4, 2, items};
    });
    // Two arrays of three chars lie end to end, so six bytes fill the whole value with no
    // terminator.
    add("array", tcNew(tk_array, tcNew(tk_array, TC_char, 3), 2), [](char *p) { std::memcpy(p, "abcdef", 6); });
    // The discriminator is a short: 1 selects the long, -1 the string, and anything else the
    // double default arm. The fill takes the -1 arm and writes it at offset 8, past the short and
    // at the alignment of the double arm.
    add("union", tcNew(tk_union, "U", TC_short, TCREGULAR_CASE, 1, "l", TC_long, TCREGULAR_CASE, -1, "s",
                       tcNew(tk_string, 0), TCDEFAULT_CASE, 0, "d", TC_double, 0),
        [](char *p) {
            *reinterpret_cast<short *>(p) = -1;
            *reinterpret_cast<char **>(p + 8) = dup("minus one");
        });
    // An any holds {TypeCode, pointer to value}. Both are made on the heap here and are released
    // with the any by VEQD_FreeType at the end of the case.
    add("any of long", tcNew(tk_any), [](char *p) {
        auto *value = static_cast<long *>(VEQMalloc(sizeof(long)));
        *value = 9;
        *reinterpret_cast<any *>(p) = {tcNew(tk_long), value};
    });
    // tk_void with a null value is the any that carries nothing.
    add("any of tk_void", tcNew(tk_any), [](char *p) { *reinterpret_cast<any *>(p) = {tcNew(tk_void), nullptr}; });
    // Two levels of nesting: the outer any's value is another any, whose value is a char* slot
    // holding the string.
    add("any of any", tcNew(tk_any), [](char *p) {
        auto *inner = static_cast<any *>(VEQMalloc(sizeof(any)));
        auto **text = static_cast<char **>(VEQMalloc(sizeof(char *)));
        *text = dup("deep");
        *inner = {tcNew(tk_string, 0), text};
        *reinterpret_cast<any *>(p) = {tcNew(tk_any), inner};
    });
    add("pointer", tcNew(tk_pointer, TC_long), [](char *p) {
        auto *value = static_cast<long *>(VEQMalloc(sizeof(long)));
        *value = -1;
        *reinterpret_cast<long **>(p) = value;
    });
    add("NULL pointer", tcNew(tk_pointer, TC_long), [](char *p) { *reinterpret_cast<long **>(p) = nullptr; });
    // A TypeCode carried as a value: the fill stores a newly made sequence-of-octet TypeCode, not
    // a TC_ constant.
    add("TypeCode", tcNew(tk_TypeCode),
        [](char *p) { *reinterpret_cast<TypeCode *>(p) = tcNew(tk_sequence, TC_octet, 0); });
    add("nil reference", tcNew(tk_objref, "::VEQObject"), [](char *p) { *reinterpret_cast<void **>(p) = nullptr; });
    // struct node { sequence<node> next; long n; }
    add("recursive", tcNew(tk_struct, "node", "next", tcNew(tk_sequence, tcNew(tk_self, "node"), 0), "n", TC_long,
                           nullptr),
        [](char *p) {
            // Matches the node TypeCode: the sequence of children first, then n.
            struct Node {
                veqSequence next;
                long n;
            };
            // VEQCalloc zeroes the children, so each child's next is {0, 0, nullptr} and the
            // recursion ends one level down.
            auto *children = static_cast<Node *>(VEQCalloc(2, sizeof(Node)));
            children[0].n = 1;
            children[1].n = 2;
            *reinterpret_cast<Node *>(p) = {{2, 2, children}, 0};
        });

    for (auto &[label, v] : cases) {
        ASSERT_NE(v.tc, nullptr) << label;
        Compiled type(v.tc.get());
        ASSERT_NE(type.compiled, nullptr) << label;
        size_t size = tcSize(v.tc.get(), &ev);
        // Both buffers are zeroed and one word longer than size / sizeof(unsigned long). For
        // example, with 8-byte words a size of 20 gets three words, 24 bytes.
        std::vector<unsigned long> original(size / sizeof(unsigned long) + 1), copy(size / sizeof(unsigned long) + 1);
        v.fill(reinterpret_cast<char *>(original.data()));
        // Marshal, demarshal into a second buffer, then marshal that copy. Equal byte streams show
        // that the copy matches, with no comparison written for each kind.
        Written first = marshalValue(type.compiled, original.data(), &ev);
        ASSERT_EQ(first.code, 0) << label;
        ASSERT_EQ(demarshalValue(type.compiled, first.bytes, copy.data(), &ev), 0) << label;
        Written again = marshalValue(type.compiled, copy.data(), &ev);
        ASSERT_EQ(again.code, 0) << label;
        EXPECT_EQ(again.bytes, first.bytes) << label;
        // Each buffer owns its own heap parts: the original's come from its fill and the copy's
        // from demarshalValue. So each is freed on its own.
        VEQD_FreeType(&ev, original.data(), v.tc.get());
        VEQD_FreeType(&ev, copy.data(), v.tc.get());
        EXPECT_TRUE(clean(&ev)) << label;
    }
}

// Pins the exact bytes where memory and wire differ. A boolean 2 is sent as 1 and enum 1 as 0. A
// NULL string lacks the body an empty string has. A boolean array is copied as it stands, unlike a
// single boolean.
TEST_F(Walker, WireFormsByHand) {
    struct Case {
        const char *what;
        TypeCode tc;
        std::function<void(char *)> fill;
        Bytes bytes;
    };
    const Case cases[] = {
        {"boolean 2 as 1", TC_boolean, [](char *p) { *p = 2; }, {1, 1}},
        {"enum 1 as 0", tcNew(tk_enum, "E", "a", "b", nullptr), [](char *p) { *reinterpret_cast<long *>(p) = 1; },
         {1, 0, 0, 0, 0, 0, 0, 0}},
        {"NULL string", TC_string, [](char *p) { *reinterpret_cast<char **>(p) = nullptr; }, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"empty string", TC_string, [](char *p) { *reinterpret_cast<char **>(p) = const_cast<char *>(""); },
         {1, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"any of tk_void", TC_any, [](char *p) { *reinterpret_cast<any *>(p) = {TC_void, nullptr}; },
         {1, 0, 0, 0, 1, 0, 0, 0}},
        {"boolean array unconverted", tcNew(tk_array, TC_boolean, 3), [](char *p) { std::memcpy(p, "\2\0\1", 3); },
         {1, 2, 0, 1}},
    };
    for (const Case &c : cases) {
        Compiled type(c.tc);
        // Four words hold the largest value here, an any's TypeCode and pointer.
        std::vector<unsigned long> value(4);
        c.fill(reinterpret_cast<char *>(value.data()));
        Written w = marshalValue(type.compiled, value.data(), &ev);
        ASSERT_EQ(w.code, 0) << c.what;
        EXPECT_EQ(w.bytes, c.bytes) << c.what;
        std::vector<unsigned long> back(4);
        ASSERT_EQ(demarshalValue(type.compiled, w.bytes, back.data(), &ev), 0) << c.what;
        // Only the forms that change are checked on the way back; the boolean cases are freed
        // without a check.
        if (c.tc->tag == tk_enum) {
            EXPECT_EQ(back[0], 1u) << "0 on the wire is 1 in memory";
        } else if (c.tc->tag == tk_string) {
            if (std::string(c.what) == "NULL string")
                EXPECT_EQ(reinterpret_cast<char *>(back[0]), nullptr);
            else
                EXPECT_STREQ(reinterpret_cast<char *>(back[0]), "");
        } else if (c.tc->tag == tk_any) {
            EXPECT_EQ(reinterpret_cast<any *>(back.data())->_value, nullptr);
        }
        VEQD_FreeType(&ev, back.data(), c.tc);
        // Only the enum and array TypeCodes were made by tcNew in this test; the other cases use
        // TC_ constants, which are not freed.
        if (c.tc->tag == tk_enum || c.tc->tag == tk_array)
            tcFree(c.tc, &ev);
    }
}

TEST_F(Walker, BoundsAreHeld) {
    // string<5>: 5 characters (length 6) pass, 6 do not.
    HandPlan bounded({0xC0 | 21, 5});
    CsrCompiled *type = &bounded.compiled;
    char *five = const_cast<char *>("12345");
    // A string's value is its char* slot, so the address of five is passed. demarshalValue fills
    // back with a new string, which is released by VEQFree.
    Written w = marshalValue(type, &five, &ev);
    ASSERT_EQ(w.code, 0);
    char *back = nullptr;
    ASSERT_EQ(demarshalValue(type, w.bytes, &back, &ev), 0);
    EXPECT_STREQ(back, "12345");
    VEQFree(back);
    char *text = const_cast<char *>("123456");
    // Six characters exceed the bound: code 1, message 532 and BAD_PARAM 30066.
    EXPECT_EQ(marshalValue(type, &text, &ev).code, 1);
    EXPECT_EQ(veqdLastErrorMessage(), 532);
    EXPECT_TRUE(raised(&ev, "BAD_PARAM", 30066));
    // Read back: a length of 7 is refused the same way.
    back = nullptr;
    // The length says 7, one past the 6 that five characters and their zero take, so the reader
    // refuses it with the same exception as the writer.
    EXPECT_EQ(demarshalValue(type, Bytes{1, 0, 0, 0, 7, 0, 0, 0, '1', '2', '3', '4', '5', '6', 0}, &back, &ev),
              1);
    EXPECT_TRUE(raised(&ev, "BAD_PARAM", 30066));

    // With a bound of 2, three elements are refused in both directions as MARSHAL 30083, not the
    // BAD_PARAM a string's bound raises.
    Tc seqTc(tcNew(tk_sequence, TC_long, 2));
    Compiled seqType(seqTc.get());
    long items[3] = {1, 2, 3};
    veqSequence seq{3, 3, items};
    // items lives on the stack, so seq is never passed to VEQD_FreeType.
    EXPECT_EQ(marshalValue(seqType.compiled, &seq, &ev).code, 1);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30083));
    veqSequence in{};
    EXPECT_EQ(demarshalValue(seqType.compiled, Bytes{1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, &in,
                             &ev),
              1);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30083));
}

TEST_F(Walker, RefusedOpcodesAndBadInput) {
    // A hand-made plan holding opcode 30 is refused outright, with message 527 and MARSHAL 30081.
    HandPlan opcode30({0xC0 | 30});
    long value = 0;
    EXPECT_EQ(marshalValue(&opcode30.compiled, &value, &ev).code, 1);
    EXPECT_EQ(veqdLastErrorMessage(), 527);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));

    Compiled text(TC_string);
    struct Case {
        const char *what;
        Bytes bytes;
        const char *exception;
        unsigned long minor;
    };
    // A string with no zero byte is MARSHAL, while a length running past the end or input cut
    // short is INTERNAL; all three cases share minor 30081.
    const Case cases[] = {
        {"no zero byte", {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}, "MARSHAL", 30081},
        {"length beyond the body", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, "INTERNAL", 30081},
        {"cut short", {1, 0, 0}, "INTERNAL", 30081},
    };
    for (const Case &c : cases) {
        // Records every allocation made while the reader runs. The second case claims a length far
        // beyond its one body byte, so keeping every block under 4096 bytes shows that no buffer
        // of the claimed length was taken.
        veqtest::KernelAllocations watch;
        char *back = nullptr;
        EXPECT_EQ(demarshalValue(text.compiled, c.bytes, &back, &ev), 1) << c.what;
        EXPECT_TRUE(raised(&ev, c.exception, c.minor)) << c.what;
        for (size_t size : watch.sizes())
            EXPECT_LT(size, 4096u) << c.what;
    }
    // A sequence claims more elements than the body holds: refused before
    // a block of that many elements is taken.
    Tc seqTc(tcNew(tk_sequence, tcNew(tk_string, 0), 0));
    Compiled strings(seqTc.get());
    veqtest::KernelAllocations watch;
    veqSequence back{};
    // The count claimed is far beyond the one short string that follows, and every allocation must
    // stay under 4096 bytes, so no block sized by that count was taken.
    EXPECT_EQ(demarshalValue(strings.compiled, Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F, 1, 0, 0, 0, 0}, &back, &ev),
              1);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
    for (size_t size : watch.sizes())
        EXPECT_LT(size, 4096u);
}

// A bound that came off the wire with an any's TypeCode gives a sequence
// no more room than the elements it holds.
TEST_F(Walker, ABoundFromTheWireTakesNoRoomBeyondTheElements) {
    // A bound of two billion longs with one element sent. The receiver's maximum is the length, 1,
    // not the bound, and no allocation reaches 4096 bytes.
    Tc tc(tcNew(tk_sequence, TC_long, 2000000000));
    long one = 5;
    veqSequence seq{1, 1, &one};
    any value{tc.get(), &seq};
    Compiled type(TC_any);
    Written w = marshalValue(type.compiled, &value, &ev);
    ASSERT_EQ(w.code, 0);
    veqtest::KernelAllocations watch;
    any back{};
    ASSERT_EQ(demarshalValue(type.compiled, w.bytes, &back, &ev), 0);
    // The received any's value is a new sequence; back as a whole is released by VEQD_FreeType
    // with TC_any.
    auto *received = static_cast<veqSequence *>(back._value);
    EXPECT_EQ(received->_maximum, 1u);
    EXPECT_EQ(static_cast<long *>(received->_buffer)[0], 5);
    for (size_t size : watch.sizes())
        EXPECT_LT(size, 4096u);
    VEQD_FreeType(&ev, &back, TC_any);
}

// An any whose received TypeCode describes an array larger than the host
// can hold is refused with an exception, not a bare failure code.
TEST_F(Walker, AReceivedArrayTooLargeForTheHostIsRefused) {
    Tc tc(tcNew(tk_array, TC_long, 0x7fffffff));
    Compiled tcType(TC_TypeCode);
    TypeCode sent = tc.get();
    // The TypeCode is marshalled on its own as a TypeCode value, and those bytes are then read as
    // an any; the array it describes must be refused as MARSHAL 30081.
    Written w = marshalValue(tcType.compiled, &sent, &ev);
    ASSERT_EQ(w.code, 0);
    Compiled type(TC_any);
    any back{};
    EXPECT_EQ(demarshalValue(type.compiled, w.bytes, &back, &ev), 1);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));
}

// A union read with its TypeCode has room for its largest case whichever
// case comes: the room a message gets beyond its bytes stays within an
// allowance (1 MiB), then 16 bytes for each byte the message holds, and a
// refusal comes before the block is taken.
TEST_F(Walker, AReceivedUnionsRoomIsBoundedByTheMessage) {
    // Every union sent takes the small long arm while its type also has the big octet arm. So the
    // bytes sent stay small while the room each union needs is at least bigCase.
    struct Case {
        const char *what;
        long bigCase;    // octets in the case that does not come
        unsigned count;  // unions in a sequence; 0: one union alone in the any
        bool accepted;
    };
    const Case cases[] = {
        {"a few within the allowance", 64 << 10, 8, true},
        {"a sequence far beyond it", 64 << 10, 64, false},
        {"one union far beyond it", 4 << 20, 0, false},
    };
    for (const Case &c : cases) {
        TypeCode un = tcNew(tk_union, "U", TC_long, TCREGULAR_CASE, 1, "l", TC_long, TCREGULAR_CASE, 2, "big",
                            tcNew(tk_array, TC_octet, c.bigCase), 0);
        // each is the in-memory size of one union, which holds room for the big arm whichever arm
        // is taken.
        size_t each = static_cast<size_t>(tcSize(un, &ev));
        Tc tc(c.count == 0 ? un : tcNew(tk_sequence, un, 0));
        // Enough zeroed words for count unions, or for one when the union stands alone.
        std::vector<unsigned long> storage((c.count == 0 ? 1 : c.count) * each / sizeof(long) + 1);
        auto *units = reinterpret_cast<char *>(storage.data());
        for (unsigned i = 0; i < (c.count == 0 ? 1 : c.count); ++i) {
            // Word 0 is the discriminator, where 1 selects the long arm; word 1 is that long, i +
            // 7.
            reinterpret_cast<long *>(units + i * each)[0] = 1;
            reinterpret_cast<long *>(units + i * each)[1] = i + 7;
        }
        // The sequence borrows units as its buffer and is never freed, since units belongs to
        // storage.
        veqSequence seq{c.count, c.count, units};
        any value{tc.get(), c.count == 0 ? static_cast<void *>(units) : &seq};
        Compiled type(TC_any);
        Written w = marshalValue(type.compiled, &value, &ev);
        ASSERT_EQ(w.code, 0) << c.what;
        veqtest::KernelAllocations watch;
        any back{};
        // With 64 KiB arms, 8 unions need about 512 KiB, inside the 1 MiB allowance. 64 need about
        // 4 MiB, far past 1 MiB plus 16 bytes for each of the few hundred bytes sent. A single 4
        // MiB union fails alone.
        long code = demarshalValue(type.compiled, w.bytes, &back, &ev);
        if (c.accepted) {
            ASSERT_EQ(code, 0) << c.what;
            auto *received = static_cast<veqSequence *>(back._value);
            ASSERT_EQ(received->_length, c.count) << c.what;
            // The second union's long, 1 + 7 = 8, lies one union size, each, into the buffer.
            EXPECT_EQ(reinterpret_cast<long *>(static_cast<char *>(received->_buffer) + each)[1], 8) << c.what;
            VEQD_FreeType(&ev, &back, TC_any);
        } else {
            EXPECT_EQ(code, 1) << c.what;
            EXPECT_TRUE(raised(&ev, "INTERNAL", 30081)) << c.what;
            // On a refusal every allocation stays under 1 MiB, so the large block was never taken.
            for (size_t size : watch.sizes())
                EXPECT_LT(size, 1u << 20) << c.what;
        }
    }
}

TEST_F(Walker, UnionsWithoutAMatchingCaseAreRefused) {
    // union switch (short) { case 1: long l; } without default
    veqcsr_union_case cases[] = {{1, {1, const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>("\3"))}}};
    // A hand-made union plan with one case, label 1, and no default, so discriminator 2 has no
    // arm.
    veqcsr_Union_Attributes attr{-1, 1, cases};
    HandPlan plan({0xC0 | CSR_OP_ESCAPE, CSR_OP_UNION, 0, CSR_OP_SHORT}, {&attr});
    struct {
        short d;
        long l;
    } value{2, 5};
    // d = 2 matches no case: message 515 and MARSHAL 30082.
    EXPECT_EQ(marshalValue(&plan.compiled, &value, &ev).code, 1);
    EXPECT_EQ(veqdLastErrorMessage(), 515);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30082));
    value.d = 1;
    Written w = marshalValue(&plan.compiled, &value, &ev);
    ASSERT_EQ(w.code, 0);
    // With d = 1 the long arm is taken, and the whole byte stream is pinned.
    EXPECT_EQ(w.bytes, (Bytes{1, 0, 1, 0, 5, 0, 0, 0}));

    // A discriminator of a size no discriminator has.
    HandPlan odd({0xC0 | CSR_OP_ESCAPE, CSR_OP_UNION, 0, CSR_OP_FLOAT}, {&attr});
    // The same attributes with a float discriminator are refused with message 528 and MARSHAL
    // 30081.
    EXPECT_EQ(marshalValue(&odd.compiled, &value, &ev).code, 1);
    EXPECT_EQ(veqdLastErrorMessage(), 528);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));
}

TEST_F(Walker, EnvironmentValuesCarryTheirException) {
    // An Environment is a value too. With no exception it marshals to the single word 1, and a
    // system exception carries its name and minor code across.
    HandPlan plan({0xC0 | CSR_OP_ENVIRONMENT});
    Environment none{};
    Written w = marshalValue(&plan.compiled, &none, &ev);
    ASSERT_EQ(w.code, 0);
    EXPECT_EQ(words(w.bytes), (std::vector<uint32_t>{1}));

    Environment system{};
    veqdError(&system, "TRANSIENT", 3, VEQD_COMPLETED_NO, "test", 0, 0, 0, 0);
    w = marshalValue(&plan.compiled, &system, &ev);
    ASSERT_EQ(w.code, 0);
    Environment back{};
    ASSERT_EQ(demarshalValue(&plan.compiled, w.bytes, &back, &ev), 0);
    EXPECT_EQ(back._major, SYSTEM_EXCEPTION);
    // The name comes back scoped, ::StExcep::TRANSIENT, though it was raised as TRANSIENT.
    EXPECT_STREQ(back.exception._exception_name, "::StExcep::TRANSIENT");
    EXPECT_EQ(static_cast<veqdStExcep *>(back.exception._params)->minor, 3u);
    char *name = back.exception._exception_name;
    veqExceptionFree(&back);
    VEQFree(name);
    veqExceptionFree(&system);

    // A kind other than 1, 2 or 3 is refused.
    EXPECT_EQ(demarshalValue(&plan.compiled, Bytes{1, 0, 0, 0, 9, 0, 0, 0}, &back, &ev), 1);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));
}

TEST_F(Walker, ForeignValuesGoThroughTheirMarshalers) {
    // The static marshaler gets 16 both as text and as its argument. The plan bound to it must
    // send exactly 16 octets and read them back unchanged.
    veqcsr_ForeignStatic_Attributes octets{const_cast<char *>("octets"), veqcsr_static_foreign_octet_marshaler,
                                           const_cast<char *>("16"), reinterpret_cast<void *>(16)};
    veqcsr_Foreign_Attributes bound{veqcsr_Compiled, 1, &octets, nullptr};
    HandPlan plan({0xC0 | CSR_OP_ESCAPE, 36, 16, 1, 0}, {&bound});
    unsigned char value[16];
    for (int i = 0; i < 16; ++i)
        value[i] = static_cast<unsigned char>(i);
    Written w = marshalValue(&plan.compiled, value, &ev);
    ASSERT_EQ(w.code, 0);
    // 16 octets and one byte more; any other size means the marshaler wrote more or less than its
    // 16.
    ASSERT_EQ(w.bytes.size(), 17u) << "exactly 16 octets";
    unsigned char back[16]{};
    ASSERT_EQ(demarshalValue(&plan.compiled, w.bytes, back, &ev), 0);
    EXPECT_EQ(std::memcmp(back, value, 16), 0);

    // The same static marshaler without veqcsr_Compiled in the first field is refused with MARSHAL
    // 30085.
    veqcsr_Foreign_Attributes unbound{0, 1, &octets, nullptr};
    HandPlan notBound({0xC0 | CSR_OP_ESCAPE, 36, 16, 1, 0}, {&unbound});
    EXPECT_EQ(marshalValue(&notBound.compiled, value, &ev).code, 1);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30085));

    // A dynamic marshaler found by class name: the base class raises.
    veqcsr_ForeignDynamic_Attributes base{const_cast<char *>("VEQDForeignMarshaler"), 0, 0, const_cast<char *>("")};
    // There is no static marshaler here, so the dynamic one is looked up by class name; the base
    // class itself raises INTERNAL 30002.
    veqcsr_Foreign_Attributes dynamic{0, 0, nullptr, &base};
    HandPlan byClass({0xC0 | CSR_OP_ESCAPE, 36, 16, 1, 0}, {&dynamic});
    EXPECT_EQ(marshalValue(&byClass.compiled, value, &ev).code, 1);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30002));
    veqcsr_ForeignDynamic_Attributes missing{const_cast<char *>("NoSuchMarshaler"), 0, 0, const_cast<char *>("")};
    // byClass was built with &dynamic, so swapping dynamicInfo makes the same plan look up a class
    // that does not exist. That gives message 530 and MARSHAL 30047.
    dynamic.dynamicInfo = &missing;
    EXPECT_EQ(marshalValue(&byClass.compiled, value, &ev).code, 1);
    EXPECT_EQ(veqdLastErrorMessage(), 530);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30047));
}

} // namespace
