// Definitions of one IR file as objects: identifiers and names, modifier
// lists, materialisation once per file with its use counts, release,
// reference lists, contents lists, the use list, lookups by name and by
// identifier, descriptions, the common routines over definitions, and
// damaged files that must never hand out a wrong definition or walk
// without end.
#include "irdeftest.h"

#include "ircommon.h"
#include "veqtc.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Fixture for the definition tests: each test gets its own temporary directory and IR file path,
// and one Environment that every call shares and that is cleared at the end. The fixture adds no
// uses of its own, so the use counts the tests read are those the calls under test leave.
class Defs : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("defs.ir");
    StandInKinds kinds;
    Environment ev{};

    // Frees any exception an earlier call left in the shared Environment, so that one test's error
    // state ends with that test.
    void TearDown() override { veqExceptionFree(&ev); }

    // Materialises the definition whose fixed record starts at iid in the file's root container.
    // The tests below show it returns null for any block that is no definition, and that it
    // returns the object already in memory when there is one.
    Contained *newDef(OpenedFile &file, uint32_t iid) { return Contained::newDef(&ev, file.container(), iid); }
    Container *container(Contained *definition) { return irAs<Container>(definition); }
    // Reads the use count from the object's internal state, so a test can check the count without
    // changing it.
    unsigned long uses(Contained *definition) { return stateOf(definition).useCount; }
    // Whether the file has an object of the IID in memory.
    bool inMemory(OpenedFile &file, uint32_t iid) { return file->searchUseList(&ev, iid) != nullptr; }
};

// Three nested modules G { P { X } }.
const std::vector<DefNode> kChain = {{KindModule, "G", {}, {{KindModule, "P", {}, {{KindModule, "X"}}}}}};

Contained_veqModifierList modifierList(std::vector<Contained_veqModifier> &entries) {
    return {entries.size(), entries.size(), entries.data()};
}

// Two attributes named A, one at the root and one in M, check that an identifier is built from the
// chain of enclosing definitions.
TEST_F(Defs, IdentifiersFollowTheEnclosingDefinitions) {
    Tree iids = DefWriter(path).tree({{KindModule, "M", {}, {{KindAttribute, "A"}}}, {KindAttribute, "A"}});
    OpenedFile file(path);
    ASSERT_TRUE(file.get());
    Contained *root = newDef(file, iids("::A"));
    Contained *inner = newDef(file, iids("::M::A"));
    ASSERT_TRUE(root && inner);
    EXPECT_STREQ(root->_get_id(&ev), "::A");
    EXPECT_STREQ(inner->_get_id(&ev), "::M::A");
    EXPECT_STREQ(root->_get_defined_in(&ev), "::");
    EXPECT_STREQ(inner->_get_defined_in(&ev), "::M");

    // A null name is ignored and the old name stays. Setting defined_in changes nothing either,
    // since the identifier still comes from where the record actually sits.
    root->_set_name(&ev, nullptr);
    root->_set_defined_in(&ev, const_cast<char *>("::M"));
    EXPECT_STREQ(root->_get_name(&ev), "A");
    EXPECT_STREQ(root->_get_id(&ev), "::A");
    EXPECT_STREQ(root->_get_defined_in(&ev), "::");
    // Renaming rebuilds the identifier from the enclosing identifier and the new name: "::M" plus
    // "B" gives "::M::B".
    inner->_set_name(&ev, const_cast<char *>("B"));
    EXPECT_STREQ(inner->_get_id(&ev), "::M::B");
}

// The stored list keeps its order and keeps a null value for a modifier written without one.
TEST_F(Defs, OnlyAChangedModifierListMarksTheRecord) {
    Tree iids = DefWriter(path).tree({{KindModule, "M", {{"a", "1"}, {"b", std::nullopt}}}});
    OpenedFile file(path);
    Contained *module = newDef(file, iids("::M"));
    ASSERT_TRUE(module);
    Contained_veqModifierList stored = module->_get_veqModifiers(&ev);
    ASSERT_EQ(stored._length, 2u);
    EXPECT_STREQ(stored._buffer[0].value, "1");
    EXPECT_EQ(stored._buffer[1].value, nullptr);
    // A definition just read has no pending change to its variable record.
    EXPECT_FALSE(stateOf(module).variableChanged);

    std::vector<Contained_veqModifier> same = {{const_cast<char *>("a"), const_cast<char *>("1")},
                                               {const_cast<char *>("b"), nullptr}};
    Contained_veqModifierList list = modifierList(same);
    module->_set_veqModifiers(&ev, &list);
    // Setting the same names and values in the same order counts as no change, so the record is
    // not rewritten.
    EXPECT_FALSE(stateOf(module).variableChanged) << "equal names and values in the same order";

    // The same two entries swapped compare as different, because the lists are compared in order,
    // so the record is marked.
    std::vector<Contained_veqModifier> reordered = {same[1], same[0]};
    list = modifierList(reordered);
    module->_set_veqModifiers(&ev, &list);
    EXPECT_TRUE(stateOf(module).variableChanged);
    stored = module->_get_veqModifiers(&ev);
    ASSERT_EQ(stored._length, 2u);
    EXPECT_STREQ(stored._buffer[0].name, "b");
    // The name pointer differs from the caller's, so the caller may free or reuse its strings
    // after the set.
    EXPECT_NE(stored._buffer[0].name, same[1].name) << "the object keeps a copy";
}

// The module's variable-record slot names a record whose owner word is 999 rather than the
// module's IID. The record is still read, but it is marked changed so that it is written again.
TEST_F(Defs, AVariableRecordOfAnotherOwnerIsReadAndMarked) {
    DefWriter writer(path);
    uint32_t foreign = writer.variable(999, {{"x", "1"}});
    uint32_t module = writer.fixed(KindModule, "M", 0, 0, foreign, 0);
    writer.setRoot(writer.directory({{module, KindModule, "M"}}));
    OpenedFile file(path);
    Contained *definition = newDef(file, module);
    ASSERT_TRUE(definition);
    EXPECT_EQ(definition->_get_veqModifiers(&ev)._length, 1u);
    EXPECT_TRUE(stateOf(definition).variableChanged);
    EXPECT_EQ(stateOf(definition).fixedSize, 34) << "the record's own size";
}

// What a definition writes by the chain rule is what its file stores.
TEST_F(Defs, RecordsAreFilledAsTheyAreStored) {
    // Serialises a definition back into buffers and compares them byte for byte with what
    // DefWriter stored. Any difference between the write path and the read path shows up here.
    Tree iids = DefWriter(path).tree(
        {{KindModule, "Outer", {}, {{KindModule, "Inner", {{"a", "1"}, {"b", std::nullopt}}, {{KindModule, "x"}}}}}});
    std::vector<char> image = readFile(path);
    OpenedFile file(path);
    Contained *inner = newDef(file, iids("::Outer::Inner"));
    ASSERT_TRUE(inner);
    long fixedSize = inner->getFixedPersistentSize(&ev);
    uint32_t at = iids("::Outer::Inner");
    // The first word at a record's IID is the record's length in bytes.
    ASSERT_EQ(fixedSize, static_cast<long>(wordAt(image, at)));
    std::vector<char> fixed(static_cast<size_t>(fixedSize));
    // The caller writes the length and kind words first. putDataInFixedBuf must fill exactly the
    // rest and return the end; returning short or long breaks the next check.
    char *end = inner->putDataInFixedBuf(&ev, putIntInBuf(putIntInBuf(fixed.data(), fixedSize), KindModule));
    EXPECT_EQ(end, fixed.data() + fixed.size());
    EXPECT_EQ(fixed, std::vector<char>(image.begin() + at, image.begin() + at + fixedSize));

    // A variable record starts with four words: its size, IR_TAG_VARIABLE, the IID of its owning
    // fixed record, and a zero. The definition's data follows, ending exactly at the record's
    // size.
    uint32_t variableAt = static_cast<uint32_t>(stateOf(inner).variableIid);
    long variableSize = inner->getVariablePersistentSize(&ev);
    ASSERT_EQ(variableSize, static_cast<long>(wordAt(image, variableAt)));
    std::vector<char> variable(static_cast<size_t>(variableSize));
    char *p = putIntInBuf(putIntInBuf(variable.data(), variableSize), IR_TAG_VARIABLE);
    p = putIntInBuf(putIntInBuf(p, at), 0);
    EXPECT_EQ(inner->putDataInVariableBuf(&ev, p), variable.data() + variable.size());
    EXPECT_EQ(variable, std::vector<char>(image.begin() + variableAt, image.begin() + variableAt + variableSize));

    // A contents directory of one member "abc" takes 28 bytes.
    auto *created = irAs<Container>(ModuleDef::createModuleDef(&ev, file.container(), const_cast<char *>("M"), nullptr));
    // A container with no members has a contents size of 0, so no directory is stored for it.
    EXPECT_EQ(created->getContentsSize(&ev), 0);
    ModuleDef::createModuleDef(&ev, created, const_cast<char *>("abc"), nullptr);
    EXPECT_EQ(created->getContentsSize(&ev), 28);
}

// A definition already in memory is returned as the same object rather than read again, and
// getting it that way adds no use.
TEST_F(Defs, AStoredDefinitionIsMaterialisedOncePerFile) {
    Tree iids = DefWriter(path).tree(kChain);
    OpenedFile file(path);
    Contained *first = newDef(file, iids("::G::P::X"));
    ASSERT_TRUE(first);
    // One use taken here, so the final veqFree releases it and the object is destroyed at the end
    // of the test.
    first->incrementUseCount(&ev);
    EXPECT_EQ(newDef(file, iids("::G::P::X")), first);
    EXPECT_EQ(uses(first), 1u) << "materialisation adds no use to an object in memory";
    first->veqFree();
}

// Each case points at something that is no definition record. Materialising it must return null
// and must also leave nothing half-built in the use list, such as an enclosing definition.
TEST_F(Defs, RecordsOfNoDefinitionKindMaterialiseNothing) {
    DefWriter writer(path);
    const struct {
        const char *what;
        uint32_t iid;
    } cases[] = {
        {"a reference list", writer.references({32})},
        {"a variable record", writer.variable(32, {})},
        {"a directory", writer.directory({})},
        {"kind 12", writer.fixed(12, "K", 0, 0, 0)},
        {"kind 255", writer.fixed(255, "K", 0, 0, 0)},
        {"a free block", [&] {
             // Writes a real module record and frees it at once, so the IID now starts a free
             // block where a definition used to be.
             uint32_t iid = writer.fixed(KindModule, "F", 0, 0, 0, 0);
             irFree(&writer.file(), writer.file().ev(), iid);
             return iid;
         }()},
        {"no block start", 34},
        {"past the end", 1u << 30},
    };
    OpenedFile file(path);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty use list after every case means no failed attempt left an object behind.
        EXPECT_EQ(newDef(file, c.iid), nullptr);
        EXPECT_EQ(file->_get_uselist(&ev), nullptr);
    }
}

// Reading X materialises P and G on the way. X starts with no uses, P has 1 from X's
// materialisation, and G has 2.
TEST_F(Defs, MaterialisingGivesEveryEnclosingDefinitionAUse) {
    Tree iids = DefWriter(path).tree(kChain);
    OpenedFile file(path);
    Contained *x = newDef(file, iids("::G::P::X"));
    ASSERT_TRUE(x);
    Contained *p = file->searchUseList(&ev, iids("::G::P"));
    Contained *g = file->searchUseList(&ev, iids("::G"));
    ASSERT_TRUE(p && g);
    EXPECT_EQ(uses(x), 0u);
    EXPECT_EQ(uses(p), 1u);
    EXPECT_EQ(uses(g), 2u);

    // Handed out once and given back: X and P go, G keeps the use that
    // P's materialisation gave it.
    x->incrementUseCount(&ev);
    EXPECT_EQ(uses(p), 1u) << "the first use of an object does not reach its enclosing definitions";
    // Releasing X at one use destroys it. That gives back X's materialisation use on P, so P at 1
    // is destroyed too, and G falls from 2 to 1.
    x->veqFree();
    EXPECT_FALSE(inMemory(file, iids("::G::P::X")));
    EXPECT_FALSE(inMemory(file, iids("::G::P")));
    ASSERT_TRUE(inMemory(file, iids("::G")));
    EXPECT_EQ(uses(g), 1u);
}

// A definition handed out, given back and looked up again is as it was
// read: the same counts along its chain, its own identifier; a change it
// held when given back is gone with it, as is the definition itself once
// its file changed underneath.
TEST_F(Defs, ADefinitionGivenBackAndLookedUpAgainIsAsIfReadAfresh) {
    // Tracks X through three hand-out and give-back rounds, then through an unsaved change, then
    // through an edit to the file on disk.
    Tree iids = DefWriter(path).tree(
        {{KindModule, "G", {}, {{KindModule, "P", {}, {{KindModule, "X", {{"m", "1"}}}, {KindModule, "Y"}}}}}});
    OpenedFile file(path);
    // Returns an empty vector when P or G is not in memory, so the comparison that follows fails
    // rather than reading through a null pointer.
    auto chainCounts = [&](Contained *x) {
        Contained *p = file->searchUseList(&ev, iids("::G::P"));
        Contained *g = file->searchUseList(&ev, iids("::G"));
        return p && g ? std::vector<unsigned long>{uses(x), uses(p), uses(g)} : std::vector<unsigned long>{};
    };
    Contained *x = newDef(file, iids("::G::P::X"));
    ASSERT_TRUE(x);
    std::vector<unsigned long> first = chainCounts(x);
    // The same 0, 1, 2 as a first read in the shorter chain of
    // MaterialisingGivesEveryEnclosingDefinitionAUse.
    EXPECT_EQ(first, (std::vector<unsigned long>{0, 1, 2}));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        x->incrementUseCount(&ev);
        x->veqFree();
        EXPECT_FALSE(inMemory(file, iids("::G::P::X")));
        EXPECT_FALSE(inMemory(file, iids("::G::P")));
        x = newDef(file, iids("::G::P::X"));
        ASSERT_TRUE(x);
        // G keeps one use from each materialisation of P, as before.
        EXPECT_EQ(chainCounts(x), (std::vector<unsigned long>{0, 1, 3 + static_cast<unsigned long>(round)}));
        EXPECT_STREQ(x->_get_id(&ev), "::G::P::X");
        ASSERT_EQ(x->_get_veqModifiers(&ev)._length, 1u);
    }

    // A change given back unsaved is not kept.
    std::vector<Contained_veqModifier> changed = {{const_cast<char *>("n"), const_cast<char *>("2")}};
    Contained_veqModifierList list = modifierList(changed);
    // This change exists only in memory. Destroying X on give-back discards it, so the re-read
    // below sees the stored "m".
    x->_set_veqModifiers(&ev, &list);
    x->incrementUseCount(&ev);
    x->veqFree();
    x = newDef(file, iids("::G::P::X"));
    ASSERT_TRUE(x);
    Contained_veqModifierList stored = x->_get_veqModifiers(&ev);
    ASSERT_EQ(stored._length, 1u);
    EXPECT_STREQ(stored._buffer[0].name, "m");
    EXPECT_FALSE(stateOf(x).variableChanged);

    // Given back, then the file changes: the definition is read again.
    x->incrementUseCount(&ev);
    x->veqFree();
    {
        // Reads the location of X's variable record from the last object before it was given back;
        // the record's place in the file stays the same.
        std::vector<char> image = readFile(path);
        auto variableAt = static_cast<uint32_t>(stateOf(x).variableIid);
        ASSERT_GT(variableAt, 0u);
        // The modifier's value is the last text of the variable record.
        uint32_t end = variableAt + wordAt(image, variableAt);
        // The byte two before the record's end holds the value's last character, '1', and the last
        // byte follows it; the assert checks the layout before patching it.
        ASSERT_EQ(image[end - 2], '1');
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const char nine = '9', signature[4] = {0, 0, 0, 7};
        // Changes the value on disk to '9', then rewrites the header's index-signature word so
        // that the open file sees its data changed.
        EXPECT_EQ(pwrite(fd, &nine, 1, end - 2), 1);
        EXPECT_EQ(pwrite(fd, signature, 4, IR_HDR_INDEX_SIGNATURE), 4);
        close(fd);
    }
    x = newDef(file, iids("::G::P::X"));
    ASSERT_TRUE(x);
    stored = x->_get_veqModifiers(&ev);
    ASSERT_EQ(stored._length, 1u);
    // "9" proves the definition was read from disk again, not taken from anything kept in memory.
    EXPECT_STREQ(stored._buffer[0].value, "9");
}

// Traces how use counts pass up the chain through increment, decrement, release,
// release-if-unreferenced and forced release.
TEST_F(Defs, UseCountsRiseAndFallAlongTheChain) {
    Tree iids = DefWriter(path).tree(kChain);
    OpenedFile file(path);
    Contained *x = newDef(file, iids("::G::P::X"));
    Contained *p = file->searchUseList(&ev, iids("::G::P"));
    Contained *g = file->searchUseList(&ev, iids("::G"));
    ASSERT_TRUE(x && p && g);
    auto counts = [&] { return std::vector<unsigned long>{uses(x), uses(p), uses(g)}; };

    x->incrementUseCount(&ev);
    // The first use stays on X alone: 0,1,2 becomes 1,1,2.
    EXPECT_EQ(counts(), (std::vector<unsigned long>{1, 1, 2}));
    x->incrementUseCount(&ev);
    x->incrementUseCount(&ev);
    // Each later use is added to every enclosing definition too: two more give 3,3,4.
    EXPECT_EQ(counts(), (std::vector<unsigned long>{3, 3, 4}));
    x->decrementUseCount(&ev);
    // A decrement undoes one propagated use along the whole chain: 2,2,3.
    EXPECT_EQ(counts(), (std::vector<unsigned long>{2, 2, 3}));
    x->incrementUseCount(&ev);

    // Release at 3: one use less, and one release of each enclosing one.
    x->veqFree();
    // At 3 uses, veqFree acts like a decrement on X, P and G, and destroys nothing.
    EXPECT_EQ(counts(), (std::vector<unsigned long>{2, 2, 3}));

    // Kept while referenced.
    x->freeUnreferenced(&ev);
    // freeUnreferenced leaves X in memory because its count, 2, is above zero.
    EXPECT_TRUE(inMemory(file, iids("::G::P::X")));

    // Forced out at 5: gone at once, the enclosing counts untouched.
    for (int i = 0; i < 3; ++i)
        x->incrementUseCount(&ev);
    EXPECT_EQ(counts(), (std::vector<unsigned long>{5, 5, 6}));
    // forceFree destroys X no matter what its count is. The uses it had passed up to P (5) and G
    // (6) stay where they are.
    x->forceFree(&ev);
    EXPECT_FALSE(inMemory(file, iids("::G::P::X")));
    EXPECT_EQ(uses(p), 5u);
    EXPECT_EQ(uses(g), 6u);
}

// Members handed out by contents hold a use, and releasing the last use clears the container's
// pointer to the object.
TEST_F(Defs, ReleaseAtOneDestroysAndClearsTheContainersEntry) {
    Tree iids = DefWriter(path).tree(kChain);
    OpenedFile file(path);
    Contained *p = newDef(file, iids("::G::P"));
    ASSERT_TRUE(p);
    p->incrementUseCount(&ev);
    // contents with TRUE materialises X and hands it out with one use. P now has 2: its own and
    // the one from X's materialisation.
    std::vector<Contained *> members = objects(container(p)->contents(&ev, const_cast<char *>("all"), TRUE));
    ASSERT_EQ(members.size(), 1u);
    Contained *x = members[0];
    Contained *g = file->searchUseList(&ev, iids("::G"));
    EXPECT_EQ(uses(x), 1u);
    EXPECT_EQ(uses(p), 2u) << "its own use and X's materialisation";
    EXPECT_EQ(uses(g), 2u);
    EXPECT_EQ(container(p)->_get_mycontents(&ev)->_buffer[0].obj, x);

    x->veqFree();
    EXPECT_FALSE(inMemory(file, iids("::G::P::X")));
    // The contents entry stays in place but its object pointer is cleared, so the container never
    // points at a destroyed object.
    EXPECT_EQ(container(p)->_get_mycontents(&ev)->_buffer[0].obj, nullptr);
    EXPECT_EQ(uses(p), 1u);
    EXPECT_EQ(uses(g), 1u);
    // P's remaining use was the test's own, so this release destroys P.
    p->veqFree();
    EXPECT_FALSE(inMemory(file, iids("::G::P")));
}

// Twelve attributes a to l: a holds the references, and b to l are the eleven referenced.
TEST_F(Defs, ReferenceListsGrowByTenAndFillGapsFromTheEnd) {
    std::vector<DefNode> leaves;
    for (char c = 'a'; c <= 'l'; ++c)
        leaves.push_back({KindAttribute, std::string(1, c)});
    Tree iids = DefWriter(path).tree(leaves);
    OpenedFile file(path);
    Contained *holder = newDef(file, iids("::a"));
    ASSERT_TRUE(holder);
    // A definition with no stored reference list still starts with room for 10 entries.
    EXPECT_EQ(holder->_get_reference_list(&ev)->_maximum, 10u) << "a definition without a list record";
    std::vector<Contained *> referenced;
    for (char c = 'b'; c <= 'l'; ++c)
        referenced.push_back(newDef(file, iids(std::string("::") + c)));
    for (size_t i = 0; i < 10; ++i)
        holder->addToReferenceList(&ev, referenced[i]);
    // Ten entries fit the initial 10 exactly, so the list does not grow.
    EXPECT_EQ(holder->_get_reference_list(&ev)->_maximum, 10u);
    holder->addToReferenceList(&ev, referenced[10]);
    Contained_ReferenceList *list = holder->_get_reference_list(&ev);
    // The eleventh entry grows the list by ten, from 10 to 20. Entries keep the order they were
    // added in.
    ASSERT_EQ(list->_maximum, 20u);
    ASSERT_EQ(list->_length, 11u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(list->_buffer[i].obj, referenced[i]);
    EXPECT_EQ(uses(referenced[0]), 1u);
    EXPECT_TRUE(stateOf(holder).referenceListChanged);
    // A changed reference list also marks the fixed record, since the list's location is stored
    // there.
    EXPECT_TRUE(stateOf(holder).fixedChanged);

    // The last entry moves into the gap.
    holder->removeFromReferenceList(&ev, referenced[0]);
    EXPECT_EQ(uses(referenced[0]), 0u);
    list = holder->_get_reference_list(&ev);
    ASSERT_EQ(list->_length, 10u);
    // Removal moves the last entry into the freed slot instead of shifting the list: l takes index
    // 0 and b stays at index 1.
    EXPECT_EQ(list->_buffer[0].obj, referenced[10]);
    EXPECT_EQ(list->_buffer[1].obj, referenced[1]);
    for (size_t i = 1; i < 11; ++i)
        holder->removeFromReferenceList(&ev, referenced[i]);
    EXPECT_EQ(holder->_get_reference_list(&ev)->_length, 0u);
}

// A new empty file: five modules created at the root show how both lists fill gaps.
TEST_F(Defs, ContentsAndUseListsFillGapsFromTheirEnds) {
    OpenedFile file(dir.path("new.ir"));
    ASSERT_TRUE(file.get());
    std::vector<ModuleDef *> modules;
    for (const char *name : {"a", "b", "c", "d", "e"})
        modules.push_back(ModuleDef::createModuleDef(&ev, file.container(), const_cast<char *>(name), nullptr));
    for (ModuleDef *m : modules)
        ASSERT_TRUE(m);
    auto useList = [&] {
        std::string names;
        for (auto *node = static_cast<IRUseNode *>(file->_get_uselist(&ev)); node; node = node->next)
            names += node->def->_get_name(&ev);
        return names;
    };
    // Each addition goes to the head of the use list, so walking it from the head gives the
    // reverse of creation order.
    EXPECT_EQ(useList(), "edcba");
    file->removeFromUseList(&ev, modules[2]);
    // Removing c puts the head node e into c's place, so the walk reads d e b a.
    EXPECT_EQ(useList(), "deba") << "the head moves into the third entry's place";
    // c goes back on the list so that it is freed with the rest at teardown.
    file->addToUseList(&ev, modules[2]);

    auto contents = [&] {
        std::string names;
        Container_ContentsList *list = file.container()->_get_mycontents(&ev);
        for (unsigned long i = 0; i < list->_length; ++i)
            names += list->_buffer[i].name;
        return names;
    };
    ASSERT_EQ(contents(), "abcde");
    uint32_t removed = static_cast<uint32_t>(modules[1]->_get_iid(&ev));
    file.container()->removeFromContents(&ev, modules[1]);
    // Contents fill the gap from the end instead: removing b moves e into slot 1, giving a e c d.
    EXPECT_EQ(contents(), "aecd");
    EXPECT_TRUE(file.container()->_get_dirdirtybit(&ev));
    // The contents entry held b's only use, so removing it destroyed b.
    EXPECT_FALSE(inMemory(file, removed)) << "the entry held the module's only use";

    // The eleventh member of a list with room for ten.
    ModuleDef *outer = ModuleDef::createModuleDef(&ev, file.container(), const_cast<char *>("outer"), nullptr);
    std::string expected;
    for (int i = 0; i < 11; ++i) {
        std::string name = "m" + std::to_string(i);
        expected += name;
        ModuleDef::createModuleDef(&ev, irAs<Container>(outer), name.data(), nullptr);
        // The contents list has room for 10, and the eleventh member grows it to 20 while the
        // members keep their order.
        EXPECT_EQ(irAs<Container>(outer)->_get_mycontents(&ev)->_maximum, i < 10 ? 10u : 20u);
    }
    Container_ContentsList *list = irAs<Container>(outer)->_get_mycontents(&ev);
    std::string names;
    for (unsigned long i = 0; i < list->_length; ++i)
        names += list->_buffer[i].name;
    EXPECT_EQ(names, expected);
}

// A search finds what a walk of the list from its head would: after the
// head moved into a removed node's place, while a definition is listed
// twice, and in a list set from outside, where the first of two nodes of
// one IID answers.
TEST_F(Defs, TheUseListIsSearchedAsItIsWalked) {
    // Checks that searchUseList returns what a walk from the head would, after node moves, while a
    // definition is listed twice, and on a list built by hand.
    OpenedFile file(dir.path("new.ir"));
    ASSERT_TRUE(file.get());
    std::vector<ModuleDef *> modules;
    for (const char *name : {"a", "b", "c", "d", "e"})
        modules.push_back(ModuleDef::createModuleDef(&ev, file.container(), const_cast<char *>(name), nullptr));
    auto iidOf = [&](ModuleDef *m) { return irAs<Contained>(m)->_get_iid(&ev); };
    // True when every module except absent is found as itself and absent is not found at all.
    auto allFound = [&](ModuleDef *absent) {
        for (ModuleDef *m : modules)
            if (file->searchUseList(&ev, iidOf(m)) != (m == absent ? nullptr : irAs<Contained>(m)))
                return false;
        return true;
    };
    EXPECT_TRUE(allFound(nullptr));
    file->removeFromUseList(&ev, irAs<Contained>(modules[2]));
    EXPECT_TRUE(allFound(modules[2]));
    file->addToUseList(&ev, irAs<Contained>(modules[2]));
    file->addToUseList(&ev, irAs<Contained>(modules[2]));
    file->removeFromUseList(&ev, irAs<Contained>(modules[2]));
    // Two additions and one removal leave one node for c, so c is still found.
    EXPECT_TRUE(allFound(nullptr)) << "one of its two nodes is left";
    file->removeFromUseList(&ev, irAs<Contained>(modules[2]));
    EXPECT_TRUE(allFound(modules[2]));
    file->addToUseList(&ev, irAs<Contained>(modules[2]));

    // Keeps the file's own list so it can be put back; teardown then works on real nodes and not
    // on the stack nodes below.
    void *own = file->_get_uselist(&ev);
    auto a = static_cast<uint32_t>(iidOf(modules[0]));
    // Two stack nodes, both carrying a's IID: first holds b's object and links to second, which
    // holds a's.
    IRUseNode second{irAs<Contained>(modules[0]), a, nullptr, nullptr};
    IRUseNode first{irAs<Contained>(modules[1]), a, nullptr, &second};
    file->_set_uselist(&ev, &first);
    // The search stops at the first node whose IID matches and returns whatever object that node
    // holds, here b's.
    EXPECT_EQ(file->searchUseList(&ev, a), irAs<Contained>(modules[1]));
    // b's own IID is on no node of this list, so it is not found even though b's object is there.
    EXPECT_EQ(file->searchUseList(&ev, iidOf(modules[1])), nullptr);
    file->_set_uselist(&ev, own);
    EXPECT_TRUE(allFound(nullptr));
}

// Creating a definition sets its identifier, its container, its modifiers and its counts, and
// registers it with the file.
TEST_F(Defs, CreationPlacesTheDefinitionInItsContainerAndFile) {
    Tree iids = DefWriter(path).tree({{KindModule, "M"}});
    OpenedFile file(path);
    auto *m = irAs<Container>(newDef(file, iids("::M")));
    ASSERT_TRUE(m);
    std::vector<Contained_veqModifier> entries = {{const_cast<char *>("version"), const_cast<char *>("2")}};
    Contained_veqModifierList modifiers = modifierList(entries);
    ModuleDef *inner = ModuleDef::createModuleDef(&ev, m, const_cast<char *>("N"), &modifiers);
    ASSERT_TRUE(inner);
    EXPECT_STREQ(inner->_get_id(&ev), "::M::N");
    EXPECT_EQ(inner->_get_defined_in_obj(&ev), m);
    EXPECT_EQ(irFindModifier(&ev, inner, "version"), std::string("2"));
    veqir::IRDefinitionState state = stateOf(inner);
    // The new module's one use belongs to its entry in M's contents.
    EXPECT_EQ(state.useCount, 1u) << "the container's entry";
    EXPECT_EQ(state.definedInIid, static_cast<long>(iids("::M")));
    EXPECT_EQ(state.fixedSize, 8 + 6 + 16 + 4);
    // Both records are marked changed because neither exists on disk yet.
    EXPECT_TRUE(state.fixedChanged);
    EXPECT_TRUE(state.variableChanged);
    EXPECT_EQ(uses(irAs<Contained>(m)), 1u) << "one use for the member in it";
    // A file that takes no updates hands out identities beyond its end.
    EXPECT_EQ(static_cast<uint64_t>(inner->_get_iid(&ev)), readFile(path).size());
    EXPECT_EQ(file->searchUseList(&ev, inner->_get_iid(&ev)), inner);
    EXPECT_EQ(m->_get_mycontents(&ev)->_length, 1u);

    // Nothing is placed where nothing can be held, nor made of a class that
    // is no definition class.
    Contained *leaf = Contained::createDef(&ev, static_cast<VEQClass *>(TestLeafDefNewClass(0, 0)), m,
                                           const_cast<char *>("leaf"));
    ASSERT_TRUE(leaf);
    // A leaf definition is no container, so nothing can be created in it; a null container fails
    // the same way.
    EXPECT_EQ(ModuleDef::createModuleDef(&ev, irAs<Container>(leaf), const_cast<char *>("X"), nullptr), nullptr);
    EXPECT_EQ(ModuleDef::createModuleDef(&ev, nullptr, const_cast<char *>("X"), nullptr), nullptr);
    // A class that is no definition class cannot be created, even inside a valid container.
    EXPECT_EQ(Contained::createDef(&ev, static_cast<VEQClass *>(SubRepositoryNewClass(0, 0)), m,
                                   const_cast<char *>("X")),
              nullptr);
    // Only N and leaf were added; each failed creation left M's contents unchanged.
    EXPECT_EQ(m->_get_mycontents(&ev)->_length, 2u);
}

// An operation "f" and after it an attribute "f", with more "f" nested in
// the operation, an interface and modules.
class Lookups : public Defs {
protected:
    void SetUp() override {
        iids = DefWriter(path).tree({{KindModule,
                                      "C",
                                      {},
                                      {{KindOperation, "f", {}, {{KindParameter, "f"}}},
                                       {KindAttribute, "f"},
                                       {KindInterface, "I", {}, {{KindAttribute, "f"}}},
                                       {KindModule, "N", {}, {{KindAttribute, "f"}, {KindModule, "f"}}}}}});
        file = std::make_unique<OpenedFile>(path);
        c = irAs<Container>(newDef(*file, iids("::C")));
        ASSERT_TRUE(c);
        // The test's own use: releasing the last member found would
        // otherwise take C with it.
        irAs<Contained>(c)->incrementUseCount(&ev);
    }
    // The file is closed first, while the shared Environment is still valid; the base class clears
    // the Environment afterwards.
    void TearDown() override {
        file.reset();
        Defs::TearDown();
    }
    // Returns the IIDs of what lookup_name finds, in order. Each object found is handed out with a
    // use, and that use is given back here.
    std::vector<uint32_t> lookup(long levels, const char *limit) {
        std::vector<uint32_t> found;
        for (Contained *d : objects(c->lookup_name(&ev, const_cast<char *>("f"), levels, const_cast<char *>(limit),
                                                   TRUE))) {
            found.push_back(static_cast<uint32_t>(d->_get_iid(&ev)));
            d->veqFree();
        }
        return found;
    }
    Tree iids;
    std::unique_ptr<OpenedFile> file;
    Container *c = nullptr;
};

TEST_F(Lookups, ByNameAtEveryDepthAndKind) {
    // The second argument picks the first (0) or the second (1) of the stored definitions that
    // share an identifier.
    uint32_t operation = iids("::C::f", 0), attribute = iids("::C::f", 1), parameter = iids("::C::f::f");
    uint32_t inInterface = iids("::C::I::f"), inModule = iids("::C::N::f", 0), module = iids("::C::N::f", 1);
    // With one level, only the operation is found. It is the first direct member named "f", and
    // the attribute with the same name after it is not returned.
    EXPECT_EQ(lookup(1, "all"), std::vector<uint32_t>{operation});
    // Deeper levels give a depth-first order in contents order: the operation, then its parameter,
    // then the attribute, then the "f" inside I, then N's two.
    std::vector<uint32_t> everywhere = {operation, parameter, attribute, inInterface, inModule, module};
    // In this tree, 2 levels reach everything, and 0 and -1 give the same result.
    for (long levels : {2L, 0L, -1L}) {
        SCOPED_TRACE(levels);
        EXPECT_EQ(lookup(levels, "all"), everywhere);
    }
    // A kind filter is applied before the one-level search stops, so the attribute is found even
    // though the operation comes first.
    EXPECT_EQ(lookup(1, "AttributeDef"), std::vector<uint32_t>{attribute});
    EXPECT_EQ(lookup(-1, "AttributeDef"), (std::vector<uint32_t>{attribute, inInterface, inModule}));
    EXPECT_EQ(lookup(-1, "NoSuchDef"), std::vector<uint32_t>{});
    // A null name finds nothing and returns no buffer.
    _IDL_SEQUENCE_Contained none = c->lookup_name(&ev, nullptr, -1, const_cast<char *>("all"), TRUE);
    EXPECT_EQ(none._buffer, nullptr);
}

TEST_F(Lookups, ContentsAndTheirDescriptions) {
    // A kind that matches nothing gives length 0 and no buffer to free.
    _IDL_SEQUENCE_Contained none = c->contents(&ev, const_cast<char *>("NoSuchDef"), TRUE);
    EXPECT_EQ(none._length, 0u);
    EXPECT_EQ(none._buffer, nullptr);

    // A negative limit (-5) returns all four members. Each comes with one use and, where the kind
    // has a description, a separately freed value.
    _IDL_SEQUENCE_Container_ContentsDescription all =
        c->describe_contents(&ev, const_cast<char *>("all"), TRUE, -5);
    ASSERT_EQ(all._length, 4u);
    std::vector<std::string> names;
    for (unsigned long i = 0; i < all._length; ++i) {
        Container_ContentsDescription &d = all._buffer[i];
        names.push_back(d.contained_object->_get_name(&ev));
        EXPECT_EQ(uses(d.contained_object), 1u);
        // Only module N has a description here; the name is null for the others.
        if (d.name) {
            EXPECT_STREQ(d.name, "ModuleDescription");
            auto *module = static_cast<ModuleDef_ModuleDescription *>(d.value._value);
            EXPECT_STREQ(module->name, d.contained_object->_get_name(&ev));
            EXPECT_STREQ(module->defined_in, "::C");
            VEQFree(d.value._value);
        }
        d.contained_object->veqFree();
    }
    VEQFree(all._buffer);
    EXPECT_EQ(names, (std::vector<std::string>{"f", "f", "I", "N"}));

    // A limit of 0 returns nothing.
    _IDL_SEQUENCE_Container_ContentsDescription zero = c->describe_contents(&ev, const_cast<char *>("all"), TRUE, 0);
    EXPECT_EQ(zero._length, 0u);
    VEQFree(zero._buffer);
    Container_ContentsList *list = c->_get_mycontents(&ev);
    for (unsigned long i = 0; i < list->_length; ++i) {
        // Entries whose object pointer was cleared are skipped; every object still listed must
        // have given its use back.
        if (Contained *member = list->_buffer[i].obj) {
            EXPECT_EQ(uses(member), 0u) << "use given back";
        }
    }
    _IDL_SEQUENCE_Container_ContentsDescription unknown =
        c->describe_contents(&ev, const_cast<char *>("NoSuchDef"), TRUE, -1);
    EXPECT_EQ(unknown._length, 0u);
    VEQFree(unknown._buffer);

    auto *empty = irAs<Container>(newDef(*file, iids("::C::N::f", 1)));
    none = empty->contents(&ev, const_cast<char *>("all"), TRUE);
    // Contents of a container with no members have a maximum of 0 and no buffer at all.
    EXPECT_EQ(none._maximum, 0u);
    EXPECT_EQ(none._buffer, nullptr);
}

TEST_F(Lookups, ByIdentifierThroughTheUseListOrTheContents) {
    // With a leading "::", the identifier is resolved by walking contents from the root. The
    // result comes back with one use.
    Contained *walked = (*file)->locallookup_id(&ev, const_cast<char *>("::C::I::f"));
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->_get_iid(&ev), static_cast<long>(iids("::C::I::f")));
    EXPECT_EQ(uses(walked), 1u);
    // Without the leading "::", the same object is found through the use list, and one more use is
    // added.
    Contained *cached = (*file)->locallookup_id(&ev, const_cast<char *>("C::I::f"));
    EXPECT_EQ(cached, walked) << "found in the use list";
    EXPECT_EQ(uses(walked), 2u);
    walked->veqFree();
    walked->veqFree();

    unsigned long before = uses(irAs<Contained>(c));
    // A failed walk gives back every use it took on the way, so C's count is unchanged.
    EXPECT_EQ((*file)->locallookup_id(&ev, const_cast<char *>("::C::nothing")), nullptr);
    EXPECT_EQ(uses(irAs<Contained>(c)), before) << "no use left on C";
    // Empty components, a component that does not exist, a path that continues below a
    // non-container, the empty string and "::" alone all fail.
    for (const char *id : {"::C::f::", "::C::::f", "::nothing::f", "::C::N::f::g", "::C::f::f::x", "", "::"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ((*file)->locallookup_id(&ev, const_cast<char *>(id)), nullptr);
    }
    EXPECT_EQ((*file)->locallookup_id(&ev, nullptr), nullptr);
    // The parameter inside the operation is reached because the operation is a container.
    Contained *leaf = (*file)->locallookup_id(&ev, const_cast<char *>("::C::f::f"));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->_get_iid(&ev), static_cast<long>(iids("::C::f::f")));
    EXPECT_EQ(uses(leaf), 1u);
    leaf->veqFree();
}

// Tests within, describe, irFindModifier and irIsSuppressed on a suppressed module Top, a module
// inside it, and a root attribute with one modifier.
TEST_F(Defs, WithinDescribeAndModifiers) {
    Tree iids = DefWriter(path).tree(
        {{KindModule, "Top", {{"veqsuppress", std::nullopt}, {"flag", std::nullopt}}, {{KindModule, "In"}}},
         {KindAttribute, "a", {{"x", "1"}}}});
    OpenedFile file(path);
    Contained *top = newDef(file, iids("::Top"));
    Contained *in = newDef(file, iids("::Top::In"));
    Contained *a = newDef(file, iids("::a"));
    ASSERT_TRUE(top && in && a);

    // A definition at the root has no enclosing containers, so no buffer is allocated.
    _IDL_SEQUENCE_Container within = top->within(&ev);
    EXPECT_EQ(within._length, 0u);
    EXPECT_EQ(within._buffer, nullptr);
    within = in->within(&ev);
    ASSERT_EQ(within._length, 1u);
    EXPECT_EQ(within._buffer[0], irAs<Container>(top));
    // The enclosing container is handed out with a use, which must be given back before the buffer
    // is freed.
    irAs<Contained>(within._buffer[0])->veqFree();
    VEQFree(within._buffer);

    Contained_Description description = in->describe(&ev);
    EXPECT_STREQ(description.name, "ModuleDescription");
    EXPECT_EQ(description.value._type, TC_ModuleDescription);
    auto *record = static_cast<ModuleDef_ModuleDescription *>(description.value._value);
    // The description points at the object's own strings, so only the record is freed and not its
    // members.
    EXPECT_EQ(record->name, in->_get_name(&ev)) << "the object's own strings";
    EXPECT_STREQ(record->id, "::Top::In");
    EXPECT_STREQ(record->defined_in, "::Top");
    VEQFree(record);
    description = top->describe(&ev);
    EXPECT_STREQ(static_cast<ModuleDef_ModuleDescription *>(description.value._value)->defined_in, "::");
    VEQFree(description.value._value);
    description = a->describe(&ev);
    // An attribute has no description here: its name, type and value are all null.
    EXPECT_EQ(description.name, nullptr);
    EXPECT_EQ(description.value._type, nullptr);
    EXPECT_EQ(description.value._value, nullptr);

    // A modifier with no value gives "", while a missing modifier gives null, so a caller can tell
    // the two apart.
    EXPECT_STREQ(irFindModifier(&ev, top, "flag"), "");
    EXPECT_EQ(irFindModifier(&ev, top, "version"), nullptr);
    EXPECT_STREQ(irFindModifier(&ev, a, "x"), "1");
    EXPECT_EQ(irFindModifier(&ev, file.get(), "x"), nullptr) << "no definition";
    EXPECT_TRUE(irIsSuppressed(&ev, top));
    // Suppression is inherited: In has no veqsuppress of its own but sits inside Top.
    EXPECT_TRUE(irIsSuppressed(&ev, in)) << "inside a suppressed module";
    EXPECT_FALSE(irIsSuppressed(&ev, a));
    // The file's root container is no definition, so it has no modifiers and is never suppressed.
    EXPECT_FALSE(irIsSuppressed(&ev, file.get()));
}

// Checks that an object list grows and holds each object once.
TEST_F(Defs, ObjectListsGrowAndHoldEachObjectOnce) {
    std::vector<DefNode> leaves;
    for (int i = 0; i < 126; ++i)
        leaves.push_back({KindAttribute, "a" + std::to_string(i)});
    Tree iids = DefWriter(path).tree(leaves);
    OpenedFile file(path);
    _IDL_SEQUENCE_Contained list = {0, 0, nullptr};
    // A null object is refused.
    EXPECT_FALSE(irAddToObjectList(&list, &ev, nullptr));
    std::vector<Contained *> added;
    for (int i = 0; i < 126; ++i) {
        added.push_back(newDef(file, iids("::a" + std::to_string(i))));
        EXPECT_TRUE(irAddToObjectList(&list, &ev, added.back()));
        // The first block holds 25, then the list grows by 100: indexes 0–24 fit in 25, 25–124 in
        // 125, and the 126th entry (index 125) grows it to 225.
        EXPECT_EQ(list._maximum, i < 25 ? 25u : i < 125 ? 125u : 225u);
    }
    // Adding an object already listed still returns true but adds no entry and no use.
    EXPECT_TRUE(irAddToObjectList(&list, &ev, added[0]));
    EXPECT_EQ(list._length, 126u);
    // The object came from newDef with no uses, so its single use comes from the list.
    EXPECT_EQ(uses(added[0]), 1u) << "added twice, one entry and one use";
    for (Contained *d : objects(list))
        d->veqFree();
}

// gatherSubclasses collects only interfaces whose listed bases include the given identifier,
// searching nested modules too.
TEST_F(Defs, DerivedInterfacesAreGatheredFromModulesAtAnyDepth) {
    Tree iids = DefWriter(path).tree({{KindModule,
                                       "S",
                                       {},
                                       {{KindInterface, "B", {}, {}, {"::A", "::F"}},
                                        {KindModule, "M", {}, {{KindInterface, "G", {}, {}, {"::A"}}}},
                                        {KindInterface, "H", {}, {}, {"::S::M::G"}}}}});
    OpenedFile file(path);
    auto *s = irAs<Container>(newDef(file, iids("::S")));
    ASSERT_TRUE(s);
    _IDL_SEQUENCE_Contained found = {0, 0, nullptr};
    s->gatherSubclasses(&ev, const_cast<char *>("::A"), &found);
    // B names ::A directly, and G names it from inside module M. H is left out because it derives
    // from G and not from A.
    EXPECT_EQ(namesOf(&ev, found), (std::vector<std::string>{"B", "G"}));
    found = {0, 0, nullptr};
    // The same search from the file's root finds H through its base ::S::M::G.
    file->gatherSubclasses(&ev, const_cast<char *>("::S::M::G"), &found);
    EXPECT_EQ(namesOf(&ev, found), std::vector<std::string>{"H"});
}

// With trace level 1, each traced procedure prints the unit name and then its class and procedure
// on a line of its own.
TEST_F(Defs, TracesNameEachClassAndProcedure) {
    Tree iids = DefWriter(path).tree({{KindModule, "M"}});
    OpenedFile file(path);
    auto *m = irAs<Container>(newDef(file, iids("::M")));
    ASSERT_TRUE(m);
    std::string text;
    {
        PrintCapture capture;
        VEQ_TraceLevel = 1;
        ModuleDef *n = ModuleDef::createModuleDef(&ev, m, const_cast<char *>("N"), nullptr);
        m->_get_dirdirtybit(&ev);
        file->_get_hashhandle(&ev);
        file->_get_uselist(&ev);
        n->veqDumpSelf(0);
        // The level is set back before the capture closes, so no trace leaks into later tests.
        VEQ_TraceLevel = 0;
        text = capture.text();
    }
    // The kernel's trace line: "unit": line:<tab>In class:procedure, a blank.
    for (const char *line : {"\"moduledf\": ", "\tIn ModuleDef:modd_createModuleDef \n",
                             "\tIn Contained:cond_createDef \n", "\tIn Contained:veqDefaultInit \n",
                             "\tIn Contained:cond_allocDef \n", "\tIn SubRepository:srep_addToUseList \n",
                             "\tIn Container:conr_addToContents \n", "\tIn Container:conr__get_dirdirty \n",
                             "\tIn SubRepository:srep__get_filehandle \n", "\tIn ModuleDef:modd_veqDumpSelfInt \n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // Calling the hash-handle and use-list getters prints no line for them, and only the inner
    // dump procedure is traced, not veqDumpSelf itself.
    for (const char *absent : {"srep__get_hashhandle", "srep__get_uselist", "modd_veqDumpSelf \n"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST_F(Defs, IrdebugShowsUseListsAndDestroyedObjects) {
    Tree iids = DefWriter(path).tree(kChain);
    OpenedFile file(path);
    // Debug options are read again after each environment change, since setenv alone has no effect
    // on options already read.
    ASSERT_EQ(setenv("IRDEBUG", "u", 1), 0);
    veqir::irResetDebugOptions();
    std::string text;
    {
        PrintCapture capture;
        Contained *x = newDef(file, iids("::G::P::X"));
        ASSERT_TRUE(x);
        x->incrementUseCount(&ev);
        x->veqFree();
        text = capture.text();
    }
    unsetenv("IRDEBUG");
    veqir::irResetDebugOptions();
    char line[64];
    // Each use-list line shows the count (three digits), the IID (six digits) and the name, so G
    // with 2 uses reads " 002 " then its IID then " G".
    std::snprintf(line, sizeof line, " 002 %06u G\n", iids("::G"));
    EXPECT_NE(text.find("In-use list:\n"), std::string::npos) << text;
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find(", id: ::G::P::X\n"), std::string::npos) << text;
    EXPECT_NE(text.find("---Freeing object: "), std::string::npos) << text;

    // "f" alone: the objects destroyed, no use list; an object without uses
    // goes when it is unreferenced.
    ASSERT_EQ(setenv("IRDEBUG", "f", 1), 0);
    veqir::irResetDebugOptions();
    {
        PrintCapture capture;
        Contained *g = file->searchUseList(&ev, iids("::G"));
        ASSERT_TRUE(g);
        // Takes G's last use away by hand, leaving it unreferenced.
        g->decrementUseCount(&ev);
        g->freeUnreferenced(&ev);
        text = capture.text();
    }
    unsetenv("IRDEBUG");
    veqir::irResetDebugOptions();
    EXPECT_EQ(text.find("In-use list:"), std::string::npos) << text;
    EXPECT_NE(text.find(", id: ::G\n"), std::string::npos) << text;
    // freeUnreferenced destroyed G at zero uses, and the "f" option printed its identifier.
    EXPECT_FALSE(inMemory(file, iids("::G")));
}

// Damaged files: nothing wrong is handed out and every walk ends.
TEST_F(Defs, AnEnclosingDefinitionThatCannotBeHadFailsTheMaterialisation) {
    // Tests that a definition whose defined-in word leads to no usable container is never
    // materialised.
    DefWriter writer(path);
    uint32_t free = writer.fixed(KindModule, "Gone", 0, 0, 0, 0);
    irFree(&writer.file(), writer.file().ev(), free);
    uint32_t attribute = writer.fixed(KindAttribute, "a", 0, 0, 0);
    const struct {
        const char *what;
        uint32_t definedIn;
    } cases[] = {
        {"a free block", free},
        {"no block start", 3},
        {"past the end", 900000},
        {"a definition that holds none", attribute},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case appends another orphan to the same file and opens the file again, so earlier
        // cases cannot leave objects that affect later ones.
        uint32_t orphan = writer.fixed(KindModule, "X", c.definedIn, 0, 0, 0);
        OpenedFile file(path);
        EXPECT_EQ(newDef(file, orphan), nullptr);
        // A failed materialisation leaves neither the orphan nor anything it touched in memory.
        EXPECT_FALSE(inMemory(file, orphan));
    }
}

TEST_F(Defs, AMemberThatFailsToMaterialiseLeavesItsContainerAsItWas) {
    DefWriter writer(path);
    uint32_t m = writer.fixed(KindModule, "M", 0, 0, 0, 0);
    // With one argument fewer than M, x's record has no container part; the 30 offset below is 8 +
    // 6 + 16, where the contents-directory word lies.
    uint32_t cut = writer.fixed(KindModule, "x", m, 0, 0); // no container part
    writer.setWord(m + 30, writer.directory({{cut, KindModule, "x"}}));
    writer.setRoot(writer.directory({{m, KindModule, "M"}}));
    OpenedFile file(path);
    auto *module = irAs<Container>(newDef(file, m));
    ASSERT_TRUE(module);
    // The member that cannot be read is left out, and M's contents come back empty rather than
    // failing.
    EXPECT_EQ(module->contents(&ev, const_cast<char *>("all"), TRUE)._length, 0u);
    // M had 0 uses. A use given back by the failed member would have destroyed M, so M still being
    // in memory shows none was given back.
    ASSERT_TRUE(inMemory(file, m)) << "a use given back by the failure would have destroyed it";
    EXPECT_EQ(uses(irAs<Contained>(module)), 0u);
    EXPECT_FALSE(inMemory(file, cut));
}

// Tests that a chain of enclosing definitions that loops fails the materialisation.
TEST_F(Defs, AChainOfEnclosingDefinitionsThatLoopsFailsTheMaterialisation) {
    DefWriter writer(path);
    // a in b in c in a; d in itself.
    uint32_t a = writer.fixed(KindModule, "a", 0, 0, 0, 0);
    uint32_t b = writer.fixed(KindModule, "b", 0, 0, 0, 0);
    uint32_t c = writer.fixed(KindModule, "c", a, 0, 0, 0);
    // Offset 8 + 6 + 4 = 18 is the defined-in word. These writes close the loop a → b → c → a, and
    // d is made its own container.
    writer.setWord(a + 8 + 6 + 4, b);
    writer.setWord(b + 8 + 6 + 4, c);
    uint32_t d = writer.fixed(KindModule, "d", 0, 0, 0, 0);
    writer.setWord(d + 8 + 6 + 4, d);
    OpenedFile file(path);
    for (uint32_t iid : {a, b, c, d}) {
        EXPECT_EQ(newDef(file, iid), nullptr);
        // Every loop is detected without a partial chain being left in the use list.
        EXPECT_EQ(file->_get_uselist(&ev), nullptr);
    }
}

// Tests that a directory listing its own container ends every walk.
TEST_F(Defs, ADirectoryNamingItsOwnContainerEndsEveryWalk) {
    DefWriter writer(path);
    // M's directory names M itself, a module "f" in it, and an interface
    // whose own directory names M again.
    uint32_t m = writer.fixed(KindModule, "M", 0, 0, 0, 0);
    uint32_t f = writer.fixed(KindModule, "f", m, 0, 0, 0);
    uint32_t i = writer.fixed(KindInterface, "I", m, 0, writer.variable(0, {}, {"::M"}), 0);
    uint32_t inner = writer.directory({{m, KindModule, "M"}, {f, KindModule, "f"}});
    writer.setWord(i + 8 + 6 + 16, inner);
    writer.setWord(m + 8 + 6 + 16,
                   writer.directory({{m, KindModule, "M"}, {f, KindModule, "f"}, {i, KindInterface, "I"}}));
    writer.setRoot(writer.directory({{m, KindModule, "M"}}));
    OpenedFile file(path);
    auto *module = irAs<Container>(newDef(file, m));
    ASSERT_TRUE(module);
    std::vector<std::string> found =
        namesOf(&ev, module->lookup_name(&ev, const_cast<char *>("f"), -1, const_cast<char *>("all"), TRUE));
    // f is found once, although both M's directory and I's directory lead back to it.
    EXPECT_EQ(found, std::vector<std::string>{"f"});
    found = namesOf(&ev, module->lookup_name(&ev, const_cast<char *>("M"), -1, const_cast<char *>("all"), TRUE));
    // The entry naming M inside M's own directory is skipped, so M is not its own member.
    EXPECT_EQ(found, std::vector<std::string>{}) << "M is not its own member";
    found = namesOf(&ev, file.container()->lookup_name(&ev, const_cast<char *>("M"), -1, const_cast<char *>("all"),
                                                       TRUE));
    EXPECT_EQ(found, std::vector<std::string>{"M"});
    _IDL_SEQUENCE_Contained derived = {0, 0, nullptr};
    file->gatherSubclasses(&ev, const_cast<char *>("::M"), &derived);
    EXPECT_EQ(namesOf(&ev, derived), std::vector<std::string>{"I"});
    PrintCapture capture;
    file->veqDumpSelf(0);
    // The dump ends and still prints the sound member f.
    EXPECT_NE(capture.text().find("\"f\""), std::string::npos);
}

} // namespace
