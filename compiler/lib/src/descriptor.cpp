// Method descriptors: a method's result and argument types as letters from a
// table of C type texts, built in and extended from descriptor files.
#include "internal.h"

#include <cstdio>
#include <cstring>

namespace {

// The warnings of this file, switched on by the global modifier dscwarn.
bool g_warn = false;

// Copies exactly length bytes and adds its own terminator, so a word can be cut out of a longer
// line that is not terminated at that point.
char *copyText(const char *text, size_t length) {
    auto *copy = static_cast<char *>(veqtvqalloc(length + 1, 0));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The type text is both the table key and a field of the record. File rows pass -1 as the size;
// the built-in rows pass real byte sizes.
void addRow(Stab *table, char *type, char *letter, int16_t size) {
    VEQTDescRecord record{type, letter, size};
    veqtaddEntry(table, type, &record);
}

// Reads "type letter" from a line; false unless both words are there.
bool twoWords(const char *line, const char **type, size_t *typeLength, const char **letter, size_t *letterLength) {
    // For the line "  int* I\n", *type points at "int*" with length 4 and *letter at "I" with
    // length 1. Any words after the second are ignored.
    const char *p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    *type = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
        ++p;
    *typeLength = static_cast<size_t>(p - *type);
    while (*p == ' ' || *p == '\t')
        ++p;
    *letter = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
        ++p;
    *letterLength = static_cast<size_t>(p - *letter);
    return *typeLength > 0 && *letterLength > 0;
}

// A file that cannot be opened is skipped; it is reported only when dscwarn is set.
void readFile(Stab *table, const char *file) {
    FILE *stream = std::fopen(file, "r");
    if (stream == nullptr) {
        if (g_warn)
            veqtmriwarn(veqtfilePath, 0, veqcimpl::kMsgFileMissing, file);
        return;
    }
    // Lines are read in bounded pieces; one longer than the buffer is a bad line.
    char line[1024];
    long number = 0;
    while (std::fgets(line, sizeof line, stream) != nullptr) {
        ++number;
        // A line counts as whole if its newline arrived or the stream hit end of file, which
        // covers a last line with no newline. For a 1500-byte line, fgets returns 1023 bytes with
        // no newline, the rest up to the newline is discarded, and the line is reported once as
        // bad.
        bool whole = std::strchr(line, '\n') != nullptr || std::feof(stream);
        if (!whole) {
            int c;
            while ((c = std::fgetc(stream)) != EOF && c != '\n') {
            }
        }
        const char *type;
        const char *letter;
        size_t typeLength;
        size_t letterLength;
        if (!whole || !twoWords(line, &type, &typeLength, &letter, &letterLength)) {
            if (g_warn)
                veqtmriwarn(file, number, veqcimpl::kMsgDescBadLine);
            continue;
        }
        char *typeCopy = copyText(type, typeLength);
        // The first row for a type stays, so a later duplicate is dropped and its key copy is
        // freed. The letter is copied only after this check.
        if (veqtgetEntry(table, typeCopy) != nullptr) {
            if (g_warn)
                veqtmriwarn(veqtfilePath, 0, veqcimpl::kMsgDescDuplicate, typeCopy);
            veqtvqfree(typeCopy, nullptr);
            continue;
        }
        addRow(table, typeCopy, copyText(letter, letterLength), -1);
    }
    std::fclose(stream);
}

// The letter of a type text; its direction letter through *direction.
const char *letterOf(Stab *table, const char *text, char *direction) {
    *direction = 'i';
    const char *blank = std::strchr(text, ' ');
    const char *type = text;
    if (blank != nullptr) {
        size_t length = static_cast<size_t>(blank - text);
        if (length == 5 && std::strncmp(text, "INOUT", 5) == 0)
            *direction = 'b';
        else if (length == 3 && std::strncmp(text, "OUT", 3) == 0)
            *direction = 'o';
        type = blank + 1;
    }
    auto *record = static_cast<VEQTDescRecord *>(veqtgetEntry(table, type));
    if (record != nullptr)
        return record->letter;
    if (g_warn)
        veqtmriwarn(veqtfilePath, 0, veqcimpl::kMsgDescUnknownType, type);
    // An unknown type is stored with the letter "?", so later lookups of it find a row and do not
    // warn again.
    addRow(table, copyText(type, std::strlen(type)), copyText("?", 1), -1);
    return "?";
}

// Appends text to the descriptor; false when the buffer is full.
bool append(char *buffer, size_t size, size_t *used, const char *text) {
    size_t length = std::strlen(text);
    if (*used + length >= size)
        return false;
    std::memcpy(buffer + *used, text, length + 1);
    *used += length;
    return true;
}

} // namespace

namespace veqcimpl {

// Only the warning switch is reset; table rows are kept in the caller's table.
void resetDescriptors() {
    g_warn = false;
}

} // namespace veqcimpl

void veqtsetDefaultDesc(Stab *table) {
    // Pointer rows take the host pointer size and long takes sizeof(long); the other sizes are
    // fixed.
    constexpr int16_t kPointer = static_cast<int16_t>(sizeof(void *));
    static const struct {
        const char *type;
        const char *letter;
        int16_t size;
    } rows[] = {
        {"char", "c", 1},          {"char*", "C", kPointer}, {"double", "d", 8},      {"double*", "D", kPointer},
        {"float", "f", 4},         {"float*", "F", kPointer}, {"int", "i", 4},        {"int*", "I", kPointer},
        {"long", "l", static_cast<int16_t>(sizeof(long))},    {"long*", "L", kPointer}, {"short", "s", 2},
        {"short*", "S", kPointer}, {"va_list", "x", kPointer}, {"void", "v", 0},       {"void*", "V", kPointer},
    };
    // The rows point at static strings, which is why the const is cast away.
    for (const auto &row : rows)
        addRow(table, const_cast<char *>(row.type), const_cast<char *>(row.letter), row.size);
}

void veqtreadDescFile(Stab *table, const char *fileList) {
    // The switch is set again on every call from the global attribute, so it also covers letterOf
    // lookups made after this call.
    g_warn = veqtgetgatt("dscwarn") != nullptr;
    char word[VEQT_PATH_SIZE];
    // veqtnextword yields one word per pass and returns null after the last; empty words are
    // skipped.
    for (const char *rest = fileList; rest != nullptr;) {
        rest = veqtnextword(rest, word);
        if (word[0] != '\0')
            readFile(table, word);
    }
}

// A quoted, versioned call with major 1, minor 2, an int result and arguments "char*" (direction
// 2) and "double", with direction on, produces "\"1$2$i$oC$id\"". A missing version attribute
// becomes "0".
char *veqtgetDesc(Stab *table, Entry *cls, Entry *method, char *buffer, size_t size, int quoted, int direction,
                  int versioned) {
    // A zero size returns before buffer[0] is written.
    if (size == 0)
        return nullptr;
    size_t used = 0;
    buffer[0] = '\0';
    char dir;
    bool fits = !quoted || append(buffer, size, &used, "\"");
    if (versioned) {
        const char *major = veqtgetatt(cls, "majorversion");
        const char *minor = veqtgetatt(cls, "minorversion");
        fits = fits && append(buffer, size, &used, major != nullptr ? major : "0") &&
               append(buffer, size, &used, "$") && append(buffer, size, &used, minor != nullptr ? minor : "0") &&
               append(buffer, size, &used, "$");
    }
    const char *result = method->u.method.returnText != nullptr ? method->u.method.returnText : "void";
    fits = fits && append(buffer, size, &used, letterOf(table, result, &dir));
    // The loop stops at the first append that fails. The function then returns null, even though
    // the buffer holds a partial descriptor.
    for (Entry *arg = method->u.method.args; fits && arg != nullptr; arg = arg->u.decl.next) {
        const char *typeText = arg->u.decl.typeText != nullptr ? arg->u.decl.typeText : "";
        char directed[VEQT_MSGBUF_SIZE];
        const char *lookup = typeText;
        // Direction 2 is looked up as "OUT type" and 3 as "INOUT type". A type text that already
        // has a blank is looked up as it stands.
        if (std::strchr(typeText, ' ') == nullptr && (arg->u.decl.direction == 2 || arg->u.decl.direction == 3)) {
            std::snprintf(directed, sizeof directed, "%s %s", arg->u.decl.direction == 2 ? "OUT" : "INOUT",
                          typeText);
            lookup = directed;
        }
        const char *letter = letterOf(table, lookup, &dir);
        // Only argument directions are written; the direction found for the result is ignored.
        char directionText[2] = {dir, '\0'};
        fits = append(buffer, size, &used, "$") && (!direction || append(buffer, size, &used, directionText)) &&
               append(buffer, size, &used, letter);
    }
    if (fits && quoted)
        fits = append(buffer, size, &used, "\"");
    return fits ? buffer : nullptr;
}
