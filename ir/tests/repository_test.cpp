// The repository over the files of a list: its opening and the exceptions
// of the opening, the copies that share one master, lookups by identifier,
// by modifier and by simple name (through a fresh name index or by
// scanning), listings and descriptions, and the release of its cache. The
// process's file list is read once per process, so the cases that take it
// from VEQIR run in children.
#include "irdeftest.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "operatdf.xh"
#include "repostry.xh"
#include "typedef.xh"

#include "irindexfmt.h"
#include "veqtc.h"

#include "kernelallocfaults.h"

namespace {

M_Repository *repositoryClass() {
    return irAs<M_Repository>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion));
}

// Runs the checks in a child; its failures are printed there and fail the
// test here.
void inChildChecks(const std::function<void()> &checks) {
    int status = inChild([&] {
        checks();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
}

// The names of the files a repository holds, in list order ("-" for an
// empty place), with "+" after the one that takes updates.
std::vector<std::string> filesOf(Environment *ev, Repository *repository) {
    std::vector<std::string> names;
    _IDL_SEQUENCE_SubRepository files = repository->_get_subrepositorylist(ev);
    for (unsigned long i = 0; i < files._length; ++i) {
        SubRepository *file = files._buffer[i];
        std::string name = file ? std::filesystem::path(file->_get_filename(ev)).filename().string() : "-";
        names.push_back(file && file->_get_allowUpdates(ev) ? name + "+" : name);
    }
    return names;
}

std::vector<std::string> idsOf(Environment *ev, _IDL_SEQUENCE_Contained sequence) {
    std::vector<std::string> ids;
    for (Contained *d : objects(sequence)) {
        ids.push_back(d->_get_id(ev));
        d->veqFree();
    }
    return ids;
}

class Repositories : public ::testing::Test {
protected:
    TempDir dir;
    std::string a = dir.path("a.ir");
    std::string b = dir.path("b.ir");
    Environment ev{};

    void SetUp() override { irCreateClasses(); }
    void TearDown() override { veqExceptionFree(&ev); }

    Repository *fromList(const std::string &list, Environment *env = nullptr) {
        return repositoryClass()->createRepositoryFromPathname(env ? env : &ev, const_cast<char *>(list.c_str()));
    }
    Contained *lookUp(Repository *r, const char *id) { return r->lookup_id(&ev, const_cast<char *>(id)); }
    std::vector<std::string> named(Repository *r, const char *name, long levels, const char *kind = "all") {
        return idsOf(&ev, irAs<Container>(r)->lookup_name(&ev, const_cast<char *>(name), levels,
                                                            const_cast<char *>(kind), FALSE));
    }
};

// Both files define ::Both; ::M::I is nested.
void writeTwoFiles(const std::string &first, const std::string &second) {
    DefWriter(first).tree({{KindModule, "Both", {{"from", "first"}}},
                           {KindModule, "M", {{"bare", std::nullopt}}, {{KindModule, "I"}}}});
    DefWriter(second).tree({{KindModule, "Both", {{"from", "second"}}}, {KindModule, "Second"}});
}

TEST_F(Repositories, ListsOpenTheirFilesInOrderAndTheLastTakesUpdates) {
    writeTwoFiles(a, b);
    const struct {
        std::string list;
        std::vector<std::string> files;
    } cases[] = {
        {a + ";;" + b + ";", {"a.ir", "b.ir+"}},
        {b, {"b.ir+"}},
        {";" + a, {"a.ir+"}},
    };
    for (const auto &c : cases) {
        Repository *r = fromList(c.list);
        ASSERT_TRUE(r) << c.list;
        EXPECT_EQ(filesOf(&ev, r), c.files) << c.list;
        EXPECT_EQ(takeOpenError(&ev), 0) << c.list;
        r->veqFree();
    }
    // The same through VEQIR, by the class's creation and by instance
    // creation; both give copies of the one process master.
    inChildChecks([&] {
        setenv("VEQIR", (a + ";;" + b + ";").c_str(), 1);
        Repository *created = repositoryClass()->createRepository(&ev);
        ASSERT_TRUE(created);
        EXPECT_EQ(filesOf(&ev, created), (std::vector<std::string>{"a.ir", "b.ir+"}));
        auto *made = irAs<Repository>(irAs<VEQClass>(repositoryClass())->veqNew());
        ASSERT_TRUE(made);
        EXPECT_NE(made, created);
        EXPECT_EQ(made->_get_subrepositorylist(&ev)._buffer, created->_get_subrepositorylist(&ev)._buffer);
        Contained *both = lookUp(made, "::Both");
        ASSERT_TRUE(both);
        EXPECT_STREQ(irFindModifier(&ev, both, "from"), "first") << "the first file wins";
        both->veqFree();
        made->veqFree();
        created->veqFree();
    });
}

TEST_F(Repositories, IdentifiersAndModifiers) {
    writeTwoFiles(a, b);
    Repository *r = fromList(a + ";" + b);
    ASSERT_TRUE(r);
    for (const char *id : {"::M::", "::", "::Missing", "::M::Missing"})
        EXPECT_EQ(lookUp(r, id), nullptr) << id;
    Contained *nested = lookUp(r, "::M::I");
    ASSERT_TRUE(nested);
    EXPECT_STREQ(nested->_get_id(&ev), "::M::I");
    nested->veqFree();
    Contained *second = lookUp(r, "Second");
    ASSERT_TRUE(second) << "the leading \"::\" may be left out";
    second->veqFree();

    char *bare = r->lookup_modifier(&ev, const_cast<char *>("::M"), const_cast<char *>("bare"));
    ASSERT_TRUE(bare);
    EXPECT_STREQ(bare, "");
    char *again = r->lookup_modifier(&ev, const_cast<char *>("::M"), const_cast<char *>("bare"));
    EXPECT_NE(again, bare) << "a new copy each time";
    VEQFree(bare);
    VEQFree(again);
    char *from = r->lookup_modifier(&ev, const_cast<char *>("::Both"), const_cast<char *>("from"));
    EXPECT_STREQ(from, "first");
    VEQFree(from);
    EXPECT_EQ(r->lookup_modifier(&ev, const_cast<char *>("::M"), const_cast<char *>("absent")), nullptr);
    EXPECT_EQ(r->lookup_modifier(&ev, const_cast<char *>("::Missing"), const_cast<char *>("bare")), nullptr);
    r->veqFree();
}

// Listings run over every file; the descriptions are RepositoryDescriptions
// of at most the count asked for (-1 and any other negative count: all).
TEST_F(Repositories, ContentsAndTheirDescriptions) {
    writeTwoFiles(a, b);
    Repository *r = fromList(a + ";" + b);
    ASSERT_TRUE(r);
    Container *root = irAs<Container>(r);
    EXPECT_EQ(idsOf(&ev, root->contents(&ev, const_cast<char *>("all"), FALSE)),
              (std::vector<std::string>{"::Both", "::M", "::Both", "::Second"}));
    EXPECT_EQ(named(r, "I", -1), std::vector<std::string>{"::M::I"});
    for (long most : {0L, -1L, -5L, 3L}) {
        _IDL_SEQUENCE_Container_ContentsDescription list =
            root->describe_contents(&ev, const_cast<char *>("all"), FALSE, most);
        unsigned long expected = most == 0 ? 0 : most == 3 ? 3 : 4;
        EXPECT_EQ(list._length, expected) << most;
        EXPECT_EQ(list._maximum, expected) << most;
        for (unsigned long i = 0; i < list._length; ++i) {
            Container_ContentsDescription &d = list._buffer[i];
            EXPECT_STREQ(d.name, "RepositoryDescription");
            EXPECT_EQ(d.value._type, TC_RepositoryDescription);
            auto *record = static_cast<Repository_RepositoryDescription *>(d.value._value);
            EXPECT_STREQ(record->id, d.contained_object->_get_id(&ev));
            EXPECT_STREQ(record->defined_in, "::");
            VEQFree(record);
            d.contained_object->veqFree();
        }
        VEQFree(list._buffer);
    }
    // A file's own listing is the repository's.
    _IDL_SEQUENCE_SubRepository files = r->_get_subrepositorylist(&ev);
    _IDL_SEQUENCE_Container_ContentsDescription viaFile =
        irAs<Container>(files._buffer[1])->describe_contents(&ev, const_cast<char *>("ModuleDef"), FALSE, -1);
    EXPECT_EQ(viaFile._length, 4u);
    for (unsigned long i = 0; i < viaFile._length; ++i) {
        VEQFree(viaFile._buffer[i].value._value);
        viaFile._buffer[i].contained_object->veqFree();
    }
    VEQFree(viaFile._buffer);

    {
        PrintCapture capture;
        r->veqDumpSelf(0);
        std::string text = capture.text();
        EXPECT_EQ(text.find("\nInterface Repository Dump\n"), 0u) << text;
        EXPECT_NE(text.find("File " + a), std::string::npos);
        EXPECT_NE(text.find("File " + b), std::string::npos);
    }
    r->veqFree();
}

// One file with "x" at the top and nested in a module.
void writeNested(const std::string &path) {
    DefWriter(path).tree({{KindModule, "M", {}, {{KindModule, "x"}}}, {KindModule, "x"}});
}

// With a fresh index a search at depth 1 finds every definition of the
// name; without one it scans and finds only the top-level one. The index is
// fresh for the search when its time stamp differs by whole hours only.
TEST_F(Repositories, NameLookupsGoThroughAFreshIndexByTheWholeHour) {
    const struct {
        bool index;
        int64_t skew;
        std::vector<std::string> found;
    } cases[] = {
        {false, 0, {"::x"}},
        {true, 0, {"::M::x", "::x"}},
        {true, 3600, {"::M::x", "::x"}},
        {true, 3605, {"::x"}},
    };
    for (const auto &c : cases) {
        TempDir here;
        std::string path = here.path("n.ir");
        writeNested(path);
        if (c.index)
            freshIndex(path, c.skew);
        Repository *r = fromList(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(takeOpenError(&ev), 0) << "no stale warning at " << c.skew;
        std::vector<std::string> found = named(r, "x", 1);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found) << c.index << " " << c.skew;
        r->veqFree();
    }
}

TEST_F(Repositories, AnIndexLookupYieldsEveryOneOfManyHits) {
    std::vector<DefNode> modules;
    for (int i = 0; i < 150; ++i)
        modules.push_back({KindModule, "m" + std::to_string(i), {}, {{.kind = KindType, .name = "x"}}});
    DefWriter(a).tree(modules);
    freshIndex(a);
    Repository *r = fromList(a);
    ASSERT_TRUE(r);
    EXPECT_EQ(named(r, "x", 1, "TypeDef").size(), 150u);
    EXPECT_EQ(named(r, "x", 1, "ModuleDef").size(), 0u);
    r->veqFree();
}

// Another process that changes the index while a lookup reads it: here a
// read of a data page writes a new signature into page 0 first. Signatures
// are drawn at random: the new one is made from the old so that it differs.
struct IndexChange {
    static inline int indexFd = -1;
    static inline bool changed = false;
    static ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
        if (fd == indexFd && offset >= static_cast<off_t>(IR_INDEX_PAGE_SIZE) && !changed) {
            changed = true;
            char word[4];
            int32_t old = 0;
            EXPECT_EQ(::pread(fd, word, 4, 0), 4);
            getIntFromBuf(word, &old);
            putIntInBuf(word, old ^ 0x4242);
            EXPECT_EQ(::pwrite(fd, word, 4, 0), 4);
        }
        return ::pread(fd, buffer, count, offset);
    }
};

TEST_F(Repositories, HitsOfAnIndexThatChangedDuringTheLookupAreDropped) {
    writeNested(a);
    freshIndex(a);
    Repository *r = fromList(a);
    ASSERT_TRUE(r);
    auto *file = r->_get_subrepositorylist(&ev)._buffer[0];
    IndexChange::indexFd = fileno(static_cast<FILE *>(file->_get_hashhandle(&ev)));
    IndexChange::changed = false;
    veqir::IRIoHooks saved = veqir::irIoHooks;
    veqir::irIoHooks.pread = IndexChange::pread;
    std::vector<std::string> found = named(r, "x", 1);
    veqir::irIoHooks = saved;
    EXPECT_TRUE(IndexChange::changed);
    EXPECT_EQ(found, std::vector<std::string>{"::x"}) << "the file was scanned";
    EXPECT_EQ(named(r, "x", 1), std::vector<std::string>{"::x"}) << "the index is stale now";
    r->veqFree();
}

TEST_F(Repositories, OpeningErrors) {
    writeTwoFiles(a, b);
    std::string missingDir = dir.path("no/such/dir/x.ir");
    std::string wrongMagic = dir.path("magic.ir");
    writeFile(wrongMagic, Image().words({0x12345678, 200, 0, 0, 0, 0, 0, 0}).bytes);

    // Parked for the global Environment, handed over once.
    Environment *global = veqGetGlobalEnvironment();
    Repository *r = fromList(missingDir + ";" + a, global);
    ASSERT_TRUE(r);
    EXPECT_EQ(global->_major, NO_EXCEPTION);
    EXPECT_EQ(filesOf(&ev, r), std::vector<std::string>{"a.ir+"});
    EXPECT_TRUE(r->queryException(&ev));
    ASSERT_STREQ(veqExceptionId(&ev), IR_OPEN_ERROR);
    EXPECT_STREQ(static_cast<IROpenError *>(veqExceptionValue(&ev))->fileName, missingDir.c_str());
    EXPECT_EQ(takeOpenError(&ev), IR_OPEN_NOT_OPENED);
    EXPECT_FALSE(r->queryException(&ev));
    r->veqFree();

    // No file opened: no repository; for the global Environment the
    // exception lands there.
    EXPECT_EQ(fromList(wrongMagic, global), nullptr);
    EXPECT_EQ(takeOpenError(global), IR_OPEN_NOT_IR);
    EXPECT_EQ(fromList(wrongMagic), nullptr);
    EXPECT_EQ(takeOpenError(&ev), IR_OPEN_NOT_IR);
    EXPECT_EQ(repositoryClass()->createRepositoryFromPathname(&ev, nullptr), nullptr);

    // A list without names opens nothing and raises nothing.
    r = fromList(";");
    ASSERT_TRUE(r);
    EXPECT_EQ(takeOpenError(&ev), 0);
    EXPECT_EQ(filesOf(&ev, r), std::vector<std::string>{});
    EXPECT_EQ(lookUp(r, "::Both"), nullptr);
    EXPECT_EQ(named(r, "Both", -1), std::vector<std::string>{});
    r->veqFree();

    // A name too long to open is left out with code 1.
    std::string longName = dir.path(std::string(260, 'n'));
    r = fromList(longName + ";" + a);
    ASSERT_TRUE(r);
    EXPECT_EQ(takeOpenError(&ev), IR_OPEN_NOT_OPENED);
    EXPECT_EQ(filesOf(&ev, r), std::vector<std::string>{"a.ir+"});
    r->veqFree();

    // A last file that cannot be written: code 6, and no file takes updates.
    ASSERT_EQ(chmod(b.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path("").c_str(), 0755), 0);
    inChildChecks([&] {
        // Root writes any file: the child opens them as nobody instead.
        if (geteuid() == 0) {
            ASSERT_TRUE(setgid(65534) == 0 && setuid(65534) == 0);
        }
        Repository *limited = fromList(a + ";" + b);
        ASSERT_TRUE(limited);
        ASSERT_STREQ(veqExceptionId(&ev), IR_OPEN_ERROR);
        EXPECT_STREQ(static_cast<IROpenError *>(veqExceptionValue(&ev))->fileName, b.c_str());
        EXPECT_EQ(takeOpenError(&ev), IR_OPEN_NO_UPDATES);
        EXPECT_EQ(filesOf(&ev, limited), (std::vector<std::string>{"a.ir", "b.ir"}));
        limited->veqFree();
    });
}

// Copies share their master and count with it: the files stay open while
// one lives and close with the last, and the next request opens them again.
TEST_F(Repositories, CopiesShareTheirMaster) {
    std::string created = dir.path("new.ir");
    inChildChecks([&] {
        setenv("VEQIR", created.c_str(), 1);
        VEQClass *cls = irAs<VEQClass>(repositoryClass());
        auto *first = irAs<Repository>(cls->veqNew());
        auto *second = irAs<Repository>(cls->veqNew());
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(std::filesystem::exists(created)) << "a missing file is made when it opens";
        EXPECT_EQ(first->_get_subrepositorylist(&ev)._buffer, second->_get_subrepositorylist(&ev)._buffer);
        EXPECT_FALSE(first->queryException(&ev));
        first->veqFree();
        EXPECT_TRUE(std::filesystem::exists(created)) << "one copy still holds it open";
        second->veqFree();
        EXPECT_FALSE(std::filesystem::exists(created)) << "closed with the last copy, and nothing was saved";
        Repository *again = repositoryClass()->createRepository(&ev);
        ASSERT_TRUE(again);
        EXPECT_TRUE(std::filesystem::exists(created));
        again->veqFree();
        EXPECT_FALSE(std::filesystem::exists(created));
    });
}

// With no file to open, instance creation answers NULL and keeps none of
// the storage it allocated for the instance.
TEST_F(Repositories, NoFileToOpenLeavesNoInstanceBehind) {
    std::string unreachable = dir.path("missing/dir/x.ir");
    inChildChecks([&] {
        setenv("VEQIR", unreachable.c_str(), 1);
        VEQClass *cls = irAs<VEQClass>(repositoryClass());
        ASSERT_EQ(cls->veqNew(), nullptr);
        const auto instanceSize = static_cast<size_t>(RepositoryCClassData.parentMtab->instanceSize);
        veqtest::KernelAllocations memory;
        EXPECT_EQ(cls->veqNew(), nullptr);
        EXPECT_EQ(cls->veqNewNoInit(), nullptr);
        long kept = 0;
        for (const auto &[block, size] : memory.liveBlocks())
            kept += size == instanceSize ? 1 : 0;
        EXPECT_EQ(kept, 0) << kept << " instance blocks kept";
    });
}

// A file that cannot be opened again leaves its place empty, and every
// walk over the list passes it by.
TEST_F(Repositories, ReleasingTheCacheReopensTheFiles) {
    writeTwoFiles(a, b);
    Repository *r = fromList(a + ";" + b);
    ASSERT_TRUE(r);
    Contained *held = lookUp(r, "::M::I");
    Contained *unused = lookUp(r, "::Both");
    unused->veqFree();
    held->veqFree();
    std::vector<char> before = readFile(b);
    r->release_cache(&ev);
    EXPECT_EQ(filesOf(&ev, r), (std::vector<std::string>{"a.ir", "b.ir"})) << "no file takes updates now";
    Container *root = irAs<Container>(r);
    TypeDef::createTypeDef(&ev, root, const_cast<char *>("T"), TC_long, nullptr);
    r->saveIR(&ev);
    EXPECT_EQ(readFile(b), before) << "nothing is written";

    writeFile(a, Image().words({0x12345678, 200, 0, 0, 0, 0, 0, 0}).bytes);
    r->release_cache(&ev);
    EXPECT_EQ(takeOpenError(&ev), IR_OPEN_NOT_IR);
    EXPECT_EQ(filesOf(&ev, r), (std::vector<std::string>{"-", "b.ir"}));
    Contained *both = lookUp(r, "::Both");
    ASSERT_TRUE(both);
    EXPECT_STREQ(irFindModifier(&ev, both, "from"), "second");
    both->veqFree();
    EXPECT_EQ(named(r, "Both", -1), std::vector<std::string>{"::Both"});
    EXPECT_EQ(idsOf(&ev, root->contents(&ev, const_cast<char *>("all"), FALSE)).size(), 2u);
    r->saveIR(&ev);
    {
        PrintCapture capture;
        r->veqDumpSelf(0);
    }
    r->release_cache(&ev);
    EXPECT_EQ(filesOf(&ev, r), (std::vector<std::string>{"-", "b.ir"}));
    r->veqFree();
}

TEST(RepositoryLibrary, ExportsItsVersion) {
    int status = inChild([] {
        void *library = dlopen(VEQIR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return 2;
        auto *major = static_cast<const int32_t *>(dlsym(library, "productVersionMaj"));
        auto *minor = static_cast<const int32_t *>(dlsym(library, "productVersionMin"));
        auto *fix = static_cast<const int32_t *>(dlsym(library, "productVersionFix"));
        return major && minor && fix && *major == 3 && *minor == 0 && *fix == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace

namespace {

// The class manager's place 12 answers a new Repository, a copy of the
// process master; the files close with the last copy and open again at the
// next request.
TEST(E2EClassManager, GivesACopyOfTheMasterAndReopensTheFilesAfterTheLast) {
    TempDir dir;
    std::string stored = dir.path("stored.ir");
    std::string created = dir.path("created.ir");
    DefWriter(stored).tree({{KindModule, "M", {}, {{.kind = KindType, .name = "T"}}}});
    std::string output;
    int status = inChild([&] {
        setenv("VEQIR", (stored + ";" + created).c_str(), 1);
        setenv("LD_LIBRARY_PATH", std::filesystem::path(VEQIR_LIBRARY).parent_path().c_str(), 1);
        return runProgram({IRCLASSMGR_PROGRAM, created, "::M::T"}, &output) == 0 &&
                       output == "a Repository, the file is there 1\n"
                                 "another Repository, two objects 1\n"
                                 "::M::T is a TypeDef\n"
                                 "one copy released, the file is there 1\n"
                                 "the last copy released, the file is there 0\n"
                                 "asked again, the file is there 1\n"
                                 "released again, the file is there 0\n"
                   ? 0
                   : (std::fprintf(stderr, "%s", output.c_str()), 1);
    });
    EXPECT_EQ(status, 0);
}

} // namespace

namespace {

TEST_F(Repositories, TracesNameTheirClassesAndProcedures) {
    DefWriter(a).tree({{.kind = KindInterface,
                        .name = "I",
                        .members = {{.kind = KindOperation, .name = "op", .type = TC_long}}}});
    Repository *r = fromList(a);
    ASSERT_TRUE(r);
    std::string text;
    {
        PrintCapture capture;
        VEQ_TraceLevel = 1;
        Contained *op = lookUp(r, "::I::op");
        irAs<OperationDef>(op)->_get_result(&ev);
        VEQFree(op->describe(&ev).value._value);
        op->veqFree();
        idsOf(&ev, irAs<Container>(r)->lookup_name(&ev, const_cast<char *>("op"), -1, const_cast<char *>("all"),
                                                    FALSE));
        VEQ_TraceLevel = 0;
        text = capture.text();
    }
    for (const char *line : {"\"repostry\": ", "\tIn Repository:repo_lookup_id \n", "\"operatdf\": ",
                             "\tIn OperationDef:oper_describe \n", "\tIn InterfaceDef:intf_getDataFromFixedBuf \n",
                             "\tIn Repository:repo_internalNameLookup \n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const char *absent : {"oper__get_result", "repo_lookup_name", "repo_contents"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    r->veqFree();
}

} // namespace
