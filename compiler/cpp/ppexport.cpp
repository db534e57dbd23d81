// The engine interface: its state, the definitions from the command line, and
// the order of a run (ppInit, ppRun, ppTerm). ppTerm frees everything and
// leaves a fresh engine, so one process can run the engine again.
#include "ppengine.h"

#include <cerrno>
#include <clocale>
#include <cstring>

// The whole engine state, held in one global. ppTerm replaces it with a value-initialised
// PPEngine, so nothing from one run reaches the next.
PPEngine ppEng;
// Settings outlive ppTerm, because resetEngine touches only ppEng and the character classes.
// ppInit turns a tabWidth of 0 into 1.
PPSettings ppSettings;
// A null stream means the standard one: ppTerm flushes stdout, and the message printers write to
// stderr, when the field is null.
PPStreams ppStreams{nullptr, nullptr};

namespace {

// Engine flags that a definition from the command line runs without.
struct SavedFlags {
    // One field for each engine flag of the same name. saveAndClearFlags fills them and
    // restoreFlags writes them back.
    bool atLineStart, outputOn, outputHeld, rawMode, leaveNewline, inDirective, directiveName, headerName,
        pragmaMode, macroExpansion, spliceActive, inCharLiteral, inStringLiteral, inComment, discardToEol,
        skipToDirective, endReported;
};

// Clears every saved flag except macroExpansion, which is only saved; the caller sets that flag
// itself.
SavedFlags saveAndClearFlags() {
    PPEngine &e = ppEng;
    SavedFlags saved{e.atLineStart,   e.outputOn,      e.outputHeld,      e.rawMode,        e.leaveNewline,
                     e.inDirective,   e.directiveName, e.headerName,      e.pragmaMode,     e.macroExpansion,
                     e.spliceActive,  e.inCharLiteral, e.inStringLiteral, e.inComment,      e.discardToEol,
                     e.skipToDirective, e.endReported};
    e.atLineStart = e.outputOn = e.outputHeld = e.rawMode = e.leaveNewline = e.inDirective = false;
    e.directiveName = e.headerName = e.pragmaMode = e.spliceActive = false;
    e.inCharLiteral = e.inStringLiteral = e.inComment = e.discardToEol = e.skipToDirective = false;
    e.endReported = false;
    return saved;
}

void restoreFlags(const SavedFlags &s) {
    PPEngine &e = ppEng;
    e.atLineStart = s.atLineStart;
    e.outputOn = s.outputOn;
    e.outputHeld = s.outputHeld;
    e.rawMode = s.rawMode;
    e.leaveNewline = s.leaveNewline;
    e.inDirective = s.inDirective;
    e.directiveName = s.directiveName;
    e.headerName = s.headerName;
    e.pragmaMode = s.pragmaMode;
    e.macroExpansion = s.macroExpansion;
    e.spliceActive = s.spliceActive;
    e.inCharLiteral = s.inCharLiteral;
    e.inStringLiteral = s.inStringLiteral;
    e.inComment = s.inComment;
    e.discardToEol = s.discardToEol;
    e.skipToDirective = s.skipToDirective;
    e.endReported = s.endReported;
}

// Flags are ORed into the name's dictionary entry. Kind is written only when it differs from
// PP_KIND_ORDINARY.
struct NameRegistration {
    const char *name;
    int32_t directiveCode;   // -1 for names that are no directive
    uint8_t kind;
    uint8_t flags;
};

// Twelve directive names, three built-in names marked defined, and "defined", which is protected
// but not marked defined.
constexpr NameRegistration kRegisteredNames[] = {
    {"if", PP_TK_IF, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"ifdef", PP_TK_IFDEF, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"ifndef", PP_TK_IFNDEF, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"else", PP_TK_ELSE, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"elif", PP_TK_ELIF, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"endif", PP_TK_ENDIF, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"define", PP_TK_DEFINE, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"undef", PP_TK_UNDEF, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"include", PP_TK_INCLUDE, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"line", PP_TK_LINE, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"error", PP_TK_ERROR, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"pragma", PP_TK_PRAGMA, PP_KIND_ORDINARY, PP_NAME_DIRECTIVE},
    {"__LINE__", -1, PP_KIND_PROTECTED, PP_NAME_DEFINED | PP_NAME_BUILTIN},
    {"__FILE__", -1, PP_KIND_PROTECTED, PP_NAME_DEFINED | PP_NAME_BUILTIN},
    {"__TIMESTAMP__", -1, PP_KIND_PROTECTED, PP_NAME_DEFINED | PP_NAME_BUILTIN},
    {"defined", -1, PP_KIND_PROTECTED, 0},
};

// Because flags are ORed in, a second registration changes nothing. An ordinary kind leaves the
// entry's kind as it was.
void registerNames() {
    for (const NameRegistration &r : kRegisteredNames) {
        int32_t len = static_cast<int32_t>(std::strlen(r.name));
        PPDictEntry *e = ppFindName(len, r.name, ppHash(len, r.name), nullptr);
        if (r.directiveCode >= 0)
            e->directiveCode = r.directiveCode;
        e->flags |= r.flags;
        if (r.kind != PP_KIND_ORDINARY)
            e->kind = r.kind;
    }
}

// Also resets the character classes, which undoes the tab and stop marks set by ppInit and ppRun.
void resetEngine() {
    ppEng = PPEngine{};
    ppResetCharClasses();
}

}  // namespace

void ppSetStreams(FILE *out, FILE *err) { ppStreams = PPStreams{out, err}; }

// Runs the definition as if "#define name value" had been read. The text "name value\n" plus an
// end-of-chunk marker becomes a pushed inserted source. Example: name N and value 12 give len
// 1+1+2+1 = 5, the bytes "N 12\n", and the marker at buf[5]; ppPushInput's sizing leaves room for
// that marker. Returns null when ppDefineDirective yields no entry; otherwise the entry takes the
// requested kind.
PPDictEntry *ppDefineText(const char *name, const char *value, uint8_t kind) {
    size_t nameLen = std::strlen(name);
    size_t valueLen = std::strlen(value);
    uint32_t len = static_cast<uint32_t>(nameLen + 1 + valueLen + 1);
    PPInputSource *s = ppPushInput("", len);
    std::memcpy(s->buf, name, nameLen);
    s->buf[nameLen] = ' ';
    std::memcpy(s->buf + nameLen + 1, value, valueLen);
    s->buf[len - 1] = '\n';
    s->buf[len] = PP_EOC;
    s->length = len;
    s->pos.line = 0;
    s->pos.col = 0;
    s->flags = PP_SRC_INSERTED;

    // The flags are cleared so that the run's state, such as an open comment or a skipped group,
    // does not act on the definition. Raw mode, a kept newline and directive mode then give
    // ppDefineDirective the conditions of a directive line.
    SavedFlags saved = saveAndClearFlags();
    ppEng.macroExpansion = false;
    ppEng.rawMode = true;
    ppEng.leaveNewline = true;
    ppEng.inDirective = true;
    PPToken t{};
    PPDictEntry *entry = ppDefineDirective(&t);
    if (entry)
        entry->kind = kind;
    // The source is popped before the flags come back, so scanning resumes in the text it was in.
    ppPopInput();
    restoreFlags(saved);
    return entry;
}

// The entry found, possibly null, is passed to ppUndefineMacro with the name text and returned
// unchanged.
PPDictEntry *ppUndefineText(const char *name) {
    int32_t len = static_cast<int32_t>(std::strlen(name));
    PPDictEntry *e = ppLookupName(len, name, ppHash(len, name));
    ppUndefineMacro(e, PPText{len, name}, nullptr);
    return e;
}

// Steps run in this order: locale (multibyte mode only), reserved names, output reset, tab
// handling, then the main file. Returns true even when the file cannot be opened.
bool ppInit(const char *path) {
    if (ppSettings.multibyte)
        std::setlocale(LC_CTYPE, "");
    registerNames();
    ppResetOutput();
    if (ppSettings.tabWidth == 0)
        ppSettings.tabWidth = 1;
    // A width above 1 makes the tab a slow stop byte, so it goes through ppSpecialChar for
    // tab-stop columns. With width 1, tabs pass as plain bytes.
    if (ppSettings.tabWidth > 1)
        ppCharClass['\t'] = PP_C_TAB | PP_CL_SLOW | PP_CL_STOP;
    if (!ppOpenFile(path, path, false, false)) {
        int err = errno;
        // An errno of 0 prints an empty reason.
        ppMessage(PP_MSG_CANNOT_OPEN, nullptr, path, err ? std::strerror(err) : "");
        // A lone end-of-file byte is inserted in place of the file, so the run ends at its first
        // scan.
        static const char endOfInput[] = {static_cast<char>(PP_EOF)};
        ppInsertText(endOfInput, 1);
    }
    ppEng.initialised = true;
    return true;
}

// Letters and underscore become stop bytes only here, so ppScan halts at every identifier start.
// Returns ppScan's result, or PP_RUN_STOPPED when ppStopNestedTooDeep unwinds the run.
int ppRun() {
    for (int c = 'A'; c <= 'Z'; ++c)
        ppCharClass[c] |= PP_CL_STOP;
    for (int c = 'a'; c <= 'z'; ++c)
        ppCharClass[c] |= PP_CL_STOP;
    ppCharClass['_'] |= PP_CL_STOP;
    PPToken ctx{};
    try {
        return ppScan(&ctx);
    } catch (const PPStopped &) {
        return PP_RUN_STOPPED;
    }
}

// Inputs are closed before the flush and the reset. terminated is set after resetEngine so that
// the reset does not clear it.
void ppTerm() {
    ppCloseAllInput();
    std::fflush(ppStreams.out ? ppStreams.out : stdout);
    ppFreeAll();
    resetEngine();
    ppEng.terminated = true;
}

// The pushed text takes the position where the current source is being scanned. The exception is
// the very start of the only source, where the position stays zeroed. Output is switched off and
// held, so the inserted bytes are not copied out verbatim.
void ppInsertText(const char *text, uint32_t len) {
    PPInputSource *cur = ppTop();
    PPPosition pos{};
    bool atStartOfOnlySource =
        ppEng.inputDepth == 1 && cur->scan == cur->lineStart && cur->pos.col == 0;
    if (cur && !atStartOfOnlySource)
        ppPositionAt(cur->scan, &pos);
    PPInputSource *s = ppPushInput("", len);
    std::memcpy(s->buf, text, len);
    s->buf[len] = PP_EOC;
    s->length = len;
    s->pos.file = pos.file;
    s->pos.line = pos.line;
    s->pos.col = pos.col;
    s->flags = PP_SRC_INSERTED;
    ppEng.outputOn = false;
    ppEng.outputHeld = true;
}

// Collects raw-mode token spellings until the end of input, or through the first token whose code
// or mapped code equals ctx->code. The first token's spacing goes to ctx->spaceBefore. Each later
// non-newline token is preceded by spaceBefore spaces. Example: a, + (1), b (2) give "a +  b". The
// text lives in ppEng.gathered, which the next call overwrites.
void ppGatherLine(PPToken *ctx) {
    uint32_t stop = ctx->code;
    bool savedRaw = ppEng.rawMode;
    ppEng.rawMode = true;
    PPGrowBuf &text = ppEng.gathered;
    text.len = 0;
    bool first = true;
    for (;;) {
        PPToken t{};
        ppGetToken(&t);
        if (t.code == PP_TK_END)
            break;
        // A negative mapped code means the token maps to no other code.
        int32_t mapped = ppTokenTable[t.code].mapped;
        bool last = t.code == stop || (mapped >= 0 && static_cast<uint32_t>(mapped) == stop);
        if (first)
            ctx->spaceBefore = t.spaceBefore;
        else if (t.code != PP_TK_NEWLINE && t.spaceBefore > 0) {
            ppGrowReserve(&text, static_cast<uint32_t>(t.spaceBefore), 256);
            std::memset(text.ptr + text.len, ' ', static_cast<size_t>(t.spaceBefore));
            text.len += static_cast<uint32_t>(t.spaceBefore);
        }
        PPText spelling = ppTokenSpelling(t);
        if (spelling.length > 0) {
            ppGrowReserve(&text, static_cast<uint32_t>(spelling.length), 256);
            std::memcpy(text.ptr + text.len, spelling.text, static_cast<size_t>(spelling.length));
            text.len += static_cast<uint32_t>(spelling.length);
        }
        first = false;
        if (last)
            break;
    }
    ctx->text = text.ptr;
    ctx->length = static_cast<int32_t>(text.len);
    ppEng.rawMode = savedRaw;
}
