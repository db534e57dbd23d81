// Private to the driver: the state of one call and the steps that read and
// fill it. The state is owned by the call's outer frame; the steps run in
// the call's exit region and keep no objects with destructors of their own
// (a fatal error returns to the outer frame without unwinding them).
#ifndef VEQCD_DRIVER_H
#define VEQCD_DRIVER_H

#include "veqc.h"

#include <string>
#include <vector>

namespace veqcd {

enum Message {
    kMsgFileMissing = 29,
    kMsgNoFile = 65,
    kMsgNoEmitter = 97,
    kMsgOidlUpdate = 98,
    kMsgFrontEndResult = 99,
    kMsgUnknownOption = 100,
    kMsgMissingValue = 101,
    kMsgInterrupted = 117,
    kMsgPreprocessor = 159,
    kMsgUsageFirst = 161,
    kMsgUsageLast = 206,
    kMsgCannotStart = 903,
    kMsgPreprocessorStatus = 904,
    kMsgPreprocessorSignal = 905,
    kMsgNoTemporary = 906,
};

using Words = std::vector<std::string>;

struct State {
    char *program = nullptr;
    // Words for the front end, by the place they take in its command line.
    Words frontOptions;
    Words sizeOptions;
    Words emitterOptions; // "-e" and a plug-in path, and the companions' "-m" words
    std::string releaseOption;
    // Preprocessor words from -D, -I, -U and -p.
    Words definitions;
    bool definitionsPassed = false;
    std::string ppModifier; // -m pp=program
    bool ppModifierGiven = false;

    std::string singleInput; // -i
    bool haveSingleInput = false;
    Words files;
    std::string emitterList;
    bool emitterListGiven = false;
    std::string prefix;
    bool prefixGiven = false;
    std::string outputDir;

    bool preprocess = true;
    bool oidlForced = false;
    bool corba = false;
    bool noCheck = false;
    bool commentsOff = false;
    bool progress = false;
    bool verbose = false;
    bool addStar = false;
    int updates = 0;
    bool failed = false;

    // The preprocessor's words before the input name, made for the first
    // preprocessed file.
    Words ppPrefix;
    bool ppPrefixMade = false;
    std::string temporary; // the preprocessor's output file while it exists
    Words command;          // the words of one front-end run or preprocessor start
    std::vector<char *> argv;
    // The names of the file being compiled.
    std::string stem;   // the file name less its source extension
    std::string base;   // the output base handed to the front end
    std::string source; // the file the preprocessor reads
    std::string input;  // the source name the front end gets
    std::string text;   // scratch text (renderings, names)
    char path[VEQT_PATH_SIZE] = "";
};

// ---- options (options.cpp) ----
enum class Scan { Compile, Stop, Failed };
// Reads the options and the file names; Stop after the usage.
Scan readOptions(State &s, int argc, char **argv);
void showUsage(const State &s);

// ---- emitters (emitters.cpp) ----
// The list of plug-ins, each found as a library file; fatal 97 for a missing one.
void buildEmitterList(State &s);

// ---- preprocessor (preprocess.cpp) ----
// Makes the preprocessor's words before the input name (once per call).
void makePreprocessorPrefix(State &s, bool idl);
// Runs the preprocessor over input into a new temporary file (s.temporary).
// False, with the error reported, when it could not run or failed.
bool runPreprocessor(State &s, const char *input);
void removeTemporary(State &s);

// ---- command texts (cmdline.cpp) ----
// Splits text into words at blanks (and at the characters of extra).
Words splitWords(const std::string &text, const char *extra = "");
// The words as one line a shell would read back into the same words.
std::string renderCommand(const Words &words);
// The argument vector of words: pointers into them, NULL-terminated.
void makeArgv(Words &words, std::vector<char *> &argv);
// A file name given to another program: "./" before a relative name that
// would read as an option.
std::string asOperand(const std::string &name);

} // namespace veqcd

#endif
