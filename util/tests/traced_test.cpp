// The traced metaclass through the traced fixture, run in processes of its
// own (vequ_tracedprobe): each run builds its classes under the setting it
// is given and reads the methods' descriptions from the repository the
// build filled from the fixture's IDL. Object and Environment addresses
// differ from run to run and read "0xADDR" here, a NUL byte "\0".
#include "support.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef VEQU_TRACED_REPOSITORY

class Traced : public ::testing::Test {
  protected:
    vequtest::Scratch scratch;
    std::string unmasked; // the last run's output as printed

    // The probe's output for a scenario. VEQM_TRACED is left unset for a
    // NULL setting; the configuration file is empty, so that only the
    // environment decides.
    std::string run(const char *scenario, const char *setting = "Counter",
                    const std::string &repository = VEQU_TRACED_REPOSITORY) {
        std::vector<std::string> env = vequtest::environmentWithout({"VEQM_TRACED=", "VEQIR=", "VEQENV="});
        env.push_back("VEQENV=" + scratch.write("empty.ini", ""));
        env.push_back("VEQIR=" + repository);
        if (setting != nullptr)
            env.push_back(std::string("VEQM_TRACED=") + setting);
        vequtest::ProgramRun probe = vequtest::runProgram({VEQU_TRACEDPROBE, scenario}, env);
        EXPECT_EQ(probe.status, 0) << probe.output;
        unmasked = probe.output;
        std::string shown = std::regex_replace(probe.output, std::regex("0x[0-9a-f]{8,16}"), "0xADDR");
        return std::regex_replace(shown, std::regex(std::string(1, '\0')), "\\0");
    }

    static std::vector<std::string> linesOf(const std::string &text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// The object's own life (its initializer, its release) passes through the
// trace too; the root class's methods have no description in the
// repository.
const char kMade[] = "veqDefaultInit( Counter at 0xADDR, ... ) called\n"
                     "veqDefaultInit returns  ...\n";
const char kFreed[] = "veqFree( Counter at 0xADDR, ... ) called\n"
                      " veqDestruct( Counter at 0xADDR, ... ) called\n"
                      " veqDestruct returns \n"
                      "veqFree returns \n";

TEST_F(Traced, TheSettingPicksTheClassesWhenTheyAreBuilt) {
    struct Case {
        const char *setting;
        const char *traced; // the classes traced, in build order
    };
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"\"\"", "Counter Alpha Beta Bet Gamma "},
        {"Alpha Beta", "Alpha Beta Bet "},
    };
    for (const Case &c : cases) {
        std::string output = run("settings", c.setting);
        std::string traced, printed;
        for (const std::string &line : linesOf(output)) {
            if (line.rfind("traced ", 0) == 0)
                traced += line.substr(7) + " ";
            for (const char *name : {"Counter", "Alpha", "Beta", "Bet", "Gamma"})
                if (line == std::string("add( ") + name + " at 0xADDR, (Environment)0xADDR, 1 ) called")
                    printed += std::string(name) + " ";
        }
        const char *shown = c.setting != nullptr ? c.setting : "(unset)";
        EXPECT_EQ(traced, c.traced) << shown << "\n" << output;
        EXPECT_EQ(printed, c.traced) << shown << "\n" << output;
    }
}

TEST_F(Traced, ACallAndItsReturnAreOneLineEach) {
    EXPECT_EQ(run("example"), std::string(kMade) +
                                  "add( Counter at 0xADDR, (Environment)0xADDR, 1 ) called\n"
                                  "add returns 1\n"
                                  "add( Counter at 0xADDR, (Environment)0xADDR, 5 ) called\n"
                                  "add returns 6\n" +
                                  kFreed);
}

// In arguments decoded by kind, out and inout ones by address; the method
// receives each argument as it was passed.
TEST_F(Traced, ArgumentsOfEveryKind) {
    EXPECT_EQ(run("kinds"),
              std::string(kMade) + kMade +
                  "all( Counter at 0xADDR, (Environment)0xADDR, -3, -123456789012, 65535, 4000000000, 2.5, -0.125, "
                  "TRUE, 'x', 200, (any)0xADDR, (TypeCode)0xADDR, Counter at 0xADDR, (Pair)0xADDR, "
                  "(Choice){_d=2,_u=0xADDR}, (Color)green=0x2, (Level)high=0x1, \"text\", (sequence[2])0xADDR, "
                  "(array)0xADDR, 0xADDR, ?, out 0xADDR, inout 0xADDR ) called\n"
                  "all returns \n"
                  "received unchanged\n"
                  "out and inout set\n" +
                  kFreed + kFreed);
    EXPECT_NE(unmasked.find(", (array)0x00000007, "), std::string::npos) << "the first element, not the address";
}

// A value that names no enumerator shows "?" (also 0 of an enum that
// counts from 1); a zero-origin enum's values count from 0.
TEST_F(Traced, ResultsOfEveryKind) {
    struct Result {
        const char *call;
        const char *returns;
    };
    const Result results[] = {
        {"half( Counter at 0xADDR, (Environment)0xADDR, 5 )", "half returns 2.5"},
        {"twice( Counter at 0xADDR, (Environment)0xADDR, 1.25 )", "twice returns 2.5"},
        {"negate( Counter at 0xADDR, (Environment)0xADDR, 7 )", "negate returns -7"},
        {"isEven( Counter at 0xADDR, (Environment)0xADDR, 4 )", "isEven returns TRUE"},
        {"isEven( Counter at 0xADDR, (Environment)0xADDR, 3 )", "isEven returns FALSE"},
        {"initial( Counter at 0xADDR, (Environment)0xADDR, \"quiet\" )", "initial returns 'q'"},
        {"initial( Counter at 0xADDR, (Environment)0xADDR, \"\" )", "initial returns '\\0'"},
        {"lowByte( Counter at 0xADDR, (Environment)0xADDR, 255 )", "lowByte returns 255"},
        {"greeting( Counter at 0xADDR, (Environment)0xADDR )", "greeting returns \"hello\""},
        {"me( Counter at 0xADDR, (Environment)0xADDR, FALSE )", "me returns Counter at 0xADDR"},
        {"me( Counter at 0xADDR, (Environment)0xADDR, TRUE )", "me returns NULL"},
        {"colorOf( Counter at 0xADDR, (Environment)0xADDR, 3 )", "colorOf returns (Color)blue=0x3"},
        {"colorOf( Counter at 0xADDR, (Environment)0xADDR, 0 )", "colorOf returns (Color)?=0x0"},
        {"colorOf( Counter at 0xADDR, (Environment)0xADDR, 99 )", "colorOf returns (Color)?=0x63"},
        {"levelOf( Counter at 0xADDR, (Environment)0xADDR, 0 )", "levelOf returns (Level)low=0x0"},
        {"levelOf( Counter at 0xADDR, (Environment)0xADDR, 2 )", "levelOf returns (Level)?=0x2"},
        {"pairOf( Counter at 0xADDR, (Environment)0xADDR, 1, 2 )", "pairOf returns (Pair)0xADDR"},
        {"choiceOf( Counter at 0xADDR, (Environment)0xADDR, 2 )", "choiceOf returns (Choice){_d=2,_u=0xADDR}"},
        {"numbersOf( Counter at 0xADDR, (Environment)0xADDR, 3 )", "numbersOf returns (sequence[3])0xADDR"},
    };
    std::string expected = kMade;
    for (const Result &r : results)
        expected += std::string(r.call) + " called\n" + r.returns + "\n";
    EXPECT_EQ(run("results"), expected + kFreed);
}

TEST_F(Traced, NestedCallsAreIndented) {
    EXPECT_EQ(run("nested"), std::string(kMade) +
                                 "outer( Counter at 0xADDR, (Environment)0xADDR, 2 ) called\n"
                                 " add( Counter at 0xADDR, (Environment)0xADDR, 2 ) called\n"
                                 " add returns 2\n"
                                 "outer returns 2\n" +
                                 kFreed);
}

// The trace turned off inside a call prints no return for it, so the
// depth stays raised for the calls after it.
TEST_F(Traced, TurningTheTraceOffInsideACallLeavesTheDepthRaised) {
    EXPECT_EQ(run("quiet"), std::string(kMade) +
                                "quiet( Counter at 0xADDR, (Environment)0xADDR ) called\n"
                                " veqGetClass( Counter at 0xADDR, ... ) called\n"
                                " veqGetClass returns  ...\n"
                                " add( Counter at 0xADDR, (Environment)0xADDR, 1 ) called\n"
                                " add returns 1\n"
                                " veqFree( Counter at 0xADDR, ... ) called\n"
                                "  veqDestruct( Counter at 0xADDR, ... ) called\n"
                                "  veqDestruct returns \n"
                                " veqFree returns \n");
}

// Nothing is read of an object its method freed.
TEST_F(Traced, AMethodThatFreesItsObjectReturnsWithItsNameOnly) {
    EXPECT_EQ(run("destroy"), std::string(kMade) +
                                  "destroy( Counter at 0xADDR, (Environment)0xADDR ) called\n"
                                  " veqFree( Counter at 0xADDR, ... ) called\n"
                                  "  veqDestruct( Counter at 0xADDR, ... ) called\n"
                                  "  veqDestruct returns \n"
                                  " veqFree returns \n"
                                  "destroy returns \n");
}

TEST_F(Traced, DescribingATracedObjectPrintsNothing) {
    EXPECT_EQ(run("described"), std::string(kMade) + "described\n" + kFreed);
}

TEST_F(Traced, WithoutADescriptionTheArgumentsAndResultAreElided) {
    EXPECT_EQ(run("example", "Counter", scratch.path("none.ir")), std::string(kMade) +
                                                                     "add( Counter at 0xADDR, ... ) called\n"
                                                                     "add returns  ...\n"
                                                                     "add( Counter at 0xADDR, ... ) called\n"
                                                                     "add returns  ...\n" +
                                                                     kFreed);
}

// Two threads share the depth: their lines interleave, whole, and when
// both are done the depth is back at 0. Also run under ThreadSanitizer.
using TracedThreads = Traced;

TEST_F(TracedThreads, TwoThreadsLeaveTheDepthAtZero) {
    std::vector<std::string> lines = linesOf(run("threads"));
    size_t calls = 0, returns = 0;
    for (const std::string &line : lines) {
        std::string trimmed = line.substr(line.find_first_not_of(' '));
        if (trimmed.rfind("outer(", 0) == 0 || trimmed.rfind("add(", 0) == 0) {
            EXPECT_TRUE(trimmed.ends_with(" ) called")) << line;
            ++calls;
        } else if (trimmed.rfind("outer returns", 0) == 0 || trimmed.rfind("add returns", 0) == 0) {
            ++returns;
        }
    }
    EXPECT_EQ(calls, 401u);
    EXPECT_EQ(returns, 401u);
    ASSERT_GE(lines.size(), 6u);
    const std::vector<std::string> last(lines.end() - 6, lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{"add( Counter at 0xADDR, (Environment)0xADDR, 0 ) called",
                                              "add returns 0", "veqFree( Counter at 0xADDR, ... ) called",
                                              " veqDestruct( Counter at 0xADDR, ... ) called",
                                              " veqDestruct returns ", "veqFree returns "}));
}

#endif // VEQU_TRACED_REPOSITORY

} // namespace
