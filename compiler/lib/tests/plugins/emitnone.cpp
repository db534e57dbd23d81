// Test plug-in that exports neither emitter entry.
#include "emitlog.h"

extern "C" FILE *emitSomethingElse(char *, Entry *entry, Stab *) {
    logCall("none", entry);
    return nullptr;
}
