// Command texts of the driver: words split from a setting, argument vectors
// made of words, and the rendering of a command for the verbose display.
#include "driver.h"

#include <cstring>

namespace veqcd {

namespace {

// Characters a shell reads as themselves in an unquoted word.
bool plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-+=./,:@%", c) != nullptr;
}

} // namespace

Words splitWords(const std::string &text, const char *extra) {
    Words words;
    std::string word;
    for (char c : text) {
        bool separator = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
                         (c != '\0' && std::strchr(extra, c) != nullptr);
        if (!separator) {
            word += c;
            continue;
        }
        if (!word.empty())
            words.push_back(word);
        word.clear();
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

std::string renderCommand(const Words &words) {
    std::string line;
    for (const std::string &word : words) {
        if (!line.empty())
            line += ' ';
        bool quoted = word.empty();
        for (char c : word)
            quoted = quoted || !plain(c);
        if (!quoted) {
            line += word;
            continue;
        }
        line += '\'';
        for (char c : word) {
            if (c == '\'')
                line += "'\\''";
            else
                line += c;
        }
        line += '\'';
    }
    return line;
}

void makeArgv(Words &words, std::vector<char *> &argv) {
    argv.clear();
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
}

std::string asOperand(const std::string &name) {
    return !name.empty() && name[0] == '-' ? "./" + name : name;
}

} // namespace veqcd
