// Helpers of the veqcpp tests: scratch directories, in-process engine runs and
// runs of the built program as a real process.
#include "support.h"

#include "ppengine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so posix_spawn can hand the child the same environment as the test process.
extern char **environ;

namespace veqcpp_test {

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because both
// iterators then compare equal at once.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A memory stream whose text is read back after it is closed.
struct MemoryStream {
    // data and size are declared before file so they already exist when the initializer of file
    // passes their addresses to open_memstream; members are initialized in declaration order.
    char *data = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&data, &size);
    // Closing first makes data and size final; the text is copied out and the buffer freed, and
    // the nulled members keep the destructor from closing or freeing them again.
    std::string take() {
        std::fclose(file);
        file = nullptr;
        std::string text(data, size);
        std::free(data);
        data = nullptr;
        return text;
    }
    // Covers a stream whose text was never taken, for example when a test stops early.
    ~MemoryStream() {
        if (file)
            std::fclose(file);
        std::free(data);
    }
};

}  // namespace

// mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's own buffer; if
// no directory can be made, the whole test process aborts.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veqcpp-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// An existing file of that name is truncated; a write that fails is not reported.
std::string TempDir::write(const std::string &name, const std::string &content) const {
    std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << content;
    return full;
}

Captured runEngine(const std::string &path, bool keepComments) {
    EngineOptions options;
    options.keepComments = keepComments;
    return runEngine(path, options);
}

// Every run starts from default settings and an empty include list and clears both again at the
// end, so one run's -I and -D options never reach the next.
Captured runEngine(const std::string &path, const EngineOptions &options) {
    MemoryStream out;
    MemoryStream err;
    ppSetStreams(out.file, err.file);
    ppSettings = PPSettings{};
    ppSettings.keepComments = options.keepComments;
    ppClearIncludeDirs();
    for (const std::string &dir : options.includeDirs)
        addIncludeDir(dir.c_str());
    if (options.includeDirs.empty())
        addIncludeDir(".");
    // The first character picks the action: 'U' undefines, any other defines. "DX=2" becomes text
    // "X=2" and ppDefineText("X", "2"); "DX" has no '=' and defines X as "1".
    for (const std::string &option : options.options) {
        std::string text = option.substr(1);
        if (option[0] == 'U') {
            ppUndefineText(text.c_str());
            continue;
        }
        size_t equals = text.find('=');
        if (equals == std::string::npos)
            ppDefineText(text.c_str(), "1", 0);
        else
            ppDefineText(text.substr(0, equals).c_str(), text.c_str() + equals + 1, 0);
    }
    ppInit(path.c_str());
    int run = ppRun();
    ppTerm();
    // The engine lets go of the memory streams before take closes them.
    ppSetStreams(nullptr, nullptr);
    ppClearIncludeDirs();
    Captured result;
    result.status = run;
    result.out = out.take();
    result.err = err.take();
    return result;
}

// Output goes to files in a scratch directory of its own, which is removed on return after both
// files are read; stdin is /dev/null so the program can never wait for input.
Captured runProgram(const std::vector<std::string> &args, const std::string &cwd) {
    TempDir capture;
    std::string outPath = capture.path() + "/stdout";
    std::string errPath = capture.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // argvStore owns the strings so the char pointers in argv stay valid through posix_spawn;
    // argv[0] is the program path and the list ends with a null pointer.
    std::vector<std::string> argvStore;
    argvStore.push_back(VEQCPP_PROGRAM);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Captured result;
    int rc = posix_spawn(&pid, VEQCPP_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // A spawn failure is told apart from any exit status by a negative code: an error number
        // of 2 gives -1002.
        result.status = -1000 - rc;
        return result;
    }
    int status = 0;
    // waitpid is retried while it fails, so an interrupted wait does not lose the child's status.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A normal exit gives its exit code; death by signal gives the negated signal number.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

std::string messagesAt(const std::string &path, const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        size_t colon = line.find(": ");
        text += "\"" + path + "\", line " + line.substr(0, colon) + line.substr(colon) + "\n";
    }
    return text;
}

namespace {

// The search resumes after the inserted path, so a path that itself contains "$P" is not expanded
// again.
std::string withPath(std::string text, const std::string &path) {
    for (size_t at = text.find("$P"); at != std::string::npos; at = text.find("$P", at + path.size()))
        text.replace(at, 2, path);
    return text;
}

}  // namespace

// All cases share one scratch directory and overwrite the same in.idl; each failed expectation is
// tagged with the case name.
void runCases(const std::vector<Case> &cases, const EngineOptions &options) {
    TempDir dir;
    for (const Case &c : cases) {
        std::string path = dir.path() + "/in.idl";
        dir.write("in.idl", withPath(c.input, path));
        Captured got = runEngine(path, options);
        EXPECT_EQ(got.out, withPath(c.output, path)) << c.name;
        std::vector<std::string> messages;
        for (const std::string &m : c.messages)
            messages.push_back(withPath(m, path));
        EXPECT_EQ(got.err, messagesAt(path, messages)) << c.name;
    }
}

std::string fileMarker(int line, const std::string &path) {
    return "#line " + std::to_string(line) + " \"" + path + "\"\n";
}

}  // namespace veqcpp_test
