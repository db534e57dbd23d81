// The veqcpp program around the engine: the command line with its clustered
// option letters, the -I list and the #include candidates built from it,
// signal handling and the exit statuses.
#include "ppengine.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Returned from main or given to _exit, -1 becomes exit status 255.
constexpr int kExitFailure = -1;
constexpr int kExitUnreadable = 14;

struct IncludeDir {
    const char *text;
    int32_t len;
};
// Entries point at the caller's strings, argv or literals, without copying them, so those must
// outlive the list.
std::vector<IncludeDir> includeDirs;

// Each form of #include has its own table and text, so building one never
// leaves the other pointing at released memory.
struct CandidateTable {
    std::vector<char> text;
    std::vector<const char *> paths;
};
// Index 0 serves quoted includes, index 1 angle-bracket ones.
CandidateTable candidateTables[2];

struct OptionScan {
    // True while argv[0] has been rewritten to hold letters of a cluster not yet read.
    bool inCluster;
    // The argument count right after the last letter was taken; a different count later means
    // takeValue consumed the rest.
    int countAtLastLetter;
};
OptionScan optionScan;

extern "C" void onSignal(int) {
    // Further signals of these kinds are ignored so the handler isn't entered again before _exit,
    // which ends the process without flushing stdio.
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGABRT, SIG_IGN);
    std::signal(SIGSEGV, SIG_IGN);
    _exit(kExitFailure);
}

// The handler runs on a stack of its own: a fault of an exhausted stack
// still ends the program with its status.
void installSignalHandlers() {
    static char handlerStack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = handlerStack;
    alternate.ss_size = sizeof handlerStack;
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK makes the handler run on the stack given to sigaltstack.
    action.sa_flags = SA_ONSTACK;
    for (int sig : {SIGINT, SIGSEGV, SIGTERM, SIGABRT})
        ::sigaction(sig, &action, nullptr);
}

// The value of -D, -I or -U: the rest of the clustered argument, else the next
// whole argument. Null when no argument is left.
const char *takeValue(int *argc, char ***argv) {
    // Attached means argc hasn't moved since the letter: for "-DX=1" nextOption left argv[0] as
    // "X=1", taken here; for "-D X=1" the next argument is taken.
    bool attached = optionScan.inCluster && *argc == optionScan.countAtLastLetter;
    // An attached value is still counted in argc, so only a detached one can be missing.
    if (!attached && *argc < 1)
        return nullptr;
    const char *value = (*argv)[0];
    --*argc;
    ++*argv;
    return value;
}

void defineFromOption(const char *option) {
    // Only the first '=' splits: "A=b=c" defines A as "b=c", "A=" as empty text, plain "A" as 1.
    const char *equals = std::strchr(option, '=');
    if (equals == nullptr) {
        ppDefineText(option, "1", 0);
        return;
    }
    std::string name(option, static_cast<size_t>(equals - option));
    ppDefineText(name.c_str(), equals + 1, 0);
}

}  // namespace

void ppResetOptions() { optionScan = OptionScan{}; }

int nextOption(int *argc, char ***argv) {
    // A count changed since the last letter means takeValue took the rest of the cluster, so a new
    // argument starts.
    if (optionScan.inCluster && *argc != optionScan.countAtLastLetter)
        optionScan.inCluster = false;
    if (*argc <= 0)
        return 0;
    char *arg = (*argv)[0];
    if (!optionScan.inCluster) {
        // The first non-option argument ends the options and stays in argv.
        if (arg[0] != '-')
            return 0;
        // A lone "-" is consumed and ends the options.
        if (arg[1] == '\0') {
            --*argc;
            ++*argv;
            return 0;
        }
        ++arg;
    }
    int letter = static_cast<unsigned char>(*arg++);
    // Example: for "-CI" the first call answers 'C' and leaves argv[0] as "I"; the second answers
    // 'I' and moves past the argument.
    if (*arg == '\0') {
        --*argc;
        ++*argv;
        optionScan.inCluster = false;
    } else {
        (*argv)[0] = arg;
        optionScan.inCluster = true;
    }
    optionScan.countAtLastLetter = *argc;
    return letter;
}

void addIncludeDir(const char *dir) { includeDirs.push_back(IncludeDir{dir, static_cast<int32_t>(std::strlen(dir))}); }

void ppClearIncludeDirs() { includeDirs.clear(); }

const char *const *buildIncludeCandidates(const char *name, int32_t len, bool angle) {
    CandidateTable &table = candidateTables[angle ? 1 : 0];
    size_t total = 0;
    for (const IncludeDir &d : includeDirs)
        total += static_cast<size_t>(d.len) + 1 + static_cast<size_t>(len) + 1;
    table.text.assign(total, '\0');
    table.paths.clear();
    char *w = table.text.data();
    for (const IncludeDir &d : includeDirs) {
        table.paths.push_back(w);
        std::memcpy(w, d.text, static_cast<size_t>(d.len));
        w += d.len;
        // A slash is added unless the directory is empty or already ends in one: "inc" with
        // "a.idl" gives "inc/a.idl", "" gives "a.idl".
        if (d.len > 0 && d.text[d.len - 1] != '/')
            *w++ = '/';
        // name need not end in NUL; exactly len bytes are copied.
        std::memcpy(w, name, static_cast<size_t>(len));
        w += len;
        *w++ = '\0';
    }
    // The array ends in a null pointer; it and its strings stay valid until the next call for the
    // same form.
    table.paths.push_back(nullptr);
    return table.paths.data();
}

int veqcppMain(int argc, char **argv) {
    const char *program = argc > 0 && argv[0] ? argv[0] : "veqcpp";
    // The input is always the last argument, taken before the options are parsed, so options must
    // come before it.
    const char *input = argc > 1 ? argv[argc - 1] : nullptr;
    installSignalHandlers();
    // Settings, option state and the -I list are reset so each call starts afresh.
    ppSettings = PPSettings{};
    ppResetOptions();
    ppClearIncludeDirs();

    (void)std::getenv("VQEMITARGS");
    int left = argc > 0 ? argc - 1 : 0;
    char **args = argv + (argc > 0 ? 1 : 0);
    while (int letter = nextOption(&left, &args)) {
        switch (letter) {
        case 'C':
            ppSettings.keepComments = true;
            break;
        case 'D':
        case 'I':
        case 'U': {
            const char *value = takeValue(&left, &args);
            if (value == nullptr) {
                std::fprintf(stderr, "Expecting argument for %s option.\n",
                             letter == 'D' ? "-D" : letter == 'I' ? "-I" : "-U");
                return 0;
            }
            if (letter == 'D')
                defineFromOption(value);
            else if (letter == 'I')
                addIncludeDir(value);
            else
                ppUndefineText(value);
            break;
        }
        default:
            std::fprintf(stderr, "Unknown option %c\n", letter);
            return kExitFailure;
        }
    }
    // No argument left after the options means no input file.
    if (left < 1)
        return kExitFailure;
    // Without any -I, includes are searched in the current directory only.
    if (includeDirs.empty())
        addIncludeDir(".");
    // Readability is checked before the engine opens the input, so an unreadable file exits with
    // status 14.
    if (::access(input, R_OK) != 0) {
        std::fprintf(stderr, "%s: \"%s\", ", program, input);
        std::perror("fopen");
        return kExitUnreadable;
    }
    ppInit(input);
    bool stopped = ppRun() == PP_RUN_STOPPED;
    ppTerm();
    std::fflush(stdout);
    // A run the engine stopped exits with failure; output is flushed before returning.
    return stopped ? kExitFailure : 0;
}
