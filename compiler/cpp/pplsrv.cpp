// Output and line synchronisation: assembles output lines from the pieces the
// scanners hand over, never writes a blank line, holds lines back while a noted
// place may still cut them, and writes "#line" lines or single newlines so that
// every written line can be traced to its source file and line.
#include "ppengine.h"

#include <cstdlib>
#include <cstring>

namespace {

// Records grow in steps of this size: ensureRecords starts with 10, and ppNewLineRecord adds 10
// more once the next index would reach the capacity.
constexpr int32_t kRecordStep = 10;
// Places come from the pool in blocks of four and go onto the free list; given-back places return
// to that list, not to the pool.
constexpr int kPlacesPerRefill = 4;

PPOutputState &out() { return ppEng.out; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Carriage returns and newlines count as blank here, so ppRetract can recompute onlyBlanks over a
// record that still holds its line end.
bool allBlank(const char *text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!isBlank(text[i]) && text[i] != '\r' && text[i] != '\n')
            return false;
    return true;
}

// Builds the record array on first use, with record 0 zeroed as the current line.
void ensureRecords() {
    PPOutputState &o = out();
    if (o.recs)
        return;
    o.recs = static_cast<PPLineRec *>(ppRealloc(nullptr, kRecordStep * sizeof(PPLineRec)));
    o.recCap = kRecordStep;
    o.cur = 0;
    o.recs[0] = PPLineRec{};
}

// An index outside the file table gives null, which writeLine then treats as an unchanged file.
const PPFileEntry *fileOf(int32_t index) {
    return index >= 0 && index < ppEng.fileCount ? ppEng.files[index] : nullptr;
}

// A record's text is one run in o.text starting at off, so text may only be added to the current
// record, and that record must end the buffer.
void appendToCurrent(const char *text, uint32_t n) {
    PPOutputState &o = out();
    PPLineRec &rec = o.recs[o.cur];
    if (rec.len == 0)
        rec.off = o.text.len;
    ppGrowReserve(&o.text, n, 256);
    std::memcpy(o.text.ptr + o.text.len, text, n);
    o.text.len += n;
    rec.len += n;
}

// Writes one finished line with the synchronisation it needs.
void writeLine(int32_t line, const PPFileEntry *file, const char *text, uint32_t n) {
    PPOutputState &o = out();
    if (ppSettings.lineSync) {
        bool changed = file != o.lastFile;
        if (changed)
            o.lastFile = file;
        if (line != o.lastLine + 1 || changed)
            ppLineSync(line, changed ? file : nullptr);
        o.lastLine = line;
    }
    ppWrite(text, n);
    uint32_t end = n;
    // The line end is stripped so lastChar is the last visible byte: "a\\\r\n" gives end 2 and
    // lastChar '\\', which makes ppLineSync write an extra newline first.
    if (end && text[end - 1] == '\n')
        --end;
    if (end && text[end - 1] == '\r')
        --end;
    o.lastChar = n >= 2 && end >= 1 ? text[end - 1] : ' ';
}

// One piece of output text that holds at most one newline, at its end.
void outputPiece(const char *text, uint32_t n, bool endsLine) {
    PPOutputState &o = out();
    ensureRecords();
    PPLineRec *rec = &o.recs[o.cur];
    // While the line holds only blanks, the first other byte fixes the line's source line and file
    // from the top source. A blank piece that ends the line drops the whole line instead, and
    // places in that record move to offset 0, so no blank line is ever written.
    if (o.onlyBlanks) {
        uint32_t i = 0;
        // A carriage return is skipped only when the newline follows it inside this piece.
        while (i < n && (isBlank(text[i]) || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')))
            ++i;
        if (i < n && text[i] != '\n') {
            o.onlyBlanks = false;
            const PPInputSource *s = ppTop();
            rec->line = s ? s->pos.line : 0;
            rec->file = s ? const_cast<PPFileEntry *>(fileOf(s->pos.file)) : nullptr;
        } else if (endsLine) {
            o.text.len = rec->len ? rec->off : o.text.len;
            rec->len = 0;
            rec->colFix = 0;
            for (PPPlace *pl = o.places; pl; pl = pl->next)
                if (pl->rec == o.cur)
                    pl->off = 0;
            return;
        }
    }
    if (!endsLine) {
        appendToCurrent(text, n);
        return;
    }
    o.onlyBlanks = true;
    // Fast path: with nothing held and no place pending, the line is written straight from the
    // caller's text without copying.
    if (rec->len == 0 && o.places == nullptr && o.cur == 0) {
        writeLine(rec->line, rec->file, text, n);
        rec->colFix = 0;
        return;
    }
    appendToCurrent(text, n);
    // A pending place may still cut this line, so it gets its own record and is held. Otherwise
    // every held line is written now.
    if (o.places)
        ppNewLineRecord();
    else
        ppFlushLines();
}

// Refills four at a time. Pushing in index order leaves block[3] at the head of the free list.
PPPlace *takePlace() {
    PPOutputState &o = out();
    if (o.freePlaces == nullptr) {
        auto *block = static_cast<PPPlace *>(ppPoolGet(&ppEng.pool, kPlacesPerRefill * sizeof(PPPlace)));
        for (int i = 0; i < kPlacesPerRefill; ++i) {
            block[i].next = o.freePlaces;
            o.freePlaces = &block[i];
        }
    }
    PPPlace *pl = o.freePlaces;
    o.freePlaces = pl->next;
    return pl;
}

void givePlaceBack(PPPlace *pl) {
    PPOutputState &o = out();
    // Keeps lineStartPlace from pointing at a place that is on the free list.
    if (pl == o.lineStartPlace)
        o.lineStartPlace = nullptr;
    pl->next = o.freePlaces;
    o.freePlaces = pl;
}

// Once no place is pending, held lines are written in source order.
void placesSettled() {
    PPOutputState &o = out();
    if (o.places == nullptr && o.cur > 0)
        ppFlushLines();
}

}  // namespace

// Splits at each newline so every piece holds at most one, at its end: "ab\ncd" goes out as "ab\n"
// ending a line, then "cd".
void ppOutputText(const char *text, uint32_t len) {
    while (len > 0) {
        const void *nl = std::memchr(text, '\n', len);
        uint32_t piece = nl ? static_cast<uint32_t>(static_cast<const char *>(nl) - text) + 1 : len;
        outputPiece(text, piece, nl != nullptr);
        text += piece;
        len -= piece;
    }
}

void ppCompleteLine(const char *text, uint32_t len) {
    PPOutputState &o = out();
    ensureRecords();
    PPLineRec *rec = &o.recs[o.cur];
    // Null text discards the current unfinished line and its buffered text.
    if (text == nullptr) {
        o.text.len = rec->len ? rec->off : o.text.len;
        rec->len = 0;
        rec->colFix = 0;
        o.onlyBlanks = true;
        return;
    }
    // Unlike outputPiece, this does no blank check: the caller's text ends the line. When nothing
    // is held and the text is empty, nothing is written.
    if (o.cur > 0 || o.places || rec->len > 0) {
        appendToCurrent(text, len);
        o.onlyBlanks = true;
        if (o.places)
            ppNewLineRecord();
        else
            ppFlushLines();
    } else if (len) {
        writeLine(rec->line, rec->file, text, len);
    }
    o.recs[o.cur].colFix = 0;
}

void ppFlushLines() {
    PPOutputState &o = out();
    ensureRecords();
    PPLineRec &last = o.recs[o.cur];
    // A last record without its newline is unfinished. It is kept and moved to offset 0: records
    // "a\n" and "b" write "a\n" and leave "b" as record 0.
    bool partial = last.len > 0 && o.text.ptr[last.off + last.len - 1] != '\n';
    int32_t upto = partial ? o.cur : o.cur + 1;
    for (int32_t i = 0; i < upto; ++i) {
        const PPLineRec &r = o.recs[i];
        if (r.len)
            writeLine(r.line, r.file, o.text.ptr + r.off, r.len);
    }
    if (partial) {
        PPLineRec keep = last;
        std::memmove(o.text.ptr, o.text.ptr + keep.off, keep.len);
        keep.off = 0;
        o.recs[0] = keep;
        o.text.len = keep.len;
    } else {
        o.recs[0] = PPLineRec{};
        o.text.len = 0;
    }
    o.cur = 0;
}

void ppNewLineRecord() {
    PPOutputState &o = out();
    ensureRecords();
    // With recCap 10 and cur 9, the array grows to 20 before cur becomes 10.
    if (o.cur + 1 == o.recCap) {
        o.recCap += kRecordStep;
        o.recs = static_cast<PPLineRec *>(ppRealloc(o.recs, static_cast<size_t>(o.recCap) * sizeof(PPLineRec)));
    }
    ++o.cur;
    o.recs[o.cur] = PPLineRec{};
    o.recs[o.cur].off = o.text.len;
}

// A place is a record index plus an offset. The offset counts text already handed over plus the
// bytes from outStart to p that are not yet output. Places form a stack, newest first.
PPPlace *ppNotePlace(const unsigned char *p) {
    PPOutputState &o = out();
    ensureRecords();
    PPPlace *pl = takePlace();
    pl->rec = o.cur;
    pl->off = o.recs[o.cur].len;
    if (ppEng.outputOn && ppEng.outStart && p >= ppEng.outStart)
        pl->off += static_cast<uint32_t>(p - ppEng.outStart);
    pl->next = o.places;
    o.places = pl;
    return pl;
}

void ppRetract() {
    PPOutputState &o = out();
    PPPlace *pl = o.places;
    if (pl == nullptr)
        return;
    o.places = pl->next;
    int32_t recIndex = pl->rec;
    uint32_t off = pl->off;
    givePlaceBack(pl);
    // The place lies past what was handed over, so nothing is cut. The source text up to the place
    // is output instead: with length 5 and offset 8, three bytes go out from outStart, and
    // outStart moves past them.
    if (recIndex == o.cur && off > o.recs[o.cur].len) {
        // The text up to the place was not handed over yet.
        if (ppEng.outputOn && ppEng.outStart) {
            uint32_t pending = off - o.recs[o.cur].len;
            ppOutputText(reinterpret_cast<const char *>(ppEng.outStart), pending);
            ppEng.outStart += pending;
        }
    } else {
        // Records after the place's record are dropped by making it the current one again.
        if (recIndex > o.cur)
            recIndex = o.cur;
        PPLineRec &rec = o.recs[recIndex];
        if (off < rec.len)
            rec.len = off;
        o.text.len = rec.off + rec.len;
        o.cur = recIndex;
        o.onlyBlanks = allBlank(o.text.ptr + rec.off, rec.len);
    }
    // Once the last place is gone, held lines are written.
    placesSettled();
}

// Pops the newest place without cutting, so the text after it stays.
void ppDropPlace() {
    PPOutputState &o = out();
    PPPlace *pl = o.places;
    if (pl == nullptr)
        return;
    o.places = pl->next;
    givePlaceBack(pl);
    placesSettled();
}

// Removes a given place wherever it sits in the stack. Null or an unknown place only settles the
// places.
void ppDropPlaceAt(PPPlace *target) {
    PPOutputState &o = out();
    if (target == nullptr)
        return;
    for (PPPlace **link = &o.places; *link; link = &(*link)->next) {
        if (*link == target) {
            *link = target->next;
            givePlaceBack(target);
            break;
        }
    }
    placesSettled();
}

void ppDropLineStartPlace() { ppDropPlaceAt(out().lineStartPlace); }

// An unknown target changes nothing. Otherwise places above it are dropped uncut, and only the
// target cuts.
void ppRetractTo(PPPlace *target) {
    PPOutputState &o = out();
    bool onStack = false;
    for (PPPlace *pl = o.places; pl; pl = pl->next)
        onStack = onStack || pl == target;
    if (!onStack)
        return;
    while (o.places != target) {
        PPPlace *pl = o.places;
        o.places = pl->next;
        givePlaceBack(pl);
    }
    ppRetract();
}

char ppLastOutputChar() {
    const PPOutputState &o = out();
    // No buffered text on the current line reads as a newline, also after a line was written
    // directly or flushed.
    if (o.recs == nullptr || o.recs[o.cur].len == 0)
        return '\n';
    const PPLineRec &rec = o.recs[o.cur];
    return o.text.ptr[rec.off + rec.len - 1];
}

void ppRetractToLineStart() {
    PPOutputState &o = out();
    if (o.lineStartPlace == nullptr)
        return;
    // Only a top-of-stack line-start place cuts. A newer place above it means the line is kept,
    // and the line-start place is just dropped.
    if (o.places == o.lineStartPlace)
        ppRetract();
    else
        ppDropLineStartPlace();
}

void ppMovePlace(const unsigned char *p) {
    PPOutputState &o = out();
    PPPlace *pl = o.places;
    if (pl == nullptr)
        return;
    // Re-aims the newest place at p with the same offset rule as ppNotePlace.
    pl->rec = o.cur;
    pl->off = o.recs[o.cur].len;
    if (ppEng.outputOn && ppEng.outStart && p >= ppEng.outStart)
        pl->off += static_cast<uint32_t>(p - ppEng.outStart);
}

void ppLineSync(int32_t line, const PPFileEntry *file) {
    PPOutputState &o = out();
    // A written line ending in a backslash would join the sync line to it, so a newline is written
    // first and counted as a line.
    if (o.lastChar == '\\') {
        ppWrite("\n", 1);
        ++o.lastLine;
    }
    if (file == nullptr && line == o.lastLine + 2) {
        ppWrite("\n", 1);
    } else {
        // 24 bytes hold "#line " and any unsigned 32-bit number.
        char head[24];
        int n = std::snprintf(head, sizeof head, "#line %u", static_cast<unsigned>(line));
        ppWrite(head, static_cast<size_t>(n));
        if (file) {
            ppWrite(" \"", 2);
            ppWrite(file->path, static_cast<size_t>(file->pathLen));
            ppWrite("\"", 1);
        }
        ppWrite("\n", 1);
    }
    o.lastChar = ' ';
}

void ppWriteToken(const PPToken *t) {
    static const char blanks[] = "                                ";
    PPOutputState &o = out();
    // suppressSpacing drops the token's leading blanks once. Otherwise spaceBefore blanks go out
    // in chunks of at most 32.
    if (o.suppressSpacing) {
        o.suppressSpacing = false;
    } else {
        for (int32_t left = t->spaceBefore; left > 0;) {
            uint32_t n = left > 32 ? 32u : static_cast<uint32_t>(left);
            ppOutputText(blanks, n);
            left -= static_cast<int32_t>(n);
        }
    }
    PPInputSource *s = ppTop();
    int32_t saved = s ? s->pos.line : 0;
    // The top source's line is set to the token's line for the duration, so a line started by this
    // token takes that line in outputPiece. It is restored afterwards.
    if (s)
        s->pos.line = t->pos.line;
    PPText text = ppTokenSpelling(*t);
    // Two tokens written side by side must not open a comment.
    if (text.length > 0 && (text.text[0] == '/' || text.text[0] == '*') && ppLastOutputChar() == '/')
        ppOutputText(" ", 1);
    if (text.length > 0)
        ppOutputText(text.text, static_cast<uint32_t>(text.length));
    if (s)
        s->pos.line = saved;
}

void ppWrite(const char *text, size_t len) {
    std::fwrite(text, 1, len, ppStreams.out ? ppStreams.out : stdout);
}

// Zero bytes are skipped. A bad byte is reported at column col plus i and stepped over by one byte
// after resetting the shift state.
void ppCheckMultibyte(const char *text, int32_t len, const PPPosition *at) {
    std::mblen(nullptr, 0);
    for (int32_t i = 0; i < len;) {
        if (text[i] == '\0') {
            ++i;
            continue;
        }
        int k = std::mblen(text + i, static_cast<size_t>(len - i));
        if (k < 0) {
            PPPosition pos = *at;
            pos.col += i;
            PPText bad{1, text + i};
            ppMessage(PP_MSG_BAD_MULTIBYTE, &pos, &bad);
            std::mblen(nullptr, 0);
            k = 1;
        } else if (k == 0) {
            k = 1;
        }
        i += k;
    }
}

int32_t ppOutputColumn(const unsigned char *p) {
    const PPOutputState &o = out();
    // The column is 1-based: buffered length plus 1, plus the bytes from outStart up to p that are
    // not yet handed over.
    int32_t col = o.recs ? static_cast<int32_t>(o.recs[o.cur].len) + 1 : 1;
    if (ppEng.outputOn && ppEng.outStart && p >= ppEng.outStart)
        col += static_cast<int32_t>(p - ppEng.outStart);
    return col;
}

void ppResetOutput() { ppEng.out = PPOutputState{}; }
