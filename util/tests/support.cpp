// Scratch directories, environment settings and standard-error capture for
// the utility-library tests.
#include "support.h"

#include <gtest/gtest.h>


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, walked by environmentWithout.
extern char **environ;

namespace vequtest {

Scratch::Scratch() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array rather
    // than a literal.
    char pattern[] = "/tmp/vequtest.XXXXXX";
    const char *made = mkdtemp(pattern);
    // A failed mkdtemp adds a test failure instead of throwing.
    if (made == nullptr)
        ADD_FAILURE() << "no scratch directory";
    dir_ = made != nullptr ? made : "/tmp";
}

Scratch::~Scratch() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string Scratch::write(const std::string &name, const std::string &text) const {
    std::string file = path(name);
    // Parent directories are made first so that a name such as "a/b/c" can be written. Binary mode
    // with trunc stores the bytes unchanged and replaces any earlier text.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return file;
}

Env::~Env() {
    // Restoring in reverse order brings a variable that was set twice back to its first saved
    // value. For X set to 1 and then to 2, saved_ holds (original, 1); the 1 is restored first,
    // then the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

Env &Env::set(const char *name, const char *value) {
    const char *old = std::getenv(name);
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer that getenv returned. The bool tells apart an unset variable and one set to "".
    saved_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
    return *this;
}

// previous_ is taken in the initializer, before the directory changes, so the destructor can
// return to it.
InDir::InDir(const std::string &dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

InDir::~InDir() {
    std::filesystem::current_path(previous_);
}

std::string captureStderr(const std::function<void()> &call) {
    // Flushing before redirecting sends text already buffered to the real standard error and not
    // into the capture.
    std::fflush(stderr);
    FILE *sink = std::tmpfile();
    int saved = dup(2);
    // Only descriptor 2 is redirected. The flush after the call moves whatever stderr still
    // buffers into the file before the descriptor is restored.
    dup2(fileno(sink), 2);
    call();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(sink);
    char chunk[4096];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, sink)) > 0)
        text.append(chunk, count);
    std::fclose(sink);
    return text;
}

ProgramRun runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    // Builds a null-terminated char* array whose pointers point into the given strings. The arrays
    // stay valid only while argv and env are alive.
    auto pointers = [](const std::vector<std::string> &texts) {
        std::vector<char *> list;
        for (const std::string &text : texts)
            list.push_back(const_cast<char *>(text.c_str()));
        list.push_back(nullptr);
        return list;
    };
    std::vector<char *> args = pointers(argv);
    std::vector<char *> envp = pointers(env);

    ProgramRun run;
    int pipeEnds[2];
    // When argv is empty or the pipe fails, run keeps its status of -1.
    if (argv.empty() || pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error both go to the write end of one pipe, so output
    // interleaves as written. dup2 clears close-on-exec on descriptors 1 and 2, while O_CLOEXEC
    // closes the original pipe ends in the child.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    pid_t pid = 0;
    // posix_spawn takes args[0] as a path and does not search PATH. The child gets exactly envp.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read reaches end of file once the child and its
    // copies exit.
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t n;
    // A read of 0 means end of file, and a read interrupted by a signal is retried. No read runs
    // when the spawn failed.
    while (rc == 0 && (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
        if (n > 0)
            run.output.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    if (rc != 0)
        return run;
    int status = 0;
    // waitpid is retried while interrupted. A child killed by signal 9 reports status 137.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<std::string> environmentWithout(const std::vector<std::string> &prefixes) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        bool dropped = false;
        for (const std::string &prefix : prefixes)
            dropped = dropped || std::strncmp(*e, prefix.c_str(), prefix.size()) == 0;
        if (!dropped)
            env.emplace_back(*e);
    }
    return env;
}

} // namespace vequtest
