// Starting server programs: where a program is found, and that the server
// id reaches it as it is, through no shell.
#include "veq.h"
#include "veqd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A program that writes the id it was given to the file OUT names.
constexpr char kProbe[] = "#!/bin/sh\nprintf '%s' \"$VEQDSERVERID\" > \"$PROBE_OUT.part\" && "
                          "mv \"$PROBE_OUT.part\" \"$PROBE_OUT\"\n";

// Finds the directory of the running test binary through the /proc/self/exe link.
fs::path runningProgramFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// The owner may read, write and run the probe, which is enough to start it directly.
void writeProbe(const fs::path &path) {
    std::ofstream(path) << kProbe;
    fs::permissions(path, fs::perms::owner_all);
}

class StartProcessThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        // One directory per process; "onpath" is put at the front of PATH below, so pathprobe is
        // found there first.
        dir = fs::temp_directory_path() / ("veqd_start_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "onpath");
        out = dir / "out";
        // Started programs inherit PROBE_OUT and write the received id to that path.
        setenv("PROBE_OUT", out.c_str(), 1);
        const char *path = std::getenv("PATH");
        // An unset PATH is recorded as empty, and TearDown restores it.
        oldPath = path != nullptr ? path : "";
        setenv("PATH", ((dir / "onpath").string() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("PROBE_OUT");
        veqExceptionFree(&ev);
        fs::remove_all(dir);
    }
    // What the started program wrote, once it has.
    std::string written() {
        // Waits at most 500 × 10 ms = 5 s. The probe renames a finished ".part" file, so the file
        // never appears half written.
        for (int i = 0; i < 500 && !fs::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        // Removing the file keeps the next case from reading this case's id.
        fs::remove(out);
        return text.str();
    }

    Environment ev{};
    fs::path dir;
    fs::path out;
    std::string oldPath;
};

TEST_F(StartProcessThreads, AProgramIsFoundBesideThisOneThenOnThePathAlsoWithoutItsExe) {
    // The process id keeps probes from separate runs, placed beside the same binary, apart.
    std::string beside = "veqd_start_probe_" + std::to_string(getpid());
    fs::path besidePath = runningProgramFolder() / beside;
    writeProbe(besidePath);
    writeProbe(dir / "onpath" / "pathprobe");
    writeProbe(dir / "direct");
    // Covers the folder of this binary, that name with ".exe" added, PATH with and without ".exe",
    // and an absolute path.
    struct Case {
        std::string program;
        const char *id;
    } cases[] = {
        {beside, "Beside"},
        {beside + ".exe", "BesideExe"},
        {"pathprobe", "OnPath"},
        {"pathprobe.exe", "OnPathExe"},
        {(dir / "direct").string(), "Direct"},
    };
    for (const Case &c : cases) {
        // Each start must return a positive pid, raise nothing and pass the case's own id.
        long pid = veqdStartProcess(&ev, c.program.c_str(), c.program.c_str(), c.id, 0, "Server probe");
        EXPECT_GT(pid, 0) << c.program;
        EXPECT_EQ(ev._major, NO_EXCEPTION) << c.program;
        EXPECT_EQ(written(), c.id) << c.program;
    }
    fs::remove(besidePath);
}

TEST_F(StartProcessThreads, TheIdReachesTheProgramVerbatimThroughNoShell) {
    writeProbe(dir / "onpath" / "pathprobe");
    // If a shell read this id, either touch would create its file and the id would arrive altered.
    std::string id = "a b;touch " + (dir / "pwned").string() + ";$(touch " + (dir / "pwned2").string() +
                     ")`id`'\"|&*";
    EXPECT_GT(veqdStartProcess(&ev, "pathprobe", "pathprobe", id.c_str(), 0, "Server x"), 0);
    EXPECT_EQ(written(), id);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
}

TEST_F(StartProcessThreads, AMissingProgramIsAnError) {
    // Each missing program, including the empty name, returns 0 with OBJECT_NOT_EXIST and
    // VEQD_MINOR_NO_PROGRAM. The exception is cleared before the next one.
    for (const char *program : {"no_such_program_here", "no_such_program_here.exe", "/no/such/program", ""}) {
        EXPECT_EQ(veqdStartProcess(&ev, program, program, "Id", 0, "t"), 0) << program;
        ASSERT_EQ(ev._major, SYSTEM_EXCEPTION) << program;
        EXPECT_STREQ(veqExceptionId(&ev), "::StExcep::OBJECT_NOT_EXIST");
        EXPECT_EQ(static_cast<veqdStExcep *>(veqExceptionValue(&ev))->minor, unsigned(VEQD_MINOR_NO_PROGRAM));
        veqExceptionFree(&ev);
    }
    // This process was not started for a server.
    EXPECT_EQ(veqdStartedServerId(), nullptr);
}

} // namespace
