// Kind codes, and modifier lists and string sequences in the flat form and
// in one block: sizes, round trips, copies, comparison, dumps, and damaged
// stored lists.
#include "irtest.h"

#include "ircommon.h"
#include "veqtc.h"

#include <cstring>

namespace {

// The eight class names map to kinds 0 to 7, and 255 marks any other name, including an empty,
// null or longer one. Only the valid kinds map back to names.
TEST(KindCodes, NameTheEightDefinitionClasses) {
    const struct {
        const char *name;
        octet kind;
    } cases[] = {{"ConstantDef", 0}, {"TypeDef", 1},      {"ExceptionDef", 2}, {"InterfaceDef", 3},
                 {"ModuleDef", 4},   {"AttributeDef", 5}, {"OperationDef", 6}, {"ParameterDef", 7},
                 {"Container", 255}, {"", 255},           {"ModuleDefX", 255}, {nullptr, 255}};
    for (const auto &c : cases) {
        EXPECT_EQ(irKindFromClassName(c.name), c.kind) << (c.name ? c.name : "(null)");
        if (c.kind != 255) {
            EXPECT_STREQ(irClassNameFromKind(c.kind), c.name);
        }
    }
    // Kinds outside 0 to 7 give no name.
    EXPECT_EQ(irClassNameFromKind(8), nullptr);
    EXPECT_EQ(irClassNameFromKind(-1), nullptr);
}

// Modifier lists made from literal pairs.
struct Modifiers {
    std::vector<IRModifier> entries;
    IRModifierList list{};
    // The entries point at the literals, and the list header is set after the last push_back so
    // data() cannot have moved.
    Modifiers(std::initializer_list<std::pair<const char *, const char *>> pairs) {
        for (auto [name, value] : pairs)
            entries.push_back({const_cast<char *>(name), const_cast<char *>(value)});
        list = {entries.size(), entries.size(), entries.data()};
    }
};

// Whether every string of a list lies in the block that starts at its buffer.
bool inOneBlock(const IRModifierList &list, long textSize) {
    // The block is the entry array followed by textSize bytes of text. Every non-null string, zero
    // byte included, must lie inside it.
    auto *begin = reinterpret_cast<const char *>(list._buffer);
    const char *end = begin + list._length * sizeof(IRModifier) + textSize;
    for (unsigned long i = 0; i < list._length; ++i)
        for (const char *text : {list._buffer[i].name, list._buffer[i].value})
            if (text && (text < begin || text + std::strlen(text) >= end))
                return false;
    return true;
}

TEST(ModifierLists, RoundTripThroughTheFlatFormIntoOneBlock) {
    Modifiers source{{"a", "1"}, {"b", nullptr}};
    // 27 bytes: a 4-byte count, then "a" and "1" as a length word plus text and zero byte (6 bytes
    // each), "b" in 6 bytes, and the null value as length FFFFFFFF followed by one zero byte (5
    // bytes).
    ASSERT_EQ(irModifiersBufSize(&source.list), 27);
    std::vector<char> flat(27);
    ASSERT_EQ(irPutModifiers(flat.data(), &source.list), flat.data() + 27);
    EXPECT_EQ(hex(flat), "00 00 00 02 00 00 00 01 61 00 00 00 00 01 31 00 "
                         "00 00 00 01 62 00 FF FF FF FF 00");
    // Text size in the buffer: "a", "1" and "b" take 2 bytes each and the null value 1, giving 7.
    EXPECT_EQ(irModifierTextSizeInBuf(flat.data() + 4, flat.data() + 27, 2), 7);

    IRModifierList read{};
    // Reading returns the end of what it consumed and puts the array and all 7 text bytes in one
    // allocation, freed with the buffer alone.
    ASSERT_EQ(irGetModifiers(flat.data(), flat.data() + 27, &read), flat.data() + 27);
    ASSERT_EQ(read._length, 2u);
    EXPECT_EQ(read._maximum, 2u);
    EXPECT_STREQ(read._buffer[0].name, "a");
    EXPECT_STREQ(read._buffer[0].value, "1");
    EXPECT_STREQ(read._buffer[1].name, "b");
    EXPECT_EQ(read._buffer[1].value, nullptr);
    EXPECT_TRUE(inOneBlock(read, 7));
    EXPECT_TRUE(irEqualModifiers(read, source.list));
    VEQFree(read._buffer);

    IRModifierList empty{};
    // A null list and an empty list both store only the count word.
    EXPECT_EQ(irModifiersBufSize(nullptr), 4);
    EXPECT_EQ(irModifiersBufSize(&empty), 4);
    char four[4];
    ASSERT_EQ(irPutModifiers(four, nullptr), four + 4);
    ASSERT_EQ(irGetModifiers(four, four + 4, &read), four + 4);
    // Reading a zero count gives an empty list with no buffer.
    EXPECT_EQ(read._length, 0u);
    EXPECT_EQ(read._buffer, nullptr);
}

TEST(ModifierLists, CopiesAreOneBlockAndCompareByPairsInOrder) {
    Modifiers source{{"name", "value"}, {nullptr, "v"}, {"flag", nullptr}};
    // In memory a null string counts 0: "name" 5, "value" 6, the null name 0, "v" 2, "flag" 5, the
    // null value 0.
    EXPECT_EQ(irModifierTextSize(&source.list), 5 + 6 + 2 + 5);
    IRModifierList copy{};
    irCopyModifiers(&copy, &source.list);
    ASSERT_EQ(copy._length, 3u);
    EXPECT_EQ(copy._maximum, 3u);
    EXPECT_TRUE(inOneBlock(copy, irModifierTextSize(&source.list)));
    // The copy owns its text: its names are new pointers, not the source's.
    EXPECT_NE(copy._buffer[0].name, source.entries[0].name);
    EXPECT_TRUE(irEqualModifiers(copy, source.list));
    VEQFree(copy._buffer);

    irCopyModifiers(&copy, nullptr);
    EXPECT_EQ(copy._length, 0u);
    EXPECT_EQ(copy._buffer, nullptr);

    const struct {
        const char *what;
        Modifiers a, b;
        bool equal;
    } cases[] = {
        {"the same pairs", {{"a", "1"}, {"b", nullptr}}, {{"a", "1"}, {"b", nullptr}}, true},
        {"another order", {{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}, false},
        {"a null value and an empty one", {{"a", nullptr}}, {{"a", ""}}, false},
        {"two null values", {{"a", nullptr}}, {{"a", nullptr}}, true},
        {"another length", {{"a", "1"}}, {{"a", "1"}, {"a", "1"}}, false},
        {"two empty lists", {}, {}, true},
    };
    // Equality compares pairs in order and tells a null value from an empty one.
    for (const auto &c : cases)
        EXPECT_EQ(irEqualModifiers(c.a.list, c.b.list), c.equal) << c.what;
}

TEST(StringSequences, RoundTripCopyAndCompare) {
    char *strings[] = {const_cast<char *>("A::B"), nullptr, const_cast<char *>("")};
    _IDL_SEQUENCE_string source{3, 3, strings};
    // Strings use the same flat form: "A::B" takes 4 + 5, the null string 4 + 1 and the empty
    // string 4 + 1, plus the 4-byte count.
    ASSERT_EQ(irStringsBufSize(&source), 4 + 9 + 5 + 5);
    std::vector<char> flat(23);
    ASSERT_EQ(irPutStrings(flat.data(), &source), flat.data() + 23);
    // In the buffer the null string counts one byte, while in memory (the next check) it counts
    // none.
    EXPECT_EQ(irStringTextSizeInBuf(flat.data() + 4, flat.data() + 23, 3), 5 + 1 + 1);
    EXPECT_EQ(irStringTextSize(&source), 5 + 1);

    _IDL_SEQUENCE_string read{};
    ASSERT_EQ(irGetStrings(flat.data(), flat.data() + 23, &read), flat.data() + 23);
    ASSERT_EQ(read._length, 3u);
    EXPECT_STREQ(read._buffer[0], "A::B");
    EXPECT_EQ(read._buffer[1], nullptr);
    EXPECT_STREQ(read._buffer[2], "");
    EXPECT_TRUE(irEqualStrings(&read, &source));
    VEQFree(read._buffer);

    _IDL_SEQUENCE_string *copy = irCopyStrings(&source);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(irEqualStrings(copy, &source));
    // Changing the source after copying shows the copy kept its own text.
    strings[2] = const_cast<char *>("x");
    EXPECT_FALSE(irEqualStrings(copy, &source));
    // Now the sequences differ only in null against empty at index 1.
    strings[1] = const_cast<char *>("");
    strings[2] = const_cast<char *>("");
    EXPECT_FALSE(irEqualStrings(copy, &source)) << "null equals only null";
    VEQFree(copy->_buffer);
    VEQFree(copy);

    // Copying null still allocates an empty sequence, which compares equal to null.
    _IDL_SEQUENCE_string *empty = irCopyStrings(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->_length, 0u);
    EXPECT_TRUE(irEqualStrings(empty, nullptr));
    VEQFree(empty);
}

// Stored lists that must not be read: each is refused with an empty result,
// without reading outside the bytes or allocating for a count they cannot
// hold.
TEST(StoredLists, DamagedOnesAreRefused) {
    auto image = [](std::initializer_list<uint32_t> words) {
        Image i;
        i.words(words);
        return i;
    };
    const struct {
        const char *what;
        Image bytes;
    } cases[] = {
        {"no count", Image{}},
        {"a negative count", image({0xFFFFFFFF})},
        {"a count the bytes cannot hold", image({0x7FFFFFFF, 1, 0x61000000})},
        {"a string running past the end", image({1, 40, 0x61626300})},
        {"a length below -1", image({1, 0xFFFFFFFE, 0, 0})},
        {"a name without its value", Image(image({1})).text("a")},
        {"a text without its zero byte", image({1, 1, 0x61626364, 0xFFFFFFFF})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = c.bytes.bytes;
        char *begin = bytes.data();
        const char *end = begin + bytes.size();
        // The list starts with stale values so the test sees a refusal reset it to empty.
        IRModifierList modifiers{7, 7, nullptr};
        EXPECT_EQ(irGetModifiers(begin, end, &modifiers), nullptr);
        EXPECT_EQ(modifiers._length, 0u);
        EXPECT_EQ(modifiers._buffer, nullptr);
    }
    // A string sequence of one string is a valid form of "a name without its
    // value"; the other cases hold for both kinds.
    std::vector<char> bytes = image({2, 1, 0x61000000}).bytes;
    _IDL_SEQUENCE_string strings{7, 7, nullptr};
    EXPECT_EQ(irGetStrings(bytes.data(), bytes.data() + bytes.size(), &strings), nullptr);
    EXPECT_EQ(strings._length, 0u);
    EXPECT_EQ(irStringTextSizeInBuf(bytes.data() + 4, bytes.data() + bytes.size(), 2), -1);
}

class Dumps : public ::testing::Test {
protected:
    // Static because the sink is a plain function pointer with no context to carry.
    static inline std::string printed;
    static int VEQLINK sink(const char *text, size_t length) {
        printed.append(text, length);
        return static_cast<int>(length);
    }
    veqPrintSink *saved_ = nullptr;
    void SetUp() override {
        printed.clear();
        // The sink in place before the test is kept and restored in TearDown, so later tests print
        // as before.
        saved_ = VEQPrintSink;
        VEQPrintSink = sink;
    }
    void TearDown() override { VEQPrintSink = saved_; }
};

// "veqsuppress" is neither printed nor counted in the heading, so a list holding only it prints
// nothing. Each level indents two more spaces, a null name prints as "", and a null or empty value
// prints the name alone.
TEST_F(Dumps, ModifierListsHideTheSuppressModifier) {
    const struct {
        const char *what;
        Modifiers list;
        long level;
        const char *text;
    } cases[] = {
        {"suppress and x at level 1", {{"veqsuppress", nullptr}, {"x", "1"}}, 1, "  1 modifier:\n    x = 1\n"},
        {"suppress alone", {{"veqsuppress", "yes"}}, 3, ""},
        {"empty", {}, 0, ""},
        {"values, no value, empty value, null name",
         {{"a", "1"}, {"b", nullptr}, {"c", ""}, {nullptr, "2"}},
         0,
         "4 modifiers:\n  a = 1\n  b\n  c\n  \"\" = 2\n"},
    };
    for (const auto &c : cases) {
        printed.clear();
        irDumpModifiers(c.list.list, c.level);
        EXPECT_EQ(printed, c.text) << c.what;
    }
}

// The heading adds "s" to the label unless the count is one, so an empty label gives "s". A null
// string prints as "", and an empty sequence prints nothing.
TEST_F(Dumps, StringSequencesTakeThePluralFromTheirLabel) {
    char *two[] = {const_cast<char *>("::E1"), nullptr};
    char *one[] = {const_cast<char *>("ctx")};
    _IDL_SEQUENCE_string twoStrings{2, 2, two}, oneString{1, 1, one}, none{0, 0, nullptr};
    const struct {
        const _IDL_SEQUENCE_string *sequence;
        const char *label;
        long level;
        const char *text;
    } cases[] = {
        {&twoStrings, "raises", 0, "2 raises:\n  \"::E1\"\n  \"\"\n"},
        {&twoStrings, "context", 1, "  2 contexts:\n    \"::E1\"\n    \"\"\n"},
        {&oneString, "context", 0, "1 context:\n  \"ctx\"\n"},
        {&twoStrings, "", 0, "2 s:\n  \"::E1\"\n  \"\"\n"},
        {&none, "context", 0, ""},
    };
    for (const auto &c : cases) {
        printed.clear();
        irDumpStrings(c.sequence, c.label, c.level);
        EXPECT_EQ(printed, c.text) << c.label;
    }
}

} // namespace
