// The preprocessor run of the driver: its words (program, include
// directories, macros, comment switch), started without a shell with its
// standard output in a new temporary file, and its exit status checked.
#include "driver.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace veqcd {

namespace {

constexpr const char *kDefaultProgram = "veqcpp";

#ifndef VEQ_INSTALL_INCLUDE
#define VEQ_INSTALL_INCLUDE "/usr/local/include"
#endif
#ifndef VEQ_LIB_TO_INCLUDE
#define VEQ_LIB_TO_INCLUDE "../include"
#endif

// The preprocessor program's words: the modifier pp (command line, then the
// environment's VQPP), else VEQCPP, else veqcpp next to the running program
// or along PATH.
Words programWords(const State &s) {
    std::string setting;
    if (s.ppModifierGiven)
        setting = s.ppModifier;
    else if (const char *pp = std::getenv("VQPP"))
        setting = pp;
    if (setting.empty())
        if (const char *cpp = std::getenv("VEQCPP"))
            setting = cpp;
    Words words = splitWords(setting);
    if (!words.empty())
        return words;
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string beside(self, static_cast<size_t>(length));
        beside = beside.substr(0, beside.rfind('/') + 1) + kDefaultProgram;
        if (access(beside.c_str(), X_OK) == 0)
            return {beside};
    }
    return {kDefaultProgram};
}

// The include directory installed with this library: found from where the
// library is, so that an install made with another prefix, or moved, or
// the build tree itself, finds its own; else the configured one.
std::string installedIncludeDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&makePreprocessorPrefix), &info) != 0 && info.dli_fname != nullptr) {
        std::string path = info.dli_fname;
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            std::string dir = path.substr(0, slash + 1) + VEQ_LIB_TO_INCLUDE;
            if (char *real = realpath(dir.c_str(), nullptr)) {
                dir = real;
                std::free(real);
                return dir;
            }
        }
    }
    return VEQ_INSTALL_INCLUDE;
}

// Include directories of VQINCLUDE: the current one and the installed ones by default.
Words includeDirectories() {
    if (const char *setting = std::getenv("VQINCLUDE"))
        return splitWords(setting, ";:");
    return {".", installedIncludeDirectory()};
}

} // namespace

void makePreprocessorPrefix(State &s, bool idl) {
    s.ppPrefixMade = true;
    if (!idl) {
        s.ppPrefix = {"vqpp"};
        return;
    }
    s.ppPrefix = programWords(s);
    s.ppPrefix.push_back("-D_WIN32");
    for (const std::string &dir : includeDirectories())
        s.ppPrefix.push_back("-I" + dir);
    s.ppPrefix.push_back("-D__VEQIDL_VERSION_1__");
    if (!s.corba)
        s.ppPrefix.push_back("-D__VEQIDL__");
    s.ppPrefix.insert(s.ppPrefix.end(), s.definitions.begin(), s.definitions.end());
    if (!s.commentsOff)
        s.ppPrefix.push_back("-C");
}

bool runPreprocessor(State &s, const char *input) {
    const char *dir = std::getenv("TMPDIR");
    s.temporary = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/veqidlXXXXXX";
    int output = mkstemp(s.temporary.data());
    if (output < 0) {
        veqtmrierror(input, 0, kMsgNoTemporary, std::strerror(errno));
        s.temporary.clear();
        return false;
    }
    s.command = s.ppPrefix;
    s.command.push_back(asOperand(input));
    if (s.verbose) {
        s.text = renderCommand(s.command);
        veqtmrimsg("", 0, kMsgPreprocessor, s.text.c_str());
    }
    makeArgv(s.command, s.argv);
    const char *program = s.argv[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output);
    pid_t child = 0;
    int started = std::strchr(program, '/') != nullptr
                      ? posix_spawn(&child, program, &actions, nullptr, s.argv.data(), environ)
                      : posix_spawnp(&child, program, &actions, nullptr, s.argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output);
    if (started != 0) {
        veqtmrierror(input, 0, kMsgCannotStart, program, std::strerror(started));
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFSIGNALED(status))
        veqtmrierror(input, 0, kMsgPreprocessorSignal, program, WTERMSIG(status), input);
    else
        veqtmrierror(input, 0, kMsgPreprocessorStatus, program, WEXITSTATUS(status), input);
    return false;
}

void removeTemporary(State &s) {
    if (s.temporary.empty())
        return;
    veqtokremove(s.temporary.c_str());
    s.temporary.clear();
}

} // namespace veqcd
