// The programs run as built: spawned with their arguments, standard input
// from a file, standard output and error into files, in an environment of
// the test's own.
#include "impltest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

// Read by environment() to copy the test process's own variables into each child, before the
// controlled names are filtered out.
extern char **environ;

namespace impltest {

namespace fs = std::filesystem;

namespace {

// Settings a run never inherits from the test's own environment.
const char *const kControlled[] = {"VEQDPROTOCOLS", "VEQDDIR", "VEQDGETENV", "HOSTNAME", "VEQENV", "VEQIR",
                                   "VEQTRACELEVEL", "LD_PRELOAD", "VEQBASE"};

// Reads the whole file as bytes. A file that cannot be opened inserts nothing, so the result is an
// empty string.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Only standard output is scanned, never err. Each tag must be exactly four digits followed by a
// colon and a blank, and the digits are returned in printed order: "VEQD0111: " gives 111, the
// leading zero dropped by stol.
std::vector<long> Outcome::numbers() const {
    std::vector<long> found;
    static const std::regex tag("VEQD([0-9]{4}): ");
    for (std::sregex_iterator it(out.begin(), out.end(), tag), end; it != end; ++it)
        found.push_back(std::stol((*it)[1]));
    return found;
}

// Reparses the whole output through numbers() on every call, then searches it in a line.
bool Outcome::printed(long number) const {
    for (long n : numbers())
        if (n == number)
            return true;
    return false;
}

// A '/' in the test's name would make a nested path under the temporary directory, so it is
// replaced. The pid keeps two test binaries apart, and remove_all clears whatever an earlier run
// left under the same name.
void ImplDir::SetUp() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    dir = fs::temp_directory_path() / ("impltest_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The profile tags set here are the ones the implreg tests expect to see shown: 1234 for
    // VEQD_IPC and 0 for VEQD_TCPIP.
    writeConfiguration("[VEQD_IPC]\nCSProfileTag=1234\n"
                       "[VEQD_TCPIP]\nCSProfileTag=0\nCSPromptString=TCP/IP\n"
                       "[VEQD_NOREG]\nCSFactoryClass=None\n");
    settings["VEQDGETENV"] = "1";
    settings["VEQDDIR"] = dir.string();
    // The listings of the local host show this name, as in "_LOCALtesthost".
    settings["HOSTNAME"] = "testhost";
    settings["LC_ALL"] = "C";
}

// A failed test keeps its directory, with every in.N, out.N and err.N, for inspection.
void ImplDir::TearDown() {
    if (!HasFailure())
        fs::remove_all(dir);
}

void ImplDir::writeConfiguration(const std::string &text) {
    // Each call replaces the whole file and points VEQENV at it for later runs.
    std::ofstream(dir / "veqenv.ini") << text;
    settings["VEQENV"] = (dir / "veqenv.ini").string();
}

// Inherited variables are dropped when their name is in settings or in kControlled, then each
// setting that has a value is appended. A setting of nullopt, such as VEQDPROTOCOLS in one refused
// case, is therefore left unset in the child.
std::vector<std::string> ImplDir::environment() const {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool controlled = settings.count(name) != 0;
        for (const char *c : kControlled)
            controlled = controlled || name == c;
        if (!controlled)
            env.push_back(entry);
    }
    for (const auto &[name, value] : settings)
        if (value)
            env.push_back(name + "=" + *value);
    return env;
}

Started ImplDir::start(const char *program, const std::vector<std::string> &args, const std::string &input) {
    // runs_ numbers every start, so runs started at once write to distinct files, such as in.3,
    // out.3 and err.3.
    int run = ++runs_;
    Started started;
    fs::path in = dir / ("in." + std::to_string(run));
    started.out = dir / ("out." + std::to_string(run));
    started.err = dir / ("err." + std::to_string(run));
    // The input is written and closed before the spawn, so the child reads all of it and then
    // meets end of file.
    std::ofstream(in, std::ios::binary) << input;

    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv and envp point into words and env, which must stay alive until posix_spawn returns.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment();
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed spawn leaves pid -1, and finish then returns an Outcome with status -1 and no
    // output.
    if (posix_spawn(&started.pid, program, &actions, nullptr, argv.data(), envp.data()) != 0)
        started.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

Outcome ImplDir::finish(const Started &started) {
    Outcome run;
    if (started.pid < 0)
        return run;
    int status = 0;
    // waitpid is retried while a signal interrupts it. The files are read only after the child has
    // ended, so they hold all of its output.
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports 128 plus its number: SIGSEGV (11) gives 139.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(started.out);
    run.err = readFile(started.err);
    return run;
}

Outcome ImplDir::implreg(const std::vector<std::string> &args, const std::string &input) {
    return finish(start(IMPLREG_PROGRAM, args, input));
}

Outcome ImplDir::implmigrate(const std::vector<std::string> &args) { return finish(start(IMPLMIGRATE_PROGRAM, args)); }

} // namespace impltest
