// Starting server programs for the location agent, and the server id a
// started program learns. The id comes from a client's object key, so it
// travels in the environment, never on a command line that a shell reads;
// the program is run with an argument vector.
#include "veq.h"
#include "minors.h"
#include "veqd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr char kSuffix[] = ".exe";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;

void raise(Environment *ev, const char *name, unsigned long minor) {
    veqdError(ev, name, minor, VEQD_COMPLETED_NO, "veqdstart", __LINE__, 0, 0, 0);
}

bool runnable(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The name as given, else without its ".exe".
std::string inFolder(const std::string &folder, const std::string &name) {
    std::string path = folder.empty() ? name : folder + "/" + name;
    if (runnable(path))
        return path;
    if (name.size() > kSuffixLength && name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) == 0) {
        std::string bare = path.substr(0, path.size() - kSuffixLength);
        if (runnable(bare))
            return bare;
    }
    return {};
}

std::string runningProgramFolder() {
    std::vector<char> buffer(4096);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    std::string path(buffer.data(), size_t(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The file to run for name: a path as it is, a bare name beside the
// running program, then along PATH.
std::string locate(const std::string &name) {
    if (name.find('/') != std::string::npos)
        return inFolder("", name);
    std::string found = inFolder(runningProgramFolder(), name);
    const char *path = std::getenv("PATH");
    for (std::string rest = path != nullptr ? path : ""; found.empty() && !rest.empty();) {
        size_t colon = rest.find(':');
        std::string folder = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        if (!folder.empty())
            found = inFolder(folder, name);
    }
    return found;
}

std::vector<std::string> words(const char *text) {
    std::vector<std::string> all;
    std::string word;
    for (const char *c = text != nullptr ? text : ""; ; ++c) {
        if (*c == '\0' || *c == ' ' || *c == '\t') {
            if (!word.empty())
                all.push_back(word);
            word.clear();
            if (*c == '\0')
                break;
            continue;
        }
        word += *c;
    }
    return all;
}

std::once_flag gReadOnce;
std::string gStartedId;
bool gStarted = false;

} // namespace

extern "C" {

long veqdStartProcess(Environment *ev, const char *program, const char *args, const char *serverId, long,
                      const char *title) {
    try {
        std::string path = locate(program != nullptr ? program : "");
        if (path.empty()) {
            raise(ev, "OBJECT_NOT_EXIST", VEQD_MINOR_NO_PROGRAM);
            return 0;
        }
        std::vector<std::string> argWords = words(args);
        std::vector<std::string> argText;
        argText.push_back(title != nullptr && *title != '\0' ? std::string(title) : path);
        for (size_t i = 1; i < argWords.size(); ++i)
            argText.push_back(argWords[i]);
        std::vector<char *> argv;
        for (std::string &a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // This process's environment, with the id set in place of any
        // inherited one.
        const std::string prefix = std::string(VEQD_SERVER_ID_SETTING) + "=";
        std::string setting = prefix + (serverId != nullptr ? serverId : "");
        std::vector<char *> envp;
        for (char **e = environ; e != nullptr && *e != nullptr; ++e)
            if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0)
                envp.push_back(*e);
        envp.push_back(setting.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data());
        if (error != 0) {
            raise(ev, "NO_RESOURCES", VEQD_MINOR_START_FAILED);
            return 0;
        }
        // Reaped when it ends, and only it: other children of the process
        // stay for whoever waits on them.
        try {
            std::thread([pid] {
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::exception &) {
            // Without a thread to wait for it, it stays until the process ends.
        }
        return long(pid);
    } catch (const std::exception &) {
        raise(ev, "NO_MEMORY", kNoMemory);
        return 0;
    }
}

const char *veqdStartedServerId(void) {
    std::call_once(gReadOnce, [] {
        const char *id = std::getenv(VEQD_SERVER_ID_SETTING);
        if (id != nullptr) {
            gStartedId = id;
            gStarted = true;
        }
    });
    return gStarted ? gStartedId.c_str() : nullptr;
}

} // extern "C"
