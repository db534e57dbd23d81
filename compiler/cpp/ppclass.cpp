// The token table (fixed spellings and consumer-mode codes) and the 256-entry
// character-class table by which every scanner classifies input bytes.
#include "pptypes.h"

#include <array>

// Tokens whose text varies (identifiers, literals, header names, parameter references) get no
// spelling here, only their consumer-mode code.
#define PP_NO_SPELLING(mapped) {mapped, 3, nullptr}
// The length is sizeof the literal minus its terminating null, so "->*" gives 3 and "\n" gives 1;
// only string literals may be passed, never pointers.
#define PP_SPELLING(mapped, text) {mapped, static_cast<int32_t>(sizeof(text) - 1), text}

// Entries are indexed by token code, so their order must match the PP_TK_ codes; the six
// conditional directives must stay first, because skipping treats any code up to PP_TK_ENDIF as a
// conditional. The first field is the consumer-mode code, -1 where there is none, and digraphs
// share it with their plain form: "<%" and "{" both give 47.
const PPTokenInfo ppTokenTable[PP_TK_COUNT] = {
    PP_SPELLING(-1, "if"),
    PP_SPELLING(-1, "ifdef"),
    PP_SPELLING(-1, "ifndef"),
    PP_SPELLING(-1, "elif"),
    PP_SPELLING(-1, "else"),
    PP_SPELLING(-1, "endif"),
    PP_SPELLING(-1, "line"),
    PP_SPELLING(-1, "error"),
    PP_SPELLING(-1, "undef"),
    PP_SPELLING(-1, "define"),
    PP_SPELLING(-1, "pragma"),
    PP_SPELLING(-1, "include"),
    PP_NO_SPELLING(42),          // identifier
    PP_SPELLING(3, "->"),
    PP_SPELLING(4, "->*"),
    PP_SPELLING(61, "."),
    PP_SPELLING(29, ".*"),
    PP_SPELLING(58, "!"),
    PP_SPELLING(78, "~"),
    PP_SPELLING(44, "++"),
    PP_SPELLING(25, "--"),
    PP_SPELLING(62, "+"),
    PP_SPELLING(55, "-"),
    PP_SPELLING(57, "*"),
    PP_SPELLING(1, "&"),
    PP_SPELLING(27, "/"),
    PP_SPELLING(56, "%"),
    PP_SPELLING(69, ">>"),
    PP_SPELLING(52, "<<"),
    PP_SPELLING(54, "<"),
    PP_SPELLING(49, "<="),
    PP_SPELLING(41, ">"),
    PP_SPELLING(39, ">="),
    PP_SPELLING(34, "=="),
    PP_SPELLING(81, "!="),
    PP_SPELLING(87, "^"),
    PP_SPELLING(59, "|"),
    PP_SPELLING(2, "&&"),
    PP_SPELLING(60, "||"),
    PP_SPELLING(63, "?"),
    PP_SPELLING(20, ":"),
    PP_SPELLING(21, "::"),
    PP_SPELLING(5, "="),
    PP_SPELLING(14, "+="),
    PP_SPELLING(7, "-="),
    PP_SPELLING(11, "*="),
    PP_SPELLING(12, "/="),
    PP_SPELLING(9, "%="),
    PP_SPELLING(10, "|="),
    PP_SPELLING(15, "^="),
    PP_SPELLING(6, "&="),
    PP_SPELLING(13, ">>="),
    PP_SPELLING(8, "<<="),
    PP_SPELLING(22, ","),
    PP_SPELLING(51, "("),
    PP_SPELLING(68, ")"),
    PP_SPELLING(47, "{"),
    PP_SPELLING(64, "}"),
    PP_SPELLING(48, "["),
    PP_SPELLING(65, "]"),
    PP_SPELLING(31, "..."),
    PP_SPELLING(70, ";"),
    PP_NO_SPELLING(45),          // character literal
    PP_NO_SPELLING(45),          // wide character literal
    PP_NO_SPELLING(45),          // integer number
    PP_NO_SPELLING(36),          // floating number
    PP_NO_SPELLING(75),          // string literal
    PP_NO_SPELLING(53),          // wide string literal
    PP_NO_SPELLING(45),          // unterminated character literal
    PP_NO_SPELLING(45),          // unterminated wide character literal
    PP_NO_SPELLING(75),          // unterminated string literal
    PP_NO_SPELLING(53),          // unterminated wide string literal
    PP_SPELLING(47, "<%"),
    PP_SPELLING(64, "%>"),
    PP_SPELLING(48, "<:"),
    PP_SPELLING(65, ":>"),
    PP_SPELLING(88, "<GOAL_POST>"),
    PP_SPELLING(77, "##"),
    PP_SPELLING(78, "#"),
    PP_SPELLING(77, "%%%%"),
    PP_SPELLING(78, "%%"),
    PP_SPELLING(77, "/**/"),
    PP_SPELLING(82, "\n"),
    PP_NO_SPELLING(83),          // header name
    PP_NO_SPELLING(84),          // other character
    PP_NO_SPELLING(-1),          // parameter reference
    PP_SPELLING(-1, "<stringize>"),
    PP_SPELLING(-1, "<literal parm>"),
    PP_SPELLING(-1, "<concat>"),
    PP_SPELLING(-1, "<macro end>"),
    PP_SPELLING(-1, "<arg end>"),
    PP_SPELLING(-1, "<directive>"),
    PP_SPELLING(-1, "<mask all>"),
    PP_SPELLING(-1, "<unmask all>"),
    PP_SPELLING(-1, "<enter string>"),
};

namespace {

// Runs at compile time, so the constant table and the working copy start out identical. Each entry
// joins one PP_C_ kind with PP_CL_ flag bits; a byte not named below stays PP_C_OTHER with no
// flags.
constexpr std::array<uint32_t, 256> buildDefaultClasses() {
    std::array<uint32_t, 256> t{};
    for (auto &e : t)
        e = PP_C_OTHER;
    const uint32_t letter = PP_C_LETTER | PP_CL_IDENT | PP_CL_IDSTART;
    // Only A to F also carry PP_CL_HEX: 'C' is a hex letter, 'G' is not.
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = letter | (c <= 'F' ? PP_CL_HEX : 0);
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = letter | (c <= 'f' ? PP_CL_HEX : 0);
    // The underscore starts and continues identifiers but is no hex digit.
    t['_'] = letter;
    // Digits continue identifiers without starting them and are stop characters; only 0 to 7 carry
    // PP_CL_OCTAL, so '8' counts as decimal and hex but not octal.
    for (int c = '0'; c <= '9'; ++c)
        t[c] = PP_C_DIGIT | PP_CL_IDENT | PP_CL_DIGIT | PP_CL_HEX | PP_CL_STOP | (c <= '7' ? PP_CL_OCTAL : 0);
    // Vertical tab and form feed count as white space here; ppDirective overwrites both in the
    // working copy for the length of a directive line and restores them afterwards.
    t[' '] = t['\v'] = t['\f'] = t['\t'] = PP_C_WHITE | PP_CL_WHITE;
    // Unlike '/', the star is no stop character.
    t['*'] = PP_C_STAR;
    t['\n'] = PP_C_LF | PP_CL_STOP;
    t['\r'] = PP_C_CR | PP_CL_STOP;
    t[PP_EOF] = PP_C_EOF | PP_CL_SLOW | PP_CL_STOP;
    t['?'] = PP_C_QUEST | PP_CL_SLOW | PP_CL_STOP;
    t['\\'] = PP_C_BACKSLASH | PP_CL_SLOW | PP_CL_STOP;
    t[PP_EOC] = PP_C_EOC | PP_CL_SLOW | PP_CL_STOP;
    t['#'] = PP_C_HASH | PP_CL_STOP;
    t['\''] = PP_C_APOS | PP_CL_STOP;
    t['"'] = PP_C_QUOTE | PP_CL_STOP;
    t['/'] = PP_C_SLASH | PP_CL_STOP;
    t['.'] = PP_C_DOT | PP_CL_STOP;
    // The remaining operator bytes get their kind alone, with no stop flag.
    t['&'] = PP_C_AMP;
    t['|'] = PP_C_BAR;
    t['^'] = PP_C_CARET;
    t[':'] = PP_C_COLON;
    t['-'] = PP_C_MINUS;
    t['='] = PP_C_EQUAL;
    t['!'] = PP_C_EXCL;
    t['>'] = PP_C_GT;
    t['<'] = PP_C_LT;
    t['('] = PP_C_LPAREN;
    t['%'] = PP_C_PERCENT;
    t['+'] = PP_C_PLUS;
    t[';'] = PP_C_SEMI;
    t['~'] = PP_C_TILDE;
    t[')'] = PP_C_RPAREN;
    t[','] = PP_C_COMMA;
    t['['] = PP_C_LBRACKET;
    t[']'] = PP_C_RBRACKET;
    t['{'] = PP_C_LBRACE;
    t['}'] = PP_C_RBRACE;
    return t;
}

}  // namespace

// Read wherever the unmodified class matters: setLetterStops finds letters by it even after their
// stop bits were changed, and #line digit checks use it.
extern const std::array<uint32_t, 256> ppDefaultCharClass = buildDefaultClasses();
// The working copy the scanners consult; it is changed in place while the engine runs, and
// ppResetCharClasses copies the constant form back.
std::array<uint32_t, 256> ppCharClass = buildDefaultClasses();

// The class table is changed while the engine runs (tabs counted, letters made
// stop characters); a new run starts from the constant form.
void ppResetCharClasses() { ppCharClass = ppDefaultCharClass; }
