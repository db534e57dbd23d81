// Texts of the numbered messages (set 1). Numbers and inserts are fixed by
// the callers; keep the inserts' conversions in step with them.
#include "msgtable.h"

namespace veqcimpl {

// Each entry pairs a message number with its printf-style text. msggen writes the entries in this
// order as gencat lines under set 1, escaping newline, tab, backslash and quote, so the catalog
// and the fallback texts stay identical. Every conversion (%s, %d, %ld, %lu, %c) must match the
// type the caller passes for that number, since catalog and built-in texts are used with the same
// arguments.
const MessageText kMessages[] = {
    {2, "A comment is longer than the buffer size allows; give a larger buffer size (-S).\n"},
    {6, "The input ends in the middle of a definition.\n"},
    {29, "Cannot find the file \"%s\".\n"},
    {31, "The string arena is full at %lu bytes; give a larger buffer size (-S).\n"},
    {32, "The disk is full: the output file could not be written completely.\n"},
    {33, "The compile was interrupted after errors.\n"},
    {34, "The compile was stopped; its output is removed.\n"},
    {35, "\"%s\" is introduced both by \"%s\" and by \"%s\".\n"},
    {50, "The output file would overwrite the source file.\n"},
    {51, "rmstar: a class type without a star cannot lose one; its name is used alone.\n"},
    {52, "The type \"%s\" has no descriptor letter; \"?\" is used.\n"},
    {53, "The type \"%s\" already has a descriptor letter; the new one is ignored.\n"},
    {54, "A descriptor line needs a type and a letter.\n"},
    {56, "Out of memory: %lu bytes could not be allocated.\n"},
    {57, "%s, %s, version %s\n"},
    {58, "Part of the VEQ developer toolkit.\n"},
    {59, "\n"},
    {60, "Build information:\n"},
    {61, "Source level of this program:\n"},
    {62, "    sources of %s, %s\n"},
    {63, "    built on %s\n"},
    {64, "Give either the source file \"%s\" or the input file \"%s\", not both.\n"},
    {65, "No source file was given.\n"},
    {66, "Unknown entry type %d.\n"},
    {67, "%s: cannot remove the file \"%s\".\n"},
    {68, "Removed the file \"%s\".\n"},
    {77, "\"%s\" is already defined in the scope \"%s\".\n"},
    {82, "An operation should not have both \"functionprefix\" and \"externalprefix\".\n"},
    {86, "\"%s\" does not name a type.\n"},
    {87, "The parent \"%s\" is not a defined interface.\n"},
    {89, "The parent interface \"%s\" is named twice.\n"},
    {95, "A scope was closed that was never opened.\n"},
    {96, "More than 64 names are nested.\n"},
    {100, "Unknown option -%c; the run ends.\n"},
    {107, "The emitter library \"%s\" exports neither \"emitVL\" nor \"emit\".\n"},
    {109, "The line comment \"%s\" is longer than %d characters.\n"},
    {110, "The token \"%s\" is longer than %d characters.\n"},
    {111, "A double-byte character may stand only in comments and literals.\n"},
    {116, "The compile was stopped by a signal.\n"},
    {117, "The compile was interrupted.\n"},
    {118, "The input holds no definition.\n"},
    {119, "%s at \"%s\".\n"},
    {120, "A module cannot be nested in an interface, and a comment may stand only after a semicolon or a brace.\n"},
    {121, "\"%s\" may be used only inside an interface.\n"},
    {124, "The buffer size %ld given with -S is negative; the size is unchanged.\n"},
    {125, "The buffer size %ld given with -C is negative; the size is unchanged.\n"},
    {148, "The type name \"int\" is not IDL; use long or short.\n"},
    {160, "Errors counted: %d.\n"},
    {210, "\"%s\": a typedef of VEQFOREIGN may declare one name only.\n"},
    {211, "\"%s\": a typedef of VEQFOREIGN needs the modifier impctx.\n"},
    {212, "The instance data of \"%s\" are aligned to %d bytes, not to their natural alignment; give the interface the modifier align.\n"},
    {213, "\"%s\" is declared but never completely defined.\n"},
    {214, "An entry of type %ld has no TypeCode.\n"},
    {215, "The union member \"%s\" has no TypeCode.\n"},
    {216, "%d errors were found while TypeCodes were made.\n"},
    {219, "\">>\" cannot close two brackets; write \"> >\".\n"},
    {221, "The class name \"%s\" is qualified as \"%s\".\n"},
    {222, "The class name \"%s\" is used unqualified as \"%s\".\n"},
    {244, "The parent interface \"%s\" is only forward-declared.\n"},
    {277, "The DLL name \"%s\" differs from the DLL name \"%s\" given before in this file.\n"},
    {900, "The path \"%s\" is longer than %d characters.\n"},
    {901, "The text written for \"%s\" is longer than %d characters.\n"},
    {902, "The library \"%s\" named by \"attfn\" in a #pragma is not loaded; give it with -m attfn.\n"},
};

// The count is taken here, where the array's bound is known; the header declares kMessages without
// a bound, so sizeof would not compile there. Adding or removing an entry updates the count with
// no other change.
const size_t kMessageCount = sizeof kMessages / sizeof kMessages[0];

// A linear scan over the whole table: it does not rely on the numbers being sorted, and with a
// duplicate number the first entry wins.
const char *builtinMessage(int number) {
    for (const MessageText &m : kMessages)
        if (m.number == number)
            return m.text;
    // Numbers absent from the table fall through to nullptr, e.g. 55, which lies between 54 and
    // 56; callers can thus tell an unknown number from an empty text.
    return nullptr;
}

} // namespace veqcimpl
