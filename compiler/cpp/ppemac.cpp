// Macro invocation: decides whether a macro name is an invocation (a
// function-like macro needs a "(" next), collects and pre-expands the
// arguments, supplies the values of the built-in macros, and starts the
// expansion by making the stored replacement list the token list of the
// current source, which the replay delivers. Also the stack of expansion
// records and the argument records they own.
#include "ppengine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kExpansionStep = 16;
constexpr int kArgsPerRefill = 256;

bool isBlank(unsigned char c) {
    return (ppCharClass[c] & PP_CL_WHITE) != 0 || (ppCharClass[c] & PP_CL_MASK) == PP_C_TAB;
}

// ---- argument records ----------------------------------------------------

PPArg *newArg() {
    if (ppEng.freeArgs == nullptr) {
        auto *block = static_cast<PPArg *>(ppPoolGet(&ppEng.pool, kArgsPerRefill * sizeof(PPArg)));
        for (int i = 0; i < kArgsPerRefill; ++i) {
            block[i].next = ppEng.freeArgs;
            ppEng.freeArgs = &block[i];
        }
    }
    PPArg *a = ppEng.freeArgs;
    ppEng.freeArgs = a->next;
    *a = PPArg{};
    return a;
}

PPTokenNode *controlNode(uint32_t code, const PPPosition &at) {
    PPTokenNode *node = ppNewTokenNode();
    node->tok = PPToken{};
    node->tok.code = code;
    node->tok.pos = at;
    if (ppTokenTable[code].spelling) {
        node->tok.text = ppTokenTable[code].spelling;
        node->tok.length = ppTokenTable[code].length;
    }
    node->flags = PP_NODE_EXPANSION | PP_NODE_RECORDED;
    return node;
}

// An argument with no tokens: both lists are one <arg end>.
PPArg *emptyArg(const PPPosition &at) {
    PPArg *a = newArg();
    a->raw = a->expanded = controlNode(PP_TK_ARG_END, at);
    a->stringized = ppEmptyStringNode(at);
    return a;
}

// Gives back an argument list up to and including its <arg end>.
void freeArgList(PPTokenNode *node) {
    while (node) {
        PPTokenNode *next = node->tok.code == PP_TK_ARG_END ? nullptr : node->next;
        ppFreeTokenNode(node);
        node = next;
    }
}

void freeArgs(PPArg *a) {
    while (a) {
        PPArg *next = a->next;
        if (a->expanded != a->raw)
            freeArgList(a->expanded);
        freeArgList(a->raw);
        if (a->stringized)
            ppFreeTokenNode(a->stringized);
        a->next = ppEng.freeArgs;
        ppEng.freeArgs = a;
        a = next;
    }
}

// ---- looking for the "(" of a function-like macro ------------------------

// Passes over blanks, comments and (outside directives) line ends in the
// text and takes a "(" when one comes next. Nothing else is consumed, so a
// name without arguments leaves the text after it to be scanned as usual;
// the end of a source ends the search.
bool parenInText() {
    PPInputSource *s = ppTop();
    unsigned char *p = s->scan;
    bool crossedLine = false;
    for (;;) {
        if (*p == PP_EOC && p == s->buf + s->length && s->fd < 0 && ppEng.inputDepth > 1)
            break;
        p = ppResolve(p);
        s = ppTop();
        unsigned char c = *p;
        if (c == PP_EOF && ppAtTrueEnd(p))
            break;
        if (isBlank(c)) {
            ++p;
            continue;
        }
        if (c == '\n' || (c == '\r' && p[1] == '\n')) {
            if (ppEng.inDirective)
                break;
            p = ppLineEnd(p);
            crossedLine = true;
            continue;
        }
        if (c == '/') {
            p = ppLookAheadEnsure(p, 2);
            if (p[1] != '*' && p[1] != '/')
                break;
            PPToken comment{};
            bool isComment = false;
            p = ppCommentCheck(p, &comment, &isComment);
            continue;
        }
        break;
    }
    s->scan = p;
    if (*p != '(')
        return false;
    if (crossedLine && ppEng.atLineStart)
        ppLineStartCheck('(');
    s->scan = p + 1;
    return true;
}

// The "(" may come from the token list (pushed back when it is something
// else) or from the text after it. A directive marker ends the search.
bool lookForParen() {
    bool savedRaw = ppEng.rawMode;
    bool savedLeave = ppEng.leaveNewline;
    bool savedExpansion = ppEng.macroExpansion;
    ppEng.rawMode = true;
    ppEng.leaveNewline = false;
    ppEng.macroExpansion = false;
    bool found = false;
    for (;;) {
        PPInputSource *s = ppTop();
        if (s->pushed == nullptr) {
            found = parenInText();
            break;
        }
        if (s->pushed->tok.code == PP_TK_DIRECTIVE)
            break;
        PPToken t{};
        if (!ppReplay(&t))
            continue;
        found = t.code == PP_TK_LPAREN;
        if (!found) {
            // Already written when it was an expansion token: not again.
            PPTokenNode *back = ppCopyTokenNode(t, PP_NODE_PUSHED_BACK);
            back->next = ppTop()->pushed;
            ppTop()->pushed = back;
        }
        break;
    }
    ppEng.rawMode = savedRaw;
    ppEng.leaveNewline = savedLeave;
    ppEng.macroExpansion = savedExpansion;
    return found;
}

// ---- collecting arguments ------------------------------------------------

enum class Ending { Comma, Paren, Incomplete };

struct ArgReading {
    bool expand;         // macro expansion on (pre-expansion)
    bool wantList;
    bool wantString;
};

struct ArgResult {
    PPTokenNode *first = nullptr;
    PPTokenNode *last = nullptr;
    PPTokenNode *stringized = nullptr;
    bool hasExpand = false;   // holds a macro name that would expand
    bool anyToken = false;
    Ending ending = Ending::Incomplete;
    PPToken end{};            // the "," or ")" (or what ended it)
};

void append(ArgResult &r, PPTokenNode *node) {
    node->next = nullptr;
    if (r.last)
        r.last->next = node;
    else
        r.first = node;
    r.last = node;
}

bool definedFunctionLike(const PPToken &t) {
    if (t.code != PP_TK_IDENT)
        return false;
    PPDictEntry *e = ppLookupName(t.length, t.text, ppHash(t.length, t.text));
    return e && (e->flags & PP_NAME_DEFINED) && e->parms;
}

// Reads one argument up to its "," or ")" at parenthesis level 0 into `r`.
void readArgument(const ArgReading &how, const PPText &macro, const PPText &parm, ArgResult &r) {
    r = ArgResult{};
    PPStringizer str{};
    int32_t startDepth = ppEng.expansionDepth;
    uint32_t startExpansions = ppEng.expansionsStarted;
    int32_t level = 0;
    int32_t mask = 0;
    bool spaced = false;
    bool functionName = false;
    if (how.wantList && how.expand)
        append(r, controlNode(PP_TK_MASK_ALL, PPPosition{}));
    if (how.wantString)
        ppStringizeStart(&str);
    for (;;) {
        ppEng.macroExpansion = how.expand;
        ppEng.maskTokens = how.wantList && !how.expand;
        PPToken t{};
        ppGetToken(&t);
        bool fromExpansion = ppEng.expansionDepth > startDepth;
        if (t.code == PP_TK_NEWLINE && !ppEng.inDirective) {
            spaced = true;
            continue;
        }
        if (t.code == PP_TK_NEWLINE || t.code == PP_TK_END) {
            // The line or the input ends inside the argument list.
            if (parm.text)
                ppMessage(PP_MSG_INCOMPLETE_ARG, &t.pos, &macro, &parm);
            r.end = t;
            r.ending = Ending::Incomplete;
            break;
        }
        if (!fromExpansion) {
            if (t.code == PP_TK_LPAREN) {
                ++level;
            } else if ((t.code == PP_TK_RPAREN || t.code == PP_TK_COMMA) && level == 0) {
                r.end = t;
                r.ending = t.code == PP_TK_COMMA ? Ending::Comma : Ending::Paren;
                break;
            } else if (t.code == PP_TK_RPAREN) {
                --level;
            }
        }
        if (t.code == PP_TK_MASK_ALL || t.code == PP_TK_UNMASK_ALL) {
            mask += t.code == PP_TK_MASK_ALL ? 1 : -1;
            if (how.wantList)
                append(r, ppCopyTokenNode(t, PP_NODE_EXPANSION | PP_NODE_RECORDED));
            continue;
        }
        if (functionName && t.code == PP_TK_LPAREN)
            r.hasExpand = true;
        functionName = false;
        if (!how.expand && mask <= 0 && t.code == PP_TK_IDENT) {
            PPDictEntry *e = ppLookupName(t.length, t.text, ppHash(t.length, t.text));
            if (e && (e->flags & PP_NAME_DEFINED)) {
                if (e->parms)
                    functionName = true;
                else
                    r.hasExpand = true;
            }
        }
        bool space = t.spaceBefore > 0 || spaced;
        spaced = false;
        r.anyToken = true;
        if (how.wantList) {
            PPTokenNode *node = ppCopyTokenNode(t, PP_NODE_EXPANSION | PP_NODE_RECORDED);
            node->tok.spaceBefore = space ? 1 : 0;
            append(r, node);
        }
        if (how.wantString)
            ppStringizeToken(&str, t, space);
    }
    if (how.wantList && how.expand) {
        if (!r.anyToken) {
            ppFreeTokenNode(r.first);
            r.first = r.last = nullptr;
        } else {
            // A trailing function-like name stays open to a "(" after the argument.
            PPTokenNode *before = nullptr;
            for (PPTokenNode *n = r.first; n != r.last; n = n->next)
                before = n;
            PPTokenNode *name = r.last;
            bool moveName = definedFunctionLike(name->tok) && before;
            if (moveName) {
                before->next = nullptr;
                r.last = before;
            }
            append(r, controlNode(PP_TK_UNMASK_ALL, r.end.pos));
            if (moveName)
                append(r, name);
        }
    }
    if (how.wantList)
        append(r, controlNode(PP_TK_ARG_END, r.end.pos));
    if (how.wantString)
        r.stringized = ppStringizeEnd(&str, r.end.pos);
    if (!r.anyToken && ppEng.expansionsStarted == startExpansions && parm.text)
        ppMessage(PP_MSG_EMPTY_ARG, &r.end.pos, &macro, &parm);
}

// Puts copies of a raw argument, and the "," or ")" that ended it, in front
// of the current source's token list, to be read again with expansion on.
void pushBackRaw(PPTokenNode *raw, const PPToken &end, Ending ending) {
    PPToken closing = end;
    if (ending == Ending::Incomplete) {
        closing = PPToken{};
        closing.code = PP_TK_RPAREN;
        closing.pos = end.pos;
    }
    PPTokenNode *first = nullptr;
    PPTokenNode **link = &first;
    for (PPTokenNode *n = raw; n && n->tok.code != PP_TK_ARG_END; n = n->next) {
        *link = ppCopyTokenNode(n->tok, PP_NODE_PUSHED_BACK);
        link = &(*link)->next;
    }
    *link = ppCopyTokenNode(closing, PP_NODE_PUSHED_BACK);
    (*link)->next = ppTop()->pushed;
    ppTop()->pushed = first;
}

// Collects the argument of one parameter as its uses need it. A macro
// invoked inside the argument collects its own arguments inside this call,
// so the call keeps its frame small: one argument record serves both reads.
Ending collectOne(const PPText &macro, const PPParmNode *p, PPArg *arg, PPToken *end) {
    PPText parm{p ? p->nameLen : 0, p ? p->name : nullptr};
    uint8_t usage = p ? p->usage : 0;
    ArgReading how{false, false, false};
    if (usage == PP_PARM_PLAIN)
        how = {true, true, false};
    else if (usage == PP_PARM_STRINGIZED)
        how = {false, false, true};
    else if (usage != 0)
        how = {false, true, (usage & PP_PARM_STRINGIZED) != 0};
    ArgResult r;
    readArgument(how, macro, parm, r);
    *end = r.end;
    Ending ending = r.ending;
    if (usage == PP_PARM_PLAIN) {
        arg->expanded = r.first;
    } else if (usage == PP_PARM_STRINGIZED) {
        arg->stringized = r.stringized;
    } else if (usage != 0) {
        arg->raw = r.first;
        arg->stringized = r.stringized;
        if (usage & PP_PARM_PLAIN) {
            if (r.hasExpand) {
                pushBackRaw(r.first, r.end, r.ending);
                readArgument({true, true, false}, macro, PPText{0, nullptr}, r);
                arg->expanded = r.first;
            } else {
                arg->expanded = arg->raw;
            }
        }
        if (!(usage & PP_PARM_PASTED) && arg->expanded != arg->raw) {
            freeArgList(arg->raw);
            arg->raw = nullptr;
        }
    }
    if (arg && usage == 0)
        arg->raw = arg->expanded = controlNode(PP_TK_ARG_END, end->pos);
    return ending;
}

// Sets `*reachedEnd` when the argument list ran into the end of the input.
PPArg *collectArguments(PPDictEntry *entry, bool *reachedEnd) {
    bool savedExpansion = ppEng.macroExpansion;
    bool savedRaw = ppEng.rawMode;
    bool savedLeave = ppEng.leaveNewline;
    bool savedMask = ppEng.maskTokens;
    ppEng.macroExpansion = false;
    ppEng.rawMode = true;
    // Inside a directive the line end ends the invocation and stays unread.
    ppEng.leaveNewline = ppEng.inDirective;
    ++ppEng.collectDepth;

    PPText macro{entry->nameLen, entry->name};
    PPArg *first = nullptr;
    PPArg **link = &first;
    PPToken end{};
    Ending ending = Ending::Comma;
    const PPParmNode *p = entry->parms;
    if (p->name == nullptr) {
        // No parameters: anything before the ")" is an argument too many.
        do {
            ppEng.macroExpansion = false;
            ppGetToken(&end);
        } while (end.code == PP_TK_NEWLINE && !ppEng.inDirective);
        if (end.code == PP_TK_RPAREN) {
            ending = Ending::Paren;
        } else if (end.code == PP_TK_NEWLINE || end.code == PP_TK_END) {
            ending = Ending::Incomplete;
        } else {
            ppMessage(PP_MSG_TOO_MANY_ARGS, &end.pos, &macro);
            if (end.code != PP_TK_COMMA) {
                PPTokenNode *back = ppCopyTokenNode(end, PP_NODE_PUSHED_BACK);
                back->next = ppTop()->pushed;
                ppTop()->pushed = back;
            }
            ending = Ending::Comma;
        }
    }
    for (; p->name && ending == Ending::Comma; p = p->next) {
        PPArg *a = newArg();
        *link = a;
        link = &a->next;
        ending = collectOne(macro, p, a, &end);
    }
    *reachedEnd = end.code == PP_TK_END;
    if (p->name) {
        ppMessage(PP_MSG_TOO_FEW_ARGS, &end.pos, &macro);
        for (; p->name; p = p->next) {
            *link = emptyArg(end.pos);
            link = &(*link)->next;
        }
    } else if (ending == Ending::Comma) {
        if (entry->parms->name)
            ppMessage(PP_MSG_TOO_MANY_ARGS, &end.pos, &macro);
        while (ending == Ending::Comma)
            ending = collectOne(macro, nullptr, nullptr, &end);
        *reachedEnd = end.code == PP_TK_END;
    }

    --ppEng.collectDepth;
    ppEng.macroExpansion = savedExpansion;
    ppEng.rawMode = savedRaw;
    ppEng.leaveNewline = savedLeave;
    ppEng.maskTokens = savedMask;
    return first;
}

// ---- built-in macros -----------------------------------------------------

PPFileEntry *currentFile() {
    int32_t index = ppTop()->pos.file;
    return index >= 0 && index < ppEng.fileCount ? ppEng.files[index] : nullptr;
}

// Each built-in keeps a one-token replacement list, refreshed at every use.
void refreshBuiltin(PPDictEntry *entry, const PPToken &name) {
    if (entry->replacement == nullptr) {
        auto *list = static_cast<PPTokenList *>(ppPoolGet(&ppEng.pool, sizeof(PPTokenList)));
        list->first = controlNode(PP_TK_OTHER, name.pos);
        list->last = controlNode(PP_TK_MACRO_END, name.pos);
        list->first->next = list->last;
        entry->replacement = list;
    }
    PPTokenNode *value = entry->replacement->first;
    PPTokenNode *end = entry->replacement->last;
    value->tok = PPToken{};
    value->flags = PP_NODE_EXPANSION | PP_NODE_RECORDED;
    value->next = end;
    PPFileEntry *file = currentFile();
    if (std::strcmp(entry->name, "__LINE__") == 0) {
        const PPExpansion *e = ppTopExpansion();
        char digits[16];
        int n = std::snprintf(digits, sizeof digits, "%d", e ? e->start.line : name.pos.line);
        value->tok.code = PP_TK_INTEGER;
        value->tok.text = ppPoolCopy(digits, static_cast<uint32_t>(n));
        value->tok.length = n;
    } else if (std::strcmp(entry->name, "__FILE__") == 0) {
        if (file && !ppEng.inDirective) {
            value->tok = file->literal;
        } else {
            // Directives receive the path itself, not its escaped form.
            PPGrowBuf text{};
            ppPoolBufAppend(&text, "\"", 1);
            if (file)
                ppPoolBufAppend(&text, file->path, static_cast<uint32_t>(file->pathLen));
            ppPoolBufAppend(&text, "\"", 1);
            value->tok.code = PP_TK_STRING;
            value->tok.text = text.ptr;
            value->tok.length = static_cast<int32_t>(text.len);
        }
        value->tok.kind = PP_VK_NONE;
    } else {
        if (file) {
            ppTimestampText(file);
            value->tok = file->stamp;
        } else {
            value->tok.code = PP_TK_STRING;
            value->tok.text = "\"Tue Jan  1  0:00:01 1991\"";
            value->tok.length = 26;
        }
    }
    value->tok.pos = name.pos;
}

// Text that follows an expansion must not open a comment with it.
void guardCommentOpener() {
    unsigned char *p = ppTop()->scan;
    if (ppEng.outputOn && ppEng.outStart == p && (*p == '/' || *p == '*') && ppLastOutputChar() == '/')
        ppOutputText(" ", 1);
}

void startExpansion(PPDictEntry *entry, PPToken &name, PPPlace *place, bool outputWasOn) {
    bool outermost = ppEng.expansionDepth == 0;
    PPArg *args = nullptr;
    bool expand = true;
    if (entry->parms) {
        // An invocation inside the arguments of another collects its own
        // arguments inside that collection.
        if (ppEng.collectDepth >= PP_MAX_ARGUMENT_NESTING)
            ppStopNestedTooDeep(&name.pos, "Macro invocations inside macro arguments", PP_MAX_ARGUMENT_NESTING);
        bool held = ppEng.outputHeld;
        ppEng.outputHeld = true;
        ppEng.outputOn = false;
        bool reachedEnd = false;
        args = collectArguments(entry, &reachedEnd);
        ppEng.outputHeld = held;
        // An invocation left open at the end of the input expands with what
        // was read, but only once: the expansion of one could open another
        // without end, since after the end nothing more is read.
        if (reachedEnd) {
            expand = !ppEng.endInArguments;
            ppEng.endInArguments = true;
        }
    }
    if (entry->flags & PP_NAME_BUILTIN)
        refreshBuiltin(entry, name);
    if (outputWasOn && !ppEng.outputHeld) {
        ppEng.outputOn = ppSettings.produceOutput;
        ppEng.outStart = ppTop()->scan;
    }
    PPPosition now;
    ppCurrentPosition(&now);
    // An invocation that spans lines: the text before it keeps its own line,
    // and the expansion goes on the line where the invocation ended, so that
    // the lines after it stay in step.
    if (outermost && outputWasOn && ppEng.outputOn && ppSettings.lineSync && now.line != name.pos.line) {
        ppOutputText("\n", 1);
        if (now.col == 1)
            ppEng.deferredNewline = true;
    }
    ppDropPlaceAt(place);
    ++ppEng.expansionsStarted;

    if (entry->replacement == nullptr || !expand) {
        if (ppEng.outputOn && name.spaceBefore > 0)
            ppOutputText(" ", 1);
        freeArgs(args);
        if (outermost && ppEng.deferredNewline) {
            ppEng.deferredNewline = false;
            if (ppEng.outputOn)
                ppOutputText("\n", 1);
        }
        guardCommentOpener();
        return;
    }
    // The macro is not expanded again inside its own expansion.
    entry->flags &= static_cast<uint8_t>(~PP_NAME_DEFINED);
    PPInputSource *s = ppTop();
    PPExpansion *e = ppPushExpansion(entry);
    e->args = args;
    e->continuation = s->pushed;
    e->invocation = name.pos;
    e->start = now;
    PPTokenNode *first = entry->replacement->first;
    first->tok.spaceBefore = name.spaceBefore > 0 ? 1 : 0;
    s->pushed = first;
}

}  // namespace

PPExpansion *ppPushExpansion(PPDictEntry *macro) {
    if (ppEng.expansionDepth == ppEng.expansionCap) {
        int32_t cap = ppEng.expansionCap + kExpansionStep;
        ppEng.expansions = static_cast<PPExpansion *>(
            ppRealloc(ppEng.expansions, static_cast<size_t>(cap) * sizeof(PPExpansion)));
        ppEng.expansionCap = cap;
    }
    PPExpansion *e = &ppEng.expansions[ppEng.expansionDepth++];
    *e = PPExpansion{};
    e->macro = macro;
    if (ppEng.expansionDepth > 1) {
        // An argument replays at the place of its macro's invocation.
        const PPExpansion &below = ppEng.expansions[ppEng.expansionDepth - 2];
        e->invocation = below.invocation;
        e->start = below.start;
    }
    return e;
}

void ppPopExpansion() {
    PPExpansion *e = ppTopExpansion();
    if (e == nullptr)
        return;
    freeArgs(e->args);
    e->args = nullptr;
    --ppEng.expansionDepth;
    if (ppEng.expansionDepth == 0 && ppEng.collectDepth == 0) {
        if (ppEng.deferredNewline) {
            ppEng.deferredNewline = false;
            if (ppEng.outputOn)
                ppOutputText("\n", 1);
        }
        ppEng.stringize.len = 0;
        ppEng.maskCount = 0;
    }
}

bool ppInvokeMacro(PPDictEntry *entry, PPToken *name, PPPlace *place) {
    bool outputWasOn = ppEng.outputOn;
    if (entry->parms) {
        // The look-ahead may move the text the name was read from.
        name->text = entry->name;
        name->length = entry->nameLen;
        if (!lookForParen())
            return false;
    }
    if (place && ppEng.outputOn) {
        // The name (and its arguments) leave the output.
        ppRetractTo(place);
        place = ppNotePlace(ppEng.outStart);
    } else if (place) {
        ppDropPlaceAt(place);
        place = nullptr;
    }
    startExpansion(entry, *name, place, outputWasOn);
    return true;
}
