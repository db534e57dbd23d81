// Numbered messages from the catalog "veqc.cat" (built-in texts when the
// catalog or a text is missing), their location prefixes and the error,
// warning, fatal and internal counters.
#include "internal.h"
#include "msgtable.h"

#include <dlfcn.h>
#include <nl_types.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Put in place of a numbered message whose text veqtmget cannot supply: numbered formats it as the
// message itself, and veqtsetInternalMessages warns with it.
constexpr char kNotRetrieved[] = "(Message could not be retrieved from message catalog.)\n";
// Warned only when the catalog is not open and there is no built-in text for the number either.
constexpr char kNotOpened[] = "(Message file could not be opened.)\n";

// (nl_catd)-1 is the value catopen answers on failure, so it also marks "no catalog open";
// catalogOpen compares against it.
nl_catd g_catalog = reinterpret_cast<nl_catd>(-1);
// Makes veqtmget try to open the default catalog at most once; veqtmclose clears it, so the next
// veqtmget tries again.
bool g_catalogTried = false;

// A message without a newline is continued by the next one on its line.
bool g_atLineStart = true;

bool catalogOpen() {
    return g_catalog != reinterpret_cast<nl_catd>(-1);
}

// The catalog beside this library, where the build installs it.
std::string besideLibrary(const char *name) {
    // dladdr on the address of veqtmopen names the shared object holding this code; e.g.
    // "/opt/lib/libveqc.so" with "veqc.cat" gives "/opt/lib/veqc.cat". An empty result, when
    // dladdr fails or the object's name has no slash, sends openCatalog straight to catopen.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&veqtmopen), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1) + name;
}

nl_catd openCatalog(const char *name) {
    // Only a bare name tries the library's directory first; a name with a slash is opened as
    // given. With flag 0, catopen uses LANG rather than LC_MESSAGES when it searches NLSPATH.
    if (std::strchr(name, '/') == nullptr) {
        std::string beside = besideLibrary(name);
        if (!beside.empty()) {
            nl_catd found = catopen(beside.c_str(), 0);
            if (found != reinterpret_cast<nl_catd>(-1))
                return found;
        }
    }
    return catopen(name, 0);
}

// The printf conversions of a text, as one word per conversion: length
// modifiers and the conversion letter ('*' widths count as int). "%n" is
// never accepted.
bool conversions(const char *text, std::string &signature) {
    // Tracing "%-5.*ld %s": the flag '-' is skipped, width 5 adds nothing, the '*' precision adds
    // "i ", 'l' is copied and 'd' becomes 'i', giving "i li "; then "%s" adds "s ", so the
    // signature is "i li s ".
    signature.clear();
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        // Flags do not change which argument a conversion reads, so they leave no trace in the
        // signature.
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr)
            ++p;
        // Pass 0 reads the width and pass 1, only after a '.', the precision; either one given as
        // '*' reads an int argument.
        for (int part = 0; part < 2; ++part) {
            if (*p == '*') {
                signature += "i ";
                ++p;
            }
            while (*p >= '0' && *p <= '9')
                ++p;
            if (part == 0 && *p == '.')
                ++p;
            else
                break;
        }
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr)
            signature += *p++;
        // A '%' at the very end of the text, or a %n, rejects the whole text.
        if (*p == '\0' || *p == 'n')
            return false;
        char letter = *p;
        // Integer conversions collapse to 'i' and floating ones to 'f', so "%d" in one text
        // matches "%x" in the other; any other letter, such as 's' or 'p', must match exactly.
        if (std::strchr("diouxXc", letter) != nullptr)
            letter = 'i';
        else if (std::strchr("eEfFgGaA", letter) != nullptr)
            letter = 'f';
        signature += letter;
        signature += ' ';
    }
    return true;
}

// A catalog text is used only when it expects the same values as the
// built-in text, so a stray catalog cannot make the formatting read the
// wrong arguments.
bool fitsInserts(const char *catalogText, const char *builtin) {
    // Both signatures are compared in order, so a catalog text with the same values in another
    // order is refused. With no built-in text, only a catalog text without conversions is
    // accepted.
    std::string want;
    std::string have;
    if (!conversions(catalogText, have))
        return false;
    if (builtin == nullptr)
        return have.empty();
    return conversions(builtin, want) && want == have;
}

// Copies at most size-1 characters and always terminates. Each "%#" becomes "%0": "%#4d" is copied
// as "%04d".
void copyText(char *buffer, size_t size, const char *text) {
    size_t out = 0;
    for (const char *p = text; *p != '\0' && out + 1 < size; ++p) {
        buffer[out++] = *p;
        if (p[0] == '%' && p[1] == '#' && out + 1 < size) {
            buffer[out++] = '0';
            ++p;
        }
    }
    buffer[out] = '\0';
}

// Fatal and internal errors count as errors too, so after one of them informational messages show
// as well.
bool anyErrors() {
    return veqtg_f.errorCount != 0 || veqtg_f.fatalCount != 0 || veqtg_f.internalCount != 0;
}

bool infoShown() {
    return (veqtg_f.options & VEQT_OPT_VERBOSE) != 0 || anyErrors();
}

bool warningsShown() {
    return (veqtg_f.options & VEQT_OPT_WARNINGS) != 0;
}

// The result is cut at VEQT_MSGBUF_SIZE bytes, the size of every caller's buffer.
void formatInto(char *buffer, const char *format, va_list values) {
    std::vsnprintf(buffer, VEQT_MSGBUF_SIZE, format, values);
}

// Fetches and formats message number; the "not retrieved" text on failure.
void numbered(char *out, int number, va_list values) {
    // The fetched text is the format for the caller's values; for catalog texts fitsInserts has
    // already checked that its conversions match those of the built-in text.
    char text[VEQT_MSGBUF_SIZE];
    if (veqtmget(1, number, text, sizeof text) != 0) {
        std::snprintf(out, VEQT_MSGBUF_SIZE, "%s", kNotRetrieved);
        return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    formatInto(out, text, values);
#pragma GCC diagnostic pop
}

// Fatal and internal messages share this ending: emit signals are unset, the message is printed,
// the matching counter is raised, and veqtcleanFilesFatal(0) runs last, when the counter already
// shows the failure.
[[noreturn]] void endFatal(veqcimpl::Kind kind, const char *file, long line, const char *text) {
    veqtunsetEmitSignals();
    veqcimpl::printMessage(kind, file, line, text);
    if (kind == veqcimpl::Kind::Fatal)
        ++veqtg_f.fatalCount;
    else
        ++veqtg_f.internalCount;
    veqtcleanFilesFatal(0);
}

void info(const char *file, long line, const char *text) {
    if (infoShown())
        veqcimpl::printMessage(veqcimpl::Kind::Info, file, line, text);
}

// A warning is counted even when it is not shown; the new count is the result.
int warning(const char *file, long line, const char *text) {
    if (warningsShown())
        veqcimpl::printMessage(veqcimpl::Kind::Warning, file, line, text);
    return ++veqtg_f.warningCount;
}

// Errors are printed whatever the options, and the new error count is the result.
int error(const char *file, long line, const char *text) {
    veqcimpl::printMessage(veqcimpl::Kind::Error, file, line, text);
    return ++veqtg_f.errorCount;
}

} // namespace

namespace veqcimpl {

void resetMessages() {
    // The next message begins a line again and so gets its location prefix.
    g_atLineStart = true;
}

void printMessage(Kind kind, const char *file, long line, const char *text) {
    if (g_atLineStart) {
        bool named = file != nullptr && *file != '\0';
        if (named)
            std::fprintf(stderr, "\"%s\"%s ", file, line >= 1 ? "," : "");
        if (line >= 1)
            std::fprintf(stderr, "line %ld: ", line);
    }
    switch (kind) {
    case Kind::Info: std::fputs(text, stderr); break;
    case Kind::Warning: std::fprintf(stderr, "warning: %s", text); break;
    case Kind::Error: std::fprintf(stderr, "error: %s", text); break;
    case Kind::Fatal: std::fprintf(stderr, "fatal error: %s", text); break;
    case Kind::Internal:
        std::fprintf(stderr, "internal error in %s: %s", veqtg_f.component != nullptr ? veqtg_f.component : "",
                     text);
        break;
    }
    std::fflush(stderr);
    // Any newline in the text, not only a final one, ends the line; a text without one makes the
    // next message continue on the same line, without a prefix.
    g_atLineStart = std::strchr(text, '\n') != nullptr;
}

} // namespace veqcimpl

// Does nothing and answers 0 while a catalog is open; a null name opens VEQT_CATALOG_NAME. The
// answer is 0 when a catalog is open afterwards, otherwise -1.
int veqtmopen(const char *catalogName) {
    if (catalogOpen())
        return 0;
    g_catalogTried = true;
    g_catalog = openCatalog(catalogName != nullptr ? catalogName : VEQT_CATALOG_NAME);
    return catalogOpen() ? 0 : -1;
}

void veqtmclose(void) {
    if (catalogOpen())
        catclose(g_catalog);
    g_catalog = reinterpret_cast<nl_catd>(-1);
    g_catalogTried = false;
}

// Prefers the catalog's text when it passes fitsInserts and falls back to the built-in text.
// Answers 0 only when buffer ends up non-empty; size 0 answers -1 without writing.
int veqtmget(int set, int number, char *buffer, size_t size) {
    if (size == 0)
        return -1;
    buffer[0] = '\0';
    if (!g_catalogTried)
        veqtmopen(VEQT_CATALOG_NAME);
    // Built-in texts exist only for set 1; for any other set, only catalog texts without
    // conversions are accepted.
    const char *builtin = set == 1 ? veqcimpl::builtinMessage(number) : nullptr;
    const char *text = nullptr;
    if (catalogOpen()) {
        const char *fromCatalog = catgets(g_catalog, set, number, nullptr);
        if (fromCatalog != nullptr && *fromCatalog != '\0') {
            char copy[VEQT_MSGBUF_SIZE];
            // The check runs on a bounded copy that has had the same "%#" rewriting as the final
            // text.
            copyText(copy, sizeof copy, fromCatalog);
            if (fitsInserts(copy, builtin))
                text = fromCatalog;
        }
    }
    if (text == nullptr)
        text = builtin;
    if (text == nullptr) {
        if (!catalogOpen())
            veqtwarn("", 0, "%s", kNotOpened);
        return -1;
    }
    copyText(buffer, size, text);
    // A text cut to nothing counts as a failure: with size 1 the buffer holds "" and the answer is
    // -1.
    return buffer[0] != '\0' ? 0 : -1;
}

// Prints to stdout with no location prefix, no visibility check and no counting, unlike the
// veqtmri routines.
int veqtmprintf(int set, int number, ...) {
    char text[VEQT_MSGBUF_SIZE];
    int status = veqtmget(set, number, text, sizeof text);
    if (status == 0) {
        va_list values;
        va_start(values, number);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::vprintf(text, values);
#pragma GCC diagnostic pop
        va_end(values);
    }
    return status;
}

void veqtmrimsg(const char *file, long line, int number, ...) {
    // Visibility is checked before the fetch, so a hidden message costs no catalog lookup.
    if (!infoShown())
        return;
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, number);
    numbered(out, number, values);
    va_end(values);
    info(file, line, out);
}

void veqtmriwarn(const char *file, long line, int number, ...) {
    // Unlike veqtwarnVL, a numbered warning that is not shown is not counted either, since
    // warning() is never reached.
    if (!warningsShown())
        return;
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, number);
    numbered(out, number, values);
    va_end(values);
    warning(file, line, out);
}

void veqtmrierror(const char *file, long line, int number, ...) {
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, number);
    numbered(out, number, values);
    va_end(values);
    error(file, line, out);
}

void veqtmrifatal(const char *file, long line, int number, ...) {
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, number);
    numbered(out, number, values);
    va_end(values);
    endFatal(veqcimpl::Kind::Fatal, file, line, out);
}

void veqtmriinternal(const char *file, long line, int number, ...) {
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, number);
    numbered(out, number, values);
    va_end(values);
    endFatal(veqcimpl::Kind::Internal, file, line, out);
}

// The plain routines; each VL twin is the same function under a second name.
extern "C" {

// Plain texts are formatted with the caller's format directly and never pass through the catalog
// or its checks.
void veqtmsgVL(const char *file, long line, const char *format, ...) {
    if (!infoShown())
        return;
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, format);
    formatInto(out, format, values);
    va_end(values);
    info(file, line, out);
}

// Always formats and counts, even when warnings are not shown; the result is the new warning
// count.
int veqtwarnVL(const char *file, long line, const char *format, ...) {
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, format);
    formatInto(out, format, values);
    va_end(values);
    return warning(file, line, out);
}

int veqterrorVL(const char *file, long line, const char *format, ...) {
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, format);
    formatInto(out, format, values);
    va_end(values);
    return error(file, line, out);
}

void veqtfatalVL(const char *file, long line, const char *format, ...) {
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, format);
    formatInto(out, format, values);
    va_end(values);
    endFatal(veqcimpl::Kind::Fatal, file, line, out);
}

void veqtinternalVL(const char *file, long line, const char *format, ...) {
    char out[VEQT_MSGBUF_SIZE];
    va_list values;
    va_start(values, format);
    formatInto(out, format, values);
    va_end(values);
    endFatal(veqcimpl::Kind::Internal, file, line, out);
}

// Each alias has the same address as its VL twin, and both names have C linkage.
void veqtmsg(const char *file, long line, const char *format, ...) __attribute__((alias("veqtmsgVL")));
int veqtwarn(const char *file, long line, const char *format, ...) __attribute__((alias("veqtwarnVL")));
int veqterror(const char *file, long line, const char *format, ...) __attribute__((alias("veqterrorVL")));
void veqtfatal(const char *file, long line, const char *format, ...) __attribute__((alias("veqtfatalVL")));
void veqtinternal(const char *file, long line, const char *format, ...) __attribute__((alias("veqtinternalVL")));

} // extern "C"

// Fetches four texts ahead of time into the caller's buffers of size bytes each: the numbers are
// those of kMsgTokenTooLong, kMsgInterruptedAfterErrors, kMsgInterrupted and kMsgSignal. A failed
// fetch leaves that buffer empty, since veqtmget clears it first, and adds a warning.
void veqtsetInternalMessages(char *m110, char *m33, char *m117, char *m116, size_t size) {
    struct Slot {
        int number;
        char *buffer;
    } slots[] = {{110, m110}, {33, m33}, {117, m117}, {116, m116}};
    for (const Slot &slot : slots)
        if (veqtmget(1, slot.number, slot.buffer, size) != 0)
            veqtwarn("", 0, "%s", kNotRetrieved);
}

// Answers the second whitespace-separated word of what, at most 259 characters: "x 1.4 y" gives
// "1.4". A null what, or one still holding a '%', gives "Development"; a what of fewer than two
// words leaves buffer empty.
char *veqtgetVersion(const char *what, char *buffer, size_t size) {
    if (size == 0)
        return buffer;
    buffer[0] = '\0';
    if (what == nullptr || std::strchr(what, '%') != nullptr) {
        std::snprintf(buffer, size, "%s", "Development");
        return buffer;
    }
    char word[VEQT_PATH_SIZE] = "";
    if (std::sscanf(what, "%*s %259s", word) == 1)
        std::snprintf(buffer, size, "%s", word);
    return buffer;
}

void veqtshowVersion(const char *title, const char *program, const char *what) {
    char version[VEQT_PATH_SIZE] = "";
    char sourceDate[VEQT_PATH_SIZE] = "";
    char sourceTime[VEQT_PATH_SIZE] = "";
    char buildDate[VEQT_PATH_SIZE] = "";
    // The version, source date, source time and build date are the 2nd, 6th, 7th and 8th words of
    // what; words that are absent leave their fields empty.
    if (what == nullptr || std::strchr(what, '%') != nullptr)
        std::snprintf(version, sizeof version, "%s", "Development");
    else
        std::sscanf(what, "%*s %259s %*s %*s %*s %259s %259s %259s", version, sourceDate, sourceTime, buildDate);
    // Each line goes through veqtmrimsg, so it shows only with the verbose option or after an
    // error.
    veqtmrimsg("", 0, 59);
    veqtmrimsg("", 0, 57, title, program, version);
    veqtmrimsg("", 0, 58);
    veqtmrimsg("", 0, 60);
    veqtmrimsg("", 0, 61);
    veqtmrimsg("", 0, 62, sourceTime, sourceDate);
    veqtmrimsg("", 0, 63, buildDate);
}
