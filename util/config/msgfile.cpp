// Message files: a header line whose first three characters prefix every
// id, then lines of an id ("%3s%04i"), a text from the eleventh character
// on and white-space continuation lines. Every read opens the file anew, so
// a changed file is seen at once.
#include "msgfile.h"
#include "vequtini.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vequt {

namespace {

// Lines are read 255 characters at a time; a longer one comes in pieces.
constexpr size_t kLineChars = 255;
// The text starts past the id and the three characters after it.
constexpr size_t kTextColumn = 10;

struct Line {
    char text[kLineChars + 1];
    size_t length;
};

// One line (or piece) with its newline, a carriage return before it
// dropped; false at the end of the file.
bool readLine(FILE *file, Line *line) {
    line->length = 0;
    while (line->length < kLineChars) {
        int c = std::getc(file);
        if (c == EOF)
            break;
        if (c == '\r') {
            int after = std::getc(file);
            if (after == '\n')
                c = after;
            else if (after != EOF)
                std::ungetc(after, file);
        }
        line->text[line->length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line->text[line->length] = '\0';
    return line->length > 0;
}

bool startsHeader(unsigned char c) {
    return std::isalnum(c) || c == '_';
}

bool tryPath(const char *dir, size_t dirLength, const char *name, char *path, size_t size) {
    int written = std::snprintf(path, size, "%.*s/%s", static_cast<int>(dirLength), dir, name);
    return written > 0 && static_cast<size_t>(written) < size && vequtfexists(path);
}

// The current directory, then each directory of DPATH, then of PATH, the
// lists split at ":" and ";".
bool locate(const char *name, char *path, size_t size) {
    if (std::strlen(name) < size && vequtfexists(name)) {
        std::strcpy(path, name);
        return true;
    }
    if (name[0] == '/')
        return false;
    for (const char *variable : {"DPATH", "PATH"}) {
        const char *list = std::getenv(variable);
        while (list != nullptr && *list != '\0') {
            size_t length = std::strcspn(list, ":;");
            if (length > 0 && tryPath(list, length, name, path, size))
                return true;
            list += length;
            if (*list != '\0')
                ++list;
        }
    }
    return false;
}

char escaped(char c) {
    switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '\'':
    case '"':
    case '\\':
    case '?': return c;
    default: return '\0';
    }
}

// Reads through the header to the message's line and its continuations.
int findText(FILE *file, long number, char *text, size_t *textLength, bool *lineEnded) {
    Line line;
    do {
        if (!readLine(file, &line))
            return kMessageMissing;
    } while (line.text[0] == ';' || !startsHeader(static_cast<unsigned char>(line.text[0])));
    char prefix[4] = {};
    for (size_t i = 0; i < 3 && line.text[i] != '\0' && line.text[i] != '\n'; ++i)
        prefix[i] = line.text[i];
    char id[32];
    int idLength = std::snprintf(id, sizeof id, "%3s%04li", prefix, number);
    // The id must end where the number does: 1234 is not the start of 12345.
    do {
        if (!readLine(file, &line))
            return kMessageMissing;
    } while (std::strncmp(line.text, id, static_cast<size_t>(idLength)) != 0 ||
             std::isdigit(static_cast<unsigned char>(line.text[idLength])));
    // A line too short to reach the text's column has an empty text.
    size_t length = line.length > kTextColumn ? line.length - kTextColumn : 0;
    std::memcpy(text, line.text + (length > 0 ? kTextColumn : 0), length);
    while (readLine(file, &line) && line.length > 1 && std::isspace(static_cast<unsigned char>(line.text[0]))) {
        if (length + line.length > kMessageBuffer)
            return kMessageTooLong;
        std::memcpy(text + length, line.text, line.length);
        length += line.length;
    }
    *textLength = length;
    *lineEnded = length > 0 && text[length - 1] == '\n';
    return kMessageRead;
}

} // namespace

int readMessage(char *buffer, size_t bufferLength, long number, const char *fileName, size_t *length,
                bool *lineEnded) {
    char path[4096];
    if (fileName == nullptr || !locate(fileName, path, sizeof path))
        return kMessageFileMissing;
    FILE *file = std::fopen(path, "r");
    if (file == nullptr)
        return kMessageFileMissing;
    char text[kMessageBuffer];
    size_t textLength = 0;
    bool ended = false;
    int status = findText(file, number, text, &textLength, &ended);
    std::fclose(file);
    if (status != kMessageRead)
        return status;
    if (textLength > bufferLength)
        return kMessageTooLong;
    size_t out = 0;
    for (size_t i = 0; i < textLength; ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < textLength && escaped(text[i + 1]) != '\0')
            c = escaped(text[++i]);
        buffer[out++] = c;
    }
    if (out + 2 > bufferLength || out >= kMessageBuffer)
        return kMessageTooLong;
    buffer[out++] = '\n';
    buffer[out] = '\0';
    if (length != nullptr)
        *length = out;
    if (lineEnded != nullptr)
        *lineEnded = ended;
    return kMessageRead;
}

} // namespace vequt
