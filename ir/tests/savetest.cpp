// Test support for saves and deletions.
#include "savetest.h"

#include "ircommon.h"

#include <fstream>

// When get() is null, as for a path that would not open, no update flag is set and the object is
// left as OpenedFile made it.
Updating::Updating(const std::string &path) : OpenedFile(path) {
    if (get())
        get()->_set_allowUpdates(ev(), TRUE);
}

namespace {

// Modifier entries that point into a list of texts while it lives.
struct ModifierEntries {
    std::vector<Contained_veqModifier> entries;
    // Each entry holds raw pointers into the strings of the map it was built from, so that map
    // must outlive this object; a modifier with no value gets a null value pointer.
    explicit ModifierEntries(const Modifiers &modifiers) {
        for (const auto &[name, value] : modifiers)
            entries.push_back(
                {const_cast<char *>(name.c_str()), value ? const_cast<char *>(value->c_str()) : nullptr});
    }
    // Length and maximum are both the entry count, and the buffer is this object's own vector, so
    // the list is good only while this object lives and its entries stay unchanged.
    Contained_veqModifierList list() { return {entries.size(), entries.size(), entries.data()}; }
};

// Each member's line is added before its subtree is walked, which gives the depth-first contents
// order that treeOf promises. Each member is released with veqFree only after its children are
// done.
void walk(Environment *ev, Container *container, std::vector<std::string> *lines) {
    _IDL_SEQUENCE_Contained members = container->contents(ev, const_cast<char *>("all"), TRUE);
    for (Contained *member : objects(members)) {
        std::string line = std::string(member->_get_id(ev)) + " " + std::to_string(irKindOf(member));
        Contained_veqModifierList modifiers = member->_get_veqModifiers(ev);
        for (unsigned long i = 0; i < modifiers._length; ++i) {
            line += std::string(" ") + modifiers._buffer[i].name;
            // A null value adds the name alone, with no "=".
            if (modifiers._buffer[i].value)
                line += std::string("=") + modifiers._buffer[i].value;
        }
        lines->push_back(line);
        if (irIsContainer(member))
            walk(ev, irAs<Container>(member), lines);
        member->veqFree();
    }
}

} // namespace

// The list points into entries, which lives until the call returns. An empty map passes a null
// list rather than one of length zero.
ModuleDef *SaveTest::module(Container *container, const char *name, const Modifiers &modifiers) {
    ModifierEntries entries(modifiers);
    Contained_veqModifierList list = entries.list();
    return ModuleDef::createModuleDef(&ev, container, const_cast<char *>(name),
                                      modifiers.empty() ? nullptr : &list);
}

// Unlike module, an empty map still passes a list, of length zero, so the definition's modifiers
// are replaced by none.
void SaveTest::setModifiers(Contained *definition, const Modifiers &modifiers) {
    ModifierEntries entries(modifiers);
    Contained_veqModifierList list = entries.list();
    definition->_set_veqModifiers(&ev, &list);
}

// All three checks read one copy of the file's bytes. Every finding goes through sink as "kind
// name: text" in the order it is reported, and the three sets of counts are summed into one.
CheckResult checkAll(const std::string &path) {
    std::vector<char> image = readFile(path);
    CheckResult result;
    auto sink = [&](IRFindingKind kind, const std::string &text) {
        result.lines.push_back(std::string(irFindingKindName(kind)) + ": " + text);
    };
    for (IRCheckCounts counts : {irCheckImage(image.data(), image.size(), sink),
                                 irCheckDefinitions(image.data(), image.size(), sink),
                                 irCheckIndexOf(path.c_str(), image.data(), image.size(), sink)}) {
        result.counts.errors += counts.errors;
        result.counts.leaks += counts.leaks;
        result.counts.warnings += counts.warnings;
    }
    return result;
}

std::vector<std::string> treeIn(OpenedFile &file) {
    std::vector<std::string> lines;
    walk(file.ev(), file.container(), &lines);
    return lines;
}

// The child process opens the file afresh and writes one line per definition to path + ".tree". It
// returns 1 if the file will not open or the stream fails. The parent then reads those lines back
// and removes the file.
std::vector<std::string> treeOf(const std::string &path) {
    std::string out = path + ".tree";
    int rc = inChild([&] {
        OpenedFile file(path);
        if (!file.get())
            return 1;
        std::vector<std::string> lines = treeIn(file);
        std::ofstream stream(out);
        for (const std::string &line : lines)
            stream << line << "\n";
        return stream.good() ? 0 : 1;
    });
    // A failing child is reported but does not stop the test; the lines returned are then whatever
    // the .tree file holds, none when it was never written.
    EXPECT_EQ(rc, 0) << "the tree of " << path;
    std::vector<std::string> lines;
    std::ifstream stream(out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    std::remove(out.c_str());
    return lines;
}
