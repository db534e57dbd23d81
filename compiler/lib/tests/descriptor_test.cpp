// Method descriptors: letters of the built-in table, descriptor files and
// the descriptor text of a method.
#include "support.h"

#include <cstring>
#include <string>

namespace {

using veqctest::Compile;
using veqctest::newEntry;
using veqctest::writeFile;

// Each test gets a new table holding the default descriptor letters and an arena of 512 for
// attribute records; none of the tests below free them.
class Descriptors : public Compile {
protected:
    void SetUp() override {
        Compile::SetUp();
        // The table is zeroed first so that veqtcreateStab starts from known fields rather than
        // whatever the member held.
        std::memset(&table_, 0, sizeof table_);
        // Rows are sized as VEQTDescRecord, which is why the tests can cast what veqtgetEntry
        // returns to that type and read letter and size.
        veqtcreateStab(&table_, 167, static_cast<int32_t>(sizeof(VEQTDescRecord)));
        veqtsetDefaultDesc(&table_);
        veqtcreateMemBuf(&arena_, 512, 0);
    }

    Entry *argument(const char *type, int direction) {
        Entry *arg = newEntry(VEQTArgumentE, "a");
        arg->u.decl.typeText = const_cast<char *>(type);
        arg->u.decl.direction = static_cast<unsigned char>(direction);
        return arg;
    }

    // The size passed may be smaller than the real 128-byte buffer, to show the bound is kept; it
    // must never exceed 128. A null result reads as "(none)".
    std::string desc(Entry *cls, Entry *method, int quoted, int direction, int versioned, size_t size = 128) {
        char buffer[128];
        const char *text = veqtgetDesc(&table_, cls, method, buffer, size, quoted, direction, versioned);
        return text == nullptr ? "(none)" : text;
    }

    void switchWarningsOn() {
        // Without the "dscwarn" modifier no descriptor warning is printed or counted, as
        // WarningsNeedTheSwitch shows.
        veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "dscwarn");
        veqtreadDescFile(&table_, "");
    }

    Stab table_;
    MemBuf *arena_ = nullptr;
};

TEST_F(Descriptors, AMethodsDescriptor) {
    Entry *cls = newEntry(VEQTClassE, "C");
    veqtattjoin(&cls->modifiers, veqtattalloc(arena_, "majorversion", "1"));
    veqtattjoin(&cls->modifiers, veqtattalloc(arena_, "minorversion", "2"));
    Entry *m = newEntry(VEQTNewMethodE, "m");
    m->u.method.returnText = const_cast<char *>("long");
    m->u.method.args = argument("char*", 1);
    m->u.method.args->u.decl.next = argument("short", 2);

    // Traced: versions 1 and 2 from the class modifiers, l for long, i plus C for the char*
    // argument in direction 1, o plus s for the short in direction 2, all joined by $.
    EXPECT_EQ(desc(cls, m, 0, 1, 1), "1$2$l$iC$os");
    EXPECT_EQ(desc(cls, m, 1, 1, 1), "\"1$2$l$iC$os\"");
    EXPECT_EQ(desc(cls, m, 0, 0, 0), "l$C$s");
    // Class D has no version modifiers, so the versioned form starts with 0$0$.
    EXPECT_EQ(desc(newEntry(VEQTClassE, "D"), m, 0, 0, 1), "0$0$l$C$s");
    // The 11-character text plus its terminator does not fit in 8 bytes, so veqtgetDesc returns
    // null.
    EXPECT_EQ(desc(cls, m, 0, 1, 1, 8), "(none)");  // never past the buffer
    m->u.method.args->u.decl.next->u.decl.direction = 3;
    // Direction 3 is written as b.
    EXPECT_EQ(desc(cls, m, 0, 1, 0), "l$iC$bs");
}

// An unknown type gets "?" and one warning. The type is then stored as a row with letter "?" and
// size -1, so the second call finds it and stays silent. "unsigned long" maps to l.
TEST_F(Descriptors, UnknownTypesBecomeQuestionMarksOnce) {
    switchWarningsOn();
    Entry *m = newEntry(VEQTNewMethodE, "m");
    m->u.method.returnText = const_cast<char *>("unsigned long");
    m->u.method.args = argument("foo", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(desc(nullptr, m, 0, 0, 0), "l$?");
    EXPECT_EQ(desc(nullptr, m, 0, 0, 0), "l$?");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: The type \"foo\" has no descriptor letter; \"?\" is used.\n");
    auto *row = static_cast<VEQTDescRecord *>(veqtgetEntry(&table_, "foo"));
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->letter, "?");
    EXPECT_EQ(row->size, -1);
}

TEST_F(Descriptors, DescriptorFiles) {
    std::string dir = scratch();
    std::string good = dir + "/a.dsc";
    std::string bad = dir + "/b.dsc";
    writeFile(good, "Widget W\nGadget  G  extra\nchar q\n");
    writeFile(bad, "lonely\n\n" + std::string(3000, 'x') + " Y\nLast L");
    switchWarningsOn();
    testing::internal::CaptureStderr();
    // Names may be separated by ";" or a space. A third word on a line is ignored, and a last line
    // with no newline is still read.
    veqtreadDescFile(&table_, (good + ";" + bad + " " + dir + "/missing.dsc").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // The bad file fails on a single word, an empty line and the 3000-character line. The
    // duplicate char keeps its built-in letter c. With the missing file, that makes five warnings.
    EXPECT_EQ(err, "warning: The type \"char\" already has a descriptor letter; the new one is ignored.\n"
                   "\"" + bad + "\", line 1: warning: A descriptor line needs a type and a letter.\n"
                   "\"" + bad + "\", line 2: warning: A descriptor line needs a type and a letter.\n"
                   "\"" + bad + "\", line 3: warning: A descriptor line needs a type and a letter.\n"
                   "warning: Cannot find the file \"" + dir + "/missing.dsc\".\n");
    EXPECT_STREQ(static_cast<VEQTDescRecord *>(veqtgetEntry(&table_, "Widget"))->letter, "W");
    EXPECT_STREQ(static_cast<VEQTDescRecord *>(veqtgetEntry(&table_, "Gadget"))->letter, "G");
    EXPECT_STREQ(static_cast<VEQTDescRecord *>(veqtgetEntry(&table_, "Last"))->letter, "L");
    EXPECT_STREQ(static_cast<VEQTDescRecord *>(veqtgetEntry(&table_, "char"))->letter, "c");
    EXPECT_EQ(veqtg_f.warningCount, 5);
}

TEST_F(Descriptors, WarningsNeedTheSwitch) {
    testing::internal::CaptureStderr();
    veqtreadDescFile(&table_, "/nonexistent/x.dsc");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(veqtg_f.warningCount, 0);
}

} // namespace
