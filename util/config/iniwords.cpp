// Words of file lists (separated by white space and ";", double-byte
// characters never separating) and the search of a file along the
// directories of an environment variable.
#include "iniwords.h"
#include "vequdbcs.h"
#include "vequtini.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Candidates must fit a 255-byte path buffer with their NUL.
constexpr size_t kLongestCandidate = 254;

bool isSeparator(unsigned int value) {
    return value == ';' || (value < 256 && std::isspace(static_cast<int>(value)));
}

// Copies the candidate into path and tests it; too long a candidate is not tried.
bool tryCandidate(char *path, const char *dir, size_t dirLength, const char *name) {
    size_t nameLength = std::strlen(name);
    size_t length = dir != nullptr ? dirLength + 1 + nameLength : nameLength;
    if (length > kLongestCandidate)
        return false;
    char *out = path;
    if (dir != nullptr) {
        std::memcpy(out, dir, dirLength);
        out += dirLength;
        *out++ = '/';
    }
    std::memcpy(out, name, nameLength + 1);
    return vequtfexists(path) != 0;
}

} // namespace

namespace vequt {

const char *wordEnd(const char *text) {
    char *cursor = const_cast<char *>(text);
    while (*cursor != '\0') {
        char *start = cursor;
        if (isSeparator(vequdbcsScan(&cursor)))
            return start;
    }
    return cursor;
}

} // namespace vequt

char *vequtskipws(const char *text) {
    if (text == nullptr)
        return nullptr;
    char *cursor = const_cast<char *>(text);
    while (*cursor != '\0') {
        char *start = cursor;
        if (!isSeparator(vequdbcsScan(&cursor)))
            return start;
    }
    return nullptr;
}

char *vequtnextword(const char *text, char *word) {
    word[0] = '\0';
    if (text == nullptr || *text == '\0')
        return nullptr;
    const char *end = vequt::wordEnd(text);
    std::memcpy(word, text, static_cast<size_t>(end - text));
    word[end - text] = '\0';
    return vequtskipws(end);
}

int vequtfexists(const char *path) {
    struct stat status;
    if (path == nullptr || stat(path, &status) != 0 || S_ISDIR(status.st_mode))
        return 0;
    return access(path, R_OK) == 0 ? 1 : 0;
}

char *vequtsearchFile(const char *name, char *path, const char *variable) {
    path[0] = '\0';
    if (name == nullptr)
        return nullptr;
    if (tryCandidate(path, nullptr, 0, name))
        return path;
    if (name[0] == '/' || variable == nullptr)
        return nullptr;
    for (const char *dir = vequtskipws(std::getenv(variable)); dir != nullptr;) {
        const char *end = vequt::wordEnd(dir);
        if (tryCandidate(path, dir, static_cast<size_t>(end - dir), name))
            return path;
        dir = vequtskipws(end);
    }
    return nullptr;
}
