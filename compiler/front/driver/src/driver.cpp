// The driver entry veqtvqc: reads the command line, finds the emitter
// plug-ins, then for each input file runs the preprocessor and the front
// end in process. Every file gets its own front-end run; the answer says
// whether all of them compiled.
#include "driver.h"
#include "veqcd.h"
#include "veqfront.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace veqcd {

namespace {

constexpr int kSignalCode = 6;
constexpr int kFailed = 1;

// The input kind: OIDL for a name whose extension holds ".csc" or ".cs2",
// or a name without extension that exists only with ".csc".
bool isOidl(const State &s, const std::string &name) {
    if (s.oidlForced)
        return true;
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string extension = name.substr(dot);
        return extension.find(".csc") != std::string::npos || extension.find(".cs2") != std::string::npos;
    }
    return !veqtfexists((name + ".idl").c_str()) && veqtfexists((name + ".csc").c_str());
}

const char *filePart(const std::string &path) {
    size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool hasExtension(const std::string &path) {
    return std::strchr(filePart(path), '.') != nullptr;
}

// The stem of a file: the name less the first of the input kind's
// extensions 0, 2 and 1 that it has; for -i the file part less its
// extension. Answers whether a source extension was removed.
bool makeStem(State &s, const std::string &file) {
    const char *name = s.haveSingleInput ? filePart(file) : file.c_str();
    for (int position : {0, 2, 1})
        if (veqtremoveExt(name, veqtext[position], s.path)) {
            s.stem = s.path;
            return true;
        }
    s.stem = name;
    if (s.haveSingleInput && hasExtension(s.stem))
        s.stem.erase(s.stem.rfind('.'));
    return false;
}

void onCleanupSignal(int) {
    veqtexit(&veqtvqcbuf, kSignalCode);
}

void onInterrupt(int) {
    veqtmrierror("", 0, kMsgInterrupted);
    veqtexit(&veqtvqcbuf, kSignalCode);
}

void onAbort(int) {
    _exit(kSignalCode);
}

void setTraps() {
    veqtsetEmitSignals(onCleanupSignal, onInterrupt);
    std::signal(SIGABRT, onAbort);
    std::signal(SIGILL, onCleanupSignal);
}

// The library as the driver's own messages need it: a front-end run leaves
// its state behind, pointing into the memory it released at its end.
void resetLibrary(const State &s) {
    veqtInitialiseVeqc();
    veqtg_f.options = VEQT_OPT_WARNINGS | (s.verbose ? VEQT_OPT_VERBOSE : 0);
}

void showProgress(const State &s, size_t started, size_t total) {
    if (!s.progress)
        return;
    if (started == 0)
        std::fprintf(stderr, "  0%% complete.\b\b\b\b\b\b\b\b\b\b\b\b\b\b");
    else
        std::fprintf(stderr, "%3d%%\b\b\b\b", static_cast<int>(started * 100 / total));
    std::fflush(stderr);
}

// One front-end run over the words in s.command.
void runFrontEnd(State &s) {
    if (s.verbose) {
        s.text = renderCommand(s.command);
        std::printf("%s\n", s.text.c_str());
        std::fflush(stdout);
    }
    makeArgv(s.command, s.argv);
    veqtclearExit(&veqtipcbuf);
    int result = frontEndMain(static_cast<int>(s.argv.size() - 1), s.argv.data());
    resetLibrary(s);
    if (result == 0)
        return;
    s.failed = true;
    if (s.verbose)
        veqtmrimsg("", 0, kMsgFrontEndResult, result);
}

void compileFile(State &s, const std::string &file, size_t index, size_t total) {
    bool oidl = isOidl(s, file);
    veqtsetext(oidl ? 1 : 0);
    if (s.preprocess && !s.ppPrefixMade)
        makePreprocessorPrefix(s, !oidl);
    if (!s.preprocess && !oidl && !s.definitionsPassed) {
        s.frontOptions.insert(s.frontOptions.end(), s.definitions.begin(), s.definitions.end());
        s.definitionsPassed = true;
    }
    if (oidl && s.updates > 0) {
        veqtmrierror(file.c_str(), 0, kMsgOidlUpdate);
        s.failed = true;
        return;
    }
    showProgress(s, index + 1, total);
    if (!s.progress && total >= 2 && !s.haveSingleInput && std::getenv("VQNOPRINTNAME") == nullptr)
        std::fprintf(stderr, "%s:\n", file.c_str());

    // Output base: beside the source, in the current directory for -i, or
    // in the -d directory. The preprocessor reads the file as named (a name
    // without extension: with the source extension), the front end gets it
    // as named (a name without extension: the stem).
    bool extension = makeStem(s, file);
    s.base = s.outputDir.empty() ? s.stem : s.outputDir + filePart(s.stem);
    bool asNamed = s.haveSingleInput || extension;
    s.source = asNamed ? file : s.stem + "." + veqtext[0];
    s.input = asNamed ? file : s.stem;
    const std::string &needed = s.preprocess ? s.source : s.input;
    if ((s.preprocess || s.haveSingleInput || hasExtension(needed)) && !veqtfexists(needed.c_str())) {
        veqtmrierror("", 0, kMsgFileMissing, needed.c_str());
        s.failed = true;
        return;
    }
    if (s.preprocess && !runPreprocessor(s, s.source.c_str())) {
        removeTemporary(s);
        s.failed = true;
        return;
    }

    s.command = {oidl ? "veqopc" : "veqipc"};
    if (s.preprocess)
        s.command.push_back("-mppfile=" + s.temporary);
    if (!s.releaseOption.empty())
        s.command.push_back(s.releaseOption);
    s.command.insert(s.command.end(), s.sizeOptions.begin(), s.sizeOptions.end());
    s.command.insert(s.command.end(), s.frontOptions.begin(), s.frontOptions.end());
    if (s.commentsOff)
        s.command.push_back("-c");
    if (oidl)
        s.command.push_back("-mcsc");
    if (oidl || s.addStar)
        s.command.push_back("-maddstar");
    if (s.haveSingleInput) {
        s.command.insert(s.command.end(), {"-i", file, "-o", s.base});
        s.command.insert(s.command.end(), s.emitterOptions.begin(), s.emitterOptions.end());
    } else {
        s.command.insert(s.command.end(), s.emitterOptions.begin(), s.emitterOptions.end());
        s.command.insert(s.command.end(), {"-o", s.base});
        // A name that reads as an option follows the end of the options.
        if (s.input[0] == '-')
            s.command.push_back("-");
        s.command.push_back(s.input);
    }
    runFrontEnd(s);
    removeTemporary(s);
}

void run(State &s, int argc, char **argv) {
    setTraps();
    switch (readOptions(s, argc, argv)) {
    case Scan::Stop: return;
    case Scan::Failed:
        s.failed = true;
        return;
    case Scan::Compile: break;
    }
    if (!s.haveSingleInput && s.files.empty())
        veqtmrifatal("", 0, kMsgNoFile);
    buildEmitterList(s);
    if (s.haveSingleInput)
        s.files = {s.singleInput};
    showProgress(s, 0, s.files.size());
    for (size_t i = 0; i < s.files.size(); ++i)
        compileFile(s, s.files[i], i, s.files.size());
}

} // namespace

} // namespace veqcd

int veqtvqc(int argc, char **argv) {
    using namespace veqcd;
    // Everything with a destructor lives here, outside the exit region.
    auto state = std::make_unique<State>();
    std::vector<char *> words(argv, argv + argc);
    words.push_back(nullptr);
    veqtInitialiseVeqc();
    veqtg_f.options = VEQT_OPT_WARNINGS;
    veqtclearExit(&veqtipcbuf);
    veqtclearExit(&veqtvqcbuf);
    veqtbeginRun(&veqtvqcbuf);
    if (sigsetjmp(veqtvqcbuf.point, 1) == 0)
        run(*state, argc, words.data());
    int code = veqtvqcbuf.done ? veqtvqcbuf.code : 0;
    removeTemporary(*state);
    if (state->progress)
        std::fputc('\n', stderr);
    veqtendRun(&veqtvqcbuf);
    if (code != 0)
        return code;
    return state->failed ? kFailed : 0;
}
