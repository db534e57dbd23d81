// The vocabulary every part of veqcpp shares: positions, the token record and
// its codes, the token table and the character-class table. Data only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Where a token or a line came from. Lines count from 1 and wrap after the
// highest line number; in an input source `col` is the column base of the
// current line.
struct PPPosition {
    int32_t file;
    int32_t line;
    int32_t col;
    int32_t outLine;
    int32_t outCol;
    int32_t outCount;
};
static_assert(sizeof(PPPosition) == 24, "a position is six 32-bit words");

// The converted value of a literal, laid out by the token's value kind.
union PPValue {
    struct {
        int32_t size;
        void *ptr;
    } str;
    uint16_t wch;
    uint32_t hash;
    int32_t i;
    uint32_t u;
    float f;
    double d;
    long double ld;
    unsigned char raw[16];
};
static_assert(sizeof(PPValue) <= 16, "the value area holds at most 16 bytes");

enum PPValueKind : uint8_t {
    PP_VK_NONE = 0,
    PP_VK_STRING = 1,
    PP_VK_WSTRING = 2,
    PP_VK_WCHAR = 3,
    PP_VK_IDENT = 4,
    PP_VK_PAINTED = 5,   // identifier met inside its own macro's expansion: never expanded

    PP_VK_INT = 9,
    PP_VK_UINT = 10,
    PP_VK_LONG = 11,
    PP_VK_ULONG = 12,
    PP_VK_FLOAT = 15,
    PP_VK_DOUBLE = 16,
    PP_VK_LDOUBLE = 17,
};

// One token. `text`/`length` are meaningful only for codes without a fixed
// spelling; text taken from the token text buffer is valid until the next
// token is scanned, so whoever keeps a token copies its text.
struct PPToken {
    uint32_t code;
    int32_t length;
    const char *text;
    uint8_t kind;
    PPValue value;
    int32_t spaceBefore;
    PPPosition pos;
};

// A counted text, the form in which messages take pieces of source text.
struct PPText {
    int32_t length;
    const char *text;
};

enum PPTokenCode : uint32_t {
    PP_TK_IF = 0,
    PP_TK_IFDEF = 1,
    PP_TK_IFNDEF = 2,
    PP_TK_ELIF = 3,
    PP_TK_ELSE = 4,
    PP_TK_ENDIF = 5,
    PP_TK_LINE = 6,
    PP_TK_ERROR = 7,
    PP_TK_UNDEF = 8,
    PP_TK_DEFINE = 9,
    PP_TK_PRAGMA = 10,
    PP_TK_INCLUDE = 11,
    PP_TK_IDENT = 12,
    PP_TK_ARROW = 13,
    PP_TK_ARROWSTAR = 14,
    PP_TK_DOT = 15,
    PP_TK_DOTSTAR = 16,
    PP_TK_NOT = 17,
    PP_TK_TILDE = 18,
    PP_TK_INC = 19,
    PP_TK_DEC = 20,
    PP_TK_PLUS = 21,
    PP_TK_MINUS = 22,
    PP_TK_STAR = 23,
    PP_TK_AMP = 24,
    PP_TK_SLASH = 25,
    PP_TK_PERCENT = 26,
    PP_TK_SHR = 27,
    PP_TK_SHL = 28,
    PP_TK_LT = 29,
    PP_TK_LE = 30,
    PP_TK_GT = 31,
    PP_TK_GE = 32,
    PP_TK_EQ = 33,
    PP_TK_NE = 34,
    PP_TK_XOR = 35,
    PP_TK_OR = 36,
    PP_TK_ANDAND = 37,
    PP_TK_OROR = 38,
    PP_TK_QUEST = 39,
    PP_TK_COLON = 40,
    PP_TK_SCOPE = 41,
    PP_TK_ASSIGN = 42,
    PP_TK_ADDEQ = 43,
    PP_TK_SUBEQ = 44,
    PP_TK_MULEQ = 45,
    PP_TK_DIVEQ = 46,
    PP_TK_MODEQ = 47,
    PP_TK_OREQ = 48,
    PP_TK_XOREQ = 49,
    PP_TK_ANDEQ = 50,
    PP_TK_SHREQ = 51,
    PP_TK_SHLEQ = 52,
    PP_TK_COMMA = 53,
    PP_TK_LPAREN = 54,
    PP_TK_RPAREN = 55,
    PP_TK_LBRACE = 56,
    PP_TK_RBRACE = 57,
    PP_TK_LBRACKET = 58,
    PP_TK_RBRACKET = 59,
    PP_TK_ELLIPSIS = 60,
    PP_TK_SEMI = 61,
    PP_TK_CHAR = 62,
    PP_TK_WCHAR = 63,
    PP_TK_INTEGER = 64,
    PP_TK_FLOATING = 65,
    PP_TK_STRING = 66,
    PP_TK_WSTRING = 67,
    PP_TK_OPEN_CHAR = 68,
    PP_TK_OPEN_WCHAR = 69,
    PP_TK_OPEN_STRING = 70,
    PP_TK_OPEN_WSTRING = 71,
    PP_TK_LT_PERCENT = 72,
    PP_TK_PERCENT_GT = 73,
    PP_TK_LT_COLON = 74,
    PP_TK_COLON_GT = 75,
    PP_TK_END = 76,
    PP_TK_PASTE = 77,
    PP_TK_HASH = 78,
    PP_TK_PERCENT_PASTE = 79,
    PP_TK_PERCENT_HASH = 80,
    PP_TK_EMPTY_COMMENT = 81,
    PP_TK_NEWLINE = 82,
    PP_TK_HEADER = 83,
    PP_TK_OTHER = 84,
    PP_TK_PARM = 85,
    PP_TK_STRINGIZE = 86,
    PP_TK_LITERAL_PARM = 87,
    PP_TK_CONCAT = 88,
    PP_TK_MACRO_END = 89,
    PP_TK_ARG_END = 90,
    PP_TK_DIRECTIVE = 91,
    PP_TK_MASK_ALL = 92,
    PP_TK_UNMASK_ALL = 93,
    PP_TK_ENTER_STRING = 94,
    PP_TK_COUNT = 95,
};

// Consumer-mode codes that differ from any token code.
constexpr uint32_t PP_MC_IDENT = 42;
constexpr uint32_t PP_MC_END = 88;

struct PPTokenInfo {
    int32_t mapped;          // code seen in consumer mode, -1 for none
    int32_t length;          // spelling length (3 where there is no spelling)
    const char *spelling;    // fixed spelling, or null
};
extern const PPTokenInfo ppTokenTable[PP_TK_COUNT];

// The spelling of a token: the table's fixed text, else the token's own.
inline PPText ppTokenSpelling(const PPToken &t) {
    if (t.code < PP_TK_COUNT && ppTokenTable[t.code].spelling)
        return {ppTokenTable[t.code].length, ppTokenTable[t.code].spelling};
    return {t.length, t.text};
}

// Character classes: the low 18 bits are the class number, the high bits flags.
constexpr uint32_t PP_CL_MASK = 0x3ffffu;
constexpr uint32_t PP_CL_IDENT = 0x80000000u;
constexpr uint32_t PP_CL_WHITE = 0x40000000u;
constexpr uint32_t PP_CL_SLOW = 0x20000000u;
constexpr uint32_t PP_CL_DIGIT = 0x10000000u;
constexpr uint32_t PP_CL_HEX = 0x08000000u;
constexpr uint32_t PP_CL_OCTAL = 0x04000000u;
constexpr uint32_t PP_CL_IDSTART = 0x02000000u;
constexpr uint32_t PP_CL_STOP = 0x00200000u;

// Class numbers.
constexpr uint32_t PP_C_LETTER = 1;
constexpr uint32_t PP_C_DIGIT = 2;
constexpr uint32_t PP_C_WHITE = 3;
constexpr uint32_t PP_C_STAR = 4;
constexpr uint32_t PP_C_LF = 5;
constexpr uint32_t PP_C_CR = 6;
constexpr uint32_t PP_C_EOF = 7;
constexpr uint32_t PP_C_QUEST = 8;
constexpr uint32_t PP_C_BACKSLASH = 9;
constexpr uint32_t PP_C_EOC = 10;
constexpr uint32_t PP_C_TAB = 11;
constexpr uint32_t PP_C_HASH = 12;
constexpr uint32_t PP_C_APOS = 13;
constexpr uint32_t PP_C_QUOTE = 14;
constexpr uint32_t PP_C_OTHER = 15;
constexpr uint32_t PP_C_SLASH = 16;
constexpr uint32_t PP_C_DOT = 17;
constexpr uint32_t PP_C_AMP = 18;
constexpr uint32_t PP_C_BAR = 19;
constexpr uint32_t PP_C_CARET = 20;
constexpr uint32_t PP_C_COLON = 21;
constexpr uint32_t PP_C_MINUS = 22;
constexpr uint32_t PP_C_EQUAL = 23;
constexpr uint32_t PP_C_EXCL = 24;
constexpr uint32_t PP_C_GT = 25;
constexpr uint32_t PP_C_LT = 26;
constexpr uint32_t PP_C_LPAREN = 27;
constexpr uint32_t PP_C_PERCENT = 28;
constexpr uint32_t PP_C_PLUS = 29;
constexpr uint32_t PP_C_SEMI = 30;
constexpr uint32_t PP_C_TILDE = 31;
constexpr uint32_t PP_C_RPAREN = 32;
constexpr uint32_t PP_C_COMMA = 33;
constexpr uint32_t PP_C_LBRACKET = 34;
constexpr uint32_t PP_C_RBRACKET = 35;
constexpr uint32_t PP_C_LBRACE = 36;
constexpr uint32_t PP_C_RBRACE = 37;

// Marker bytes that end every buffer of source text; elsewhere they are text.
constexpr unsigned char PP_EOC = 0xEB;   // end of chunk
constexpr unsigned char PP_EOF = 0xEF;   // end of file, just before PP_EOC

// The writable class table shared by the whole engine, and its constant form.
extern std::array<uint32_t, 256> ppCharClass;
extern const std::array<uint32_t, 256> ppDefaultCharClass;
inline uint32_t ppClassOf(unsigned char c) { return ppCharClass[c] & PP_CL_MASK; }
inline bool ppHasClassFlag(unsigned char c, uint32_t flag) { return (ppCharClass[c] & flag) != 0; }
void ppResetCharClasses();
