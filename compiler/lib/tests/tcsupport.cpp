// Test support for TypeCodes and declarations: see tcsupport.h.
#include "tcsupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Implements the shared test helpers. They capture what code writes to a memory stream or to
// standard output, add a global modifier, and run a program as a child whose output goes to a
// temporary file. environ is handed to posix_spawn so the child inherits the test's environment.
extern char **environ;

namespace tctest {

void TypeCodes::SetUp() {
    Compile::SetUp();
    idlfix::begin();
}

std::string streamText(const std::function<void(FILE *)> &write) {
    char *buffer = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&buffer, &length);
    write(stream);
    // open_memstream sets buffer and length only on flush or close, so the stream is closed before
    // the text is copied.
    std::fclose(stream);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

std::string stdoutOf(const std::function<void()> &body) {
    // Flushing before the capture keeps earlier buffered output out of the result. The flush after
    // body makes sure everything body printed is captured.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string printed(TypeCode tc) {
    return stdoutOf([&] { tcPrint(tc, nullptr); });
}

int run(const std::vector<std::string> &argv, std::string *output) {
    char pattern[] = "/tmp/veqctc.XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error both go to the one temporary file, so output holds them
    // interleaved in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (output != nullptr) *output = veqctest::readFile(pattern);
    unlink(pattern);
    // If posix_spawn fails, status stays -1, which is not a normal exit, so -1 is answered.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void globalModifier(const char *text) {
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, text);
}

} // namespace tctest
