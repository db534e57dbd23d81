// Reading INI files: the syntax (tokens, values, continuations, comments),
// the INI flags, syntax errors with their message, value overflow, file
// lists and the word and file functions.
#include "dbcscodepage.h"
#include "iniobject.h"
#include "support.h"
#include "vequdbcs.h"
#include "vequtini.h"

#include <gtest/gtest.h>

#include "veq.h"

#include "kernelallocfaults.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using vequtest::Env;
using vequtest::Scratch;
using vequtest::captureStderr;

// Every section and key of an INI object as "section|key=value" lines
// (a section without keys as "section|"), sorted, joined by newlines.
std::string dump(VequtStab *ini) {
    std::vector<std::string> lines;
    // Sections and keys live in different tables, which keeps the nested walk from disturbing the
    // outer one.
    for (void *s = vequtstabFirst(ini, nullptr); s != nullptr; s = vequtstabNext(ini, nullptr)) {
        auto *section = static_cast<IniSection *>(s);
        bool any = false;
        for (void *k = vequtstabFirst(&section->keys, nullptr); k != nullptr;
             k = vequtstabNext(&section->keys, nullptr)) {
            auto *symbol = static_cast<IniSymbol *>(k);
            // Each symbol must point back to the section it is stored in.
            EXPECT_EQ(symbol->section, section);
            lines.push_back(std::string(section->name) + "|" + symbol->name + "=" + symbol->value);
            any = true;
        }
        // A section without keys still gets a line, so empty sections show up in the dump.
        if (!any)
            lines.push_back(std::string(section->name) + "|");
    }
    // Sorting makes the dump independent of hash order. Duplicates are kept, so repeated sections
    // and keys appear as separate lines.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    // The search resumes after the inserted text, so a replacement that contains from is never
    // rescanned.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Ini : public testing::Test {
  protected:
    Scratch scratch;
    VequtStab ini{};
    // The flags are captured before SetUp clears them, and TearDown restores them so no test leaks
    // its flags into another.
    uint32_t savedFlags = vequtGetINIFlags();

    void SetUp() override {
        vequtSetINIFlags(0);
        ASSERT_EQ(vequtcreateIni(&ini, 0), &ini);
    }
    void TearDown() override {
        vequt::freeIni(&ini);
        vequtSetINIFlags(savedFlags);
    }
    // Parses list (names relative to the scratch directory), answering the
    // result; standard error goes to *err with the scratch path shown as "@".
    int parse(const std::string &list, std::string *err, const char *variable = nullptr) {
        int result = -1;
        *err = captureStderr([&] { result = vequtparseIni(&ini, list.c_str(), variable); });
        *err = replaceAll(*err, scratch.dir() + "/", "@");
        return result;
    }
};

struct SyntaxCase {
    const char *title;
    std::string text;
    uint32_t flags;
    int result;
    const char *sections; // dump() of the object
    const char *err;      // standard error, the file shown as "@t.ini"
};

// Lets gtest show a failing case by its title instead of dumping the struct's bytes.
void PrintTo(const SyntaxCase &c, std::ostream *out) {
    *out << c.title;
}

class IniSyntax : public Ini, public testing::WithParamInterface<SyntaxCase> {};

TEST_P(IniSyntax, FileGivesSectionsKeysAndValues) {
    const SyntaxCase &c = GetParam();
    // Flags are set before parsing, because the parse follows the flags in force when it runs.
    vequtSetINIFlags(c.flags);
    scratch.write("t.ini", c.text);
    std::string err;
    EXPECT_EQ(parse(scratch.path("t.ini"), &err), c.result);
    EXPECT_EQ(dump(&ini), c.sections);
    EXPECT_EQ(err, c.err);
}

// A 4094-character value plus one blank gives 4095 characters. In the overflow test, the word y no
// longer fits, so it is reported and the value stops there.
const std::string kLong(4094, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, IniSyntax,
    testing::Values(
        SyntaxCase{"blank runs become one blank, outer blanks kept", "[a]\nk = v w  x \n", 0, 0, "[a]|k= v w x \n", ""},
        SyntaxCase{"tabs are blanks too", "[a]\nk\t=\tv\t \tw\n", 0, 0, "[a]|k= v w\n", ""},
        SyntaxCase{"empty value", "[a]\nk =\n", 0, 0, "[a]|k=\n", ""},
        SyntaxCase{"an equals sign inside a value", "[a]\nk==v\n", 0, 0, "[a]|k==v\n", ""},
        SyntaxCase{"continuation after a blank", "[a]\nk = a \\\n b\n", 0, 0, "[a]|k= a  b\n", ""},
        SyntaxCase{"continuation inside a word", "[a]\nk = a\\\nb\n", 0, 0, "[a]|k= ab\n", ""},
        SyntaxCase{"continuation with blanks before its newline", "[a]\nk = a\\  \t\nb\n", 0, 0, "[a]|k= ab\n", ""},
        SyntaxCase{"backslashes, quotes and semicolons are plain", "[a]\nk = c:\\dir\\file ; \"x\"\n", 0, 0,
                   "[a]|k= c:\\dir\\file ; \"x\"\n", ""},
        SyntaxCase{"a final backslash joins the next line", "[a]\nk = d:\\dir\\\nX=1\n", 0, 0, "[a]|k= d:\\dirX=1\n", ""},
        SyntaxCase{"a continuation ends a word of other characters", "[a]\nk = c:\\\nx\n", 0, 0, "[a]|k= c:x\n", ""},
        SyntaxCase{"a header alone makes no section", "[a]\n", 0, 0, "", ""},
        SyntaxCase{"a header followed by a header makes no section", "[a]\n[b]\nk=v\n", 0, 0, "[b]|k=v\n", ""},
        SyntaxCase{"a blank line makes an empty section", "[a]\n\n[b]\nk=v\n", 0, 0, "[a]|\n[b]|k=v\n", ""},
        SyntaxCase{"a blank after the header", "[a] \nk=v\n", 0, 0, "[a]|k=v\n", ""},
        SyntaxCase{"blank lines before the first header", "\n\n[a]\nk=v\n", 0, 0, "[a]|k=v\n", ""},
        SyntaxCase{"keys with blanks around them inside a section", "[a]\n k = 1\n j= 2\nl =3\n", 0, 0,
                   "[a]|j= 2\n[a]|k= 1\n[a]|l=3\n", ""},
        SyntaxCase{"a key named like a keyword", "[a]\n__keyword__ = 5\n", 0, 0, "[a]|__keyword__= 5\n", ""},
        SyntaxCase{"comment lines count as lines", "; c\n[a]\n; c = 2\nk v\n", 0, 1, "[a]|\n",
                   "syntax error in @t.ini at line 4: v\n"},
        SyntaxCase{"carriage returns before line feeds are dropped", "[a]\r\nk = v\r\nj = a\rb\r\n", 0, 0,
                   "[a]|j= a\rb\n[a]|k= v\n", ""},
        SyntaxCase{"a NUL ends the file", std::string("[a]\nk=v\n\0[b\n", 12), 0, 0, "[a]|k=v\n", ""},
        SyntaxCase{"repeated sections and keys without flags", "[a]\nk=1\nk=2\n[a]\nk=3\nj=4\n", 0, 0,
                   "[a]|j=4\n[a]|k=1\n[a]|k=2\n[a]|k=3\n", ""},
        SyntaxCase{"repeated keys keep their first value", "[a]\nk=1\nk=2\n[a]\nk=3\nj=4\n", 2, 0, "[a]|j=4\n[a]|k=1\n", ""},
        SyntaxCase{"repeated keys take the last value", "[a]\nk=1\nk=2\n[a]\nk=3\nj=4\n", 1, 0, "[a]|j=4\n[a]|k=3\n", ""},
        SyntaxCase{"replacing wins over keeping", "[a]\nk=1\nk=2\n", 3, 0, "[a]|k=2\n", ""},
        SyntaxCase{"a blank inside a header", "[a b]\n", 0, 1, "", "syntax error in @t.ini at line 1: [\n"},
        SyntaxCase{"a line of blanks", "  \n[a]\n", 0, 1, "", "syntax error in @t.ini at line 1:  \n"},
        SyntaxCase{"a comment not at the start of its line", "[a]\n  ; c\n", 0, 1, "[a]|\n",
                   "syntax error in @t.ini at line 2: ;\n"},
        SyntaxCase{"an empty file", "", 0, 1, "", "syntax error in @t.ini at line 1: \n"},
        SyntaxCase{"comments only", "; one\n; two\n", 0, 1, "", "syntax error in @t.ini at line 3: \n"},
        SyntaxCase{"a last key line without its newline", "[a]\nk=v", 0, 1, "[a]|\n",
                   "syntax error in @t.ini at line 2: \n"},
        SyntaxCase{"a key before the first section", "k=v\n[a]\n", 0, 1, "", "syntax error in @t.ini at line 1: k\n"},
        SyntaxCase{"a key without an equals sign", "[a]\nk=1\nj\n", 0, 1, "[a]|k=1\n",
                   "syntax error in @t.ini at line 4: \n\n"},
        SyntaxCase{"a line starting with an equals sign", "[a]\n=v\n", 0, 1, "[a]|\n",
                   "syntax error in @t.ini at line 2: =\n"},
        SyntaxCase{"text after a header", "[a]x\n", 0, 1, "", "syntax error in @t.ini at line 1: x\n"},
        SyntaxCase{"earlier sections stay after an error", "[a]\nk=1\n[b]\nj 2\n", 0, 1, "[a]|k=1\n[b]|\n",
                   "syntax error in @t.ini at line 4: 2\n"}));

// Neither y nor z enters the value, only y is reported, and parsing continues to j on the next
// line.
TEST_F(Ini, OverflowKeepsTheValueBelowTheBufferAndReadsOn) {
    scratch.write("t.ini", "[a]\nk=" + kLong + " y z\nj=1\n");
    std::string err;
    EXPECT_EQ(parse(scratch.path("t.ini"), &err), 0);
    EXPECT_EQ(err, "Buffer overflow at word y in line 2 of @t.ini\n");
    EXPECT_EQ(vequtgetValueFromSection(&ini, "[a]", "k"), kLong + " ");
    EXPECT_STREQ(vequtgetValueFromSection(&ini, "[a]", "j"), "1");
}

// Section names include their brackets, so "a" finds nothing.
TEST_F(Ini, LookupsFindTheFirstSectionAndValueOfAName) {
    scratch.write("t.ini", "[a]\nk=1\nk=2\n[b]\nj=3\nk=4\n[a]\nj=5\n");
    std::string err;
    ASSERT_EQ(parse(scratch.path("t.ini"), &err), 0);
    // The section lookup reaches only the first "[a]", so j, which lives in the second "[a]", is
    // not found there.
    EXPECT_STREQ(vequtgetValueFromSection(&ini, "[a]", "k"), "1");
    EXPECT_EQ(vequtgetValueFromSection(&ini, "[a]", "j"), nullptr);
    EXPECT_EQ(vequtgetValueFromSection(&ini, "a", "k"), nullptr);
    EXPECT_EQ(vequtgetValueFromSection(&ini, "[c]", "k"), nullptr);
    // Both "[a]" sections hash before "[b]", so the second "[a]" is the
    // first section in iteration order that has j.
    EXPECT_STREQ(vequtgetValue(&ini, "j"), "5");
    EXPECT_STREQ(vequtgetValue(&ini, "k"), "1");
    EXPECT_EQ(vequtgetValue(&ini, "none"), nullptr);
}

// The values are handed over as heap copies made with VEQMalloc.
TEST_F(Ini, AddedSymbolsFollowTheFlags) {
    scratch.write("t.ini", "[a]\nk=1\n");
    std::string err;
    ASSERT_EQ(parse(scratch.path("t.ini"), &err), 0);
    auto heap = [](const char *text) {
        auto *copy = static_cast<char *>(VEQMalloc(std::strlen(text) + 1));
        return std::strcpy(copy, text);
    };
    vequtSetINIFlags(VEQUT_INI_REPLACE);
    char key[] = "k";
    // Under REPLACE, an existing k takes the new value.
    vequtaddSymbolToSection(&ini, "[a]", key, heap("2"));
    EXPECT_STREQ(vequtgetValueFromSection(&ini, "[a]", "k"), "2");
    vequtSetINIFlags(0);
    // With flags 0, a new key j is added to the section.
    vequtaddSymbolToSection(&ini, "[a]", heap("j"), heap("3"));
    EXPECT_STREQ(vequtgetValueFromSection(&ini, "[a]", "j"), "3");
    char other[] = "x";
    char value[] = "unused";
    // "[none]" names no section, so nothing is added, and the dump shows only [a].
    vequtaddSymbolToSection(&ini, "[none]", other, value);
    EXPECT_EQ(dump(&ini), "[a]|j=3\n[a]|k=2\n");
}

// A single bucket still holds both sections. The null-object calls answer nullptr and 0 rather
// than failing.
TEST_F(Ini, OneBucketObjectsWork) {
    VequtStab small{};
    ASSERT_EQ(vequtcreateIni(&small, 1), &small);
    scratch.write("t.ini", "[a]\nk=1\n[b]\nk=2\n");
    std::string err = captureStderr([&] { EXPECT_EQ(vequtparseIni(&small, scratch.path("t.ini").c_str(), nullptr), 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(dump(&small), "[a]|k=1\n[b]|k=2\n");
    vequt::freeIni(&small);
    EXPECT_EQ(vequtcreateIni(nullptr, 23), nullptr);
    EXPECT_EQ(vequtparseIni(nullptr, "t.ini", nullptr), 0);
}

// ---- file lists ----

TEST_F(Ini, FilesOfAListNeverShareALine) {
    // Each case parses a.ini and b.ini as one list, checking whether a line left open at a.ini's
    // end joins b.ini's first line.
    struct Case {
        const char *a;
        const char *b;
        int result;
        const char *sections;
        const char *err;
    } cases[] = {
        {"[a]\nk=1", "[b]\nj=2\n", 0, "[a]|k=1\n[b]|j=2\n", ""},
        // The last file keeps the rule: a key line needs its newline.
        {"[a]\nk=1", "[b]\nj=2", 1, "[a]|k=1\n[b]|\n", "syntax error in @b.ini at line 2: \n"},
        {"[a]\nk = x \\\n", "[b]\nj=2\n", 0, "[a]|k= x \n[b]|j=2\n", ""},
        {"[a]\nk=1\n; comment", "[b]\nj=2\n", 0, "[a]|k=1\n[b]|j=2\n", ""},
        // Otherwise the parse goes on: b's first lines belong to a's section.
        {"[a]", "j=2\n", 0, "[a]|j=2\n", ""},
        {"[a]\nk=1\n", "j=2\n", 0, "[a]|j=2\n[a]|k=1\n", ""},
    };
    for (const Case &c : cases) {
        // The object is freed and recreated per case so sections never accumulate across cases.
        vequt::freeIni(&ini);
        vequtcreateIni(&ini, 23);
        scratch.write("a.ini", c.a);
        scratch.write("b.ini", c.b);
        std::string err;
        EXPECT_EQ(parse(scratch.path("a.ini") + " " + scratch.path("b.ini"), &err), c.result) << c.a;
        EXPECT_EQ(dump(&ini), c.sections) << c.a;
        EXPECT_EQ(err, c.err) << c.a;
    }
}

// The missing file, the directory and the 300-character word are each reported and skipped. The
// list still answers 0 because a.ini was read.
TEST_F(Ini, FilesThatCannotBeOpenedAreReportedAndSkipped) {
    scratch.write("a.ini", "[a]\nk=1\n");
    std::string longWord(300, 'w');
    std::string err;
    EXPECT_EQ(parse("missing.ini " + scratch.path("a.ini") + " " + scratch.dir() + " " + longWord, &err), 0);
    EXPECT_EQ(err, "Could not open configuration file missing.ini\n"
                   "Could not open configuration file " + scratch.dir() + "\n"
                   "Could not open configuration file " + longWord + "\n");
    EXPECT_EQ(dump(&ini), "[a]|k=1\n");

    // A semicolon separates list words, and a list in which no file opens answers 1.
    EXPECT_EQ(parse("none.ini ; other.ini", &err), 1);
    EXPECT_EQ(err, "Could not open configuration file none.ini\nCould not open configuration file other.ini\n");
    // A list with no words answers 1 without any message.
    EXPECT_EQ(parse("  ;  ", &err), 1);
    EXPECT_EQ(err, "");
}

// The variable lists directories separated by ';'. d1 does not exist, so x.ini is found in d2.
TEST_F(Ini, ListWordsAreSearchedAlongTheVariable) {
    scratch.write("d2/x.ini", "[x]\nk=1\n");
    Env env;
    env.set("VEQUTEST_DIRS", scratch.path("d1") + ";" + scratch.path("d2"));
    std::string err;
    EXPECT_EQ(parse("x.ini", &err, "VEQUTEST_DIRS"), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(dump(&ini), "[x]|k=1\n");
}

// ---- words and files ----

TEST(IniWords, SkipAndSplitAtWhiteSpaceAndSemicolons) {
    EXPECT_EQ(vequtskipws(nullptr), nullptr);
    EXPECT_EQ(vequtskipws(" ; \t\n"), nullptr);
    EXPECT_STREQ(vequtskipws(" ;\t a b"), "a b");
    // Each case gives the word copied up to the first separator and the rest after the separators
    // are skipped. A leading blank yields an empty word.
    struct Case {
        const char *text;
        const char *word;
        const char *rest;
    } cases[] = {
        {"abc def", "abc", "def"}, {"abc;def", "abc", "def"}, {"abc ;; def", "abc", "def"},
        {"abc", "abc", nullptr},   {"abc  ", "abc", nullptr},  {" abc", "", "abc"},
        {"", "", nullptr},         {nullptr, "", nullptr},
    };
    for (const Case &c : cases) {
        char word[64] = "junk";
        char *rest = vequtnextword(c.text, word);
        EXPECT_STREQ(word, c.word) << (c.text ? c.text : "NULL");
        if (c.rest == nullptr)
            EXPECT_EQ(rest, nullptr) << c.text;
        else
            EXPECT_STREQ(rest, c.rest) << c.text;
    }
}

// Code page 932 is loaded through the environment, and the same variable is cleared and reloaded
// at the end so later tests see the default.
TEST(IniWords, DoubleByteCharactersNeverSeparate) {
    Env env;
    env.set(VEQU_CODEPAGE_VARIABLE, "932");
    vequdbcsReloadCodePage();
    char word[16];
    // 0x81 0x20 is one character whose trail byte is a blank.
    EXPECT_STREQ(vequtnextword("\x81\x20" "b c", word), "c");
    EXPECT_STREQ(word, "\x81\x20" "b");
    // A lead byte keeps its trail byte from being skipped as a separator.
    EXPECT_STREQ(vequtskipws(" \x81\x3b"), "\x81\x3b");
    env.set(VEQU_CODEPAGE_VARIABLE, nullptr);
    vequdbcsReloadCodePage();
}

// A readable file counts as existing; a missing path, a directory and a null name do not.
TEST(IniFiles, ReadableFilesExistDirectoriesDoNot) {
    Scratch scratch;
    EXPECT_EQ(vequtfexists(scratch.write("f", "x").c_str()), 1);
    EXPECT_EQ(vequtfexists(scratch.path("missing").c_str()), 0);
    EXPECT_EQ(vequtfexists(scratch.dir().c_str()), 0);
    EXPECT_EQ(vequtfexists(nullptr), 0);
}

// The working directory is the scratch directory, and the dirs "a" and "b" are separated by a
// blank and a semicolon.
TEST(IniFiles, SearchTriesTheNameThenEachDirectoryInOrder) {
    Scratch scratch;
    vequtest::InDir in(scratch.dir());
    Env env;
    env.set("VEQUTEST_DIRS", "a ;b");
    char path[255];
    // On a miss, the result is nullptr and path holds the last candidate tried, here "b/x.ini".
    EXPECT_EQ(vequtsearchFile("x.ini", path, "VEQUTEST_DIRS"), nullptr);
    EXPECT_STREQ(path, "b/x.ini");
    scratch.write("b/x.ini", "");
    EXPECT_STREQ(vequtsearchFile("x.ini", path, "VEQUTEST_DIRS"), "b/x.ini");
    scratch.write("a/x.ini", "");
    EXPECT_STREQ(vequtsearchFile("x.ini", path, "VEQUTEST_DIRS"), "a/x.ini");
    scratch.write("x.ini", "");
    EXPECT_STREQ(vequtsearchFile("x.ini", path, "VEQUTEST_DIRS"), "x.ini");
    EXPECT_STREQ(vequtsearchFile("y.ini", path, nullptr), nullptr);
    EXPECT_STREQ(path, "y.ini");
    // A name from the root is tried as it stands only.
    env.set("VEQUTEST_DIRS", scratch.dir());
    // A name from the root is tried as it stands only, so the directory list is never used for it.
    EXPECT_EQ(vequtsearchFile("/x.ini", path, "VEQUTEST_DIRS"), nullptr);
    EXPECT_STREQ(path, "/x.ini");
    // Candidates too long for the 255-byte buffer are not tried.
    std::filesystem::remove(scratch.path("x.ini"));
    // 250 characters plus "/x.ini" make 256, too long for the buffer, so that candidate is passed
    // over and "b/x.ini" is found.
    std::string deep(250, 'a');
    scratch.write(deep + "/x.ini", "");
    env.set("VEQUTEST_DIRS", deep + " b");
    EXPECT_STREQ(vequtsearchFile("x.ini", path, "VEQUTEST_DIRS"), "b/x.ini");
    std::string longName(255, 'n');
    scratch.write(longName, "");
    // 255 characters plus the terminator need 256 bytes, so the name is not tried even though the
    // file exists.
    EXPECT_EQ(vequtsearchFile(longName.c_str(), path, nullptr), nullptr);
}

} // namespace

namespace {

TEST_F(Ini, EachFailedAllocationEndsTheParseWithoutDamage) {
    scratch.write("a.ini", "[a]\nk = v\n[b]\nj=1\nk=2\n");
    scratch.write("b.ini", "[c]\nk=3\n");
    std::string list = scratch.path("a.ini") + " " + scratch.path("b.ini");
    int result = 1;
    veqtest::KernelAllocations memory;
    // The body runs once per turn n with allocation failures applied. result keeps the last run's
    // value, and the count answered must reach 10.
    long allocations = veqtest::failInTurn(
        memory,
        [&](long n) {
            VequtStab list1{};
            // The object is created through memory.aside, apart from the parse whose allocations
            // are under test.
            memory.aside([&] { vequtcreateIni(&list1, 23); });
            std::string err = captureStderr([&] { result = vequtparseIni(&list1, list.c_str(), nullptr); });
            // No failed allocation may print a message.
            EXPECT_EQ(err, "") << n;
            // Whatever was entered before the failure is whole.
            std::string entered = dump(&list1);
            // Only a complete parse is compared with the full content. A failed one must still
            // dump, walk and free without damage.
            if (result == 0) {
                EXPECT_EQ(entered, "[a]|k= v\n[b]|j=1\n[b]|k=2\n[c]|k=3\n") << n;
            }
            vequt::freeIni(&list1);
        },
        veqtest::Failing::only, 200);
    EXPECT_EQ(result, 0);
    EXPECT_GE(allocations, 10);
}

} // namespace
