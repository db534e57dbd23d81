// Shared by the test plug-ins: one line per call, "<type> <name> <className>",
// appended to the file named by VEQCTEST_LOG.
#ifndef VEQC_TEST_EMITLOG_H
#define VEQC_TEST_EMITLOG_H

#include "veqc.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void logCall(const char *plugin, Entry *entry) {
    const char *log = std::getenv("VEQCTEST_LOG");
    if (log == nullptr)
        return;
    FILE *out = std::fopen(log, "a");
    if (out == nullptr)
        return;
    std::fprintf(out, "%s %d %s %s\n", plugin, entry->type, entry->name != nullptr ? entry->name : "-",
                 veqtclassName != nullptr && *veqtclassName != '\0' ? veqtclassName : "-");
    std::fclose(out);
}

// VEQCTEST_RAISE=<entry name>:<signal number> raises that signal while the
// plug-in handles that entry.
inline void maybeRaise(Entry *entry) {
    const char *spec = std::getenv("VEQCTEST_RAISE");
    if (spec == nullptr || entry->name == nullptr)
        return;
    const char *colon = std::strchr(spec, ':');
    if (colon == nullptr || std::strncmp(spec, entry->name, static_cast<size_t>(colon - spec)) != 0 ||
        entry->name[colon - spec] != '\0')
        return;
    std::raise(std::atoi(colon + 1));
}

#endif
