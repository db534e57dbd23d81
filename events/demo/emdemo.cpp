// emdemo: the event manager at work. "echo" runs a loopback echo server
// and its clients in one loop ("echo-server" and "echo-client" run them in
// processes of their own), "timers" measures how late timers fire, "idle"
// shows what an idle loop costs.
#include "demo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

namespace emdemo {

namespace {

// One subcommand: main compares argv[1] with name, passes the parsed options to run and returns
// its status; usage is the line the help text prints.
struct Mode {
    const char *name;
    int (*run)(const Options &);
    const char *usage;
};

// main scans this table in order and runs the first entry whose name equals argv[1] exactly.
const Mode kModes[] = {
    {"echo", echoMode,
     "echo [--conns N] [--msgs M] [--size BYTES] [--timeout MS] [--mode threaded|unthreaded] [--threads T] [--switch]"},
    {"echo-server", echoServerMode, "echo-server [--port P]"},
    {"echo-client", echoClientMode, "echo-client --port P [--conns N] [--msgs M] [--size BYTES] [--timeout MS]"},
    {"timers", timersMode, "timers [--count N] [--max-ms MS]"},
    {"idle", idleMode, "idle [--seconds S] [--conns N] [--mode threaded|unthreaded]"},
};

// Prints every mode's usage line to stderr and returns 2, which main passes on as the exit status
// for a bad command line.
int usage() {
    std::fprintf(stderr, "usage:\n");
    for (const Mode &m : kModes)
        std::fprintf(stderr, "  emdemo %s\n", m.usage);
    return 2;
}

} // namespace

// Reads argv from first on: each argument must be "--name", and its value is the next argument
// unless that is missing or also starts with "--", in which case the value is "1". For example
// "--conns 5 --switch" stores conns=5 and switch=1. A repeated name keeps its last value.
bool Options::parse(int argc, char **argv, int first) {
    for (int i = first; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0 || argv[i][2] == '\0') {
            std::fprintf(stderr, "emdemo: unexpected argument \"%s\"\n", argv[i]);
            return false;
        }
        std::string name = argv[i] + 2;
        if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
            values_[name] = argv[++i];
        else
            values_[name] = "1";
    }
    return true;
}

// An absent option gives fallback; a present one must be all decimal digits and not negative, or
// the process exits through fail. For example "--size 10k" stops strtol at 'k', and "--msgs -3" is
// below zero, so both fail.
long Options::number(const std::string &name, long fallback) const {
    auto found = values_.find(name);
    if (found == values_.end())
        return fallback;
    char *end = nullptr;
    long value = std::strtol(found->second.c_str(), &end, 10);
    if (end == found->second.c_str() || *end != '\0' || value < 0)
        fail("--" + name + " takes a number, not \"" + found->second + "\"");
    return value;
}

std::string Options::text(const std::string &name, const std::string &fallback) const {
    auto found = values_.find(name);
    return found != values_.end() ? found->second : fallback;
}

// Runs one ProcessSomeEvents pass and returns the negation of its result.
bool cycle(VEQDEventMgr *manager, Environment *ev) {
    return !manager->ProcessSomeEvents(ev);
}

// The monotonic clock does not jump when the wall clock is set. For example 2 s and 500000000 ns
// gives 2500000 µs.
int64_t nowMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Process-wide user and system CPU seconds so far; callers take two readings and subtract them.
void cpuTimes(double *user, double *system) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    *user = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
    *system = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

void fail(const std::string &message) {
    std::fprintf(stderr, "emdemo: %s\n", message.c_str());
    std::fflush(nullptr);
    // _Exit skips destructors and atexit handlers, so the flush above is what keeps output already
    // printed.
    std::_Exit(1);
}

} // namespace emdemo

// Missing or unknown mode names and unparsable options all end in usage with status 2.
int main(int argc, char **argv) {
    if (argc < 2)
        return emdemo::usage();
    for (const emdemo::Mode &m : emdemo::kModes) {
        if (std::strcmp(argv[1], m.name) != 0)
            continue;
        emdemo::Options options;
        if (!options.parse(argc, argv, 2))
            return emdemo::usage();
        int status = m.run(options);
        std::fflush(nullptr);
        return status;
    }
    return emdemo::usage();
}
