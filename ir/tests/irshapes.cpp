/*
 * Writes IR files with deliberately odd or damaged shapes for tests and returns the IIDs of their
 * definitions. Each shape stores a normal tree with DefWriter, then patches single words of fixed
 * records with setWord. The offsets are counted from afterName: +8 is the reference list word, +12
 * the variable record word and +16 the directory word. The patches create base cycles, a directory
 * that lists its owner, a truncated variable record and an index that lags behind the tree.
 */
#include "irshapes.h"

#include "veqtc.h"

namespace irshapes {

namespace {

// Offset, from a fixed record's IID, of the word after the name: the
// reserved word, then the enclosing IID, the reference list and the
// variable record.
uint32_t afterName(const std::string &name) {
    return 8 + static_cast<uint32_t>(getStringBufSize(const_cast<char *>(name.c_str())));
}

DefNode interfaceNode(const char *name, std::vector<std::string> bases, std::vector<DefNode> members = {}) {
    return {.kind = KindInterface, .name = name, .members = std::move(members), .bases = std::move(bases)};
}

} // namespace

Tree cyclicBases(const std::string &path) {
    DefWriter writer(path);
    Tree iids = writer.tree({interfaceNode("A", {"::B"}, {{KindOperation, "m"}}),
                             interfaceNode("B", {"::C"}, {{KindOperation, "m"}}),
                             interfaceNode("C", {"::A"}, {{KindOperation, "m"}})});
    // Each interface's reference list names the interface that lists it as a base: C's base is A,
    // so A's list holds C.
    for (auto [base, derived] : {std::pair{"A", "::C"}, {"B", "::A"}, {"C", "::B"}})
        writer.setWord(iids(std::string("::") + base) + afterName(base) + 8, writer.references({iids(derived)}));
    return iids;
}

Tree selfListingDirectory(const std::string &path) {
    DefWriter writer(path);
    Tree iids = writer.tree({{KindModule, "M", {}, {{KindType, "T", {}, {}, {}, TC_long}}}});
    uint32_t m = iids("::M");
    // M's directory is replaced by one listing both T and M itself.
    writer.setWord(m + afterName("M") + 16,
                   writer.directory({{iids("::M::T"), KindType, "T"}, {m, KindModule, "M"}}));
    return iids;
}

Tree cutShort(const std::string &path, uint32_t keep) {
    Tree iids;
    uint32_t variable = 0;
    {
        DefWriter writer(path);
        iids = writer.tree({{KindModule,
                             "M",
                             {},
                             {interfaceNode("I", {}, {{KindOperation, "op", {}, {{KindParameter, "p"}}}})}},
                            {KindModule, "Cut"}});
        uint32_t cut = iids("::Cut");
        // The 200-character modifier value makes the record long enough for truncation to land
        // inside it.
        variable = writer.variable(cut, {{"long", std::string(200, 'x')}});
        writer.setWord(cut + afterName("Cut") + 12, variable);
    }
    // The writer's scope has closed before the resize. The file then keeps exactly keep bytes past
    // the start of Cut's variable record.
    std::filesystem::resize_file(path, variable + keep);
    return iids;
}

Tree indexOneChangeBehind(const std::string &path, std::string *index) {
    // The temporary writer is destroyed before the index is built, so the index sees this tree
    // only.
    Tree iids = DefWriter(path).tree({{KindModule, "M", {}, {interfaceNode("I", {})}}});
    *index = freshIndex(path);
    DefWriter writer(path);
    // The existing header is kept, so Late is appended with a zero directory. A new root directory
    // lists M and Late, which the index built above lacks.
    uint32_t late = writer.fixed(KindModule, "Late", 0, 0, 0, 0);
    writer.setRoot(writer.directory({{iids("::M"), KindModule, "M"}, {late, KindModule, "Late"}}));
    iids.emplace("::Late", late);
    return iids;
}

} // namespace irshapes
