// TypeCode constants as C: the text of each kind, predefined TypeCodes
// named instead of written, nested TypeCodes written once per output, names
// of anonymous TypeCodes from their content, and the predefined constants.
#include "tcsupport.h"

#include <regex>
#include <set>
#include <string>

namespace {

using tctest::streamText;

// Checks the C text that veqtemitTcConstant writes for a TypeCode built with tcNew, comparing it
// with a literal, a golden file or a regex match. Each test writes into a memory stream, either
// through the constant helper or by calling the emitter directly. The emitter returns a list of
// the TypeCodes it has written. Passing that list into the next call lets a later constant refer
// to earlier ones instead of defining them again; the helper frees it after one call. Anonymous
// nested TypeCodes are named from their content, so some tests reset the compile and expect equal
// text.
class TcConst : public veqctest::Compile {
  protected:
    // The constant's text in an output of its own.
    std::string constant(TypeCode tc, const char *name) {
        // No earlier written list is passed (nullptr), so the text stands alone and every nested
        // TypeCode it needs is defined inside it.
        return streamText([&](FILE *out) {
            TypeCode *written = veqtemitTcConstant(tc, out, name, nullptr);
            // The returned written list belongs to the caller. It is released at once because no
            // later call reuses it here.
            TCFree(written);
        });
    }

    // Every kind in one struct: objref, bounded string, pointer to self,
    // foreign, array of arrays, zero-origin enum, unions over short and long.
    static TypeCode everyKind() {
        // Mode is marked zero-origin, so the golden text covers that variant of tk_enum as well as
        // the plain one.
        TypeCode mode = tcSetZeroOriginEnum(tcNew(tk_enum, "Mode", "on", "off", nullptr), nullptr, 1);
        // V switches on short, with the negative label -2 and a default arm. W below switches on
        // long. Together they cover labels of two discriminator widths.
        TypeCode overShort = tcNew(tk_union, "V", tcNew(tk_short), TCREGULAR_CASE, -2, "s", TC_long,
                                   TCDEFAULT_CASE, 0, "d", TC_double, 0);
        TypeCode overLong = tcNew(tk_union, "W", tcNew(tk_long), TCREGULAR_CASE, -1, "l", TC_long, 0);
        // The self member reaches All through tk_self inside a pointer, and grid nests one array
        // in another. The golden text therefore includes nested and self-referring members.
        return tcNew(tk_struct, "All", "obj", tcNew(tk_objref, "::M::I"), "name", tcNew(tk_string, 5), "self",
                     tcNew(tk_pointer, tcNew(tk_self, "All")), "handle", tcNew(tk_foreign, "Handle", "C", 8),
                     "grid", tcNew(tk_array, tcNew(tk_array, TC_float, 3), 2), "mode", mode, "v", overShort,
                     "w", overLong, nullptr);
    }
};

// A fresh long TypeCode equals the predefined TC_long, so no structure is written: both TC__x and
// the #ifndef-guarded TC_x are plain macros for TC_long.
TEST_F(TcConst, APredefinedTypeIsOnlyNamed) {
    EXPECT_EQ(constant(tcNew(tk_long), "x"), "#define TC__x TC_long\n"
                                             "\n#ifndef TC_x\n#define TC_x TC_long\n#endif\n\n");
}

TEST_F(TcConst, EveryKindAsC) {
    // Any change to the text of any kind in everyKind shows up as a difference from the golden
    // file tcconst_kinds.txt.
    EXPECT_EQ(constant(everyKind(), "M_All"), veqctest::readFile(VEQC_TEST_GOLDEN "/tcconst_kinds.txt"));
}

TEST_F(TcConst, NamesStayTheSameInTheNextCompile) {
    std::string first = constant(everyKind(), "M_All");
    // Freeing the world and initialising again starts a new compile. Equal text then shows that
    // the anonymous names depend only on the TypeCodes, not on what an earlier compile created.
    veqtfreeWorld();
    veqtInitialiseVeqc();
    // The allocator is initialised again before everyKind builds new TypeCodes, the same reset
    // order used in the declaration tests.
    veqtinitMalloc(1);
    EXPECT_EQ(constant(everyKind(), "M_All"), first);
}

TEST_F(TcConst, AnEqualNestedTypeCodeIsWrittenOnce) {
    // The two sequences are separate tcNew results with equal content. Only one anonymous sequence
    // constant is defined, and both member entries take its address.
    TypeCode s = tcNew(tk_struct, "S", "a", tcNew(tk_sequence, tcNew(tk_long), 0), "b",
                       tcNew(tk_sequence, tcNew(tk_long), 0), nullptr);
    // The anonymous sequence is written first in its own _def guard, so the struct's member array
    // can refer to it. The 2 after the flags is rptCount, the struct's member count.
    EXPECT_EQ(constant(s, "S"), "#ifndef _VEQTC_FE8CA8EEsequence_def\n"
                                "#define _VEQTC_FE8CA8EEsequence_def\n"
                                "static struct {\n"
                                "   TCKind tag;\n"
                                "   short align;\n"
                                "   unsigned char version;\n"
                                "   unsigned char flags;\n"
                                "   TypeCode tc;\n"
                                "   long maxBound;\n"
                                "} _VEQTC_FE8CA8EEsequence = {tk_sequence, 8, 1, 0, TC_long, 0};\n"
                                "#endif /* _VEQTC_FE8CA8EEsequence_def */\n"
                                "#ifndef TC__S_def\n"
                                "#define TC__S_def\n"
                                "static struct TC__S__ {\n"
                                "   char *mbrName;\n"
                                "   TypeCode mbrTc;\n"
                                "} TC__S_[] = {\n"
                                "   \"a\",(TypeCode)&_VEQTC_FE8CA8EEsequence,\n"
                                "   \"b\",(TypeCode)&_VEQTC_FE8CA8EEsequence\n"
                                "};\n"
                                "static struct {\n"
                                "   TCKind tag;\n"
                                "   short align;\n"
                                "   unsigned char version;\n"
                                "   unsigned char flags;\n"
                                "   long rptCount;\n"
                                "   char *structName;\n"
                                "   struct TC__S__ *mbrs;\n"
                                "} TC__S = {tk_struct, 8, 1, 0, 2, \"S\", TC__S_};\n"
                                "#endif /* TC__S_def */\n"
                                "\n#ifndef TC_S\n#define TC_S (TypeCode)&TC__S\n#endif\n\n");
}

// The labels of a char union are character constants; those that cannot be
// written as themselves are octal escapes.
TEST_F(TcConst, UnionOverChar) {
    // 'a' can be written as itself. Newline and the single quote cannot, so the expected text
    // below has '\012' and '\047'.
    TypeCode u =
        tcNew(tk_union, "U", tcNew(tk_char), TCREGULAR_CASE, 'a', "x", TC_long, TCREGULAR_CASE, '\n', "y",
              TC_short, TCREGULAR_CASE, '\'', "q", TC_short, TCDEFAULT_CASE, 0, "z", TC_octet, 0);
    // Regular arms carry labelFlag 1 and the character. The default arm carries 2 and 0L. rptCount
    // 4 counts every arm, the default included. swTc is TC_char because the discriminator is
    // predefined.
    EXPECT_EQ(constant(u, "U"), "#ifndef TC__U_def\n"
                                "#define TC__U_def\n"
                                "static struct TC__U__ {\n"
                                "   long labelFlag;\n"
                                "   union {\n"
                                "   char c;\n"
                                "   unsigned short s;\n"
                                "   unsigned long l;\n"
                                "   } labelValue;\n"
                                "   char *mbrName;\n"
                                "   TypeCode mbrTc;\n"
                                "} TC__U_[] = {\n"
                                "   1, 'a',  \"x\", TC_long,\n"
                                "   1, '\\012',  \"y\", TC_short,\n"
                                "   1, '\\047',  \"q\", TC_short,\n"
                                "   2, 0L, \"z\", TC_octet\n"
                                "};\n"
                                "static struct {\n"
                                "   TCKind tag;\n"
                                "   short align;\n"
                                "   unsigned char version;\n"
                                "   unsigned char flags;\n"
                                "   long rptCount;\n"
                                "   char *unionName;\n"
                                "   TypeCode swTc;\n"
                                "   struct TC__U__ *mbrs;\n"
                                "} TC__U = {tk_union, 8, 1, 0, 4, \"U\", TC_char, TC__U_};\n"
                                "#endif /* TC__U_def */\n"
                                "\n#ifndef TC_U\n#define TC_U (TypeCode)&TC__U\n#endif\n\n");
}

TEST_F(TcConst, TheWrittenListCarriesFromCallToCall) {
    // A and B each hold an equal sequence of unbounded strings with bound 3, so B can reuse the
    // anonymous constant that A's call defined.
    TypeCode a = tcNew(tk_struct, "A", "s", tcNew(tk_sequence, tcNew(tk_string, 0), 3), nullptr);
    TypeCode b = tcNew(tk_struct, "B", "t", tcNew(tk_sequence, tcNew(tk_string, 0), 3), "u",
                       tcNew(tk_string, 9), nullptr);
    TypeCode *written = nullptr;
    std::string first = streamText([&](FILE *out) { written = veqtemitTcConstant(a, out, "A", written); });
    // After the first call the written list exists and is not empty: it holds at least the
    // sequence written for A.
    ASSERT_NE(written, nullptr);
    EXPECT_NE(written[0], nullptr);
    // Passing written back lets the emitter see the sequence already defined. Its result replaces
    // the list, which is freed once after both calls.
    std::string second = streamText([&](FILE *out) { written = veqtemitTcConstant(b, out, "B", written); });
    TCFree(written);
    std::smatch m;
    // The regex takes the anonymous sequence's name from its _def guard: _VEQTC_, eight hex
    // digits, then the kind.
    ASSERT_TRUE(std::regex_search(first, m, std::regex("#define (_VEQTC_[0-9A-F]{8}sequence)_def")));
    std::string name = m[1];
    // The second text must not define the sequence again. It must still refer to it by the same
    // name in B's member t.
    EXPECT_EQ(second.find("#define " + name + "_def"), std::string::npos);
    EXPECT_NE(second.find("\"t\",(TypeCode)&" + name + ",\n"), std::string::npos);
    EXPECT_NE(second.find("_VEQTC_"), std::string::npos); // the bounded string is new
}

// Bounds 18784 and 20328 hash to the same eight digits: the second string
// TypeCode gets the next label of its own, and each keeps its label.
TEST_F(TcConst, DifferentTypeCodesNeverShareAName) {
    // Wrapping the string in a sequence writes it as a nested anonymous constant whose name can be
    // captured. constant() carries no list, so each call names afresh.
    auto nameOf = [&](TypeCode tc) {
        std::string text = constant(tcNew(tk_sequence, tc, 0), "x");
        std::smatch m;
        std::regex_search(text, m, std::regex("(_VEQTC_[0-9A-F]{8}string)"));
        return std::string(m[1]);
    };
    // The bounds are asked in alternating order and each twice. Equal answers show that the label
    // of each does not depend on which was named first.
    EXPECT_EQ(nameOf(tcNew(tk_string, 18784)), "_VEQTC_C707AC41string");
    EXPECT_EQ(nameOf(tcNew(tk_string, 20328)), "_VEQTC_4A19F219string");
    EXPECT_EQ(nameOf(tcNew(tk_string, 18784)), "_VEQTC_C707AC41string");
    EXPECT_EQ(nameOf(tcNew(tk_string, 20328)), "_VEQTC_4A19F219string");
}

// Texts that are no identifiers stay valid C string literals.
TEST_F(TcConst, TextsAreEscapedInStringLiterals) {
    std::string text = constant(tcNew(tk_foreign, "H", "a\"b\\c\n", 4), "H");
    EXPECT_NE(text.find("} TC__H = {tk_foreign, 8, 1, 0, \"H\", \"a\\\"b\\\\c\\012\", 4};\n"),
              std::string::npos)
        << text;
}

TEST_F(TcConst, AMissingMemberTypeCodeIsTheNullTypeCode) {
    // A null member TypeCode is written as TC_null in the member array instead of as the address
    // of a constant.
    TypeCode s = tcNew(tk_struct, "S", "a", static_cast<TypeCode>(nullptr), nullptr);
    EXPECT_NE(constant(s, "S").find("   \"a\",TC_null\n"), std::string::npos);
}

TEST_F(TcConst, PredefinedConstants) {
    std::string text = streamText(veqtemitPredefinedTcConstants);
    // Predefined constants use VEQEXTERN instead of static, and their outer macro carries the
    // static_ prefix, as in TC_static_Object.
    EXPECT_NE(
        text.find(
            "#ifndef TC__static_Object_def\n"
            "#define TC__static_Object_def\n"
            "VEQEXTERN struct {\n"
            "   TCKind tag;\n"
            "   short align;\n"
            "   unsigned char version;\n"
            "   unsigned char flags;\n"
            "   char *interfaceId;\n"
            "} TC__static_Object = {tk_objref, 8, 1, 0, \"VEQObject\"};\n"
            "#endif /* TC__static_Object_def */\n"
            "\n#ifndef TC_static_Object\n#define TC_static_Object (TypeCode)&TC__static_Object\n#endif\n\n"),
        std::string::npos);
    // Only the start of this line is matched, since the member array's name follows the
    // description's name.
    EXPECT_NE(text.find("} TC__static_ConstDescription = {tk_struct, 8, 1, 0, 5, \"ConstantDescription\", "),
              std::string::npos);
    // 27 external constants; every inner constant is static and defined once.
    std::set<std::string> names;
    int definitions = 0;
    // Every definition is wrapped in a _def guard. A repeated name would leave the set smaller
    // than the count, so equal sizes show each is defined once.
    std::regex define("#define ([A-Za-z_0-9]+)_def\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), define); it != std::sregex_iterator();
         ++it) {
        ++definitions;
        names.insert((*it)[1]);
    }
    EXPECT_EQ(static_cast<size_t>(definitions), names.size());
    int external = 0;
    // Searching again from one past each match counts every VEQEXTERN, including adjacent ones.
    for (size_t at = text.find("VEQEXTERN "); at != std::string::npos; at = text.find("VEQEXTERN ", at + 1))
        ++external;
    EXPECT_EQ(external, 27);
    // rfind with start position 0 is a starts-with test, so each guarded name must carry one of
    // the two static prefixes.
    for (const std::string &n : names)
        EXPECT_TRUE(n.rfind("TC__static_", 0) == 0 || n.rfind("_VEQTC_static_", 0) == 0) << n;
}

} // namespace
