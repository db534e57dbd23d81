// Staging a build-tree program for another user: the dynamic loader's own
// list of what the program loads picks the shared objects to copy, so a
// program staged finds no library of the build's folder missing.
#include "staged.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char **environ;

namespace veqtest {
namespace {

namespace fs = std::filesystem;

// kReadable is mode 0644 and kRunnable is 0755; copy() and folder() set these explicitly, so the
// result does not depend on the source file's mode or the umask.
constexpr fs::perms kReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read;
constexpr fs::perms kRunnable = kReadable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// What the loader lists for program when asked to trace its objects: it
// runs nothing of the program.
bool loadedObjects(const std::string &program, std::string *listing, std::string *why) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the spawned loader; the dup2 action below gives the
    // child its own stdout copy of the write end.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *why = "pipe failed";
        return false;
    }
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    // The variable is appended after the inherited environment; envp entries must be non-const
    // char *, hence the local array.
    char trace[] = "LD_TRACE_LOADED_OBJECTS=1";
    env.push_back(trace);
    env.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would never see end of file
    // and the loop would block after the child exits.
    close(fds[1]);
    if (spawned == 0) {
        char chunk[4096];
        ssize_t got;
        // The loop ends at end of file or at a read error other than EINTR, which is retried.
        while ((got = read(fds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0)
                listing->append(chunk, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    // waitpid runs only after a successful spawn; a signal or non-zero exit also fails.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "the loader could not list what " + program + " loads";
        return false;
    }
    return true;
}

// The paths of the listing's lines ("name => path (address)") inside folder.
std::vector<std::string> namedIn(const std::string &listing, const std::string &folder) {
    std::vector<std::string> paths;
    std::string prefix = folder + "/";
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        // For "libx.so.1 => /b/lib/libx.so.1 (0x7f00)" the path is "/b/lib/libx.so.1". Lines
        // without " => " are skipped; "libx.so => not found" has no " (", so the path runs to the
        // line's end and never matches the prefix.
        std::string line = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        size_t arrow = line.find(" => ");
        if (arrow == std::string::npos)
            continue;
        std::string path = line.substr(arrow + 4, line.rfind(" (") - arrow - 4);
        // The trailing slash keeps folder "/b/lib" from matching "/b/lib2/libx.so".
        if (path.compare(0, prefix.size(), prefix) == 0)
            paths.push_back(path);
    }
    return paths;
}

bool copy(const fs::path &from, const fs::path &to, fs::perms mode, std::string *why) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::permissions(to, mode, error);
    if (error)
        *why = from.string() + ": " + error.message();
    return !error;
}

bool folder(const fs::path &path, std::string *why) {
    std::error_code error;
    fs::create_directory(path, error);
    if (!error)
        fs::permissions(path, kRunnable, error);
    if (error)
        *why = path.string() + ": " + error.message();
    return !error;
}

} // namespace

StagedProgram::StagedProgram(const std::string &program, const std::string &libraryDir,
                             const std::vector<std::string> &files) {
    // mkdtemp fills in the XXXXXX in place and makes the folder with mode 0700; folder(root_)
    // below then finds it already there, which create_directory reports without an error, and
    // opens it to every user with kRunnable.
    char pattern[] = "/tmp/veq-staged.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        why_ = "mkdtemp failed";
        return;
    }
    root_ = pattern;
    std::string listing;
    // bin() and lib() lie under root_, so root_ must exist first; the listing is taken before
    // anything is copied.
    if (!folder(root_, &why_) || !folder(bin(), &why_) || !folder(lib(), &why_) ||
        !loadedObjects(program, &listing, &why_))
        return;
    fs::path staged = fs::path(bin()) / fs::path(program).filename();
    if (!copy(program, staged, kRunnable, &why_))
        return;
    for (const std::string &object : namedIn(listing, libraryDir))
        if (!copy(object, fs::path(lib()) / fs::path(object).filename(), kRunnable, &why_))
            return;
    // With the error_code overload, a missing libraryDir yields an empty iteration: no catalogs
    // are copied and staging still succeeds.
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(libraryDir, error))
        if (entry.path().extension() == ".cat" &&
            !copy(entry.path(), fs::path(lib()) / entry.path().filename(), kReadable, &why_))
            return;
    for (const std::string &file : files)
        if (!copy(file, fs::path(bin()) / fs::path(file).filename(), kReadable, &why_))
            return;
    // program_ is set only here, so every early return leaves program() empty with why() filled.
    program_ = staged.string();
}

StagedProgram::~StagedProgram() {
    std::error_code error;
    // root_ stays empty when mkdtemp failed; the error_code overload keeps remove_all from
    // throwing in the destructor.
    if (!root_.empty())
        fs::remove_all(root_, error);
}

std::vector<std::string> StagedProgram::environment() const {
    // Both settings point at lib(), since the program finds its libraries through one and its
    // class libraries through the other.
    return {"LD_LIBRARY_PATH=" + lib(), "LIBPATH=" + lib()};
}

} // namespace veqtest
