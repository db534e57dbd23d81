// Framing pieces of generated files: passthru blocks of a class, include
// guard names, guarded short-name macros, the strict-IDL block, forwarding
// files of obsolete emitter keys, modifier listings and class warnings.
#include "emitlib.h"
#include "internal.h"
#include "veqtemit.h"
#include "vequputf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

using veqcimpl::EmitText;

// Room for the value of a short-name macro, terminator included.
constexpr size_t kShortValueSize = 520;
// Room for a class warning; longer texts are cut.
constexpr size_t kWarningSize = 260;

// Lets nullable names and extensions go straight into %s formats and strcmp without a null check
// at each use.
const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// Leading blanks, tabs and double-byte blanks (0x8140) of a passthru body.
const char *skipBlanks(const char *text) {
    // Blanks, tabs and double-byte blanks are skipped in any mix until another byte appears. The
    // result points into the same string; nothing is copied. The pair 0x81 0x40 counts as a blank
    // only when 0x81 is a lead byte for veqtisDbcs, so in a single-byte code page those bytes stay
    // as text. text[1] is read only after text[0] proved to be 0x81, never the terminator.
    for (;;) {
        if (*text == ' ' || *text == '\t')
            ++text;
        else if (static_cast<unsigned char>(text[0]) == 0x81 && static_cast<unsigned char>(text[1]) == 0x40 &&
                 veqtisDbcs(0x81))
            text += 2;
        else
            return text;
    }
}

// A passthru matches only when it has a body and its name equals key exactly. A null modifier
// accepts any such passthru; otherwise that modifier must be present among the passthru's
// modifiers, whatever its value.
bool passthruMatches(Entry *passthru, const char *key, const char *modifier) {
    if (passthru->comment == nullptr || passthru->name == nullptr || std::strcmp(passthru->name, key) != 0)
        return false;
    return modifier == nullptr || veqtgetAtt(passthru->modifiers, modifier, nullptr) != nullptr;
}

} // namespace

// Only the first matching passthru of the class is written, followed by return 1; with no match
// nothing is written and 0 comes back, so the caller can tell whether the block exists. The header
// comment names the key and the position: a null modifier shows as "", and "!after" shows as
// "before".
int veqtemitPassthru(FILE *stream, Entry *cls, const char *key, int mode, const char *modifier) {
    for (Entry *p = cls->u.cls.passthrus; p != nullptr; p = p->u.passthru.nextPassthru) {
        if (!passthruMatches(p, key, modifier)) continue;
        // Mode 2 strips only the blanks before the body's first character; every other mode writes
        // the body exactly as stored.
        const char *text = mode == 2 ? skipBlanks(p->comment) : p->comment;
        const char *shown = modifier == nullptr                    ? ""
                            : std::strcmp(modifier, "!after") == 0 ? "before"
                                                                   : modifier;
        veqtfullComment(stream, "Passthru lines: File: \"%s\", \"%s\"", key, shown);
        vequputf(stream, "%s", text);
        return 1;
    }
    return 0;
}

// The guard is written into the caller's buffer with capacity VEQT_EMIT_TEXT_SIZE, and the class
// name and line are bound for any overflow report. With veqtclsname giving "Dog" and extension
// "h", the result is "VEQ_Dog_h". Returning the buffer lets a call stand directly as a format
// argument.
char *veqtincludeOnce(Entry *cls, const char *extension, char *buffer) {
    EmitText out;
    veqcimpl::textFixed(out, buffer, VEQT_EMIT_TEXT_SIZE, cls->name, static_cast<long>(cls->line));
    veqcimpl::textFormat(out, "VEQ_%s_%s", orEmpty(veqtclsname(cls)), orEmpty(extension));
    return buffer;
}

// The value is formatted into a local buffer, and a value that does not fit is reported through
// textTooLong with the entry's name and line. One leading underscore is dropped for the guard name
// m, while the define uses the full name n. For "foo", the block tests _foo and __foo and defines
// _foo. For "_foo", it tests the same two names, guards with VEQGD_foo and defines __foo. If
// either name is already defined, both are undefined and VEQGD_m is set, so no short name is
// defined at all.
void veqtshortDefine(FILE *stream, Entry *entry, const char *format, ...) {
    char value[kShortValueSize];
    va_list values;
    va_start(values, format);
    int length = vequvsnputf(value, sizeof value, format, values);
    va_end(values);
    // A cut value would define a wrong macro.
    if (length < 0 || static_cast<size_t>(length) >= sizeof value)
        veqcimpl::textTooLong(entry->name, static_cast<long>(entry->line), sizeof value);
    const char *n = orEmpty(entry->name);
    const char *m = n[0] == '_' ? n + 1 : n;
    vequputf(stream,
             "#ifndef VEQGD_%s\n"
             "    #if (defined(_%s) || defined(__%s))\n"
             "        #undef _%s\n        #undef __%s\n"
             "        #define VEQGD_%s 1\n"
             "    #else\n"
             "        #define _%s %s\n"
             "    #endif /* _%s */\n"
             "#endif /* VEQGD_%s */\n",
             m, m, m, m, m, m, n, value, n, m);
}

void veqtstrictidl(FILE *stream) {
    // The block is written only when stars are not added to declarations. With veqtaddstar set,
    // nothing is emitted.
    if (veqtaddstar) return;
    veqtfullComment(
        stream, "%s",
        "The VEQ_STRICT_IDL macro means that we can ignore stars\nin our declarations of objects.");
    vequputs("#define VEQ_STRICT_IDL 1\n\n", stream);
}

// Modules are passed to veqtemitModule. Any type other than module or class returns nullptr, and
// no file is opened. For a class, the file for the old extension holds only an include of
// "<stem>.<newExtension>". That include is wrapped in the new extension's guard, so including the
// old file after the new one adds nothing. The stream is returned still open for the caller to
// finish and close.
FILE *veqtobseleteHeaderFile(const char *base, Entry *entry, const char *extension,
                             const char *newExtension) {
    if (entry->type == VEQTModuleE) return veqtemitModule(base, entry, extension);
    if (entry->type != VEQTClassE) return nullptr;
    FILE *stream = veqtopenEmitFileVL(base, extension);
    char guard[VEQT_EMIT_TEXT_SIZE];
    veqtincludeOnce(entry, newExtension, guard);
    vequputf(stream, "\n#ifndef %s\n", guard);
    veqtfullComment(stream,
                    "The %s emitter simply includes the .%s file now.\n"
                    "And can be removed from you VQEMIT environment and your source files.",
                    extension, newExtension);
    vequputf(stream, "\n#include <%s.%s>\n", veqtfileStem, newExtension);
    vequputf(stream, "\n#endif       /* %s */\n", guard);
    return stream;
}

int veqtlistAttribute(FILE *stream, int position, AttNode *node, const char *indent, int withValues,
                      int newlineFirst, int commaFirst) {
    // Skipped, with 0 returned, are nameless nodes, veqcopyright, and a descriptor whose value is
    // the quoted placeholder "----". This lets a caller advance position only for modifiers
    // actually written.
    if (node == nullptr || node->name == nullptr || node->name[0] == '\0' ||
        std::strcmp(node->name, "veqcopyright") == 0 ||
        (std::strcmp(node->name, "descriptor") == 0 && node->value != nullptr &&
         std::strcmp(node->value, "\"----\"") == 0))
        return 0;
    // A comma precedes every written modifier except the one at position 0, unless commaFirst asks
    // for one there too. Traced with newlineFirst off, positions 0 to 3 give "a, b, " then a
    // newline and indent, then "c, d".
    if (commaFirst || position > 0) vequputs(", ", stream);
    // Two modifiers a line.
    if ((newlineFirst && position == 0) || (position != 0 && position % 2 == 0))
        vequputf(stream, "\n%s", orEmpty(indent));
    vequputs(node->name, stream);
    // Values are written as stored, quotes included, and only when withValues is set.
    if (withValues && node->value != nullptr) vequputf(stream, " = %s", node->value);
    return 1;
}

// The text is cut to 260 bytes without an error. It is then passed through "%s", so a percent sign
// in it is not read as a conversion by veqtwarnVL. The warning names the class's file stem but the
// entry's line.
void veqtscmsg(Entry *cls, Entry *entry, const char *format, ...) {
    char text[kWarningSize];
    va_list values;
    va_start(values, format);
    vequvsnputf(text, sizeof text, format, values);
    va_end(values);
    veqtwarnVL(cls->u.cls.fileStem, static_cast<long>(entry->line), "%s", text);
}
