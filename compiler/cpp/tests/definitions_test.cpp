// Macro definitions: what #define and the command line store (parameters,
// replacement lists with their markers and spacing), the checks of bad
// parameter lists and of redefinitions, and #undef, -D and -U.
#include "ppengine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using veqcpp_test::TempDir;

// Runs the engine over `text` and keeps it up, so that the dictionary can be
// read; -D and -U options ("DX=1", "UX") act first.
class Definitions : public ::testing::Test {
protected:
    // The engine from the last run() is kept alive until here so that a test can read its
    // dictionary, then torn down.
    void TearDown() override {
        ppTerm();
        // Detaches the engine from the streams before err_ is closed just below.
        ppSetStreams(nullptr, nullptr);
        if (err_)
            std::fclose(err_);
        // The open_memstream buffer belongs to the caller and is freed only after its stream is
        // closed.
        std::free(errText_);
    }

    // Each call first ends the previous run's engine and message stream, so a test sees only the
    // dictionary and messages of its latest run. The output file is discarded, and the messages
    // are returned.
    std::string run(const std::string &text, const std::vector<std::string> &options = {}) {
        ppTerm();
        if (err_)
            std::fclose(err_);
        std::free(errText_);
        errText_ = nullptr;
        // open_memstream updates errText_ and errSize_ on each flush or close.
        err_ = open_memstream(&errText_, &errSize_);
        out_ = std::tmpfile();
        ppSetStreams(out_, err_);
        // Settings return to their defaults before each run, so options from one case never reach
        // the next.
        ppSettings = PPSettings{};
        // Options act in their order, before the engine starts. 'U' undefines the rest of the
        // option. For 'D' the text is split at its first '=', so "DX=a=b" defines X as "a=b", "DX"
        // defines X as "1", and "DX=" gives an empty replacement.
        for (const std::string &o : options) {
            std::string body = o.substr(1);
            size_t eq = body.find('=');
            if (o[0] == 'U')
                ppUndefineText(body.c_str());
            else if (eq == std::string::npos)
                ppDefineText(body.c_str(), "1", 0);
            else
                ppDefineText(body.substr(0, eq).c_str(), body.c_str() + eq + 1, 0);
        }
        // The file name and path_ build the "path", line n prefix that expected messages use.
        path_ = dir_.write("d.idl", text);
        // Init and run follow the options, which is why built-in names cannot be removed by -U
        // (see the last case of UndefAndTheCommandLine).
        ppInit(path_.c_str());
        ppRun();
        // Flushing makes errText_ and errSize_ cover every message before they are copied.
        std::fflush(err_);
        std::fclose(out_);
        return std::string(errText_, errSize_);
    }

    const std::string &path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
    FILE *out_ = nullptr;
    FILE *err_ = nullptr;
    char *errText_ = nullptr;
    size_t errSize_ = 0;
};

// A definition as text: "(a,b)" for the parameters of a function-like macro,
// then the replacement list: tokens by spelling, each preceded by a blank when
// its stored spacing is 1; $n for parameter n, <#> and <##> for the stringize
// and paste markers, <end> for the end marker; "undefined" for no macro.
std::string stored(const char *name) {
    // The parameter list ends in a node with a null name, so p->next is always valid while p->name
    // is set, and a comma is written only when another named parameter follows. No replacement
    // list at all, as with "#define O" or "#define E()", shows as " none".
    int32_t len = static_cast<int32_t>(std::strlen(name));
    PPDictEntry *e = ppLookupName(len, name, ppHash(len, name));
    if (e == nullptr || !(e->flags & PP_NAME_DEFINED))
        return "undefined";
    std::string text;
    if (e->parms) {
        text += "(";
        for (const PPParmNode *p = e->parms; p->name; p = p->next)
            text += std::string(p->name, static_cast<size_t>(p->nameLen)) + (p->next->name ? "," : "");
        text += ")";
    }
    text += ":";
    if (e->replacement == nullptr)
        return text + " none";
    for (const PPTokenNode *n = e->replacement->first; n; n = n->next) {
        const PPToken &t = n->tok;
        if (t.spaceBefore)
            text += " ";
        // A parameter's value.i is its number counted from 1.
        if (t.code == PP_TK_PARM)
            text += "$" + std::to_string(t.value.i);
        else if (t.code == PP_TK_STRINGIZE)
            text += "<#>";
        else if (t.code == PP_TK_CONCAT)
            text += "<##>";
        else if (t.code == PP_TK_MACRO_END)
            text += "<end>";
        else if (t.code == PP_TK_OTHER && t.length == 0)
            text += "<empty>";
        else
            text += std::string(ppTokenSpelling(t).text, static_cast<size_t>(ppTokenSpelling(t).length));
    }
    return text;
}

// Walks to parameter `number`, counted from 1, and returns its usage flags. There is no null
// check: the macro must exist and have at least that many parameters.
uint8_t usage(const char *name, int number) {
    int32_t len = static_cast<int32_t>(std::strlen(name));
    PPDictEntry *e = ppLookupName(len, name, ppHash(len, name));
    const PPParmNode *p = e->parms;
    for (int i = 1; i < number; ++i)
        p = p->next;
    return p->usage;
}

// A space before "(" makes the macro object-like ("F (x) x"). Runs of blanks, tabs or a comment
// inside the list become one stored blank. Each stringize or paste operator gets its marker in
// front of the operator token, even between names that are not parameters ("x##y"). A keyword such
// as "if" may be defined.
TEST_F(Definitions, StoredForms) {
    struct {
        const char *line;
        const char *name;
        const char *form;
    } cases[] = {
        {"#define F(x) x", "F", "(x): $1<end>"},
        {"#define F (x) x", "F", ": (x) x<end>"},
        {"#define E()", "E", "(): none"},
        {"#define O", "O", ": none"},
        {"#define B x  y\t\tz", "B", ": x y z<end>"},
        {"#define C(a, b) b + a * b", "C", "(a,b): $2 + $1 * $2<end>"},
        {"#define S(a) #a + # a", "S", "(a): <#> #$1 + <#> # $1<end>"},
        {"#define T #a", "T", ": #a<end>"},
        {"#define P(a,b) a##b a ## b", "P", "(a,b): $1<##>##$2 $1 <##> ## $2<end>"},
        {"#define Q(a) x##y", "Q", "(a): x<##>##y<end>"},
        {"#define L 'c' \"s\" 1.5 /* c */ -> ...", "L", ": 'c' \"s\" 1.5 -> ...<end>"},
        {"#define if 1", "if", ": 1<end>"},
    };
    for (const auto &c : cases) {
        std::string messages = run(std::string(c.line) + "\n");
        EXPECT_EQ(stored(c.name), c.form) << c.line;
        EXPECT_EQ(messages, "") << c.line;
    }
    // a appears as "#a" and on both sides of a paste but never alone, so it is stringized and
    // pasted. b is only pasted, c is only plain, and d is plain in "c d" and pasted in "d##a".
    run("#define P(a,b,c,d) #a a##b c d d##a\n");
    EXPECT_EQ(usage("P", 1), PP_PARM_STRINGIZED | PP_PARM_PASTED);
    EXPECT_EQ(usage("P", 2), PP_PARM_PASTED);
    EXPECT_EQ(usage("P", 3), PP_PARM_PLAIN);
    EXPECT_EQ(usage("P", 4), PP_PARM_PLAIN | PP_PARM_PASTED);
}

// Each faulty line gives exactly one message, and the name stays undefined. There are three
// exceptions. The built-in __LINE__ keeps its entry with no replacement list. A misplaced paste is
// reported yet stored: a leading ## is dropped, and a trailing one is kept with an empty token
// after it. After a bad stringize, the "#" is dropped and the rest is stored.
TEST_F(Definitions, FaultsAreReportedAndLeaveTheNameUndefined) {
    struct {
        const char *line;
        const char *name;
        const char *form;
        const char *message;
    } cases[] = {
        {"#define", "", "undefined", "Expecting macro name on #define directive but found "},
        {"#define 3 x", "", "undefined", "Expecting macro name on #define directive but found 3"},
        {"#define defined 1", "defined", "undefined", "The name defined may not be defined as a macro"},
        {"#define __LINE__ 2", "__LINE__", ": none", "The name __LINE__ may not be defined as a macro"},
        {"#define G(a,) a", "G", "undefined",
         "Illegal macro parameter list for macro G. Expecting an identifier but found )"},
        {"#define G(a,,b) a", "G", "undefined", "Illegal parameter list for the macro G but found ,"},
        {"#define G(a b) a", "G", "undefined", "Illegal parameter list for the macro G but found b"},
        {"#define G(1) a", "G", "undefined", "Illegal parameter list for the macro G but found 1"},
        {"#define G(...) a", "G", "undefined", "Illegal parameter list for the macro G but found ..."},
        {"#define G(a", "G", "undefined", "Incomplete parameter list specified for macro G"},
        {"#define G(", "G", "undefined", "Incomplete parameter list specified for macro G"},
        {"#define H(a,a) a", "H", "undefined", "The parameter name a has already been used for the macro H"},
        {"#define X ## y", "X", ": y<end>", "Illegal use of the token pasting operator on the macro X"},
        {"#define Y a ##", "Y", ": a <##> ##<empty><end>", "Illegal use of the token pasting operator on the macro Y"},
        {"#define Z a ## ## b", "Z", ": a <##> ##<empty> <##> ## b<end>",
         "Illegal use of the token pasting operator on the macro Z"},
        {"#define S(a) #b", "S", "(a):b<end>",
         "Parameter name expected after stringizing operator on macro S but found b"},
        {"#define S(a) x #", "S", "(a): x<end>",
         "Parameter name expected after stringizing operator on macro S but found "},
    };
    for (const auto &c : cases) {
        std::string messages = run(std::string(c.line) + "\n");
        // Cases whose faulty line has no name leave nothing to look up.
        if (*c.name) {
            EXPECT_EQ(stored(c.name), c.form) << c.line;
        }
        EXPECT_EQ(messages, "\"" + path() + "\", line 1: " + c.message + "\n") << c.line;
    }
}

// A redefinition is silent only when it matches token for token, with a blank in the same places.
// The amount of white space and leading or trailing blanks do not count, but "a+b" and "a + b"
// differ, and so do parameter names. On a mismatch the first definition stays. After #undef the
// name takes the new one silently.
TEST_F(Definitions, Redefinitions) {
    struct {
        const char *lines;
        const char *form;
        bool reported;
    } cases[] = {
        {"#define A a+b\n#define A a+b\n", ": a+b<end>", false},
        {"#define A a+b\n#define A    a+b   \n", ": a+b<end>", false},
        {"#define A a + b\n#define A a  +\tb\n", ": a + b<end>", false},
        {"#define A a+b\n#define A a + b\n", ": a+b<end>", true},
        {"#define A(x) x\n#define A(x) x\n", "(x): $1<end>", false},
        {"#define A(x) x\n#define A(y) y\n", "(x): $1<end>", true},
        {"#define A(x) x\n#define A x\n", "(x): $1<end>", true},
        {"#define A(x,y) x\n#define A(x) x\n", "(x,y): $1<end>", true},
        {"#define A 1\n#define A 2\n", ": 1<end>", true},
        {"#define A\n#define A\n", ": none", false},
        {"#define A\n#define A 1\n", ": none", true},
        {"#define A 'a'\n#define A 'b'\n", ": 'a'<end>", true},
        {"#define A 1\n#undef A\n#define A 2\n", ": 2<end>", false},
        {"#define A(x) #x\n#define A(x) # x\n", "(x): <#> #$1<end>", true},
    };
    for (const auto &c : cases) {
        std::string messages = run(c.lines);
        EXPECT_EQ(stored("A"), c.form) << c.lines;
        // The message is searched for, not matched whole, so other text in the output does not
        // affect the check.
        EXPECT_EQ(messages.find("Macro name A is already defined with a different definition\n") != std::string::npos,
                  c.reported)
            << c.lines;
    }
}

TEST_F(Definitions, UndefAndTheCommandLine) {
    // Tokens after the name of #undef are ignored without a message.
    EXPECT_EQ(run("#define X 1\n#undef X Y\n"), "");
    EXPECT_EQ(stored("X"), "undefined");

    struct {
        std::vector<std::string> options;
        const char *form;
    } cases[] = {
        {{"DX"}, ": 1<end>"},
        {{"DX="}, ": none"},
        {{"DX=a=b"}, ": a=b<end>"},
        {{"DX=a  b\tc"}, ": a b c<end>"},
        {{"DX(p)=p+1"}, "(p): $1+1<end>"},
        {{"DX", "UX"}, "undefined"},
        {{"UX", "DX"}, ": 1<end>"},
        {{"DX=1", "DX=2"}, ": 1<end>"},
    };
    // Options act in order: a later -U removes an earlier -D, a later -D redefines after -U, and a
    // second, different -D is reported while the first value stays.
    for (const auto &c : cases) {
        run("x\n", c.options);
        EXPECT_EQ(stored("X"), c.form) << c.options[0];
    }
    // Definitions from the command line have no file: an empty path, line 0.
    EXPECT_EQ(run("x\n", {"D1", "DX=1", "DX=2"}),
              "\"\", line 0: Expecting macro name on #define directive but found 1\n"
              "\"\", line 0: Macro name X is already defined with a different definition\n");
    // A value ending in a continuation does not read past its own text.
    run("x\n", {"DX=a\\"});
    EXPECT_EQ(stored("X"), ": a<end>");
    // Built-in names exist only once the engine starts, after the options.
    EXPECT_EQ(run("x\n", {"U__FILE__"}), "");
}

}  // namespace
