// The check emitter "chk": writes no file; for each class it checks the
// class, its methods and their modifiers and reports what is wrong. An
// error it counts stops the emitters that run after it.
#include "chk.h"

extern "C" __attribute__((visibility("default"))) FILE *emitVL(char *, Entry *entry, Stab *) {
    if (entry == nullptr || entry->type != VEQTClassE)
        return nullptr;
    if (veqtgetgatt("csc") != nullptr || veqtnotc)
        return nullptr;
    veqchk::ClassState state;
    veqchk::setUp(&state, entry);
    veqchk::checkClass(&state);
    veqchk::checkModifiers(&state);
    veqchk::tearDown(&state);
    return nullptr;
}
