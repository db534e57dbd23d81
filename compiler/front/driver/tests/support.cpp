// Driver test support: see support.h.
#include "support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// run copies the test process's own environment from this list.
extern char **environ;

namespace drivertest {

// Written into every scratch directory as veqobject.idl for the test sources to include.
const char kRootIdl[] = "interface VEQObject {};\n";

namespace {

// The test plug-in directory always comes first; after it comes LIBPATH as the test runner set it,
// or else the installed library directory.
std::string libPath() {
    const char *fromCtest = std::getenv("LIBPATH");
    return std::string(DRIVER_PLUGIN_DIR) + ":" + (fromCtest != nullptr ? fromCtest : VEQ_LIB_DIR);
}

} // namespace

Scratch::Scratch() {
    char pattern[] = "/tmp/veqidltest.XXXXXX";
    // mkdtemp replaces the X characters in place. If it fails, the expectation fails and /tmp
    // stands in, so later paths still have a root.
    const char *made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    dir_ = made != nullptr ? made : "/tmp";
    // The run's TMPDIR, unless a test sets its own, so that temporaries() can look for left-over
    // files.
    std::filesystem::create_directory(path("tmp"));
    write("veqobject.idl", kRootIdl);
    // Kept in a member because env stores only its char pointer, which must stay valid for as long
    // as env does.
    libPath_ = libPath();
    // The NULL values remove variables the test process may have inherited, so that runs do not
    // depend on the caller's shell.
    env = {{"LC_ALL", "C"},           {"LIBPATH", libPath_.c_str()}, {"VEQCPP", "cpp"},
           {"VQEMIT", nullptr},       {"VQEMITPREFIX", nullptr}, {"VQNOPRINTNAME", nullptr},
           {"VQINCLUDE", nullptr},    {"VQPP", nullptr}};
}

Scratch::~Scratch() {
    // Removes the whole tree, including logs and emit files.
    std::filesystem::remove_all(dir_);
}

void Scratch::write(const std::string &name, const std::string &text) const {
    std::ofstream out(path(name), std::ios::binary);
    out << text;
}

std::string Scratch::read(const std::string &name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Scratch::exists(const std::string &name) const {
    return std::filesystem::exists(path(name));
}

std::vector<std::string> Scratch::temporaries() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path("tmp")))
        names.push_back(entry.path().filename().string());
    return names;
}

Result Scratch::run(const std::vector<std::string> &args) const {
    std::vector<std::string> environment;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // Drops every inherited variable that env names, whether env sets it or removes it.
        if (env.count(entry.substr(0, entry.find('='))) == 0)
            environment.push_back(entry);
    }
    for (const auto &[name, value] : env)
        if (value != nullptr)
            environment.push_back(name + "=" + value);
    // A TMPDIR in env, even a NULL one, keeps this default out.
    if (env.count("TMPDIR") == 0)
        environment.push_back("TMPDIR=" + path("tmp"));
    // Always set, so the logging plug-ins write into this scratch directory.
    environment.push_back("VEQTEST_EMITLOG=" + path("log"));
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv[0] is the full driver path, because execve does not search PATH.
    std::vector<std::string> words = {VEQIDL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::string outPath = path(".out");
    std::string errPath = path(".err");
    pid_t child = fork();
    if (child == 0) {
        // The child works in the scratch directory so that relative names in the tests resolve
        // there. 126 reports a failed setup and 127 a failed exec.
        if (chdir(dir_.c_str()) != 0)
            _exit(126);
        if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr))
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Result r;
    // A signal is reported as 128 plus its number, so signal 9 gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The files are read only after waitpid, when the child can no longer write.
    r.out = read(".out");
    r.err = read(".err");
    // A sanitizer build reports through the exit status the tests check too.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    return r;
}

std::vector<std::string> Scratch::log() const {
    // The file is removed after it is read, so the next call returns only lines logged later. A
    // missing log reads as no lines.
    std::vector<std::string> found = lines(read("log"));
    std::filesystem::remove(path("log"));
    return found;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

std::vector<std::string> grep(const std::string &text, const std::string &part) {
    std::vector<std::string> found;
    // Matches a plain substring on each line, not a pattern.
    for (const std::string &line : lines(text))
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

} // namespace drivertest
