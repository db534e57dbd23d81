// Test plug-in with the current entry "emitVL": logs each call and writes
// one line per call into <base>.h, opened on the begin call and on entries;
// VEQCTEST_RAISE raises a signal on an entry before its file is opened.
#include "emitlog.h"

extern "C" FILE *emitVL(char *base, Entry *entry, Stab *) {
    logCall("seq", entry);
    if (entry->type == VEQTEmitEndE)
        return nullptr;
    maybeRaise(entry);
    FILE *out = veqtopenEmitFileVL(base, "h");
    std::fprintf(out, "call %d %s\n", entry->type, entry->name != nullptr ? entry->name : "-");
    return out;
}
