// The filter classes over the naming stand-in's context: the type check
// with its property kinds, the evaluation with its short cuts and name-set
// operations, the searches' answers, the build methods and every record.
#include "support.h"

#include "nmfilter.xh"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace nmtest {
namespace {

// The build and interpret calls report these status values. Comparing against them keeps the
// expectations readable; a successful build shows up as the 1 in the prompting test's output.
constexpr long kOk = FILT_STATUS_OK;
constexpr long kNotAcceptable = FILT_STATUS_NOT_ACCEPTABLE;
// This exception id is left in ev_ when evaluation meets a property name against a property name.
// EXPECT_STREQ needs the whole scoped text to match.
constexpr char kIllegal[] = "::ExtendedNaming::ExtendedNamingContext::IllegalConstraintExpression";

// Releases what an evaluation left on its stack.
void release(filt_EvalStack &stack) {
    // An entry holds either a name set or a value, so each one is released by the routine that
    // matches its kind.
    for (long i = 0; i < stack.count; ++i) {
        filt_StackEntry &e = stack.entries[i];
        if (e.kind == filt_name_set_entry)
            freeValueIndex(&e.u.names);
        else
            nmAnyFree(&e.u.value);
    }
    // Zeroing the count makes a second call on the same stack free nothing twice.
    stack.count = 0;
}

// Each test gets its own Filterable and context over an index filled in SetUp. TearDown frees both
// objects and any exception an evaluation left in ev_.
class Filter : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every build, parse and interpret call goes through the metaclass object, so a missing
        // one stops the test before its first call.
        ASSERT_NE(meta_, nullptr);
        // The index is handed over before it is filled. Entries added afterwards, as in the
        // multibyte test, are still searched, so the context reads the index through this address.
        context_->set_property_index(&ev_, index_.get());
        // a: x 1, y 4, z 9; b: y 6, w 6; c: the text 'red' for x; d: 4 and 7
        for (auto [value, name] :
             std::vector<std::pair<double, const char *>>{{1, "x/n"}, {4, "y/n"}, {9, "z/n"}})
            add("a", nmAnyDouble(value), name);
        // b holds value 6 under two names, so "b == 6" selects y/n and w/n, and its union with a's
        // sets can show duplicate handling.
        add("b", nmAnyDouble(6), "y/n");
        add("b", nmAnyDouble(6), "w/n");
        add("c", nmAnyString("red"), "x/n");
        // d's values 4 and 7 make "d + 1 == 5" select only p/n, since 4 + 1 = 5 and 7 + 1 = 8.
        add("d", nmAnyDouble(4), "p/n");
        add("d", nmAnyDouble(7), "q/n");
    }
    void TearDown() override {
        // Both objects are released through veqFree rather than delete.
        filter_->veqFree();
        context_->veqFree();
        veqExceptionFree(&ev_);
    }

    void add(const char *prop, any value, const char *name) {
        Any v(value);
        // The name goes in as a one-element list, so each add binds exactly one name to the value.
        index_.add(prop, v.get(), {name});
    }

    // Parses and type-checks text; the tree, or NULL when status is not 1.
    Tree build(const char *text, long *status, filt_PropKindList *kinds = nullptr) {
        // The tree starts null and the status starts at zero. A build that sets neither is
        // therefore never read as a success.
        FilterNode *tree = nullptr;
        *status = 0;
        meta_->build_filter_from_string(&ev_, const_cast<char *>(text), &tree, kinds, status);
        // A failed build may still leave a partial tree behind. It goes to clear_filter here, so
        // callers only ever receive a tree that passed the type check, or null.
        if (*status != kOk) {
            meta_->clear_filter(&ev_, tree);
            return nullptr;
        }
        return Tree(tree);
    }

    // The names that search_filter_all answers for the text, or "FALSE".
    std::vector<std::string> all(const char *text) {
        // parse_from_string skips the type check. That is how "a == b" reaches evaluation in
        // PropertyAgainstPropertyRaises although build refuses it.
        Tree tree(parse_from_string(text));
        EXPECT_NE(tree, nullptr) << text;
        filt_NameList names{0, 0, nullptr};
        // A FALSE answer becomes the single text "FALSE". This keeps it apart from an empty
        // selection in the table's expectations.
        if (!filter_->search_filter_all(&ev_, tree.get(), context_, &names))
            return {"FALSE"};
        std::vector<std::string> found = textsOf(names);
        // search_filter_all must size its list exactly, with no spare room beyond the names it
        // returns.
        EXPECT_EQ(names._maximum, names._length);
        // The list is freed by placing it in a one-entry value index and freeing that.
        // freeValueIndex then releases every name and the list's buffer.
        filt_ValueIndex holder{1, 1, static_cast<filt_ValueEntry *>(VEQCalloc(1, sizeof(filt_ValueEntry)))};
        holder._buffer[0].names = names;
        freeValueIndex(&holder);
        return found;
    }

    // The evaluation's one result: a value's text, or the names of a set.
    std::string top(const char *text) {
        // go_down leaves its results on the stack. A well-formed expression leaves exactly one
        // entry there; any other count is reported as "count N".
        Tree tree(parse_from_string(text));
        filt_EvalStack stack{};
        filter_->go_down(&ev_, tree.get(), context_, &stack);
        // For a name set only its first value entry's names are shown. A value shows as its text,
        // such as "TRUE".
        std::string result = stack.count != 1 ? "count " + std::to_string(stack.count)
                             : stack.entries[0].kind == filt_name_set_entry
                                 ? "{" + (stack.entries[0].u.names._length > 0
                                              ? join(textsOf(stack.entries[0].u.names._buffer[0].names))
                                              : std::string()) +
                                       "}"
                                 : nmtest::text(&stack.entries[0].u.value);
        release(stack);
        return result;
    }

    // The names are joined with single spaces, in the order the set holds them.
    static std::string join(const std::vector<std::string> &names) {
        std::string out;
        for (const std::string &n : names)
            out += (out.empty() ? "" : " ") + n;
        return out;
    }

    Environment ev_{};
    m_filterable *meta_ = _Filterable;
    Filterable *filter_ = new Filterable;
    FileXNaming_FileENC *context_ = new FileXNaming_FileENC;
    PropertyIndex index_;
};

// name becomes the instantiation's test suffix; names holds the expected answer of all(), with
// "FALSE" for no selection.
struct Selection {
    const char *name;
    const char *text;
    std::vector<std::string> names;
};

class Selecting : public Filter, public ::testing::WithParamInterface<Selection> {};

TEST_P(Selecting, AnswersTheSelectedNames) {
    LogWatch log;
    EXPECT_EQ(all(GetParam().text), GetParam().names);
    // Each selection must run without logging a record or raising an exception, unlike the error
    // cases further down.
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(ev_._major, NO_EXCEPTION);
}

// Worked cases: "a > 3" keeps y/n (4) and z/n (9). "a > 3 XOR b == 6" keeps the names in just one
// of {y/n, z/n} and {y/n, w/n}, which gives z/n and w/n. "b == 6 OR a == 4" adds nothing new for
// a, because y/n is already present. A comparison of constants alone, as in "1 == 1", is a value
// rather than a set, so it answers FALSE.
INSTANTIATE_TEST_SUITE_P(
    Table, Selecting,
    ::testing::Values(Selection{"Equal", "a == 4", {"y/n"}}, Selection{"NoneEqual", "a == 5", {"FALSE"}},
                      Selection{"Greater", "a > 3", {"y/n", "z/n"}},
                      Selection{"LessWithConstantFirst", "3 < a", {"y/n", "z/n"}},
                      Selection{"NotEqual", "a != 4", {"x/n", "z/n"}},
                      Selection{"AtMost", "a <= 4", {"x/n", "y/n"}},
                      Selection{"SumThenEqual", "d + 1 == 5", {"p/n"}},
                      Selection{"MissingProperty", "e == 1", {"FALSE"}},
                      Selection{"OtherKindMissing", "c == 1", {"FALSE"}},
                      Selection{"Text", "c == 'red'", {"x/n"}},
                      Selection{"UnionWithoutDuplicates", "b == 6 OR a == 4", {"y/n", "w/n"}},
                      Selection{"UnionLeftFirst", "a > 3 OR b == 6", {"y/n", "z/n", "w/n"}},
                      Selection{"Intersection", "a > 3 AND b == 6", {"y/n"}},
                      Selection{"EmptyIntersection", "a < 2 AND b == 6", {"FALSE"}},
                      Selection{"ExclusiveOr", "a > 3 XOR b == 6", {"z/n", "w/n"}},
                      Selection{"ExclusiveOrWithValue", "a > 30 XOR b == 6", {"FALSE"}},
                      Selection{"SetMinusValue", "a - 1 == 3", {"FALSE"}},
                      Selection{"TrueIsNoSelection", "1 == 1", {"FALSE"}},
                      Selection{"ValueOrSet", "1 == 2 OR a == 9", {"z/n"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Filter, ValuesCombineAsTruths) {
    // Comparisons of constants yield truth values, and AND, OR and XOR combine them into TRUE or
    // FALSE.
    EXPECT_EQ(top("1 == 1 AND 2 < 3"), "TRUE");
    EXPECT_EQ(top("1 == 2 OR 2 > 3"), "FALSE");
    EXPECT_EQ(top("1 == 1 XOR 2 == 2"), "FALSE");
    EXPECT_EQ(top("1 == 1 XOR 2 == 3"), "TRUE");
    // A name set combined with a value gives a FALSE value, not the set.
    EXPECT_EQ(top("a == 1 AND 1 == 1"), "FALSE"); // a name set with a value
    // All three of a's names pass, in the order SetUp added them.
    EXPECT_EQ(top("a > 0"), "{x/n y/n z/n}");
    EXPECT_EQ(top("(a + 1) / 2 == 1"), "FALSE");
}

// The AND's right operand is not evaluated once its left one selects
// nothing, nor the OR's once its left one is TRUE.
TEST_F(Filter, ShortCutsSkipTheRightOperand) {
    // This counts do_binary_op calls in the trace printed at the level used by
    // MethodsTraceTheirNames. "a == 4 AND b == 6" gives 3: both comparisons plus the AND. The
    // short-cut cases give 1: only the left comparison runs.
    auto operations = [&](const char *text) {
        std::string trace = printed([&] { all(text); }, 1);
        size_t count = 0;
        for (size_t at = trace.find("In Filterable:do_binary_op"); at != std::string::npos;
             at = trace.find("In Filterable:do_binary_op", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(operations("a == 5 AND b == 6"), 1u);
    EXPECT_EQ(operations("1 == 2 AND b == 6"), 1u);
    EXPECT_EQ(operations("1 == 1 OR b == 6"), 1u);
    EXPECT_EQ(operations("a == 4 AND b == 6"), 3u);

    // An empty selection from search_filter_any appends nothing, so the caller's buffer stays null
    // and there is nothing to free.
    Tree tree(parse_from_string("a == 5 AND b == 6"));
    filt_Name names{0, 0, nullptr};
    EXPECT_FALSE(filter_->search_filter_any(&ev_, tree.get(), context_, &names));
    EXPECT_EQ(names._buffer, nullptr);
}

// The first search selects {y/n, z/n} but appends only y/n, taking the maximum to 1. The second
// appends its own y/n, taking the maximum to 2. The list grows by one per call.
TEST_F(Filter, SearchAnyAppendsTheFirstComponentGrowingByOne) {
    filt_Name names{0, 0, nullptr};
    Tree first(parse_from_string("a > 3"));
    Tree second(parse_from_string("b == 6 AND a == 4"));
    EXPECT_TRUE(filter_->search_filter_any(&ev_, first.get(), context_, &names));
    EXPECT_EQ(names._maximum, 1u);
    EXPECT_TRUE(filter_->search_filter_any(&ev_, second.get(), context_, &names));
    EXPECT_EQ(names._maximum, 2u);
    EXPECT_EQ(textOf(names), "y/n;y/n");
    // Each appended component owns its id and kind strings, and the list owns its buffer; all
    // three are freed here.
    for (unsigned long i = 0; i < names._length; ++i) {
        VEQFree(names._buffer[i].id);
        VEQFree(names._buffer[i].kind);
    }
    VEQFree(names._buffer);
}

// A property name against a property name has no result: the exception is
// left in the Environment and both searches answer FALSE.
TEST_F(Filter, PropertyAgainstPropertyRaises) {
    // The second text reaches the same exception through an arithmetic operand. The exception is
    // freed after each search so that the next one is checked on a clean Environment.
    for (const char *text : {"a == b", "a + b == 1"}) {
        EXPECT_EQ(all(text), std::vector<std::string>{"FALSE"}) << text;
        EXPECT_STREQ(veqExceptionId(&ev_), kIllegal);
        veqExceptionFree(&ev_);
        Tree tree(parse_from_string(text));
        filt_Name names{0, 0, nullptr};
        EXPECT_FALSE(filter_->search_filter_any(&ev_, tree.get(), context_, &names));
        EXPECT_STREQ(veqExceptionId(&ev_), kIllegal);
        veqExceptionFree(&ev_);
    }
}

// The kinds list keeps one entry per property and kind. It is shared across the three builds, so
// "a == 1 OR a == 2" adds no entry, while "a == 'red'" adds a as a string.
TEST_F(Filter, TypeCheckSetsResultKindsAndRecordsPropertyKinds) {
    LogWatch log;
    long status;
    filt_PropKindList kinds{0, 0, nullptr};
    Tree both = build("(a == 1) AND (b == 2)", &status, &kinds);
    ASSERT_EQ(status, kOk);
    EXPECT_EQ(both->result_kind, tk_double);
    EXPECT_EQ(both->left._buffer[0].result_kind, tk_double);
    EXPECT_EQ(both->right._buffer[0].result_kind, tk_double);
    Tree twice = build("a == 1 OR a == 2", &status, &kinds);
    Tree text = build("a == 'red'", &status, &kinds);
    ASSERT_EQ(kinds._length, 3u);
    // The builds meet a property name five times: a and b, a twice, then a once more. Each time
    // the room grows by 16, giving 80, while only three entries are recorded.
    EXPECT_EQ(kinds._maximum, 16u * 5); // room for 16 more before each of five attempts
    EXPECT_STREQ(kinds._buffer[0].prop_name, "a");
    EXPECT_EQ(kinds._buffer[0].kind, tk_double);
    EXPECT_STREQ(kinds._buffer[1].prop_name, "b");
    EXPECT_STREQ(kinds._buffer[2].prop_name, "a");
    EXPECT_EQ(kinds._buffer[2].kind, tk_string);
    freeIdList(&kinds);

    // Constants of one kind and property-with-number comparisons pass. A number against text and a
    // property against a property are refused. A text sum on the property side is refused too,
    // while one on the constant side passes.
    for (auto [text, expected] :
         std::vector<std::pair<const char *, long>>{{"1 == 2", kOk},
                                                    {"a + 1 == 5", kOk},
                                                    {"1 == 'x'", kNotAcceptable},
                                                    {"a == b", kNotAcceptable},
                                                    {"a + 1 == 'x'", kNotAcceptable},
                                                    {"2 * 3 == a", kOk},
                                                    {"a == 'red' + 'dish'", kOk},
                                                    {"'a' + 'b' == 'ab'", kNotAcceptable}}) {
        build(text, &status);
        EXPECT_EQ(status, expected) << text;
    }
    // The builds above log nothing, even the refused ones. Only then does the incomplete text
    // below run, outside this check.
    EXPECT_TRUE(log.records().empty());
    // A text cut off after its operator fails to parse, so build returns null and reports the
    // refusal status.
    Tree nothing = build("a ==", &status);
    EXPECT_EQ(status, kNotAcceptable);
}

TEST_F(Filter, LogicalOperatorOverAPropertyNameIsLogged) {
    long status = 0;
    Tree tree(parse_from_string("a == 1"));
    *static_cast<long *>(tree->value._value) = filt_op_or;
    filt_FrameStacks frames{};
    LogWatch log;
    meta_->interpret_filter(&ev_, 0, tree.get(), &frames, nullptr, &status);
    EXPECT_EQ(status, kNotAcceptable);
    // The interpreter refuses the tree and logs one record. That record's value reads "(null)".
    EXPECT_EQ(log.records(), std::vector<Record>{record(55202, 206, {"(null)"})});
}

// The root is level 0; leaves below level 9 have no frame stack.
TEST_F(Filter, TooDeepForTheFrameStacks) {
    // Each wrap puts one more OR above the comparison. With 8 wraps the innermost == sits at level
    // 8 and its leaves at level 9, which is accepted. With 9 wraps the leaves reach level 10 and
    // the build is refused.
    auto nested = [](int wraps) {
        std::string text = "a == 1";
        for (int i = 0; i < wraps; ++i)
            text = "b == 2 OR (" + text + ")";
        return text;
    };
    long status;
    EXPECT_NE(build(nested(8).c_str(), &status), nullptr);
    EXPECT_EQ(status, kOk);
    LogWatch log;
    EXPECT_EQ(build(nested(9).c_str(), &status), nullptr);
    EXPECT_EQ(status, kNotAcceptable);
    EXPECT_EQ(log.records(), std::vector<Record>{record(55201, 204)});
}

TEST_F(Filter, MissingOperandsAreLogged) {
    Tree tree(parse_from_string("a == 1"));
    filt_FrameStacks frames{};
    long status = kOk;
    LogWatch log;
    // interpret_filter_node runs on the root with empty frame stacks, is refused and logs the
    // first record.
    meta_->interpret_filter_node(&ev_, 0, tree.get(), &frames, nullptr, &status);
    EXPECT_EQ(status, kNotAcceptable);
    filt_EvalStack stack{};
    // With both operands marked visited, processing the root finds nothing on the stack to work
    // on. It marks the stack failed and logs the second record.
    tree->left._buffer[0].visited = tree->right._buffer[0].visited = TRUE;
    filter_->process_filter_node(&ev_, tree.get(), context_, &stack);
    EXPECT_TRUE(stack.failed);
    // Node type 7 is one the processor does not handle. Processing the left leaf logs the third
    // record, which names that leaf's property a.
    tree->left._buffer[0].node_type = 7;
    tree->left._buffer[0].visited = FALSE;
    filter_->process_filter_node(&ev_, &tree->left._buffer[0], context_, &stack);
    EXPECT_EQ(log.records(),
              (std::vector<Record>{record(55201, 205), record(55201, 203), record(55202, 206, {"a"})}));
}

// An evaluation that needs more than ten entries logs the count and
// selects nothing.
TEST_F(Filter, TheEvaluationStackHoldsTen) {
    std::string deep = "a == 9";
    // Twelve wraps nest thirteen comparisons under ORs, more than the evaluation stack holds. The
    // search answers FALSE and logs the limit 10.
    for (int i = 0; i < 12; ++i)
        deep = "a == 5 OR (" + deep + ")";
    Tree tree(parse_from_string(deep.c_str()));
    LogWatch log;
    filt_Name names{0, 0, nullptr};
    EXPECT_FALSE(filter_->search_filter_any(&ev_, tree.get(), context_, &names));
    EXPECT_EQ(log.records(), std::vector<Record>{record(55201, 202, {"10"})});
}

TEST_F(Filter, UnaryOperatorNegatesOnlyForThree) {
    filt_EvalStack stack{};
    filt_StackEntry operand{};
    operand.kind = filt_value_entry;
    operand.u.value = nmAnyLong(4);
    // Operator 12 pushes nothing. Operator 3 negates the long 4 into -4 on the stack, while the
    // operand itself is left for the caller to free.
    filter_->do_unary_op(&ev_, 12, &operand, &stack);
    EXPECT_EQ(stack.count, 0);
    filter_->do_unary_op(&ev_, 3, &operand, &stack);
    ASSERT_EQ(stack.count, 1);
    EXPECT_EQ(text(&stack.entries[0].u.value), "-4 (long)");
    release(stack);
    nmAnyFree(&operand.u.value);
    // A null tree does not pass check_flt.
    EXPECT_FALSE(filter_->check_flt(&ev_, nullptr));
}

TEST_F(Filter, MethodsTraceTheirNames) {
    std::string trace = printed(
        [&] {
            long status;
            // "a == 4" selects y/n. search_filter_any therefore appends exactly one component,
            // whose strings and buffer are freed at index 0.
            Tree tree = build("a == 4", &status);
            filt_Name names{0, 0, nullptr};
            filter_->search_filter_any(&ev_, tree.get(), context_, &names);
            VEQFree(names._buffer[0].id);
            VEQFree(names._buffer[0].kind);
            VEQFree(names._buffer);
        },
        1);
    // The trace names the metaclass's build and interpret methods, the base class's do_filter and
    // go_down, and the binary operation.
    for (const char *line :
         {"In m_filterable:M_build_filter_from_string \n", "In m_filterable:M_interpret_filter \n",
          "In BaseFilterable:do_filter \n", "In BaseFilterable:go_down \n", "In Filterable:do_binary_op \n",
          "\"basefilt\": "})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
}

TEST_F(Filter, BuildFromFileTakesNoTypeCheck) {
    std::string path;
    FilterNode *tree = nullptr;
    long status = 0;
    {
        TempFile file("a == b");
        path = file.path();
        // A file's text skips the type check: "a == b", which build refuses, comes back with
        // status kOk and the shape "(a == b)".
        meta_->build_filter_from_file(&ev_, file.path(), &tree, &status);
        EXPECT_EQ(status, kOk);
        EXPECT_EQ(shape(tree), "(a == b)");
        meta_->clear_filter(&ev_, tree);
    }
    tree = nullptr;
    // Once the file's scope has ended, reading the same path fails. The status is refused and the
    // tree stays null.
    meta_->build_filter_from_file(&ev_, path.data(), &tree, &status);
    EXPECT_EQ(status, kNotAcceptable);
    EXPECT_EQ(tree, nullptr);
}

// build_filter prompts and parses standard input until a parse succeeds;
// at the input's end it gives up. Each run reads a file of its own as
// standard input, in a child process.
TEST_F(Filter, BuildFilterPromptsUntilAParseSucceeds) {
    auto run = [&](const std::string &input, std::string *output) {
        TempFile in(input), out("");
        // Flushing before fork keeps output still in stdout's buffer from being written twice,
        // once by each process.
        std::fflush(stdout);
        pid_t child = fork();
        // The child points stdin and stdout at the temporary files and exits with code 1 if either
        // redirection fails. _exit skips the exit handlers it shares with the parent.
        if (child == 0) {
            if (std::freopen(in.path(), "r", stdin) == nullptr ||
                std::freopen(out.path(), "w", stdout) == nullptr)
                _exit(1);
            FilterNode *tree = nullptr;
            long status = 0;
            meta_->build_filter(&ev_, &tree, &status);
            // The child prints the tree's shape and status after the prompts, so the parent reads
            // the whole dialogue from one file.
            std::printf("[%s %ld]", shape(tree).c_str(), status);
            std::fflush(stdout);
            _exit(0);
        }
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        FILE *f = std::fopen(out.path(), "r");
        char buffer[4096] = {};
        // At most 4095 bytes are read; the output is taken as exactly the bytes read.
        size_t n = f != nullptr ? std::fread(buffer, 1, sizeof buffer - 1, f) : 0;
        if (f != nullptr)
            std::fclose(f);
        *output = std::string(buffer, n);
        // A run counts only if the child exited normally with code 0; a crash or a failed
        // redirection fails the ASSERT.
        return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    };
    std::string output;
    ASSERT_TRUE(run("a = 1\nb == 2 $\n", &output));
    // The rest of the line on which a parse fails is dropped.
    EXPECT_EQ(output, "Enter expression: \n=Enter expression: \n[(b == 2) 1]");
    ASSERT_TRUE(run("", &output));
    // Empty input ends after one prompt with no tree and status 2001.
    EXPECT_EQ(output, "Enter expression: \n[(none) 2001]");
    ASSERT_TRUE(run("a ==\n", &output));
    // A line that does not parse, followed by the end of input, also ends with no tree and status
    // 2001.
    EXPECT_EQ(output, "Enter expression: \n\n[(none) 2001]");
}

// The constraint's text is read by the environment's locale, on the parsing
// thread only: a name and a text beyond ASCII select the binding that has
// them, and the locales of the process and of the thread stay as the host
// program left them. The locale is made from the environment once per
// process, so the check runs in a process of its own.
TEST_F(Filter, MultibyteTextIsReadByTheEnvironmentsLocale) {
    // The threadsafe style runs the statement in a freshly started process. The environment
    // variable and locale set inside it therefore cannot reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets the environment to UTF-8 but leaves the process locale at "C". It then prints
    // what was selected and both locales to stderr, where the regex checks for z/n only, "C" and
    // the global thread locale.
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "C.UTF-8", 1);
            std::setlocale(LC_ALL, "C");
            add("pr\u00e9nom", nmAnyString("Zo\u00eb"), "z/n");
            add("pr\u00e9nom", nmAnyString("Zoe"), "e/n");
            std::string names = join(all("pr\u00e9nom == 'Zo\u00eb'"));
            bool threadAsBefore = uselocale(locale_t{}) == LC_GLOBAL_LOCALE;
            std::fprintf(stderr, "names=%s process=%s thread=%d\n", names.c_str(), std::setlocale(LC_ALL, nullptr),
                         threadAsBefore);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "names=z/n process=C thread=1");
}

// A chain of a million terms is built, evaluated and freed without the
// depth of the tree reaching the C stack; the type check refuses it.
TEST_F(Filter, AMillionTermsOnTheDefaultStack) {
    constexpr int kTerms = 1000000;
    std::string constraint = "a == 0";
    // Each " OR a == 0" takes ten characters, so the whole text fits the reservation.
    constraint.reserve(10 * kTerms);
    // Counting from 2 adds 999,998 middle terms. With the first and last terms the chain has
    // exactly kTerms comparisons, and only the last one, a == 9, selects z/n.
    for (int i = 2; i < kTerms; ++i)
        constraint += " OR a == 0";
    constraint += " OR a == 9";
    TempFile file(constraint);

    FilterNode *tree = nullptr;
    long status = 0;
    // The file route has no type check, so the chain is built, searched and cleared without the
    // depth limit applying.
    meta_->build_filter_from_file(&ev_, file.path(), &tree, &status);
    ASSERT_EQ(status, kOk);
    filt_Name names{0, 0, nullptr};
    EXPECT_TRUE(filter_->search_filter_any(&ev_, tree, context_, &names));
    EXPECT_EQ(textOf(names), "z/n");
    VEQFree(names._buffer[0].id);
    VEQFree(names._buffer[0].kind);
    VEQFree(names._buffer);
    meta_->clear_filter(&ev_, tree);

    LogWatch log;
    FilterNode *checked = nullptr;
    // The string route type-checks. It refuses the chain with the same depth record as
    // TooDeepForTheFrameStacks, and whatever tree came back still goes to clear_filter.
    meta_->build_filter_from_string(&ev_, constraint.data(), &checked, nullptr, &status);
    EXPECT_EQ(status, kNotAcceptable);
    EXPECT_EQ(log.records(), std::vector<Record>{record(55201, 204)});
    meta_->clear_filter(&ev_, checked);
}

} // namespace
} // namespace nmtest
