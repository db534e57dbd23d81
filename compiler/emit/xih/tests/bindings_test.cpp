// The C++ implementation bindings of every IDL fixture, with their usage
// bindings, compiled with g++ class by class as implementors compile them,
// in each mode; golden whole files for a few of them.
#include "xhtest.h"

#include <cstdlib>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using xhtest::Outcome;

struct Fixture {
    const char *dir;
    const char *stem;
};

const Fixture kFixtures[] = {
    {H_FIXTURE_DIR, "calls"},     {H_FIXTURE_DIR, "attrs"},   {H_FIXTURE_DIR, "copy"},
    {H_FIXTURE_DIR, "module"},    {H_FIXTURE_DIR, "two"},     {H_FIXTURE_DIR, "diamond"},
    {H_FIXTURE_DIR, "init"},      {IH_FIXTURE_DIR, "overrides"}, {IH_FIXTURE_DIR, "special"},
    {IH_FIXTURE_DIR, "meta"},     {IH_FIXTURE_DIR, "plans"},  {XH_FIXTURE_DIR, "wrappers"},
    {XIH_FIXTURE_DIR, "inits"},   {H_FIXTURE_DIR, "seqmembers"}, {XH_FIXTURE_DIR, "rhombus"},
};

class Bindings : public xhtest::Scratch {
protected:
    Outcome generate(const Fixture &f, const std::string &options = "") {
        return compile(fs::path(f.dir) / (std::string(f.stem) + ".idl"), "xh;xih", options);
    }
    // Every fixture, in one run of the compiler.
    Outcome generateAll(const std::string &options = "") {
        std::vector<fs::path> idls;
        for (const Fixture &f : kFixtures)
            idls.push_back(fs::path(f.dir) / (std::string(f.stem) + ".idl"));
        return compile(idls, "xh;xih", options);
    }
    // The classes of a generated implementation binding, by their guards.
    std::vector<std::string> classesOf(const std::string &stem) {
        std::string text = xhtest::readFile(dir_ / (stem + ".xih"));
        std::vector<std::string> classes;
        std::regex guard("#ifndef VEQ_(\\w+)_xih\n");
        for (std::sregex_iterator it(text.begin(), text.end(), guard), end; it != end; ++it)
            classes.push_back((*it)[1]);
        return classes;
    }
};

struct Mode {
    const char *options;
    const char *cxxOptions;
};

// The procedures that the implementor defines are declared static; a
// binding compiled alone has none of them.
const char *const kImplementorFlags = "-Wno-unused-function";

TEST_F(Bindings, EveryClassCompilesAsCxxInEveryMode) {
    const Mode modes[] = {
        {"", ""},
        {"", "-DVARIABLE_MACROS -DMETHOD_MACROS"},
        {"-m nothunks", ""},
        {"-m nomplans", ""},
        {"-m novadefault", ""},
        {"-m nocfront", ""},
        {"-m veqboot", ""},
    };
    for (const Mode &mode : modes) {
        Outcome made = generateAll(mode.options);
        ASSERT_EQ(made.status, 0) << mode.options << ":\n" << made.output;
        for (const Fixture &f : kFixtures) {
            std::vector<std::string> classes = classesOf(f.stem);
            if (std::string(f.stem) != "module") {
                EXPECT_FALSE(classes.empty()) << f.stem;
            }
            for (const std::string &cls : classes) {
                std::string options = std::string(kImplementorFlags) + " " + mode.cxxOptions + " -D" + cls +
                                      "_Class_Source";
                Outcome compiled = compileCxx({std::string(f.stem) + ".xh", std::string(f.stem) + ".xih"}, options);
                EXPECT_EQ(compiled.status, 0) << mode.options << " " << f.stem << " " << cls << ":\n"
                                              << compiled.output;
            }
        }
    }
}

// An implementor's source: every procedure defined with the macros of the
// binding, compiled as warnings-free C++.
TEST_F(Bindings, AnImplementationWithTheMacrosCompiles) {
    ASSERT_EQ(generate({IH_FIXTURE_DIR, "special"}).status, 0);
    Outcome compiled = compileCxx({XIH_FIXTURE_DIR "/special_impl.cpp"}, "-DHolder_Class_Source");
    EXPECT_EQ(compiled.status, 0) << compiled.output;
}

// The override of a class under two parents calls its parents'
// implementations through the parent-call macros, in every mode of the
// usage binding.
TEST_F(Bindings, ParentCallsOfAClassUnderTwoParentsCompile) {
    for (const char *mode : {"", "-m nocfront", "-m noreintroduce"}) {
        ASSERT_EQ(generate({XH_FIXTURE_DIR, "rhombus"}, mode).status, 0) << mode;
        Outcome compiled = xhtest::run("g++ -std=c++17 -Wall -Werror -Wno-unused-function -c -o /dev/null "
                                       "-DNadir_Class_Source -I " + xhtest::quoted(VEQ_INCLUDE) + " -I " +
                                       xhtest::quoted(dir_) + " " +
                                       xhtest::quoted(fs::path(XH_FIXTURE_DIR) / "rhombus_impl.cpp"));
        EXPECT_EQ(compiled.status, 0) << mode << ":\n" << compiled.output;
    }
}

// Initializers that reach an ancestor's initializer by name (an override,
// a shadow) pass an id kept in static data: compiled in full, so that an
// unused id would be reported too.
TEST_F(Bindings, InitializersFoundByNameCompileWithoutWarnings) {
    ASSERT_EQ(generate({XIH_FIXTURE_DIR, "inits"}).status, 0);
    for (const char *cls : {"Leaf", "Shadow"}) {
        Outcome compiled = xhtest::run("g++ -x c++ -std=c++17 -Wall -Werror -Wno-unused-function -c -o /dev/null "
                                       "-D" + std::string(cls) + "_Class_Source -I " + xhtest::quoted(VEQ_INCLUDE) +
                                       " -I " + xhtest::quoted(dir_) + " " +
                                       xhtest::quoted(fs::path(XIH_FIXTURE_DIR) / "inits_impl.c"));
        EXPECT_EQ(compiled.status, 0) << cls << ":\n" << compiled.output;
    }
}

struct Golden {
    Fixture fixture;
    const char *name; // of the golden file
};

TEST_F(Bindings, GoldenFiles) {
    const Golden goldens[] = {
        {{IH_FIXTURE_DIR, "special"}, "special.xih"},
        {{IH_FIXTURE_DIR, "meta"}, "meta.xih"},
        {{XIH_FIXTURE_DIR, "inits"}, "inits.xih"},
    };
    for (const Golden &g : goldens) {
        ASSERT_EQ(generate(g.fixture).status, 0) << g.name;
        fs::path golden = fs::path(GOLDEN_DIR) / g.name;
        std::string text = generated(std::string(g.fixture.stem) + ".xih");
        if (std::getenv("VEQ_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(golden) << text;
            continue;
        }
        EXPECT_EQ(text, xhtest::readFile(golden)) << g.name;
    }
}

} // namespace
