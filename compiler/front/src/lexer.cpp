// The IDL lexer: turns the preprocessed text into tokens by prioritised
// longest-match rules, keeps documentation comments, follows line markers,
// turns pragmas into global modifiers and reads passthru text raw.
#include "front.h"
#include "idlparse.h"

#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace veqfront {

LexState lex;

namespace {

// get answers this at the end of input, and unget ignores it, so giving back an end never pushes a
// byte.
constexpr int kEnd = EOF;
// Only the token text is cut to this many bytes; the whole literal stays in lex.string.
constexpr size_t kTokenLiteralLimit = 511;  // literal texts kept in the token text
// word copies at most this many bytes into lex.ident and stops with a fatal message when the
// identifier is longer.
constexpr size_t kIdentifierLimit = 259;
// Counted per getChar result, so a double-byte character counts once toward the limit.
constexpr int kLineCommentLimit = 256;
// cleanLine strips a trailing character of this value as it strips trailing blanks.
constexpr unsigned kDoubleByteBlank = 0x8140;

// The keywords, sorted by byte order for veqtkeyword.
const KeywordPair kKeywords[] = {
    {"FALSE", TOK_FALSE},
    {"TRUE", TOK_TRUE},
    {"any", TOK_ANY},
    {"attribute", TOK_ATTRIBUTE},
    {"boolean", TOK_BOOLEAN},
    {"case", TOK_CASE},
    {"char", TOK_CHAR},
    {"const", TOK_CONST},
    {"context", TOK_CONTEXT},
    {"default", TOK_DEFAULT},
    {"double", TOK_DOUBLE},
    {"enum", TOK_ENUM},
    {"exception", TOK_EXCEPTION},
    {"float", TOK_FLOAT},
    {"implementation", TOK_IMPLEMENTATION},
    {"in", TOK_IN},
    {"inout", TOK_INOUT},
    {"interface", TOK_INTERFACE},
    {"long", TOK_LONG},
    {"module", TOK_MODULE},
    {"octet", TOK_OCTET},
    {"oneway", TOK_ONEWAY},
    {"out", TOK_OUT},
    {"passthru", TOK_PASSTHRU},
    {"raises", TOK_RAISES},
    {"readonly", TOK_READONLY},
    {"sequence", TOK_SEQUENCE},
    {"short", TOK_SHORT},
    {"string", TOK_STRING},
    {"struct", TOK_STRUCT},
    {"switch", TOK_SWITCH},
    {"typedef", TOK_TYPEDEF},
    {"union", TOK_UNION},
    {"unsigned", TOK_UNSIGNED},
    {"void", TOK_VOID},
};
// The table is passed by byte size to veqtkeyword, so a new keyword needs its sorted place in the
// table and a new count here.
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 35, "the language has 35 keywords");

// Tested at each LEX_TRACE, so the trace arguments are evaluated only while the option bit is set.
bool tracing() { return (veqtg_f.parseOptions & VEQT_PARSE_LEXTRACE) != 0; }

// The format attribute lets the compiler check every LEX_TRACE argument list against its format
// string.
void traceOut(const char *format, ...) __attribute__((format(printf, 1, 2)));
void traceOut(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// Called for every token and character class: the test stays at the caller.
#define LEX_TRACE(...)                                                                                                 \
    do {                                                                                                               \
        if (tracing())                                                                                                 \
            traceOut(__VA_ARGS__);                                                                                     \
    } while (false)

// Reports the message number at the current file and line; it is declared noreturn, so callers
// need no path after it.
[[noreturn]] void fatal(int number) { veqtmrifatal(lex.currentFile, lex.line, number); }

// ---- characters ----

inline __attribute__((always_inline)) int get() {
    // Pushed-back bytes are served first, last pushed first out. Counting newlines here and
    // uncounting them in unget keeps lex.line right however often a newline is read back.
    int c;
    if (lex.back.length > 0)
        c = static_cast<unsigned char>(lex.back.data[--lex.back.length]);
    else
        c = getc_unlocked(lex.input); // the compile reads its input from one thread
    if (c == '\n')
        ++lex.line;
    return c;
}

// A value above 0xFF is a double-byte character from getChar: the trail byte is pushed first and
// the lead byte last, so get returns the lead byte first. For 0x8140, 0x40 is pushed, then 0x81.
void unget(int c) {
    if (c == kEnd)
        return;
    if (c > 0xFF) {
        unget(c & 0xFF);
        unget(c >> 8);
        return;
    }
    if (c == '\n')
        --lex.line;
    textPutChar(&lex.back, c);
}

// The get and unget pair leaves lex.line unchanged even when the next character is a newline.
int peek() {
    int c = get();
    unget(c);
    return c;
}

// A character as the lexer reads it itself: a double-byte character whole.
int getChar() {
    // A lead byte is joined with the next byte as c << 8 | trail; a lead byte at the end of input
    // comes back alone.
    int c = get();
    if (c == kEnd || !veqtisDbcs(static_cast<unsigned>(c)))
        return c;
    int trail = get();
    if (trail == kEnd)
        return c;
    return (c << 8) | trail;
}

bool isAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
// Bytes 0xC0 to 0xFF except 0xD7.
bool isLatinLetter(int c) { return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xFF); }
bool isAsciiWord(int c) { return isAsciiLetter(c) || isDigit(c) || c == '_'; }
// Allowed after the first character; scan starts a word only on a letter, so digits and
// underscores never begin one.
bool isIdentifierChar(int c) { return isAsciiWord(c) || isLatinLetter(c); }
bool isBlank(int c) { return c == ' ' || c == '\t'; }

// ---- the token text ----

void tokenClear() { textClear(&lex.token); }
void tokenPut(int c) { textPutChar(&lex.token, c); }
void tokenSet(const char *text) {
    textClear(&lex.token);
    textAppend(&lex.token, text, std::strlen(text));
}

// Gives back the bytes of text after its first keep bytes.
void giveBack(Text *text, size_t keep) {
    for (size_t i = text->length; i > keep; --i)
        unget(static_cast<unsigned char>(text->data[i - 1]));
    text->length = keep;
    text->data[keep] = '\0';
}

// The rest of the line into text, the newline left unread.
void readRestOfLine(Text *text) {
    for (int c = getChar(); c != kEnd; c = getChar()) {
        if (c == '\n') {
            unget(c);
            return;
        }
        textPutChar(text, c);
    }
}

void skipRestOfLine() {
    for (int c = get(); c != kEnd; c = get())
        if (c == '\n') {
            unget(c);
            return;
        }
}

// ---- comments ----

const char *stripChars() {
    // Resolved once and cached. With no "stripchars" attribute the set is "=*-"; when VEQT_NOVALUE
    // holds it is empty; otherwise it is the attribute's value.
    if (lex.stripChars == nullptr) {
        const char *value = veqtgetgatt("stripchars");
        lex.stripChars = value == nullptr ? "=*-" : VEQT_NOVALUE(value) ? "" : value;
    }
    return lex.stripChars;
}

// The zero test is needed because strchr finds the terminator for 0. Double-byte values are never
// strip characters.
bool isStripChar(unsigned c) { return c != 0 && c <= 0xFF && std::strchr(stripChars(), static_cast<int>(c)) != nullptr; }

// Cleans one comment line in place (bytes text[0..length)); answers the new length.
size_t cleanLine(char *text, size_t length) {
    bool newline = length > 0 && text[length - 1] == '\n';
    if (newline)
        --length;
    size_t start = 0;
    while (start < length && (text[start] == '\\' || isStripChar(static_cast<unsigned char>(text[start]))))
        ++start;
    std::memmove(text, text + start, length - start);
    length -= start;
    while (length > 0) {
        // Terminates at the current length so veqtdbcsLastChar sees only the bytes still kept and
        // can report a two-byte last character whole.
        text[length] = '\0';
        unsigned last = veqtdbcsLastChar(text);
        size_t width = last > 0xFF ? 2 : 1;
        bool strip = last == ' ' || last == '\t' || last == '\r' || last == kDoubleByteBlank || last == '\\' ||
                     isStripChar(last);
        // The width test stops before removing two bytes when only one is left.
        if (!strip || width > length)
            break;
        length -= width;
    }
    if (newline)
        text[length++] = '\n';
    text[length] = '\0';
    return length;
}

// Overwrites from the start or appends at commentLength. The text plus its terminator must fit
// veqtg_f.bufferSize, and a missing buffer (before lexAllocate or after lexFreeComment) is fatal
// as well.
void commentStore(const char *text, size_t length, bool append) {
    size_t start = append ? lex.commentLength : 0;
    if (start + length + 1 > veqtg_f.bufferSize || lex.comment == nullptr)
        fatal(kMsgCommentTooLong);
    std::memcpy(lex.comment + start, text, length);
    lex.commentLength = start + length;
    lex.comment[lex.commentLength] = '\0';
}

// Comments are kept only with the comments option, and a comment whose opening equals
// lex.commentSetting is skipped.
bool keepComment(const char *opening) {
    return (veqtg_f.options & VEQT_OPT_COMMENTS) != 0 && std::strcmp(opening, lex.commentSetting) != 0;
}

// The token text is "//" even when the comment is skipped and -1 is returned. A kept line comment
// replaces any previous comment text.
int lineComment() {
    tokenSet("//");
    if (!keepComment("//")) {
        skipRestOfLine();
        return -1;
    }
    Text text = {};
    int count = 0;
    for (int c = getChar(); c != kEnd; c = getChar()) {
        if (c == '\n') {
            unget(c);
            break;
        }
        // Checked before storing, so the 257th character stops the compile; the message gets the
        // text read so far and the limit plus two.
        if (++count > kLineCommentLimit)
            veqtmrifatal(lex.currentFile, lex.line, kMsgLineCommentTooLong, text.data, kLineCommentLimit + 2);
        textPutChar(&text, c);
    }
    // The newline lets cleanLine recognise the line end and keep it after the stripping.
    textPutChar(&text, '\n');
    size_t length = cleanLine(text.data, text.length);
    commentStore(text.data, length, false);
    veqtvqfree(text.data, nullptr);
    if (lex.commentLength == 0 || lex.comment[lex.commentLength - 1] != '\n')
        commentStore("\n", 1, true);
    lex.commentStyle = '+';
    LEX_TRACE("%ld: Comment:%s", lex.line, lex.comment);
    return TOK_COMMENT;
}

// Each chunk up to a newline goes into lex.commentLine, is cleaned on its own and appended, so " *
// text\n" is stored as " text\n". The comment also ends at the end of input.
int blockComment() {
    tokenSet("/*");
    bool keep = keepComment("/*");
    // Empties the comment buffer so this comment does not append to the previous one.
    if (keep)
        commentStore("", 0, false);
    Text *line = &lex.commentLine;
    bool closed = false;
    while (!closed) {
        textClear(line);
        int c = kEnd;
        for (c = getChar(); c != kEnd; c = getChar()) {
            // peek keeps a lone '*' as ordinary comment text.
            if (c == '*' && peek() == '/') {
                get();
                closed = true;
                break;
            }
            if (keep)
                textPutChar(line, c);
            if (c == '\n')
                break;
        }
        if (keep && line->length > 0) {
            size_t length = cleanLine(line->data, line->length);
            commentStore(line->data, length, true);
        }
        if (c == kEnd)
            break;
    }
    // An unkept comment is still read through to its end before -1 is returned.
    if (!keep)
        return -1;
    if (lex.commentLength == 0 || lex.comment[lex.commentLength - 1] != '\n')
        commentStore("\n", 1, true);
    lex.commentStyle = 'c';
    LEX_TRACE("%ld: Comment:%s", lex.line, lex.comment);
    return TOK_COMMENT;
}

// ---- line markers and the leading comments of a file ----

void finishLeadingComments() {
    lex.collecting = false;
    if (lex.leadingCount == 0)
        return;
    char *name = intern(lex.leadingFile);
    Entry *entry = nullptr;
    for (auto *e = static_cast<Entry *>(veqtstabFirstName(veqtstab, name, nullptr)); e != nullptr;
         e = static_cast<Entry *>(veqtstabNextName(veqtstab, nullptr)))
        if (e->type == VEQTCopyrightE) {
            entry = e;
            break;
        }
    if (entry == nullptr)
        entry = makeTableEntry(name, VEQTCopyrightE, nullptr);
    entry->comment = copyText(lex.leading.data);
    ++lex.copyrights;
}

// The first comment of a file starts the buffer with a '\1' byte and its own style ('+' or 'c').
// Later comments are appended as they are, each already ending in a newline.
void addLeadingComment() {
    if (lex.leadingCount == 0) {
        textClear(&lex.leading);
        char head[2] = {'\1', lex.commentStyle};
        textAppend(&lex.leading, head, 2);
    }
    if (lex.leading.length + lex.commentLength + 1 > veqtg_f.bufferSize)
        fatal(kMsgCommentTooLong);
    textAppend(&lex.leading, lex.comment, lex.commentLength);
    ++lex.leadingCount;
}

// Answers true when the marker names a file not yet in the symbol table.
bool lineMarker(const char *text) {
    const char *p = text;
    while (*p != '\0' && !isDigit(static_cast<unsigned char>(*p)))
        ++p;
    long number = 0;
    for (; isDigit(static_cast<unsigned char>(*p)); ++p)
        if (number < 100000000L)
            number = number * 10 + (*p - '0');
    lex.line = number - 1;
    const char *quote = std::strchr(text, '"');
    if (quote != nullptr) {
        size_t n = 0;
        for (const char *q = quote + 1; *q != '\0' && *q != '"' && n < VEQT_PATH_SIZE - 1; ++q)
            lex.currentFile[n++] = *q;
        lex.currentFile[n] = '\0';
    }
    LEX_TRACE("%ld: \"%s\": line: %ld\n", lex.line, lex.currentFile, lex.line);
    return veqtgetEntry(veqtstab, lex.currentFile) == nullptr;
}

// ---- pragmas ----

bool isPragmaNameChar(int c) {
    // The range test keeps std::isalnum within ASCII. Latin-1 bytes count as name characters
    // except 0xD7 and 0xF7.
    return (c >= 0 && c <= 0x7F && std::isalnum(c)) || c == '_' || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

int pragma() {
    LEX_TRACE("%ld: #pragma\n", lex.line);
    int c = get();
    while (c == ' ' || c == '\t' || c == '\r')
        c = get();
    Text name = {};
    textClear(&name);
    textClear(&lex.string);
    if (c != '\n' && c != kEnd) {
        while (c != kEnd && isPragmaNameChar(c)) {
            textPutChar(&name, c);
            c = get();
        }
        while (isBlank(c))
            c = get();
        if (c != '\n' && c != kEnd) {
            // The first value character is given back so getChar can read a double-byte character
            // whole.
            unget(c);
            for (c = getChar(); c != kEnd && c != '\n'; c = getChar()) {
                textPutChar(&lex.string, c);
                if (c == '\\') {
                    int next = getChar();
                    if (next == kEnd)
                        break;
                    textPutChar(&lex.string, next);
                }
            }
        }
    }
    // The ending newline, or the end of input, is given back for scan to count the line and mark
    // the line start.
    unget(c);
    tokenSet("#pragma");
    if (std::strcmp(name.data, "veqemittypes") == 0) {
        veqtvqfree(name.data, nullptr);
        // Only the first two bytes are compared, so a value such as "only" also turns emitted
        // types on.
        return std::strncmp(lex.string.data, "on", 2) == 0 ? TOK_EMITTYPES_ON : TOK_EMITTYPES_OFF;
    }
    AttNode *node = veqtattalloc(veqtstab->arena, name.data, lex.string.data);
    veqtvqfree(name.data, nullptr);
    AttNode **tail = &veqtg_f.pragmaModifiers;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
    return -1;
}

// Reads word when it comes next whole; otherwise gives back what was read.
bool comesNext(const char *word) {
    size_t n = 0;
    while (word[n] != '\0') {
        int c = get();
        if (c != static_cast<unsigned char>(word[n])) {
            unget(c);
            while (n > 0)
                unget(static_cast<unsigned char>(word[--n]));
            return false;
        }
        ++n;
    }
    return true;
}

// A line marker's text: answers -2 when it names a new file, else -1.
int markerLine() {
    Text rest = {};
    textClear(&rest);
    readRestOfLine(&rest);
    bool fresh = lineMarker(rest.data);
    veqtvqfree(rest.data, nullptr);
    return fresh ? -2 : -1;
}

// "#pragma" seen: "#pragma", blanks or tabs, "modifier" is one token when it
// is there whole; otherwise the pragma itself.
int pragmaOrModifier() {
    Text blanks = {};
    textClear(&blanks);
    for (int c = get();; c = get()) {
        if (!isBlank(c)) {
            unget(c);
            break;
        }
        textPutChar(&blanks, c);
    }
    if (blanks.length > 0 && comesNext("modifier")) {
        tokenSet("#pragma");
        textAppend(&lex.token, blanks.data, blanks.length);
        textAppend(&lex.token, "modifier", 8);
        veqtvqfree(blanks.data, nullptr);
        LEX_TRACE("%ld: %s\n", lex.line, lex.token.data);
        return TOK_PRAGMA_MODIFIER;
    }
    giveBack(&blanks, 0);
    veqtvqfree(blanks.data, nullptr);
    return pragma();
}

// "#" at the current point: a line marker, a pragma or the character itself.
// Answers a token, -1 for nothing, or -2 for a marker of a new file.
int hash(bool lineStart) {
    if (lineStart && isBlank(peek()))
        return markerLine();
    if (lineStart && comesNext("line"))
        return markerLine();
    if (comesNext("pragma"))
        return pragmaOrModifier();
    tokenSet("#");
    LEX_TRACE("%ld: %c\n", lex.line, '#');
    return '#';
}

// ---- literals ----

// Reads a quoted literal after its opening quote into the string buffer.
void quotedLiteral(int quote) {
    textClear(&lex.string);
    for (int c = getChar(); c != kEnd && c != quote; c = getChar()) {
        textPutChar(&lex.string, c);
        if (c == '\\') {
            int next = getChar();
            if (next == kEnd)
                break;
            textPutChar(&lex.string, next);
        }
    }
    size_t kept = lex.string.length < kTokenLiteralLimit ? lex.string.length : kTokenLiteralLimit;
    textClear(&lex.token);
    textAppend(&lex.token, lex.string.data, kept);
}

int charLiteral(YYSTYPE *value) {
    quotedLiteral('\'');
    value->text = lex.string.data;
    LEX_TRACE("%ld: CHAR_LIT: \"%s\"\n", lex.line, lex.string.data);
    return TOK_CHAR_LIT;
}

// In passthru mode, set through lexSetPassthru, the text goes to the token buffer instead and
// stops at the end of the line.
int stringLiteral(YYSTYPE *value) {
    if (!lex.passthru) {
        quotedLiteral('"');
        value->text = lex.string.data;
        LEX_TRACE("%ld: %s: \"%s\"\n", lex.line, "STRING_LIT", lex.string.data);
        return TOK_STRING_LIT;
    }
    // Passthru text is read raw up to an unescaped quote or the end of the line.
    textClear(&lex.token);
    int previous = 0;
    for (int c = getChar(); c != kEnd; c = getChar()) {
        if (c == '\n') {
            unget(c);
            break;
        }
        // A quote after a backslash is kept together with that backslash, so x\"y" gives the text
        // x\"y.
        if (c == '"' && previous != '\\')
            break;
        tokenPut(c);
        previous = c;
    }
    value->text = lex.token.data;
    LEX_TRACE("%ld: %s: \"%s\"\n", lex.line, "PASSTHRU_LIT", lex.token.data);
    return TOK_PASSTHRU_LIT;
}

// ---- numbers ----

// Reads decimal digits into text; answers how many.
size_t digits(Text *text) {
    size_t n = 0;
    for (int c = get(); c != kEnd; c = get()) {
        if (!isDigit(c)) {
            unget(c);
            break;
        }
        textPutChar(text, c);
        ++n;
    }
    return n;
}

// Reads an exponent ("e", sign, digits) into text when one is there whole.
bool exponent(Text *text) {
    int e = get();
    if (e != 'e' && e != 'E') {
        unget(e);
        return false;
    }
    int sign = get();
    if (sign != '+' && sign != '-') {
        unget(sign);
        sign = 0;
    }
    int first = peek();
    if (!isDigit(first)) {
        if (sign != 0)
            unget(sign);
        unget(e);
        return false;
    }
    textPutChar(text, e);
    if (sign != 0)
        textPutChar(text, sign);
    digits(text);
    return true;
}

// Takes at most one of f, F, l or L.
void suffix(Text *text) {
    int c = get();
    if (c == 'f' || c == 'F' || c == 'l' || c == 'L')
        textPutChar(text, c);
    else
        unget(c);
}

// A leading '.' with no digit after it is the '.' token. "0x" counts as hexadecimal only directly
// after a lone 0 and before a hex digit. Otherwise the digits are kept only when a fraction or an
// exponent follows; if not, they are cut back to the longest integer.
int number(int first) {
    Text *text = &lex.token;
    textClear(text);
    if (first == '.') {
        // ".5": the point must be followed by a digit.
        if (!isDigit(peek())) {
            tokenSet(".");
            LEX_TRACE("%ld: %c\n", lex.line, '.');
            return '.';
        }
        tokenPut('.');
        digits(text);
        exponent(text);
        suffix(text);
        LEX_TRACE("%ld: FLOAT_LIT: \"%s\"\n", lex.line, text->data);
        return TOK_FLOAT_LIT;
    }
    tokenPut(first);
    digits(text);
    size_t lead = text->length;
    // Longest integer: hexadecimal, octal or decimal.
    size_t intLength;
    bool hex = false;
    if (first == '0') {
        int x = get();
        // lead == 1 requires the "0" to stand alone, so "00x1" is not hexadecimal; "0x" with no
        // hex digit after it leaves the 'x' for the next token.
        if ((x == 'x' || x == 'X') && lead == 1 && std::isxdigit(peek())) {
            tokenPut(x);
            for (int c = get(); c != kEnd; c = get()) {
                if (!std::isxdigit(c)) {
                    unget(c);
                    break;
                }
                tokenPut(c);
            }
            hex = true;
        } else {
            unget(x);
        }
        // The count starts at 1 for the leading zero and grows over octal digits: "0129" gives 2,
        // so an integer "01" is returned and "29" is scanned again.
        intLength = 1;
        while (!hex && intLength < lead && text->data[intLength] >= '0' && text->data[intLength] <= '7')
            ++intLength;
    } else {
        intLength = lead;
    }
    if (hex) {
        LEX_TRACE("%ld: INT_LIT: \"%s\"\n", lex.line, text->data);
        return TOK_INT_LIT;
    }
    // Floating forms: digits "." digits? exponent? suffix?, or digits exponent suffix?.
    int c = get();
    bool floating = false;
    if (c == '.') {
        tokenPut('.');
        digits(text);
        exponent(text);
        suffix(text);
        floating = true;
    } else {
        unget(c);
        if (exponent(text)) {
            suffix(text);
            floating = true;
        }
    }
    if (floating) {
        LEX_TRACE("%ld: FLOAT_LIT: \"%s\"\n", lex.line, text->data);
        return TOK_FLOAT_LIT;
    }
    // "123" keeps all three digits; "0129" keeps "01" and gives back "29".
    giveBack(text, intLength);
    LEX_TRACE("%ld: INT_LIT: \"%s\"\n", lex.line, text->data);
    return TOK_INT_LIT;
}

// ---- identifiers and context strings ----

int word(int first) {
    Text *text = &lex.token;
    textClear(text);
    tokenPut(first);
    bool ascii = isAsciiLetter(first);
    for (int c = get(); c != kEnd; c = get()) {
        if (!isIdentifierChar(c)) {
            unget(c);
            break;
        }
        // One Latin-1 letter rules out a context string for the whole word.
        ascii = ascii && isAsciiWord(c);
        tokenPut(c);
    }
    if (ascii && peek() == '.') {
        tokenPut(get());
        for (int c = get(); c != kEnd; c = get()) {
            if (!isAsciiWord(c) && c != '.') {
                unget(c);
                break;
            }
            tokenPut(c);
        }
        LEX_TRACE("%ld: CONTEXT_STRING: \"%s\"\n", lex.line, text->data);
        return TOK_CONTEXT_STRING;
    }
    // Zero means the text is not in the keyword table.
    int keyword = veqtkeyword(kKeywords, text->data, sizeof kKeywords);
    if (keyword != 0) {
        LEX_TRACE("%ld: VQKEYWORD=%s [%d]\n", lex.line, text->data, keyword);
        return keyword;
    }
    size_t length = text->length < kIdentifierLimit ? text->length : kIdentifierLimit;
    std::memcpy(lex.ident, text->data, length);
    lex.ident[length] = '\0';
    // The message gets the truncated identifier.
    if (text->length > kIdentifierLimit)
        veqtmrifatal(lex.currentFile, lex.line, kMsgTokenTooLong, lex.ident, static_cast<int>(kIdentifierLimit));
    LEX_TRACE("%ld: VQIDENT=%s\n", lex.line, lex.ident);
    return TOK_VQIDENT;
}

// ---- the scanner ----

// The next token; -1 after something that yields none, -2 after a line
// marker that names a file not yet in the symbol table.
int scan(YYSTYPE *value) {
    bool lineStart = lex.atLineStart;
    lex.atLineStart = false;
    int c = get();
    switch (c) {
    case kEnd:
        tokenClear();
        return 0;
    case ' ':
    case '\t':
    // 0x1A is skipped like blanks and tabs.
    case 0x1A:
        while (c == ' ' || c == '\t' || c == 0x1A)
            c = get();
        unget(c);
        LEX_TRACE("%ld: Whitespace.\n", lex.line);
        return -1;
    case '\n':
        lex.atLineStart = true;
        LEX_TRACE("%ld: Newline.\n", lex.line);
        return -1;
    // CR LF and CR CR LF each end one line. A lone CR yields -1 without setting the line start.
    // Lines are counted only by the '\n' that get reads.
    case '\r': {
        int next = get();
        if (next == '\n') {
            lex.atLineStart = true;
        } else if (next == '\r' && peek() == '\n') {
            get();
            lex.atLineStart = true;
        } else {
            unget(next);
        }
        LEX_TRACE("%ld: Newline.\n", lex.line);
        return -1;
    }
    // A backslash before a line ending continues the line: it is dropped and sets the line start.
    // Any other backslash becomes a one-character token.
    case '\\': {
        int next = get();
        if (next == '\n' || next == '\r') {
            if (next == '\r') {
                int more = get();
                if (more == '\r' && peek() == '\n')
                    more = get();
                if (more != '\n')
                    unget(more);
                else
                    lex.atLineStart = true;
            } else {
                lex.atLineStart = true;
            }
            LEX_TRACE("%ld: \\Newline.\n", lex.line);
            return -1;
        }
        unget(next);
        break;
    }
    case '#':
        return hash(lineStart);
    case '/': {
        int next = get();
        if (next == '/') {
            // Lines starting "//#" are always skipped and never kept as comments.
            if (peek() == '#') {
                skipRestOfLine();
                return -1;
            }
            return lineComment();
        }
        if (next == '*')
            return blockComment();
        unget(next);
        break;
    }
    // A doubled character is a two-character token; a single one falls through as its own
    // character.
    case '>':
    case '<':
    case ':': {
        int next = get();
        if (next == c) {
            static const struct {
                int c;
                int token;
                const char *text;
                const char *name;
            } kPairs[] = {{'>', TOK_RIGHTSHIFT, ">>", "RIGHTSHIFT"},
                          {'<', TOK_LEFTSHIFT, "<<", "LEFTSHIFT"},
                          {':', TOK_DBLCOLON, "::", "DBLCOLON"}};
            for (const auto &pair : kPairs)
                if (pair.c == c) {
                    tokenSet(pair.text);
                    LEX_TRACE("%ld: %s: \"%s\"\n", lex.line, pair.name, pair.text);
                    return pair.token;
                }
        }
        unget(next);
        break;
    }
    case '\'':
        return charLiteral(value);
    case '"':
        return stringLiteral(value);
    // A '.' goes to number, which answers '.' itself when no digit follows.
    default:
        if (isDigit(c) || c == '.')
            return number(c);
        if (isAsciiLetter(c) || isLatinLetter(c))
            return word(c);
        break;
    }
    // Every other byte is its own token. A double-byte lead byte met here, outside literals and
    // comments, is fatal.
    char byte[2] = {static_cast<char>(c), '\0'};
    tokenSet(byte);
    LEX_TRACE("%ld: %c\n", lex.line, c);
    if (veqtisDbcs(static_cast<unsigned>(c)))
        fatal(kMsgLoneDoubleByte);
    return c;
}

} // namespace

// Starting at the line start lets a marker on the first line be recognised.
void lexReset() {
    lex = LexState{};
    lex.line = 1;
    lex.atLineStart = true;
    lex.commentSetting = "";
}

// commentStore limits writes by veqtg_f.bufferSize, not by this argument. On a failed allocation
// lex.comment stays null, and kept comments are then fatal.
void lexAllocate(size_t bufferSize) {
    lex.comment = static_cast<char *>(veqtvqalloc(bufferSize, 0));
    if (lex.comment != nullptr)
        lex.comment[0] = '\0';
    textReserve(&lex.token, 512);
    textClear(&lex.token);
    textClear(&lex.string);
}

// Clearing the pointer makes any later stored comment fatal instead of writing to freed memory.
void lexFreeComment() {
    veqtvqfree(lex.comment, nullptr);
    lex.comment = nullptr;
    lex.commentLength = 0;
}

void lexSetPassthru(bool on) { lex.passthru = on; }

// A linear search from token value back to keyword text; null for any token that is not a keyword.
const char *keywordText(int token) {
    for (const KeywordPair &k : kKeywords)
        if (k.value == token)
            return k.name;
    return nullptr;
}

// An empty string while the token buffer has never been allocated.
const char *tokenText() { return lex.token.data != nullptr ? lex.token.data : ""; }

// Only ever shortens the token text.
void cutToken(size_t length) {
    if (lex.token.length > length) {
        lex.token.length = length;
        lex.token.data[length] = '\0';
    }
}

} // namespace veqfront

using namespace veqfront;

// The first call sets the locale from the environment, which the character class calls use, and
// reads stdin when no input was set.
int yylex(void) {
    if (!lex.started) {
        lex.started = true;
        std::setlocale(LC_ALL, "");
        if (lex.input == nullptr)
            lex.input = stdin;
    }
    for (;;) {
        int token = scan(&yylval);
        if (token == -1)
            continue;
        // A marker of a new file closes any collection still open and starts one for that file.
        if (token == -2) {
            if (lex.collecting)
                finishLeadingComments();
            lex.collecting = true;
            lex.leadingCount = 0;
            // The name is copied because later markers can change currentFile before collection
            // ends.
            std::memcpy(lex.leadingFile, lex.currentFile, sizeof lex.leadingFile);
            continue;
        }
        if (lex.collecting) {
            if (token == TOK_COMMENT) {
                addLeadingComment();
                continue;
            }
            finishLeadingComments();
        }
        return token;
    }
}
