// Line ends and line starts: the end of a source line hands the line to the
// output and counts it; the next line starts in the line-start state, whose
// noted place lets a line that turns out to be a directive be taken back.
#include "ppengine.h"

unsigned char *ppLineEnd(unsigned char *p) {
    PPInputSource *s = ppTop();
    bool notInComment = !ppEng.inComment && !ppEng.writingExpansion;
    if (s->flags & PP_SRC_INSERTED) {
        if (*p == '\r')
            ++p;
        ++p;
        if (notInComment) {
            ppEng.atLineStart = true;
            if (ppSettings.produceOutput && !ppEng.outputHeld)
                ppStartLineState(p);
        }
        return p;
    }
    if (*p == '\r')
        ++p;
    if (ppSettings.produceOutput && ppEng.outputOn && ppEng.outStart)
        ppOutputText(reinterpret_cast<const char *>(ppEng.outStart), static_cast<uint32_t>(p + 1 - ppEng.outStart));
    ++p;
    if (!ppAtTrueEnd(p)) {
        s->linesRead++;
        if (s->flags & PP_SRC_OUTPUT)
            s->pos.outCount++;
        s->pos.line = s->pos.line >= ppSettings.maxLine ? 1 : s->pos.line + 1;
        s->pos.col = 0;
        s->lineStart = p;
    }
    s->lineEnds++;
    if (ppSettings.produceOutput && !ppEng.outputHeld) {
        ppEng.outputOn = true;
        ppEng.outStart = p;
    } else {
        ppEng.outputOn = false;
    }
    if (notInComment) {
        ppEng.atLineStart = true;
        if (ppSettings.produceOutput && !ppEng.outputHeld)
            ppStartLineState(p);
    }
    return p;
}

void ppStartLineState(const unsigned char *p) {
    // A line start whose line ended blank still has its place; it is stale now.
    ppDropLineStartPlace();
    ppEng.atLineStart = true;
    ppNotePlace(p);
    ppEng.out.lineStartPlace = ppEng.out.places;
}

void ppLineStartCheck(unsigned char c) {
    if (c == '#' || c == '/')
        return;
    if (ppSettings.produceOutput && ppEng.outputOn)
        ppEndLineState();
    else {
        ppEng.atLineStart = false;
        ppDropLineStartPlace();
    }
}

void ppEndLineState() {
    ppEng.atLineStart = false;
    if (ppCondSkipping()) {
        ppRetractToLineStart();
        ppEng.outputOn = false;
        ppEng.outputHeld = true;
    } else {
        ppDropLineStartPlace();
    }
}
