// Passthru statements: the name checked and split into language, extension
// and placement, the body's literals unescaped and joined, and the entry
// linked once per name and placement into its interface's passthru chain.
#include "front.h"

#include <cstring>

namespace veqfront {

namespace {

// The literal without its escapes, with a final newline.
char *unescape(const char *piece) {
    // Counts quotes to decide whether a trailing escaped quote is kept. When the literal ends in
    // \" and holds an even number of quotes, the final quote is left out.
    size_t length = std::strlen(piece);
    size_t quotes = 0;
    for (const char *p = piece; *p != '\0'; ++p)
        quotes += *p == '"' ? 1 : 0;
    bool endsEscaped = length >= 2 && piece[length - 1] == '"' && piece[length - 2] == '\\';
    if (endsEscaped && (quotes + 1) % 2 == 1) // an odd number of pieces between quotes
        --length;
    // Two bytes beyond the length leave room for an added newline and the terminator.
    auto *out = static_cast<char *>(veqtvqalloc(length + 2, 0));
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        // A backslash directly before a quote is dropped; for example, a\"b becomes a"b.
        if (piece[i] == '\\' && i + 1 < length && piece[i + 1] == '"')
            continue;
        out[n++] = piece[i];
    }
    if (n == 0 || out[n - 1] != '\n')
        out[n++] = '\n';
    out[n] = '\0';
    return out;
}

bool hasAfter(const Entry *passthru) { return veqtgetap(passthru->modifiers, "after") != nullptr; }

void reportSecond(const char *name, const char *when) {
    // Dots in the entry name become underscores in the warning, as in the source name, and the
    // placement is appended directly.
    char *shown = joinTexts(name, when);
    for (char *p = shown; *p != '\0'; ++p)
        if (*p == '.')
            *p = '_';
    char *insert = veqtstringFmt("Passthru \"%s\"", shown);
    veqtmriwarn(lex.currentFile, lex.line, kMsgSecondPassthru, insert);
    veqtvqfree(shown, insert, nullptr);
}

} // namespace

void passthruNamed(const char *name) {
    // A name without an underscore cannot be split into language and extension, so it is rejected.
    if (name == nullptr || std::strchr(name, '_') == nullptr)
        rejectAsSyntaxError(name != nullptr ? name : "");
}

// Joins each body literal onto the text built so far. The old text and the unescaped piece are
// freed after joining.
char *passthruText(char *text, const char *piece) {
    char *unescaped = unescape(piece != nullptr ? piece : "");
    if (text == nullptr)
        return unescaped;
    char *joined = joinTexts(text, unescaped);
    veqtvqfree(text, unescaped, nullptr);
    return joined;
}

void makePassthru(const char *name, const char *body) {
    // '<language>_<extension>[_<when>]' names the entry '<language>.<extension>'.
    const char *first = std::strchr(name, '_');
    if (first == nullptr)
        return;
    // For example, "c_h_after" gives entry "c.h" with the modifier "after", and "c_h" gives "c.h"
    // with no modifier.
    const char *second = std::strchr(first + 1, '_');
    size_t languageLength = static_cast<size_t>(first - name);
    size_t extensionLength = second != nullptr ? static_cast<size_t>(second - first - 1) : std::strlen(first + 1);
    const char *when = second != nullptr ? second + 1 : "";
    auto *entryName = static_cast<char *>(veqtvqalloc(languageLength + extensionLength + 2, 0));
    std::memcpy(entryName, name, languageLength);
    entryName[languageLength] = '.';
    std::memcpy(entryName + languageLength + 1, first + 1, extensionLength);
    entryName[languageLength + 1 + extensionLength] = '\0';

    // The entry is made, and its modifier and body set, even when there is no interface to link it
    // into.
    Entry *p = makeTableEntry(entryName, VEQTPassthruE, nullptr);
    veqtvqfree(entryName, nullptr);
    if (when[0] != '\0')
        p->modifiers = veqtattalloc(veqtstab->arena, when, nullptr);
    if (body != nullptr && body[0] != '\0')
        p->comment = copyText(body);

    Entry *interface = parse.currentInterface;
    if (interface == nullptr)
        return;
    // Walks to the end of the chain. Names are compared as pointers, and a match needs the same
    // name and the same presence of "after"; a match is warned about and not linked.
    Entry **link = &interface->u.cls.passthrus;
    for (; *link != nullptr; link = &(*link)->u.passthru.nextPassthru)
        if ((*link)->name == p->name && hasAfter(*link) == hasAfter(p)) {
            reportSecond(p->name, when);
            return;
        }
    *link = p;
}

} // namespace veqfront
