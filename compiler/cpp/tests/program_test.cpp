// The program's option scanner and the #include candidates built from -I.
#include "ppengine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Scans a command line (program name excluded) into letters and their values
// the way the program takes them: -D, -I and -U take the rest of the cluster
// or the next argument.
struct Scanned {
    // Letters in the order they were returned, each with its value or an empty string.
    std::vector<std::pair<char, std::string>> options;
    // Arguments left after the options end, in order.
    std::vector<std::string> rest;
};

// args is taken by value so that data() yields writable pointers for argv. ppResetOptions clears
// scanner state left by an earlier scan.
Scanned scan(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // The null terminator mirrors a real argv, and argc excludes it.
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char **v = argv.data();
    ppResetOptions();
    Scanned out;
    while (int letter = nextOption(&argc, &v)) {
        std::string value;
        if (letter == 'D' || letter == 'I' || letter == 'U') {
            if (argc >= 1) {
                value = v[0];
                --argc;
                ++v;
            }
        }
        out.options.emplace_back(static_cast<char>(letter), value);
    }
    for (int i = 0; i < argc; ++i)
        out.rest.emplace_back(v[i]);
    return out;
}

using Options = std::vector<std::pair<char, std::string>>;
using Strings = std::vector<std::string>;

// A lone - ends the options and is dropped. The first operand ends scanning, so a later -C stays
// an operand. An unknown letter such as Q is still returned.
TEST(OptionScanner, ClustersAndValues) {
    struct Case {
        Strings args;
        Options options;
        Strings rest;
    } cases[] = {
        {{"-D", "X", "a.idl"}, {{'D', "X"}}, {"a.idl"}},
        {{"-DX", "a.idl"}, {{'D', "X"}}, {"a.idl"}},
        {{"-CDX=1", "a.idl"}, {{'C', ""}, {'D', "X=1"}}, {"a.idl"}},
        {{"-CD", "X", "a.idl"}, {{'C', ""}, {'D', "X"}}, {"a.idl"}},
        {{"-I", "inc", "-Uy", "a.idl"}, {{'I', "inc"}, {'U', "y"}}, {"a.idl"}},
        {{"-C", "-", "-DX", "a.idl"}, {{'C', ""}}, {"-DX", "a.idl"}},
        {{"x.idl", "-C", "y.idl"}, {}, {"x.idl", "-C", "y.idl"}},
        {{"-QC", "a.idl"}, {{'Q', ""}, {'C', ""}}, {"a.idl"}},
    };
    for (const Case &c : cases) {
        Scanned got = scan(c.args);
        EXPECT_EQ(got.options, c.options) << c.args[0];
        EXPECT_EQ(got.rest, c.rest) << c.args[0];
    }
}

TEST(OptionScanner, ValueTakenFromNextArgumentEndsTheCluster) {
    // After -D takes "X" as the next argument, "-C" is a new option argument.
    Scanned got = scan({"-D", "X", "-C", "a.idl"});
    EXPECT_EQ(got.options, (Options{{'D', "X"}, {'C', ""}}));
    EXPECT_EQ(got.rest, Strings{"a.idl"});
}

// Collects the null-terminated candidate array, passing the name's length explicitly.
Strings candidates(const char *name, bool angle) {
    Strings out;
    for (const char *const *c = buildIncludeCandidates(name, static_cast<int32_t>(std::string(name).size()), angle);
         *c; ++c)
        out.emplace_back(*c);
    return out;
}

// Both forms give the same list, one path per directory in the order added. A trailing slash is
// not doubled, and an empty directory gives the bare name.
TEST(IncludeCandidates, EachDirectoryInOrderForBothForms) {
    ppClearIncludeDirs();
    addIncludeDir(".");
    EXPECT_EQ(candidates("a.h", false), Strings{"./a.h"});
    EXPECT_EQ(candidates("a.h", true), Strings{"./a.h"});

    ppClearIncludeDirs();
    addIncludeDir("/inc/");
    addIncludeDir("d");
    addIncludeDir("");
    Strings expected{"/inc/a.h", "d/a.h", "a.h"};
    EXPECT_EQ(candidates("a.h", false), expected);
    EXPECT_EQ(candidates("a.h", true), expected);
    // Cleared at the end so that later tests start with no directories.
    ppClearIncludeDirs();
}

// 150 long directories must give 150 full paths, the last one complete.
TEST(IncludeCandidates, ManyDirectoriesAndLongNamesAreNotCut) {
    ppClearIncludeDirs();
    std::vector<std::string> dirs;
    for (int i = 0; i < 150; ++i)
        dirs.push_back("/a/rather/long/include/directory/number/" + std::to_string(i));
    for (const std::string &d : dirs)
        addIncludeDir(d.c_str());
    Strings got = candidates("some/header.idl", false);
    ASSERT_EQ(got.size(), dirs.size());
    EXPECT_EQ(got.back(), dirs.back() + "/some/header.idl");
    ppClearIncludeDirs();
}

}  // namespace
