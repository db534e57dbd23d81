// Readers over the damaged shapes: every lookup, listing and description a
// reader makes ends without harm, finds what is sound, and ircheck names
// the damage.
#include "irshapes.h"

#include "intfacdf.xh"
#include "repostry.xh"

namespace {

Repository *openRepository(Environment *ev, const std::string &path) {
    return irAs<M_Repository>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion))
        ->createRepositoryFromPathname(ev, const_cast<char *>(path.c_str()));
}

std::string simpleName(const std::string &id) { return id.substr(id.rfind("::") + 2); }

// Looks every stored identifier up and describes, lists and searches from
// what it finds; the number of definitions found by identifier.
int exercise(const std::string &path, const Tree &iids) {
    Environment ev{};
    Repository *repository = openRepository(&ev, path);
    if (repository == nullptr)
        return 100;
    int found = 0;
    for (const auto &[id, iid] : iids) {
        namesOf(&ev, irAs<Container>(repository)->lookup_name(&ev, const_cast<char *>(simpleName(id).c_str()), -1,
                                                               const_cast<char *>("all"), FALSE));
        Contained *definition = repository->lookup_id(&ev, const_cast<char *>(id.c_str()));
        if (definition == nullptr)
            continue;
        ++found;
        VEQFree(definition->describe(&ev).value._value);
        if (irIsContainer(definition))
            namesOf(&ev, irAs<Container>(definition)->contents(&ev, const_cast<char *>("all"), FALSE));
        if (std::strcmp(definition->veqGetClassName(), "InterfaceDef") == 0) {
            InterfaceDef_FullInterfaceDescription full = irAs<InterfaceDef>(definition)->describe_interface(&ev);
            VEQFree(full.name); // the one block of the whole description
            _IDL_SEQUENCE_Contained derived = {0, 0, nullptr};
            irAs<InterfaceDef>(definition)->subclasses(&ev, &derived);
            namesOf(&ev, derived);
        }
        definition->veqFree();
    }
    namesOf(&ev, irAs<Container>(repository)->contents(&ev, const_cast<char *>("all"), FALSE));
    repository->veqFree();
    veqExceptionFree(&ev);
    return found;
}

class E2EDamagedShapes : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("damaged.ir");

    // ircheck's status, and whether a line it printed holds the text.
    void expectCheck(int status, const std::string &text) {
        std::string output;
        EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), status) << output;
        EXPECT_NE(output.find(text), std::string::npos) << output;
        EXPECT_EQ(runProgram({IRDUMP_PROGRAM, "-t", path}, nullptr), 0);
    }
};

TEST_F(E2EDamagedShapes, BasesInACycle) {
    Tree iids = irshapes::cyclicBases(path);
    EXPECT_EQ(inChild([&] { return exercise(path, iids); }), 6);
    EXPECT_EQ(inChild([&] {
                  Environment ev{};
                  Repository *repository = openRepository(&ev, path);
                  Contained *a = repository->lookup_id(&ev, const_cast<char *>("::A"));
                  int count = static_cast<int>(namesOf(&ev, irAs<Container>(a)->lookup_name(
                                                                 &ev, const_cast<char *>("m"), -1,
                                                                 const_cast<char *>("OperationDef"), FALSE))
                                                   .size());
                  a->veqFree();
                  repository->veqFree();
                  return count;
              }),
              3)
        << "each interface's m once";
    std::string output;
    EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), 0) << output;
}

TEST_F(E2EDamagedShapes, ADirectoryListingItsOwnContainer) {
    Tree iids = irshapes::selfListingDirectory(path);
    EXPECT_EQ(inChild([&] { return exercise(path, iids); }), 2);
    expectCheck(1, "names definition " + std::to_string(iids("::M")) + ", reached before");
}

TEST_F(E2EDamagedShapes, ARecordCutShort) {
    for (uint32_t keep : {0u, 3u, 4u, 17u, 100u}) {
        SCOPED_TRACE(keep);
        std::filesystem::remove(path);
        Tree iids = irshapes::cutShort(path, keep);
        EXPECT_EQ(inChild([&] { return exercise(path, iids); }), 5);
        std::string output;
        EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), 1) << output;
        EXPECT_EQ(runProgram({IRDUMP_PROGRAM, "-t", path}, nullptr), 0);
    }
}

TEST_F(E2EDamagedShapes, AnIndexOneChangeBehind) {
    std::string index;
    Tree iids = irshapes::indexOneChangeBehind(path, &index);
    EXPECT_EQ(inChild([&] { return exercise(path, iids); }), 3);
    // The index is trusted while its stamps say it is current: the name it
    // never learnt is not found by name, but by identifier.
    EXPECT_EQ(inChild([&] {
                  Environment ev{};
                  Repository *repository = openRepository(&ev, path);
                  int count = static_cast<int>(namesOf(&ev, irAs<Container>(repository)->lookup_name(
                                                                 &ev, const_cast<char *>("Late"), -1,
                                                                 const_cast<char *>("all"), FALSE))
                                                   .size());
                  repository->veqFree();
                  return count;
              }),
              0);
    // What a fresh index lacks is found by the checker of saved files.
    expectCheck(1, "lacks");
    std::string output;
    runProgram({IRCHECK_PROGRAM, path}, &output);
    EXPECT_NE(output.find("\"Late\""), std::string::npos) << output;
}

} // namespace
