// Test-only emitter plug-in, built once per key (EMIT_KEY): each call
// appends a line to the file named by VEQTEST_EMITLOG, so a test sees which
// plug-ins ran, in which order, over which entries, and what they were
// given. With the global modifier "logfile" it also writes each entry's
// name into its emit file (base + "." + key).
#include "veqc.h"

#include <cstdio>
#include <cstdlib>

namespace {

void logLine(const char *format, const char *a, const char *b) {
    const char *path = std::getenv("VEQTEST_EMITLOG");
    if (path == nullptr)
        return;
    FILE *log = std::fopen(path, "a");
    if (log == nullptr)
        return;
    std::fprintf(log, format, EMIT_KEY, a, b);
    std::fclose(log);
}

const char *present(const char *modifier) {
    return veqtgetgatt(modifier) != nullptr ? modifier : "-";
}

} // namespace

extern "C" __attribute__((visibility("default"))) FILE *emitVL(char *base, Entry *entry, Stab *) {
    switch (entry->type) {
    case VEQTEmitBeginE:
        logLine("%s begin %s%s\n", veqtaddstar ? "addstar " : "", present("updateir"));
        logLine("%s mods %s %s\n", present("noqualifytypes"), present("kzr"));
        return nullptr;
    case VEQTEmitEndE:
        logLine("%s end%s%s\n", "", "");
        return nullptr;
    default: break;
    }
    logLine("%s entry %s base=%s\n", entry->name != nullptr ? entry->name : "", base != nullptr ? base : "");
    if (veqtgetgatt("logfile") == nullptr)
        return nullptr;
    FILE *out = veqtopenEmitFileVL(base, EMIT_KEY);
    std::fprintf(out, "%s\n", entry->name != nullptr ? entry->name : "");
    return out;
}
