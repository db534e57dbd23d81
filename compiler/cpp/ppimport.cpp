// Messages of the engine: one numbered table and one printer. Every argument is
// turned into text first and then inserted with "%s", so a table record can
// place its inserts in another order than the caller passes them.
#include "ppengine.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Type codes for message arguments. convert treats the unnamed value 2 like ARG_COUNTED and
// returns -2 for any other unlisted value.
enum ArgKind : uint8_t {
    ARG_NONE = 0,
    ARG_COUNTED = 1,
    ARG_STRING = 3,
    ARG_INT = 4,
    ARG_ULONG = 5,
    ARG_UNSIGNED = 6,
    ARG_CHAR = 7,
};

// kind1 and kind2 give the argument types in the order the caller passes them. slot1 and slot2 say
// which %s of the text, 1 or 2, each argument fills.
struct MessageRecord {
    uint8_t kind1;
    uint8_t kind2;
    int32_t slot1;
    int32_t slot2;
    const char *text;
};

// Numbers 0 to 98 index rec directly. A number the table sets no text for keeps a null text, and
// ppMessage prints nothing for it.
constexpr int kMessageCount = 99;
// Messages this program adds to the numbered table start here.
constexpr int kFirstOwnMessage = 900;
// Messages 900 and 901 live in the separate array own, indexed from kFirstOwnMessage.
constexpr int kOwnMessageCount = 2;

struct MessageTable {
    MessageRecord rec[kMessageCount];
    MessageRecord own[kOwnMessageCount];
};

// Built at compile time. none sets a record without arguments, one sets a record whose single
// argument fills the first %s, and set gives both kinds and slots explicitly.
constexpr MessageTable buildTable() {
    MessageTable t{};
    auto set = [&t](int n, uint8_t k1, int32_t s1, uint8_t k2, int32_t s2, const char *text) {
        t.rec[n] = MessageRecord{k1, k2, s1, s2, text};
    };
    auto none = [&set](int n, const char *text) { set(n, ARG_NONE, 0, ARG_NONE, 0, text); };
    auto one = [&set](int n, uint8_t k1, const char *text) { set(n, k1, 1, ARG_NONE, 0, text); };
    none(0, "Empty character literal\n");
    one(1, ARG_COUNTED, "Character literal %s contains more than one character\n");
    one(2, ARG_COUNTED, "Character literal %s contains more than characters than the sizeof an integer. "
                        "The right most characters are retained\n");
    one(9, ARG_COUNTED, "Division by zero on #%s directive\n");
    set(11, ARG_COUNTED, 1, ARG_COUNTED, 2, "The parameter name %s has already been used for the macro %s\n");
    none(12, "#elif encountered with no matching #if\n");
    none(13, "#else encountered with no matching #if\n");
    set(15, ARG_COUNTED, 2, ARG_COUNTED, 1, "Empty argument specified for parameter %s of the macro %s\n");
    none(17, "#endif encountered with no matching #if\n");
    none(18, "Expecting newline character before end of file\n");
    set(19, ARG_COUNTED, 1, ARG_ULONG, 2, "Escape sequence %s is out of the range 0-%s\n");
    none(20, "Missing #endif directive\n");
    set(21, ARG_COUNTED, 1, ARG_COUNTED, 2, "Expecting macro name on #%s directive but found %s\n");
    one(23, ARG_COUNTED, "Too many arguments specified for the macro %s. Extra arguments ignored\n");
    one(24, ARG_UNSIGNED, "Comment which began on line %s did not end before the end of file\n");
    none(25, "Continuation sequence found at end of file. It will be ignored\n");
    set(26, ARG_STRING, 1, ARG_STRING, 2, "Unable to open file %s. Reason: %s\n");
    set(27, ARG_STRING, 1, ARG_STRING, 2, "Unable to read file %s. Reason: %s\n");
    one(28, ARG_COUNTED, "The floating point literal %s is out of range\n");
    one(29, ARG_COUNTED, "The name %s may not be defined as a macro\n");
    one(30, ARG_COUNTED, "The name %s may not be undefined as a macro\n");
    none(31, "Empty header encountered on #include directive\n");
    one(32, ARG_CHAR, "Illegal character %s\n");
    one(33, ARG_COUNTED, "Illegal use of the token pasting operator on the macro %s\n");
    set(34, ARG_COUNTED, 1, ARG_COUNTED, 2, "Syntax error in constant expression on #%s directive. Found %s\n");
    one(35, ARG_COUNTED, "Illegal escape sequence %s. The \\ is ignored\n");
    one(36, ARG_COUNTED, "Illegal floating point literal %s\n");
    one(37, ARG_COUNTED, "Illegal hexadecimal literal %s\n");
    one(38, ARG_COUNTED, "Illegal hexadecimal escape sequence %s. The \\ is ignored\n");
    one(39, ARG_COUNTED, "Illegal integer literal %s\n");
    set(40, ARG_COUNTED, 1, ARG_COUNTED, 2, "Illegal parameter list for the macro %s but found %s\n");
    one(41, ARG_INT, "Illegal wchar_t character. Codepoint %s\n");
    one(42, ARG_COUNTED, "Illegal multibyte character %s encountered\n");
    one(43, ARG_COUNTED, "Illegal octal literal %s\n");
    one(44, ARG_CHAR, "Non octal digit %s encountered on octal literal\n");
    one(46, ARG_COUNTED, "Expecting header name on #include directive but found %s\n");
    one(50, ARG_COUNTED, "#include file %s not found\n");
    set(52, ARG_COUNTED, 2, ARG_COUNTED, 1, "Incomplete argument specified for parameter %s of macro %s\n");
    one(53, ARG_COUNTED, "Incomplete parameter list specified for macro %s\n");
    set(54, ARG_STRING, 1, ARG_INT, 2, "Preprocessor internal error. File %s: Line %s\n");
    one(55, ARG_COUNTED, "Integer literal %s is out of range\n");
    one(56, ARG_COUNTED, "Wide character literal %s contains more than one character. "
                         "The last character will be used\n");
    one(59, ARG_COUNTED, "Line number %s on #line directive must contain only decimal digits\n");
    one(60, ARG_COUNTED, "Expecting file name or end of line on #line directive but found %s\n");
    one(61, ARG_COUNTED, "Expecting line number on #line directive but found %s\n");
    one(62, ARG_COUNTED, "Wide string literal %s not allowed on #line directive\n");
    one(63, ARG_COUNTED, "#line value %s must not be zero\n");
    one(64, ARG_COUNTED, "#line value %s is out of range\n");
    set(65, ARG_COUNTED, 2, ARG_COUNTED, 1,
        "Illegal macro parameter list for macro %s. Expecting an identifier but found %s\n");
    one(71, ARG_COUNTED, "Macro name %s is already defined with a different definition\n");
    set(72, ARG_STRING, 1, ARG_INT, 2, "Out of memory at file %s, line %s\n");
    one(84, ARG_COUNTED, "#error text: %s\n");
    set(87, ARG_COUNTED, 1, ARG_COUNTED, 2,
        "Parameter name expected after stringizing operator on macro %s but found %s\n");
    one(88, ARG_COUNTED, "Too few arguments specified for macro %s. Empty arguments assumed\n");
    one(92, ARG_COUNTED, "Unknown preprocessing directive %s ignored\n");
    none(95, "#include header must end before the end of the source line\n");
    none(96, "Character literal on preprocessing directive or false preprocessor conditional block "
             "must end before the end of the source line\n");
    none(97, "String literal on preprocessing directive or false preprocessor conditional block "
             "must end before the end of the source line\n");
    // Counted text and an int limit, placed in call order.
    t.own[900 - kFirstOwnMessage] = MessageRecord{ARG_COUNTED, ARG_INT, 1, 2,
                                                  "#include file %s not included: files are nested more than %s deep\n"};
    t.own[901 - kFirstOwnMessage] =
        MessageRecord{ARG_STRING, ARG_INT, 1, 2, "%s are nested more than %s deep. Preprocessing stops\n"};
    return t;
}

// Evaluated as a constant, so the table needs no setup at run time.
constexpr MessageTable kMessages = buildTable();

// Returns null for numbers outside both ranges, for example 99 or 902.
const MessageRecord *recordOf(int number) {
    if (number >= 0 && number < kMessageCount)
        return &kMessages.rec[number];
    if (number >= kFirstOwnMessage && number < kFirstOwnMessage + kOwnMessageCount)
        return &kMessages.own[number - kFirstOwnMessage];
    return nullptr;
}

// The converted arguments of the message being written. Plain memory: it
// must work when the engine's own allocator has failed.
struct ArgBuffer {
    // Memory comes from realloc rather than the engine's allocator. len counts bytes handed out
    // for the current message; cap is the allocated size.
    char *ptr = nullptr;
    size_t len = 0;
    size_t cap = 0;
};
// One buffer serves all messages. ppMessage empties it after each print but keeps its memory.
ArgBuffer argBuffer;

// Reserves `need` bytes; failure ends the process with status 1.
size_t reserve(size_t need) {
    if (argBuffer.len + need > argBuffer.cap) {
        // Grows to the bytes needed plus 100 spare. Example: len 0, cap 0 and need 5 give cap 105.
        size_t cap = argBuffer.len + need + 100;
        char *grown = static_cast<char *>(std::realloc(argBuffer.ptr, cap));
        if (grown == nullptr) {
            std::fprintf(ppStreams.err ? ppStreams.err : stderr, "Out of memory at %s, line %i\n", "ppimport",
                         __LINE__);
            std::exit(1);
        }
        argBuffer.ptr = grown;
        argBuffer.cap = cap;
    }
    // Returns an offset, not a pointer, because a later reserve may move the buffer through
    // realloc.
    size_t at = argBuffer.len;
    argBuffer.len += need;
    return at;
}

// Converts one argument into the buffer; returns its offset, or -1 when the
// argument is a plain string used unchanged (stored in `*plain`).
long convert(uint8_t kind, va_list *args, const char **plain) {
    // Twenty digits hold the largest 64-bit unsigned long, plus one byte for the terminator.
    char number[21];
    switch (kind) {
    case ARG_COUNTED:
    case 2: {
        const PPText *t = va_arg(*args, const PPText *);
        // A null text, or a length of 0 or less, yields an empty string.
        int32_t len = t && t->length > 0 ? t->length : 0;
        size_t at = reserve(static_cast<size_t>(len) + 1);
        if (len)
            std::memcpy(argBuffer.ptr + at, t->text, static_cast<size_t>(len));
        argBuffer.ptr[at + static_cast<size_t>(len)] = '\0';
        return static_cast<long>(at);
    }
    case ARG_STRING: {
        // Plain strings are not copied: ppMessage prints the caller's pointer, with "" for null.
        const char *s = va_arg(*args, const char *);
        *plain = s ? s : "";
        return -1;
    }
    case ARG_INT:
        std::snprintf(number, sizeof number, "%i", va_arg(*args, int));
        break;
    case ARG_ULONG:
        std::snprintf(number, sizeof number, "%lu", va_arg(*args, unsigned long));
        break;
    case ARG_UNSIGNED:
        std::snprintf(number, sizeof number, "%u", va_arg(*args, unsigned));
        break;
    case ARG_CHAR:
        number[0] = static_cast<char>(va_arg(*args, int));
        number[1] = '\0';
        break;
    default:
        return -2;
    }
    size_t n = std::strlen(number);
    // The length is forced to 1 so that a NUL character still takes its byte, where strlen would
    // give 0.
    if (kind == ARG_CHAR)
        n = 1;
    size_t at = reserve(n + 1);
    std::memcpy(argBuffer.ptr + at, number, n);
    argBuffer.ptr[at + n] = '\0';
    return static_cast<long>(at);
}

}  // namespace

// Arguments are read in record order, kind1 then kind2, whatever their slots, and only then
// placed. For message 15, the first argument goes to inserts[1] and the second to inserts[0]. With
// at given, a prefix "path", line N: comes first; the path is empty for an unknown file index.
void ppMessage(int number, const PPPosition *at, ...) {
    const MessageRecord *found = recordOf(number);
    if (found == nullptr || found->text == nullptr)
        return;
    const MessageRecord &rec = *found;
    FILE *err = ppStreams.err ? ppStreams.err : stderr;

    va_list args;
    va_start(args, at);
    long offsets[2] = {-2, -2};
    const char *plain[2] = {nullptr, nullptr};
    const uint8_t kinds[2] = {rec.kind1, rec.kind2};
    const int32_t slots[2] = {rec.slot1, rec.slot2};
    const char *inserts[2] = {"", ""};
    for (int i = 0; i < 2; ++i)
        if (kinds[i] != ARG_NONE)
            offsets[i] = convert(kinds[i], &args, &plain[i]);
    va_end(args);
    for (int i = 0; i < 2; ++i) {
        // An insert with no argument or no slot in 1..2 stays "", so its %s prints nothing.
        if (kinds[i] == ARG_NONE || slots[i] < 1 || slots[i] > 2)
            continue;
        // Pointers are taken only after all conversions, when the buffer can no longer move.
        inserts[slots[i] - 1] = offsets[i] == -1 ? plain[i] : argBuffer.ptr + offsets[i];
    }

    if (at) {
        PPFileInfo info{};
        if (ppFileInfo(at->file, &info) != 0)
            info = PPFileInfo{"", 0, "", 0, nullptr};
        std::fprintf(err, "\"%.*s\", line %i: ", static_cast<int>(info.pathLen), info.path, at->line);
    }
    // The record text is the format. Every insert is already text, so it receives two strings.
    std::fprintf(err, rec.text, inserts[0], inserts[1]);
    // Emptied here, so offsets from one message never mix with the next.
    argBuffer.len = 0;
}

// The number is ignored. The line is flushed before abort ends the process.
void ppAbort(int /*number*/) {
    FILE *err = ppStreams.err ? ppStreams.err : stderr;
    std::fputs("ppAbort\n", err);
    std::fflush(err);
    std::abort();
}

// The message is printed before unwinding. ppRun catches PPStopped and returns PP_RUN_STOPPED.
void ppStopNestedTooDeep(const PPPosition *at, const char *what, int32_t limit) {
    ppMessage(PP_MSG_NESTED_TOO_DEEP, at, what, static_cast<int>(limit));
    // Unwinds to ppRun: the run's memory is all recorded, so ppTerm frees it
    // wherever the run stopped.
    throw PPStopped{};
}

// Reports unit and line, then aborts; the call does not return.
void ppInternalError(const char *unit, int line) {
    ppMessage(PP_MSG_INTERNAL, nullptr, unit, line);
    ppAbort(PP_MSG_INTERNAL);
}
