// The driver's command line: option letters (in groups, values in the same
// word or the next), what each passes to the preprocessor or the front end,
// and the usage text.
#include "driver.h"

#include <cstdlib>
#include <cstring>

namespace veqcd {

namespace {

// Version, three words of name, source time, source date, build date.
char g_whatString[] = "@(#) 1.0 veqidl compiler driver - - -";

// Both values are printed only in the usage text: the buffer size in messages 163 and 167, the
// separator in message 199.
constexpr unsigned long kDefaultBufferSize = 200000;
constexpr int kListSeparator = ':';

// An option's value: the rest of its word or the next word; NULL when there is none.
char *optionValue(int *argc, char ***argv) {
    // Takes the word argv points at and steps past it; null when no word is left or argv already
    // points at the terminating null.
    if (*argc <= 0 || **argv == nullptr)
        return nullptr;
    char *value = **argv;
    --*argc;
    ++*argv;
    return value;
}

// The name part of name[=value].
bool modifierIs(const char *text, const char *name) {
    // strcspn stops at the first '=' or at the end, so "pp=cpp -E" gives length 2 and matches
    // "pp", while "ppfile" has length 6 and does not.
    size_t length = std::strcspn(text, "=");
    return std::strlen(name) == length && std::strncmp(text, name, length) == 0;
}

void takeModifier(State &s, const char *text) {
    // ppfile only turns preprocessing on and, unlike every other modifier, is not passed to the
    // front end.
    if (modifierIs(text, "ppfile")) {
        s.preprocess = true;
        return;
    }
    if (modifierIs(text, "csc"))
        s.oidlForced = true;
    else if (modifierIs(text, "corba"))
        s.corba = true;
    else if (modifierIs(text, "nopp"))
        s.preprocess = false;
    else if (modifierIs(text, "nochk"))
        s.noCheck = true;
    else if (modifierIs(text, "pp")) {
        const char *equals = std::strchr(text, '=');
        s.ppModifier = equals != nullptr ? equals + 1 : "";
        s.ppModifierGiven = true;
    }
    // Every other modifier, known here or not, reaches the front end as the two words -m and its
    // full text.
    s.frontOptions.push_back("-m");
    s.frontOptions.push_back(text);
}

void putIntoEnvironment(const char *text) {
    const char *equals = std::strchr(text, '=');
    // A text without '=' sets that name to an empty value; a text starting with '=' has an empty
    // name and is dropped.
    std::string name = equals != nullptr ? std::string(text, static_cast<size_t>(equals - text)) : text;
    if (!name.empty())
        setenv(name.c_str(), equals != nullptr ? equals + 1 : "", 1);
}

void showVersion(const State &s) {
    // Verbose is forced on only for the version display, then the earlier option bits are
    // restored.
    unsigned char options = veqtg_f.options;
    veqtg_f.options |= VEQT_OPT_VERBOSE;
    veqtshowVersion("VEQworks Compiler", s.program, g_whatString);
    veqtg_f.options = options;
}

// Letters that take a value.
bool takesValue(int letter) {
    // Letter 0 is excluded because strchr would match the string's terminating null.
    return letter != 0 && std::strchr("CDIUESamdeis", letter) != nullptr;
}

// Applies one option; false when the call ends after it (usage).
bool apply(State &s, int letter, char *value) {
    switch (letter) {
    case '%': s.progress = true; break;
    case 'C':
        s.frontOptions.push_back("-C");
        s.frontOptions.push_back(value);
        break;
    case 'D': s.definitions.push_back(std::string("-D") + value); break;
    case 'I': s.definitions.push_back(std::string("-I") + value); break;
    case 'U': s.definitions.push_back(std::string("-U") + value); break;
    case 'p': s.definitions.push_back("-D__PRIVATE__"); break;
    case 'E': putIntoEnvironment(value); break;
    case 'S':
        s.sizeOptions.push_back("-S");
        s.sizeOptions.push_back(value);
        break;
    case 'V':
        showVersion(s);
        s.frontOptions.push_back("-V");
        break;
    case 'a':
    case 'm': takeModifier(s, value); break;
    // -c toggles, so giving it twice leaves commentsOff false again.
    case 'c': s.commentsOff = !s.commentsOff; break;
    case 'd':
        s.outputDir = value;
        // A trailing slash is added where missing: "out" becomes "out/", and an empty value
        // becomes "/".
        if (s.outputDir.empty() || s.outputDir.back() != '/')
            s.outputDir += '/';
        break;
    case 'e':
        s.prefix = value;
        s.prefixGiven = true;
        break;
    case 'i':
        s.singleInput = value;
        s.haveSingleInput = true;
        break;
    case 'q': s.frontOptions.push_back("-q"); break;
    case 'w': s.frontOptions.push_back("-w"); break;
    case 'r': s.releaseOption = "-r"; break;
    case 's':
        s.emitterList = value;
        s.emitterListGiven = true;
        break;
    case 'u':
        s.frontOptions.push_back("-mupdateir");
        ++s.updates;
        break;
    case 'v':
        s.frontOptions.push_back("-v");
        s.verbose = true;
        veqtg_f.options |= VEQT_OPT_VERBOSE;
        break;
    // Any letter not listed answers false, which readOptions reports as an unknown option.
    default: return false;
    }
    return true;
}

} // namespace

void showUsage(const State &s) {
    // The verbose bit is set for the usage messages and not restored.
    veqtg_f.options |= VEQT_OPT_VERBOSE;
    for (int number = kMsgUsageFirst; number <= kMsgUsageLast; ++number) {
        switch (number) {
        // Message 161 gets the program name and "idl"; 163, 167 and 199 get the constants above;
        // the rest take no value.
        case 161: veqtmrimsg("", 0, number, s.program, "idl"); break;
        case 163:
        case 167: veqtmrimsg("", 0, number, kDefaultBufferSize); break;
        case 199: veqtmrimsg("", 0, number, kListSeparator); break;
        default: veqtmrimsg("", 0, number); break;
        }
    }
}

Scan readOptions(State &s, int argc, char **argv) {
    s.program = argv[0];
    --argc;
    ++argv;
    // Option letters are read until veqtargFlag answers 0; the words left after that are file
    // names.
    for (int letter; (letter = veqtargFlag(&argc, &argv)) != 0;) {
        if (letter == '?' || letter == 'h' || letter == 'H') {
            showUsage(s);
            return Scan::Stop;
        }
        char *value = nullptr;
        if (takesValue(letter)) {
            value = optionValue(&argc, &argv);
            if (value == nullptr) {
                // The option is rebuilt as "-x" text for the missing-value message.
                char option[3] = {'-', static_cast<char>(letter), '\0'};
                veqtmrierror("", 0, kMsgMissingValue, option);
                return Scan::Failed;
            }
        }
        if (!apply(s, letter, value)) {
            veqtmrierror("", 0, kMsgUnknownOption, letter);
            showUsage(s);
            return Scan::Failed;
        }
    }
    for (; argc > 0 && *argv != nullptr; --argc, ++argv)
        s.files.push_back(*argv);
    return Scan::Compile;
}

} // namespace veqcd
