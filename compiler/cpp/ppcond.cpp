// Conditional directives: the stack of open conditionals, the handlers of
// #if, #ifdef, #ifndef, #elif, #else and #endif, the loops that skip groups
// (nested conditionals included) without output or expansion, and the
// evaluation of #if expressions in 32-bit arithmetic with an unsigned flag.
#include "ppengine.h"

#include <cstring>
#include <vector>

namespace {

constexpr int32_t kStackStep = 32;
constexpr PPText kIfName{2, "if"};
constexpr PPText kElifName{4, "elif"};
constexpr PPText kIfdefName{5, "ifdef"};
constexpr PPText kIfndefName{6, "ifndef"};

bool atLineEnd(const PPToken &t) { return t.code == PP_TK_NEWLINE || t.code == PP_TK_END; }

PPText foundText(const PPToken &t) { return atLineEnd(t) ? PPText{0, ""} : ppTokenSpelling(t); }

PPCondEntry &top() {
    if (ppEng.condDepth == 0)
        ppInternalError("ppcond", __LINE__);
    return ppEng.conds[ppEng.condDepth - 1];
}

// Opens the conditional of the directive at `at`.
void push(const PPPosition &at) {
    if (ppEng.condDepth >= PP_MAX_CONDITIONAL_NESTING)
        ppStopNestedTooDeep(&at, "Conditional directives", PP_MAX_CONDITIONAL_NESTING);
    if (ppEng.condDepth == ppEng.condCap) {
        int32_t cap = ppEng.condCap + kStackStep;
        ppEng.conds = static_cast<PPCondEntry *>(ppRealloc(ppEng.conds, static_cast<size_t>(cap) * sizeof(PPCondEntry)));
        ppEng.condCap = cap;
    }
    ppEng.conds[ppEng.condDepth++] = PPCondEntry{true, false, false, 0, false};
}

void pop() {
    if (ppEng.condDepth > 0)
        --ppEng.condDepth;
}

// Reads the next token of the line and throws away whatever follows it.
void finishLine(PPToken *t) {
    ppGetToken(t);
    if (!atLineEnd(*t))
        ppDiscardLine(t);
}

void discardRest(PPToken *t) {
    if (!atLineEnd(*t))
        ppDiscardLine(t);
}

// ---- skipping ------------------------------------------------------------

// Skips text up to the next conditional directive and returns its code with
// its name in `t`. The end of the input stands for an #endif; its newline is
// put back so that it is read again.
uint32_t skipToConditional(PPToken *t) {
    for (;;) {
        top().skipping = true;
        bool savedSkip = ppEng.skipToDirective;
        ppEng.skipToDirective = true;
        PPToken ctx{};
        ppScan(&ctx);
        ppEng.skipToDirective = savedSkip;
        top().skipping = false;
        if (ctx.code == PP_TK_END) {
            PPTokenNode *newline = ppNewTokenNode();
            newline->tok = PPToken{};
            newline->tok.code = PP_TK_NEWLINE;
            newline->tok.text = "\n";
            newline->tok.length = 1;
            newline->tok.pos = ctx.pos;
            newline->flags = PP_NODE_PUSHED_BACK;
            newline->next = ppTop()->pushed;
            ppTop()->pushed = newline;
            *t = PPToken{};
            t->code = PP_TK_ENDIF;
            t->pos = ctx.pos;
            return PP_TK_ENDIF;
        }
        // The "#" is read: what follows is a name, not another directive.
        ppEng.atLineStart = false;
        ppEng.macroExpansion = false;
        ppEng.directiveName = true;
        ppGetToken(t);
        ppEng.directiveName = false;
        // Any other directive of skipped text is ignored with its line.
        if (t->code <= PP_TK_ENDIF)
            return t->code;
    }
}

// How the group of a conditional is being skipped: up to its next branch,
// to its end after a group was taken (#elif skipped too), or through its
// #else group to the #endif.
enum SkipMode : uint8_t { kToNextBranch, kAfterTaken, kElseGroup };

bool startsConditional(uint32_t code) { return code == PP_TK_IF || code == PP_TK_IFDEF || code == PP_TK_IFNDEF; }

// Skips in the top conditional's group, in `mode`, until the directive at
// which that mode stops. A conditional that begins inside the skipped text
// is skipped whole: it gets an entry of its own, which remembers how it is
// being skipped, so that nesting costs no machine stack.
uint32_t skip(PPToken *t, SkipMode mode) {
    const int32_t base = ppEng.condDepth;
    top().skipMode = mode;
    for (;;) {
        uint32_t code = skipToConditional(t);
        if (startsConditional(code)) {
            bool held = ppEng.outputHeld;
            if (ppSettings.produceOutput && !ppEng.outputHeld) {
                ppRetract();
                ppEng.outputOn = false;
                ppEng.outputHeld = true;
            }
            push(t->pos);
            top().skipMode = kToNextBranch;
            top().heldBefore = held;
            continue;
        }
        PPCondEntry &entry = top();
        bool nested = ppEng.condDepth > base;
        bool ended = false;
        switch (entry.skipMode) {
        case kToNextBranch:
        case kAfterTaken:
            if (code == PP_TK_ELIF && entry.skipMode == kAfterTaken)
                break;
            if (code == PP_TK_ELSE)
                entry.ifPartOpen = false;
            if (!nested)
                return code;
            // A nested one skips on past its other branches.
            if (code == PP_TK_ELIF)
                entry.skipMode = kAfterTaken;
            else if (code == PP_TK_ELSE)
                entry.skipMode = kElseGroup;
            else
                ended = true;
            break;
        default:
            if (code != PP_TK_ENDIF) {
                ppMessage(code == PP_TK_ELSE ? PP_MSG_ELSE_NO_IF : PP_MSG_ELIF_NO_IF, &t->pos);
                break;
            }
            if (!nested)
                return code;
            ended = true;
            break;
        }
        if (ended) {
            ppEng.outputHeld = entry.heldBefore;
            pop();
        }
    }
}

uint32_t skipToNextBranch(PPToken *t) { return skip(t, kToNextBranch); }

uint32_t skipToEndAfterTaken(PPToken *t) { return skip(t, kAfterTaken); }

void skipElseGroup(PPToken *t) { skip(t, kElseGroup); }

// ---- #if expressions -----------------------------------------------------
//
// An expression is read left to right. The operators still waiting for
// their right operand, the open parentheses and the open conditional
// operators are kept on a stack of their own, so nesting costs no machine
// stack. Operands read while an operator on the stack decided that they
// are not evaluated (the right operand of a decided || or &&, the branch of
// ?: not taken) compute nothing and report nothing.

struct Value {
    uint32_t v;
    bool u;   // unsigned
};

struct Parser {
    PPToken *t;
    const PPText *directive;
    bool failed;
};

void next(Parser &p) { ppGetToken(p.t); }

Value fail(Parser &p) {
    p.failed = true;
    return {0, false};
}

Value definedOperator(Parser &p, bool eval) {
    ppEng.macroExpansion = false;
    next(p);
    bool paren = p.t->code == PP_TK_LPAREN;
    if (paren)
        next(p);
    if (p.t->code != PP_TK_IDENT) {
        ppEng.macroExpansion = true;
        return fail(p);
    }
    PPDictEntry *e = ppLookupName(p.t->length, p.t->text, ppHash(p.t->length, p.t->text));
    uint32_t value = e && (e->flags & PP_NAME_DEFINED) ? 1 : 0;
    if (paren) {
        next(p);
        if (p.t->code != PP_TK_RPAREN) {
            ppEng.macroExpansion = true;
            return fail(p);
        }
    }
    ppEng.macroExpansion = true;
    next(p);
    return {eval ? value : 0, false};
}

// An operand other than a parenthesised expression.
Value primary(Parser &p, bool eval) {
    PPToken &t = *p.t;
    switch (t.code) {
    case PP_TK_INTEGER: {
        if (t.kind == PP_VK_NONE && eval)
            ppIntegerValue(&t);
        Value v{t.value.u, false};
        if (!eval) {
            v = {0, false};
        } else if (t.kind == PP_VK_UINT || t.kind == PP_VK_ULONG) {
            v.u = true;
        } else if (t.kind != PP_VK_INT && t.kind != PP_VK_LONG) {
            ppInternalError("ppcond", 187);
        }
        next(p);
        return v;
    }
    case PP_TK_CHAR: {
        Value v{0, false};
        if (eval) {
            ppCharValue(&t);
            v.v = static_cast<uint32_t>(t.value.i);
        }
        next(p);
        return v;
    }
    case PP_TK_WCHAR: {
        Value v{0, false};
        if (eval) {
            ppWideCharValue(&t);
            v.v = t.value.wch;
        }
        next(p);
        return v;
    }
    case PP_TK_IDENT:
        if (t.length == 7 && std::memcmp(t.text, "defined", 7) == 0)
            return definedOperator(p, eval);
        // A name that expansion left in place counts as 0.
        next(p);
        return {0, false};
    default:
        return fail(p);
    }
}

int32_t asSigned(uint32_t v) { return static_cast<int32_t>(v); }

Value divide(Parser &p, uint32_t op, Value l, Value r, const PPPosition &at) {
    bool u = l.u || r.u;
    if (r.v == 0) {
        ppMessage(PP_MSG_DIVIDE_BY_ZERO, &at, p.directive);
        return {u ? 0xFFFFFFFFu : 0x7FFFFFFFu, u};
    }
    if (u)
        return {op == PP_TK_SLASH ? l.v / r.v : l.v % r.v, true};
    // The one quotient that does not fit keeps its dividend; no remainder.
    if (l.v == 0x80000000u && r.v == 0xFFFFFFFFu)
        return {op == PP_TK_SLASH ? 0x80000000u : 0u, false};
    int32_t a = asSigned(l.v);
    int32_t b = asSigned(r.v);
    return {static_cast<uint32_t>(op == PP_TK_SLASH ? a / b : a % b), false};
}

Value shift(uint32_t op, Value l, Value r) {
    bool u = l.u || r.u;
    int32_t count = asSigned(r.v);
    uint32_t low = r.v & 31u;
    if (op == PP_TK_SHL)
        return {count > 31 ? 0u : l.v << low, u};
    if (u)
        return {count > 31 ? 0u : l.v >> low, true};
    uint32_t by = count > 31 ? 31u : low;
    return {static_cast<uint32_t>(asSigned(l.v) >> by), false};
}

bool compare(uint32_t op, Value l, Value r) {
    bool u = l.u || r.u;
    auto less = [u](uint32_t a, uint32_t b) { return u ? a < b : asSigned(a) < asSigned(b); };
    switch (op) {
    case PP_TK_LT: return less(l.v, r.v);
    case PP_TK_GT: return less(r.v, l.v);
    case PP_TK_LE: return !less(r.v, l.v);
    case PP_TK_GE: return !less(l.v, r.v);
    case PP_TK_EQ: return l.v == r.v;
    default: return l.v != r.v;
    }
}

Value apply(Parser &p, uint32_t op, Value l, Value r, const PPPosition &at) {
    bool u = l.u || r.u;
    switch (op) {
    case PP_TK_OR: return {l.v | r.v, u};
    case PP_TK_XOR: return {l.v ^ r.v, u};
    case PP_TK_AMP: return {l.v & r.v, u};
    case PP_TK_PLUS: return {l.v + r.v, u};
    case PP_TK_MINUS: return {l.v - r.v, u};
    case PP_TK_STAR: return {l.v * r.v, u};
    case PP_TK_SLASH:
    case PP_TK_PERCENT: return divide(p, op, l, r, at);
    case PP_TK_SHL:
    case PP_TK_SHR: return shift(op, l, r);
    default: return {compare(op, l, r) ? 1u : 0u, u};
    }
}

// How tightly a two-operand operator binds, 0 for any other token; all of
// them group from the left.
int precedence(uint32_t code) {
    switch (code) {
    case PP_TK_OROR: return 1;
    case PP_TK_ANDAND: return 2;
    case PP_TK_OR: return 3;
    case PP_TK_XOR: return 4;
    case PP_TK_AMP: return 5;
    case PP_TK_EQ:
    case PP_TK_NE: return 6;
    case PP_TK_LT:
    case PP_TK_LE:
    case PP_TK_GT:
    case PP_TK_GE: return 7;
    case PP_TK_SHL:
    case PP_TK_SHR: return 8;
    case PP_TK_PLUS:
    case PP_TK_MINUS: return 9;
    case PP_TK_STAR:
    case PP_TK_SLASH:
    case PP_TK_PERCENT: return 10;
    default: return 0;
    }
}
constexpr int kUnaryPrecedence = 11;

bool isUnary(uint32_t code) {
    return code == PP_TK_NOT || code == PP_TK_TILDE || code == PP_TK_MINUS || code == PP_TK_PLUS;
}

enum class Pending : uint8_t {
    Operator,    // a unary or two-operand operator
    Paren,       // an open "("
    Then,        // "?" read, its first branch being read
    Else,        // ":" read, its second branch being read
};

struct Waiting {
    Pending kind;
    uint32_t op;        // the operator's token code
    int prec;           // its precedence (operators only)
    bool eval;          // whether its result is computed
    bool evalOperand;   // whether the operands read above it are
    Value left;         // the left operand, or the condition of ?:
    Value first;        // the first branch of ?:, once read
    PPPosition at;      // of the operator, for a division message
};

class Expression {
public:
    explicit Expression(Parser &p) : p_(p) {}

    Value parse() {
        for (;;) {
            // An operand is due: prefixes and "(" open levels first.
            uint32_t code = p_.t->code;
            if (isUnary(code) || code == PP_TK_LPAREN) {
                bool eval = evalNow();
                open({code == PP_TK_LPAREN ? Pending::Paren : Pending::Operator, code, kUnaryPrecedence, eval,
                      eval, {}, {}, p_.t->pos});
                next(p_);
                continue;
            }
            Value v = primary(p_, evalNow());
            if (p_.failed)
                return v;
            // An operator or the end is due.
            for (bool operand = false; !operand;) {
                code = p_.t->code;
                if (int prec = precedence(code)) {
                    v = reduce(v, prec);
                    bool eval = evalNow();
                    bool decided = code == PP_TK_OROR ? v.v != 0 : code == PP_TK_ANDAND && v.v == 0;
                    open({Pending::Operator, code, prec, eval, eval && !decided, v, {}, p_.t->pos});
                    operand = true;
                } else if (code == PP_TK_QUEST) {
                    v = reduce(v, 1);
                    bool eval = evalNow();
                    open({Pending::Then, code, 0, eval, eval && v.v != 0, v, {}, p_.t->pos});
                    operand = true;
                } else if (code == PP_TK_COLON) {
                    v = closeConditionals(reduce(v, 1));
                    if (stack_.empty() || stack_.back().kind != Pending::Then)
                        return fail(p_);
                    Waiting &w = stack_.back();
                    w.kind = Pending::Else;
                    w.first = v;
                    w.evalOperand = w.eval && w.left.v == 0;
                    operand = true;
                } else if (code == PP_TK_RPAREN && !stack_.empty()) {
                    v = closeConditionals(reduce(v, 1));
                    if (stack_.empty() || stack_.back().kind != Pending::Paren)
                        return fail(p_);
                    stack_.pop_back();
                } else {
                    // The end of the expression: nothing may be left open.
                    v = closeConditionals(reduce(v, 1));
                    return stack_.empty() ? v : fail(p_);
                }
                next(p_);
            }
        }
    }

private:
    bool evalNow() const { return stack_.empty() || stack_.back().evalOperand; }

    void open(const Waiting &w) {
        if (static_cast<int32_t>(stack_.size()) >= PP_MAX_EXPRESSION_NESTING)
            ppStopNestedTooDeep(&w.at, "Operators and parentheses of a conditional expression",
                                PP_MAX_EXPRESSION_NESTING);
        stack_.push_back(w);
    }

    // Applies the waiting operators that bind at least as tightly as prec
    // to their right operand v.
    Value reduce(Value v, int prec) {
        while (!stack_.empty() && stack_.back().kind == Pending::Operator && stack_.back().prec >= prec) {
            Waiting w = stack_.back();
            stack_.pop_back();
            v = w.prec == kUnaryPrecedence ? unary(w, v) : binary(w, v);
        }
        return v;
    }

    // Completes the conditional operators whose second branch v ends.
    Value closeConditionals(Value v) {
        while (!stack_.empty() && stack_.back().kind == Pending::Else) {
            Waiting w = stack_.back();
            stack_.pop_back();
            // The branch not taken adds no unsigned flag.
            v = w.left.v != 0 ? w.first : v;
        }
        return v;
    }

    static Value unary(const Waiting &w, Value v) {
        if (!w.eval)
            return v;
        switch (w.op) {
        case PP_TK_NOT: v.v = v.v == 0 ? 1 : 0; break;
        case PP_TK_TILDE: v.v = ~v.v; break;
        case PP_TK_MINUS: v.v = 0u - v.v; break;
        default: break;
        }
        return v;
    }

    Value binary(const Waiting &w, Value r) {
        Value l = w.left;
        if (w.op == PP_TK_OROR || w.op == PP_TK_ANDAND) {
            // A right operand that was not evaluated adds no unsigned flag.
            bool result = w.op == PP_TK_OROR ? (l.v != 0 || r.v != 0) : (l.v != 0 && r.v != 0);
            return {w.eval && result ? 1u : 0u, l.u || (w.evalOperand && r.u)};
        }
        return w.eval ? apply(p_, w.op, l, r, w.at) : Value{0, l.u || r.u};
    }

    Parser &p_;
    std::vector<Waiting> stack_;
};

// Evaluates the expression of an #if or #elif line; a fault makes it false.
bool evaluate(PPToken *t, const PPText &directive) {
    ppEng.macroExpansion = true;
    ppEng.ifExpression = true;
    ppGetToken(t);
    Parser p{t, &directive, false};
    Value v = Expression(p).parse();
    if (p.failed || t->code != PP_TK_NEWLINE) {
        PPText found = foundText(*t);
        ppMessage(PP_MSG_IF_SYNTAX, &t->pos, &directive, &found);
        discardRest(t);
        v.v = 0;
    }
    ppEng.macroExpansion = false;
    ppEng.ifExpression = false;
    return v.v != 0;
}

// Evaluates #if (or an #elif reached by skipping) and the #elif that follow
// a false one. Returns with the newline of the selected group's directive,
// or with the #else or #endif at which skipping stopped.
void evaluateChain(PPToken *t, const PPText *directive) {
    for (;;) {
        if (evaluate(t, *directive)) {
            top().taken = true;
            return;
        }
        uint32_t code = skipToNextBranch(t);
        if (code != PP_TK_ELIF)
            return;
        directive = &kElifName;
    }
}

// After skipping stopped at #else or #endif: the rest of that line goes; an
// #endif closes the conditional, an #else opens its group.
void stoppedAt(PPToken *t) {
    bool endif = t->code == PP_TK_ENDIF;
    finishLine(t);
    if (endif)
        pop();
}

void ifDirective(PPToken *t) {
    ppRetractDirectiveLine();
    push(t->pos);
    evaluateChain(t, &kIfName);
    if (t->code != PP_TK_NEWLINE)
        stoppedAt(t);
}

void ifdefDirective(PPToken *t) {
    bool ifdef = t->code == PP_TK_IFDEF;
    const PPText &name = ifdef ? kIfdefName : kIfndefName;
    ppRetractDirectiveLine();
    push(t->pos);
    ppEng.macroExpansion = false;
    ppGetToken(t);
    bool condition = false;
    if (t->code == PP_TK_IDENT) {
        PPDictEntry *e = ppLookupName(t->length, t->text, ppHash(t->length, t->text));
        bool defined = e && (e->flags & PP_NAME_DEFINED);
        condition = ifdef ? defined : !defined;
    } else {
        PPText found = ppTokenSpelling(*t);
        ppMessage(PP_MSG_EXPECT_MACRO_NAME, &t->pos, &name, &found);
    }
    if (!atLineEnd(*t))
        finishLine(t);
    if (condition) {
        top().taken = true;
        return;
    }
    if (skipToNextBranch(t) == PP_TK_ELIF) {
        evaluateChain(t, &kElifName);
        if (t->code == PP_TK_NEWLINE)
            return;
    }
    stoppedAt(t);
}

void elifDirective(PPToken *t) {
    ppRetractDirectiveLine();
    if (ppEng.condDepth == 0 || !top().ifPartOpen) {
        ppMessage(PP_MSG_ELIF_NO_IF, &t->pos);
        ppGetToken(t);
        discardRest(t);
        return;
    }
    if (skipToEndAfterTaken(t) == PP_TK_ELSE)
        skipElseGroup(t);
    finishLine(t);
    pop();
}

void elseDirective(PPToken *t) {
    ppRetractDirectiveLine();
    if (ppEng.condDepth == 0 || !top().ifPartOpen) {
        ppMessage(PP_MSG_ELSE_NO_IF, &t->pos);
        ppGetToken(t);
        discardRest(t);
        return;
    }
    finishLine(t);
    top().ifPartOpen = false;
    skipElseGroup(t);
    finishLine(t);
    pop();
}

void endifDirective(PPToken *t) {
    ppRetractDirectiveLine();
    if (ppEng.condDepth == 0) {
        ppMessage(PP_MSG_ENDIF_NO_IF, &t->pos);
        ppGetToken(t);
        discardRest(t);
        return;
    }
    finishLine(t);
    pop();
}

}  // namespace

void ppConditionalDirective(PPToken *t) {
    switch (t->code) {
    case PP_TK_IF:
        ifDirective(t);
        break;
    case PP_TK_IFDEF:
    case PP_TK_IFNDEF:
        ifdefDirective(t);
        break;
    case PP_TK_ELIF:
        elifDirective(t);
        break;
    case PP_TK_ELSE:
        elseDirective(t);
        break;
    default:
        endifDirective(t);
        break;
    }
}

int32_t ppCondDepth() { return ppEng.condDepth; }

bool ppCondSkipping() { return ppEng.condDepth > 0 && top().skipping; }
