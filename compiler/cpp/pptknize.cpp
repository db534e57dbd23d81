// The token scanner: ppGetToken reads the next token from the current input
// for the directive handlers, the macro code and the pragma hook, in raw mode
// (codes as scanned, newlines as tokens) or consumer mode (mapped codes,
// converted literals). A token's text is taken from the input in place unless
// the slow step interrupted it; then the pieces are joined in the token text
// buffer, valid until the next token.
#include "ppengine.h"

#include <array>

namespace {

// Punctuators: the code of the first character alone, and of each pair it
// forms with a second character (and with "=" after the pair, for << and >>).
struct PairRule {
    // The character that must follow the first one; 0 marks an unused slot.
    unsigned char second;
    uint32_t code;
    // The code used when '=' follows the pair; 0 means the pair has no three-character form.
    uint32_t withEqual;
};
struct PunctRule {
    unsigned char first;
    uint32_t alone;
    PairRule pairs[3];
};

// Each first character appears in only one row. '.', '/' and '#' have their own paths in
// ppGetToken instead.
constexpr PunctRule kPunctuators[] = {
    {'<', PP_TK_LT, {{'=', PP_TK_LE, 0}, {'<', PP_TK_SHL, PP_TK_SHLEQ}, {}}},
    {'>', PP_TK_GT, {{'=', PP_TK_GE, 0}, {'>', PP_TK_SHR, PP_TK_SHREQ}, {}}},
    {'|', PP_TK_OR, {{'|', PP_TK_OROR, 0}, {'=', PP_TK_OREQ, 0}, {}}},
    {'&', PP_TK_AMP, {{'&', PP_TK_ANDAND, 0}, {'=', PP_TK_ANDEQ, 0}, {}}},
    {'-', PP_TK_MINUS, {{'>', PP_TK_ARROW, 0}, {'-', PP_TK_DEC, 0}, {'=', PP_TK_SUBEQ, 0}}},
    {'+', PP_TK_PLUS, {{'+', PP_TK_INC, 0}, {'=', PP_TK_ADDEQ, 0}, {}}},
    {'!', PP_TK_NOT, {{'=', PP_TK_NE, 0}, {}, {}}},
    {'=', PP_TK_ASSIGN, {{'=', PP_TK_EQ, 0}, {}, {}}},
    {'*', PP_TK_STAR, {{'=', PP_TK_MULEQ, 0}, {}, {}}},
    {'^', PP_TK_XOR, {{'=', PP_TK_XOREQ, 0}, {}, {}}},
    {'%', PP_TK_PERCENT, {{'=', PP_TK_MODEQ, 0}, {}, {}}},
    {':', PP_TK_COLON, {}},
    {'{', PP_TK_LBRACE, {}},
    {'}', PP_TK_RBRACE, {}},
    {'[', PP_TK_LBRACKET, {}},
    {']', PP_TK_RBRACKET, {}},
    {'(', PP_TK_LPAREN, {}},
    {')', PP_TK_RPAREN, {}},
    {',', PP_TK_COMMA, {}},
    {';', PP_TK_SEMI, {}},
    {'~', PP_TK_TILDE, {}},
    {'?', PP_TK_QUEST, {}},
};

// Maps each byte to its row in kPunctuators, or -1 for a byte that starts no punctuator.
constexpr std::array<int8_t, 256> buildPunctIndex() {
    std::array<int8_t, 256> index{};
    for (auto &i : index)
        i = -1;
    for (size_t i = 0; i < sizeof kPunctuators / sizeof kPunctuators[0]; ++i)
        index[kPunctuators[i].first] = static_cast<int8_t>(i);
    return index;
}
constexpr std::array<int8_t, 256> kPunctIndex = buildPunctIndex();

unsigned char *punctuator(unsigned char *p, PPToken *t) {
    // The caller must pass a byte that has a row; the index is -1 for any other byte.
    const PunctRule &rule = kPunctuators[kPunctIndex[*p]];
    unsigned char *q = ppResolve(p + 1);
    // The first matching pair wins. For "<<=", the '<' row matches {'<', SHL, SHLEQ}, and the
    // following '=' turns the code into PP_TK_SHLEQ, returning past the '='. For "<==", the code
    // stays PP_TK_LE, because that pair's withEqual is 0.
    for (const PairRule &pair : rule.pairs) {
        if (pair.second == 0 || *q != pair.second)
            continue;
        t->code = pair.code;
        q = ppResolve(q + 1);
        if (pair.withEqual && *q == '=') {
            t->code = pair.withEqual;
            q = ppResolve(q + 1);
        }
        return q;
    }
    // No pair matched, so the token is the first character alone and q already points past it.
    t->code = rule.alone;
    return q;
}

// Drops whatever was appended since ppSpliceStart, for tokens whose text is not taken from the
// splice.
void cancelSplice() {
    ppEng.spliceActive = false;
    ppEng.tokenText.len = ppEng.spliceMark;
}

// The identifier scanner: an identifier, or a wide literal that starts with L.
unsigned char *identifier(unsigned char *p, PPToken *t, bool *expanded) {
    *expanded = false;
    // Only an identifier starting with L can turn into a wide literal, and p is reassigned later,
    // so the first byte is kept here.
    unsigned char first = *p;
    ppSpliceStart(p);
    // A place is noted only while output and expansion are both on. Every path drops it, except a
    // successful invocation, which receives it.
    PPPlace *place = ppEng.outputOn && ppEng.macroExpansion ? ppNotePlace(p) : nullptr;
    unsigned char *q = ppResolve(p + 1);
    // For L followed by a quote, the literal is scanned from the quote. Its code then becomes the
    // wide form, and an unterminated literal stays unterminated (open) in its wide form.
    if (first == 'L' && (*q == '\'' || *q == '"')) {
        ppDropPlaceAt(place);
        if (*q == '\'') {
            q = ppCharLiteralScan(q, t);
            t->code = t->code == PP_TK_CHAR ? PP_TK_WCHAR : PP_TK_OPEN_WCHAR;
        } else {
            q = ppStringScan(q, t);
            t->code = t->code == PP_TK_STRING ? PP_TK_WSTRING : PP_TK_OPEN_WSTRING;
        }
        // The splice began at the L, so the token's text includes the prefix.
        ppSpliceEnd(q, t);
        t->kind = PP_VK_NONE;
        if (!ppEng.rawMode)
            ppGetTokenValue(t);
        return q;
    }
    p = ppIdentifierChars(q);
    ppSpliceEnd(p, t);
    t->code = PP_TK_IDENT;
    t->kind = PP_VK_NONE;
    PPDictEntry *entry = nullptr;
    if (ppEng.macroExpansion || (!ppEng.rawMode && !ppEng.pragmaMode) || ppEng.directiveName) {
        uint32_t hash = ppHash(t->length, t->text);
        entry = ppLookupName(t->length, t->text, hash);
        t->kind = PP_VK_IDENT;
        t->value.hash = hash;
    }
    if (entry && (entry->flags & PP_NAME_DEFINED) && ppEng.macroExpansion) {
        // The invocation reads on from ppTop()->scan, so it must start just after the name. On
        // success the scan continues from where the invocation left it.
        ppTop()->scan = p;
        if (ppInvokeMacro(entry, t, place)) {
            *expanded = true;
            return ppTop()->scan;
        }
        // The search for a "(" may have read on.
        p = ppTop()->scan;
    }
    // A directive name takes its directive code. Failing that, consumer mode maps the identifier
    // to PP_MC_IDENT, while raw mode keeps PP_TK_IDENT.
    if (entry && (entry->flags & PP_NAME_DIRECTIVE) && ppEng.directiveName)
        t->code = static_cast<uint32_t>(entry->directiveCode);
    else if (!ppEng.rawMode)
        t->code = PP_MC_IDENT;
    if (place) {
        ppDropPlaceAt(place);
        // Lines are flushed when the identifier ends at the true end of the input.
        if (ppAtTrueEnd(p))
            ppFlushLines();
    }
    return p;
}

}  // namespace

// Between this call and ppSpliceEnd, any text appended to tokenText belongs to the current token:
// the mark is the buffer length to return to, and pieceStart is where the piece still lying in the
// input begins.
void ppSpliceStart(unsigned char *p) {
    ppEng.spliceMark = ppEng.tokenText.len;
    ppEng.pieceStart = p;
    ppEng.spliceActive = true;
}

// The result depends on whether anything was appended since ppSpliceStart. If nothing was, the
// token's text points straight into the input from pieceStart to p, with no copy. Otherwise the
// last piece is appended and the text points into tokenText at the mark. Either way the length is
// cut back to the mark, so the next token's pieces overwrite these bytes.
void ppSpliceEnd(unsigned char *p, PPToken *t) {
    if (ppEng.tokenText.len == ppEng.spliceMark) {
        t->text = reinterpret_cast<const char *>(ppEng.pieceStart);
        // When p has not moved past pieceStart, the length is 0 rather than negative.
        t->length = p > ppEng.pieceStart ? static_cast<int32_t>(p - ppEng.pieceStart) : 0;
    } else {
        if (p > ppEng.pieceStart)
            ppSpliceAppend(reinterpret_cast<char *>(ppEng.pieceStart), static_cast<uint32_t>(p - ppEng.pieceStart));
        t->text = ppEng.tokenText.ptr + ppEng.spliceMark;
        t->length = static_cast<int32_t>(ppEng.tokenText.len - ppEng.spliceMark);
    }
    ppEng.spliceActive = false;
    ppEng.tokenText.len = ppEng.spliceMark;
}

void ppSpliceAppend(const char *text, uint32_t len) { ppPoolBufAppend(&ppEng.tokenText, text, len); }

// Consumes bytes while they carry PP_CL_IDENT and returns the first byte that does not.
unsigned char *ppIdentifierChars(unsigned char *p) {
    while (ppHasClassFlag(*p, PP_CL_IDENT))
        p = ppResolve(p + 1);
    return p;
}

// floating is passed in as true when the caller has already consumed a leading dot. Only one of
// '.' or an exponent is taken directly after the first digit run. For example, "12e+3" gives
// digits 12, then 'e' makes the number floating, the '+' is skipped, and the loop takes 3: the
// result is PP_TK_FLOATING.
unsigned char *ppNumberScan(unsigned char *p, PPToken *t, bool floating) {
    while (ppHasClassFlag(*p, PP_CL_DIGIT))
        p = ppResolve(p + 1);
    if (*p == '.') {
        floating = true;
        p = ppResolve(p + 1);
    } else if (*p == 'E' || *p == 'e') {
        floating = true;
        p = ppResolve(p + 1);
        if (*p == '+' || *p == '-')
            p = ppResolve(p + 1);
    }
    for (;;) {
        if (ppHasClassFlag(*p, PP_CL_DIGIT)) {
            p = ppResolve(p + 1);
        } else if (*p == '.') {
            floating = true;
            p = ppResolve(p + 1);
        } else if (ppHasClassFlag(*p, PP_CL_IDSTART)) {
            bool exponent = *p == 'E' || *p == 'e';
            p = ppResolve(p + 1);
            if (exponent && floating && (*p == '+' || *p == '-'))
                p = ppResolve(p + 1);
        } else {
            break;
        }
    }
    t->code = floating ? PP_TK_FLOATING : PP_TK_INTEGER;
    return p;
}

// Worked cases: ".5" becomes a floating number whose text starts at the dot, and "." alone becomes
// PP_TK_DOT. "..." becomes PP_TK_ELLIPSIS. For "..", raw mode gives one PP_TK_OTHER whose text is
// "..". Consumer mode gives a dot now and pushes back a second dot, or a number that begins at
// that dot, e.g. "..5" gives "." and then ".5".
unsigned char *ppDotScan(unsigned char *p, PPToken *t) {
    ppSpliceStart(p);
    unsigned char *q = ppResolve(p + 1);
    if (ppHasClassFlag(*q, PP_CL_DIGIT)) {
        q = ppNumberScan(q, t, true);
        ppSpliceEnd(q, t);
        t->kind = PP_VK_NONE;
        if (!ppEng.rawMode)
            ppGetTokenValue(t);
        return q;
    }
    if (*q != '.') {
        // PP_TK_DOT has no spliced text, so whatever was gathered is discarded.
        cancelSplice();
        t->code = PP_TK_DOT;
        return q;
    }
    PPPosition second;
    // The pushed-back token needs the second dot's own position, which is recorded before the scan
    // moves on.
    ppPositionAt(q, &second);
    // In consumer mode the splice restarts at the second dot, so a following number's text begins
    // with that dot.
    if (!ppEng.rawMode) {
        cancelSplice();
        ppSpliceStart(q);
    }
    unsigned char *r = ppResolve(q + 1);
    if (*r == '.') {
        cancelSplice();
        t->code = PP_TK_ELLIPSIS;
        return ppResolve(r + 1);
    }
    // Raw mode kept the splice that started at the first dot, so the text covers both dots.
    if (ppEng.rawMode) {
        ppSpliceEnd(r, t);
        t->code = PP_TK_OTHER;
        return r;
    }
    // Consumer mode: the first dot now, the second one as the next token.
    t->code = PP_TK_DOT;
    PPTokenNode *node = ppNewTokenNode();
    node->tok = PPToken{};
    node->tok.pos = second;
    node->flags = PP_NODE_PUSHED_BACK;
    if (ppHasClassFlag(*r, PP_CL_DIGIT)) {
        r = ppNumberScan(r, &node->tok, true);
        ppSpliceEnd(r, &node->tok);
        // The pushed token has to outlive the current token's splice buffer and input pointer, so
        // its text is copied into the pool.
        node->tok.text = ppPoolCopy(node->tok.text, static_cast<uint32_t>(node->tok.length));
    } else {
        cancelSplice();
        node->tok.code = PP_TK_DOT;
    }
    // The node goes at the head of the current source's pushed list, so the next ppGetToken call
    // replays it before scanning text.
    PPInputSource *s = ppTop();
    node->next = s->pushed;
    s->pushed = node;
    return r;
}

void ppGetToken(PPToken *t) {
    // Every return below decrements tokenDepth again. The loop has no other exit, so the count is
    // balanced on each call.
    ++ppEng.tokenDepth;
    PPInputSource *s = ppTop();
    // Nothing in a pragma line is expanded.
    if (ppEng.pragmaMode)
        ppEng.macroExpansion = false;

    unsigned char *p = nullptr;
    bool expanded = false;
    bool isComment = false;
    for (;;) {
        // A pushed token list is read before the text.
        s = ppTop();
        if (s->pushed) {
            // ppReplay yields a token from the pushed list. In consumer mode, tokens inside a
            // conditional group that is being skipped are dropped. If nothing was yielded but the
            // list is still non-empty, the loop tries again before reading text.
            if (ppReplay(t)) {
                if (ppCondSkipping() && !ppEng.rawMode)
                    continue;
                --ppEng.tokenDepth;
                return;
            }
            if (ppTop()->pushed)
                continue;
        }
        // spaceBefore counts columns of white space before the token; tabs and comments are
        // included.
        t->spaceBefore = 0;
        p = ppTop()->scan;
    skipWhite:
        for (;;) {
            uint32_t cls = ppCharClass[*p];
            // Bytes of the slow class go through ppSpecialChar. If it moves p, scanning restarts
            // there. If it does not, the byte at p is classified again after the call.
            if (cls & PP_CL_SLOW) {
                unsigned char *q = ppSpecialChar(p);
                if (q != p) {
                    p = q;
                    continue;
                }
                cls = ppCharClass[*p];
            }
            if (cls & PP_CL_WHITE) {
                ++t->spaceBefore;
                ++p;
            } else if ((cls & PP_CL_MASK) == PP_C_TAB) {
                int32_t width = ppSettings.tabWidth > 0 ? ppSettings.tabWidth : 1;
                // A tab rounds up to the next tab stop, e.g. with width 8, 3 becomes (3+8)/8*8 =
                // 8, and 8 becomes 16. A width of 0 or less is treated as 1.
                t->spaceBefore = (t->spaceBefore + width) / width * width;
                ++p;
            } else {
                break;
            }
        }
        if (ppEng.atLineStart)
            ppLineStartCheck(*p);
        ppPositionAt(p, &t->pos);
        // The output column is zeroed while an expansion is being written, unless output is on and
        // the source is not an inserted one.
        if (!(ppEng.outputOn && !(ppTop()->flags & PP_SRC_INSERTED)) && ppEng.writingExpansion)
            t->pos.outCol = 0;

        switch (ppClassOf(*p)) {
        case PP_C_LETTER:
            p = identifier(p, t, &expanded);
            // After an expansion the loop restarts from ppTop(), so the next token comes from
            // whatever the invocation left to read.
            if (expanded) {
                ppTop()->scan = p;
                continue;
            }
            // A wide literal is finished like every other literal.
            if (t->code == PP_TK_WCHAR || t->code == PP_TK_OPEN_WCHAR || t->code == PP_TK_WSTRING ||
                t->code == PP_TK_OPEN_WSTRING)
                break;
            // Identifiers return from here and never reach the mapping step below, which is why
            // skipping is checked here. Their code was already set to PP_MC_IDENT inside
            // identifier().
            if (t->code == PP_MC_IDENT && !ppEng.rawMode && ppCondSkipping())
                goto skipWhite;
            ppTop()->scan = p;
            --ppEng.tokenDepth;
            return;
        case PP_C_DIGIT:
            // The splice spans the whole number, and its value is converted only in consumer mode.
            ppSpliceStart(p);
            p = ppNumberScan(p, t, false);
            ppSpliceEnd(p, t);
            t->kind = PP_VK_NONE;
            if (!ppEng.rawMode)
                ppGetTokenValue(t);
            break;
        case PP_C_DOT:
            p = ppDotScan(p, t);
            break;
        case PP_C_APOS:
            ppSpliceStart(p);
            p = ppCharLiteralScan(p, t);
            ppSpliceEnd(p, t);
            t->kind = PP_VK_NONE;
            if (!ppEng.rawMode)
                ppGetTokenValue(t);
            break;
        case PP_C_QUOTE:
            p = ppStringToken(p, t);
            break;
        case PP_C_LT:
            // When a header name is expected, '<' starts a header name running up to '>' rather
            // than an operator.
            if (ppEng.headerName) {
                ppSpliceStart(p);
                p = ppHeaderNameScan(p, '>');
                ppSpliceEnd(p, t);
                t->code = PP_TK_HEADER;
                t->kind = PP_VK_NONE;
                break;
            }
            p = punctuator(p, t);
            break;
        case PP_C_SLASH:
            // A comment is skipped like white space and its width is kept in spaceBefore.
            p = ppCommentCheck(p, t, &isComment);
            if (isComment)
                goto skipWhite;
            break;
        case PP_C_HASH: {
            unsigned char *q = ppResolve(p + 1);
            // A '#' at line start that is not followed by another '#' introduces a directive.
            // ppDirective reads it from q and returns where scanning resumes, and the loop then
            // starts afresh.
            if (ppEng.atLineStart && *q != '#') {
                ppTop()->scan = q;
                unsigned char *after = ppDirective(q, &t->pos);
                ppTop()->scan = after;
                t->spaceBefore = 0;
                continue;
            }
            if (ppEng.atLineStart)
                ppEndLineState();
            // Raw mode returns # or ## with the table's spelling and never uses the splice buffer.
            if (ppEng.rawMode) {
                if (*q == '#') {
                    t->code = PP_TK_PASTE;
                    p = ppResolve(q + 1);
                } else {
                    t->code = PP_TK_HASH;
                    p = q;
                }
                t->text = ppTokenTable[t->code].spelling;
                t->length = ppTokenTable[t->code].length;
                ppTop()->scan = p;
                --ppEng.tokenDepth;
                return;
            }
            ppMessage(PP_MSG_ILLEGAL_CHAR, &t->pos, static_cast<int>('#'));
            // Consumer mode consumes only the first '#', so a second '#' is scanned again as a new
            // byte.
            p = q;
            t->spaceBefore = 0;
            goto skipWhite;
        }
        case PP_C_CR:
            // A CR that is not followed by LF is not a line end and is handled as an ordinary
            // byte.
            if (p[1] != '\n')
                goto other;
            [[fallthrough]];
        case PP_C_LF:
            // With leaveNewline set, p stays on the newline, so the scan position still points at
            // it after the return.
            if (!ppEng.leaveNewline)
                p = ppLineEnd(p);
            t->spaceBefore = 0;
            if (ppEng.pragmaMode) {
                if (!ppEng.leaveNewline) {
                    ppEng.pragmaMode = false;
                    ppEng.macroExpansion = true;
                }
                t->code = ppEng.rawMode ? PP_TK_END : PP_MC_END;
                ppTop()->scan = p;
                --ppEng.tokenDepth;
                return;
            }
            // Raw mode, and any newline that is left in place, produce a NEWLINE token. In
            // consumer mode a newline is white space, but it resets spaceBefore.
            if (ppEng.rawMode || ppEng.leaveNewline) {
                // A newline left unconsumed cannot be skipped as white space.
                t->code = PP_TK_NEWLINE;
                t->text = "\n";
                t->length = 1;
                ppTop()->scan = p;
                --ppEng.tokenDepth;
                return;
            }
            goto skipWhite;
        case PP_C_EOF:
            // A byte of the EOF class that is not at the true end of input is treated as an
            // ordinary byte.
            if (!ppAtTrueEnd(p))
                goto other;
            // At the outermost input the result is PP_TK_END, with its column moved back by one.
            // At a nested input, scanning resumes at the position ppSpecialChar gives for the byte
            // after the end.
            if (ppEng.inputDepth == 1) {
                t->code = PP_TK_END;
                ppEndOfInput(&t->pos);
                t->pos.col -= 1;
                t->pos.outCol = 0;
                break;
            }
            {
                unsigned char *resumed = ppSpecialChar(p + 1);
                ppTop()->scan = resumed;
            }
            t->spaceBefore = 0;
            continue;
        case PP_C_BACKSLASH:
        case PP_C_OTHER:
        case PP_C_EOC:
        other:
            // Raw mode returns the byte as a one-byte PP_TK_OTHER. Consumer mode reports the byte
            // and skips it.
            if (ppEng.rawMode) {
                t->code = PP_TK_OTHER;
                t->text = reinterpret_cast<const char *>(p);
                t->length = 1;
                ++p;
                break;
            }
            ppMessage(PP_MSG_ILLEGAL_CHAR, &t->pos, static_cast<int>(*p));
            ++p;
            t->spaceBefore = 0;
            goto skipWhite;
        case PP_C_STAR:
        case PP_C_AMP:
        case PP_C_BAR:
        case PP_C_CARET:
        case PP_C_COLON:
        case PP_C_MINUS:
        case PP_C_EQUAL:
        case PP_C_EXCL:
        case PP_C_GT:
        case PP_C_LPAREN:
        case PP_C_PERCENT:
        case PP_C_PLUS:
        case PP_C_SEMI:
        case PP_C_TILDE:
        case PP_C_RPAREN:
        case PP_C_COMMA:
        case PP_C_LBRACKET:
        case PP_C_RBRACKET:
        case PP_C_LBRACE:
        case PP_C_RBRACE:
        case PP_C_QUEST:
            p = punctuator(p, t);
            break;
        default:
            // Only a class value not listed above reaches this branch; it is reported as an
            // internal error.
            t->code = PP_TK_END;
            ppInternalError("pptknize", 985);
        }

        // In consumer mode, tokens of skipped groups are dropped and codes mapped.
        if (!ppEng.rawMode) {
            // Consumer-mode tokens inside a skipped group are discarded after the scan position is
            // stored. A negative entry in the mapped column keeps the scanned code.
            if (ppCondSkipping()) {
                ppTop()->scan = p;
                continue;
            }
            int32_t mapped = ppTokenTable[t->code].mapped;
            if (mapped >= 0)
                t->code = static_cast<uint32_t>(mapped);
        }
        ppTop()->scan = p;
        --ppEng.tokenDepth;
        return;
    }
}
