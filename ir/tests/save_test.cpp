// Saving and deleting definitions in one process: the bytes of directories
// and reference lists, records kept in place or moved with everything that
// points at them, the name index kept in step, deletions of whole trees,
// files that take no updates, and saves that cannot be made.
#include "irdeftest.h"
#include "savetest.h"

#include "intfacdf.xh"

#include "ircommon.h"
#include "irindex.h"
#include "irindexfmt.h"
#include "irsys.h"
#include "veqtc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

namespace {

class Saves : public SaveTest {
  protected:
    VEQClass *interfaceClass() {
        return static_cast<VEQClass *>(InterfaceDefNewClass(InterfaceDef_MajorVersion, InterfaceDef_MinorVersion));
    }
    Contained *interface(Container *container, const char *name) {
        return Contained::createDef(&ev, interfaceClass(), container, const_cast<char *>(name));
    }
    Contained *lookup(OpenedFile &file, const char *id) {
        return file->locallookup_id(&ev, const_cast<char *>(id));
    }
    // Deletes the definition of the identifier, which keeps the caller's
    // use until it is given back, with IID 0.
    void deleteDefinition(OpenedFile &file, const char *id) {
        Contained *definition = lookup(file, id);
        ASSERT_TRUE(definition) << id;
        definition->deleteFromIR(&ev);
        EXPECT_EQ(codeOf(&ev), 0);
        EXPECT_EQ(iidOf(definition), 0u);
        definition->veqFree();
    }
    static uint32_t iidOf(Contained *definition) {
        Environment local{};
        return static_cast<uint32_t>(definition->_get_iid(&local));
    }
};

// The word of a stored fixed record after its name: 0 reserved, 1 defined
// in, 2 reference list, 3 variable record, 4 directory.
uint32_t fixedWord(const std::vector<char> &image, uint32_t iid, int word) {
    uint32_t nameLength = wordAt(image, iid + 8);
    return wordAt(image, iid + 8 + 5 + nameLength + 4 * word);
}

int32_t tagAt(const std::vector<char> &image, uint32_t iid) {
    return static_cast<int32_t>(wordAt(image, iid + 4));
}

// Whether the block at iid is free, alone or merged into a free neighbour.
bool freed(const std::vector<char> &image, uint32_t iid) {
    for (auto [start, length] : freeList(image))
        if (iid >= start && iid < start + length)
            return true;
    return false;
}

std::vector<uint32_t> indexHits(const std::string &indexPath, const std::string &name) {
    FILE *index = std::fopen(indexPath.c_str(), "rb");
    Hits hits = lookup(index, name);
    if (index)
        std::fclose(index);
    return hits.iids;
}

bool clean(const CheckResult &check) {
    return check.counts.errors + check.counts.leaks + check.counts.warnings == 0;
}

bool says(const CheckResult &check, const std::string &text) {
    return std::any_of(check.lines.begin(), check.lines.end(),
                       [&](const std::string &line) { return line.find(text) != std::string::npos; });
}

TEST_F(Saves, ATreeSavedIsTheTreeAnotherOpenFinds) {
    {
        Updating file(path);
        ModuleDef *a = module(file.container(), "A", {{"version", "1"}});
        ModuleDef *b = module(irAs<Container>(a), "B");
        module(irAs<Container>(b), "C", {{"flag", std::nullopt}});
        module(file.container(), "D");
        file->saveIRFile(&ev);
        EXPECT_EQ(codeOf(&ev), 0);
    }
    EXPECT_EQ(treeOf(path),
              (std::vector<std::string>{"::A 4 version=1", "::A::B 4", "::A::B::C 4 flag", "::D 4"}));
    CheckResult check = checkAll(path);
    EXPECT_TRUE(clean(check)) << joined(check.lines);
}

TEST_F(Saves, DirectoriesAreStoredByteForByteMovedWhenTheyGrowAndKeptWhenTheyKeepTheirLength) {
    {
        // A block before it puts the first definition at 1000.
        DefWriter writer(path);
        ASSERT_EQ(irMalloc(&writer.file(), writer.file().ev(), 1000 - 32), 32u);
    }
    Updating file(path);
    Contained *abc = interface(file.container(), "abc");
    ASSERT_EQ(iidOf(abc), 1000u);
    file->saveIRFile(&ev);
    ASSERT_EQ(codeOf(&ev), 0);
    std::vector<char> image = readFile(path);
    uint32_t root = wordAt(image, IR_HDR_ROOT);
    EXPECT_EQ(hex({image.begin() + root, image.begin() + root + 28}),
              "00 00 00 1C 00 00 00 08 00 00 00 01 00 00 03 E8 00 00 00 03 00 00 00 03 61 62 63 00");

    ModuleDef *x = module(file.container(), "x");
    file->saveIRFile(&ev);
    image = readFile(path);
    uint32_t grown = wordAt(image, IR_HDR_ROOT);
    EXPECT_NE(grown, root);
    EXPECT_EQ(wordAt(image, grown), 28u + 14u);
    EXPECT_TRUE(freed(image, root));

    // A rename to a name of the same length rewrites the entry in place.
    irAs<Contained>(x)->_set_name(&ev, const_cast<char *>("y"));
    irAs<Contained>(x)->fixedDirty(&ev);
    file->saveIRFile(&ev);
    image = readFile(path);
    EXPECT_EQ(wordAt(image, IR_HDR_ROOT), grown);
    EXPECT_EQ(std::string(&image[grown + 28 + 12]), "y");
    EXPECT_EQ(codeOf(&ev), 0);
}

// A death can cut a write where it crosses a page boundary: a record
// there is written to a new block even when it keeps its length.
TEST_F(Saves, ADirectoryAcrossAPageBoundaryMovesEvenWhenItKeepsItsLength) {
    std::vector<DefNode> modules;
    for (int i = 0; i < 300; ++i)
        modules.push_back({KindModule, "m" + std::to_string(1000 + i)});
    DefWriter(path).tree(modules);
    uint32_t root = wordAt(readFile(path), IR_HDR_ROOT);
    uint32_t length = wordAt(readFile(path), root);
    ASSERT_GT(length, IR_PAGE_SIZE);
    Updating file(path);
    Contained *m = lookup(file, "::m1000");
    ASSERT_TRUE(m);
    m->_set_name(&ev, const_cast<char *>("n1000"));
    m->fixedDirty(&ev);
    file->saveIRFile(&ev);
    EXPECT_EQ(codeOf(&ev), 0);
    m->veqFree();
    std::vector<char> image = readFile(path);
    uint32_t moved = wordAt(image, IR_HDR_ROOT);
    EXPECT_NE(moved, root);
    EXPECT_EQ(wordAt(image, moved), length);
    EXPECT_TRUE(freed(image, root));
    EXPECT_EQ(treeOf(path).front(), "::n1000 4");
}

TEST_F(Saves, AContainerWhoseLastMemberWentLosesItsDirectory) {
    Tree iids = DefWriter(path).tree({{KindModule, "M", {}, {{KindModule, "N"}}}});
    uint32_t directory = fixedWord(readFile(path), iids("::M"), 4);
    {
        Updating file(path);
        deleteDefinition(file, "::M::N");
        file->saveIRFile(&ev);
        EXPECT_EQ(codeOf(&ev), 0);
    }
    std::vector<char> image = readFile(path);
    EXPECT_EQ(fixedWord(image, iids("::M"), 4), 0u);
    EXPECT_TRUE(freed(image, directory));
    EXPECT_TRUE(freed(image, iids("::M::N")));
    EXPECT_EQ(treeOf(path), (std::vector<std::string>{"::M 4"}));
    CheckResult check = checkAll(path);
    EXPECT_TRUE(clean(check)) << joined(check.lines);
}

TEST_F(Saves, AReferenceListIsStoredAndGoesWhenItEmpties) {
    Updating file(path);
    Contained *base = interface(file.container(), "Base");
    Contained *derived = interface(file.container(), "Derived");
    base->addToReferenceList(&ev, derived);
    file->saveIRFile(&ev);
    ASSERT_EQ(codeOf(&ev), 0);
    std::vector<char> image = readFile(path);
    uint32_t references = fixedWord(image, iidOf(base), 2);
    ASSERT_NE(references, 0u);
    EXPECT_EQ(hex({image.begin() + references, image.begin() + references + 16}),
              hex(Image().words({16, 9, 1, iidOf(derived)}).bytes));

    base->removeFromReferenceList(&ev, derived);
    file->saveIRFile(&ev);
    image = readFile(path);
    EXPECT_EQ(fixedWord(image, iidOf(base), 2), 0u);
    EXPECT_TRUE(freed(image, references));
    CheckResult check = checkAll(path);
    EXPECT_TRUE(clean(check)) << joined(check.lines);
}

TEST_F(Saves, AVariableRecordOfAnotherOwnerIsRewrittenUnderItsOwn) {
    uint32_t m;
    {
        DefWriter writer(path);
        uint32_t variable = writer.variable(4242, {{"v", "1"}});
        m = writer.fixed(KindModule, "M", 0, 0, variable, 0);
        writer.setRoot(writer.directory({{m, KindModule, "M"}}));
    }
    ASSERT_TRUE(says(checkAll(path), "owned by 4242"));
    {
        Updating file(path);
        Contained *module = lookup(file, "::M");
        ASSERT_TRUE(module);
        EXPECT_TRUE(stateOf(module).variableChanged);
        file->saveIRFile(&ev);
        EXPECT_EQ(codeOf(&ev), 0);
        module->veqFree();
    }
    std::vector<char> image = readFile(path);
    EXPECT_EQ(wordAt(image, fixedWord(image, m, 3) + 8), m);
    CheckResult check = checkAll(path);
    EXPECT_TRUE(clean(check)) << joined(check.lines);
    EXPECT_EQ(treeOf(path), (std::vector<std::string>{"::M 4 v=1"}));
}

TEST_F(Saves, ASaveThroughAFreshIndexKeepsItFreshAndASecondSaveLeavesItStale) {
    DefWriter(path).tree({{KindModule, "M", {}, {{KindModule, "A"}}}, {KindModule, "N"}});
    std::string indexPath = freshIndex(path);
    Updating file(path);
    ModuleDef *p = module(file.container(), "P");
    file->saveIRFile(&ev);
    ASSERT_EQ(codeOf(&ev), 0);
    CheckResult check = checkAll(path);
    EXPECT_TRUE(clean(check)) << joined(check.lines);
    EXPECT_TRUE(says(check, ": fresh")) << joined(check.lines);
    EXPECT_EQ(indexHits(indexPath, "P"), std::vector<uint32_t>{iidOf(irAs<Contained>(p))});
    EXPECT_EQ(file->_get_hashhandle(&ev), nullptr);

    // The index stream went with the first save: the second changes the
    // header's signature alone.
    std::vector<char> index = readFile(indexPath);
    module(file.container(), "Q");
    file->saveIRFile(&ev);
    EXPECT_EQ(codeOf(&ev), 0);
    EXPECT_EQ(readFile(indexPath), index);
    check = checkAll(path);
    EXPECT_TRUE(says(check, "stale: signature")) << joined(check.lines);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
}

// Another process's allocation may set the free-list head at any time: a
// save writes the header's words one by one, never the whole header.
TEST_F(Saves, ASaveWritesTheHeaderOnlyWordByWord) {
    DefWriter(path).tree({{KindModule, "M", {}, {{KindModule, "A"}}}});
    freshIndex(path);
    Updating file(path);
    module(file.container(), "P");
    static std::vector<std::pair<off_t, size_t>> headerWrites;
    headerWrites.clear();
    veqir::IRIoHooks saved = veqir::irIoHooks;
    veqir::irIoHooks.pwrite = [](int fd, const void *buffer, size_t count, off_t offset) -> ssize_t {
        if (offset < static_cast<off_t>(IR_HEADER_SIZE))
            headerWrites.emplace_back(offset, count);
        return ::pwrite(fd, buffer, count, offset);
    };
    file->saveIRFile(&ev);
    veqir::irIoHooks = saved;
    EXPECT_EQ(codeOf(&ev), 0);
    // Pages of the index file start at 0 too.
    std::erase_if(headerWrites, [](const auto &w) { return w.second == IR_INDEX_PAGE_SIZE; });
    std::vector<std::pair<off_t, size_t>> expected = {{IR_HDR_INDEX_SIGNATURE, 4},
                                                      {IR_HDR_ROOT, 4},
                                                      {IR_HDR_INDEX_TIME, 4},
                                                      {IR_HDR_INDEX_SIGNATURE, 4},
                                                      {IR_HDR_FREE_HEAD, 4}};
    EXPECT_EQ(headerWrites, expected);
    EXPECT_TRUE(says(checkAll(path), ": fresh"));
}

TEST_F(Saves, ADefinitionThatOutgrowsItsBlockTakesEverythingThatPointsAtItAlong) {
    Tree iids;
    {
        DefWriter writer(path);
        iids = writer.tree({{KindModule,
                             "R",
                             {},
                             {{KindModule,
                               "M",
                               {{"v", "1"}},
                               {{KindModule, "A"}, {KindModule, "B", {}, {{KindModule, "C"}}}}}}},
                            {KindInterface, "Base"},
                            {KindInterface, "D", {}, {{KindModule, "E"}}, {"::Base"}}});
        // Base's reference list holds D, which names it as its base.
        uint32_t references = writer.references({iids("::D")});
        writer.setWord(iids("::Base") + 8 + 9 + 8, references);
    }
    std::string indexPath = freshIndex(path);
    uint32_t rootBefore = wordAt(readFile(path), IR_HDR_ROOT);
    {
        Updating file(path);
        // Each gets a longer name and a new member; Base is not in memory.
        Contained *m = lookup(file, "::R::M");
        Contained *d = lookup(file, "::D");
        ASSERT_TRUE(m && d);
        m->_set_name(&ev, const_cast<char *>("Mlonger"));
        module(irAs<Container>(m), "F");
        d->_set_name(&ev, const_cast<char *>("Dlonger"));
        module(irAs<Container>(d), "G");
        file->saveIRFile(&ev);
        ASSERT_EQ(codeOf(&ev), 0);
        EXPECT_NE(iidOf(m), iids("::R::M"));
        EXPECT_NE(iidOf(d), iids("::D"));
        EXPECT_EQ(file->searchUseList(&ev, iidOf(m)), m);
        EXPECT_EQ(file->searchUseList(&ev, iids("::R::M")), nullptr);

        std::vector<char> image = readFile(path);
        EXPECT_TRUE(freed(image, iids("::R::M")));
        EXPECT_TRUE(freed(image, iids("::D")));
        EXPECT_EQ(indexHits(indexPath, "Mlonger"), std::vector<uint32_t>{iidOf(m)});
        EXPECT_EQ(indexHits(indexPath, "M"), std::vector<uint32_t>{});
        EXPECT_EQ(indexHits(indexPath, "Dlonger"), std::vector<uint32_t>{iidOf(d)});
        EXPECT_EQ(indexHits(indexPath, "D"), std::vector<uint32_t>{});
        uint32_t references = fixedWord(image, iids("::Base"), 2);
        EXPECT_EQ(wordAt(image, references + 12), iidOf(d));
        // The root directory grew with the longer name.
        EXPECT_NE(wordAt(image, IR_HDR_ROOT), rootBefore);
        m->veqFree();
        d->veqFree();
    }
    EXPECT_EQ(treeOf(path),
              (std::vector<std::string>{"::R 4", "::R::Mlonger 4 v=1", "::R::Mlonger::A 4",
                                        "::R::Mlonger::B 4", "::R::Mlonger::B::C 4", "::R::Mlonger::F 4",
                                        "::Base 3", "::Dlonger 3", "::Dlonger::E 4", "::Dlonger::G 4"}));
    CheckResult check = checkAll(path);
    EXPECT_TRUE(clean(check)) << joined(check.lines);
    EXPECT_TRUE(says(check, ": fresh")) << joined(check.lines);
}

TEST_F(Saves, ADeletedTreeLeavesNoRecordAndItsNamesLeaveAnIndexInStep) {
    DefWriter(path).tree(
        {{KindModule, "M", {{"v", "1"}}, {{KindModule, "A", {}, {{KindModule, "B"}}}, {KindConstant, "L"}}},
         {KindModule, "N"}});
    std::string indexPath = freshIndex(path);
    {
        Updating file(path);
        deleteDefinition(file, "::M");
        // The deletion leaves a sound file of its own.
        CheckResult check = checkAll(path);
        EXPECT_TRUE(clean(check)) << joined(check.lines);
        EXPECT_TRUE(says(check, ": fresh")) << joined(check.lines);
        file->saveIRFile(&ev);
        EXPECT_EQ(codeOf(&ev), 0);
    }
    for (const char *name : {"M", "A", "B", "L"})
        EXPECT_EQ(indexHits(indexPath, name), std::vector<uint32_t>{}) << name;
    EXPECT_EQ(treeOf(path), (std::vector<std::string>{"::N 4"}));
    CheckResult check = checkAll(path);
    EXPECT_TRUE(clean(check)) << joined(check.lines);
}

TEST_F(Saves, ADeletionWithTheIndexOutOfStepLeavesItAndChangesTheSignature) {
    DefWriter(path).tree({{KindModule, "M"}, {KindModule, "N"}});
    std::string indexPath = freshIndex(path, 25 * 3600);
    std::vector<char> index = readFile(indexPath);
    uint32_t signature = wordAt(readFile(path), IR_HDR_INDEX_SIGNATURE);
    {
        Updating file(path);
        EXPECT_EQ(file.raised(), IR_OPEN_STALE_INDEX);
        deleteDefinition(file, "::M");
    }
    EXPECT_EQ(readFile(indexPath), index);
    EXPECT_NE(wordAt(readFile(path), IR_HDR_INDEX_SIGNATURE), signature);
    EXPECT_EQ(treeOf(path), (std::vector<std::string>{"::N 4"}));
}

TEST_F(Saves, AFileThatTakesNoUpdatesChangesInNoWay) {
    DefWriter(path).tree({{KindModule, "M", {}, {{KindModule, "A"}}}});
    std::string indexPath = freshIndex(path);
    std::vector<char> before = readFile(path);
    OpenedFile file(path);
    Contained *m = lookup(file, "::M");
    ASSERT_TRUE(m);
    setModifiers(m, {{"v", "2"}});
    module(file.container(), "P");
    file->saveIRFile(&ev);
    EXPECT_EQ(file->_get_hashhandle(&ev), nullptr);
    m->deleteFromIR(&ev);
    EXPECT_EQ(iidOf(m), 0u);
    file->saveIRFile(&ev);
    EXPECT_EQ(codeOf(&ev), 0);
    m->veqFree();
    EXPECT_EQ(readFile(path), before);
}

// File objects over one file stand for processes: what one saved since
// another read the file refuses the other's save, which writes nothing and
// keeps its changes; changes elsewhere in the file refuse nothing.
TEST_F(Saves, ASaveOverWhatAnotherSavedMeanwhileIsRefused) {
    DefWriter(path).tree({{KindModule, "M", {{"v", "1"}}}, {KindModule, "N", {{"v", "1"}}}});
    Updating first(path);
    Updating second(path);
    Contained *m1 = lookup(first, "::M");
    Contained *m2 = lookup(second, "::M");
    Contained *n2 = lookup(second, "::N");
    ASSERT_TRUE(m1 && m2 && n2);

    setModifiers(m1, {{"v", "2"}});
    first->saveIRFile(&ev);
    ASSERT_EQ(codeOf(&ev), 0);
    // The same variable record.
    setModifiers(m2, {{"v", "3"}});
    std::vector<char> image = readFile(path);
    second->saveIRFile(&ev);
    EXPECT_EQ(codeOf(&ev), IR_OPEN_CHANGED);
    EXPECT_EQ(readFile(path), image);
    EXPECT_TRUE(stateOf(m2).variableChanged);

    // Another record: no conflict.
    Updating third(path);
    Contained *n3 = lookup(third, "::N");
    ASSERT_TRUE(n3);
    setModifiers(n3, {{"v", "4"}});
    third->saveIRFile(&ev);
    EXPECT_EQ(codeOf(&ev), 0);
    module(third.container(), "P");
    third->saveIRFile(&ev);
    EXPECT_EQ(codeOf(&ev), 0);

    // The root directory, which grew meanwhile.
    module(first.container(), "Q");
    image = readFile(path);
    first->saveIRFile(&ev);
    EXPECT_EQ(codeOf(&ev), IR_OPEN_CHANGED);
    EXPECT_EQ(readFile(path), image);

    for (Contained *definition : {m1, m2, n2, n3})
        definition->veqFree();
    EXPECT_EQ(treeOf(path), (std::vector<std::string>{"::M 4 v=2", "::N 4 v=4", "::P 4"}));
}

TEST_F(Saves, AFailedWriteKeepsItsFlagsAndTheNextSaveStoresEverything) {
    DefWriter(path).tree({{KindModule, "M", {{"v", "1"}}}});
    Updating file(path);
    Contained *m = lookup(file, "::M");
    ASSERT_TRUE(m);
    setModifiers(m, {{"v", "a longer value"}});
    module(irAs<Container>(m), "A");
    // Every write fails once the header's signature went.
    static int writes;
    writes = 0;
    veqir::IRIoHooks saved = veqir::irIoHooks;
    veqir::irIoHooks.pwrite = [](int fd, const void *buffer, size_t count, off_t offset) -> ssize_t {
        if (++writes > 1) {
            errno = EIO;
            return -1;
        }
        return ::pwrite(fd, buffer, count, offset);
    };
    file->saveIRFile(&ev);
    veqir::irIoHooks = saved;
    EXPECT_EQ(codeOf(&ev), IR_OPEN_NOT_SAVED);
    EXPECT_TRUE(stateOf(m).variableChanged);
    EXPECT_TRUE(irAs<Container>(m)->_get_dirdirtybit(&ev));
    CheckResult check = checkAll(path);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);

    file->saveIRFile(&ev);
    EXPECT_EQ(codeOf(&ev), 0);
    m->veqFree();
    file.release();
    EXPECT_EQ(treeOf(path), (std::vector<std::string>{"::M 4 v=a longer value", "::M::A 4"}));
    check = checkAll(path);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
}

// Records going into blocks the process allocated and never wrote, and
// blocks appended, are held back and reach the file together. Cut after
// every count of the writes a save makes, and again where the next crosses
// a page boundary, the save fails, the file stays
// sound (but for the enclosing IIDs of a moved container's members, the one
// step the format cannot make at once), and the same objects' next save
// stores exactly what an undisturbed save would have.
// A definition whose record the file cannot grow to hold is not made, and
// the caller learns why as from a save that could not be made.
TEST_F(Saves, CreatingADefinitionTheFileCannotHoldRaisesTenWithTheFilesName) {
    DefWriter(path).tree({{KindModule, "M"}});
    Updating file(path);
    std::vector<char> image = readFile(path);
    veqir::IRIoHooks saved = veqir::irIoHooks;
    veqir::irIoHooks.pwrite = [](int, const void *, size_t, off_t) -> ssize_t {
        errno = EFBIG;
        return -1;
    };
    Contained *refused = interface(file.container(), "I");
    veqir::irIoHooks = saved;
    EXPECT_EQ(refused, nullptr);
    ASSERT_EQ(ev._major, USER_EXCEPTION);
    auto *error = static_cast<IROpenError *>(veqExceptionValue(&ev));
    EXPECT_EQ(error->code, IR_OPEN_NOT_SAVED);
    EXPECT_EQ(std::string(error->fileName), path);
    veqExceptionFree(&ev);
    EXPECT_EQ(readFile(path), image);
    EXPECT_EQ(file.container()->_get_mycontents(&ev)->_length, 1u);

    Contained *made = interface(file.container(), "I");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(codeOf(&ev), 0);
    made->veqFree();
}

TEST_F(Saves, WritesHeldBackThatFailLoseNothingForTheNextSave) {
    auto rename = [&](Updating &file, const char *id, const char *name) {
        Contained *definition = lookup(file, id);
        EXPECT_TRUE(definition) << id;
        if (definition)
            definition->_set_name(&ev, const_cast<char *>(name));
        return definition;
    };
    struct Case {
        const char *what;
        std::vector<DefNode> tree;
        std::function<Contained *(Updating &)> change; // the definition the change keeps a use of
        bool moves;                                     // a container with members moves
    } cases[] = {
        {"many new definitions, a variable record that moves",
         {{KindModule, "M", {{"v", "1"}}}},
         [&](Updating &file) {
             Contained *m = lookup(file, "::M");
             EXPECT_TRUE(m);
             setModifiers(m, {{"v", "a longer value"}});
             for (int i = 0; i < 40; ++i) {
                 std::string name = "N" + std::to_string(i);
                 Container *in = i % 2 ? file.container() : irAs<Container>(m);
                 ModuleDef *outer =
                     module(in, name.c_str(), {{"k", std::string(static_cast<size_t>(i) * 7, 'x')}});
                 module(irAs<Container>(outer), "Inner");
             }
             return m;
         },
         false},
        {"new definitions in the blocks of deleted ones",
         {{KindModule, "R", {}, {{KindModule, "A", {{"a", std::string(300, 'a')}}, {{KindModule, "B"}}},
                                 {KindModule, "C", {{"c", std::string(90, 'c')}}}}}},
         [&](Updating &file) {
             deleteDefinition(file, "::R::A");
             deleteDefinition(file, "::R::C");
             Contained *r = lookup(file, "::R");
             EXPECT_TRUE(r);
             for (int i = 0; i < 6; ++i)
                 module(irAs<Container>(r), ("D" + std::to_string(i)).c_str(),
                        {{"d", std::string(static_cast<size_t>(20 + 30 * i), 'd')}});
             return r;
         },
         false},
        {"a definition renamed longer that gains a member",
         {{KindModule, "R", {}, {{KindModule, "M"}}}},
         [&](Updating &file) {
             Contained *m = rename(file, "::R::M", "Mmuchmuchlonger");
             module(irAs<Container>(m), "F");
             return m;
         },
         true},
        {"a container renamed longer with a member and a new one",
         {{KindModule, "R", {}, {{KindModule, "M", {}, {{KindModule, "A"}}}}}},
         [&](Updating &file) {
             Contained *m = rename(file, "::R::M", "Mmuchmuchlonger");
             module(irAs<Container>(m), "F");
             return m;
         },
         true},
    };
    // Every write fails once left went to 0; -1 plans no failure. With
    // halves, the first write to fail that crosses a page boundary lands
    // what comes before it and says so, as a write cut short there does
    // (the file ran out of room); the rest of it then fails.
    static int left, writes;
    static bool halves;
    static std::vector<bool> crossing; // whether each write crossed a page boundary
    const veqir::IRIoHooks saved = veqir::irIoHooks;
    auto save = [&](Updating &file, int cut, bool half = false) {
        left = cut;
        writes = 0;
        halves = half;
        crossing.clear();
        veqir::irIoHooks.pwrite = [](int fd, const void *buffer, size_t count, off_t offset) -> ssize_t {
            ++writes;
            size_t toBoundary = IR_PAGE_SIZE - static_cast<size_t>(offset) % IR_PAGE_SIZE;
            crossing.push_back(toBoundary < count);
            if (left == 0 && halves && toBoundary < count) {
                halves = false;
                return ::pwrite(fd, buffer, toBoundary, offset);
            }
            if (left == 0) {
                errno = EIO;
                return -1;
            }
            if (left > 0)
                --left;
            return ::pwrite(fd, buffer, count, offset);
        };
        file->saveIRFile(&ev);
        veqir::irIoHooks = saved;
        return codeOf(&ev);
    };
    auto sound = [](const CheckResult &check, bool moves) {
        return std::all_of(check.lines.begin(), check.lines.end(), [&](const std::string &line) {
            return line.rfind("error:", 0) != 0 || (moves && line.find(" is defined in ") != std::string::npos);
        });
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DefWriter(path).tree(c.tree);
        const std::vector<char> image = readFile(path);
        std::vector<std::string> expected;
        int whole;
        std::vector<bool> crossed;
        {
            Updating file(path);
            Contained *held = c.change(file);
            ASSERT_EQ(save(file, -1), 0);
            whole = writes;
            crossed = crossing;
            if (held)
                held->veqFree();
            file.release();
            expected = treeOf(path);
        }
        for (int step = 0; step < 2 * whole; ++step) {
            int cut = step / 2;
            bool half = step % 2 == 1;
            if (half && !crossed[static_cast<size_t>(cut)])
                continue;
            SCOPED_TRACE("cut after " + std::to_string(cut) + " writes" + (half ? " and a page" : ""));
            writeFile(path, image);
            Updating file(path);
            Contained *held = c.change(file);
            // (How often the allocator lock is given back midway, and so how
            // many writes a save makes, depends on its speed.)
            int code = save(file, cut, half);
            EXPECT_EQ(code, writes > cut ? IR_OPEN_NOT_SAVED : 0);
            CheckResult check = checkAll(path);
            ASSERT_TRUE(sound(check, c.moves)) << joined(check.lines);
            ASSERT_EQ(save(file, -1), 0);
            if (held)
                held->veqFree();
            file.release();
            EXPECT_EQ(treeOf(path), expected);
            check = checkAll(path);
            EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
        }
        std::remove(path.c_str());
    }
}

// A file that cannot grow past a limit (a full disk): the write that
// reaches the limit lands what comes before it, the rest fail, and so do
// truncations past it. Limits are put around each page boundary the save
// grows the file across, the appends that take a free block along
// included. A save that fails leaves the file byte for byte as it was
// before it, with no finding but the blocks its new definitions were made
// with; the next save stores everything.
TEST_F(Saves, ASaveThatCannotGrowTheFileLeavesItAsItWasAndTheNextStoresEverything) {
    std::vector<DefNode> tree;
    for (int i = 0; i < 20; ++i)
        tree.push_back({KindModule, "S" + std::to_string(i), {{"v", std::string(30, 's')}}});
    DefWriter(path).tree(tree);
    const std::vector<char> image = readFile(path);
    static uint64_t limit;
    const veqir::IRIoHooks saved = veqir::irIoHooks;
    // The new modules, then the save under the limit (none for 0): the file
    // before the save, and the save's code.
    auto attempt = [&](Updating &file, uint64_t cap, std::vector<char> *before) {
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(module(file.container(), ("N" + std::to_string(i)).c_str(),
                               {{"v", std::string(static_cast<size_t>(300 + 37 * i), static_cast<char>('a' + i))}}));
        *before = readFile(path);
        limit = cap;
        if (cap) {
            veqir::irIoHooks.pwrite = [](int fd, const void *buffer, size_t count, off_t offset) -> ssize_t {
                auto at = static_cast<uint64_t>(offset);
                if (at >= limit) {
                    errno = EFBIG;
                    return -1;
                }
                return ::pwrite(fd, buffer, std::min<uint64_t>(count, limit - at), offset);
            };
            veqir::irIoHooks.ftruncate = [](int fd, off_t length) {
                if (static_cast<uint64_t>(length) > limit) {
                    errno = EFBIG;
                    return -1;
                }
                return ::ftruncate(fd, length);
            };
        }
        file->saveIRFile(&ev);
        veqir::irIoHooks = saved;
        return codeOf(&ev);
    };
    std::vector<char> before;
    std::vector<std::string> expected;
    uint64_t grown;
    {
        Updating file(path);
        ASSERT_EQ(attempt(file, 0, &before), 0);
        grown = readFile(path).size();
        file.release();
        expected = treeOf(path);
    }
    ASSERT_GT(grown, before.size() + IR_PAGE_SIZE) << "the save crosses a page boundary";
    int failures = 0;
    for (uint64_t page = before.size() / IR_PAGE_SIZE + 1; page * IR_PAGE_SIZE < grown + 16; ++page) {
        for (int offset = -16; offset <= 16; ++offset) {
            uint64_t cap = page * IR_PAGE_SIZE + static_cast<uint64_t>(offset);
            SCOPED_TRACE("limit " + std::to_string(cap));
            writeFile(path, image);
            Updating file(path);
            int code = attempt(file, cap, &before);
            if (code == 0) {
                EXPECT_GE(cap, grown);
                continue;
            }
            ++failures;
            ASSERT_EQ(code, IR_OPEN_NOT_SAVED);
            EXPECT_TRUE(readFile(path) == before);
            CheckResult check = checkAll(path);
            EXPECT_EQ(check.counts.errors + check.counts.warnings, 0u) << joined(check.lines);
            file->saveIRFile(&ev);
            ASSERT_EQ(codeOf(&ev), 0);
            file.release();
            EXPECT_EQ(treeOf(path), expected);
            check = checkAll(path);
            EXPECT_EQ(check.counts.errors + check.counts.warnings, 0u) << joined(check.lines);
        }
    }
    EXPECT_GT(failures, 32);
}

// A root directory that cannot be read (its IID or its length past the
// end of the file, a length too short for its entries), or a definition's
// variable record whose length runs past the end: the save that would
// overwrite them is refused the first time with a code that asks for no
// retry, and the file stays as it was, however often the changes are
// repeated; what the damage does not touch is still saved.
TEST_F(Saves, ASaveOverADamagedRecordIsRefusedAsDamagedAndLeavesTheFileAsItWas) {
    struct {
        const char *damage;
        bool root; // else M's variable record
        int32_t (*word)(uint32_t size, uint32_t iid);
    } cases[] = {
        {"root IID past the end", true, [](uint32_t size, uint32_t) { return int32_t(size + 64); }},
        {"root length past the end", true, [](uint32_t size, uint32_t iid) { return int32_t(size - iid + 1); }},
        {"root length too short", true, [](uint32_t, uint32_t) { return int32_t(12); }},
        {"variable length past the end", false,
         [](uint32_t size, uint32_t iid) { return int32_t(size - iid + 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.damage);
        std::filesystem::remove(path);
        Tree iids = DefWriter(path).tree({{KindModule, "M", {{"v", "1"}}}, {KindModule, "K", {{"v", "1"}}}});
        std::vector<char> image = readFile(path);
        auto size = static_cast<uint32_t>(image.size());
        uint32_t root = wordAt(image, 8);
        uint32_t variable = fixedWord(image, iids("::M"), 3);
        bool pastTheEnd = std::strcmp(c.damage, "root IID past the end") == 0;
        uint32_t at = pastTheEnd ? 8 : c.root ? root : variable;
        putIntInBuf(image.data() + at, c.word(size, pastTheEnd ? 0 : at));
        writeFile(path, image);
        EXPECT_GT(checkAll(path).counts.errors, 0u);

        for (int attempt = 0; attempt < 3; ++attempt) {
            Updating file(path);
            if (c.root) {
                module(file.container(), "N");
            } else {
                Contained *m = lookup(file, "::M");
                ASSERT_TRUE(m);
                setModifiers(m, {{"v", "2"}});
                module(irAs<Container>(m), "Inner");
                m->veqFree();
            }
            file->saveIRFile(&ev);
            EXPECT_EQ(codeOf(&ev), IR_OPEN_DAMAGED) << attempt;
            EXPECT_EQ(readFile(path), image) << attempt;
        }
        if (c.root)
            continue;
        // A definition the damage does not reach saves as before.
        Updating file(path);
        Contained *k = lookup(file, "::K");
        ASSERT_TRUE(k);
        setModifiers(k, {{"v", "2"}});
        file->saveIRFile(&ev);
        EXPECT_EQ(codeOf(&ev), 0);
        k->veqFree();
    }
}

} // namespace
