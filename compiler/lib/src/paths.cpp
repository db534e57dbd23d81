// File names: extensions, base names, the source and output names of a
// compile, and the search of a file along a directory list. Every result
// lives in a VEQT_PATH_SIZE buffer; a longer path is refused (fatal 900).
#include "internal.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

char veqtfilePath[VEQT_PATH_SIZE];
char veqtfileStem[VEQT_PATH_SIZE];
char veqtoutPath[VEQT_PATH_SIZE];

namespace {

// The source file named at the start of a compile; during emission
// veqtfilePath holds the output base instead.
char g_sourcePath[VEQT_PATH_SIZE];
char g_basename[VEQT_PATH_SIZE];

bool isSeparator(char c) {
    return c == ';' || c == ':' || std::isspace(static_cast<unsigned char>(c));
}

const char *filePart(const char *path) {
    const char *slash = veqtdbcsStrrchr(path, '/');
    if (slash == nullptr)
        slash = veqtdbcsStrrchr(path, '\\');
    return slash == nullptr ? path : slash + 1;
}

} // namespace

namespace veqcimpl {

void copyPath(char *dst, const char *src) {
    size_t length = std::strlen(src);
    if (length >= VEQT_PATH_SIZE)
        veqtmrifatal("", 0, kMsgPathTooLong, src, VEQT_PATH_SIZE - 1);
    std::memmove(dst, src, length + 1);
}

const char *sourcePath() {
    return g_sourcePath;
}

void resetPaths() {
    veqtfilePath[0] = '\0';
    veqtfileStem[0] = '\0';
    veqtoutPath[0] = '\0';
    g_sourcePath[0] = '\0';
    forgetSourceIdentity();
}

} // namespace veqcimpl

int veqtremoveExt(const char *path, const char *extension, char *result) {
    veqcimpl::copyPath(result, path);
    char *dot = veqtdbcsStrrchr(result, '.');
    if (dot != nullptr && strcasecmp(dot + 1, extension) == 0) {
        *dot = '\0';
        return 1;
    }
    return 0;
}

void veqtaddExt(const char *path, const char *extension, char *result) {
    const char *dot = std::strchr(extension, '.') != nullptr ? "" : ".";
    size_t length = std::strlen(path) + std::strlen(dot) + std::strlen(extension);
    if (length >= VEQT_PATH_SIZE) {
        char shown[VEQT_PATH_SIZE];
        std::snprintf(shown, sizeof shown, "%s", path);
        veqtmrifatal("", 0, veqcimpl::kMsgPathTooLong, shown, VEQT_PATH_SIZE - 1);
    }
    // path may be result itself: join in a buffer first.
    char joined[VEQT_PATH_SIZE];
    size_t used = 0;
    for (const char *part : {path, dot, extension}) {
        size_t n = std::strlen(part);
        std::memcpy(joined + used, part, n);
        used += n;
    }
    joined[used] = '\0';
    std::memcpy(result, joined, used + 1);
}

char *veqtbasename(const char *path) {
    veqcimpl::copyPath(g_basename, filePart(path));
    return g_basename;
}

void veqtcalcFileName(const char *path, const char *otherPath, const char *extension) {
    bool havePath = path != nullptr && *path != '\0';
    bool haveOther = otherPath != nullptr && *otherPath != '\0';
    if (havePath && haveOther)
        veqtmrifatal("", 0, veqcimpl::kMsgBothFiles, path, otherPath);
    if (!havePath && !haveOther)
        veqtmrifatal("", 0, veqcimpl::kMsgNoFile);
    if (extension == nullptr)
        extension = "";
    char work[VEQT_PATH_SIZE];
    if (havePath) {
        if (*extension == '\0' || veqtfexists(path)) {
            veqcimpl::copyPath(veqtfilePath, path);
        } else {
            veqtremoveExt(path, extension, work);
            veqtaddExt(work, extension, veqtfilePath);
        }
        veqtremoveExt(filePart(path), extension, veqtfileStem);
    } else {
        veqcimpl::copyPath(veqtfilePath, otherPath);
        veqcimpl::copyPath(veqtfileStem, filePart(otherPath));
    }
    // Naming the source (with its extension) is what the front end does at
    // its start; the emit loop names output bases without one.
    if (*extension != '\0') {
        veqcimpl::copyPath(g_sourcePath, veqtfilePath);
        veqcimpl::forgetSourceIdentity();
    }
}

char *veqtsearchFile(const char *name, char *result, const char *variable) {
    result[0] = '\0';
    if (name == nullptr || *name == '\0')
        return nullptr;
    if (std::strlen(name) < VEQT_PATH_SIZE && veqtfexists(name)) {
        veqcimpl::copyPath(result, name);
        return result;
    }
    if (name[0] == '/')
        return nullptr;
    const char *list = variable == nullptr ? nullptr : std::getenv(variable);
    char word[VEQT_PATH_SIZE];
    char candidate[VEQT_PATH_SIZE];
    const char *rest = list;
    while (rest != nullptr && *rest != '\0') {
        rest = veqtnextword(rest, word);
        if (word[0] == '\0')
            continue;
        int length = std::snprintf(candidate, sizeof candidate, "%s%c%s", word, '/', name);
        if (length < 0 || length >= static_cast<int>(sizeof candidate))
            continue;
        if (veqtfexists(candidate)) {
            veqcimpl::copyPath(result, candidate);
            return result;
        }
    }
    return nullptr;
}

int veqtfexists(const char *path) {
    return access(path, R_OK) == 0 ? 1 : 0;
}

int veqtwriteaccess(const char *path) {
    return access(path, W_OK) == 0 ? 1 : 0;
}

char *veqtnextword(const char *list, char *word) {
    word[0] = '\0';
    if (list == nullptr)
        return nullptr;
    // Leading separators never make an empty word (an empty directory would
    // otherwise turn a search into one from the root).
    const char *p = list;
    while (*p != '\0' && isSeparator(*p))
        ++p;
    size_t out = 0;
    while (*p != '\0' && !isSeparator(*p)) {
        int width = veqtisDbcs(static_cast<unsigned char>(*p)) && p[1] != '\0' ? 2 : 1;
        if (out + static_cast<size_t>(width) < VEQT_PATH_SIZE) {
            std::memcpy(word + out, p, static_cast<size_t>(width));
            out += static_cast<size_t>(width);
        }
        p += width;
    }
    word[out] = '\0';
    return veqtskipws(p);
}

char *veqtskipws(const char *text) {
    if (text == nullptr)
        return nullptr;
    while (*text != '\0' && isSeparator(*text))
        ++text;
    return *text == '\0' ? nullptr : const_cast<char *>(text);
}
