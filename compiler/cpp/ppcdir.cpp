// Directives: the dispatcher that reads a directive's name and runs its
// handler in directive mode, and the handlers of the null directive, unknown
// directives, #undef, #error, #pragma, #line and #include. Every handler
// first takes its line out of the output (only #pragma lines pass through)
// and leaves the newline that ends the line in its token record.
#include "ppengine.h"

#include <cstring>

namespace {

constexpr PPText kUndefName{5, "undef"};
constexpr uint32_t kLineLimit = 32767;

bool atLineEnd(const PPToken &t) { return t.code == PP_TK_NEWLINE || t.code == PP_TK_END; }

PPText foundText(const PPToken &t) { return atLineEnd(t) ? PPText{0, ""} : ppTokenSpelling(t); }

void discardRest(PPToken *t) {
    if (!atLineEnd(*t))
        ppDiscardLine(t);
}

// The newline left unconsumed at the end of a directive line is read, which
// counts the line and starts the next one.
void consumeNewline(PPToken *t) {
    if (t->code != PP_TK_NEWLINE)
        return;
    bool leave = ppEng.leaveNewline;
    ppEng.leaveNewline = false;
    ppGetToken(t);
    ppEng.leaveNewline = leave;
}

void setLetterStops(bool on) {
    for (int c = 0; c < 256; ++c) {
        if (!(ppDefaultCharClass[static_cast<size_t>(c)] & PP_CL_IDSTART))
            continue;
        if (on)
            ppCharClass[static_cast<size_t>(c)] |= PP_CL_STOP;
        else
            ppCharClass[static_cast<size_t>(c)] &= ~PP_CL_STOP;
    }
}

void unknownDirective(PPToken *t) {
    PPText found = ppTokenSpelling(*t);
    ppMessage(PP_MSG_UNKNOWN_DIRECTIVE, &t->pos, &found);
    ppRetractDirectiveLine();
    discardRest(t);
}

void undefDirective(PPToken *t) {
    ppRetractDirectiveLine();
    ppEng.macroExpansion = false;
    ppGetToken(t);
    if (t->code != PP_TK_IDENT) {
        PPText found = foundText(*t);
        ppMessage(PP_MSG_EXPECT_MACRO_NAME, &t->pos, &kUndefName, &found);
        discardRest(t);
        return;
    }
    uint32_t hash = t->kind == PP_VK_IDENT ? t->value.hash : ppHash(t->length, t->text);
    PPText name{t->length, t->text};
    ppUndefineMacro(ppLookupName(t->length, t->text, hash), name, &t->pos);
    ppGetToken(t);
    discardRest(t);
}

void errorDirective(PPToken *t) {
    PPPosition at = t->pos;
    ppRetractDirectiveLine();
    PPToken line{};
    line.code = PP_TK_NEWLINE;
    ppGatherLine(&line);
    int32_t len = line.length;
    if (len > 0 && line.text[len - 1] == '\n')
        --len;
    PPText text{len, line.text};
    ppMessage(PP_MSG_ERROR_TEXT, &at, &text);
    t->code = len < line.length ? PP_TK_NEWLINE : PP_TK_END;
}

// A #pragma line has no meaning here; it is passed through to the output as
// written, macros unexpanded, when it stands in a source file read at the top
// level of the scan. Elsewhere (inserted text, lines read while a handler
// reads tokens) it is dropped. Returns true when the line was left to the
// main loop because the input ended before its newline.
// The tokens are read in consumer mode, so literals in it are checked.
bool pragmaDirective(PPToken *t) {
    const PPInputSource *s = ppTop();
    bool passThrough = ppEng.tokenDepth == 0 && !(s->flags & PP_SRC_INSERTED);
    bool raw = ppEng.rawMode;
    ppEng.pragmaMode = true;
    ppEng.rawMode = false;
    ppEng.macroExpansion = false;
    do
        ppGetToken(t);
    while (t->code != PP_MC_END);
    ppEng.rawMode = raw;
    ppEng.pragmaMode = false;

    if (!passThrough)
        ppRetractDirectiveLine();
    else
        ppDropLineStartPlace();
    unsigned char *p = ppTop()->scan;
    if (ppTop()->pushed == nullptr && (*p == '\n' || (*p == '\r' && p[1] == '\n'))) {
        t->code = PP_TK_NEWLINE;
        return false;
    }
    ppEng.leaveNewline = false;
    return true;
}

// The value of a #line number: decimal digits only, at most the line limit.
// Returns false when the directive must have no effect.
bool lineValue(const PPToken &t, uint32_t *value) {
    PPText text{t.length, t.text};
    uint32_t v = 0;
    bool overflow = false;
    for (int32_t i = 0; i < t.length; ++i) {
        unsigned char c = static_cast<unsigned char>(t.text[i]);
        if (!(ppDefaultCharClass[c] & PP_CL_DIGIT)) {
            ppMessage(PP_MSG_LINE_DIGITS, &t.pos, &text);
            return false;
        }
        uint32_t d = c - '0';
        if (v > 429496729u || (v == 429496729u && d > 5))
            overflow = true;
        v = v * 10u + d;
    }
    if (overflow || v > kLineLimit) {
        ppMessage(PP_MSG_LINE_RANGE, &t.pos, &text);
        v = (v - 1u) % kLineLimit + 1u;
    } else if (v == 0) {
        ppMessage(PP_MSG_LINE_ZERO, &t.pos, &text);
        return false;
    }
    *value = v;
    return true;
}

// The file record of a #line file name: the name is the text between the
// quotes as written, escapes not interpreted.
int32_t lineFile(const PPToken &t) {
    const char *name = t.text + 1;
    int32_t nameLen = t.length >= 2 ? t.length - 2 : 0;
    PPGrowBuf literal{};
    ppPoolBufAppend(&literal, "\"", 1);
    ppEscapeCopy(&literal, name, static_cast<uint32_t>(nameLen));
    ppPoolBufAppend(&literal, "\"", 1);
    return ppLineFileRecord(name, nameLen, literal.ptr, static_cast<int32_t>(literal.len));
}

void lineDirective(PPToken *t, bool savedHeld) {
    ppRetractDirectiveLine();
    ppEng.outputHeld = savedHeld;
    ppEng.macroExpansion = true;
    // Tokens are read with the newline consumed; a discarded rest of the line
    // leaves it for consumeNewline.
    auto finishLine = [t]() {
        if (!atLineEnd(*t)) {
            ppDiscardLine(t);
            consumeNewline(t);
        }
    };
    ppGetToken(t);
    if (t->code != PP_TK_INTEGER) {
        PPText found = foundText(*t);
        ppMessage(PP_MSG_LINE_NUMBER, &t->pos, &found);
        finishLine();
        return;
    }
    uint32_t value = 0;
    bool effective = lineValue(*t, &value);
    int32_t file = -1;
    ppGetToken(t);
    if (t->code == PP_TK_STRING) {
        if (effective)
            file = lineFile(*t);
        ppGetToken(t);
    } else if (t->code == PP_TK_WSTRING) {
        PPText found = foundText(*t);
        ppMessage(PP_MSG_LINE_WIDE, &t->pos, &found);
        ppGetToken(t);
    } else if (!atLineEnd(*t)) {
        PPText found = foundText(*t);
        ppMessage(PP_MSG_LINE_FILE, &t->pos, &found);
    }
    finishLine();
    if (!effective)
        return;
    // The newline is consumed: the value numbers the line after the directive.
    PPInputSource *s = ppTop();
    if (file >= 0)
        s->pos.file = file;
    s->pos.line = static_cast<int32_t>(value);
    s->pos.outLine = static_cast<int32_t>(value);
    s->pos.col = 0;
    s->pos.outCol = 0;
}

// Assembles an angle-form header name from the tokens of a macro expansion,
// from the "<" just read up to the ">". Returns false at the end of the line.
bool assembleAngleHeader(PPToken *t) {
    PPGrowBuf &buf = ppEng.includeName;
    uint32_t start = buf.len;
    ppPoolBufAppend(&buf, "<", 1);
    for (;;) {
        ppGetToken(t);
        if (atLineEnd(*t)) {
            buf.len = start;
            return false;
        }
        for (int32_t i = 0; i < t->spaceBefore; ++i)
            ppPoolBufAppend(&buf, " ", 1);
        PPText text = ppTokenSpelling(*t);
        ppPoolBufAppend(&buf, text.text, static_cast<uint32_t>(text.length > 0 ? text.length : 0));
        if (t->code == PP_TK_GT)
            break;
    }
    PPPosition at = t->pos;
    *t = PPToken{};
    t->code = PP_TK_HEADER;
    t->pos = at;
    t->text = buf.ptr + start;
    t->length = static_cast<int32_t>(buf.len - start);
    return true;
}

bool blankName(const char *name, int32_t len) {
    for (int32_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!(ppDefaultCharClass[c] & PP_CL_WHITE) && c != '\t')
            return false;
    }
    return true;
}

// Returns true when a new source was entered.
bool includeDirective(PPToken *t) {
    ppRetractDirectiveLine();
    PPGrowBuf &buf = ppEng.includeName;
    uint32_t mark = buf.len;
    ppEng.macroExpansion = true;
    ppEng.headerName = true;
    ppGetToken(t);
    ppEng.headerName = false;
    if (t->code == PP_TK_LT)
        assembleAngleHeader(t);
    if (t->code != PP_TK_HEADER) {
        PPText found = foundText(*t);
        ppMessage(PP_MSG_EXPECT_HEADER, &t->pos, &found);
        discardRest(t);
        buf.len = mark;
        return false;
    }
    PPPosition at = t->pos;
    bool angle = t->length > 0 && t->text[0] == '<';
    // The header text outlives the tokens read after it.
    uint32_t headerAt = buf.len;
    ppPoolBufAppend(&buf, t->text, static_cast<uint32_t>(t->length));
    PPText header{t->length, buf.ptr + headerAt};
    const char *name = header.text + 1;
    int32_t nameLen = header.length >= 2 ? header.length - 2 : 0;
    if (blankName(name, nameLen))
        ppMessage(PP_MSG_EMPTY_HEADER, &at);
    const char *const *candidates = buildIncludeCandidates(name, nameLen, angle);
    ppGetToken(t);
    discardRest(t);

    bool entered = false;
    if (ppIncludeDepth() >= PP_MAX_INCLUDE_DEPTH) {
        // A file that includes itself would otherwise nest until memory runs out.
        ppMessage(PP_MSG_INCLUDE_TOO_DEEP, &at, &header, static_cast<int>(PP_MAX_INCLUDE_DEPTH));
    } else if (ppSearchInclude(candidates, &at, angle, nullptr)) {
        entered = true;
    } else {
        ppMessage(PP_MSG_INCLUDE_NOT_FOUND, &at, &header);
    }
    buf.len = mark;
    if (!entered)
        ppEng.outputOn = false;
    return entered;
}

}  // namespace

void ppRetractDirectiveLine() {
    if (ppEng.outputOn) {
        ppRetractToLineStart();
        ppEng.outputOn = false;
        ppEng.outputHeld = true;
    } else {
        ppDropLineStartPlace();
    }
}

void ppDiscardLine(PPToken *t) {
    // Identifiers need no lookup while a line is thrown away.
    bool stopOnLetters = (ppCharClass['a'] & PP_CL_STOP) != 0;
    if (stopOnLetters)
        setLetterStops(false);
    bool saved = ppEng.discardToEol;
    ppEng.discardToEol = true;
    ppScan(t);
    ppEng.discardToEol = saved;
    if (stopOnLetters)
        setLetterStops(true);
}

unsigned char *ppDirective(unsigned char *p, const PPPosition * /*at*/) {
    if (p)
        ppTop()->scan = p;
    bool savedHeld = ppEng.outputHeld;
    bool savedRaw = ppEng.rawMode;
    // A directive met while arguments are collected as written must not
    // turn expansion on for the rest of them.
    bool savedExpansion = ppEng.macroExpansion;
    uint32_t verticalTab = ppCharClass['\v'];
    uint32_t formFeed = ppCharClass['\f'];
    // Inside a directive these begin no token and are no white space.
    ppCharClass['\v'] = ppCharClass['\f'] = ppCharClass[0];
    ppEng.macroExpansion = false;
    ppEng.rawMode = true;
    ppEng.leaveNewline = true;
    ppEng.atLineStart = false;
    ppEng.inDirective = true;

    PPToken t{};
    ppEng.directiveName = true;
    ppGetToken(&t);
    ppEng.directiveName = false;

    bool handled = false;
    switch (t.code) {
    case PP_TK_IF:
    case PP_TK_IFDEF:
    case PP_TK_IFNDEF:
    case PP_TK_ELIF:
    case PP_TK_ELSE:
    case PP_TK_ENDIF:
        ppConditionalDirective(&t);
        break;
    case PP_TK_LINE:
        ppEng.leaveNewline = false;
        lineDirective(&t, savedHeld);
        handled = true;
        break;
    case PP_TK_ERROR:
        errorDirective(&t);
        break;
    case PP_TK_UNDEF:
        undefDirective(&t);
        break;
    case PP_TK_DEFINE:
        ppDefineDirective(&t);
        break;
    case PP_TK_PRAGMA:
        handled = pragmaDirective(&t);
        ppEng.outputHeld = savedHeld;
        break;
    case PP_TK_INCLUDE:
        handled = includeDirective(&t);
        break;
    case PP_TK_NEWLINE:
        ppRetractDirectiveLine();
        break;
    default:
        unknownDirective(&t);
        break;
    }

    if (!handled) {
        // Arguments being collected keep the output held across the line.
        ppEng.outputHeld = !(ppTop()->flags & PP_SRC_OUTPUT) || ppEng.collectDepth > 0;
        ppEng.leaveNewline = false;
        consumeNewline(&t);
    }
    ppEng.leaveNewline = false;
    ppCharClass['\v'] = verticalTab;
    ppCharClass['\f'] = formFeed;
    ppEng.macroExpansion = (savedExpansion || ppEng.collectDepth == 0) && !ppCondSkipping();
    ppEng.rawMode = savedRaw;
    ppEng.inDirective = false;
    return ppTop()->scan;
}
