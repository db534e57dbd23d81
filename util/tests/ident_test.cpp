// The identifier interfaces: every operation that a derived class leaves to
// them reports error 20189 once, from the source unit of the class that
// introduced it, and answers its neutral result.
#include "vequerr.h"
#include "vequtsid.xh"

#include "strid.xh"
#include "capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

// ev is the process's global environment. The reported list, printed text and clear() used by the
// tests come from KernelCapture.
class IdentifierTest : public KernelCapture {
  protected:
    Environment *ev = veqGetGlobalEnvironment();
};

// name labels failure messages, call invokes the operation and answers its result as a long, and
// unit is the source unit expected in the report.
struct Operation {
    const char *name;
    std::function<long(VEQUTStringId *, Environment *)> call;
    const char *unit;
};

// Each operation but vequtEqualsString, with its neutral result as a long.
std::vector<Operation> inheritedOperations() {
    // Where an operation needs another identifier, the call passes id itself; where it needs a
    // string, it passes "x".
    return {
        {"vequtSetIdId", [](VEQUTStringId *id, Environment *ev) { id->vequtSetIdId(ev, id); return 0L; }, "veqida"},
        {"vequtEqualsId", [](VEQUTStringId *id, Environment *ev) { return long{id->vequtEqualsId(ev, id)}; }, "veqida"},
        {"vequtCompareId", [](VEQUTStringId *id, Environment *ev) { return long{id->vequtCompareId(ev, id)}; },
         "veqida"},
        {"vequtHashId", [](VEQUTStringId *id, Environment *ev) { return static_cast<long>(id->vequtHashId(ev)); },
         "veqida"},
        {"vequtSetIdString",
         [](VEQUTStringId *id, Environment *ev) { return id->vequtSetIdString(ev, const_cast<char *>("x")); },
         "veqsid"},
        {"vequtGetIdStringLen", [](VEQUTStringId *id, Environment *ev) { return id->vequtGetIdStringLen(ev); },
         "veqsid"},
        {"vequtCompareString",
         [](VEQUTStringId *id, Environment *ev) {
             return long{id->vequtCompareString(ev, const_cast<char *>("x"))};
         },
         "veqsid"},
    };
}

// TestStringId answers vequtEqualsString itself, with no report, so only the inherited operations
// are expected to report.
TEST_F(IdentifierTest, ADerivedClassAnswersWhatItOverridesAndTheRestIsReported) {
    TestStringId *id = new TestStringId;
    EXPECT_TRUE(id->vequtEqualsString(ev, const_cast<char *>("known")));
    EXPECT_FALSE(id->vequtEqualsString(ev, const_cast<char *>("other")));
    EXPECT_TRUE(reported.empty());
    for (const Operation &op : inheritedOperations()) {
        // Clearing before each operation leaves exactly that operation's single report to compare.
        clear();
        // 0 stands for each neutral result: false, a zero compare, length or hash, and 0 for the
        // void setter.
        EXPECT_EQ(op.call(id, ev), 0) << op.name;
        EXPECT_EQ(reported, (std::vector<Reported>{{VEQUERROR_NotImplemented, op.unit}})) << op.name;
    }
    // The reports leave no exception in the environment.
    EXPECT_EQ(veqExceptionId(ev), nullptr);
    delete id;
}

// The base class leaves the buffer untouched and answers it, and both calls report from veqsid,
// giving two entries.
TEST_F(IdentifierTest, TheStringIsLeftInTheCallersBuffer) {
    auto *id = new VEQUTStringId;
    char buffer[16] = "untouched";
    EXPECT_EQ(id->vequtGetIdString(ev, buffer), buffer);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_FALSE(id->vequtEqualsString(ev, const_cast<char *>("untouched")));
    EXPECT_EQ(reported, (std::vector<Reported>(2, {VEQUERROR_NotImplemented, "veqsid"})));
    delete id;
}

// A plain VEQUTId reports each of its four operations once, all from veqida.
TEST_F(IdentifierTest, APlainIdentifierReportsFromItsOwnUnit) {
    auto *id = new VEQUTId;
    EXPECT_FALSE(id->vequtEqualsId(ev, id));
    EXPECT_EQ(id->vequtCompareId(ev, id), 0);
    EXPECT_EQ(id->vequtHashId(ev), 0u);
    id->vequtSetIdId(ev, id);
    EXPECT_EQ(reported, (std::vector<Reported>(4, {VEQUERROR_NotImplemented, "veqida"})));
    delete id;
}

// An inherited operation passes through the override's procedure to its
// parent's: two trace lines.
TEST_F(IdentifierTest, TracesShowTheParentCall) {
    auto *id = new VEQUTStringId;
    // The trace level is raised around one call only, so printed holds just that call's lines.
    VEQ_TraceLevel = 1;
    id->vequtHashId(ev);
    VEQ_TraceLevel = 0;
    // Line numbers are replaced with N so the expectation does not depend on them. The override in
    // veqsid traces first, then its parent in veqida.
    EXPECT_EQ(std::regex_replace(printed, std::regex(": [0-9]+:"), ": N:"),
              "\"veqsid\": N:\tIn VEQUTStringId:vequtHashId \n\"veqida\": N:\tIn VEQUTId:vequtHashId \n");
    delete id;
}

} // namespace
