// Scanners of delimited constructs: character and string literals, header
// names and comments. They find where a construct ends without interpreting
// it, stop at the end of the line, and report what is left open where the
// rules ask for it. The main loop uses them to copy literals and to remove
// (or, with -C, keep) comments.
#include "ppengine.h"

#include <cstdlib>

namespace {

bool multibyteLocale() { return MB_CUR_MAX > 1; }

// Brings `p` onto a byte to look at. With single-byte characters every slow
// byte goes through the slow step; with multibyte characters only the marker
// bytes do, so trigraphs and continuations stay inside the construct.
unsigned char *settle(unsigned char *p) {
    if (!multibyteLocale())
        return ppResolve(p);
    while (*p == PP_EOC || *p == PP_EOF) {
        unsigned char *q = ppSpecialChar(p);
        if (q == p)
            break;
        p = q;
    }
    return p;
}

unsigned char *step(unsigned char *p) { return multibyteLocale() ? ppMultibyteStep(p) : p + 1; }

bool atLineEnd(const unsigned char *p) { return *p == '\n' || (*p == '\r' && p[1] == '\n'); }

// Appends the rest of an unterminated construct and its closing delimiter to
// the spliced token text, so that a token's text always ends with it.
void closeSplice(unsigned char *p, unsigned char delimiter) {
    if (!ppEng.spliceActive)
        return;
    if (p > ppEng.pieceStart)
        ppSpliceAppend(reinterpret_cast<char *>(ppEng.pieceStart), static_cast<uint32_t>(p - ppEng.pieceStart));
    char d = static_cast<char>(delimiter);
    ppSpliceAppend(&d, 1);
    ppEng.pieceStart = p;
}

struct QuotedRule {
    unsigned char delimiter;
    bool PPEngine::*flag;
    uint32_t closedCode;
    uint32_t openCode;
    int directiveMessage;
};

constexpr QuotedRule kCharRule{'\'', &PPEngine::inCharLiteral, PP_TK_CHAR, PP_TK_OPEN_CHAR,
                               PP_MSG_OPEN_CHAR_DIRECTIVE};
constexpr QuotedRule kStringRule{'"', &PPEngine::inStringLiteral, PP_TK_STRING, PP_TK_OPEN_STRING,
                                 PP_MSG_OPEN_STRING_DIRECTIVE};

unsigned char *quoted(unsigned char *p, PPToken *t, const QuotedRule &rule) {
    std::mblen(nullptr, 0);
    ppEng.*rule.flag = true;
    ++p;
    for (;;) {
        p = settle(p);
        if (atLineEnd(p))
            break;
        if (*p == rule.delimiter) {
            ppEng.*rule.flag = false;
            t->code = rule.closedCode;
            return p + 1;
        }
        if (*p == '\\') {
            p = ppEscapeSkip(p);
            continue;
        }
        if (ppAtTrueEnd(p)) {
            p = ppTerminateLastLine(p);
            continue;
        }
        p = step(p);
    }
    // Left open at the line end, which is not consumed. Outside directives and
    // skipped groups this is no fault of its own.
    if ((ppEng.inDirective && !ppEng.pragmaMode) || ppCondSkipping()) {
        PPPosition at;
        ppPositionAt(p, &at);
        ppMessage(rule.directiveMessage, &at);
    }
    closeSplice(p, rule.delimiter);
    ppEng.*rule.flag = false;
    t->code = rule.openCode;
    return p;
}

unsigned char *blockComment(unsigned char *p) {
    uint32_t startLine = static_cast<uint32_t>(ppTop()->pos.line);
    ppEng.inComment = true;
    ++p;
    for (;;) {
        p = settle(p);
        unsigned char c = *p;
        if (c == '*') {
            do
                p = settle(p + 1);
            while (*p == '*');
            if (*p == '/') {
                ppEng.inComment = false;
                return p + 1;
            }
            continue;
        }
        if (c == '/') {
            // Comments do not nest: an inner "/*" is passed over.
            unsigned char *q = settle(p + 1);
            p = *q == '*' ? q + 1 : q;
            continue;
        }
        if (atLineEnd(p) || ppAtTrueEnd(p)) {
            unsigned char *lf = c == '\r' ? p + 1 : p;
            if (ppAtTrueEnd(p) || ppAtTrueEnd(lf + 1)) {
                PPPosition at;
                ppPositionAt(p, &at);
                ppMessage(PP_MSG_OPEN_COMMENT, &at, startLine);
                ppEng.inComment = false;
                return p;
            }
            p = ppLineEnd(p);
            continue;
        }
        p = step(p);
    }
}

unsigned char *lineComment(unsigned char *p) {
    ppEng.inComment = true;
    ++p;
    for (;;) {
        p = settle(p);
        if (atLineEnd(p))
            break;
        if (ppAtTrueEnd(p)) {
            p = ppTerminateLastLine(p);
            break;
        }
        p = step(p);
    }
    ppEng.inComment = false;
    return p;
}

}  // namespace

unsigned char *ppCharLiteralScan(unsigned char *p, PPToken *t) { return quoted(p, t, kCharRule); }

unsigned char *ppStringScan(unsigned char *p, PPToken *t) { return quoted(p, t, kStringRule); }

unsigned char *ppStringToken(unsigned char *p, PPToken *t) {
    ppSpliceStart(p);
    if (ppEng.headerName) {
        p = ppHeaderNameScan(p, '"');
        t->code = PP_TK_HEADER;
    } else {
        p = ppStringScan(p, t);
    }
    ppSpliceEnd(p, t);
    t->kind = PP_VK_NONE;
    if (!ppEng.rawMode && t->code != PP_TK_HEADER)
        ppGetTokenValue(t);
    return p;
}

unsigned char *ppHeaderNameScan(unsigned char *p, unsigned char close) {
    ppEng.inStringLiteral = true;
    ++p;
    for (;;) {
        p = settle(p);
        if (*p == close) {
            ppEng.inStringLiteral = false;
            return p + 1;
        }
        if (atLineEnd(p))
            break;
        if (ppAtTrueEnd(p)) {
            p = ppTerminateLastLine(p);
            continue;
        }
        p = step(p);
    }
    PPPosition at;
    ppPositionAt(p, &at);
    ppMessage(PP_MSG_OPEN_HEADER, &at);
    closeSplice(p, close);
    ppEng.inStringLiteral = false;
    return p;
}

unsigned char *ppEscapeSkip(unsigned char *p) {
    p = settle(p + 1);
    if (atLineEnd(p) || ppAtTrueEnd(p))
        return p;
    if (ppHasClassFlag(*p, PP_CL_OCTAL)) {
        for (int i = 0; i < 3 && ppHasClassFlag(*p, PP_CL_OCTAL); ++i)
            p = settle(p + 1);
        return p;
    }
    if (*p == 'x') {
        p = settle(p + 1);
        while (ppHasClassFlag(*p, PP_CL_HEX))
            p = settle(p + 1);
        return p;
    }
    return p + 1;
}

unsigned char *ppMultibyteStep(unsigned char *p) {
    const size_t longest = MB_CUR_MAX;
    bool stepped = false;
    for (;;) {
        p = ppLookAheadEnsure(p, static_cast<uint32_t>(longest));
        const PPInputSource *s = ppTop();
        const unsigned char *limit = s->buf + s->length;
        if (s->fd < 0 && limit > s->buf && limit[-1] == PP_EOF)
            --limit;
        if (p >= limit)
            break;
        size_t avail = static_cast<size_t>(limit - p);
        int n = std::mblen(reinterpret_cast<const char *>(p), avail < longest ? avail : longest);
        if (n < 0) {
            std::mblen(nullptr, 0);
            // A run stops before the bad byte; it is reported when it is stepped over.
            if (stepped)
                break;
            PPPosition at;
            ppPositionAt(p, &at);
            PPText bad{1, reinterpret_cast<const char *>(p)};
            ppMessage(PP_MSG_BAD_MULTIBYTE, &at, &bad);
            return p + 1;
        }
        if (n <= 1)
            break;
        p += n;
        stepped = true;
    }
    return stepped ? p : p + 1;
}

unsigned char *ppCommentCheck(unsigned char *p, PPToken *t, bool *isComment) {
    bool noted = ppEng.outputOn && !ppSettings.keepComments;
    if (noted)
        ppNotePlace(p);
    unsigned char *q = ppResolve(p + 1);
    bool block = *q == '*';
    bool line = *q == '/' && ppSettings.lineComments;
    if (block || line) {
        *isComment = true;
        bool wasHeld = ppEng.outputHeld;
        if (noted) {
            ppRetract();
            ppEng.outputOn = false;
            ppEng.outputHeld = true;
        }
        p = block ? blockComment(q) : lineComment(q);
        if (noted) {
            // One blank stands in the output where the comment was.
            ppOutputText(" ", 1);
            ppEng.outputHeld = wasHeld;
            if (!wasHeld) {
                ppEng.outputOn = ppSettings.produceOutput;
                ppEng.outStart = p;
            }
        }
        t->spaceBefore += 1;
        return p;
    }
    *isComment = false;
    if (noted)
        ppDropPlace();
    if (ppEng.atLineStart)
        ppEndLineState();
    if (*q == '=') {
        t->code = PP_TK_DIVEQ;
        return q + 1;
    }
    t->code = PP_TK_SLASH;
    return q;
}
