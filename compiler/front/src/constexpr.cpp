// Constant expressions: literal values, named constants and enumerators,
// the unary and binary operators with their kind rules and 32-bit
// arithmetic, floating values kept as text, range checks and constants.
#include "front.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veqfront {

namespace {

// readWord returns this for any literal whose digits do not fit in 32 bits, so an oversized
// literal keeps a value instead of wrapping.
constexpr uint32_t kLargestWord = 0xFFFFFFFFu;
// checkShiftCount reports counts above this, but the computation still goes on: shiftResult gives
// its own result for such counts.
constexpr int kLargestShift = 31;
// "%.64E" of a double needs at most about 72 characters (sign, one digit, point, 64 digits, E and
// exponent), so 128 leaves room.
constexpr size_t kFloatTextSize = 128;

// Reports a message that takes no arguments, at the lexer's current file and line.
void error(int number) { veqtmrierror(lex.currentFile, lex.line, number); }

// Starts from a zeroed value, so typeEntry is null unless the caller sets it.
ConstValue make(unsigned char kind, char *text, uint32_t word) {
    ConstValue v = {};
    v.literalKind = kind;
    v.valueText = text;
    setWord(&v, word);
    return v;
}

// The value of a literal's digits as a 32-bit conversion reads them: base
// 0, and a number beyond 32 bits stays at the largest word.
uint32_t readWord(const char *text) {
    // Cleared first so that an ERANGE left by an earlier call is not read as this literal's
    // overflow.
    errno = 0;
    // Base 0 follows the C prefixes: "0x10" is 16, "010" is 8. "4294967296" exceeds the largest
    // word, so it comes back as 0xFFFFFFFF.
    unsigned long long value = std::strtoull(text, nullptr, 0);
    if (errno == ERANGE || value > kLargestWord)
        return kLargestWord;
    return static_cast<uint32_t>(value);
}

// A floating value keeps a pointer to its number text in intValue in place of a word; a null
// pointer reads as "0".
const char *floatText(const ConstValue &v) {
    const char *text = reinterpret_cast<const char *>(v.intValue);
    return text != nullptr ? text : "0";
}

void setFloatText(ConstValue *v, char *text) { v->intValue = reinterpret_cast<intptr_t>(text); }

// "%.64E" of the double, without the zeros just before the exponent.
char *formatFloat(long double value) {
    char buffer[kFloatTextSize];
    // The long double is narrowed to double for printing, so the text carries only double
    // precision.
    std::snprintf(buffer, sizeof buffer, "%.64E", static_cast<double>(value));
    char *exponent = std::strchr(buffer, 'E');
    if (exponent != nullptr) {
        char *zeros = exponent;
        while (zeros > buffer && zeros[-1] == '0')
            --zeros;
        // Moves the exponent down over the trailing zeros: "1.5000…0E+00" becomes "1.5E+00".
        std::memmove(zeros, exponent, std::strlen(exponent) + 1);
    }
    // Copied because the buffer is local to this call.
    return copyText(buffer);
}

void reportBadDivision(const char *text) { veqtmrierror(lex.currentFile, lex.line, kMsgBadDivision, text); }

long double floatingResult(const char *op, const ConstValue &left, const ConstValue &right, const char *text) {
    long double a = std::atof(floatText(left));
    long double b = std::atof(floatText(right));
    switch (op[0]) {
    case '+':
        return a + b;
    case '-':
        return a - b;
    case '*':
        return a * b;
    default:
        // Division by zero is reported against the whole expression text, and 0 stands in for the
        // result.
        if (b == 0) {
            reportBadDivision(text);
            return 0;
        }
        return a / b;
    }
}

// The right operand of a shift: an integer from 0 to 31.
void checkShiftCount(const char *op, const ConstValue &right) {
    unsigned char kind = right.literalKind;
    if (kind == VEQTStringBE || kind == VEQTBadEntryE || isFloatingKind(kind) || isNegativeValue(right)) {
        veqtmrierror(lex.currentFile, lex.line, kMsgBadShiftCount, right.valueText, op);
        return;
    }
    if (constWord(right) > static_cast<uint32_t>(kLargestShift))
        veqtmrierror(lex.currentFile, lex.line, kMsgShiftTooFar, static_cast<unsigned long>(constWord(right)), 0,
                     kLargestShift, op);
}

// Counts of 32 or more would be undefined in C++, so they are handled here. A left shift gives 0.
// A signed right shift uses 31 and so fills with the sign bit: -8 >> 40 gives -1, and -8 >> 1
// gives -4. An unsigned right shift gives 0.
uint32_t shiftResult(char op, uint32_t a, uint32_t count, bool isSigned) {
    if (op == '<')
        return count >= 32 ? 0 : a << count;
    if (isSigned) {
        int32_t value = static_cast<int32_t>(a);
        return static_cast<uint32_t>(value >> (count >= 32 ? 31 : count));
    }
    return count >= 32 ? 0 : a >> count;
}

// Only the first character of op is read, so "<<" and ">>" arrive as '<' and '>'. +, - and * wrap
// in 32 bits: 0xFFFFFFFF + 1 gives 0.
uint32_t integerResult(const char *op, uint32_t a, uint32_t b, bool isSigned, const char *text) {
    switch (op[0]) {
    case '|':
        return a | b;
    case '^':
        return a ^ b;
    case '&':
        return a & b;
    case '+':
        return a + b;
    case '-':
        return a - b;
    case '*':
        return a * b;
    case '<':
    case '>':
        return shiftResult(op[0], a, b, isSigned);
    default:
        break;
    }
    // Division and remainder: a zero divisor, or the most negative value
    // divided by -1, have no 32-bit result and would trap.
    bool remainder = op[0] == '%';
    if (b == 0) {
        reportBadDivision(text);
        return 0;
    }
    if (!isSigned)
        return remainder ? a % b : a / b;
    int32_t x = static_cast<int32_t>(a);
    int32_t y = static_cast<int32_t>(b);
    // Any value modulo -1 is 0. INT32_MIN / -1 has no 32-bit result, so it is reported; every
    // other x / -1 goes on to the plain division below.
    if (y == -1) {
        if (remainder)
            return 0;
        if (x == INT32_MIN) {
            reportBadDivision(text);
            return 0;
        }
    }
    // C++ truncates toward zero: -7 / 2 is -3 and -7 % 2 is -1.
    return static_cast<uint32_t>(remainder ? x % y : x / y);
}

// First-character test: "<<", ">>" and "%" match, while "+" and "/" do not.
bool isIntegerOnly(const char *op) { return std::strchr("|^&<>%", op[0]) != nullptr; }

} // namespace

bool isFloatingKind(unsigned char kind) { return kind == VEQTFloatBE || kind == VEQTDoubleBE; }

bool isNegativeValue(const ConstValue &v) {
    // Both conditions are needed. "-0" has the Negative kind but a word of 0, so it does not
    // count. After 0u - 5 the word 0xFFFFFFFB reads as -5 and does count.
    return v.literalKind == VEQTNegativeBE && static_cast<int32_t>(constWord(v)) < 0;
}

// The word lives in the low 32 bits of intValue; reading it back truncates any wider value.
uint32_t constWord(const ConstValue &v) { return static_cast<uint32_t>(v.intValue); }

void setWord(ConstValue *v, uint32_t word) { v->intValue = static_cast<intptr_t>(word); }

uint32_t decodeCharacter(const char *text) {
    // A character literal is decoded as the TypeCodes read the label "'text'":
    // a label of more than six characters is 0.
    size_t length = text != nullptr ? std::strlen(text) : 0;
    // Texts longer than four characters are rejected, so "\\x41" is decoded and "\\x041" gives 0.
    if (text == nullptr || length + 2 > 6)
        return 0;
    auto byte = [](char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)); };
    // A plain character gives its byte: "a" gives 97.
    if (text[0] != '\\')
        return byte(text[0]);
    // The table holds pairs of an escape letter followed by its byte, which is why the loop steps
    // by two: "\\n" gives 10.
    static const char kEscapes[] = "\"\"''??\\\\a\ab\bf\fn\nr\rt\tv\v";
    for (const char *p = kEscapes; *p != '\0'; p += 2)
        if (text[1] == p[0])
            return byte(p[1]);
    // "\\x41" gives 0x41, which is 65.
    if (text[1] == 'x')
        return static_cast<uint32_t>(std::strtol(text + 2, nullptr, 16));
    // Octal digits are read after the backslash: "\\101" gives 65.
    if (text[1] >= '0' && text[1] <= '7')
        return static_cast<uint32_t>(std::strtol(text + 1, nullptr, 8));
    // An escape not in the table gives the character after the backslash: "\\q" gives 'q'.
    return byte(text[1]);
}

// ---- literals ----

ConstValue constIntLiteral(const char *text) { return make(VEQTUnsignedLongBE, copyText(text), readWord(text)); }

ConstValue constStringLiteral(const char *text) { return make(VEQTStringBE, copyText(text), 0); }

// Adjacent string literals: only the text grows, and the kind and word of the left part stay.
ConstValue constJoinStrings(ConstValue left, const char *text) {
    left.valueText = joinTexts(left.valueText, text);
    return left;
}

ConstValue constCharLiteral(const char *text) {
    return make(VEQTCharBE, copyText(text), decodeCharacter(text));
}

// The text is stored twice. valueText is the display copy; the copy held in intValue is what the
// floating operators parse and replace.
ConstValue constFloatLiteral(const char *text) {
    ConstValue v = make(VEQTFloatBE, copyText(text), 0);
    setFloatText(&v, copyText(text));
    return v;
}

// The words 1 and 0 are what inRange's boolean case accepts.
ConstValue constBoolean(bool truth) { return make(VEQTBooleanBE, copyText(truth ? "TRUE" : "FALSE"), truth ? 1 : 0); }

ConstValue constNamed(Entry *e) {
    // An enumerator keeps its enum as typeEntry, so that caseLabel can check it against the
    // switch's enum.
    if (e != nullptr && e->type == VEQTEnumBE) {
        ConstValue v = make(VEQTEnumBE, e->name, e->u.enumerator.value);
        v.typeEntry = e->u.enumerator.enumEntry;
        return v;
    }
    if (e != nullptr && e->type == VEQTConstE)
        return ConstValue{e->u.cnst.typeEntry, e->u.cnst.valueText, e->u.cnst.literalKind, e->u.cnst.intValue};
    const char *name = e != nullptr && e->name != nullptr ? e->name : "";
    // A name that is already a bad entry is not reported again, so one mistake gives one message.
    // The bad value returned passes silently through later operators.
    if (e != nullptr && e->type != VEQTBadEntryE)
        veqtmrierror(lex.currentFile, lex.line, kMsgNotAConstant, name);
    return make(VEQTBadEntryE, const_cast<char *>(name), 0);
}

// ---- operators ----

ConstValue constParenthesised(ConstValue inner) {
    // Only the text changes. Kind, word and type are kept, and the intermediate "(" text is freed.
    char *open = joinTexts("(", inner.valueText);
    inner.valueText = joinTexts(open, ")");
    veqtvqfree(open, nullptr);
    return inner;
}

ConstValue constUnary(int op, ConstValue operand) {
    char prefix[2] = {static_cast<char>(op), '\0'};
    ConstValue result = operand;
    // The result is no longer tied to a type entry, even for an enumerator operand.
    result.typeEntry = nullptr;
    result.valueText = joinTexts(prefix, operand.valueText);
    unsigned char kind = operand.literalKind;
    if (kind == VEQTBadEntryE)
        return result;
    if (kind == VEQTStringBE) {
        veqtmrierror(lex.currentFile, lex.line, kMsgUnaryOnString, prefix, operand.valueText);
        return result;
    }
    if (op == '-') {
        if (isFloatingKind(kind)) {
            // Negating a negative text drops its sign: "--1.5" is no number.
            const char *text = floatText(operand);
            // "-1.5" becomes "1.5", and "1.5" becomes "-1.5".
            setFloatText(&result, text[0] == '-' ? copyText(text + 1) : joinTexts("-", text));
        } else {
            // Any integer negation gets the Negative kind: negating 5 gives the word 0xFFFFFFFB.
            // Negating that again gives 5; the kind stays Negative, but isNegativeValue reads it
            // as not negative.
            result.literalKind = VEQTNegativeBE;
            setWord(&result, 0u - constWord(operand));
        }
    } else if (op == '~') {
        // The error is reported, but the word is left as it was; the text still gets the "~"
        // prefix.
        if (isFloatingKind(kind))
            veqtmrierror(lex.currentFile, lex.line, kMsgIntegerOperator, "~");
        else
            setWord(&result, ~constWord(operand));
    }
    return result;
}

ConstValue constBinary(const char *op, ConstValue left, ConstValue right) {
    ConstValue result = {};
    result.typeEntry = left.typeEntry;
    char *leftOp = joinTexts(left.valueText, op);
    // The operands' texts are joined with no spaces: "1", "+" and "2" make "1+2". That text is
    // also what division errors report.
    result.valueText = joinTexts(leftOp, right.valueText);
    veqtvqfree(leftOp, nullptr);

    bool leftFloating = isFloatingKind(left.literalKind);
    bool rightFloating = isFloatingKind(right.literalKind);
    if (isIntegerOnly(op) && (leftFloating || rightFloating))
        veqtmrierror(lex.currentFile, lex.line, kMsgIntegerOperator, op);
    bool isShift = op[0] == '<' || op[0] == '>';
    if (isShift)
        checkShiftCount(op, right);

    if (leftFloating && rightFloating) {
        result.literalKind = VEQTFloatBE;
        if (std::strchr("+-*/", op[0]) != nullptr)
            setFloatText(&result, formatFloat(floatingResult(op, left, right, result.valueText)));
        else
            result.intValue = left.intValue;
        return result;
    }
    if (leftFloating || rightFloating) {
        // Mixed operands have no common value: the left operand's is kept.
        error(kMsgMixedFloating);
        result.literalKind = left.literalKind;
        result.intValue = left.intValue;
        return result;
    }
    // A bad operand on either side makes the result bad without further messages.
    if (left.literalKind == VEQTBadEntryE || right.literalKind == VEQTBadEntryE) {
        result.literalKind = VEQTBadEntryE;
        return result;
    }
    // The result is Negative when either operand is negative, or when a subtraction goes below
    // zero: 3 - 5 is marked Negative.
    bool negative = isNegativeValue(left) || isNegativeValue(right) ||
                    (op[0] == '-' && constWord(right) > constWord(left));
    if (negative) {
        result.literalKind = VEQTNegativeBE;
    } else {
        result.literalKind = left.literalKind;
        if (left.literalKind == VEQTStringBE || right.literalKind == VEQTStringBE)
            veqtmrierror(lex.currentFile, lex.line, kMsgBinaryOnString, op);
    }
    // String operands get no word.
    if (result.literalKind == VEQTStringBE)
        return result;
    // Signed arithmetic is used only when the left word is negative: for -8 / 2 the left word
    // 0xFFFFFFF8 is signed, so the result is -4. For 3 - 5 the unsigned result 0xFFFFFFFE reads as
    // -2 all the same.
    bool isSigned = negative && static_cast<int32_t>(constWord(left)) < 0;
    setWord(&result, integerResult(op, constWord(left), constWord(right), isSigned, result.valueText));
    return result;
}

ConstValue constPositive(ConstValue v) {
    // Only reported: the value is returned unchanged.
    if (isNegativeValue(v))
        veqtmrierror(lex.currentFile, lex.line, kMsgNegativeValue, v.valueText);
    return v;
}

// ---- range checks and constants ----

bool inRange(const ConstValue &v, const Entry *base) {
    uint32_t word = constWord(v);
    // A null base falls to the default case, and any value passes.
    switch (base != nullptr ? base->type : static_cast<VEQTTypes>(VEQTBadEntryE)) {
    case VEQTBooleanBE:
        return word <= 1;
    case VEQTCharBE:
        return word < 256;
    case VEQTShortBE:
        // Compared as signed, so only values of 32768 and above fail; any negative word, such as
        // -40000, passes.
        return static_cast<int32_t>(word) < 32768;
    case VEQTUnsignedLongBE:
        // A negative value is reported here but still counts as in range, so the caller does not
        // report it a second time.
        if (isNegativeValue(v))
            veqtmrierror(lex.currentFile, lex.line, kMsgNegativeValue, v.valueText);
        return true;
    case VEQTUnsignedShortBE:
        if (isNegativeValue(v))
            veqtmrierror(lex.currentFile, lex.line, kMsgNegativeValue, v.valueText);
        return word < 65536;
    default:
        return true;
    }
}

Entry *makeConstant(Entry *type, const char *name, ConstValue v) {
    Entry *base = type != nullptr ? veqtfindBaseEp(type) : nullptr;
    unsigned char baseType = base != nullptr ? base->type : static_cast<VEQTTypes>(VEQTBadEntryE);
    bool fits;
    // Floating values may go only to float or double types and strings only to string types;
    // everything else is checked by inRange. A value that does not fit is reported, but the entry
    // is made all the same.
    if (isFloatingKind(v.literalKind))
        fits = baseType == VEQTFloatBE || baseType == VEQTDoubleBE;
    else if (v.literalKind == VEQTStringBE)
        fits = baseType == VEQTStringBE || baseType == VEQTStringE; // bounded strings hold strings too
    else
        fits = inRange(v, base);
    if (!fits)
        veqtmrierror(lex.currentFile, lex.line, kMsgConstantRange, name);
    Entry *e = makeTableEntry(name, VEQTConstE, nullptr);
    e->u.cnst.typeEntry = type;
    e->u.cnst.valueText = v.valueText;
    e->u.cnst.literalKind = v.literalKind;
    e->u.cnst.intValue = v.intValue;
    addFileModifier(e);
    return e;
}

} // namespace veqfront
