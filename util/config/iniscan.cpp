// The configuration scanner: the files of a list read one after another as
// one input, cut into the grammar's tokens. A NUL ends a file and a carriage
// return before a line feed is dropped. A file that is followed by another
// ends its last line itself, so no line ever runs from one file into the next.
#include "iniparse.h"
#include "configmsg.h"
#include "inigram.h"
#include "iniwords.h"

#include "veq.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace vequt {

namespace {

const IniText kBlank{" ", 1};
const IniText kNewline{"\n", 1};
const IniText kEnd{"", 0};

// Character classes: every byte of every file is looked up, hence a table.
enum CharClass : unsigned char { kSeparator, kName, kOther };

constexpr auto kClasses = [] {
    std::array<CharClass, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        bool name = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        bool separator = c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '=';
        classes[static_cast<size_t>(c)] = name ? kName : separator ? kSeparator : kOther;
    }
    return classes;
}();

bool isNameChar(char c) {
    return kClasses[static_cast<unsigned char>(c)] == kName;
}

bool isOther(char c) {
    return kClasses[static_cast<unsigned char>(c)] == kOther;
}

IniBuffer *newBuffer(size_t capacity) {
    auto *buffer = static_cast<IniBuffer *>(VEQMalloc(offsetof(IniBuffer, data) + capacity + 1));
    if (buffer != nullptr) {
        buffer->older = nullptr;
        buffer->length = 0;
    }
    return buffer;
}

// The file's contents up to its first NUL, carriage returns before line
// feeds dropped, with a NUL after them; NULL when memory is exhausted.
IniBuffer *readContents(FILE *file) {
    struct stat status;
    size_t capacity = 4096;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        capacity = static_cast<size_t>(status.st_size) + 1;
    IniBuffer *buffer = newBuffer(capacity);
    while (buffer != nullptr) {
        if (buffer->length == capacity) {
            capacity *= 2;
            auto *grown = static_cast<IniBuffer *>(VEQRealloc(buffer, offsetof(IniBuffer, data) + capacity + 1));
            if (grown == nullptr) {
                VEQFree(buffer);
                return nullptr;
            }
            buffer = grown;
        }
        char *start = buffer->data + buffer->length;
        size_t count = std::fread(start, 1, capacity - buffer->length, file);
        if (count == 0)
            break;
        if (const void *nul = std::memchr(start, '\0', count)) {
            buffer->length += static_cast<size_t>(static_cast<const char *>(nul) - start);
            break;
        }
        buffer->length += count;
    }
    if (buffer == nullptr)
        return nullptr;
    char *data = buffer->data;
    char *out = static_cast<char *>(std::memchr(data, '\r', buffer->length));
    if (out != nullptr) {
        for (const char *in = out; in < data + buffer->length; ++in)
            if (!(in[0] == '\r' && in + 1 < data + buffer->length && in[1] == '\n'))
                *out++ = *in;
        buffer->length = static_cast<size_t>(out - data);
    }
    data[buffer->length] = '\0';
    return buffer;
}

void reportUnopened(const char *start, size_t length) {
    char *word = copyText({start, length});
    if (word != nullptr) {
        configMessage(kCannotOpen, word);
        VEQFree(word);
    }
}

// The next file of the list that can be read, its path in path; NULL when
// the list is exhausted or memory is (then outOfMemory is set).
IniBuffer *loadNextFile(IniParse *p, char *path) {
    while (p->list != nullptr) {
        const char *start = p->singleFile ? p->list : vequtskipws(p->list);
        if (start == nullptr)
            break;
        const char *end = p->singleFile ? start + std::strlen(start) : wordEnd(start);
        p->list = p->singleFile ? nullptr : end;
        auto length = static_cast<size_t>(end - start);
        char word[kWordBuffer];
        if (length >= sizeof word) {
            reportUnopened(start, length);
            continue;
        }
        std::memcpy(word, start, length);
        word[length] = '\0';
        if (vequtsearchFile(word, path, p->searchVariable) == nullptr) {
            configMessage(kCannotOpen, word);
            continue;
        }
        FILE *file = std::fopen(path, "r");
        if (file == nullptr) {
            configMessage(kCannotOpen, path);
            continue;
        }
        IniBuffer *buffer = readContents(file);
        std::fclose(file);
        if (buffer == nullptr)
            p->outOfMemory = true;
        return buffer;
    }
    p->list = nullptr;
    return nullptr;
}

// True when no file follows the current one; the next file is looked for
// (and opened) once, when the current one's end is reached.
bool isLastFile(IniParse *p) {
    if (!p->nextTried) {
        p->nextTried = true;
        p->next = loadNextFile(p, p->nextPath);
    }
    return p->next == nullptr;
}

void switchToNext(IniParse *p) {
    p->next->older = p->buffers;
    p->buffers = p->next;
    p->next = nullptr;
    p->nextTried = false;
    std::memcpy(p->path, p->nextPath, sizeof p->path);
    p->pos = 0;
    p->line = 1;
    p->lineStart = true;
}

// A backslash at at, then blanks and tabs, then a newline.
bool beginsContinuation(const char *data, size_t at) {
    size_t q = at + 1;
    while (data[q] == ' ' || data[q] == '\t')
        ++q;
    return data[q] == '\n';
}

int scan(IniParse *p, IniText *text) {
    for (;;) {
        const char *data = p->buffers->data;
        size_t length = p->buffers->length;
        size_t pos = p->pos;
        if (pos >= length) {
            bool last = isLastFile(p);
            if (p->outOfMemory)
                return INI_VEQUTINIerror;
            if (!last && p->lineOpen) {
                *text = kNewline;
                ++p->line;
                return INI_NEWLINE;
            }
            if (last) {
                *text = kEnd;
                return INI_YYEOF;
            }
            switchToNext(p);
            continue;
        }
        auto c = static_cast<unsigned char>(data[pos]);
        if (c == ' ' || c == '\t') {
            while (data[pos] == ' ' || data[pos] == '\t')
                ++pos;
            p->pos = pos;
            *text = kBlank;
            return INI_BLANK;
        }
        if (c == '\n') {
            p->pos = pos + 1;
            ++p->line;
            *text = kNewline;
            return INI_NEWLINE;
        }
        if (c == '\\' && beginsContinuation(data, pos)) {
            p->pos = static_cast<size_t>(static_cast<const char *>(std::memchr(data + pos, '\n', length - pos)) - data) + 1;
            ++p->line;
            p->lineStart = true;
            continue;
        }
        if (c == ';' && p->lineStart) {
            const void *newline = std::memchr(data + pos, '\n', length - pos);
            if (newline != nullptr) {
                p->pos = static_cast<size_t>(static_cast<const char *>(newline) - data) + 1;
                ++p->line;
                continue;
            }
            // Without its newline a comment is one only where the file's end ends the line.
            if (!isLastFile(p)) {
                p->pos = length;
                continue;
            }
            if (p->outOfMemory)
                return INI_VEQUTINIerror;
        }
        if (c == '[' && p->lineStart) {
            size_t q = pos + 1;
            while (isNameChar(data[q]))
                ++q;
            if (q > pos + 1 && data[q] == ']') {
                p->pos = q + 1;
                *text = {data + pos, q + 1 - pos};
                return INI_SECTION;
            }
        }
        if (isNameChar(static_cast<char>(c))) {
            size_t q = pos + 1;
            while (isNameChar(data[q]))
                ++q;
            p->pos = q;
            *text = {data + pos, q - pos};
            return INI_ALPHAWORD;
        }
        if (c == '=') {
            p->pos = pos + 1;
            *text = {data + pos, 1};
            return INI_EQUAL;
        }
        size_t q = pos + 1;
        while (isOther(data[q]) && !(data[q] == '\\' && beginsContinuation(data, q)))
            ++q;
        p->pos = q;
        *text = {data + pos, q - pos};
        return INI_WORD;
    }
}

} // namespace

bool openNextFile(IniParse *p) {
    IniBuffer *first = loadNextFile(p, p->path);
    if (first == nullptr)
        return false;
    p->buffers = first;
    p->pos = 0;
    p->line = 1;
    p->lineStart = true;
    return true;
}

int scanToken(IniParse *p, const IniText **text) {
    IniText *slot = &p->recent[p->recentCount++ % (sizeof p->recent / sizeof p->recent[0])];
    int token = scan(p, slot);
    p->lineStart = token == INI_NEWLINE;
    p->lineOpen = token != INI_NEWLINE && token != INI_YYEOF;
    p->lastText = slot;
    *text = slot;
    return token;
}

void freeBuffers(IniParse *p) {
    for (IniBuffer *buffer = p->buffers; buffer != nullptr;) {
        IniBuffer *older = buffer->older;
        VEQFree(buffer);
        buffer = older;
    }
    p->buffers = nullptr;
    if (p->next != nullptr)
        VEQFree(p->next);
    p->next = nullptr;
}

} // namespace vequt
