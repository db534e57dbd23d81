// Stringizing and token pasting: the string literal that # makes of a macro
// argument, and the single token that ## makes of two (or none, when the two
// form no token). Stringized texts live in the stringize buffer until the
// outermost expansion ends; pasted tokens get texts of their own.
#include "ppengine.h"

#include <array>
#include <cstring>

namespace {

// Paste table entries besides a result code.
constexpr uint8_t kNotPastable = PP_TK_END;
// Neither marker is the result of any rule. kImpossible also overrides every other cell for the
// codes that impossibleCode lists.
constexpr uint8_t kImpossible = PP_TK_NEWLINE;
// Codes at PP_TK_PARM or above have no row or column in the table. ppPasteTokens reports them as
// an internal error.
constexpr uint32_t kPasteCodes = PP_TK_PARM;

using PasteTable = std::array<std::array<uint8_t, kPasteCodes>, kPasteCodes>;

// Pasting left and right, in that order, gives result.
struct PasteRule {
    uint32_t left;
    uint32_t right;
    uint32_t result;
};

// Operators that take "=" after them to form an assignment operator.
struct AssignRule {
    uint32_t op;
    uint32_t withEqual;
};

// A PP_TK_OTHER result carries no table spelling and is formed from both texts, e.g. "+" with "1"
// gives "+1". Dot rows depend on isTwoDots: "." with ".." gives PP_TK_ELLIPSIS, but "." with any
// other PP_TK_OTHER gives no token.
constexpr PasteRule kPasteRules[] = {
    {PP_TK_PLUS, PP_TK_PLUS, PP_TK_INC},
    {PP_TK_MINUS, PP_TK_MINUS, PP_TK_DEC},
    {PP_TK_MINUS, PP_TK_GT, PP_TK_ARROW},
    {PP_TK_AMP, PP_TK_AMP, PP_TK_ANDAND},
    {PP_TK_OR, PP_TK_OR, PP_TK_OROR},
    {PP_TK_LT, PP_TK_LT, PP_TK_SHL},
    {PP_TK_LT, PP_TK_LE, PP_TK_SHLEQ},
    {PP_TK_GT, PP_TK_GT, PP_TK_SHR},
    {PP_TK_GT, PP_TK_GE, PP_TK_SHREQ},
    {PP_TK_COLON, PP_TK_COLON, PP_TK_SCOPE},
    {PP_TK_ASSIGN, PP_TK_ASSIGN, PP_TK_EQ},
    {PP_TK_ARROW, PP_TK_STAR, PP_TK_ARROWSTAR},
    {PP_TK_DOT, PP_TK_STAR, PP_TK_DOTSTAR},
    {PP_TK_LT, PP_TK_PERCENT, PP_TK_LT_PERCENT},
    {PP_TK_LT, PP_TK_COLON, PP_TK_LT_COLON},
    {PP_TK_PERCENT, PP_TK_GT, PP_TK_PERCENT_GT},
    {PP_TK_COLON, PP_TK_GT, PP_TK_COLON_GT},
    {PP_TK_GT, PP_TK_STAR, PP_TK_OTHER},
    {PP_TK_DOT, PP_TK_DOT, PP_TK_OTHER},
    {PP_TK_DOT, PP_TK_OTHER, PP_TK_ELLIPSIS},
    {PP_TK_OTHER, PP_TK_DOT, PP_TK_ELLIPSIS},
    {PP_TK_PLUS, PP_TK_INTEGER, PP_TK_OTHER},
    {PP_TK_MINUS, PP_TK_INTEGER, PP_TK_OTHER},
    {PP_TK_DOT, PP_TK_INTEGER, PP_TK_FLOATING},
    {PP_TK_DOT, PP_TK_FLOATING, PP_TK_FLOATING},
    {PP_TK_IDENT, PP_TK_IDENT, PP_TK_IDENT},
    {PP_TK_IDENT, PP_TK_INTEGER, PP_TK_IDENT},
    {PP_TK_IDENT, PP_TK_CHAR, PP_TK_WCHAR},
    {PP_TK_IDENT, PP_TK_STRING, PP_TK_WSTRING},
    {PP_TK_IDENT, PP_TK_OPEN_CHAR, PP_TK_OPEN_WCHAR},
    {PP_TK_IDENT, PP_TK_OPEN_STRING, PP_TK_OPEN_WSTRING},
    {PP_TK_INTEGER, PP_TK_IDENT, PP_TK_INTEGER},
    {PP_TK_INTEGER, PP_TK_INTEGER, PP_TK_INTEGER},
    {PP_TK_INTEGER, PP_TK_DOT, PP_TK_FLOATING},
    {PP_TK_INTEGER, PP_TK_FLOATING, PP_TK_FLOATING},
    {PP_TK_INTEGER, PP_TK_OTHER, PP_TK_FLOATING},
    {PP_TK_FLOATING, PP_TK_IDENT, PP_TK_FLOATING},
    {PP_TK_FLOATING, PP_TK_INTEGER, PP_TK_FLOATING},
    {PP_TK_FLOATING, PP_TK_FLOATING, PP_TK_FLOATING},
    {PP_TK_FLOATING, PP_TK_OTHER, PP_TK_FLOATING},
    {PP_TK_FLOATING, PP_TK_PLUS, PP_TK_OTHER},
    {PP_TK_FLOATING, PP_TK_MINUS, PP_TK_OTHER},
    {PP_TK_OTHER, PP_TK_INTEGER, PP_TK_FLOATING},
};

// An operator followed by "=" gives its assignment form, e.g. "<" with "=" gives "<=", and "<<"
// with "=" gives "<<=".
constexpr AssignRule kAssignRules[] = {
    {PP_TK_NOT, PP_TK_NE},     {PP_TK_PLUS, PP_TK_ADDEQ},   {PP_TK_MINUS, PP_TK_SUBEQ}, {PP_TK_STAR, PP_TK_MULEQ},
    {PP_TK_SLASH, PP_TK_DIVEQ}, {PP_TK_PERCENT, PP_TK_MODEQ}, {PP_TK_AMP, PP_TK_ANDEQ},  {PP_TK_OR, PP_TK_OREQ},
    {PP_TK_XOR, PP_TK_XOREQ},  {PP_TK_LT, PP_TK_LE},        {PP_TK_GT, PP_TK_GE},       {PP_TK_SHL, PP_TK_SHLEQ},
    {PP_TK_SHR, PP_TK_SHREQ},
};

// Codes that can never be operands of ##: up to PP_TK_INCLUDE, plus end, empty comment, newline
// and header name.
constexpr bool impossibleCode(uint32_t code) {
    return code <= PP_TK_INCLUDE || code == PP_TK_END || code == PP_TK_EMPTY_COMMENT || code == PP_TK_NEWLINE ||
           code == PP_TK_HEADER;
}

// The order of these steps sets precedence. The rules fill the cells first, then an unterminated
// literal's row absorbs any right operand. The impossible codes come last and override even those
// rows, e.g. PP_TK_OPEN_STRING with PP_TK_NEWLINE gives kImpossible.
constexpr PasteTable buildPasteTable() {
    PasteTable t{};
    for (uint32_t l = 0; l < kPasteCodes; ++l)
        for (uint32_t r = 0; r < kPasteCodes; ++r)
            t[l][r] = kNotPastable;
    for (const PasteRule &rule : kPasteRules)
        t[rule.left][rule.right] = static_cast<uint8_t>(rule.result);
    for (const AssignRule &rule : kAssignRules)
        t[rule.op][PP_TK_ASSIGN] = static_cast<uint8_t>(rule.withEqual);
    // An unterminated literal absorbs whatever follows it.
    for (uint32_t l = PP_TK_OPEN_CHAR; l <= PP_TK_OPEN_WSTRING; ++l)
        for (uint32_t r = 0; r < kPasteCodes; ++r)
            t[l][r] = static_cast<uint8_t>(l);
    for (uint32_t l = 0; l < kPasteCodes; ++l)
        for (uint32_t r = 0; r < kPasteCodes; ++r)
            if (impossibleCode(l) || impossibleCode(r))
                t[l][r] = kImpossible;
    return t;
}

constexpr PasteTable kPasteTable = buildPasteTable();

// A code has a fixed spelling when the token table gives one; all other codes carry their own
// text.
bool hasSpelling(uint32_t code) { return code < PP_TK_COUNT && ppTokenTable[code].spelling != nullptr; }

bool isSingleLetterL(const PPToken &t) { return t.length == 1 && t.text[0] == 'L'; }

// This is how ppDotScan spells ".." in raw mode: PP_TK_OTHER with length 2.
bool isTwoDots(const PPToken &t) { return t.code == PP_TK_OTHER && t.length == 2 && std::memcmp(t.text, "..", 2) == 0; }

// Results that this program never forms: the pointer-to-member operators and
// the alternative spellings.
bool neverFormed(uint32_t code) {
    // Their cells exist in the table, but ppPasteTokens returns null for them, e.g. "->" with "*".
    return code == PP_TK_ARROWSTAR || code == PP_TK_DOTSTAR || (code >= PP_TK_LT_PERCENT && code <= PP_TK_COLON_GT);
}

// The position a pasted token takes: the invocation of the macro being
// expanded (an argument context carries the position of its macro).
PPPosition invocationPosition(const PPToken &fallback) {
    // With no active expansion, the left operand's own position is used.
    const PPExpansion *e = ppTopExpansion();
    return e ? e->invocation : fallback.pos;
}

void appendSpelling(PPGrowBuf *buf, const PPToken &t) {
    PPText text = ppTokenSpelling(t);
    // A negative spelling length is treated as 0.
    ppPoolBufAppend(buf, text.text, static_cast<uint32_t>(text.length > 0 ? text.length : 0));
}

}  // namespace

// A backslash goes before each '"' and each '\'. The run restarts at the escaped character itself,
// so that character is written with the next chunk: a"b becomes a, then \, then "b.
void ppEscapeCopy(PPGrowBuf *buf, const char *text, uint32_t len) {
    const char *run = text;
    for (const char *p = text; p < text + len; ++p) {
        if (*p != '"' && *p != '\\')
            continue;
        ppPoolBufAppend(buf, run, static_cast<uint32_t>(p - run));
        ppPoolBufAppend(buf, "\\", 1);
        run = p;
    }
    ppPoolBufAppend(buf, run, static_cast<uint32_t>(text + len - run));
}

// Codes with a fixed spelling point at the token table. Other codes below PP_TK_PARM get their own
// copy in the pool, with a null text copied as an empty one. Higher codes are copied field by
// field only.
PPTokenNode *ppCopyTokenNode(const PPToken &t, uint8_t flags) {
    PPTokenNode *node = ppNewTokenNode();
    node->tok = t;
    node->flags = flags;
    if (hasSpelling(t.code)) {
        node->tok.text = ppTokenTable[t.code].spelling;
        node->tok.length = ppTokenTable[t.code].length;
    } else if (t.code < PP_TK_PARM) {
        int32_t len = t.length > 0 ? t.length : 0;
        node->tok.text = ppPoolCopy(t.text ? t.text : "", static_cast<uint32_t>(len));
        node->tok.length = len;
    }
    return node;
}

void ppStringizeStart(PPStringizer *s) {
    // An offset is stored rather than a pointer; ppStringizeEnd finds the text as ptr plus start.
    s->start = ppEng.stringize.len;
    s->any = false;
    ppPoolBufAppend(&ppEng.stringize, "\"", 1);
}

void ppStringizeToken(PPStringizer *s, const PPToken &t, bool spaced) {
    if (t.code >= PP_TK_PARM)
        return;
    PPGrowBuf *buf = &ppEng.stringize;
    // A space is written only between tokens, never before the first one, whatever spaced says.
    // For example, a then "x" with spaced set gives "a \"x\"".
    if (s->any && spaced)
        ppPoolBufAppend(buf, " ", 1);
    s->any = true;
    switch (t.code) {
    case PP_TK_CHAR:
    case PP_TK_WCHAR:
    case PP_TK_STRING:
    case PP_TK_WSTRING:
        ppEscapeCopy(buf, t.text, static_cast<uint32_t>(t.length));
        break;
    case PP_TK_OPEN_CHAR:
    case PP_TK_OPEN_WCHAR:
    case PP_TK_OPEN_STRING:
    case PP_TK_OPEN_WSTRING:
        // The closing quote the scanner supplied is not the argument's.
        ppEscapeCopy(buf, t.text, static_cast<uint32_t>(t.length > 0 ? t.length - 1 : 0));
        break;
    default:
        appendSpelling(buf, t);
        break;
    }
}

// The text runs from the opening quote to the closing quote in the stringize buffer. Its kind
// stays PP_VK_NONE, unlike in ppEmptyStringNode.
PPTokenNode *ppStringizeEnd(PPStringizer *s, const PPPosition &at) {
    ppPoolBufAppend(&ppEng.stringize, "\"", 1);
    PPTokenNode *node = ppNewTokenNode();
    node->tok = PPToken{};
    node->tok.code = PP_TK_STRING;
    node->tok.text = ppEng.stringize.ptr + s->start;
    node->tok.length = static_cast<int32_t>(ppEng.stringize.len - s->start);
    node->tok.pos = at;
    node->flags = PP_NODE_EXPANSION | PP_NODE_RECORDED;
    return node;
}

PPTokenNode *ppEmptyStringNode(const PPPosition &at) {
    PPTokenNode *node = ppNewTokenNode();
    node->tok = PPToken{};
    node->tok.code = PP_TK_STRING;
    node->tok.text = "\"\"";
    node->tok.length = 2;
    node->tok.kind = PP_VK_STRING;
    // The size is 1, which counts the terminating byte of the empty string.
    node->tok.value.str.size = 1;
    node->tok.value.str.ptr = const_cast<char *>("");
    node->tok.pos = at;
    node->flags = PP_NODE_EXPANSION | PP_NODE_RECORDED;
    return node;
}

// Returns null when the two operands form no token. The result is a new node with PUSHED_BACK,
// EXPANSION and RECORDED set.
PPTokenNode *ppPasteTokens(const PPTokenNode *leftNode, const PPTokenNode *rightNode) {
    const PPToken &left = leftNode->tok;
    const PPToken &right = rightNode->tok;
    // The empty operand that stands for a missing one leaves the left token.
    if (right.code == PP_TK_OTHER && right.length == 0)
        return ppCopyTokenNode(left, PP_NODE_PUSHED_BACK | PP_NODE_EXPANSION | PP_NODE_RECORDED);
    uint32_t code;
    {
        // An operand outside the table, or a cell marked impossible, is an internal error.
        if (left.code >= kPasteCodes || right.code >= kPasteCodes)
            ppInternalError("pptoken", 1748);
        code = kPasteTable[left.code][right.code];
        if (code == kImpossible)
            ppInternalError("pptoken", 1748);
        if (code == kNotPastable || neverFormed(code))
            return nullptr;
        // The operand that is not the dot must be "..": the right one for "." with "..", and the
        // left one for ".." with ".".
        if (code == PP_TK_ELLIPSIS && !isTwoDots(left.code == PP_TK_DOT ? right : left))
            return nullptr;
        bool wide = code == PP_TK_WCHAR || code == PP_TK_WSTRING || code == PP_TK_OPEN_WCHAR ||
                    code == PP_TK_OPEN_WSTRING;
        // An identifier can prefix a literal only when it is the single letter L. For example, L
        // with 'a' gives a wide char, while x with 'a' gives no token.
        if (wide && left.code == PP_TK_IDENT && !isSingleLetterL(left))
            return nullptr;
    }
    PPTokenNode *node = ppNewTokenNode();
    node->tok = PPToken{};
    node->tok.code = code;
    // Without a fixed spelling, both spellings are concatenated, e.g. x with 1 gives the
    // identifier "x1", and 12 with ab gives the integer "12ab". If both are empty, the buffer is
    // never allocated and the text is "".
    if (hasSpelling(code)) {
        node->tok.text = ppTokenTable[code].spelling;
        node->tok.length = ppTokenTable[code].length;
    } else {
        PPGrowBuf text{};
        appendSpelling(&text, left);
        appendSpelling(&text, right);
        node->tok.text = text.ptr ? text.ptr : "";
        node->tok.length = static_cast<int32_t>(text.len);
    }
    // The pasted token keeps the left operand's spacing but takes the invocation's position.
    node->tok.spaceBefore = left.spaceBefore;
    node->tok.pos = invocationPosition(left);
    node->flags = PP_NODE_PUSHED_BACK | PP_NODE_EXPANSION | PP_NODE_RECORDED;
    return node;
}
