// Source input: the table of files opened in a run, the stack of input sources,
// chunked reading into buffers that end with marker bytes, and the slow step
// that handles trigraphs, continued lines, tab stops and chunk and file ends.
// Scanners hold only their current pointer; whenever text moves (refill,
// source switch) the pending output and spliced token text are saved first
// and the pointers the engine keeps are moved with it.
#include "ppengine.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace {

// The input stack grows 16 sources at a time. Growing reallocates it, so a PPInputSource pointer
// kept across ppPushInput can go stale.
constexpr int32_t kStackStep = 16;
// The file table grows 75 entries at a time. It holds pointers, so the entries themselves never
// move.
constexpr int32_t kFileStep = 75;
// Buffer records come from the pool in batches of 16 whenever the spare list is empty.
constexpr int kBufRecsPerRefill = 16;

// First fit over the free list: the first buffer of at least size bytes is reused with its own,
// possibly larger, capacity, and its record moves to the spare list. Otherwise a new buffer of
// exactly size bytes is allocated.
unsigned char *takeBuffer(uint32_t size, uint32_t *cap) {
    PPBufRec **link = &ppEng.freeBuffers;
    for (PPBufRec *r = *link; r; link = &r->next, r = r->next) {
        if (r->cap >= size) {
            *link = r->next;
            r->next = ppEng.spareBufRecs;
            ppEng.spareBufRecs = r;
            *cap = r->cap;
            return r->buf;
        }
    }
    *cap = size;
    return static_cast<unsigned char *>(ppRealloc(nullptr, size));
}

// Buffers are not freed here. Each one is recorded on the free list for takeBuffer to reuse. Null
// is ignored.
void releaseBuffer(unsigned char *buf, uint32_t cap) {
    if (buf == nullptr)
        return;
    if (ppEng.spareBufRecs == nullptr) {
        auto *recs = static_cast<PPBufRec *>(ppPoolGet(&ppEng.pool, kBufRecsPerRefill * sizeof(PPBufRec)));
        for (int i = 0; i < kBufRecsPerRefill; ++i) {
            recs[i].next = ppEng.spareBufRecs;
            ppEng.spareBufRecs = &recs[i];
        }
    }
    PPBufRec *r = ppEng.spareBufRecs;
    ppEng.spareBufRecs = r->next;
    r->cap = cap;
    r->buf = buf;
    r->next = ppEng.freeBuffers;
    ppEng.freeBuffers = r;
}

// The replacement of the third character of a trigraph, or 0.
unsigned char trigraph(unsigned char c) {
    switch (c) {
    case '=': return '#';
    case '(': return '[';
    case '/': return '\\';
    case ')': return ']';
    case '\'': return '^';
    case '<': return '{';
    case '>': return '}';
    case '!': return '|';
    case '-': return '~';
    default: return 0;
    }
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

int32_t nextLineNumber(int32_t line) { return line >= ppSettings.maxLine ? 1 : line + 1; }

// Counts the line that ends before `next` in a file source.
void countLine(PPInputSource *s, unsigned char *next) {
    s->linesRead++;
    if (s->flags & PP_SRC_OUTPUT)
        s->pos.outCount++;
    s->pos.line = nextLineNumber(s->pos.line);
    s->pos.col = 0;
    s->lineStart = next;
}

// Moves every pointer the engine keeps into the top buffer to `to`, after the
// pending text before it was saved.
void restartPendingAt(unsigned char *to) {
    if (ppEng.outputOn)
        ppEng.outStart = to;
    if (ppEng.spliceActive)
        ppEng.pieceStart = to;
}

// A backslash: a continuation when only blanks stand between it and a line end.
unsigned char *backslash(unsigned char *p) {
    unsigned char *q = ppLookAheadSkipBlanks(p + 1, &p);
    unsigned char *nl;
    if (*q == '\n')
        nl = q;
    else if (*q == '\r' && q[1] == '\n')
        nl = q + 1;
    else
        return p;
    PPInputSource *s = ppTop();
    // A continuation on the last line is reported. nl is returned so the line end is scanned as
    // usual.
    if (ppAtTrueEnd(nl + 1)) {
        PPPosition at;
        ppPositionAt(p, &at);
        ppMessage(PP_MSG_CONTINUATION_AT_EOF, &at);
        return nl;
    }
    bool inserted = (s->flags & PP_SRC_INSERTED) != 0;
    // The spliced token gets the text before the backslash. The piece restarts after the line end,
    // so the backslash and newline never enter the token.
    if (ppEng.spliceActive) {
        ppSpliceAppend(reinterpret_cast<char *>(ppEng.pieceStart), static_cast<uint32_t>(p - ppEng.pieceStart));
        ppEng.pieceStart = nl + 1;
    }
    // Output from file sources keeps the backslash and line end. Inserted text is never copied out
    // here.
    if (ppEng.outputOn && ppSettings.produceOutput && !inserted)
        ppOutputText(reinterpret_cast<char *>(ppEng.outStart), static_cast<uint32_t>(nl + 1 - ppEng.outStart));
    // Inserted text is not counted as lines; only its column restarts.
    if (inserted) {
        s->pos.col = 0;
        s->lineStart = nl + 1;
    } else {
        countLine(s, nl + 1);
        s->lineEnds++;
        // A file line end lifts an output hold only if output is produced and was not held.
        ppEng.outputOn = ppSettings.produceOutput && !ppEng.outputHeld;
    }
    if (ppEng.outputOn)
        ppEng.outStart = nl + 1;
    return nl + 1;
}

// The tab stop is counted once per tab, however often the tab is resolved.
unsigned char *tabStop(unsigned char *p) {
    PPInputSource *s = ppTop();
    // tabCounted holds the address of the last tab counted, so resolving the same tab again
    // changes nothing.
    if (s->tabCounted == p)
        return p;
    s->tabCounted = p;
    int32_t width = ppSettings.tabWidth > 0 ? ppSettings.tabWidth : 1;
    int32_t offset = static_cast<int32_t>(p - s->lineStart);
    int32_t col = offset + s->pos.col + 1;
    int32_t next = ((col - 1) / width + 1) * width + 1;
    s->pos.col = next - 1 - (offset + 1);
    return p;
}

// The end-of-chunk marker at the end of the buffer: refill, end the main
// input, or finish the source and resume the one below it.
unsigned char *chunkEnd(unsigned char *p) {
    PPInputSource *s = ppTop();
    // An open file refills from offset 0, so nothing before p survives. Pending text is saved and
    // the consumed columns are folded into pos.col first, because lineStart restarts at the
    // buffer.
    if (s->fd >= 0) {
        ppSavePending(p);
        s->pos.col += static_cast<int32_t>(p - s->lineStart);
        ppReadChunk(0);
        s = ppTop();
        s->lineStart = s->buf;
        s->tabCounted = nullptr;
        restartPendingAt(s->buf);
        return s->buf;
    }
    // A bottom source with no open file is rewritten as a lone end-of-file byte, which ppScan
    // takes as the end of the run.
    if (ppEng.inputDepth == 1) {
        ppSavePending(p);
        s->pos.col += static_cast<int32_t>(p - s->lineStart);
        s->buf[0] = PP_EOF;
        s->buf[1] = PP_EOC;
        s->length = 1;
        s->lineStart = s->buf;
        restartPendingAt(s->buf);
        return s->buf;
    }
    // Any other source ends here. Its spliced text is appended before the pop releases its buffer.
    if (ppEng.spliceActive)
        ppSpliceAppend(reinterpret_cast<char *>(ppEng.pieceStart), static_cast<uint32_t>(p - ppEng.pieceStart));
    bool wasInserted = (s->flags & PP_SRC_INSERTED) != 0;
    s = ppPopInput();
    unsigned char *q = s->scan;
    bool lineStarts = false;
    // The includer's scan point is the line end of its #include line. That line end is stepped
    // over and counted here.
    if (!wasInserted) {
        // An included file ends: the includer resumes after its #include line.
        if (*q == '\r' && q[1] == '\n')
            ++q;
        if (*q == '\n')
            ++q;
        countLine(s, q);
        s->lineEnds++;
        lineStarts = true;
    }
    // Output resumes only for an output source that is outside a skipped group and outside
    // argument collection.
    if ((s->flags & PP_SRC_OUTPUT) && ppSettings.produceOutput && !ppCondSkipping() && ppEng.collectDepth == 0) {
        ppEng.outputOn = true;
        ppEng.outputHeld = false;
    }
    s->scan = q;
    restartPendingAt(q);
    // No line start is marked while a comment is open.
    if (lineStarts && !ppEng.inComment) {
        ppEng.atLineStart = true;
        if (ppSettings.produceOutput && !ppEng.outputHeld)
            ppStartLineState(q);
    }
    return q;
}

void appendFile(PPFileEntry *f) {
    if (ppEng.fileCount == ppEng.fileCap) {
        int32_t cap = ppEng.fileCap + kFileStep;
        ppEng.files = static_cast<PPFileEntry **>(ppRealloc(ppEng.files, static_cast<size_t>(cap) * sizeof(PPFileEntry *)));
        ppEng.fileCap = cap;
    }
    ppEng.files[ppEng.fileCount++] = f;
}

}  // namespace

// Only the byte before the final end-of-chunk marker counts, and only in a source with no open
// file. A PP_EOF byte anywhere else is text.
bool ppAtTrueEnd(const unsigned char *p) {
    const PPInputSource *s = ppTop();
    return *p == PP_EOF && s && p + 1 == s->buf + s->length && s->fd < 0;
}

// Writes the output text from outStart up to p and appends the spliced piece up to p, then
// restarts both at p. Callers run it before text moves or the source switches, since the saved
// pointers would no longer point at that text.
void ppSavePending(unsigned char *p) {
    if (ppEng.outputOn && ppSettings.produceOutput && ppEng.outStart && p > ppEng.outStart)
        ppOutputText(reinterpret_cast<char *>(ppEng.outStart), static_cast<uint32_t>(p - ppEng.outStart));
    if (ppEng.outputOn)
        ppEng.outStart = p;
    if (ppEng.spliceActive) {
        if (p > ppEng.pieceStart)
            ppSpliceAppend(reinterpret_cast<char *>(ppEng.pieceStart), static_cast<uint32_t>(p - ppEng.pieceStart));
        ppEng.pieceStart = p;
    }
}

// Path and requested name are copied into the pool. The entry also gets its path as a
// string-literal token.
PPFileEntry *ppRegisterFile(const char *path, const char *requested) {
    auto *f = static_cast<PPFileEntry *>(ppPoolGet(&ppEng.pool, sizeof(PPFileEntry)));
    *f = PPFileEntry{};
    f->pathLen = static_cast<int32_t>(std::strlen(path));
    f->path = ppPoolCopy(path, static_cast<uint32_t>(f->pathLen));
    f->nameLen = static_cast<int32_t>(std::strlen(requested));
    f->name = ppPoolCopy(requested, static_cast<uint32_t>(f->nameLen));

    // The string-literal form: a backslash before every quote and backslash.
    uint32_t escapes = 0;
    for (int32_t i = 0; i < f->pathLen; ++i)
        if (path[i] == '"' || path[i] == '\\')
            ++escapes;
    // Example: the path a"b\c has 5 bytes and 2 escapes, so len is 5+2+2 = 9, giving "a\"b\\c".
    uint32_t len = static_cast<uint32_t>(f->pathLen) + escapes + 2;
    char *lit = static_cast<char *>(ppPoolGet(&ppEng.pool, len + 1));
    char *w = lit;
    *w++ = '"';
    for (int32_t i = 0; i < f->pathLen; ++i) {
        if (path[i] == '"' || path[i] == '\\')
            *w++ = '\\';
        *w++ = path[i];
    }
    *w++ = '"';
    *w = '\0';
    f->literal = PPToken{};
    f->literal.code = PP_TK_STRING;
    f->literal.length = static_cast<int32_t>(len);
    f->literal.text = lit;
    // The literal's file index is the entry's own, because fileCount is read before appendFile.
    f->literal.pos.file = ppEng.fileCount;
    f->chain = -1;

    appendFile(f);
    return f;
}

// Walks the chain from the current file through entries earlier #line directives derived from it,
// returning the first whose literal matches. Otherwise it appends a copy of the current entry
// under the new name, chained to that entry.
int32_t ppLineFileRecord(const char *name, int32_t nameLen, const char *literal, int32_t literalLen) {
    int32_t current = ppTop()->pos.file;
    bool known = current >= 0 && current < ppEng.fileCount;
    for (int32_t i = known ? current : -1; i >= 0; i = ppEng.files[i]->chain) {
        const PPToken &lit = ppEng.files[i]->literal;
        if (lit.length == literalLen && std::memcmp(lit.text, literal, static_cast<size_t>(literalLen)) == 0)
            return i;
    }
    auto *f = static_cast<PPFileEntry *>(ppPoolGet(&ppEng.pool, sizeof(PPFileEntry)));
    // ppTimestampText stats the entry's path, so it must run on the original before the copy's
    // path becomes the #line name.
    if (known) {
        // The time stamp stays the one of the file actually read.
        ppTimestampText(ppEng.files[current]);
        *f = *ppEng.files[current];
    } else {
        *f = PPFileEntry{};
    }
    f->chain = known ? current : -1;
    char *copy = ppPoolCopy(name, static_cast<uint32_t>(nameLen));
    // Markers and messages name the file as #line gave it.
    f->path = f->name = copy;
    f->pathLen = f->nameLen = nameLen;
    f->literal = PPToken{};
    f->literal.code = PP_TK_STRING;
    f->literal.length = literalLen;
    f->literal.text = ppPoolCopy(literal, static_cast<uint32_t>(literalLen));
    f->literal.kind = PP_VK_STRING;
    // The size counts nameLen + 1.
    f->literal.value.str.size = nameLen + 1;
    f->literal.value.str.ptr = copy;
    f->literal.pos.file = ppEng.fileCount;
    appendFile(f);
    // The index of the entry just appended.
    return ppEng.fileCount - 1;
}

// Counts file sources on the stack, leaving out inserted texts and the main file. Example: the
// main file, one include and an inserted text above them give 1.
int32_t ppIncludeDepth() {
    int32_t files = 0;
    for (int32_t i = 0; i < ppEng.inputDepth; ++i)
        if (!(ppEng.inputs[i].flags & PP_SRC_INSERTED))
            ++files;
    return files > 0 ? files - 1 : 0;
}

// A text of up to PP_DEFAULT_BUFFER - 3 bytes gets the default buffer; a longer one gets
// textLength + 2 bytes, leaving room for the marker at buf[textLength]. fd is -1 until ppOpenFile
// sets it, and pos.file starts at the last registered file.
PPInputSource *ppPushInput(const char * /*name*/, uint32_t textLength) {
    if (ppEng.inputDepth == ppEng.inputCap) {
        int32_t cap = ppEng.inputCap + kStackStep;
        ppEng.inputs = static_cast<PPInputSource *>(
            ppRealloc(ppEng.inputs, static_cast<size_t>(cap) * sizeof(PPInputSource)));
        ppEng.inputCap = cap;
    }
    PPInputSource *s = &ppEng.inputs[ppEng.inputDepth++];
    *s = PPInputSource{};
    s->fd = -1;
    s->pos.file = ppEng.fileCount > 0 ? ppEng.fileCount - 1 : 0;
    s->pos.line = 1;
    s->linesRead = 1;
    uint32_t size = textLength > PP_DEFAULT_BUFFER - 3 ? textLength + 2 : PP_DEFAULT_BUFFER;
    s->buf = takeBuffer(size, &s->cap);
    s->buf[0] = PP_EOC;
    s->length = 0;
    s->scan = s->lineStart = s->buf;
    return s;
}

// Returns the new top, or null when the stack is empty. The popped source's outCount passes to the
// source below.
PPInputSource *ppPopInput() {
    if (ppEng.inputDepth == 0)
        return nullptr;
    PPInputSource *s = ppTop();
    sysClose(s->fd);
    s->fd = -1;
    releaseBuffer(s->buf, s->cap);
    int32_t outCount = s->pos.outCount;
    --ppEng.inputDepth;
    PPInputSource *top = ppTop();
    if (top)
        top->pos.outCount = outCount;
    return top;
}

void ppCloseAllInput() {
    while (ppEng.inputDepth > 0)
        ppPopInput();
}

// Two bytes of room stay free for the markers. Bytes held back from the previous chunk come first.
// Reading continues until the buffer is full or sysRead returns 0 or less. A non-zero errno at
// that point is reported as a read failure, and the file is closed either way.
void ppReadChunk(uint32_t offset) {
    PPInputSource *s = ppTop();
    unsigned char *start = s->buf + offset;
    uint32_t room = s->cap - offset - 2;
    uint32_t n = 0;
    if (s->carried) {
        std::memcpy(start, s->carry, s->carried);
        n = s->carried;
        s->carried = 0;
    }
    bool ended = s->fd < 0;
    if (!ended) {
        errno = 0;
        while (n < room) {
            long got = sysRead(s->fd, start + n, room - n);
            if (got <= 0) {
                ended = true;
                break;
            }
            n += static_cast<uint32_t>(got);
        }
        if (ended) {
            if (errno != 0) {
                int err = errno;
                PPFileInfo info{};
                ppFileInfo(s->pos.file, &info);
                PPPosition at = s->pos;
                ppMessage(PP_MSG_CANNOT_READ, &at, info.path ? info.path : "", std::strerror(err));
            }
            sysClose(s->fd);
            s->fd = -1;
        }
    }
    unsigned char *end = start + n;
    if (!ended && n > 0) {
        // Keep pairs together: the newline of a line end, a trigraph's "??".
        uint8_t hold = 0;
        unsigned char last = end[-1];
        bool pairBefore = n >= 2;
        if (last == '\n')
            hold = pairBefore && end[-2] == '\r' ? 2 : 1;
        else if (last == '?')
            hold = pairBefore && end[-2] == '?' ? 2 : 1;
        else if (last == '\r')
            hold = 1;
        if (hold) {
            end -= hold;
            std::memcpy(s->carry, end, hold);
            s->carried = hold;
        }
    }
    // An ended file gets PP_EOF then PP_EOC. An open one gets only PP_EOC, which chunkEnd takes as
    // a request to read on.
    if (ended)
        *end++ = PP_EOF;
    *end = PP_EOC;
    s->length = static_cast<uint32_t>(end - s->buf);
}

// Keeps the text from the earliest of p, outStart and pieceStart, because text after those points
// is not saved yet. Example: cap 100, kept 30 and need 70 leave 100-30-2 = 68 < 74, so the buffer
// doubles to 200 (168 ≥ 74).
unsigned char *ppRefill(unsigned char *p, uint32_t need) {
    PPInputSource *s = ppTop();
    unsigned char *keep = p;
    if (ppEng.outputOn && ppEng.outStart && ppEng.outStart < keep)
        keep = ppEng.outStart;
    if (ppEng.spliceActive && ppEng.pieceStart && ppEng.pieceStart < keep)
        keep = ppEng.pieceStart;
    // Bytes dropped before keep on the current line are added to pos.col, so columns stay right.
    if (s->lineStart < keep) {
        s->pos.col += static_cast<int32_t>(keep - s->lineStart);
        s->lineStart = keep;
    }
    uint32_t kept = static_cast<uint32_t>(s->buf + s->length - keep);
    unsigned char *base;
    uint32_t minRoom = need + 4;
    // If keep is the buffer start, nothing can be dropped and the buffer must grow.
    if (keep == s->buf || s->cap - kept - 2 < minRoom) {
        uint32_t cap = s->cap * 2;
        while (cap - kept - 2 < minRoom)
            cap *= 2;
        uint32_t got;
        base = takeBuffer(cap, &got);
        std::memcpy(base, keep, kept);
        releaseBuffer(s->buf, s->cap);
        s->buf = base;
        s->cap = got;
    } else {
        base = s->buf;
        std::memmove(base, keep, kept);
    }
    // Every pointer into the kept text moves by the same offset.
    auto moved = [&](unsigned char *x) { return base + (x - keep); };
    unsigned char *np = moved(p);
    if (ppEng.outputOn && ppEng.outStart)
        ppEng.outStart = moved(ppEng.outStart);
    if (ppEng.spliceActive && ppEng.pieceStart)
        ppEng.pieceStart = moved(ppEng.pieceStart);
    s->lineStart = moved(s->lineStart);
    // Cleared because the old address no longer identifies the tab.
    s->tabCounted = nullptr;
    s->scan = np;
    ppReadChunk(kept);
    return np;
}

// A source without an open file already holds all its text, so p is returned as is.
unsigned char *ppLookAheadEnsure(unsigned char *p, uint32_t n) {
    PPInputSource *s = ppTop();
    if (s->fd < 0 || static_cast<uint32_t>(s->buf + s->length - p) >= n)
        return p;
    return ppRefill(p, n);
}

// The returned pointer keeps its distance from *from across a refill, and *from is updated because
// the text moves. Stops at the first non-blank byte that is not the buffer end of an open file.
unsigned char *ppLookAheadSkipBlanks(unsigned char *p, unsigned char **from) {
    for (;;) {
        while (isBlank(*p))
            ++p;
        PPInputSource *s = ppTop();
        if (!(*p == PP_EOC && p == s->buf + s->length && s->fd >= 0))
            return p;
        ptrdiff_t ahead = p - *from;
        *from = ppRefill(*from, static_cast<uint32_t>(ahead) + 2);
        p = *from + ahead;
    }
}

unsigned char *ppSpecialChar(unsigned char *p) {
    PPInputSource *s = ppTop();
    switch (*p) {
    case '?': {
        unsigned char replacement = p[1] == '?' ? trigraph(p[2]) : 0;
        if (!replacement)
            return p;
        ppSavePending(p);
        p[2] = replacement;
        restartPendingAt(p + 2);
        return p + 2;
    }
    case '\\':
        return backslash(p);
    case '\t':
        return tabStop(p);
    // A PP_EOC byte before the buffer's end is treated as text.
    case PP_EOC:
        if (p != s->buf + s->length)
            return p;
        return chunkEnd(p);
    // Only the true end of a file source is checked, and inserted texts are exempt. A last line
    // without a newline is reported and then ended by ppTerminateLastLine.
    case PP_EOF:
        if (p + 1 != s->buf + s->length || s->fd >= 0 || (s->flags & PP_SRC_INSERTED))
            return p;
        if (p == s->buf || p[-1] != '\n') {
            PPPosition at;
            ppPositionAt(p, &at);
            ppMessage(PP_MSG_NO_FINAL_NEWLINE, &at);
            return ppTerminateLastLine(p);
        }
        return p;
    default:
        return p;
    }
}

// Pending text is saved first because the buffer is overwritten with "\n", PP_EOF and PP_EOC. The
// added newline ends the last line in the normal way.
unsigned char *ppTerminateLastLine(unsigned char *p) {
    PPInputSource *s = ppTop();
    ppSavePending(p);
    s->pos.col += static_cast<int32_t>(p - s->lineStart);
    s->buf[0] = '\n';
    s->buf[1] = PP_EOF;
    s->buf[2] = PP_EOC;
    s->length = 2;
    s->lineStart = s->buf;
    s->tabCounted = nullptr;
    restartPendingAt(s->buf);
    return s->buf;
}

// Returns false only when opening fails. errno is cleared first, so the caller can report the
// reason, as ppInit does.
bool ppOpenFile(const char *path, const char *requested, bool include, bool angle) {
    errno = 0;
    int fd = sysOpenRead(path);
    if (fd < 0)
        return false;
    int32_t includer = ppEng.inputDepth - 1;
    bool includerOutput = false;
    int32_t includerCount = 0;
    if (include && includer >= 0) {
        PPInputSource *inc = &ppEng.inputs[includer];
        // Saves the includer's pending output up to its scan point. A CR of a CRLF is stepped
        // over, so chunkEnd finds the '\n' there.
        ppSavePending(inc->scan);
        if (*inc->scan == '\r' && inc->scan[1] == '\n')
            ++inc->scan;
        includerOutput = (inc->flags & PP_SRC_OUTPUT) != 0;
        includerCount = inc->pos.outCount;
    }
    PPFileEntry *file = ppRegisterFile(path, requested);
    PPInputSource *s = ppPushInput(path, 0);
    s->fd = fd;
    s->pos.file = ppEng.fileCount - 1;
    ppReadChunk(0);
    s = ppTop();
    bool on = false;
    // An empty file reads as a lone PP_EOF. It gets one newline and is never marked for output.
    if (s->length == 1 && s->buf[0] == PP_EOF) {
        s->buf[0] = '\n';
        s->buf[1] = PP_EOF;
        s->buf[2] = PP_EOC;
        s->length = 2;
    } else {
        bool formOn = angle ? ppSettings.outputAngleIncludes : ppSettings.outputQuotedIncludes;
        // The main file is always an output source. An include is one only if its includer is one
        // and the setting for its form (angle or quoted) is on.
        on = !include || (includerOutput && formOn);
    }
    s->lineStart = s->buf;
    s->scan = s->buf;
    if (on)
        s->flags |= PP_SRC_OUTPUT;
    // Text read as macro arguments is no output of its own.
    if (on && ppEng.collectDepth == 0) {
        ppEng.outputOn = ppSettings.produceOutput;
        ppEng.outputHeld = false;
        ppEng.outStart = s->buf;
    } else {
        ppEng.outputOn = false;
        ppEng.outputHeld = true;
    }
    ppEng.atLineStart = true;
    if (ppEng.outputOn)
        ppStartLineState(s->buf);
    // The first byte may need the slow step, for example a tab, a trigraph or a backslash.
    if (ppCharClass[*s->buf] & PP_CL_SLOW)
        s->scan = ppSpecialChar(s->buf);
    // outCount continues from the includer, plus one when includes of this form are output.
    if (include) {
        s->pos.outCount = includerCount;
        if (angle ? ppSettings.outputAngleIncludes : ppSettings.outputQuotedIncludes)
            s->pos.outCount++;
    }
    file->included = include;
    file->angle = angle;
    return true;
}

// Tries the null-terminated candidates in order and opens the first regular file that opens. A
// null list yields false.
bool ppSearchInclude(const char *const *candidates, const PPPosition * /*at*/, bool angle, const char **opened) {
    for (const char *const *c = candidates; c && *c; ++c) {
        // A directory, device or pipe opens like a file here but is no source.
        if (!sysIsRegularFile(*c))
            continue;
        if (ppOpenFile(*c, *c, true, angle)) {
            if (opened)
                *opened = *c;
            return true;
        }
    }
    return false;
}

// Columns are 1-based: the offset from lineStart, plus the columns already folded into pos.col,
// plus 1. Example: offset 3 and pos.col 4 give column 8. outCol comes from the output only when
// output is on for a file source. With no source, the position is zeroed.
void ppPositionAt(const unsigned char *p, PPPosition *pos) {
    const PPInputSource *s = ppTop();
    if (s == nullptr) {
        *pos = PPPosition{};
        return;
    }
    *pos = s->pos;
    pos->col = static_cast<int32_t>(p - s->lineStart) + s->pos.col + 1;
    pos->outLine = s->pos.line;
    if (ppEng.outputOn && !(s->flags & PP_SRC_INSERTED))
        pos->outCol = ppOutputColumn(p);
    else
        pos->outCol = pos->col;
}

void ppCurrentPosition(PPPosition *pos) {
    const PPInputSource *s = ppTop();
    if (s == nullptr) {
        *pos = PPPosition{};
        return;
    }
    ppPositionAt(s->scan, pos);
}

// Returns -1 and leaves info untouched for an index outside the table.
int ppFileInfo(int32_t index, PPFileInfo *info) {
    if (index < 0 || index >= ppEng.fileCount)
        return -1;
    PPFileEntry *f = ppEng.files[index];
    *info = PPFileInfo{f->path, f->pathLen, f->name, f->nameLen, f};
    return 0;
}

// Made once per file from the file's modification time in local time: weekday, month, day padded
// to 3, time, year. If stat or localtime_r fails, a fixed placeholder with the same layout is
// used. stamp becomes the 26-byte quoted string-literal token.
void ppTimestampText(PPFileEntry *file) {
    if (file->stampMade)
        return;
    char text[64] = "Tue Jan  1  0:00:01 1991";
    struct stat st;
    struct tm when;
    if (::stat(file->path, &st) == 0 && ::localtime_r(&st.st_mtime, &when) != nullptr) {
        static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[when.tm_wday % 7],
                      months[when.tm_mon % 12], when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec,
                      1900 + when.tm_year);
    }
    // Exactly 24 bytes are kept, the width of the layout with a four-digit year.
    file->stampText = ppPoolCopy(text, 24);
    char quoted[27];
    quoted[0] = '"';
    std::memcpy(quoted + 1, file->stampText, 24);
    quoted[25] = '"';
    quoted[26] = '\0';
    file->stamp = PPToken{};
    file->stamp.code = PP_TK_STRING;
    file->stamp.length = 26;
    file->stamp.text = ppPoolCopy(quoted, 26);
    file->stampMade = true;
}
