// The loader plug-in run by the driver over the IDL fixtures of the emitter
// tests (after the kernel's own IDL, whose classes they derive from): in
// its own process it checks what the repository answers against the
// compiler's entries and where each side's TypeCodes live; afterwards this
// process (a second one) opens the saved file and finds the same tree.
#include "irdeftest.h"

#include "attribdf.xh"
#include "intfacdf.xh"
#include "operatdf.xh"
#include "paramdef.xh"
#include "repostry.xh"

#include "veqtc.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The kernel's IDL, then the fixtures of every emitter's tests.
std::vector<std::string> idlFiles() {
    std::vector<std::string> kernel, fixtures;
    for (const auto &entry : fs::directory_iterator(KERNEL_IDL_DIR))
        if (entry.path().extension() == ".idl")
            kernel.push_back(entry.path());
    for (const char *emitter : {"h", "ih", "xh", "xih"})
        for (const auto &entry : fs::directory_iterator(fs::path(EMIT_DIR) / emitter / "tests" / "idl"))
            if (entry.path().extension() == ".idl")
                fixtures.push_back(entry.path());
    std::sort(kernel.begin(), kernel.end());
    std::sort(fixtures.begin(), fixtures.end());
    kernel.insert(kernel.end(), fixtures.begin(), fixtures.end());
    return kernel;
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "KIND ID" of every definition irdump -t shows, ids made from the nesting.
std::set<std::string> treeOf(const std::string &dump) {
    std::set<std::string> tree;
    std::vector<std::string> scope;
    for (const std::string &line : linesOf(dump)) {
        size_t indent = line.find_first_not_of(' ');
        size_t quote = line.find('"');
        if (indent == std::string::npos || indent < 2 || quote == std::string::npos)
            continue;
        size_t depth = indent / 2 - 1;
        std::string kind = line.substr(indent, quote - indent - 1);
        std::string name = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
        scope.resize(depth);
        std::string id;
        for (const std::string &s : scope)
            id += "::" + s;
        id += "::" + name;
        scope.push_back(name);
        tree.insert(kind + " " + id);
    }
    return tree;
}

class E2ELoader : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("loaded.ir");
    std::string report = dir.path("report");
    Environment ev{};
    Repository *repository = nullptr;

    void TearDown() override {
        if (repository)
            repository->veqFree();
        veqExceptionFree(&ev);
    }
    // The loaded file opened in this process.
    void open() {
        repository = irAs<M_Repository>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion))
                         ->createRepositoryFromPathname(&ev, path.data());
        ASSERT_TRUE(repository);
    }

    // The driver with the loader over one IDL file, into the file of this
    // test. In a sanitized build the leak checker skips thread-local data:
    // its walk of the dynamic thread data of the libraries the plug-in
    // brings in reads a range that is no memory and gives up.
    int load(const std::string &idl) {
        return runProgram({"/usr/bin/env", "LSAN_OPTIONS=use_tls=0",
                           "LIBPATH=" + std::string(VEQIR_LOADER_DIR) + ":" + VEQ_LIB_DIR, "VEQCPP=" VEQCPP_PROGRAM,
                           "VEQIR=" + path, "VEQTEST_IRLOAD_REPORT=" + report, VEQIDL_PROGRAM, "-q", "-s", "irtest",
                           "-I", KERNEL_IDL_DIR, "-d", dir.path(""), idl},
                          nullptr);
    }
};

TEST_F(E2ELoader, TheEmitterFixturesLoadAsTheCompilerSawThem) {
    for (const std::string &idl : idlFiles())
        ASSERT_EQ(load(idl), 0) << idl;
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    std::set<std::string> entered;
    size_t checked = 0, carriers = 0;
    for (const std::string &line : linesOf(text.str())) {
        EXPECT_NE(line.rfind("mismatch", 0), 0u) << line;
        if (line.rfind("def ", 0) == 0 && !entered.insert(line.substr(4)).second)
            ADD_FAILURE() << "entered twice: " << line;
        if (line.rfind("checked ", 0) == 0)
            checked += std::stoul(line.substr(8));
        carriers += line == "carriers checked";
    }
    EXPECT_EQ(checked, entered.size());
    EXPECT_GT(carriers, 10u);
    EXPECT_GT(entered.count("InterfaceDef ::VEQObject"), 0u);

    // Another process finds the saved file sound and holding the same tree.
    std::string output;
    EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), 0) << output;
    EXPECT_EQ(output, "");
    ASSERT_EQ(runProgram({IRDUMP_PROGRAM, "-t", path}, &output), 0);
    EXPECT_EQ(treeOf(output), entered);

    ASSERT_NO_FATAL_FAILURE(open());
    for (const std::string &line : entered) {
        std::string kind = line.substr(0, line.find(' '));
        std::string id = line.substr(line.find(' ') + 1);
        Contained *found = repository->lookup_id(&ev, id.data());
        ASSERT_TRUE(found) << id;
        EXPECT_EQ(found->veqGetClassName(), kind) << id;
        found->veqFree();
    }
}

// What calls.idl declares, read back by a process that never saw the IDL.
TEST_F(E2ELoader, OperationsKeepTheirModesContextsAndParameters) {
    for (const char *idl : {"veqbase.idl", "veqobj.idl"})
        ASSERT_EQ(load((fs::path(KERNEL_IDL_DIR) / idl).string()), 0) << idl;
    ASSERT_EQ(load((fs::path(EMIT_DIR) / "h" / "tests" / "idl" / "calls.idl").string()), 0);
    ASSERT_NO_FATAL_FAILURE(open());
    auto describe = [&](const char *id) {
        Contained *found = repository->lookup_id(&ev, const_cast<char *>(id));
        EXPECT_TRUE(found) << id;
        auto *d = found ? static_cast<OperationDef_OperationDescription *>(found->describe(&ev).value._value) : nullptr;
        if (found)
            found->veqFree();
        return d;
    };
    OperationDef_OperationDescription *fill = describe("::Calls::fill");
    ASSERT_TRUE(fill);
    ASSERT_EQ(fill->parameter._length, 2u);
    EXPECT_EQ(fill->parameter._buffer[0].mode, ParameterDef_OUT);
    EXPECT_EQ(tcKind(fill->parameter._buffer[0].type, nullptr), tk_long);
    EXPECT_EQ(fill->parameter._buffer[1].mode, ParameterDef_INOUT);
    EXPECT_EQ(tcKind(fill->parameter._buffer[1].type, nullptr), tk_string);
    EXPECT_EQ(tcKind(fill->result, nullptr), tk_void);
    EXPECT_EQ(fill->mode, OperationDef_NORMAL);
    VEQFree(fill);

    OperationDef_OperationDescription *ping = describe("::Calls::ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->mode, OperationDef_ONEWAY);
    EXPECT_EQ(ping->parameter._length, 0u);
    VEQFree(ping);

    OperationDef_OperationDescription *lookup = describe("::Calls::lookupName");
    ASSERT_TRUE(lookup);
    ASSERT_EQ(lookup->contexts._length, 2u);
    EXPECT_STREQ(lookup->contexts._buffer[0], "user.name");
    EXPECT_STREQ(lookup->contexts._buffer[1], "lang*");
    EXPECT_EQ(tcKind(lookup->result, nullptr), tk_string);
    VEQFree(lookup);

    // The interface derives from the kernel's root class, loaded by an earlier run.
    Contained *root = repository->lookup_id(&ev, const_cast<char *>("::VEQObject"));
    ASSERT_TRUE(root);
    _IDL_SEQUENCE_Contained derived = {0, 0, nullptr};
    irAs<InterfaceDef>(root)->subclasses(&ev, &derived);
    std::vector<std::string> names = namesOf(&ev, derived);
    EXPECT_NE(std::find(names.begin(), names.end(), "Calls"), names.end());
    root->veqFree();
}

// A definition the repository already holds is left as it is: a second
// load of the same IDL adds nothing.
TEST_F(E2ELoader, LoadingTheSameIdlAgainAddsNothing) {
    std::string idl = (fs::path(EMIT_DIR) / "h" / "tests" / "idl" / "module.idl").string();
    ASSERT_EQ(load(idl), 0);
    std::string first;
    ASSERT_EQ(runProgram({IRDUMP_PROGRAM, "-t", path}, &first), 0);
    ASSERT_EQ(load(idl), 0);
    std::string second;
    ASSERT_EQ(runProgram({IRDUMP_PROGRAM, "-t", path}, &second), 0);
    EXPECT_EQ(treeOf(second), treeOf(first));
    EXPECT_GT(treeOf(first).count("ParameterDef ::Geo::Ruler::measure::u"), 0u);
}

} // namespace
