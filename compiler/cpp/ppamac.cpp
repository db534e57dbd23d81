// Macro definition: the #define handler, which stores a definition in the form
// the expansion replays (parameter references, stringize and paste markers,
// a closing end marker), the check of redefinitions, the removal of a
// definition, and the free lists of the token and parameter nodes.
#include "ppengine.h"

#include <cstring>

namespace {

// The free lists grow by this many nodes at a time from the pool; freed nodes go back to the
// lists, never to the pool.
constexpr int kNodesPerRefill = 256;
// The directive name shown when the macro name is missing.
constexpr PPText kDefineName{6, "define"};

bool atLineEnd(const PPToken &t) { return t.code == PP_TK_NEWLINE || t.code == PP_TK_END; }
// Either code counts as the paste operator; isStringize likewise accepts both of its codes.
bool isPaste(uint32_t code) { return code == PP_TK_PASTE || code == PP_TK_PERCENT_PASTE; }
bool isStringize(uint32_t code) { return code == PP_TK_HASH || code == PP_TK_PERCENT_HASH; }
// Codes past the table, or without a fixed spelling, have none.
bool hasSpelling(uint32_t code) { return code < PP_TK_COUNT && ppTokenTable[code].spelling != nullptr; }

// The text a message shows for the token found: nothing for a line end.
PPText foundText(const PPToken &t) { return atLineEnd(t) ? PPText{0, ""} : ppTokenSpelling(t); }

void discardRest(PPToken *t) {
    // A token already at the line end is left as it is.
    if (!atLineEnd(*t))
        ppDiscardLine(t);
}

// Stored tokens keep no pointer into the input: spellings come from the
// token table, other texts are copied into the pool.
void storeToken(PPTokenNode *node, const PPToken &t) {
    node->tok = t;
    // Three cases: a code with a fixed spelling takes the table's text; any other code below
    // PP_TK_PARM gets its text copied to the pool, a negative length counting as 0 and a null text
    // as empty; marker codes keep the token as given.
    if (hasSpelling(t.code)) {
        node->tok.text = ppTokenTable[t.code].spelling;
        node->tok.length = ppTokenTable[t.code].length;
    } else if (t.code < PP_TK_PARM) {
        int32_t len = t.length > 0 ? t.length : 0;
        node->tok.text = ppPoolCopy(t.text ? t.text : "", static_cast<uint32_t>(len));
        node->tok.length = len;
    }
}

// Builds a replacement list node by node.
struct ListBuilder {
    PPTokenList *list;

    PPTokenNode *append(uint8_t flags) {
        PPTokenNode *node = ppNewTokenNode();
        node->flags = flags;
        // Appends at the tail; an empty list gets its first node here.
        if (list->last)
            list->last->next = node;
        else
            list->first = node;
        list->last = node;
        return node;
    }
    // A copy of a source token; a stored spacing is 0 or 1.
    void token(const PPToken &t, uint8_t flags = PP_NODE_EXPANSION | PP_NODE_RECORDED) {
        PPTokenNode *node = append(flags);
        storeToken(node, t);
        // Storing only 0 or 1 makes any amount of white space before a token count the same when
        // definitions are compared.
        node->tok.spaceBefore = t.spaceBefore > 0 ? 1 : 0;
    }
    void control(uint32_t code, int32_t spaceBefore, const PPPosition &pos, int32_t value = 0) {
        PPTokenNode *node = append(PP_NODE_EXPANSION | PP_NODE_RECORDED);
        // Markers start from a zeroed token, so every field not set here is 0 or null.
        node->tok = PPToken{};
        node->tok.code = code;
        node->tok.spaceBefore = spaceBefore > 0 ? 1 : 0;
        node->tok.pos = pos;
        // For a PP_TK_PARM marker the value is the parameter's number, counted from 1.
        node->tok.value.i = value;
        if (hasSpelling(code)) {
            node->tok.text = ppTokenTable[code].spelling;
            node->tok.length = ppTokenTable[code].length;
        }
    }
};

// Reads the parameter list after "(" and the token after its ")". On failure
// every node is given back and `t` holds the offending token.
bool readParameters(PPToken *t, const PPText &macro, PPParmNode **out) {
    // The list always ends in a nameless node: it starts as that node, and each name fills the
    // last node and appends a new empty one, so "(a,b)" gives three nodes and "()" one.
    PPParmNode *first = ppNewParmNode();
    PPParmNode *last = first;
    bool fault = false;
    // False only before the first name, so ")" there accepts an empty list while ")" after a comma
    // is an error.
    bool afterComma = false;
    auto fail = [&]() {
        ppFreeParmNodes(first);
        return false;
    };
    for (;;) {
        ppGetToken(t);
        if (atLineEnd(*t)) {
            ppMessage(PP_MSG_INCOMPLETE_PARMS, &t->pos, &macro);
            return fail();
        }
        if (t->code == PP_TK_RPAREN && !afterComma) {
            ppGetToken(t);
            *out = first;
            return true;
        }
        if (t->code == PP_TK_RPAREN) {
            PPText found = foundText(*t);
            ppMessage(PP_MSG_PARM_NOT_IDENT, &t->pos, &found, &macro);
            return fail();
        }
        if (t->code != PP_TK_IDENT) {
            PPText found = foundText(*t);
            ppMessage(PP_MSG_BAD_PARM_LIST, &t->pos, &macro, &found);
            return fail();
        }
        PPText name{t->length, t->text};
        if (ppParmNumber(first, t->length, t->text) != 0) {
            ppMessage(PP_MSG_PARM_REPEATED, &t->pos, &name, &macro);
            // A repeated name is reported but reading goes on, so every repeat is reported before
            // the list is rejected at ")".
            fault = true;
        }
        last->name = ppPoolCopy(t->text, static_cast<uint32_t>(t->length));
        last->nameLen = t->length;
        last->next = ppNewParmNode();
        last = last->next;
        ppGetToken(t);
        if (t->code == PP_TK_COMMA) {
            afterComma = true;
            continue;
        }
        if (t->code == PP_TK_RPAREN) {
            ppGetToken(t);
            if (fault)
                return fail();
            *out = first;
            return true;
        }
        if (atLineEnd(*t)) {
            ppMessage(PP_MSG_INCOMPLETE_PARMS, &t->pos, &macro);
            return fail();
        }
        PPText found = foundText(*t);
        ppMessage(PP_MSG_BAD_PARM_LIST, &t->pos, &macro, &found);
        return fail();
    }
}

// Numbers count from 1 and stop at the nameless end node; 0 or a number past the end gives null.
PPParmNode *parmAt(PPParmNode *parms, int32_t number) {
    for (int32_t i = 1; parms && parms->name; parms = parms->next, ++i)
        if (i == number)
            return parms;
    return nullptr;
}

// The parameter an identifier token names, 0 for none.
int32_t parmOf(const PPToken &t, PPParmNode *parms) {
    // An object-like macro has no list; "F()" has an empty one, in which every lookup gives 0.
    if (parms == nullptr || t.code != PP_TK_IDENT)
        return 0;
    return ppParmNumber(parms, t.length, t.text);
}

// Reads the replacement list from the current token to the end of the line.
PPTokenList *readReplacement(PPToken *t, const PPText &macro, PPParmNode *parms) {
    // A paste at the start has no left operand: each one is reported and dropped.
    while (isPaste(t->code)) {
        ppMessage(PP_MSG_BAD_PASTE, &t->pos, &macro);
        ppGetToken(t);
    }
    // The list header lives in the pool; its nodes come from the free list.
    auto *list = static_cast<PPTokenList *>(ppPoolGet(&ppEng.pool, sizeof(PPTokenList)));
    *list = PPTokenList{nullptr, nullptr};
    ListBuilder b{list};
    for (;;) {
        if (atLineEnd(*t)) {
            // Every stored list ends with a PP_TK_MACRO_END marker.
            b.control(PP_TK_MACRO_END, 0, t->pos);
            return list;
        }
        if (int32_t n = parmOf(*t, parms)) {
            b.control(PP_TK_PARM, t->spaceBefore, t->pos, n);
            ppGetToken(t);
            // Usage depends on the token after the reference: in "x ## y" x is marked pasted, in
            // "x + y" plain; one parameter can collect several marks.
            parmAt(parms, n)->usage |= isPaste(t->code) ? PP_PARM_PASTED : PP_PARM_PLAIN;
            continue;
        }
        // Stringize is recognised only in function-like macros; elsewhere "#" is stored as an
        // ordinary token.
        if (isStringize(t->code) && parms) {
            PPToken hash = *t;
            ppGetToken(t);
            if (int32_t n = parmOf(*t, parms)) {
                // A stringized parameter becomes three nodes: the marker, the "#" token itself,
                // then the parameter reference.
                b.control(PP_TK_STRINGIZE, hash.spaceBefore, hash.pos);
                b.token(hash);
                b.control(PP_TK_PARM, t->spaceBefore, t->pos, n);
                parmAt(parms, n)->usage |= PP_PARM_STRINGIZED;
                ppGetToken(t);
            } else {
                // When "#" is not followed by a parameter it is reported and dropped, and the
                // token after it is taken again as the next one.
                PPText found = foundText(*t);
                ppMessage(PP_MSG_STRINGIZE_PARM, &t->pos, &macro, &found);
            }
            continue;
        }
        if (isPaste(t->code)) {
            while (isPaste(t->code)) {
                PPToken op = *t;
                // Each paste becomes a PP_TK_CONCAT marker followed by a copy of the operator
                // flagged only as recorded.
                b.control(PP_TK_CONCAT, op.spaceBefore, op.pos);
                b.token(op, PP_NODE_RECORDED);
                ppGetToken(t);
                if (int32_t n = parmOf(*t, parms)) {
                    b.control(PP_TK_PARM, t->spaceBefore, t->pos, n);
                    parmAt(parms, n)->usage |= PP_PARM_PASTED;
                    ppGetToken(t);
                } else if (isPaste(t->code) || atLineEnd(*t)) {
                    // The missing right operand becomes an empty token; the
                    // token found is taken again as the next one.
                    ppMessage(PP_MSG_BAD_PASTE, &op.pos, &macro);
                    PPToken empty{};
                    empty.code = PP_TK_OTHER;
                    empty.text = "";
                    empty.pos = op.pos;
                    b.token(empty);
                } else {
                    // An ordinary right operand ends the chain and the outer loop stores it, so "a
                    // ## b" gives a, marker, "##", b.
                    break;
                }
            }
            continue;
        }
        b.token(*t);
        ppGetToken(t);
    }
}

bool sameParameters(const PPParmNode *a, const PPParmNode *b) {
    // A null list marks an object-like macro, equal only to another null one, so "F()" and "F"
    // differ.
    if (a == nullptr || b == nullptr)
        return a == b;
    for (; a->name && b->name; a = a->next, b = b->next)
        if (a->nameLen != b->nameLen || std::memcmp(a->name, b->name, static_cast<size_t>(a->nameLen)) != 0)
            return false;
    // Both must reach their nameless end node together, so lists of different lengths differ.
    return a->name == nullptr && b->name == nullptr;
}

// Codes whose own text is part of a definition's identity.
bool textMatters(uint32_t code) {
    // All other codes have fixed spellings and are compared by code alone.
    return code == PP_TK_IDENT || (code >= PP_TK_CHAR && code <= PP_TK_OPEN_CHAR) || code == PP_TK_OPEN_STRING ||
           code == PP_TK_OTHER;
}

bool sameReplacement(const PPTokenList *a, const PPTokenList *b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    const PPTokenNode *x = a->first;
    const PPTokenNode *y = b->first;
    for (bool first = true; x && y; x = x->next, y = y->next, first = false) {
        const PPToken &s = x->tok;
        const PPToken &t = y->tok;
        // Spacing before the first token is ignored, elsewhere compared: "#define X a+b" and
        // "#define X a + b" differ.
        if (s.code != t.code || (!first && s.spaceBefore != t.spaceBefore))
            return false;
        if (s.code == PP_TK_PARM && s.value.i != t.value.i)
            return false;
        if (textMatters(s.code) &&
            (s.length != t.length || (s.length > 0 && std::memcmp(s.text, t.text, static_cast<size_t>(s.length)) != 0)))
            return false;
    }
    // Lists of different lengths differ; a null (empty) replacement differs from any non-empty
    // one.
    return x == nullptr && y == nullptr;
}

void freeReplacement(PPTokenList *list) {
    if (list)
        ppFreeTokenNodes(list->first);
}

PPDictEntry *install(PPDictEntry *entry, PPParmNode *parms, PPTokenList *replacement, const PPToken &name) {
    if (entry->flags & PP_NAME_DEFINED) {
        // The definition in force stays; a different one is reported.
        if (!sameParameters(entry->parms, parms) || !sameReplacement(entry->replacement, replacement)) {
            PPText text{entry->nameLen, entry->name};
            ppMessage(PP_MSG_REDEFINED, &name.pos, &text);
        }
        // The new parts are freed whether or not they matched, since the entry keeps its own.
        ppFreeParmNodes(parms);
        freeReplacement(replacement);
        return entry;
    }
    // Otherwise the entry takes over both lists.
    entry->parms = parms;
    entry->replacement = replacement;
    entry->flags |= PP_NAME_DEFINED;
    return entry;
}

}  // namespace

PPTokenNode *ppNewTokenNode() {
    if (ppEng.freeNodes == nullptr) {
        // A refill takes one block from the pool and pushes each of its nodes on the free list.
        auto *block = static_cast<PPTokenNode *>(ppPoolGet(&ppEng.pool, kNodesPerRefill * sizeof(PPTokenNode)));
        for (int i = 0; i < kNodesPerRefill; ++i) {
            block[i].next = ppEng.freeNodes;
            ppEng.freeNodes = &block[i];
        }
    }
    PPTokenNode *node = ppEng.freeNodes;
    ppEng.freeNodes = node->next;
    node->next = nullptr;
    // next and flags are reset; tok keeps what the node last held until the caller sets it.
    node->flags = 0;
    return node;
}

void ppFreeTokenNode(PPTokenNode *node) {
    node->next = ppEng.freeNodes;
    ppEng.freeNodes = node;
}

void ppFreeTokenNodes(PPTokenNode *first) {
    while (first) {
        PPTokenNode *next = first->next;
        ppFreeTokenNode(first);
        first = next;
    }
}

PPParmNode *ppNewParmNode() {
    if (ppEng.freeParms == nullptr) {
        auto *block = static_cast<PPParmNode *>(ppPoolGet(&ppEng.pool, kNodesPerRefill * sizeof(PPParmNode)));
        for (int i = 0; i < kNodesPerRefill; ++i) {
            block[i].next = ppEng.freeParms;
            ppEng.freeParms = &block[i];
        }
    }
    PPParmNode *node = ppEng.freeParms;
    ppEng.freeParms = node->next;
    *node = PPParmNode{};
    return node;
}

void ppFreeParmNodes(PPParmNode *first) {
    while (first) {
        PPParmNode *next = first->next;
        // Nodes are pushed back one by one, the nameless end node included.
        first->next = ppEng.freeParms;
        ppEng.freeParms = first;
        first = next;
    }
}

int32_t ppParmNumber(const PPParmNode *parms, int32_t len, const char *name) {
    int32_t number = 1;
    // Numbers start at 1; 0 means not found, and the search stops at the nameless end node.
    for (; parms && parms->name; parms = parms->next, ++number)
        if (parms->nameLen == len && std::memcmp(parms->name, name, static_cast<size_t>(len)) == 0)
            return number;
    return 0;
}

void ppUndefineMacro(PPDictEntry *entry, const PPText &name, const PPPosition *at) {
    // A name never seen has no entry and is ignored.
    if (entry == nullptr)
        return;
    if (entry->kind == PP_KIND_PROTECTED) {
        ppMessage(PP_MSG_MAY_NOT_UNDEFINE, at, &name);
        return;
    }
    // Undefining a name that isn't defined does nothing and reports nothing.
    if (!(entry->flags & PP_NAME_DEFINED))
        return;
    ppFreeParmNodes(entry->parms);
    freeReplacement(entry->replacement);
    entry->parms = nullptr;
    entry->replacement = nullptr;
    // The entry stays in the dictionary; only its definition and flag are removed.
    entry->flags &= static_cast<uint8_t>(~PP_NAME_DEFINED);
}

PPDictEntry *ppDefineDirective(PPToken *t) {
    ppRetractDirectiveLine();
    ppEng.macroExpansion = false;
    ppGetToken(t);
    if (t->code != PP_TK_IDENT) {
        PPText found = foundText(*t);
        ppMessage(PP_MSG_EXPECT_MACRO_NAME, &t->pos, &kDefineName, &found);
        discardRest(t);
        return nullptr;
    }
    // An identifier token carries its hash; otherwise it is computed from the text.
    uint32_t hash = t->kind == PP_VK_IDENT ? t->value.hash : ppHash(t->length, t->text);
    bool existed = false;
    PPDictEntry *entry = ppFindName(t->length, t->text, hash, &existed);
    // The name token is copied before ppGetToken overwrites t; its position goes into a
    // redefinition message.
    PPToken name = *t;
    // The message text is the entry's stored name, not the token's.
    PPText macro{entry->nameLen, entry->name};
    if (existed && entry->kind == PP_KIND_PROTECTED) {
        ppMessage(PP_MSG_MAY_NOT_DEFINE, &t->pos, &macro);
        discardRest(t);
        return nullptr;
    }
    ppGetToken(t);
    PPParmNode *parms = nullptr;
    // "(" opens a parameter list only right after the name: "#define F(x) x" is function-like,
    // "#define F (x) x" object-like with body "(x) x".
    if (t->code == PP_TK_LPAREN && t->spaceBefore == 0 && !readParameters(t, macro, &parms)) {
        discardRest(t);
        return nullptr;
    }
    // A definition with no body stores no replacement list.
    PPTokenList *replacement = atLineEnd(*t) ? nullptr : readReplacement(t, macro, parms);
    // install answers the entry whether or not the new definition was taken.
    return install(entry, parms, replacement, name);
}
