// STUB: an interim emit loop that runs each requested plug-in over the class
// list through veqtdymain (begin, entries, end) and unloads it. Later work
// replaces it with the full loop (TypeCodes, qualified names, the output
// base of each entry, freestab, verbose progress).
#include "front.h"

namespace veqfront {

void emitLoop(Stab *table, Mlist *classList) {
    char *program = veqtg_f.component;
    char base[VEQT_PATH_SIZE];
    std::snprintf(base, sizeof base, "%s", veqtoutPath);
    unsigned char append = veqtg_f.emitOptions & VEQT_EMIT_APPEND;
    for (int k = 0; k < VEQT_MAX_EMITTERS && veqtg_f.emitters[k] != nullptr; ++k) {
        if (veqtg_f.errorCount + veqtg_f.fatalCount + veqtg_f.internalCount != 0)
            break;
        const char *library = veqtg_f.emitters[k];
        void *handle = nullptr;
        VEQTEmitFn emitter = veqtloadEmitter(library, &handle, lex.line);
        veqtg_f.emitOptions = static_cast<unsigned char>((veqtg_f.emitOptions & ~VEQT_EMIT_APPEND) | append);
        for (Mlist *node = classList; node != nullptr; node = node->next) {
            int flags = (node == classList ? VEQT_FIRST_ENTRY : 0) | (node->next == nullptr ? VEQT_LAST_ENTRY : 0);
            std::snprintf(veqtoutPath, VEQT_PATH_SIZE, "%s", base);
            if (veqtg_f.errorCount + veqtg_f.fatalCount + veqtg_f.internalCount == 0)
                veqtdymain(veqtoutPath, node->entry, emitter, library, flags, const_cast<char *>(whatString()), table);
        }
        if (veqtg_f.errorCount + veqtg_f.fatalCount + veqtg_f.internalCount == 0)
            veqtunload(handle);
        veqtg_f.component = program;
    }
}

} // namespace veqfront
