// Private to the configuration reader: what the parser and the
// configuration lookup do to INI objects beyond the exported operations.
#ifndef VEQU_INIOBJECT_H
#define VEQU_INIOBJECT_H

#include "vequtini.h"

namespace vequt __attribute__((visibility("hidden"))) {

// Makes header the current section of ini under the INI flags: an existing
// section when a flag says so, else a new one, which takes header over.
// header is freed when an existing section is used. NULL when memory is
// exhausted (header freed).
IniSection *openSection(VequtStab *ini, char *header);

// What a symbol's entry kept of the texts it was given.
struct Kept {
    bool key;
    bool value;
};

// Enters key = value into section under the INI flags; a replaced value is
// freed. {false, false} also when memory is exhausted: ok then is false.
Kept addSymbol(IniSection *section, char *key, char *value, bool *ok);

// Frees everything ini holds: key tables, texts and entries; ini is left
// released (no buckets).
void freeIni(VequtStab *ini);

} // namespace vequt

#endif
