// The further attributes that an implementation class declares through its
// "impldef_prompts" modifier in the Interface Repository: shown, taken as a
// snapshot, set and set again through the class's own accessors.
#include <memory>
#include <string>
#include <vector>

#include "impldef.h"

#include "repostry.xh"

namespace impldef {
namespace {

constexpr char kPromptsModifier[] = "impldef_prompts";

// Frees an id through VEQFree when its Id leaves scope, so every early return below releases it.
struct IdFree {
    void operator()(veqId id) const { VEQFree(id); }
};
using Id = std::unique_ptr<char *, IdFree>;

// The names the class declares; false when there are none, or no
// Interface Repository to ask.
bool declaredNames(const char *className, std::vector<std::string> &names) {
    Environment *ev = program().ev;
    auto *repository = static_cast<Repository *>(
        static_cast<VEQClassMgr *>(VEQClassMgrObject)->veqGetInterfaceRepository());
    if (repository == nullptr) {
        veqdError(ev, "INTF_REPOS", 30006, VEQD_COMPLETED_NO, "attributes", __LINE__, 0, 0, 0);
        veqExceptionFree(ev); // the operation fails; the next call starts clean
        return false;
    }
    // The repository is asked by scoped name: class "Foo" becomes "::Foo".
    std::string scoped = std::string("::") + className;
    char *list = repository->lookup_modifier(ev, const_cast<char *>(scoped.c_str()),
                                             const_cast<char *>(kPromptsModifier));
    // Any exception from the lookup is dropped, so a failed lookup shows only as a null list; the
    // repository object is released after this one lookup.
    veqExceptionFree(ev);
    repository->veqFree();
    if (list == nullptr)
        return false;
    std::string all = list;
    VEQFree(list);
    // names is cleared only after a successful lookup; on a false return the caller's vector is
    // left as it was.
    names.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        // The list is split at commas, trimmed of blanks and tabs, and empty entries are skipped:
        // "color, size,, " gives "color" and "size", each cut to kAttributeNameLength characters.
        std::string name = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t first = name.find_first_not_of(" \t");
        if (first != std::string::npos) {
            name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
            names.push_back(name.substr(0, kAttributeNameLength));
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

// Calls "_get_" and the name; false (message 443) when the object has no
// such method. value receives the getter's text.
bool getAttribute(ImplementationDef *obj, const std::string &name, std::string &value) {
    // For attribute "color" the getter is "_get_color"; a missing id or a method the object does
    // not answer prints message 443.
    std::string method = "_get_" + name;
    Id id(veqIdFromString(method.c_str()));
    if (id == nullptr || !obj->veqRespondsTo(id.get())) {
        say(kMsgNoMethod, method.c_str());
        return false;
    }
    veqToken result = nullptr;
    // The getter answers a text that this code frees after copying at most kTextLength characters;
    // a null answer gives an empty value.
    obj->veqDispatch(&result, id.get(), obj, program().ev);
    auto *text = static_cast<char *>(result);
    value = text != nullptr ? std::string(text).substr(0, kTextLength) : std::string();
    VEQFree(text);
    veqExceptionFree(program().ev);
    return true;
}

bool setAttribute(ImplementationDef *obj, const std::string &name, const std::string &value) {
    std::string method = "_set_" + name;
    Id id(veqIdFromString(method.c_str()));
    if (id == nullptr || !obj->veqRespondsTo(id.get())) {
        say(kMsgNoMethod, method.c_str());
        return false;
    }
    veqToken ignored = nullptr;
    // The value goes to the setter as its text argument; its result is not used, and any exception
    // is cleared so the next call starts clean.
    obj->veqDispatch(&ignored, id.get(), obj, program().ev, value.c_str());
    veqExceptionFree(program().ev);
    return true;
}

// The answer to message 468 for an attribute.
std::string askValue(const std::string &name) {
    std::string answer;
    read_answer(kMsgAttributePrompt, name.c_str(), answer);
    return answer;
}

// The next -e value not yet used, the empty text when none is left.
std::string nextValue() {
    Program &p = program();
    // Values are taken in order; once all kValueSlots slots are used, each further call answers
    // the empty text.
    return p.nextValue < p.values.size() ? p.values[p.nextValue++] : std::string();
}

} // namespace

int show_prompted_attributes(ImplementationDef *obj, const char *className) {
    std::vector<std::string> names;
    if (!declaredNames(className, names))
        return 1;
    say(kMsgAttributesHeader);
    for (const std::string &name : names) {
        std::string value;
        if (getAttribute(obj, name, value))
            say(kMsgAttribute, name.c_str(), value.c_str());
    }
    return 0;
}

int snapshot_attributes(ImplementationDef *obj, const char *className) {
    AttributeList &list = program().attributes;
    // The list is cleared first, so when no names are found it stays empty and
    // print_attribute_snapshot prints nothing.
    list.clear();
    std::vector<std::string> names;
    if (!declaredNames(className, names))
        return 1;
    for (const std::string &name : names) {
        std::string value;
        if (getAttribute(obj, name, value))
            list.emplace_back(name, value);
    }
    return 0;
}

void print_attribute_snapshot() {
    const AttributeList &list = program().attributes;
    if (list.empty())
        return;
    say(kMsgAttributesHeader);
    for (const auto &[name, value] : list)
        say(kMsgAttribute, name.c_str(), value.c_str());
}

int set_prompted_attributes(ImplementationDef *obj, const char *className) {
    AttributeList &list = program().attributes;
    list.clear();
    std::vector<std::string> names;
    if (!declaredNames(className, names)) {
        say(kMsgNoAttributes);
        return 1;
    }
    for (const std::string &name : names) {
        // Interactively the question is asked before the setter is checked; on the command line a
        // -e value is taken only after the check, so an attribute without a setter uses up no
        // value.
        std::string value = program().commandLine ? std::string() : askValue(name);
        std::string method = "_set_" + name;
        Id id(veqIdFromString(method.c_str()));
        if (id == nullptr || !obj->veqRespondsTo(id.get())) {
            say(kMsgNoMethod, method.c_str());
            continue;
        }
        if (program().commandLine)
            value = nextValue();
        setAttribute(obj, name, value);
        // Each attribute set is recorded in order; update_prompted_attributes later walks this
        // list.
        list.emplace_back(name, value);
    }
    return 0;
}

int update_prompted_attributes(ImplementationDef *obj, const char *) {
    Program &p = program();
    for (auto &[name, value] : p.attributes) {
        if (p.commandLine) {
            // Only values actually given are taken: with one -e value and two recorded attributes,
            // the first gets it and the second keeps its recorded value.
            if (p.nextValue < p.valuesGiven)
                value = nextValue();
        } else {
            std::string answer = askValue(name);
            // An empty answer keeps the recorded value.
            if (!answer.empty())
                value = answer;
        }
        // Every recorded attribute is set again, changed or not, and the list keeps the value
        // sent.
        setAttribute(obj, name, value);
    }
    return 0;
}

} // namespace impldef
