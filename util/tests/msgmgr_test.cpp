// Message managers made through their metaclass: what they read from a
// message file, the names they take, and the utility library's own
// message lookup, which reads through one of them.
#include "vequtenv.h"
#include "vequtmsg.xh"

#include "capture.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

using vequtest::Env;
using vequtest::Scratch;

// A comment, the header, then message 2.
const std::string kExample = "; comment\nVEQ header\nVEQ0002E: Could not open %s\n";

// Remembers every manager it makes so TearDown frees each one; `printed` comes from KernelCapture.
class MsgManagerTest : public KernelCapture {
  protected:
    Scratch scratch;

    // The managers are freed before the base class tears down, so anything printed while freeing
    // is still captured.
    void TearDown() override {
        for (vequtMsgManager *m : made_)
            m->veqFree();
        KernelCapture::TearDown();
    }

    static M_vequtMsgManager *managerClass() {
        return vequtMsgManagerNewClass(vequtMsgManager_MajorVersion, vequtMsgManager_MinorVersion);
    }

    // A manager of the catalog name, released after the test.
    vequtMsgManager *manager(const std::string &name) {
        // The metaclass method takes a non-const char *; a null result is not recorded, so it is
        // never freed.
        vequtMsgManager *m = managerClass()->vequtCreateMsgManager(const_cast<char *>(name.c_str()));
        if (m != nullptr)
            made_.push_back(m);
        return m;
    }

    struct Read {
        long status;
        std::string text;
    };
    // Buffer and status are preset to "stale" and 99 so a call that leaves either untouched is
    // caught; the method must also return the buffer it was given.
    static Read read(vequtMsgManager *m, long number, long set = 1) {
        char buffer[256];
        std::strcpy(buffer, "stale");
        long status = 99;
        EXPECT_EQ(m->vequtMsgGetMessage(&status, set, number, buffer), buffer);
        return {status, buffer};
    }

  private:
    std::vector<vequtMsgManager *> made_;
};

TEST_F(MsgManagerTest, ReadsTheTextOfAMessageAsAFormat) {
    vequtMsgManager *m = manager(scratch.write("t.msg", kExample));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->veqGetClassName(), "vequtMsgManager");
    Read two = read(m, 2);
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.text, "Could not open %s");
    // Set 7 reads the same text as set 1, so the set number plays no part in the lookup.
    EXPECT_EQ(read(m, 2, 7).text, "Could not open %s");
    Read three = read(m, 3);
    EXPECT_EQ(three.status, 317);
    EXPECT_EQ(three.text, "");
    EXPECT_EQ(printed, "");
}

// The newline the reader appends goes, then the message's own final line
// end where it has one: a last line without one keeps its last character.
TEST_F(MsgManagerTest, TextsAsTheFileHoldsThem) {
    struct Case {
        const char *lines;
        const char *text;
    } cases[] = {
        {"VEQ0002E: first\n  second line\n", "first\n  second line"},
        {"VEQ0002E: first\n  second line\nVEQ0003E: third\n", "first\n  second line"},
        {"VEQ0002E: a\\tb\n", "a\tb"},
        {"VEQ0002E: 100% sure\n", "100% sure"},
        {"VEQ0002E: %1 is %2\n", "%s is %s"},
        {"VEQ0002E: Could not open %s", "Could not open %s"},
        {"VEQ0002E: x", "x"},
        {"VEQ0002E: ends in a line end\\n", "ends in a line end\n"},
    };
    // The manager is made before the file exists; each case rewrites the file and the next read
    // sees the new text.
    vequtMsgManager *m = manager(scratch.path("t.msg"));
    for (const Case &c : cases) {
        scratch.write("t.msg", std::string("VEQ\n") + c.lines);
        Read r = read(m, 2);
        EXPECT_EQ(r.status, 0) << c.lines;
        EXPECT_EQ(r.text, c.text) << c.lines;
    }
}

TEST_F(MsgManagerTest, NamesOfUpTo255CharactersAreTaken) {
    vequtMsgManager *m = manager(scratch.write("t.msg", kExample));
    long status = 99;
    std::string tooLong(256, 'n');
    m->vequtMsgCatOpen(&status, const_cast<char *>(tooLong.c_str()));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(read(m, 2).text, "Could not open %s"); // the name before stays
    // scratch.dir(), a slash and 254 − dir length characters make exactly 255; that file does not
    // exist, so the read below reports status 2.
    std::string longest = scratch.dir() + "/" + std::string(254 - scratch.dir().size(), 'm');
    ASSERT_EQ(longest.size(), 255u);
    m->vequtMsgCatOpen(&status, const_cast<char *>(longest.c_str()));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read(m, 2).status, 2);
    m->vequtMsgCatOpen(&status, nullptr);
    EXPECT_EQ(status, -1);
}

// Creating a manager on a missing file prints nothing; the read reports status 2 with an empty
// text, and once the file is written a later read succeeds.
TEST_F(MsgManagerTest, AMissingFileIsNamedAtOnceAndMissedAtTheRead) {
    vequtMsgManager *m = manager(scratch.path("absent.msg"));
    EXPECT_EQ(printed, "");
    Read r = read(m, 2);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.text, "");
    scratch.write("absent.msg", kExample);
    EXPECT_EQ(read(m, 2).status, 0);
}

// A name over 255 characters still yields a manager, but its creation prints the catopen failure
// and every read answers -1.
TEST_F(MsgManagerTest, ANameNotTakenIsReportedAndTheManagerStaysClosed) {
    std::string tooLong(300, 'n');
    vequtMsgManager *m = manager(tooLong);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(printed, "VEQ Message: catopen for \"" + tooLong + "\" failed.\n");
    Read r = read(m, 2);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.text, "");
}

// At trace level 1 a read prints the source unit "msgmgr", a line number, then class and method.
TEST_F(MsgManagerTest, TracesNameTheSourceUnit) {
    vequtMsgManager *m = manager(scratch.write("t.msg", kExample));
    VEQ_TraceLevel = 1;
    read(m, 2);
    VEQ_TraceLevel = 0;
    EXPECT_TRUE(std::regex_match(printed, std::regex("\"msgmgr\": [0-9]+:\tIn vequtMsgManager:vequtMsgGetMessage \n")))
        << printed;
}

// The configuration's messages are worded through the library's one
// message manager, which reads "vequ.msg" from the working directory.
TEST_F(MsgManagerTest, TheConfigurationAsksTheLibrarysManager) {
    // Runs in scratch, with PATH empty, DPATH unset and VEQENV naming an ini file that is absent,
    // so the configuration's "no file" message is worded from the local vequ.msg.
    vequtest::InDir in(scratch.dir());
    Env env;
    env.set("PATH", "").set("DPATH", nullptr).set("VEQENV", "missing.ini");
    scratch.write("vequ.msg", "VEQ\nVEQ0002E: No file %s\\n\n");
    vequtresetenv(nullptr);
    VEQ_TraceLevel = 1;
    // Message 2 ends in an escaped "\n", so stderr gets the file name followed by one newline.
    std::string err = vequtest::captureStderr([] { vequtgetenv("k", "s"); });
    VEQ_TraceLevel = 0;
    EXPECT_EQ(err, "No file missing.ini\n");
    EXPECT_TRUE(std::regex_search(printed, std::regex("\tIn vequtMsgManager:vequtMsgGetMessage \n"))) << printed;
    vequtresetenv(nullptr);
}

} // namespace
