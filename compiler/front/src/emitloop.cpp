// The emit loop: TypeCodes first, then each requested emitter plug-in is
// loaded, run over every entry of the class list (with the begin and end
// calls) and unloaded, until an emitter counts an error. Every entry is
// emitted under one output base per source file.
#include "front.h"
#include "veqttc.h"

#include <cstdio>
#include <cstring>

namespace veqfront {

namespace {

constexpr int kMsgLoading = 105;
constexpr int kMsgUnloading = 106;
constexpr int kMsgStemDiffers = 220;

// The output base of this compile, kept from its first emitted entry.
char g_keptBase[VEQT_PATH_SIZE];

int counted() { return veqtg_f.errorCount + veqtg_f.fatalCount + veqtg_f.internalCount; }

bool verbose() { return (veqtg_f.options & VEQT_OPT_VERBOSE) != 0; }

// The file-stem modifier of an entry; a module takes that of the first
// class among its contents that has one.
const char *fileStemOf(Entry *entry) {
    const char *name = veqtext[9] != nullptr ? veqtext[9] : "filestem";
    if (entry->type == VEQTModuleE) {
        for (Mlist *node = entry->u.module.contents; node != nullptr; node = node->next)
            if (node->entry != nullptr && node->entry->type == VEQTClassE)
                if (const char *stem = fileStemOf(node->entry))
                    return stem;
        return nullptr;
    }
    if (entry->type != VEQTClassE)
        return nullptr;
    const char *stem = veqtgetdatt(entry, name);
    return stem != nullptr && !VEQT_NOVALUE(stem) && stem[0] != '\0' ? stem : nullptr;
}

char *filePart(char *path) {
    char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Whether the file part names the stem: the base's empty extension (a
// trailing '.') does not count.
bool namesStem(const char *part, const char *stem) {
    size_t length = std::strlen(stem);
    return std::strncmp(part, stem, length) == 0 && (part[length] == '\0' || std::strcmp(part + length, ".") == 0);
}

void setOutputBase(Entry *entry) {
    bool kept = g_keptBase[0] != '\0';
    if (kept)
        std::strcpy(veqtoutPath, g_keptBase);
    char *part = filePart(veqtoutPath);
    if (const char *stem = fileStemOf(entry)) {
        if (kept && !namesStem(part, stem)) {
            veqtmrierror(veqtfilePath, static_cast<long>(entry->line), kMsgStemDiffers, stem, part);
        } else if (!kept && !namesStem(part, stem)) {
            size_t prefix = static_cast<size_t>(part - veqtoutPath);
            if (prefix + std::strlen(stem) >= VEQT_PATH_SIZE)
                veqtmrifatal("", 0, kMsgPathTooLong, stem, VEQT_PATH_SIZE - 1);
            std::strcpy(part, stem);
        }
    }
    if (!kept)
        std::strcpy(g_keptBase, veqtoutPath);
    veqtcalcFileName(veqtoutPath, nullptr, "");
    std::snprintf(lex.currentFile, sizeof lex.currentFile, "%s", veqtfilePath);
}

// Before the first emitter (the second when the repository emitter named
// first must see simple names): qualified names, and the tables that
// nothing needs any more are released.
void prepareNames(Stab *table) {
    veqtqualifyNames(table, 1);
    if (veqtgetgatt("freestab") != nullptr) {
        veqtveqcls = veqtgetType("VEQClass", VEQTClassE);
        veqtfreeStab(table, 0);
    } else if (table->arena != nullptr) {
        // Releases only the arena's interning index: a table without chains.
        Stab indexOnly{};
        indexOnly.arena = table->arena;
        veqtfreeStab(&indexOnly, 0);
    }
    if (veqtgetgatt("saved") != nullptr)
        std::fprintf(stderr, "%ld\n", veqtsaved);
}

void runEmitter(Stab *table, Mlist *classList, const char *library) {
    if (verbose())
        veqtmrimsg("", 0, kMsgLoading, library);
    void *handle = nullptr;
    VEQTEmitFn emitter = veqtloadEmitter(library, &handle, lex.line);
    for (Mlist *node = classList; node != nullptr; node = node->next) {
        int flags = (node == classList ? VEQT_FIRST_ENTRY : 0) | (node->next == nullptr ? VEQT_LAST_ENTRY : 0);
        if (verbose())
            std::fprintf(stderr, "\"%s\" ", node->entry->name != nullptr ? node->entry->name : "");
        setOutputBase(node->entry);
        if (counted() == 0)
            veqtdymain(veqtoutPath, node->entry, emitter, library, flags, whatString(), table);
    }
    if (verbose())
        std::fputc('\n', stderr);
    // A plug-in that counted errors is unloaded too: a later compile in the
    // same process must find it in its first state.
    if (verbose())
        veqtmrimsg("", 0, kMsgUnloading, library);
    veqtunload(handle);
}

} // namespace

void emitLoop(Stab *table, Mlist *classList) {
    g_keptBase[0] = '\0';
    if (!veqtnotc)
        veqtcreateTypeCodes(table);
    char *program = veqtg_f.component;
    unsigned char append = veqtg_f.emitOptions & VEQT_EMIT_APPEND;
    int qualifyBefore = veqtgetgatt("updateir") != nullptr ? 1 : 0;
    for (int k = 0; k < VEQT_MAX_EMITTERS && veqtg_f.emitters[k] != nullptr; ++k) {
        if (counted() != 0)
            break;
        if (k == qualifyBefore)
            prepareNames(table);
        veqtg_f.emitOptions = static_cast<unsigned char>((veqtg_f.emitOptions & ~VEQT_EMIT_APPEND) | append);
        runEmitter(table, classList, veqtg_f.emitters[k]);
        veqtg_f.component = program;
    }
}

} // namespace veqfront
