// The memory watcher, run in processes of its own (vequ_watchprobe): its
// settings from the environment and the command line, and its reports of
// misused blocks, compared byte for byte. Block and data addresses differ
// from run to run and read "ADDR" here; a NULL link stays 00000000.
#include "support.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using ProbeRun = vequtest::ProgramRun;

// Runs the probe with args, the environment less the watcher's settings plus
// `settings`.
ProbeRun runProbe(const std::vector<std::string> &args, const std::map<std::string, std::string> &settings = {}) {
    // Starts from this process's environment with the VEQWATCH settings removed, so the caller's
    // own settings cannot change the probe's output.
    std::vector<std::string> env = vequtest::environmentWithout({"VEQWATCH"});
    // Each requested setting is then added as NAME=value.
    for (const auto &[name, value] : settings)
        env.push_back(name + "=" + value);
    // argv[0] is the probe's path; the scenario or mode name comes first among args.
    std::vector<std::string> argv{VEQU_WATCHPROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    // The run carries the probe's exit status and its output.
    ProbeRun run = vequtest::runProgram(argv, env);
    // Runs of 9 to 16 uppercase hex digits become ADDR; shorter numbers such as sizes, counts and
    // the eight zeros of a NULL link are left as they are.
    run.output = std::regex_replace(run.output, std::regex("[0-9A-F]{9,16}"), "ADDR");
    return run;
}

// Usage headings for a bad switch and a bad variable; each is followed by kExplanation.
const char kSwitchUsage[] = "The -veqwatch switch must be 2 or 3 letters as follows:\n";
const char kVariableUsage[] = "The VEQWATCH environment variable's value must be\ntwo letters as follows:\n";
// The letter table printed after either heading; s means "sometimes" as the first letter and
// "structure only" as the second.
const char kExplanation[] = "One of [a|s|n] followed by one of [s|c] and optionally\n"
                            "followed by [n|b] with the following meanings (case\n"
                            "does not matter)\n"
                            "   a - always check the heap\n"
                            "   s - sometimes check the heap\n"
                            "   n - (1st letter) never check the heap\n"
                            "   s - check only the heaps structure\n"
                            "   c - check to content of the free blk\n"
                            "       chain as well as the heap structure\n"
                            "   n - (3 letter) trace all memory management\n"
                            "       calls, but only show block number and size\n"
                            "   b - trace all memory management calls, and show\n"
                            "       lots of info on each block\n";

// The watcher's start line: level 1 reads "structure only", and any other level reads "structure
// and content".
std::string started(long frequency, int level) {
    return std::string("veqWatch: Starting ..., checking ") +
           (level == 1 ? "structure only" : "structure and content") +
           ", frequency = " + std::to_string(frequency) + "\n";
}

// The start line followed by the probe's own line with the settings it read back.
std::string settled(long frequency, int level, int trace) {
    return started(frequency, level) + "frequency=" + std::to_string(frequency) +
           " level=" + std::to_string(level) + " trace=" + std::to_string(trace) + "\n";
}

// As the cases show, the first letter a gives frequency 1, s gives 20, n gives 0, and f gives the
// VEQWATCH_FREQUENCY value or 20; the second letter s gives level 1 and c gives level 2; an
// optional third letter n gives trace 1 and b gives trace 2. Letters are read without regard to
// case, and with nothing set the values are frequency 0, level 2 and trace 0.
TEST(WatcherSettings, VariableAndSwitch) {
    // One run of the probe's settings mode: the variables to add, the arguments after the mode,
    // and the exit status and exact output expected.
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        int status;
        std::string output;
    } cases[] = {
        {"nothing set: level 2, no periodic checks", {}, {}, 0, settled(0, 2, 0)},
        {"upper case SS", {{"VEQWATCH", "SS"}}, {}, 0, settled(20, 1, 0)},
        {"ac", {{"VEQWATCH", "ac"}}, {}, 0, settled(1, 2, 0)},
        {"ssb", {{"VEQWATCH", "ssb"}}, {}, 0, settled(20, 1, 2)},
        {"ncn", {{"VEQWATCH", "ncn"}}, {}, 0, settled(0, 2, 1)},
        {"x", {{"VEQWATCH", "x"}}, {}, 1, std::string(kVariableUsage) + kExplanation},
        {"sx", {{"VEQWATCH", "sx"}}, {}, 1, std::string(kVariableUsage) + kExplanation},
        {"xs", {{"VEQWATCH", "xs"}}, {}, 1, std::string(kVariableUsage) + kExplanation},
        {"bad third letter", {{"VEQWATCH", "scz"}}, {}, 1, std::string(kVariableUsage) + kExplanation},
        {"f with a frequency", {{"VEQWATCH", "fs"}, {"VEQWATCH_FREQUENCY", "7"}}, {}, 0, settled(7, 1, 0)},
        {"f without one", {{"VEQWATCH", "fc"}}, {}, 0, settled(20, 2, 0)},
        {"f with a bad one",
         {{"VEQWATCH", "fc"}, {"VEQWATCH_FREQUENCY", "often"}},
         {},
         0,
         "Unable to convert VEQWATCH_FREQUENCY, 20 used\n    VEQWATCH_FREQUENCY was \"often\"\n" +
             settled(20, 2, 0)},
        {"the switch after the variable wins", {{"VEQWATCH", "ss"}}, {"x", "-veqwatch", "AC"}, 0, settled(1, 2, 0)},
        {"switch value bad", {}, {"-veqwatch", "q"}, 1, std::string(kSwitchUsage) + kExplanation},
        {"switch given last",
         {},
         {"file", "-veqwatch"},
         1,
         std::string("A value must be supplied with the -veqwatch switch\n") + kSwitchUsage + kExplanation},
    };
    // Any bad setting ends the probe with status 1 after the usage text; the switch has its own
    // heading, and a missing value adds a line before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"settings"};
        // The mode name goes before the case's arguments, so the switch is found among ordinary
        // arguments such as "x" and "file".
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProbeRun run = runProbe(args, c.env);
        EXPECT_EQ(run.status, c.status);
        // Output is compared whole, so one extra warning line fails the case.
        EXPECT_EQ(run.output, c.output);
    }
}

// Each scenario of the probe, with all it prints. The watcher's own texts
// are exact, misspellings included; lines starting "->" are the probe's
// notes, "VEQError(...)" its error routine.
TEST(WatcherReports, Scenarios) {
    // Each scenario's expected text is the probe's whole output. A block report gives the block's
    // number, size and previous and next links, then its leading magic, where its data starts with
    // the head of that data, and its trailing magic; a report about corrupted leading magic leaves
    // out the trailing one.
    struct Case {
        const char *scenario;
        std::string output;
    } cases[] = {
        {"start5", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
frequency=0 level=2
-> check
probe: error in checking allocated block chain
Trailing magic data was corrupted
ADDR: num=     0, size=     4, previous=00000000, next=00000000
          Begining Magic "123.Active." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"xxx#"
          Trailing Magic "!56End..End" should be "456End..End"

VEQError(9, veqwatch, 525)
)"},
        {"restart", R"(veqWatch: Starting ..., checking structure only, frequency = 0
veqWatch: Starting ..., checking structure and content, frequency = 5
stats 0 0 1 4 1 4
)"},
        {"zero", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
veqWatch.VEQMalloc: Warning, attempt to allocate a zero size block
malloc(0) NULL
veqWatch.VEQCalloc: Warning, attempt to allocate a zero size block
calloc(0, 5) NULL
realloc(p, 0) NULL
veqWatch.VEQFreeing: warning, attempt to free a null pointer
stats 0 0 1 6 1 6
)"},
        {"overrun", R"(veqWatch: Starting ..., checking structure only, frequency = 0
-> check
probe: error in checking allocated block chain
Trailing magic data was corrupted
ADDR: num=     0, size=    10, previous=00000000, next=00000000
          Begining Magic "123.Active." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"xxxxxxxxx#"
          Trailing Magic "!56End..End" should be "456End..End"

VEQError(9, veqwatch, 525)
)"},
        {"freedwrite", R"(veqWatch: Starting ..., checking structure only, frequency = 0
-> level 1
-> all
probe: error in checking free block chain
Data area of a free block was corrupted
ADDR: num=     0, size=     8, previous=00000000, next=00000000
          Begining Magic "789..Free.." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"---Z---#"
          Trailing Magic "456End..End" should be "456End..End"

VEQError(9, veqwatch, 588)
)"},
        {"double", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
-> again
veqWatch.VEQFreeing: error, attemping to free an already freed block
ADDR: num=     0, size=    16, previous=00000000, next=00000000
          Begining Magic "789..Free.." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"---------------#"
          Trailing Magic "456End..End" should be "456End..End"

VEQError(9, veqwatch, 220)
-> check
stats 0 0 1 16 1 16
)"},
        {"stats", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
stats 1 20 2 30 1 10
-- Showing the heap: probe
-- Number of blocks ever allocated = 2
--    for a total of 30 bytes
-- Number of blocks ever freed = 1
--    for a total of 10 bytes
-- Number of blocks active = 1
--    for a total of 20 bytes
-- Checking the heap ...
--    ok

)"},
        // Sizes that would wrap the guard arithmetic; the old block of a
        // failed reallocation stays as it was.
        {"overflow", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
veqWatch.VEQMalloc: unable to allocate memory
, msgmalloc(max) NULL
veqWatch.VEQMalloc: unable to allocate memory
, msgmalloc(max - 50) NULL
veqWatch.VEQCalloc: unable to allocate memory
, msgcalloc(max / 2, 3) NULL
veqWatch.VEQRealloc: unable to allocate memory
, msgrealloc(p, max) NULL
old block kept 1 "ab"
stats 1 3 1 3 0 0
)"},
        // A stranger's pointer and an overwritten header are reported with no
        // trailing magic (their size means nothing) and left alone; a block
        // whose only fault is its trailing magic is released.
        {"foreign", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
-> free stranger
veqWatch.VEQFreeing: error in checking allocated block chain
Leading magic data was corrupted
This was for the memory block beginning at: ADDR
ADDR: num=     0, size=     0, previous=00000000, next=00000000
          Begining Magic "@@@@@@@@@@@" should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:""
VEQError(9, veqwatch, 519)
-> realloc stranger
veqWatch.VEQRelloc: error in checking allocated block chain
Leading magic data was corrupted
This was for the memory block beginning at: ADDR
ADDR: num=     0, size=     0, previous=00000000, next=00000000
          Begining Magic "@@@@@@@@@@@" should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:""
VEQError(9, veqwatch, 519)
realloc NULL
-> free underrun
veqWatch.VEQFreeing: error in checking allocated block chain
Leading magic data was corrupted
This was for the memory block beginning at: ADDR
ADDR: num=     0, size=     5, previous=00000000, next=00000000
          Begining Magic "123.Active.#" should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"xxxx#"
VEQError(9, veqwatch, 519)
block still active 1
-> free overrun
veqWatch.VEQFreeing: error in checking allocated block chain
Trailing magic data was corrupted
ADDR: num=     1, size=     4, previous=00000000, next=ADDR
          Begining Magic "123.Active." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"xxx#"
          Trailing Magic "!56End..End" should be "456End..End"

VEQError(9, veqwatch, 525)
stats 1 5 2 9 1 4
-> check
probe: error in checking free block chain
Trailing magic data was corrupted
ADDR: num=     1, size=     4, previous=00000000, next=00000000
          Begining Magic "789..Free.." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"---#"
          Trailing Magic "!56End..End" should be "456End..End"

VEQError(9, veqwatch, 582)
)"},
        {"realloc", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
grown "abc" 1, old 0
shrunk "ab"
stats 0 0 3 36 3 36
)"},
        {"trace", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
Trace: veqWatch.VEQMalloc - block number 0, size 3
Trace: veqWatch.VEQFreeing - block number 0, size 3
Trace: veqWatch.VEQCalloc
ADDR: num=     1, size=     6, previous=00000000, next=00000000
          Begining Magic "123.Active." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"xxxxx#"
          Trailing Magic "456End..End" should be "456End..End"

Trace: veqWatch.VEQFreeing
ADDR: num=     1, size=     6, previous=00000000, next=ADDR
          Begining Magic "789..Free.." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"-----#"
          Trailing Magic "456End..End" should be "456End..End"

)"},
        // Every third call checks the lists, under the label of that call.
        {"periodic", R"(veqWatch: Starting ..., checking structure and content, frequency = 3
-> second call
veqWatch.VEQFree: error in checking allocated block chain
Trailing magic data was corrupted
ADDR: num=     0, size=     1, previous=ADDR, next=00000000
          Begining Magic "123.Active." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"#"
          Trailing Magic "!56End..End" should be "456End..End"

VEQError(9, veqwatch, 525)
-> fourth call
)"},
        {"typecode", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
watched 1, active yes
after release active 0
)"},
        // Dumps of a plain and a cache table freed with VEQFree: no report.
        {"lookupdumps", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
active 0
)"},
        // The error routine allocates while the report is delivered.
        {"reentry", R"(veqWatch: Starting ..., checking structure and content, frequency = 0
probe: error in checking allocated block chain
Trailing magic data was corrupted
ADDR: num=     0, size=     2, previous=00000000, next=00000000
          Begining Magic "123.Active." should be "123.Active." or "789..Free.."
          Data start: ADDR, Head:"x#"
          Trailing Magic "!56End..End" should be "456End..End"

VEQError(9, veqwatch, 525)
stats 1 2 2 34 1 32
)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        // In double, the second free of the 16-byte block is reported but not counted, and the
        // stats show one block freed; in overflow the refused sizes are counted nowhere, and only
        // the 3-byte block holding "ab" is allocated.
        ProbeRun run = runProbe({c.scenario});
        // Scenarios that report errors still exit with status 0, because the probe's error routine
        // prints its VEQError line and the run goes on.
        EXPECT_EQ(run.status, 0);
        // A stats line, as the heap listing of the stats scenario shows, gives active blocks and
        // bytes, then blocks and bytes ever allocated, then blocks and bytes ever freed: "1 20 2
        // 30 1 10" is one active block of 20 bytes, two allocated for 30 and one freed for 10. In
        // foreign, "1 5 2 9 1 4" keeps the 5-byte underrun block active and counts the 4-byte
        // overrun block as freed.
        EXPECT_EQ(run.output, c.output);
    }
}

// Threads allocate and release through the watcher while another checks the
// lists over and over: nothing is reported and every block is accounted for.
TEST(WatcherThreads, ListsAndCountersStaySound) {
    // The probe's threads mode, in which the watcher starts at frequency 7 and level 2.
    ProbeRun run = runProbe({"threads"});
    EXPECT_EQ(run.status, 0);
    // Zero active blocks and bytes, with allocated and freed totals of 2136 each, mean every block
    // the threads made was released and counted once on each side.
    EXPECT_EQ(run.output, started(7, 2) + "active 0 0, allocated 2136, freed 2136\n");
}

} // namespace
