// Texts of the numbered messages (set 1). Numbers and inserts are fixed by
// the callers; keep the inserts' conversions in step with them.
#include "msgtable.h"

namespace veqcimpl {

const MessageText kMessages[] = {
    {29, "Cannot find the file \"%s\".\n"},
    {31, "The string arena is full at %lu bytes; give a larger buffer size (-S).\n"},
    {32, "The disk is full: the output file could not be written completely.\n"},
    {33, "The compile was interrupted after errors.\n"},
    {34, "The compile was stopped; its output is removed.\n"},
    {35, "\"%s\" is introduced both by \"%s\" and by \"%s\".\n"},
    {50, "The output file would overwrite the source file.\n"},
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
    {107, "The emitter library \"%s\" exports neither \"emitVL\" nor \"emit\".\n"},
    {110, "The token \"%s\" is longer than %d characters.\n"},
    {116, "The compile was stopped by a signal.\n"},
    {117, "The compile was interrupted.\n"},
    {300, "The path \"%s\" is longer than %d characters.\n"},
};

const size_t kMessageCount = sizeof kMessages / sizeof kMessages[0];

const char *builtinMessage(int number) {
    for (const MessageText &m : kMessages)
        if (m.number == number)
            return m.text;
    return nullptr;
}

} // namespace veqcimpl
