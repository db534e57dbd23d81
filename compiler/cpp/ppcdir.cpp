// Directive dispatch and the services every directive handler shares: taking
// the directive line out of the output and discarding the rest of a line.
// STUB: the directive handlers are not built yet; every directive line is
// removed from the output and its text discarded.
#include "ppengine.h"

void ppRetractDirectiveLine() {
    if (ppEng.outputOn) {
        ppRetractToLineStart();
        ppEng.outputOn = false;
        ppEng.outputHeld = true;
    } else {
        ppDropLineStartPlace();
    }
}

void ppDiscardLine(PPToken *t) {
    // Identifiers need no lookup while a line is thrown away.
    bool stopOnLetters = (ppCharClass['a'] & PP_CL_STOP) != 0;
    auto setLetterStops = [](bool on) {
        for (int c = 0; c < 256; ++c) {
            if (!(ppDefaultCharClass[static_cast<size_t>(c)] & PP_CL_IDSTART))
                continue;
            if (on)
                ppCharClass[static_cast<size_t>(c)] |= PP_CL_STOP;
            else
                ppCharClass[static_cast<size_t>(c)] &= ~PP_CL_STOP;
        }
    };
    if (stopOnLetters)
        setLetterStops(false);
    bool saved = ppEng.discardToEol;
    ppEng.discardToEol = true;
    ppScan(t);
    ppEng.discardToEol = saved;
    if (stopOnLetters)
        setLetterStops(true);
}

// STUB: dispatches no directive yet; the line is discarded whatever it holds.
unsigned char *ppDirective(unsigned char *p, const PPPosition * /*at*/) {
    ppTop()->scan = p;
    bool savedRaw = ppEng.rawMode;
    uint32_t verticalTab = ppCharClass['\v'];
    uint32_t formFeed = ppCharClass['\f'];
    ppCharClass['\v'] = ppCharClass['\f'] = ppCharClass[0];
    ppEng.macroExpansion = false;
    ppEng.rawMode = true;
    ppEng.leaveNewline = true;
    ppEng.atLineStart = false;
    ppEng.inDirective = true;

    ppRetractDirectiveLine();
    PPToken t{};
    ppDiscardLine(&t);

    ppEng.outputHeld = !(ppTop()->flags & PP_SRC_OUTPUT);
    ppEng.leaveNewline = false;
    if (t.code == PP_TK_NEWLINE)
        ppGetToken(&t);

    ppCharClass['\v'] = verticalTab;
    ppCharClass['\f'] = formFeed;
    ppEng.macroExpansion = !ppCondSkipping();
    ppEng.rawMode = savedRaw;
    ppEng.inDirective = false;
    return ppTop()->scan;
}
