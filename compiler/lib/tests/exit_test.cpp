// Exit records, the signal traps of a run (and the host's dispositions after
// it), removal of files and the option scanner.
#include "support.h"

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

using veqctest::Compile;
using veqctest::kReturned;
using veqctest::runGuarded;

class Exit : public Compile {};

using Handler = void (*)(int);

// Passing no new action reads the current disposition without changing it.
Handler current(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

void hostInterrupt(int) {}
void cleanupHandler(int) {}
void interruptHandler(int) {}

// What the host process has installed before it calls the compiler.
struct HostSignals {
    // The host's SIGINT handler and default SIGFPE are put in place and the previous ones saved.
    // The destructor restores them, so later tests see what they had before.
    HostSignals() {
        struct sigaction action {};
        action.sa_handler = hostInterrupt;
        sigaction(SIGINT, &action, &savedInt);
        action.sa_handler = SIG_DFL;
        sigaction(SIGFPE, &action, &savedFpe);
    }
    ~HostSignals() {
        sigaction(SIGINT, &savedInt, nullptr);
        sigaction(SIGFPE, &savedFpe, nullptr);
    }
    struct sigaction savedInt {};
    struct sigaction savedFpe {};
};

TEST_F(Exit, UnsetAndResetPairWithinARun) {
    HostSignals host;
    int code = runGuarded(
        [](void *) {
            // Set installs the interrupt handler on SIGINT and the cleanup handler on the error
            // signals. Unset ignores all five but keeps both handlers in veqtcleanup_f and
            // veqtinternal_f, from which the VL reset installs them again.
            veqtsetEmitSignals(cleanupHandler, interruptHandler);
            EXPECT_EQ(current(SIGINT), interruptHandler);
            EXPECT_EQ(current(SIGSEGV), cleanupHandler);
            veqtunsetEmitSignals();
            for (int s : {SIGABRT, SIGINT, SIGILL, SIGSEGV, SIGFPE})
                EXPECT_EQ(current(s), SIG_IGN) << s;
            EXPECT_EQ(veqtcleanup_f, cleanupHandler);
            EXPECT_EQ(veqtinternal_f, interruptHandler);
            veqtresetEmitSignalsVL();
            EXPECT_EQ(current(SIGINT), interruptHandler);
            EXPECT_EQ(current(SIGFPE), cleanupHandler);
            veqtunsetEmitSignalsVL();
        },
        nullptr);
    EXPECT_EQ(code, kReturned);
    // The host gets back what it had, not ignored signals.
    EXPECT_EQ(current(SIGINT), hostInterrupt);
    EXPECT_EQ(current(SIGFPE), SIG_DFL);
}

void otherCleanup(int) {}

// Repeated requests for the same traps within a run may skip the system
// calls, but never after anything changed a disposition since.
TEST_F(Exit, TrapsAreInstalledAgainAfterAChange) {
    HostSignals host;
    // Two rounds are needed because the first run's end restores the host's handlers. The second
    // run must install again even though it asks for the same pair.
    for (int round = 0; round < 2; ++round) {
        int code = runGuarded(
            [](void *) {
                veqtsetEmitSignals(cleanupHandler, interruptHandler);
                veqtsetEmitSignals(cleanupHandler, interruptHandler);
                EXPECT_EQ(current(SIGINT), interruptHandler);
                EXPECT_EQ(current(SIGSEGV), cleanupHandler);
                // A different cleanup handler must take effect at once, here on SIGILL.
                veqtsetEmitSignals(otherCleanup, interruptHandler);
                EXPECT_EQ(current(SIGILL), otherCleanup);
                veqtunsetEmitSignals();
                // After unset, asking for the earlier pair again must reinstall it, not be skipped
                // as a repeat.
                veqtsetEmitSignals(cleanupHandler, interruptHandler);
                EXPECT_EQ(current(SIGINT), interruptHandler);
                EXPECT_EQ(current(SIGFPE), cleanupHandler);
            },
            nullptr);
        EXPECT_EQ(code, kReturned);
        // The run's end restored the host's: the next run installs again.
        EXPECT_EQ(current(SIGINT), hostInterrupt) << round;
    }
}

TEST_F(Exit, AFatalErrorLeavesTheHostsSignalsAsTheyWere) {
    HostSignals host;
    // The current SIGSEGV handler is recorded rather than assumed, since it may not be the
    // default.
    Handler segv = current(SIGSEGV);  // a sanitizer may have its own
    testing::internal::CaptureStderr();
    int code = runGuarded(
        [](void *) {
            veqtsetEmitSignals(veqtcleanFiles, interruptHandler);
            // veqtfatal ends the run, and runGuarded reports it as -1.
            veqtfatal("", 0, "stop\n");
        },
        nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(current(SIGINT), hostInterrupt);
    EXPECT_EQ(current(SIGFPE), SIG_DFL);
    EXPECT_EQ(current(SIGSEGV), segv);
}

TEST_F(Exit, AnErrorSignalRemovesTheOutputAndEndsTheRun) {
    HostSignals host;
    // The lambda has no captures because it is passed as a plain function, so the base path must
    // live in a static.
    static std::string base;
    base = scratch() + "/x.";
    std::string out = scratch() + "/x.h";
    veqtg_f.options |= VEQT_OPT_VERBOSE;
    testing::internal::CaptureStderr();
    int code = runGuarded(
        [](void *) {
            // The output this run created is the one removed.
            veqtg_f.options |= VEQT_OPT_VERBOSE;
            // The base "x." and extension "h" name the file x.h, which the signal below must
            // remove.
            std::fputs("partial", veqtopenEmitFileVL(base.c_str(), "h"));
            veqtsetEmitSignals(veqtcleanFiles, nullptr);
            // veqtcleanFiles handles the signal, removes x.h, prints both verbose messages and
            // ends the run with -1. Afterwards SIGFPE is the host's default again.
            std::raise(SIGFPE);
        },
        nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, -1);
    struct stat info {};
    EXPECT_NE(stat(out.c_str(), &info), 0);
    EXPECT_EQ(err, "\"" + out + "\" The compile was stopped; its output is removed.\nRemoved the file \"" + out + "\".\n");
    EXPECT_EQ(current(SIGFPE), SIG_DFL);
}

TEST_F(Exit, ExitGoesToTheInnermostArmedRecord) {
    static EmitJmpBuf unarmed;
    veqtclearExit(&unarmed);
    veqtclearExit(&veqtipcbuf);
    // Only veqtvqcbuf is armed, so an exit aimed at the unarmed record goes there: done 1, code 6.
    // veqtendRun disarms it.
    veqtbeginRun(&veqtvqcbuf);
    if (sigsetjmp(veqtvqcbuf.point, 1) == 0) {
        veqtexit(&unarmed, 6);
    }
    veqtendRun(&veqtvqcbuf);
    EXPECT_EQ(veqtvqcbuf.done, 1);
    EXPECT_EQ(veqtvqcbuf.code, 6);
    EXPECT_EQ(veqtvqcbuf.armed, 0);

    // With the front end's record armed as well, it is the one used.
    veqtbeginRun(&veqtvqcbuf);
    // With the record of runGuarded armed inside, that one receives code 3 and veqtvqcbuf stays
    // not done.
    int code = runGuarded([](void *) { veqtexit(nullptr, 3); }, nullptr);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(veqtvqcbuf.done, 0);
    veqtendRun(&veqtvqcbuf);

    // veqtInitialiseVqsmall leaves veqtipcbuf with done and code both 0.
    veqtInitialiseVqsmall();
    EXPECT_EQ(veqtipcbuf.done, 0);
    EXPECT_EQ(veqtipcbuf.code, 0);
}

TEST_F(Exit, RealExitWinsOverRecords) {
    static int seen = 0;
    // When veqtrealExit is set, veqtexit passes the code to it instead of writing the record. The
    // hook must not return, so it jumps to the record's point itself.
    veqtrealExit = [](int code) {
        seen = code;
        siglongjmp(veqtipcbuf.point, 2);
    };
    int code = runGuarded([](void *) { veqtexit(&veqtipcbuf, 9); }, nullptr);
    // The hook is cleared before any check, so later code goes back to the records.
    veqtrealExit = nullptr;
    EXPECT_EQ(seen, 9);
    EXPECT_EQ(code, 0);  // the record was not written by veqtexit
}

TEST_F(Exit, RemovingFiles) {
    std::string dir = scratch();
    std::string file = dir + "/gone";
    veqctest::writeFile(file, "x");
    // veqtfilePath is the quoted prefix of each message below.
    std::strcpy(veqtfilePath, "src.idl");
    veqtg_f.options |= VEQT_OPT_VERBOSE;
    testing::internal::CaptureStderr();
    // An empty name returns 0 with no message. A file that does not exist is still reported as
    // removed and returns 0.
    EXPECT_EQ(veqtokremove(""), 0);
    EXPECT_EQ(veqtokremove(file.c_str()), 0);
    EXPECT_EQ(veqtokremove((dir + "/never").c_str()), 0);
    // A directory that is not empty cannot be removed.
    std::string busy = dir + "/busy";
    mkdir(busy.c_str(), 0700);
    veqctest::writeFile(busy + "/f", "x");
    // Failing to remove the directory returns -1, prints an error and adds one to errorCount.
    // veqtprocessTraps is still expected to return true afterwards.
    EXPECT_EQ(veqtokremove(busy.c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\"src.idl\" Removed the file \"" + file + "\".\n\"src.idl\" Removed the file \"" + dir +
                       "/never\".\n\"src.idl\" error: veqtokremove: cannot remove the file \"" + busy + "\".\n");
    EXPECT_EQ(veqtg_f.errorCount, 1);
    EXPECT_TRUE(veqtprocessTraps());
}

struct Scan {
    std::vector<const char *> words;
    std::string letters;
    int argcLeft;
    std::string next;
};

// The words are copied into strings so argv holds writable char pointers. The storage lives until
// the function returns, and next is copied out before then.
Scan scan(std::vector<const char *> input, bool takeValueOfO) {
    std::vector<char *> words;
    std::vector<std::string> storage(input.begin(), input.end());
    for (std::string &s : storage)
        words.push_back(s.data());
    int argc = static_cast<int>(words.size());
    char **argv = words.data();
    Scan result;
    int letter;
    // The scanner's state is reset before each case.
    veqtInitialiseVqsmall();
    // veqtargFlag returns one letter at a time and advances argc and argv past the words it uses.
    // It returns 0 at the end, at the first word not starting with "-", or after a lone "-".
    while ((letter = veqtargFlag(&argc, &argv)) != 0) {
        result.letters += static_cast<char>(letter);
        if (takeValueOfO && letter == 'o' && argc > 0) {
            // The value is the rest of the word, else the next word; taking it ends the group.
            result.letters += "=";
            result.letters += *argv;
            --argc;
            ++argv;
        }
    }
    result.argcLeft = argc;
    result.next = argc > 0 ? *argv : "";
    return result;
}

TEST_F(Exit, OptionScanner) {
    struct Case {
        std::vector<const char *> words;
        bool takeValue;
        const char *letters;
        int left;
        const char *next;
    } cases[] = {
        {{"-vw", "-x", "file"}, false, "vwx", 1, "file"},
        {{"-v", "-", "-w"}, false, "v", 1, "-w"},
        {{"file", "-v"}, false, "", 2, "file"},
        {{}, false, "", 0, ""},
        {{"-ofile", "-v", "in"}, true, "o=file" "v", 1, "in"},
        {{"-vo", "out", "in"}, true, "vo=out", 1, "in"},
    };
    for (const Case &c : cases) {
        Scan s = scan(c.words, c.takeValue);
        EXPECT_EQ(s.letters, c.letters);
        EXPECT_EQ(s.argcLeft, c.left);
        EXPECT_EQ(s.next, c.next);
    }
}

} // namespace
