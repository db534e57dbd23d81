// Deep nesting: parentheses and operators of #if expressions, macro
// invocations inside macro arguments and conditional directives. Up to
// their limits they are preprocessed as usual, also on a small thread
// stack; beyond them the run ends with a message and a failure status,
// however deep the input goes.
#include "support.h"

#include "ppengine.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <string>
#include <vector>

namespace {

using veqcpp_test::Captured;
using veqcpp_test::runEngine;
using veqcpp_test::runProgram;
using veqcpp_test::TempDir;

std::string repeat(const std::string &text, size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

std::string parentheses(size_t depth) {
    return "#if " + repeat("(", depth) + "1" + repeat(")", depth) + "\nyes\n#endif\n";
}
std::string negations(size_t depth) { return "#if " + repeat("!", depth) + "1\nyes\n#endif\n"; }
std::string arguments(size_t depth) {
    return "#define f(x) x\n" + repeat("f(", depth) + "1" + repeat(")", depth) + "\n";
}
// Raw and stringized arguments are collected again with expansion on,
// through the replay: the costliest road of nested collections.
std::string rawArguments(size_t depth) {
    return "#define f(x) #x x\n" + repeat("f(", depth) + "1" + repeat(")", depth) + "\n";
}
std::string skipped(size_t depth) {
    return "#if 0\n" + repeat("#if 1\n", depth) + repeat("#endif\n", depth) + "#endif\nyes\n";
}
std::string processed(size_t depth) { return repeat("#if 1\n", depth) + "yes\n" + repeat("#endif\n", depth); }

// The engine run over the text in a thread whose stack is only 256 KiB. The
// messages name the file "deep.idl".
Captured onSmallStack(const std::string &text) {
    TempDir dir;
    struct Job {
        std::string path;
        Captured result;
    } job{dir.write("deep.idl", text), {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto body = [](void *argument) -> void * {
        auto *j = static_cast<Job *>(argument);
        j->result = runEngine(j->path);
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, body, &job) != 0)
        ADD_FAILURE() << "no thread";
    else
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    for (size_t at; (at = job.result.err.find(job.path)) != std::string::npos;)
        job.result.err.replace(at, job.path.size(), "deep.idl");
    return job.result;
}

std::string stopped(int line, const std::string &what, int limit) {
    return "\"deep.idl\", line " + std::to_string(line) + ": " + what + " are nested more than " +
           std::to_string(limit) + " deep. Preprocessing stops\n";
}

const std::string kExpression = "Operators and parentheses of a conditional expression";
const std::string kArguments = "Macro invocations inside macro arguments";
const std::string kConditionals = "Conditional directives";

TEST(NestingThreads, DepthsWithinTheLimitsArePreprocessed) {
    struct {
        const char *name;
        std::string input;
        std::string text;
    } cases[] = {
        {"parentheses", parentheses(PP_MAX_EXPRESSION_NESTING), "yes\n"},
        {"negations", negations(PP_MAX_EXPRESSION_NESTING), "yes\n"},
        {"mixed operators", "#if " + repeat("-(~", PP_MAX_EXPRESSION_NESTING / 3) + "-1" +
                                repeat(")", PP_MAX_EXPRESSION_NESTING / 3) + " == 84 ? 2 : 1/0\nyes\n#endif\n",
         "yes\n"},
        {"arguments", arguments(PP_MAX_ARGUMENT_NESTING), "1\n"},
        {"raw arguments", rawArguments(PP_MAX_ARGUMENT_NESTING), "\"f(f(f("},
        {"skipped conditionals", skipped(PP_MAX_CONDITIONAL_NESTING - 1), "yes\n"},
        {"processed conditionals", processed(PP_MAX_CONDITIONAL_NESTING), "yes\n"},
    };
    for (const auto &c : cases) {
        Captured got = onSmallStack(c.input);
        EXPECT_EQ(got.status, 0) << c.name;
        EXPECT_NE(got.out.find(c.text), std::string::npos) << c.name << ": " << got.out.substr(0, 200);
        EXPECT_EQ(got.err, "") << c.name;
    }
}

TEST(NestingThreads, DeeperNestingStopsTheRunAtTheLimit) {
    struct {
        std::string (*input)(size_t);
        std::vector<size_t> depths;
        int line;
        const std::string &what;
        int limit;
    } cases[] = {
        {parentheses, {PP_MAX_EXPRESSION_NESTING + 1, 7200, 72000}, 1, kExpression, PP_MAX_EXPRESSION_NESTING},
        {negations, {PP_MAX_EXPRESSION_NESTING + 1, 131000, 1310000}, 1, kExpression, PP_MAX_EXPRESSION_NESTING},
        {arguments, {PP_MAX_ARGUMENT_NESTING + 1, 8900, 89000}, 2, kArguments, PP_MAX_ARGUMENT_NESTING},
        {rawArguments, {PP_MAX_ARGUMENT_NESTING + 1, 1000}, 2, kArguments, PP_MAX_ARGUMENT_NESTING},
        {skipped, {PP_MAX_CONDITIONAL_NESTING, 174000, 1740000}, PP_MAX_CONDITIONAL_NESTING + 1, kConditionals,
         PP_MAX_CONDITIONAL_NESTING},
        {processed, {PP_MAX_CONDITIONAL_NESTING + 1, 174000}, PP_MAX_CONDITIONAL_NESTING + 1, kConditionals,
         PP_MAX_CONDITIONAL_NESTING},
    };
    for (const auto &c : cases) {
        for (size_t depth : c.depths) {
            Captured got = onSmallStack(c.input(depth));
            EXPECT_EQ(got.status, PP_RUN_STOPPED) << c.what << " " << depth;
            EXPECT_EQ(got.err, stopped(c.line, c.what, c.limit)) << depth;
        }
    }
    // The engine runs again as new after a stopped run.
    EXPECT_EQ(onSmallStack(parentheses(3)).out.find("yes\n") != std::string::npos, true);
}

// The same text with the line markers and blank lines left out, each line
// without its outer blanks.
std::string content(const std::string &output) {
    std::string out;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(at, end - at);
        at = end + 1;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        out += line.substr(first, line.find_last_not_of(" \t") - first + 1) + "\n";
    }
    return out;
}

TEST(E2ENesting, DeepInputsEndWithTheMessageAndAFailureStatus) {
    TempDir dir;
    struct {
        std::string input;
        int line;
        const std::string &what;
        int limit;
    } cases[] = {
        {parentheses(7200), 1, kExpression, PP_MAX_EXPRESSION_NESTING},
        {negations(131000), 1, kExpression, PP_MAX_EXPRESSION_NESTING},
        {arguments(8900), 2, kArguments, PP_MAX_ARGUMENT_NESTING},
        {skipped(174000), PP_MAX_CONDITIONAL_NESTING + 1, kConditionals, PP_MAX_CONDITIONAL_NESTING},
    };
    for (const auto &c : cases) {
        dir.write("deep.idl", c.input);
        Captured got = runProgram({"deep.idl"}, dir.path());
        EXPECT_EQ(got.status, 255) << c.what;
        EXPECT_EQ(got.err, stopped(c.line, c.what, c.limit));
    }
}

// A fault of an exhausted stack, which no input within the limits makes,
// still ends the program through its handler with its status.
// The environment's strings lie on the same tiny stack: the test's own (a
// test runner's is large) could leave a sanitised program too little to
// reach its handler.
TEST(E2ENesting, AnExhaustedStackEndsWithTheProgramsStatus) {
    TempDir dir;
    dir.write("deep.idl", rawArguments(PP_MAX_ARGUMENT_NESTING));
    std::string command =
        "cd " + dir.path() + " && ulimit -s 16 && exec env -i " + VEQCPP_PROGRAM + " deep.idl >/dev/null 2>&1";
    int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

// GNU cpp, run as a peer, preprocesses what fits within the limits to the
// same text.
TEST(E2ENesting, DepthsWithinTheLimitsGiveTheTextOfAnotherPreprocessor) {
    if (system("cpp --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no cpp";
    TempDir dir;
    const std::string inputs[] = {
        parentheses(PP_MAX_EXPRESSION_NESTING),
        negations(PP_MAX_EXPRESSION_NESTING - 1) + negations(PP_MAX_EXPRESSION_NESTING),
        arguments(PP_MAX_ARGUMENT_NESTING),
        skipped(PP_MAX_CONDITIONAL_NESTING - 1),
        processed(PP_MAX_CONDITIONAL_NESTING),
    };
    for (const std::string &input : inputs) {
        dir.write("fit.idl", input);
        Captured ours = runProgram({"fit.idl"}, dir.path());
        EXPECT_EQ(ours.status, 0);
        EXPECT_EQ(ours.err, "");
        std::string theirs = dir.path() + "/theirs.txt";
        std::string command = "cd " + dir.path() + " && cpp -P fit.idl > theirs.txt 2>/dev/null";
        ASSERT_EQ(system(command.c_str()), 0);
        FILE *in = fopen(theirs.c_str(), "r");
        ASSERT_NE(in, nullptr);
        std::string text;
        for (int c; (c = fgetc(in)) != EOF;)
            text += static_cast<char>(c);
        fclose(in);
        EXPECT_EQ(content(ours.out), content(text)) << input.substr(0, 40);
        EXPECT_NE(content(ours.out), "");
    }
}

}  // namespace
