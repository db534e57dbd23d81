// Prototypes and argument lists: golden texts of full and prefixed
// prototypes, procedure typedefs, argument lists with and without implicit
// parameters, contexts and comment-carrying separators, the varargs fetches,
// the small text tests, and the bound on callers' buffers.
#include "emitlib_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using emittest::EmitLib;
using emittest::written;
using veqctest::kReturned;
using veqctest::runGuarded;

// Fixture with two methods on widget_: size (long, no arguments) and move (void, long x and long
// y).
class Prototypes : public EmitLib {
  protected:
    void SetUp() override {
        EmitLib::SetUp();
        size_ = op(widget_, "size", "long", {});
        move_ = op(widget_, "move", "void", {arg("x", "long"), arg("y", "long")});
    }

    // A va_list argument as the front end makes it.
    static Entry *vaArg(const char *name) {
        // The argument has no type entry. Its declaration and type texts are interned in the
        // table's arena, and isVaList marks it for the "..." and fetch handling.
        Entry *a = idlfix::argument(name, nullptr);
        a->u.decl.declText = veqtuniqFmt(veqtstab->arena, "va_list %s", name);
        a->u.decl.typeText = veqtuniqString(veqtstab->arena, "va_list");
        a->u.decl.isVaList = 1;
        return a;
    }

    // Formats into the fixture buffer and copies the result, so the buffer can be reused by the
    // next call.
    std::string full(Entry *method, const char *separator = ", ", int dots = 0) {
        return veqtfullPrototype(buffer_, method, separator, dots);
    }

    Entry *size_;
    Entry *move_;
    char buffer_[VEQT_EMIT_TEXT_SIZE];
};

TEST_F(Prototypes, FullPrototypesWithAndWithoutArgumentsAndContexts) {
    Entry *withContext = op(widget_, "place", "void", {arg("x", "long")});
    contexts(withContext);
    Entry *noenv = op(widget_, "quiet", "void", {arg("x", "long")});
    idlfix::modifier(noenv, "noenv");
    Entry *noenvContext = op(widget_, "hint", "void", {});
    idlfix::modifier(noenvContext, "noenv");
    contexts(noenvContext);

    // The implicit parameters are the receiver pointer, then ev unless "noenv" is set, then ctx
    // when the method has contexts. "noenv" with a context leaves a double space before the
    // context.
    EXPECT_EQ(full(size_), "long  VEQLINK size(Widget *veqSelf, Environment *ev)");
    EXPECT_EQ(full(move_), "void  VEQLINK move(Widget *veqSelf, Environment *ev, long x, long y)");
    EXPECT_EQ(full(withContext),
              "void  VEQLINK place(Widget *veqSelf, Environment *ev, Context *ctx, long x)");
    EXPECT_EQ(full(noenv), "void  VEQLINK quiet(Widget *veqSelf, long x)");
    EXPECT_EQ(full(noenvContext), "void  VEQLINK hint(Widget *veqSelf,  Context *ctx)");
    EXPECT_EQ(std::string(veqtprefixedPrototype(buffer_, size_, ", ", 0, "Widget_")),
              "long  VEQLINK Widget_size(Widget *veqSelf, Environment *ev)");

    // With stars off, the receiver is declared by value.
    veqtaddstar = 0;
    EXPECT_EQ(full(move_), "void  VEQLINK move(Widget veqSelf, Environment *ev, long x, long y)");
    veqtaddstar = 1;
    // Methods of a class with the older call style take no Environment.
    idlfix::modifier(widget_, "callstyle", "oidl");
    EXPECT_EQ(full(move_), "void  VEQLINK move(Widget *veqSelf, long x, long y)");
    EXPECT_EQ(full(size_), "long  VEQLINK size(Widget *veqSelf)");
}

TEST_F(Prototypes, FormatSeparatorsCarryEachArgumentsComment) {
    Entry *a = arg("a", "long");
    a->comment = const_cast<char *>("first\n");
    Entry *b = arg("b", "char");
    b->u.decl.declText = const_cast<char *>("char *b");
    Entry *f = op(widget_, "f", "void", {a, b});
    const char *separator = ", %s%s%s\n\t\t";
    // The separator is written after every argument, the implicit ones included. Its three %s
    // slots receive padding and the argument's comment, with the comment's trailing newline
    // dropped. With no comment, the slots stay empty.
    EXPECT_EQ(full(f, separator),
              "void  VEQLINK f(Widget *veqSelf, Environment *ev, \n\t\tlong a,   /* first */\n"
              "\t\tchar *b)");
    // The last argument's comment closes the list; a comment keeps its
    // inner line breaks and loses the text after its last one.
    a->comment = const_cast<char *>("one\ntwo\nrest");
    b->comment = const_cast<char *>("last");
    EXPECT_EQ(full(f, separator),
              "void  VEQLINK f(Widget *veqSelf, Environment *ev, \n\t\tlong a,   /* one\ntwo */\n"
              "\t\tchar *b  /* last */)");
    // "%%" is a percent sign; the slots never read more than three texts.
    EXPECT_EQ(full(f, ",%%%s%s%s%s "),
              "void  VEQLINK f(Widget *veqSelf, Environment *ev,%%s long a,%  /* one\ntwo */%s "
              "char *b  /* last */)");
}

TEST_F(Prototypes, DotsStandForTheVaListArgument) {
    Entry *logf = op(widget_, "logf", "void", {arg("fmt", "string"), vaArg("ap")});
    // With dots set, the va_list argument is written as "...". In the short list, the fourth
    // argument selects the dots and the fifth selects the implicit names.
    EXPECT_EQ(full(logf, ", ", 1), "void  VEQLINK logf(Widget *veqSelf, Environment *ev, string fmt, ...)");
    EXPECT_EQ(full(logf, ", ", 0),
              "void  VEQLINK logf(Widget *veqSelf, Environment *ev, string fmt, va_list ap)");
    EXPECT_EQ(std::string(veqtshortArgList(buffer_, logf, ",", 1, 1)), "veqSelf,ev,fmt,...");
    EXPECT_EQ(std::string(veqtshortArgList(buffer_, logf, ",", 0, 0)), "fmt,ap");
}

TEST_F(Prototypes, ProcedureTypedefs) {
    // The typedef names the procedure "veqTP_<class>_<method>", puts each argument on its own
    // tabbed line, and follows with a pointer typedef "veqTD_...".
    EXPECT_EQ(std::string(veqtfullTypedef(buffer_, widget_, size_)),
              "long   VEQLINK veqTP_Widget_size(Widget *veqSelf, Environment *ev);\n"
              "typedef veqTP_Widget_size *veqTD_Widget_size");
    EXPECT_EQ(
        std::string(veqtfullTypedef(buffer_, widget_, move_)),
        "void   VEQLINK veqTP_Widget_move(Widget *veqSelf, Environment *ev, \n\t\tlong x, \n\t\tlong y);\n"
        "typedef veqTP_Widget_move *veqTD_Widget_move");
    EXPECT_STREQ(veqtg_veqlink, "VEQLINK");
    // The receiver goes, as for a procedure with "noself".
    EXPECT_EQ(std::string(veqtrmSelf(buffer_)),
              "void   VEQLINK veqTP_Widget_move(Environment *ev, \n\t\tlong x, \n"
              "\t\tlong y);\ntypedef veqTP_Widget_move *veqTD_Widget_move");
}

// The procedure typedef written from inside an emitter call, which reads
// __PX9__ from the environment; the text is kept in g_typedef.
Entry *g_typedefClass = nullptr;
// The method whose typedef is written. It is a global because the emitter callback receives only
// the class entry.
Entry *g_typedefMethod = nullptr;
// Holds the text written in the last emitter call; it is cleared before each run.
std::string g_typedef;

// Acts only on the class entry and always returns null, so no output file is opened.
FILE *typedefEmitter(char *, Entry *entry, Stab *) {
    char buffer[VEQT_EMIT_TEXT_SIZE];
    if (entry == g_typedefClass) g_typedef = veqtfullTypedef(buffer, g_typedefClass, g_typedefMethod);
    return nullptr;
}

// One emitter call over the class, as the emit loop makes it.
std::string emitTypedef(Entry *cls, Entry *method) {
    // Set before the run, because the guarded lambda and the emitter cannot capture.
    g_typedefClass = cls;
    g_typedefMethod = method;
    g_typedef.clear();
    EXPECT_EQ(runGuarded(
                  [](void *) {
                      // One emit run with typedefEmitter as the emitter: output prefix, class,
                      // emitter, library name, flag 0, version string and table.
                      veqtdymain(const_cast<char *>("out."), g_typedefClass, typedefEmitter, "emitx.so", 0,
                                 "@(#) 1.0 x", veqtstab);
                  },
                  nullptr),
              kReturned);
    return g_typedef;
}

TEST_F(Prototypes, TheLinkagePragmaOfATypedef) {
    std::string plain = "long   VEQLINK veqTP_Widget_size(Widget *veqSelf, Environment *ev);\n"
                        "typedef veqTP_Widget_size *veqTD_Widget_size";
    std::string pragma = "long   VEQLINK veqTP_Widget_size(Widget *veqSelf, Environment *ev);\n"
                         "#pragma linkage(veqTP_Widget_size, system)\n"
                         "typedef veqTP_Widget_size *veqTD_Widget_size";
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "kruc");
    setenv("__PX9__", "1", 1);
    EXPECT_EQ(emitTypedef(widget_, size_), pragma);
    // Not for C++ (the flag set after the call, as the C++ emitters set it).
    veqtCPP = 1;
    // Called directly, with no new emit run, so the C++ flag set just before decides the result.
    EXPECT_EQ(typedefEmitter(nullptr, widget_, nullptr), nullptr);
    EXPECT_EQ(g_typedef, plain);
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "ppc");
    EXPECT_EQ(emitTypedef(widget_, size_), plain);
    veqtg_f.globalModifiers = nullptr;
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "kruc");
    unsetenv("__PX9__");
    EXPECT_EQ(emitTypedef(widget_, size_), plain);
}

// "kruc" is read when the emit library initialises. Adding it later changes nothing until
// veqtInitialiseEmitlib runs again.
TEST_F(Prototypes, TheKrucModifierIsLookedUpOncePerCompile) {
    setenv("__PX9__", "1", 1);
    EXPECT_EQ(emitTypedef(widget_, size_).find("#pragma"), std::string::npos);
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "kruc");
    EXPECT_EQ(emitTypedef(widget_, size_).find("#pragma"), std::string::npos);
    veqtInitialiseEmitlib();
    EXPECT_NE(emitTypedef(widget_, size_).find("#pragma"), std::string::npos);
    unsetenv("__PX9__");
}

TEST_F(Prototypes, ImplicitParametersAndArgumentNames) {
    struct Row {
        const char *name;
        bool context;
        bool noenv;
        bool oidl;
        const char *names;
        const char *declarations;
        const char *implicitArgs;
        const char *shortList;
    };
    // Mode 1 gives the implicit names, and mode 0 gives their declarations. implicitArgs lists the
    // implicit names after the receiver, each with a leading ", ". For a class with the older call
    // style, ev and ctx are both dropped, even with contexts.
    const Row rows[] = {
        {"plain", false, false, false, "veqSelf,ev", "Widget *veqSelf, Environment *ev", ", ev",
         "veqSelf,ev,x"},
        {"context", true, false, false, "veqSelf,ev,ctx", "Widget *veqSelf, Environment *ev, Context *ctx",
         ", ev, ctx", "veqSelf,ev,ctx,x"},
        {"noenv", false, true, false, "veqSelf", "Widget *veqSelf", "", "veqSelf,x"},
        {"noenvContext", true, true, false, "veqSelf,ctx", "Widget *veqSelf,  Context *ctx", ", ctx",
         "veqSelf,ctx,x"},
        {"oidlContext", true, false, true, "veqSelf", "Widget *veqSelf", "", "veqSelf,x"},
    };
    Entry *old = idlfix::interface("Old", idlfix::scope({"Old"}), "old");
    idlfix::modifier(old, "callstyle", "oidl");
    for (const Row &row : rows) {
        Entry *m = op(row.oidl ? old : widget_, row.name, "void", {arg("x", "long")});
        if (row.context) contexts(m);
        if (row.noenv) idlfix::modifier(m, "noenv");
        char implicit[VEQT_IMPLICIT_SIZE];
        EXPECT_STREQ(veqtimplicit(m, 1, implicit), row.names) << row.name;
        EXPECT_STREQ(veqtimplicit(m, 0, implicit), row.declarations) << row.name;
        EXPECT_STREQ(veqtimplicitArgs(m), row.implicitArgs) << row.name;
        EXPECT_STREQ(veqtshortArgList(buffer_, m, ",", 0, 1), row.shortList) << row.name;
    }
    // With the fifth argument 0, only the declared arguments are listed. A method without
    // arguments gives "".
    EXPECT_STREQ(veqtshortArgList(buffer_, move_, ", ", 0, 0), "x, y");
    EXPECT_STREQ(veqtshortArgList(buffer_, size_, ",", 0, 1), "veqSelf,ev");
    EXPECT_STREQ(veqtshortArgList(buffer_, size_, ",", 0, 0), "");
    // Indexes are zero-based, and an index past the last argument gives null.
    EXPECT_STREQ(veqtnthArg(move_, 0)->name, "x");
    EXPECT_STREQ(veqtnthArg(move_, 1)->name, "y");
    EXPECT_EQ(veqtnthArg(move_, 2), nullptr);
    EXPECT_EQ(veqtnthArg(size_, 0), nullptr);
}

TEST_F(Prototypes, TheOwnStyleOfTheEmittedClassDecidesForItsNewMethods) {
    // In an emitter call the class's "callstyle" is read into the state
    // once; a method of another class keeps its owner's style.
    struct Seen {
        Entry *cls;
        Entry *mine;
        Entry *theirs;
        std::string text;
    };
    // Static so the capture-less emitter lambda can fill it.
    static Seen seen;
    Entry *other = idlfix::interface("Other", idlfix::scope({"Other"}), "other");
    seen = {widget_, move_, op(other, "peek", "void", {}), {}};
    idlfix::modifier(widget_, "callstyle", "oidl");
    auto body = [](void *) {
        veqtdymain(
            const_cast<char *>("out."), seen.cls,
            [](char *, Entry *entry, Stab *) -> FILE * {
                // Only the class call records anything, and every call returns null.
                if (entry->type != VEQTClassE) return nullptr;
                // With widget_ set to "oidl", its method gets no ", ev", while the other class's
                // method keeps its own style. After veqtclassIdlCall is set, widget_'s method gets
                // ", ev" as well.
                seen.text = std::string(veqtimplicitArgs(seen.mine)) + "|" + veqtimplicitArgs(seen.theirs);
                veqtclassIdlCall = 1;
                seen.text += std::string("|") + veqtimplicitArgs(seen.mine);
                return nullptr;
            },
            "emitx.so", 0, "@(#) 1.0 x", veqtstab);
    };
    EXPECT_EQ(runGuarded(body, nullptr), kReturned);
    EXPECT_EQ(seen.text, "|, ev|, ev");
}

TEST_F(Prototypes, FindingAWholeIdentifier) {
    struct Row {
        const char *text;
        const char *name;
        int at; // -1: not found
    };
    // A match must be a whole identifier. "getter" and "get2" are passed over, so "get(" at offset
    // 12 is found. A byte above 127 before the name counts as an identifier character. Empty text
    // or an empty name finds nothing.
    const Row rows[] = {
        {"long getter get(long get2)", "get", 12},
        {"getter", "get", -1},
        {"x.get(", "get", 2},
        {"_get_x get_x", "get_x", 7},
        {"get", "get", 0},
        {"  \xC0get get", "get", 7},
        {"", "get", -1},
        {"get", "", -1},
    };
    for (const Row &row : rows) {
        char *found = veqtfindMethodName(row.text, row.name);
        EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - row.text), row.at) << row.text;
    }
}

TEST_F(Prototypes, RemovingTheReceiver) {
    // The receiver parameter is removed together with its separator. A receiver of another class
    // is left in place, and the "\n\t\t" before the next argument stays.
    const std::pair<const char *, const char *> rows[] = {
        {"long  VEQLINK f(Widget *veqSelf, Environment *ev)", "long  VEQLINK f(Environment *ev)"},
        {"void  VEQLINK f(Widget *veqSelf)", "void  VEQLINK f()"},
        {"void f(Widget *veqSelf, \n\t\tlong x)", "void f(\n\t\tlong x)"},
        {"void f(Other *veqSelf, long x)", "void f(Other *veqSelf, long x)"},
    };
    for (const auto &[text, expected] : rows) {
        std::strcpy(buffer_, text);
        EXPECT_STREQ(veqtrmSelf(buffer_), expected) << text;
    }
    veqtaddstar = 0;
    std::strcpy(buffer_, "void f(Widget veqSelf, long x)");
    // With stars off, the receiver's by-value form is removed.
    EXPECT_STREQ(veqtrmSelf(buffer_), "void f(long x)");
}

TEST_F(Prototypes, ReplacingADataName) {
    Entry *count = idlfix::data("count");
    count->u.decl.declText = const_cast<char *>("long countdown[2], count[3]");
    // Only the whole identifier "count" is replaced, not "countdown". A declaration without the
    // name comes back unchanged.
    EXPECT_STREQ(veqtreplaceDataName(buffer_, count, "total"), "long countdown[2], total[3]");
    count->u.decl.declText = const_cast<char *>("long other");
    EXPECT_STREQ(veqtreplaceDataName(buffer_, count, "total"), "long other");
}

TEST_F(Prototypes, VoidTexts) {
    // A void type entry, or the texts "void", "VOID" and "QZVOID", count as void. A pointer, other
    // capitalisation, a non-void entry, or no type and no text do not.
    EXPECT_TRUE(veqtisvoid(idlfix::builtin("void"), nullptr));
    EXPECT_TRUE(veqtisvoid(nullptr, "void"));
    EXPECT_TRUE(veqtisvoid(nullptr, "VOID"));
    EXPECT_TRUE(veqtisvoid(nullptr, "QZVOID"));
    EXPECT_FALSE(veqtisvoid(nullptr, "void*"));
    EXPECT_FALSE(veqtisvoid(nullptr, "Void"));
    EXPECT_FALSE(veqtisvoid(idlfix::builtin("long"), "long"));
    EXPECT_FALSE(veqtisvoid(nullptr, nullptr));
}

TEST_F(Prototypes, WideningForVariableArguments) {
    Entry *charP = idlfix::typedefName("CharP", idlfix::scope({"CharP"}), "*");
    idlfix::typedefOf(idlfix::builtin("char"), {charP});
    Entry *small = idlfix::typedefName("Small", idlfix::scope({"Small"}));
    idlfix::typedefOf(idlfix::builtin("short"), {small});
    struct Row {
        Entry *type;
        const char *text;
        const char *widened;
    };
    // These are the variable-argument promotions: small integer kinds widen to int, and float
    // widens to double. A typedef of short widens, while a pointer typedef is kept. Without a type
    // entry, the text alone decides.
    const Row rows[] = {
        {idlfix::builtin("boolean"), "boolean", "int"},
        {idlfix::builtin("char"), "char", "int"},
        {idlfix::builtin("octet"), "octet", "int"},
        {idlfix::builtin("short"), "short", "int"},
        {idlfix::builtin("unsigned short"), "unsigned short", "int"},
        {idlfix::builtin("float"), "float", "double"},
        {idlfix::builtin("long"), "long", "long"},
        {idlfix::builtin("double"), "double", "double"},
        {charP, "CharP", "CharP"},
        {small, "Small", "int"},
        {nullptr, "unsigned short", "int"},
        {nullptr, "char", "int"},
        {nullptr, "float", "double"},
        {nullptr, "long", "long"},
    };
    for (const Row &row : rows) {
        Entry *a = idlfix::argument("v", row.type);
        EXPECT_STREQ(veqtwidenType(a, buffer_, row.text), row.widened) << row.text;
    }
    std::strcpy(buffer_, "float");
    // The text and the output buffer may be the same storage.
    EXPECT_STREQ(veqtwidenType(idlfix::argument("v", nullptr), buffer_, buffer_), "double");
}

TEST_F(Prototypes, VarargsFetchLines) {
    Entry *counts = idlfix::typedefName("Counts", idlfix::scope({"Counts"}), nullptr, {4});
    idlfix::typedefOf(idlfix::builtin("long"), {counts});
    Entry *array = idlfix::argument("arr", counts);
    // The arr argument's type is an array typedef, so it is declared void* and fetched as long*.
    veqtsetTypeDefn(counts, array, nullptr, array);
    Entry *bounded = arg("m", "long");
    bounded->u.decl.declText = const_cast<char *>("long m[3]");
    Entry *vf = op(widget_, "vf", "void",
                   {arg("n", "long"), arg("s", "char", "*"), array, arg("c", "char"), bounded, vaArg("ap")});
    contexts(vf);
    // Each fetch reads the next value from __ap in argument order, starting with ev and ctx. char
    // is fetched as int, and the bounded array m[3] becomes a pointer.
    std::string head = "\tEnvironment *ev = va_arg(__ap, Environment*);\n"
                       "\tContext *ctx = va_arg(__ap, Context*);\n"
                       "\tlong n = va_arg(__ap, long);\n"
                       "\tchar* s = va_arg(__ap, char*);\n"
                       "\tvoid* arr = va_arg(__ap, long*);\n"
                       "\tchar c = va_arg(__ap, int);\n"
                       "\tlong *m = va_arg(__ap, long *);\n";
    EXPECT_EQ(written([&](FILE *out) { veqtdeclareIdlVarargs(out, vf); }),
              head + "\tva_list ap;\n\tva_copy(ap, *va_arg(__ap, va_list *));\n");
    // With "ppc", the va_list is copied as a struct instead of with va_copy.
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "ppc");
    EXPECT_EQ(
        written([&](FILE *out) { veqtdeclareIdlVarargs(out, vf); }),
        head +
            "\tva_list ap;\n\t*((va_list_struct*)((void*)&(ap[0]))) = *(va_arg(__ap, va_list_struct*));\n");
    // The older call style fetches no Environment; "noenv" is not consulted.
    idlfix::modifier(widget_, "callstyle", "oidl");
    // move_ has no contexts, so only its two declared arguments are fetched.
    EXPECT_EQ(written([&](FILE *out) { veqtdeclareIdlVarargs(out, move_); }),
              "\tlong x = va_arg(__ap, long);\n\tlong y = va_arg(__ap, long);\n");
}

// A text longer than a caller's buffer ends the compile instead of
// overflowing it; the growable twins have no limit.
TEST_F(Prototypes, TextsLongerThanTheCallersBufferAreFatal) {
    // The path named in the fatal message.
    std::strcpy(veqtfilePath, "widget.idl");
    std::string longName(5000, 'a');
    // A 5000-character argument name makes every fixed-buffer text too long.
    Entry *huge =
        op(widget_, "huge", "void", {arg(veqtuniqString(veqtstab->arena, longName.c_str()), "long")});
    huge->line = 12;
    constexpr size_t kGuard = 64;
    // 64 sentinel bytes after the buffer's declared size. Statics let the capture-less lambdas
    // reach them.
    static char guarded[VEQT_EMIT_TEXT_SIZE + kGuard];
    static Entry *method;
    static Entry *cls;
    method = huge;
    cls = widget_;
    using Call = void (*)(void *);
    const Call calls[] = {
        [](void *) { veqtfullPrototype(guarded, method, ", ", 0); },
        [](void *) { veqtprefixedPrototype(guarded, method, ", ", 0, "Widget_"); },
        [](void *) { veqtfullTypedef(guarded, cls, method); },
        [](void *) { veqtshortArgList(guarded, method, ",", 0, 1); },
    };
    for (Call call : calls) {
        std::memset(guarded, '#', sizeof guarded);
        testing::internal::CaptureStderr();
        EXPECT_EQ(runGuarded(call, nullptr), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "\"widget.idl\", line 12: fatal error: The text written for \"huge\" is longer than 4095 "
                  "characters.\n");
        // The sentinel bytes are unchanged, so nothing was written past the buffer.
        EXPECT_EQ(std::string(guarded + VEQT_EMIT_TEXT_SIZE, kGuard), std::string(kGuard, '#'));
    }
    // The New variants allocate their result, so it is freed with veqtvqfree after each check.
    char *text = veqtfullPrototypeNew(huge, ", ", 0);
    EXPECT_EQ(std::string(text),
              "void  VEQLINK huge(Widget *veqSelf, Environment *ev, long " + longName + ")");
    veqtvqfree(text, nullptr);
    text = veqtshortArgListNew(huge, ",", 0, 1);
    EXPECT_EQ(std::string(text), "veqSelf,ev," + longName);
    veqtvqfree(text, nullptr);
    text = veqtfullTypedefNew(widget_, huge);
    EXPECT_EQ(std::string(text).substr(0, 34), "void   VEQLINK veqTP_Widget_huge(W");
    veqtvqfree(text, nullptr);
    text = veqtprefixedPrototypeNew(move_, ", ", 0, "Widget_");
    EXPECT_STREQ(text, "void  VEQLINK Widget_move(Widget *veqSelf, Environment *ev, long x, long y)");
    veqtvqfree(text, nullptr);
}

TEST_F(Prototypes, AnImplicitTextLongerThanItsBufferIsFatal) {
    static std::string longClass;
    longClass.assign(600, 'K');
    // A 600-character class name makes the implicit declaration text longer than its buffer.
    veqtclassName = longClass.data();
    static char guarded[VEQT_IMPLICIT_SIZE + 16];
    static Entry *method;
    method = size_;
    std::memset(guarded, '#', sizeof guarded);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runGuarded([](void *) { veqtimplicit(method, 0, guarded); }, nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is longer than 519 characters."),
              std::string::npos);
    // The 16 sentinel bytes after VEQT_IMPLICIT_SIZE are unchanged.
    EXPECT_EQ(std::string(guarded + VEQT_IMPLICIT_SIZE, 16), std::string(16, '#'));
}

} // namespace
