// Replay of pushed token lists: delivers the tokens that stand in front of a
// source's text (a macro expansion, tokens pushed back by a scanner) one at a
// time, acting on the markers of stored replacement lists as it meets them:
// substituting arguments, inserting stringized arguments, pasting, ending
// expansions and arguments, and counting masked regions. Identifiers it
// delivers are looked at again for further macro invocations.
#include "ppengine.h"

#include <cstdlib>

namespace {

struct Collecting {
    PPInputSource *s;
    PPTokenNode *pending = nullptr;
    bool concatPending = false;
    PPTokenNode *deferred = nullptr;   // put back in front after delivery
    bool checkMultibyte = false;
};

// Takes the front node off the list; a pushed-back node goes back to the
// free list unless `keep` (it is then the caller's).
PPTokenNode *takeFront(Collecting &c, bool keep) {
    PPTokenNode *n = c.s->pushed;
    c.s->pushed = n->next;
    if (!keep && (n->flags & PP_NODE_PUSHED_BACK))
        ppFreeTokenNode(n);
    return keep ? n : nullptr;
}

void release(PPTokenNode *n) {
    if (n && (n->flags & PP_NODE_PUSHED_BACK))
        ppFreeTokenNode(n);
}

PPArg *argumentOf(const PPExpansion *e, int32_t number) {
    PPArg *a = e ? e->args : nullptr;
    for (int32_t i = 1; a && i < number; ++i)
        a = a->next;
    return a;
}

void writeBlanks(int32_t count) {
    static const char blanks[] = "                ";
    while (count > 0) {
        int32_t n = count > 16 ? 16 : count;
        ppOutputText(blanks, static_cast<uint32_t>(n));
        count -= n;
    }
}

// A parameter reference: the argument's tokens replace it, as written when a
// paste touches it, else fully expanded.
void substitute(Collecting &c) {
    PPTokenNode *ref = c.s->pushed;
    PPArg *arg = argumentOf(ppTopExpansion(), ref->tok.value.i);
    int32_t space = ref->tok.spaceBefore;
    PPTokenNode *rest = ref->next;
    takeFront(c, false);
    bool pasteFollows = rest && rest->tok.code == PP_TK_CONCAT;
    bool asWritten = c.concatPending || pasteFollows;
    PPTokenNode *list = arg ? (asWritten ? arg->raw : arg->expanded) : nullptr;
    if (list == nullptr && arg)
        list = asWritten ? arg->expanded : arg->raw;
    if (list == nullptr)
        return;
    PPExpansion *ctx = ppPushExpansion(nullptr);
    ctx->continuation = rest;
    ctx->flags = asWritten ? static_cast<uint8_t>(PP_EXP_RAW_ARG | (pasteFollows ? PP_EXP_ARG_PASTED : 0)) : 0;
    list->tok.spaceBefore = space;
    // An empty argument still leaves the blanks that stood before it.
    if (list->tok.code == PP_TK_ARG_END && ppEng.outputOn)
        writeBlanks(space);
    c.s->pushed = list;
}

void insertStringized(Collecting &c) {
    PPTokenNode *mark = c.s->pushed;
    int32_t space = mark->tok.spaceBefore;
    PPTokenNode *hash = mark->next;
    PPTokenNode *ref = hash ? hash->next : nullptr;
    if (ref == nullptr || ref->tok.code != PP_TK_PARM) {
        takeFront(c, false);
        return;
    }
    PPArg *arg = argumentOf(ppTopExpansion(), ref->tok.value.i);
    c.s->pushed = ref->next;
    if (arg == nullptr || arg->stringized == nullptr)
        return;
    PPTokenNode *node =
        ppCopyTokenNode(arg->stringized->tok, PP_NODE_PUSHED_BACK | PP_NODE_EXPANSION | PP_NODE_RECORDED);
    node->tok.spaceBefore = space;
    node->next = c.s->pushed;
    c.s->pushed = node;
    c.checkMultibyte = MB_CUR_MAX > 1;
}

// The end of a macro's list or of an argument: the enclosing list goes on.
void endContext(Collecting &c) {
    PPExpansion *e = ppTopExpansion();
    if (e == nullptr) {
        takeFront(c, false);
        return;
    }
    if (e->macro)
        e->macro->flags |= PP_NAME_DEFINED;
    c.s->pushed = e->continuation;
    ppPopExpansion();
}

// Walks the list from its front and chooses the token to deliver, pasting
// where a paste marker joins it to the next.
void collect(Collecting &c) {
    while (PPTokenNode *n = c.s->pushed) {
        bool pending = c.pending != nullptr;
        switch (n->tok.code) {
        case PP_TK_PARM:
            if (pending && !c.concatPending)
                return;
            substitute(c);
            continue;
        case PP_TK_STRINGIZE:
            if (pending && !c.concatPending)
                return;
            insertStringized(c);
            continue;
        case PP_TK_CONCAT:
            while (c.s->pushed && c.s->pushed->tok.code == PP_TK_CONCAT) {
                takeFront(c, false);
                if (c.s->pushed)
                    takeFront(c, false);
            }
            if (pending)
                c.concatPending = true;
            continue;
        case PP_TK_MACRO_END:
            if (pending)
                return;
            endContext(c);
            continue;
        case PP_TK_ARG_END: {
            const PPExpansion *e = ppTopExpansion();
            if (c.concatPending)
                return;
            if (pending && !(e && (e->flags & PP_EXP_ARG_PASTED)))
                return;
            endContext(c);
            continue;
        }
        case PP_TK_MASK_ALL: {
            if (pending && !c.concatPending)
                return;
            PPToken mask = n->tok;
            takeFront(c, false);
            PPTokenNode *next = c.s->pushed;
            if (next && next->tok.code == PP_TK_UNMASK_ALL) {
                // An argument that expanded to nothing.
                takeFront(c, false);
                if (c.s->pushed)
                    c.s->pushed->tok.spaceBefore = mask.spaceBefore;
                continue;
            }
            if (c.concatPending) {
                c.deferred = ppCopyTokenNode(mask, PP_NODE_PUSHED_BACK);
                if (next && next->next)
                    c.deferred->tok.spaceBefore = next->next->tok.spaceBefore;
                continue;
            }
            if (next)
                next->tok.spaceBefore = mask.spaceBefore;
            ++ppEng.maskCount;
            if (ppEng.maskTokens) {
                c.pending = ppCopyTokenNode(mask, PP_NODE_PUSHED_BACK);
                return;
            }
            continue;
        }
        case PP_TK_UNMASK_ALL: {
            if (c.deferred && c.deferred->tok.code == PP_TK_MASK_ALL) {
                release(c.deferred);
                c.deferred = nullptr;
                takeFront(c, false);
                continue;
            }
            const PPExpansion *e = ppTopExpansion();
            if (pending && e && (e->macro || !(e->flags & PP_EXP_ARG_PASTED)))
                return;
            if (ppEng.maskCount > 0)
                --ppEng.maskCount;
            if (ppEng.maskTokens) {
                c.deferred = c.pending;
                c.pending = ppCopyTokenNode(n->tok, PP_NODE_PUSHED_BACK);
                c.concatPending = false;
                takeFront(c, false);
                return;
            }
            takeFront(c, false);
            continue;
        }
        case PP_TK_DIRECTIVE:
        case PP_TK_LITERAL_PARM:
        case PP_TK_ENTER_STRING:
            // Never put in a list by this program.
            takeFront(c, false);
            continue;
        default:
            break;
        }
        if (c.concatPending) {
            PPTokenNode *joined = ppPasteTokens(c.pending, n);
            if (joined == nullptr) {
                // The two stay apart; the right one is written without a blank.
                PPTokenNode *right = ppCopyTokenNode(n->tok, PP_NODE_PUSHED_BACK | (n->flags & ~PP_NODE_PUSHED_BACK));
                right->tok.spaceBefore = 0;
                takeFront(c, false);
                right->next = c.s->pushed;
                c.s->pushed = right;
                return;
            }
            takeFront(c, false);
            release(c.pending);
            c.pending = joined;
            c.concatPending = false;
            continue;
        }
        if (pending)
            return;
        if (n->tok.code == PP_TK_NEWLINE && ppEng.leaveNewline) {
            // A line end left unread stays in front.
            c.pending = n;
            return;
        }
        c.pending = takeFront(c, true);
    }
}

// Writes an expansion token on the line where the expansion takes place.
void writeExpansionToken(const PPToken &t) {
    PPToken written = t;
    written.pos.line = ppTop()->pos.line;
    ppWriteToken(&written);
}

bool beingExpanded(const PPDictEntry *entry) {
    for (int32_t i = 0; i < ppEng.expansionDepth; ++i)
        if (ppEng.expansions[i].macro == entry)
            return true;
    return false;
}

// An identifier delivered from a list may start another invocation. Returns
// true when it did. A name met inside its own macro's expansion is marked so
// that it stays an ordinary identifier wherever it is copied to, even after
// that expansion has ended; otherwise invocations whose arguments reach past
// the end of an expansion could take turns without end.
bool rescan(PPToken *t, bool write) {
    uint32_t hash = t->kind == PP_VK_IDENT ? t->value.hash : ppHash(t->length, t->text);
    PPDictEntry *entry = ppLookupName(t->length, t->text, hash);
    if (t->kind != PP_VK_PAINTED) {
        bool painted = entry && !(entry->flags & PP_NAME_DEFINED) && beingExpanded(entry);
        t->kind = painted ? PP_VK_PAINTED : PP_VK_IDENT;
        t->value.hash = hash;
    }
    bool mayExpand = t->kind != PP_VK_PAINTED && ppEng.macroExpansion && ppEng.maskCount == 0;
    if (entry && (entry->flags & PP_NAME_DEFINED) && mayExpand) {
        PPPlace *place = ppEng.outputOn ? ppNotePlace(ppEng.outStart) : nullptr;
        if (write)
            writeExpansionToken(*t);
        if (ppInvokeMacro(entry, t, place))
            return true;
        ppDropPlaceAt(place);
    } else if (write) {
        writeExpansionToken(*t);
    }
    if (entry && (entry->flags & PP_NAME_DIRECTIVE) && ppEng.directiveName)
        t->code = static_cast<uint32_t>(entry->directiveCode);
    else if (!ppEng.rawMode)
        t->code = PP_MC_IDENT;
    return false;
}

bool isLiteral(uint32_t code) { return code >= PP_TK_CHAR && code <= PP_TK_OPEN_WSTRING; }

}  // namespace

int ppReplay(PPToken *t) {
    for (;;) {
        Collecting c{ppTop()};
        collect(c);
        if (c.deferred) {
            PPTokenNode *back = ppCopyTokenNode(c.deferred->tok, PP_NODE_PUSHED_BACK | (c.deferred->flags & ~PP_NODE_PUSHED_BACK));
            release(c.deferred);
            back->next = c.s->pushed;
            c.s->pushed = back;
        }
        PPTokenNode *n = c.pending;
        if (n == nullptr)
            return 0;
        *t = n->tok;
        bool stillFront = c.s->pushed == n;
        bool expansionToken = (n->flags & PP_NODE_EXPANSION) != 0;
        if (!stillFront)
            release(n);
        if (expansionToken && ppTopExpansion())
            t->pos = ppTopExpansion()->invocation;
        if (t->code == PP_TK_IDENT) {
            if (rescan(t, expansionToken && ppEng.outputOn))
                continue;
            ppEng.atLineStart = false;
            return 1;
        }
        if (isLiteral(t->code)) {
            if (c.checkMultibyte)
                ppCheckMultibyte(t->text, t->length, &t->pos);
            bool string = t->code == PP_TK_STRING || t->code == PP_TK_OPEN_STRING;
            if (string && ppEng.headerName) {
                t->code = PP_TK_HEADER;
            } else if (!ppEng.rawMode && t->kind == PP_VK_NONE) {
                ppGetTokenValue(t);
                // The value buffer is reused by the next string conversion.
                if (t->kind == PP_VK_STRING || t->kind == PP_VK_WSTRING)
                    t->value.str.ptr = ppPoolCopy(static_cast<const char *>(t->value.str.ptr),
                                                  static_cast<uint32_t>(t->value.str.size));
            }
        }
        if (ppEng.outputOn && expansionToken)
            writeExpansionToken(*t);
        if (!ppEng.rawMode) {
            if ((t->code >= PP_TK_PASTE && t->code <= PP_TK_PERCENT_HASH) || t->code == PP_TK_OTHER) {
                // Consumer mode takes no such token: each of its characters
                // is an illegal one, as if it stood in the text.
                PPText text = ppTokenSpelling(*t);
                for (int32_t i = 0; i < text.length; ++i)
                    ppMessage(PP_MSG_ILLEGAL_CHAR, &t->pos, static_cast<int>(static_cast<unsigned char>(text.text[i])));
                return 0;
            }
            int32_t mapped = ppTokenTable[t->code].mapped;
            if (mapped >= 0)
                t->code = static_cast<uint32_t>(mapped);
        }
        ppEng.atLineStart = false;
        return 1;
    }
}
