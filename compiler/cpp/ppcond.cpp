// Conditional directives: the stack of open conditionals, the handlers of
// #if, #ifdef, #ifndef, #elif, #else and #endif, the loops that skip groups
// (nested conditionals included) without output or expansion, and the
// evaluation of #if expressions in 32-bit arithmetic with an unsigned flag.
#include "ppengine.h"

#include <cstring>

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

void push() {
    if (ppEng.condDepth == ppEng.condCap) {
        int32_t cap = ppEng.condCap + kStackStep;
        ppEng.conds = static_cast<PPCondEntry *>(ppRealloc(ppEng.conds, static_cast<size_t>(cap) * sizeof(PPCondEntry)));
        ppEng.condCap = cap;
    }
    ppEng.conds[ppEng.condDepth++] = PPCondEntry{true, false, false};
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

uint32_t skipToNextBranch(PPToken *t);
uint32_t skipToEndAfterTaken(PPToken *t);
void skipElseGroup(PPToken *t);

// A conditional that begins inside skipped text is skipped whole.
void skipNested(PPToken *t) {
    bool held = ppEng.outputHeld;
    if (ppSettings.produceOutput && !ppEng.outputHeld) {
        ppRetract();
        ppEng.outputOn = false;
        ppEng.outputHeld = true;
    }
    push();
    uint32_t code = skipToNextBranch(t);
    if (code == PP_TK_ELIF)
        code = skipToEndAfterTaken(t);
    if (code == PP_TK_ELSE) {
        top().ifPartOpen = false;
        skipElseGroup(t);
    }
    ppEng.outputHeld = held;
    pop();
}

bool startsConditional(uint32_t code) { return code == PP_TK_IF || code == PP_TK_IFDEF || code == PP_TK_IFNDEF; }

uint32_t skipToNextBranch(PPToken *t) {
    for (;;) {
        uint32_t code = skipToConditional(t);
        if (startsConditional(code)) {
            skipNested(t);
            continue;
        }
        if (code == PP_TK_ELSE)
            top().ifPartOpen = false;
        return code;
    }
}

uint32_t skipToEndAfterTaken(PPToken *t) {
    for (;;) {
        uint32_t code = skipToConditional(t);
        if (startsConditional(code)) {
            skipNested(t);
            continue;
        }
        if (code == PP_TK_ELIF)
            continue;
        if (code == PP_TK_ELSE)
            top().ifPartOpen = false;
        return code;
    }
}

void skipElseGroup(PPToken *t) {
    for (;;) {
        uint32_t code = skipToConditional(t);
        if (startsConditional(code)) {
            skipNested(t);
            continue;
        }
        if (code == PP_TK_ENDIF)
            return;
        ppMessage(code == PP_TK_ELSE ? PP_MSG_ELSE_NO_IF : PP_MSG_ELIF_NO_IF, &t->pos);
    }
}

// ---- #if expressions -----------------------------------------------------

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

Value conditional(Parser &p, bool eval);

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
    case PP_TK_LPAREN: {
        next(p);
        Value v = conditional(p, eval);
        if (p.failed)
            return v;
        if (p.t->code != PP_TK_RPAREN)
            return fail(p);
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

Value unary(Parser &p, bool eval) {
    uint32_t op = p.t->code;
    if (op != PP_TK_NOT && op != PP_TK_TILDE && op != PP_TK_MINUS && op != PP_TK_PLUS)
        return primary(p, eval);
    next(p);
    Value v = unary(p, eval);
    if (p.failed || !eval)
        return v;
    switch (op) {
    case PP_TK_NOT: v.v = v.v == 0 ? 1 : 0; break;
    case PP_TK_TILDE: v.v = ~v.v; break;
    case PP_TK_MINUS: v.v = 0u - v.v; break;
    default: break;
    }
    return v;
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

// The two-operand operators by precedence level, lowest first; the logical
// operators are handled apart because they skip evaluation.
constexpr uint32_t kLevels[][4] = {
    {PP_TK_OR, 0, 0, 0},
    {PP_TK_XOR, 0, 0, 0},
    {PP_TK_AMP, 0, 0, 0},
    {PP_TK_EQ, PP_TK_NE, 0, 0},
    {PP_TK_LT, PP_TK_LE, PP_TK_GT, PP_TK_GE},
    {PP_TK_SHL, PP_TK_SHR, 0, 0},
    {PP_TK_PLUS, PP_TK_MINUS, 0, 0},
    {PP_TK_STAR, PP_TK_SLASH, PP_TK_PERCENT, 0},
};
constexpr int kLevelCount = sizeof kLevels / sizeof kLevels[0];

bool atLevel(int level, uint32_t code) {
    for (uint32_t op : kLevels[level])
        if (op != 0 && op == code)
            return true;
    return false;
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

Value binary(Parser &p, bool eval, int level) {
    if (level == kLevelCount)
        return unary(p, eval);
    Value l = binary(p, eval, level + 1);
    while (!p.failed && atLevel(level, p.t->code)) {
        uint32_t op = p.t->code;
        PPPosition at = p.t->pos;
        next(p);
        Value r = binary(p, eval, level + 1);
        if (p.failed)
            break;
        l = eval ? apply(p, op, l, r, at) : Value{0, l.u || r.u};
    }
    return l;
}

// || and &&: the right operand is parsed without evaluation when the left
// one decides; its unsigned flag then counts as clear.
Value logical(Parser &p, bool eval, uint32_t op) {
    Value l = op == PP_TK_OROR ? logical(p, eval, PP_TK_ANDAND) : binary(p, eval, 0);
    while (!p.failed && p.t->code == op) {
        next(p);
        bool decided = op == PP_TK_OROR ? l.v != 0 : l.v == 0;
        bool evalRight = eval && !decided;
        Value r = op == PP_TK_OROR ? logical(p, evalRight, PP_TK_ANDAND) : binary(p, evalRight, 0);
        if (p.failed)
            break;
        bool result = op == PP_TK_OROR ? (l.v != 0 || r.v != 0) : (l.v != 0 && r.v != 0);
        l = {eval && result ? 1u : 0u, l.u || (evalRight && r.u)};
    }
    return l;
}

Value conditional(Parser &p, bool eval) {
    Value c = logical(p, eval, PP_TK_OROR);
    if (p.failed || p.t->code != PP_TK_QUEST)
        return c;
    next(p);
    bool first = c.v != 0;
    Value a = conditional(p, eval && first);
    if (p.failed)
        return a;
    if (p.t->code != PP_TK_COLON)
        return fail(p);
    next(p);
    Value b = conditional(p, eval && !first);
    if (p.failed)
        return b;
    // The branch not taken adds no unsigned flag.
    return {first ? a.v : b.v, first ? a.u : b.u};
}

// Evaluates the expression of an #if or #elif line; a fault makes it false.
bool evaluate(PPToken *t, const PPText &directive) {
    ppEng.macroExpansion = true;
    ppEng.ifExpression = true;
    ppGetToken(t);
    Parser p{t, &directive, false};
    Value v = conditional(p, true);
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
    push();
    evaluateChain(t, &kIfName);
    if (t->code != PP_TK_NEWLINE)
        stoppedAt(t);
}

void ifdefDirective(PPToken *t) {
    bool ifdef = t->code == PP_TK_IFDEF;
    const PPText &name = ifdef ? kIfdefName : kIfndefName;
    ppRetractDirectiveLine();
    push();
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
