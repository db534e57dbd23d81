// The emitter plug-ins of a call: "ir" first when the repository is
// updated, then "chk" unless it is turned off, then the listed keys with the
// companions some of them need; each is found as a library file as named,
// along LIBPATH or along PATH.
#include "driver.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace veqcd {

namespace {

struct Companion {
    const char *key;
    const char *first;        // a plug-in run right before the key's own, or NULL
    const char *modifiers[2]; // global modifiers the key's bindings need
    bool addStar;
};

const Companion kCompanions[] = {
    {"c", "ctm", {nullptr, nullptr}, false},
    {"uc", "ctm", {nullptr, nullptr}, false},
    {"xc", "xtm", {nullptr, nullptr}, true},
    {"uxc", "xtm", {nullptr, nullptr}, true},
    {"hc", "dtm", {"noqualifytypes", "kzr"}, true},
    {"hh", nullptr, {"noqualifytypes", nullptr}, true},
    {"xh", nullptr, {nullptr, nullptr}, true},
    {"xih", nullptr, {nullptr, nullptr}, true},
};

// Lower-cases text from position from on.
void lowerCase(std::string &text, size_t from = 0) {
    for (size_t i = from; i < text.size(); ++i)
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
}

// The library of key: prefix, key and ".so", as named, along LIBPATH, then PATH.
void addEmitter(State &s, const char *key) {
    s.text = s.prefix;
    s.text += key;
    s.text += ".so";
    const char *name = s.text.c_str();
    if (veqtsearchFile(name, s.path, "LIBPATH") == nullptr && veqtsearchFile(name, s.path, "PATH") == nullptr)
        veqtmrifatal("", 0, kMsgNoEmitter, name);
    s.emitterOptions.push_back("-e");
    s.emitterOptions.push_back(s.path);
}

void addListed(State &s, const char *key) {
    for (const Companion &c : kCompanions) {
        if (std::strcmp(key, c.key) != 0)
            continue;
        if (c.first != nullptr)
            addEmitter(s, c.first);
        for (const char *modifier : c.modifiers)
            if (modifier != nullptr) {
                s.emitterOptions.push_back("-m");
                s.emitterOptions.push_back(modifier);
            }
        s.addStar = s.addStar || c.addStar;
    }
    addEmitter(s, key);
}

} // namespace

void buildEmitterList(State &s) {
    if (!s.prefixGiven) {
        const char *prefix = std::getenv("VQEMITPREFIX");
        s.prefix = prefix != nullptr ? prefix : "emit";
    }
    if (!s.emitterListGiven) {
        const char *list = std::getenv("VQEMIT");
        s.emitterList = list != nullptr ? list : "h;ih";
    }
    // Plug-in names are lower case; directories in the prefix stay as given.
    size_t slash = s.prefix.rfind('/');
    lowerCase(s.prefix, slash == std::string::npos ? 0 : slash + 1);
    lowerCase(s.emitterList);
    // Kept in the state: addEmitter may end the call.
    s.command = splitWords(s.emitterList, ";");
    bool repository = s.updates > 0;
    for (const std::string &key : s.command)
        repository = repository || key == "ir";
    if (repository)
        addEmitter(s, "ir");
    if (!s.noCheck)
        addEmitter(s, "chk");
    for (const std::string &key : s.command)
        if (key != "ir")
            addListed(s, key.c_str());
    s.command.clear();
}

} // namespace veqcd
