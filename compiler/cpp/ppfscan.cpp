// The main scanning loop: copies text to the output line by line, stopping
// only at bytes that may start something (identifiers, numbers, literals,
// comments, directives, line ends, markers); re-entered by directive handlers
// to discard the rest of a line or to skip to the next directive.
#include "ppengine.h"

namespace {

bool isLineBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// An identifier in the text: looked up once, handed to the macro invocation
// when it names a macro, otherwise left in place.
unsigned char *scanName(unsigned char *p) {
    unsigned char first = *p;
    PPPlace *place = ppEng.outputOn ? ppNotePlace(p) : nullptr;
    PPToken name{};
    ppPositionAt(p, &name.pos);
    ppSpliceStart(p);
    unsigned char *q = ppResolve(p + 1);
    if (first == 'L' && (*q == '\'' || *q == '"')) {
        ppDropPlaceAt(place);
        ppEng.spliceActive = false;
        ppEng.tokenText.len = ppEng.spliceMark;
        PPToken literal{};
        return *q == '\'' ? ppCharLiteralScan(q, &literal) : ppStringScan(q, &literal);
    }
    p = ppIdentifierChars(q);
    ppSpliceEnd(p, &name);
    name.code = PP_TK_IDENT;
    uint32_t hash = ppHash(name.length, name.text);
    PPDictEntry *entry = ppLookupName(name.length, name.text, hash);
    if (entry && (entry->flags & PP_NAME_DEFINED) && ppEng.macroExpansion) {
        name.kind = PP_VK_IDENT;
        name.value.hash = hash;
        ppTop()->scan = p;
        // The blanks before the name are in the output already.
        if (ppInvokeMacro(entry, &name, place))
            return ppTop()->scan;
        ppDropPlaceAt(place);
        return ppTop()->scan;
    }
    ppDropPlaceAt(place);
    return p;
}

// Text that follows an expansion must not open a comment with it.
void guardCommentOpener(const unsigned char *p) {
    if (ppEng.outputOn && ppEng.outStart == p && (*p == '/' || *p == '*') && ppLastOutputChar() == '/')
        ppOutputText(" ", 1);
}

}  // namespace

int ppScan(PPToken *ctx) {
    bool savedRaw = ppEng.rawMode;
    ppEng.rawMode = true;
    ++ppEng.scanDepth;
    unsigned char *p = ppTop()->scan;
    for (;;) {
        // A pushed token list (a macro expansion) is replayed first.
        if (ppTop()->pushed) {
            ppTop()->scan = p;
            PPToken tok{};
            // Only a scan that stops at the line end leaves a newline unread.
            bool leave = ppEng.leaveNewline;
            ppEng.leaveNewline = leave && ppEng.discardToEol;
            int got = ppReplay(&tok);
            ppEng.leaveNewline = leave;
            p = ppTop()->scan;
            if (got && ppEng.discardToEol && tok.code == PP_TK_NEWLINE) {
                *ctx = tok;
                break;
            }
            if (got && ppEng.skipToDirective && tok.code == PP_TK_DIRECTIVE) {
                *ctx = tok;
                break;
            }
            if (ppTop()->pushed == nullptr)
                guardCommentOpener(p);
            continue;
        }

        // Skip the blanks of a line start; anything there but "#" or "/"
        // ends the line start.
        if (ppEng.atLineStart) {
            for (;;) {
                p = ppResolve(p);
                if (!isLineBlank(*p))
                    break;
                ++p;
            }
            if (*p != '#' && *p != '/')
                ppLineStartCheck(*p);
        }

        // Pass over the bytes without the stop mark.
        while (!(ppCharClass[*p] & PP_CL_STOP))
            ++p;
        if (ppCharClass[*p] & PP_CL_SLOW) {
            unsigned char *q = ppSpecialChar(p);
            if (q != p) {
                p = q;
                continue;
            }
        }

        // The stop character decides what is scanned next.
        switch (ppClassOf(*p)) {
        case PP_C_LETTER:
            p = scanName(p);
            continue;
        case PP_C_DIGIT: {
            PPToken number{};
            p = ppNumberScan(p, &number, false);
            continue;
        }
        case PP_C_DOT: {
            unsigned char *q = ppResolve(p + 1);
            PPToken number{};
            p = ppHasClassFlag(*q, PP_CL_DIGIT) ? ppNumberScan(q, &number, true) : q;
            continue;
        }
        case PP_C_APOS: {
            PPToken literal{};
            p = ppCharLiteralScan(p, &literal);
            continue;
        }
        case PP_C_QUOTE: {
            PPToken literal{};
            p = ppStringScan(p, &literal);
            continue;
        }
        case PP_C_SLASH: {
            PPToken tok{};
            bool isComment;
            p = ppCommentCheck(p, &tok, &isComment);
            continue;
        }
        case PP_C_HASH: {
            if (!ppEng.atLineStart) {
                ++p;
                continue;
            }
            PPPosition at;
            ppPositionAt(p, &at);
            unsigned char *q = ppResolve(p + 1);
            if (*q == '#') {
                ppEndLineState();
                p = q;
                continue;
            }
            if (ppEng.skipToDirective) {
                *ctx = PPToken{};
                ctx->code = PP_TK_DIRECTIVE;
                ctx->pos = at;
                p = q;
                goto done;
            }
            ppTop()->scan = q;
            p = ppDirective(q, &at);
            continue;
        }
        case PP_C_CR:
            if (p[1] != '\n') {
                ++p;
                continue;
            }
            [[fallthrough]];
        case PP_C_LF:
            if (ppEng.discardToEol) {
                *ctx = PPToken{};
                ctx->code = PP_TK_NEWLINE;
                ctx->text = "\n";
                ctx->length = 1;
                ppPositionAt(p, &ctx->pos);
                goto done;
            }
            if (ppTop()->flags & PP_SRC_INSERTED) {
                ppEng.atLineStart = true;
                p += *p == '\r' ? 2 : 1;
                continue;
            }
            p = ppLineEnd(p);
            continue;
        case PP_C_EOF:
            if (!ppAtTrueEnd(p)) {
                ++p;
                continue;
            }
            if (ppEng.inputDepth == 1) {
                *ctx = PPToken{};
                ctx->code = PP_TK_END;
                ppPositionAt(p, &ctx->pos);
                // A skipped group that the input ends is closed by its
                // skipping loop; it is no missing #endif.
                if (!ppEng.skipToDirective)
                    ppEndOfInput(&ctx->pos);
                goto done;
            }
            p = ppSpecialChar(p + 1);
            continue;
        default:
            ++p;
            continue;
        }
    }
done:
    ppTop()->scan = p;
    ppEng.rawMode = savedRaw;
    return --ppEng.scanDepth;
}

void ppEndOfInput(const PPPosition *at) {
    if (!ppEng.endReported) {
        ppEng.endReported = true;
        for (int32_t i = ppCondDepth(); i > 0; --i)
            ppMessage(PP_MSG_MISSING_ENDIF, at);
    }
    ppDropLineStartPlace();
    if (ppEng.out.places != nullptr)
        return;
    // An expansion whose invocation took the last line end with it still
    // ends its line.
    if (ppEng.outputOn && ppLastOutputChar() != '\n')
        ppOutputText("\n", 1);
    ppFlushLines();
}
