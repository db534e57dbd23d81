/*
 * Runs sectool and other programs as child processes, writing their input and reading their output
 * and error streams through pipes. A run as another user goes through a staged copy of the
 * program, which that user can reach. Every finished run appends its output to one transcript for
 * the process. Scratch makes a temporary directory and points the library's environment variables
 * and configuration file at it. recordsSince and loggedText read back the error log records this
 * process kept.
 */
#include "support.h"

#include "security.h"
#include "staged.h"
#include "vequtenv.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sectest {

namespace {

// Grows by one run's output and error text each time a run ends; nothing in this file ever clears
// it.
std::string gTranscript;

// The catalogs as built, for a test program that carries the library's code.
class Catalogs : public ::testing::Environment {
  public:
    // Points the library at the catalog directory once, before any test runs.
    void SetUp() override { veqsec::setCatalogDirectory(VEQSEC_CATALOG_DIR); }
};
// Registered during static initialisation; googletest owns the environment from then on.
const auto *gCatalogs = ::testing::AddGlobalTestEnvironment(new Catalogs);

// Retries writes that a signal interrupted and stops quietly on any other error or zero-byte
// write, as when the child has closed its input.
void writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// argv[0] becomes SECTOOL_PATH, which execv uses as the program's path.
std::vector<std::string> sectoolArguments(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {SECTOOL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// Starts a program with three pipes; the child never returns.
pid_t start(const std::vector<std::string> &argv, const RunAs &as, int *in, int *out, int *err) {
    // The pipes are close-on-exec so no extra ends survive into the program. dup2 clears that flag
    // on the copies made at 0, 1 and 2.
    int pin[2], pout[2], perr[2];
    if (pipe2(pin, O_CLOEXEC) < 0 || pipe2(pout, O_CLOEXEC) < 0 || pipe2(perr, O_CLOEXEC) < 0)
        return -1;
    pid_t pid = fork();
    // In the child, groups are set before the uid: once the uid is dropped, the groups can no
    // longer be changed. Exit 126 means the ids could not be set, and 127 means execv failed.
    if (pid == 0) {
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        dup2(perr[1], 2);
        for (const std::string &setting : as.environment)
            putenv(const_cast<char *>(setting.c_str()));
        if (as.gid != gid_t(-1) && (setgroups(0, nullptr) < 0 || setgid(as.gid) < 0))
            _exit(126);
        if (as.uid != uid_t(-1) && setuid(as.uid) < 0)
            _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    ::close(pin[0]);
    ::close(pout[1]);
    ::close(perr[1]);
    *in = pin[1];
    *out = pout[0];
    *err = perr[0];
    return pid;
}

// Reads both outputs to their ends.
void drain(int out, int err, std::string &outText, std::string &errText) {
    // Reads both streams as data arrives on either, so a child that fills one pipe is never left
    // blocked while the other is read. A stream is dropped, its fd set to -1 so poll ignores it,
    // at end of file or on a read error other than EINTR.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *texts[2] = {&outText, &errText};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

int statusOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives its code; a signal gives 128 plus its number, so SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void keep(const Outcome &o) { gTranscript += o.out + o.err; }

} // namespace

Scratch::Scratch(const std::string &configuration) {
    char pattern[] = "/tmp/veqsec_test.XXXXXX";
    // mkdtemp replaces the XXXXXX in `pattern`; with no directory the tests cannot run, so the
    // process aborts.
    const char *made = mkdtemp(pattern);
    if (made == nullptr)
        std::abort();
    dir_ = made;
    // Other users (the test's unprivileged runs) may pass through.
    ::chmod(made, 0755);
    // The trailing slash on VEQDDIR is part of the value the library is given.
    setenv("VEQDGETENV", "1", 1);
    setenv("VEQDDIR", (dir_ + "/").c_str(), 1);
    configure(configuration);
}

// Makes the library forget the configuration before removing the directory and everything in it.
Scratch::~Scratch() {
    vequtresetenv(nullptr);
    unsetenv("VEQENV");
    unsetenv("VEQDDIR");
    unsetenv("VEQDGETENV");
    std::filesystem::remove_all(dir_);
}

void Scratch::configure(const std::string &text) {
    // An empty file does not read as a configuration.
    std::ofstream(file("veqenv.ini")) << text << "\n";
    vequtresetenv(file("veqenv.ini").c_str());
}

std::vector<std::string> Scratch::environment() const {
    // LC_ALL=C is given to the child as well as the directory and configuration variables.
    return {"VEQDGETENV=1", "VEQDDIR=" + dir_ + "/", "VEQENV=" + file("veqenv.ini"), "LC_ALL=C"};
}

Outcome runProgram(const std::vector<std::string> &argv, const RunAs &as) {
    // A status of -1 means the program never started.
    Outcome o{-1, "", ""};
    // Another user may not reach the build tree: it runs a staged copy.
    std::optional<veqtest::StagedProgram> staged;
    std::vector<std::string> args = argv;
    RunAs run = as;
    // Staging only happens for a run as another user. The staged copy lives in `staged` until this
    // function returns, so it outlives the child, and its environment settings are added to the
    // run's.
    if (as.uid != uid_t(-1) && !args.empty()) {
        staged.emplace(args[0], VEQ_LIBRARY_DIR);
        if (staged->program().empty()) {
            o.err = staged->why();
            return o;
        }
        args[0] = staged->program();
        for (const std::string &setting : staged->environment())
            run.environment.push_back(setting);
    }
    int in, out, err;
    pid_t pid = start(args, run, &in, &out, &err);
    if (pid < 0)
        return o;
    // Ignored so that writing input to a child that has already exited fails with an error instead
    // of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    writeAll(in, as.input);
    ::close(in);
    drain(out, err, o.out, o.err);
    ::close(out);
    ::close(err);
    o.status = statusOf(pid);
    keep(o);
    return o;
}

Outcome sectool(const std::vector<std::string> &arguments, const RunAs &as) {
    return runProgram(sectoolArguments(arguments), as);
}

// Writes the input but leaves standard input open; the program sees end of input only at
// closeInput or wait.
Running::Running(const std::vector<std::string> &arguments, const RunAs &as) {
    pid_ = start(sectoolArguments(arguments), as, &in_, &out_, &err_);
    if (!as.input.empty())
        writeAll(in_, as.input);
}

// A child that was never waited for is killed and reaped.
Running::~Running() {
    if (pid_ > 0) {
        kill(SIGKILL);
        wait();
    }
}

// Reads one byte at a time so that nothing after the newline is consumed. Every line read is kept
// so that wait's output begins with it.
std::string Running::readLine() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
        line += c;
        if (c == '\n')
            break;
    }
    outSeen_ += line;
    return line;
}

void Running::closeInput() {
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

void Running::kill(int signal) {
    if (pid_ > 0)
        ::kill(pid_, signal);
}

// Closes input first so a child reading to end of input can finish. Setting pid_ to -1 makes a
// second wait return status -1 and the destructor do nothing.
Outcome Running::wait() {
    Outcome o{-1, outSeen_, ""};
    if (pid_ <= 0)
        return o;
    closeInput();
    drain(out_, err_, o.out, o.err);
    ::close(out_);
    ::close(err_);
    o.status = statusOf(pid_);
    pid_ = -1;
    keep(o);
    return o;
}

const std::string &transcript() { return gTranscript; }

// Indexes from `from` up to the current count, skipping indexes the log no longer gives a record
// for.
std::vector<const veqras_record *> recordsSince(unsigned long from) {
    std::vector<const veqras_record *> records;
    for (unsigned long i = from; i < veqras_record_count(); ++i)
        if (const veqras_record *r = veqras_record_at(i))
            records.push_back(r);
    return records;
}

// Each non-null text field of every record, and each string value, on a line of its own.
std::string loggedText() {
    std::string text;
    for (const veqras_record *r : recordsSince(0)) {
        for (const char *field : {r->exception_id, r->error_name, r->component, r->file, r->text, r->catalog})
            if (field != nullptr)
                text += std::string(field) + "\n";
        for (unsigned long i = 0; i < r->value_count; ++i)
            if (r->values[i].kind == tk_string && r->values[i].text != nullptr)
                text += std::string(r->values[i].text) + "\n";
    }
    return text;
}

} // namespace sectest
