// Test plug-in with only the older entry "emit": returns a stream for real
// entries and nothing for the begin and end calls.
#include "emitlog.h"

extern "C" FILE *emit(char *base, Entry *entry, Stab *) {
    logCall("old", entry);
    if (entry->type == VEQTEmitBeginE || entry->type == VEQTEmitEndE)
        return nullptr;
    FILE *out = veqtopenEmitFileVL(base, "xh");
    std::fprintf(out, "old %s\n", entry->name != nullptr ? entry->name : "-");
    return out;
}
