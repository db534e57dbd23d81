// The central configuration: where it is read from, what a lookup answers,
// the messages when it cannot be read, reading it again, and the directory
// of the distributed core's files.
#include "support.h"
#include "vequtenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using vequtest::Env;
using vequtest::Scratch;
using vequtest::captureStderr;

// Fixture: each case starts with VEQENV, VEQBASE, VEQDGETENV and VEQDDIR unset and with no
// configuration read, so nothing from the runner's environment or from an earlier case is looked
// up.
class Config : public testing::Test {
  protected:
    Scratch scratch;
    Env env;

    void SetUp() override {
        env.set("VEQENV", nullptr).set("VEQBASE", nullptr).set("VEQDGETENV", nullptr).set("VEQDDIR", nullptr);
        // The configuration is read once and then kept (a failed read is not retried either), so a
        // reset must follow any change to the variables before the next lookup.
        vequtresetenv(nullptr);
    }
    // Drops what this case read so that it cannot answer the next case's lookups.
    void TearDown() override { vequtresetenv(nullptr); }

    // Makes name in the scratch directory the configuration; answers what
    // the first lookup wrote to standard error.
    std::string use(const std::string &name, const std::string &text) {
        // scratch.write answers the file's full path, which becomes the whole VEQENV list; the
        // reset makes the next lookup read it.
        env.set("VEQENV", scratch.write(name, text));
        vequtresetenv(nullptr);
        // The lookup only forces the read and its answer is ignored; a file that reads without
        // trouble leaves the captured text empty.
        return captureStderr([] { vequtgetenv("k", "none"); });
    }
};

// Inner runs of blanks shrink to one as well ("  two   words " gives "two words"), and the section
// may be named with or without its brackets.
TEST_F(Config, ValuesLoseTheBlankAfterTheEqualsSignAndAtTheEnd) {
    EXPECT_EQ(use("veqenv.ini", "[veqd]\nVEQDDIR = d:\\x\\etc\\ravo \nk = \nj =  two   words \nn=1\nq =\n"), "");
    EXPECT_STREQ(vequtgetenv("VEQDDIR", "veqd"), "d:\\x\\etc\\ravo");
    EXPECT_STREQ(vequtgetenv("VEQDDIR", "[veqd]"), "d:\\x\\etc\\ravo");
    EXPECT_STREQ(vequtgetenv("k", "veqd"), "");
    EXPECT_STREQ(vequtgetenv("j", "veqd"), "two words");
    EXPECT_STREQ(vequtgetenv("n", "veqd"), "1");
    EXPECT_STREQ(vequtgetenv("q", "veqd"), "");
    // Lookups only read: the same text again.
    EXPECT_STREQ(vequtgetenv("VEQDDIR", "veqd"), "d:\\x\\etc\\ravo");
}

// Null or empty names and a section name in another case (VEQD against veqd) all miss.
TEST_F(Config, MissingSectionsAndKeysGiveNull) {
    // The header "[" + 258 's' + "]" is 260 characters and cannot fit with its NUL; the one built
    // from 257 's' is 259 characters and fits.
    std::string longName(258, 's');
    use("veqenv.ini", "[veqd]\nk=1\n[" + longName + "]\nk=2\n[" + longName.substr(1) + "]\nk=3\n");
    EXPECT_EQ(vequtgetenv("k", nullptr), nullptr);
    EXPECT_EQ(vequtgetenv("k", ""), nullptr);
    EXPECT_EQ(vequtgetenv(nullptr, "veqd"), nullptr);
    EXPECT_EQ(vequtgetenv("x", "veqd"), nullptr);
    EXPECT_EQ(vequtgetenv("k", "other"), nullptr);
    EXPECT_EQ(vequtgetenv("k", "VEQD"), nullptr);
    // A header of 259 characters fits the 260-byte buffer; one more does not.
    EXPECT_STREQ(vequtgetenv("k", longName.substr(1).c_str()), "3");
    EXPECT_EQ(vequtgetenv("k", longName.c_str()), nullptr);
}

// A header seen again reopens its section: j=4 lands in a, but the earlier k=1 is kept over k=3.
TEST_F(Config, RepeatedHeadersContinueAndTheFirstValueWins) {
    use("veqenv.ini", "[a]\nk=1\n[b]\nk=2\n[a]\nk=3\nj=4\n");
    EXPECT_STREQ(vequtgetenv("k", "a"), "1");
    EXPECT_STREQ(vequtgetenv("j", "a"), "4");
    EXPECT_STREQ(vequtgetenv("k", "b"), "2");
}

// Files in VEQENV may be separated by a blank or a semicolon; a missing one is reported at the
// first lookup and the others are still merged.
TEST_F(Config, TheListInVeqenvIsReadAsOne) {
    scratch.write("a.ini", "[a]\nk=1\n");
    scratch.write("b.ini", "[b]\nk=2\n");
    env.set("VEQENV", scratch.path("a.ini") + " " + scratch.path("missing.ini") + ";" + scratch.path("b.ini"));
    std::string err = captureStderr([] { EXPECT_STREQ(vequtgetenv("k", "b"), "2"); });
    EXPECT_EQ(err, "Could not open configuration file " + scratch.path("missing.ini") + "\n");
    EXPECT_STREQ(vequtgetenv("k", "a"), "1");
}

// With VEQENV set, a missing file gets the short message and leaves every lookup null until the
// next reset, even after the file appears.
TEST_F(Config, AMissingVeqenvFileGivesMessage2AndNoConfiguration) {
    env.set("VEQENV", scratch.path("none.ini"));
    std::string err = captureStderr([] { EXPECT_EQ(vequtgetenv("k", "a"), nullptr); });
    EXPECT_EQ(err, "Could not open configuration file " + scratch.path("none.ini") + "\n");
    // A failed read is not retried.
    scratch.write("none.ini", "[a]\nk=1\n");
    EXPECT_EQ(captureStderr([] { EXPECT_EQ(vequtgetenv("k", "a"), nullptr); }), "");
}

// Without VEQENV the file is VEQBASE + "/etc/veqenv.ini"; a missing default is reported only at
// the first lookup.
TEST_F(Config, AMissingDefaultFileGivesMessage1Once) {
    env.set("VEQBASE", scratch.path("base"));
    std::string err = captureStderr([] { EXPECT_EQ(vequtgetenv("k", "a"), nullptr); });
    EXPECT_EQ(err, "Could not find default configuration file (" + scratch.path("base") + "/etc/veqenv.ini).\n"
                   "Your run-time environment variables will not be set properly.\n"
                   "You can fix this problem by setting environment variable VEQENV.\n");
    EXPECT_EQ(captureStderr([] { vequtgetenv("k", "a"); }), "");
}

// Unlike the VEQENV list, the default path is not split at its blank.
TEST_F(Config, TheDefaultFileIsOneFileEvenUnderABaseWithABlank) {
    std::string base = scratch.path("my veq");
    scratch.write("my veq/etc/veqenv.ini", "[a]\nk = base \n");
    env.set("VEQBASE", base);
    std::string err = captureStderr([] { EXPECT_STREQ(vequtgetenv("k", "a"), "base"); });
    EXPECT_EQ(err, "");
}

// A line without '=' is reported with its line number and the text after the blank, and the file's
// earlier sections are lost too.
TEST_F(Config, ASyntaxErrorHidesEverySetting) {
    std::string err = use("veqenv.ini", "[a]\nk=1\n[b]\nj 2\n");
    EXPECT_EQ(err, "syntax error in " + scratch.path("veqenv.ini") + " at line 4: 2\n");
    EXPECT_EQ(vequtgetenv("k", "a"), nullptr);
}

// InDir makes the relative names resolve in the scratch directory; the last reset's name is the
// one left in VEQENV and read.
TEST_F(Config, ResetReadsTheNewListNamedInTheEnvironment) {
    use("veqenv.ini", "[a]\nk=first\n");
    EXPECT_STREQ(vequtgetenv("k", "a"), "first");
    scratch.write("other.ini", "[a]\nk=other\n");
    vequtest::InDir in(scratch.dir());
    vequtresetenv("first.ini");
    vequtresetenv("other.ini");
    EXPECT_STREQ(std::getenv("VEQENV"), "other.ini");
    EXPECT_STREQ(vequtgetenv("k", "a"), "other");
}

// An environment variable of the same name wins only when it is non-empty.
TEST_F(Config, ShellSettingsComeFromTheEnvironmentFirst) {
    use("veqenv.ini", "[a]\nVEQUTEST_S=file\n");
    EXPECT_STREQ(vequtgetshellenv("VEQUTEST_S", "a"), "file");
    env.set("VEQUTEST_S", "");
    EXPECT_STREQ(vequtgetshellenv("VEQUTEST_S", "a"), "file");
    env.set("VEQUTEST_S", "shell");
    EXPECT_STREQ(vequtgetshellenv("VEQUTEST_S", "a"), "shell");
}

// One row of the directory table: a null field leaves that variable unset, and result is what
// vequtgetpath returns.
struct PathCase {
    const char *getenvSwitch; // VEQDGETENV
    const char *dirSetting;   // VEQDDIR in the environment
    const char *configured;   // the configuration file's text
    const char *base;         // VEQBASE
    std::string expected;
    int result;
};

TEST_F(Config, TheCoreDirectoryEndsWithASlash) {
    const std::string prefix = VEQ_INSTALL_PREFIX;
    // With its "/" and NUL a directory must fit 260 bytes.
    const std::string fits = "/" + std::string(257, 'd');
    const std::string tooLong = fits + "d";
    const std::string fitsWithSlash = fits + "/";
    // Rows trace the choice: VEQDGETENV non-empty with VEQDDIR non-empty takes the environment's
    // directory; otherwise the file's [veqd] VEQDDIR; otherwise VEQBASE + "/etc/ravo", or the
    // install prefix. A "/" is appended when missing: fits is 258 characters, plus "/" and NUL
    // gives 260; tooLong would need 261, so -1 and an empty buffer.
    const PathCase cases[] = {
        {"1", "/d/dir/", "[veqd]\nVEQDDIR = /d/cfg\n", nullptr, "/d/dir/", 0},
        {"1", nullptr, "[veqd]\nVEQDDIR = /d/cfg\n", nullptr, "/d/cfg/", 0},
        {nullptr, "/d/env", "[veqd]\nVEQDDIR = /d/cfg\n", nullptr, "/d/cfg/", 0},
        {nullptr, "/d/env", "[veqd]\nk=1\n", nullptr, prefix + "/etc/ravo/", 0},
        {"", "/d/env", "[veqd]\nk=1\n", "/b", "/b/etc/ravo/", 0},
        {"1", "", "[veqd]\nVEQDDIR =\n", "/b", "/b/etc/ravo/", 0},
        {"1", fits.c_str(), "[veqd]\nk=1\n", nullptr, fits + "/", 0},
        {"1", tooLong.c_str(), "[veqd]\nk=1\n", nullptr, "", -1},
        {"1", fitsWithSlash.c_str(), "[veqd]\nk=1\n", nullptr, fitsWithSlash, 0},
    };
    for (const PathCase &c : cases) {
        // A fresh Env per row; a null field unsets a variable an earlier row set.
        Env local;
        local.set("VEQDGETENV", c.getenvSwitch).set("VEQDDIR", c.dirSetting).set("VEQBASE", c.base);
        // use() resets after the row's variables are set, so they are read along with the row's
        // file.
        use("veqenv.ini", c.configured);
        char buffer[260];
        EXPECT_EQ(vequtgetpath(buffer), c.result) << c.expected;
        EXPECT_EQ(buffer, c.expected);
    }
}

// PATH is emptied and DPATH unset, so the message file relied on is the one in the scratch
// directory the case runs in.
TEST_F(Config, AMessageFileInTheWorkingDirectoryWordsTheMessages) {
    vequtest::InDir in(scratch.dir());
    Env local;
    local.set("PATH", "").set("DPATH", nullptr);
    struct Case {
        const char *line;
        const char *printed;
    } cases[] = {
        {"VEQ0002E: No configuration file %s here\\n\n", "No configuration file missing.ini here\n"},
        {"VEQ0002E: No configuration file %1 here\\n\n", "No configuration file missing.ini here\n"},
        {"VEQ0002E: No configuration file %-12.40s\n", "No configuration file missing.ini "},
        {"VEQ0002E: Bad %d\\n\n", "Could not open configuration file missing.ini\n"},
        {"VEQ0002E: Bad %s %s\\n\n", "Could not open configuration file missing.ini\n"},
        {"VEQ0002E: Bad %n%s\\n\n", "Could not open configuration file missing.ini\n"},
        {"VEQ0003E: Not message 2\n", "Could not open configuration file missing.ini\n"},
    };
    for (const Case &c : cases) {
        scratch.write("vequ.msg", std::string("; test texts\nVEQ\n") + c.line);
        local.set("VEQENV", "missing.ini");
        // Resetting makes the next lookup try missing.ini again, so message 2 is printed once per
        // row.
        vequtresetenv(nullptr);
        EXPECT_EQ(captureStderr([] { vequtgetenv("k", "a"); }), c.printed) << c.line;
    }
}

} // namespace
