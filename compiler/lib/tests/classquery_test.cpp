// Class queries and class-level output: method counts, ancestry and parents
// by name, reintroduced methods (with unmatched names), class-data member
// lines, attribute accessor bodies and the "attfn" library, module guards
// for file stems with special characters, and the DLL stem.
#include "emitlib_support.h"

#include <cstring>
#include <string>

namespace {

using emittest::EmitLib;
using emittest::written;
using veqctest::kReturned;
using veqctest::runGuarded;

// Fixture for the class-level tests; the tests build methods on the fixture's widget_ with op()
// and add parents and names through the helpers below.
class ClassLevel : public EmitLib {
  protected:
    // Links each parent to cls through a new base entry named after that parent, in the order
    // given, and returns cls so a call can wrap the class it derives, as in derive(interface(...),
    // {root}).
    static Entry *derive(Entry *cls, std::initializer_list<Entry *> parents) {
        for (Entry *parent : parents) {
            Entry *base = idlfix::make(VEQTBaseE, parent->name);
            base->u.base.parentClass = parent;
            // firstBase is set only while it is still null, so the first parent of the first
            // derive call stays there even if later calls add more bases.
            if (cls->u.cls.firstBase == nullptr) cls->u.cls.firstBase = base;
            idlfix::append(&cls->u.cls.bases, base);
        }
        return cls;
    }
    // Returns veqtuniqString's string from the symbol table arena, the form these tests use for
    // names and declaration text placed into entries.
    static char *intern(const char *text) { return veqtuniqString(veqtstab->arena, text); }
};

// Widget gets three methods without the class modifier (plain m1, procedure m2, private m5), three
// with it (m3, m4 also procedure, m6 also private), and one private override o1. The asserted
// counts are read against that mix.
TEST_F(ClassLevel, MethodCounts) {
    op(widget_, "m1", "void", {});
    idlfix::modifier(op(widget_, "m2", "void", {}), "procedure");
    idlfix::modifier(op(widget_, "m3", "void", {}), "class");
    Entry *m4 = op(widget_, "m4", "void", {});
    idlfix::modifier(m4, "class");
    idlfix::modifier(m4, "procedure");
    Entry *o1 = op(widget_, "o1", "void", {});
    o1->type = VEQTOverrideMethodE;
    idlfix::modifier(o1, "private");
    idlfix::modifier(op(widget_, "m5", "void", {}), "private");
    Entry *m6 = op(widget_, "m6", "void", {});
    idlfix::modifier(m6, "class");
    idlfix::modifier(m6, "private");

    // Both arguments are flags; setting the second raises each new-method count from 2 to 3, while
    // the first leaves these totals unchanged.
    EXPECT_EQ(veqtnewMethodsCount(widget_, 0, 0), 2);
    EXPECT_EQ(veqtnewMethodsCount(widget_, 0, 1), 3);
    EXPECT_EQ(veqtnewMethodsCount(widget_, 1, 0), 2);
    EXPECT_EQ(veqtnewMethodsCount(widget_, 1, 1), 3);
    EXPECT_EQ(veqtprivateMethodsCount(widget_, 0), 2);
    EXPECT_EQ(veqtprivateMethodsCount(widget_, 1), 1);
    EXPECT_EQ(veqtgetAbistyle(widget_), 1);
}

// Builds Widget : Base, Other, where Base : Root (marked stable) and Other : XM_Base. These lines
// feed the name lookups and the inherited-modifier check below.
TEST_F(ClassLevel, AncestryAndParentsByName) {
    Entry *root = idlfix::interface("Root", idlfix::scope({"M", "Root"}), "m");
    idlfix::modifier(root, "stable");
    Entry *base = derive(idlfix::interface("Base", idlfix::scope({"M", "Base"}), "m"), {root});
    Entry *xbase = idlfix::interface("XM_Base", idlfix::scope({"XM", "Base"}), "xm");
    Entry *other = derive(idlfix::interface("Other", idlfix::scope({"Other"}), "other"), {xbase});
    derive(widget_, {base, other});

    // stable is found on Root by way of Base for Widget, and on Root itself. Other's line never
    // reaches Root. A null class or a null modifier name answers false.
    EXPECT_TRUE(veqtisInheritedModifierSet(widget_, "stable"));
    EXPECT_TRUE(veqtisInheritedModifierSet(root, "stable"));
    EXPECT_FALSE(veqtisInheritedModifierSet(other, "stable"));
    EXPECT_FALSE(veqtisInheritedModifierSet(nullptr, "stable"));
    EXPECT_FALSE(veqtisInheritedModifierSet(widget_, nullptr));

    // Worked cases: "Base" gives base rather than xbase, though both scopes end in Base.
    // "XM::Base" finds xbase by its scope, and "XM_Base" finds it by name. "ase" is not a partial
    // match. Widget is not its own ancestor. "::Base" fails because no class is scoped at top
    // level as Base, while "::XM::Base" matches xbase.
    const std::pair<const char *, Entry *> ancestors[] = {
        {"Base", base},      {"M::Base", base}, {"::M::Base", base}, {"XM::Base", xbase},
        {"M::Root", root},   {"Root", root},    {"Other", other},    {"XM_Base", xbase},
        {"Widget", nullptr}, {"ase", nullptr},  {"::Base", nullptr}, {"::XM::Base", xbase},
        {"Nope", nullptr},
    };
    for (const auto &[name, expected] : ancestors)
        EXPECT_EQ(veqtAncestorClass(widget_, name), expected) << name;
    // A scoped name matches whole components only; with a leading "::" the whole name.
    EXPECT_EQ(veqtAncestorClass(other, "M::Base"), nullptr);
    EXPECT_EQ(veqtAncestorClass(other, "Base"), xbase);

    // Numbers count Widget's direct parents from 1 in derive order: Base is 1 and Other is 2. Root
    // is only a grandparent, so it gives 0, and so does an empty name.
    const std::pair<const char *, int> parents[] = {
        {"::M::Base", 1}, {"M::Base", 1}, {"Base", 1}, {"Other", 2}, {"::Other", 2}, {"Root", 0}, {"", 0},
    };
    for (const auto &[name, number] : parents)
        EXPECT_EQ(veqtParentNumFromName(widget_, name), number) << name;
}

// Each of the ten reserved names counts as special without any modifier. veqInit counts only after
// it gets the init modifier.
TEST_F(ClassLevel, SpecialMethods) {
    for (const char *name : {"veqDefaultInit", "veqDestruct", "veqDefaultCopyInit", "veqDefaultConstCopyInit",
                             "veqDefaultVCopyInit", "veqDefaultConstVCopyInit", "veqDefaultAssign",
                             "veqDefaultConstAssign", "veqDefaultVAssign", "veqDefaultConstVAssign"})
        EXPECT_TRUE(veqtisSpecialMethod(op(widget_, name, "void", {}))) << name;
    Entry *plain = op(widget_, "veqInit", "void", {});
    EXPECT_FALSE(veqtisSpecialMethod(plain));
    idlfix::modifier(plain, "init");
    EXPECT_TRUE(veqtisSpecialMethod(plain));
}

// module M { interface Base { attribute long count; void peek(); };
//            interface K : Base { ... reintroduce ... }; }
class Reintroduced : public ClassLevel {
  protected:
    void SetUp() override {
        ClassLevel::SetUp();
        Entry *root = idlfix::interface("Root", idlfix::scope({"Root"}), "root");
        rootPeek_ = op(root, "peek", "void", {});
        base_ = idlfix::interface("Base", idlfix::scope({"M", "Base"}), "m");
        getCount_ = op(base_, "_get_count", "long", {});
        peek_ = op(base_, "peek", "void", {});
        // The peek test below relies on this link: the reintroduced copy reports rootPeek_, not
        // peek_, as the method it overrides.
        peek_->u.method.overridden = rootPeek_;
        k_ = derive(idlfix::interface("K", idlfix::scope({"M", "K"}), "m"), {base_});
        // Reintroduced copies take this line, which the test checks as count->line == 9.
        k_->line = 9;
        k_->u.cls.methodList = veqtallocMethodList(k_, 0);
        // A listed method that copies another keeps what it copies.
        idlfix::append(&k_->u.cls.methodList, peek_);
    }

    static void expectModifiers(Entry *method, const std::string &expected) {
        std::string listed;
        for (AttNode *node = method->modifiers; node != nullptr; node = node->next)
            listed +=
                std::string(node->name) + "=" + (VEQT_NOVALUE(node->value) ? "<none>" : node->value) + ";";
        EXPECT_EQ(listed, expected) << method->name;
    }

    // Frees each slot and then the buffer. Slots for unmatched names are null and are passed to
    // veqtvqfree as they are.
    static void freeAll(VEQTEntrySequence &r) {
        for (unsigned long i = 0; i < r._length; ++i)
            veqtvqfree(r._buffer[i], nullptr);
        veqtvqfree(r._buffer, nullptr);
    }

    Entry *rootPeek_;
    Entry *base_;
    Entry *getCount_;
    Entry *peek_;
    Entry *k_;
};

// reintroduce lists three names, one of which (nosuch) no inherited method has. The modifier named
// after _get_count on K adds procedure and align=4 to that copy.
TEST_F(Reintroduced, CopiesScopedInTheClassWithTheirModifiers) {
    idlfix::modifier(k_, "reintroduce", "_get_count,nosuch,peek");
    idlfix::modifier(k_, "_get_count", "procedure,align=4");
    // There is one slot per listed name, so _length and _maximum are both 3 even though nosuch
    // matches nothing.
    VEQTEntrySequence r = veqtGetReintroducedMethods(k_);
    ASSERT_EQ(r._length, 3UL);
    EXPECT_EQ(r._maximum, 3UL);

    Entry *count = r._buffer[0];
    ASSERT_NE(count, nullptr);
    // The copy is a new entry: a new method scoped M::K::_get_count at K's line, owned by K, with
    // no next link, and pointing back at getCount_ as the method it overrides.
    EXPECT_NE(count, getCount_);
    EXPECT_EQ(count->type, VEQTNewMethodE);
    EXPECT_STREQ(count->name, "_get_count");
    ASSERT_NE(count->scopedName, nullptr);
    EXPECT_STREQ(count->scopedName[0], "M");
    EXPECT_STREQ(count->scopedName[1], "K");
    EXPECT_STREQ(count->scopedName[2], "_get_count");
    EXPECT_EQ(count->scopedName[3], nullptr);
    EXPECT_EQ(count->line, 9U);
    EXPECT_EQ(count->u.method.next, nullptr);
    EXPECT_EQ(count->u.method.overridden, getCount_);
    EXPECT_EQ(count->u.method.ownerClass, k_);
    EXPECT_STREQ(count->u.method.returnText, "long");
    // descriptor is derived from the accessor name (_get_count gives count) under ::M::K. The
    // extra modifiers come after it in reverse of their written order: align=4 first, then
    // procedure.
    expectModifiers(count, "descriptor=::M::K::count;align=4;procedure=<none>;");
    EXPECT_NE(veqtgetatt(count, "procedure"), nullptr);
    // The original is untouched.
    EXPECT_EQ(getCount_->u.method.ownerClass, base_);
    EXPECT_EQ(getCount_->modifiers, nullptr);

    // No inherited method has the name: an empty slot, still counted.
    EXPECT_EQ(r._buffer[1], nullptr);

    // peek_ overrides rootPeek_, so the copy's overridden skips to rootPeek_. The count copy,
    // whose source overrides nothing, points at getCount_ itself.
    Entry *peek = r._buffer[2];
    ASSERT_NE(peek, nullptr);
    EXPECT_EQ(peek->u.method.overridden, rootPeek_);
    expectModifiers(peek, "descriptor=::M::K::peek;");
    freeAll(r);
}

// The class name is changed to the qualified M_K after SetUp. The scope and the descriptor still
// use the simple K.
TEST_F(Reintroduced, TheScopeUsesTheSimpleClassNameWhenNamesAreQualified) {
    idlfix::modifier(k_, "reintroduce", "_get_count");
    k_->name = intern("M_K");
    VEQTEntrySequence r = veqtGetReintroducedMethods(k_);
    ASSERT_EQ(r._length, 1UL);
    EXPECT_STREQ(r._buffer[0]->scopedName[1], "K");
    expectModifiers(r._buffer[0], "descriptor=::M::K::count;");
    freeAll(r);
}

// Without reintroduce the sequence has no length, no maximum and no buffer. A reintroduce modifier
// with no value gives the same.
TEST_F(Reintroduced, WithoutTheModifierTheSequenceIsEmpty) {
    VEQTEntrySequence r = veqtGetReintroducedMethods(k_);
    EXPECT_EQ(r._length, 0UL);
    EXPECT_EQ(r._maximum, 0UL);
    EXPECT_EQ(r._buffer, nullptr);
    freeAll(r);
    idlfix::modifier(k_, "reintroduce");
    r = veqtGetReintroducedMethods(k_);
    EXPECT_EQ(r._length, 0UL);
    EXPECT_EQ(r._buffer, nullptr);
}

// Builds K's release order by hand. A head names m1, and each following node keeps its entry
// pointer in the value field, cast to char*. The chain mixes instance data, static data, methods,
// a nameless node, names without entries, and an empty node.
class ClassData : public Reintroduced {
  protected:
    // declText is what the emitter rewrites: with staticdata "long sdata" becomes the line "long
    // *sdata;".
    Entry *data(const char *name, const char *declaration, bool isStatic) {
        Entry *d = idlfix::data(name);
        d->u.decl.declText = intern(declaration);
        if (isStatic) idlfix::modifier(d, "staticdata");
        return d;
    }
    // Appends a node at the end of the chain after head_. A null name stays null, so the emitter
    // can fill one in, as the first test checks.
    void node(const char *name, Entry *entry) {
        auto *n = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
        n->name = name != nullptr ? intern(name) : nullptr;
        n->value = reinterpret_cast<char *>(entry);
        AttNode **tail = &head_->next;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = n;
    }
    // K's method list is replaced by an empty one, dropping peek_. reproc comes from Base and is
    // reintroduced as a procedure, together with the unmatched nosuch.
    void SetUp() override {
        Reintroduced::SetUp();
        Entry *reproc = op(base_, "reproc", "void", {});
        k_->u.cls.methodList = veqtallocMethodList(k_, 0);
        idlfix::modifier(k_, "reintroduce", "reproc,nosuch");
        idlfix::modifier(k_, "reproc", "procedure");
        (void)reproc;
        head_ = static_cast<ReleaseOrderHead *>(veqtvqalloc(sizeof(ReleaseOrderHead), 1));
        head_->name = intern("m1");
        head_->entry = op(k_, "m1", "void", {});
        k_->u.cls.releaseOrder = head_;
        node("cnt", data("cnt", "long cnt", false));
        node("sdata", data("sdata", "long sdata", true));
        node("x", data("x", "struct xs x", true));
        node("pub", data("pub", "long pub", false));
        // A method node without a name; it is written as no_name.
        node(nullptr, op(k_, "m2", "void", {}));
        node("reproc", nullptr);
        node("nosuch", nullptr);
        Entry *cm = op(k_, "cm", "void", {});
        idlfix::modifier(cm, "class");
        node("cm", cm);
        Entry *p = op(k_, "p", "void", {});
        idlfix::modifier(p, "procedure");
        node("p", p);
        // A node with neither name nor entry. In the expected outputs nothing after it is written,
        // so the after node never appears.
        node(nullptr, nullptr);
        node("after", op(k_, "after", "void", {}));
        // pub is listed as a public data name, so without csc its line is left out of the class
        // data.
        auto *pub = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
        pub->name = intern("pub");
        head_->publicDataNames = pub;
    }
    ReleaseOrderHead *head_;
};

// Traced: m1 gives veqMToken, plain data cnt gives veqDToken, static sdata and x become pointers
// from their declText, and pub is skipped. The nameless m2 gets veqMToken no_name, reintroduced
// reproc becomes a method proc, and nosuch a veqMToken. The class method cm is skipped, procedure
// p becomes a method proc, and output stops at the empty node.
TEST_F(ClassData, MemberLinesInReleaseOrder) {
    EXPECT_EQ(written([&](FILE *out) { veqtemitClassDataTokens(out, k_); }), "\tveqMToken m1;\n"
                                                                             "\tveqDToken cnt;\n"
                                                                             "\tlong *sdata;\n"
                                                                             "\tstruct xs *x;\n"
                                                                             "\tveqMToken no_name;\n"
                                                                             "\tveqMethodProc *reproc;\n"
                                                                             "\tveqMToken nosuch;\n"
                                                                             "\tveqMethodProc *p;\n");
    // The nameless node keeps the name it was given.
    AttNode *nameless = head_->next;
    // Counting from cnt, four steps pass sdata, x and pub and stop at the m2 node.
    for (int i = 0; i < 4; ++i)
        nameless = nameless->next;
    EXPECT_STREQ(nameless->name, "no_name");
}

// With veqtmeta set, only the reintroduced names and the class method cm are written. veqtmeta is
// global, so it is reset at the end.
TEST_F(ClassData, TheMetaclassGetsTheClassLevelMembers) {
    veqtmeta = 1;
    EXPECT_EQ(written([&](FILE *out) { veqtemitClassDataTokens(out, k_); }), "\tveqMethodProc *reproc;\n"
                                                                             "\tveqMToken nosuch;\n"
                                                                             "\tveqMToken cm;\n");
    veqtmeta = 0;
}

// With the global csc modifier, pub is written as instance data between x and the nameless method.
TEST_F(ClassData, WithCscTheDataNamesAreNotConsulted) {
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "csc");
    std::string text = written([&](FILE *out) { veqtemitClassDataTokens(out, k_); });
    EXPECT_NE(text.find("\tstruct xs *x;\n\tveqDToken pub;\n\tveqMToken no_name;\n"), std::string::npos)
        << text;
}

} // namespace

namespace {

// interface Widget { attribute long count; attribute Point origin; ... };
class Accessors : public ClassLevel {
  protected:
    // Widget gets accessor pairs for plain, struct-valued, staticdata and indirect attributes, a
    // pointer and an array setter, and a class attribute. It also gets methods marked nodata,
    // noget, noset or only attribute, and a _get_plain with no attribute modifier, none of which
    // gets a body.
    void SetUp() override {
        ClassLevel::SetUp();
        point_ = idlfix::structType("Point", idlfix::scope({"Point"}), {});
        // Counts is typedef long Counts[4], so _set_arr takes an array.
        Entry *counts = idlfix::typedefName("Counts", idlfix::scope({"Counts"}), nullptr, {4});
        idlfix::typedefOf(idlfix::builtin("long"), {counts});
        accessor("_get_count", "long", nullptr);
        accessor("_set_count", "void", arg("count", "long"));
        accessor("_get_origin", "Point", nullptr);
        accessor("_set_origin", "void", typed("origin", point_));
        for (Entry *m :
             {accessor("_get_total", "long", nullptr), accessor("_set_total", "void", arg("total", "long"))})
            idlfix::modifier(m, "staticdata");
        for (Entry *m :
             {accessor("_get_ref", "long", nullptr), accessor("_set_ref", "void", arg("ref", "long"))})
            idlfix::modifier(m, "indirect");
        Entry *pointer = accessor("_set_sp", "void", typed("sp", point_));
        // The "*" declarator on the group makes _set_sp store its argument directly instead of
        // copying through it.
        pointer->u.method.group = idlfix::data("sp", "*");
        accessor("_set_arr", "void", typed("arr", counts));
        // The class modifier makes this body use the class prefix widgetc_, the last argument to
        // veqtgenAttStubs.
        idlfix::modifier(accessor("_get_size", "long", nullptr), "class");
        idlfix::modifier(accessor("_get_hidden", "long", nullptr), "nodata");
        idlfix::modifier(accessor("_get_name", "long", nullptr), "noget");
        idlfix::modifier(accessor("_set_name", "void", arg("name", "long")), "noset");
        idlfix::modifier(accessor("other", "void", nullptr), "attribute");
        op(widget_, "_get_plain", "long", {});
    }
    // Builds an argument of the given type entry and links the type through veqtsetTypeDefn, as an
    // argument declared with that type would be.
    static Entry *typed(const char *name, Entry *type) {
        Entry *a = idlfix::argument(name, type);
        veqtsetTypeDefn(type, a, nullptr, a);
        return a;
    }
    // Adds a method marked attribute to widget_. A Point result also gets a declText and
    // returnType, so the struct return type is known.
    Entry *accessor(const char *name, const char *result, Entry *argument) {
        Entry *m =
            argument != nullptr ? op(widget_, name, result, {argument}) : op(widget_, name, result, {});
        if (std::strcmp(result, "Point") == 0) {
            m->u.method.declText = veqtuniqFmt(veqtstab->arena, "Point %s()", name);
            m->u.method.returnType = point_;
        }
        idlfix::modifier(m, "attribute");
        return m;
    }
    Entry *point_ = nullptr;
};

// One accessor body: prototype head, data and debug lines, then the tail.
std::string body(const char *result, const char *prefix, const char *name, const char *argument, bool data,
                 const char *tail) {
    // Builds the expected text of one accessor: a VEQ_Scope prototype with self and ev, the
    // argument on its own line when there is one, the veqThis line only for instance data, the
    // debug and ignore-warning lines, then the given tail.
    std::string text = std::string("VEQ_Scope ") + result + "  VEQLINK " + prefix + name +
                       "(Widget *veqSelf, Environment *ev" +
                       (argument != nullptr ? std::string(",\n\t\t") + argument : "") + "){\n";
    if (data) text += "    WidgetData *veqThis = WidgetGetData(veqSelf);\n";
    text += std::string("    WidgetMethodDebug(\"Widget\",\"") + prefix + name +
            "\");\n    VEQ_IgnoreWarning(ev);\n";
    return text + tail;
}

// Traced differences: the Point setter takes Point* and copies *origin. staticdata goes through
// WidgetClassData without veqThis. indirect returns the field's address and stores *ref. The "*"
// declarator assigns sp directly, and the array is copied with memcpy. Only _get_size uses
// widgetc_.
TEST_F(Accessors, Bodies) {
    std::string expected =
        "\n/*\n * Functions for attributes.\n */\n" +
        body("long", "widget_", "_get_count", nullptr, true, "\n    return (veqThis->count);\n}\n") +
        body("void", "widget_", "_set_count", "long count", true, "\n    veqThis->count = count;\n}\n") +
        body("Point", "widget_", "_get_origin", nullptr, true, "\n    return (veqThis->origin);\n}\n") +
        body("void", "widget_", "_set_origin", "Point* origin", true,
             "\n    veqThis->origin = *origin;\n}\n") +
        body("long", "widget_", "_get_total", nullptr, false,
             "\n    return  (*(WidgetClassData.total));\n}\n") +
        body("void", "widget_", "_set_total", "long total", false,
             "\n    *(WidgetClassData.total) = total;\n}\n") +
        body("long", "widget_", "_get_ref", nullptr, true, "\n    return &(veqThis->ref);\n}\n") +
        body("void", "widget_", "_set_ref", "long ref", true, "\n    veqThis->ref = *ref;\n}\n") +
        body("void", "widget_", "_set_sp", "Point* sp", true, "\n    veqThis->sp = sp;\n}\n") +
        body("void", "widget_", "_set_arr", "Counts arr", true,
             "\n    memcpy(veqThis->arr, arr, sizeof(veqThis->arr));\n}\n") +
        body("long", "widgetc_", "_get_size", nullptr, true, "\n    return (veqThis->size);\n}\n");
    EXPECT_EQ(written([&](FILE *out) { veqtgenAttStubs(out, widget_, "widget_", "widgetc_"); }), expected);
}

// The library named by "attfn" writes the accessors instead. The stream
// lives outside the run, which may end through a jump.
Entry *g_attfnClass = nullptr;

// Runs veqtgenAttStubs under runGuarded, so a fatal exit comes back as a code instead of ending
// the test, and checks that code.
std::string attfnStubs(Entry *cls, int expectedCode) {
    g_attfnClass = cls;
    int code = 0;
    std::string text = written([&](FILE *out) {
        // The function given to runGuarded captures nothing, so the stream reaches it through this
        // static and the class through g_attfnClass.
        static FILE *stream;
        stream = out;
        code =
            runGuarded([](void *) { veqtgenAttStubs(stream, g_attfnClass, "widget_", "widgetc_"); }, nullptr);
    });
    EXPECT_EQ(code, expectedCode);
    return text;
}

// The same library loads with no suffix, ".dll" or ".so". The line it writes carries the output
// path, the class name and both prefixes instead of the built-in bodies.
TEST_F(Accessors, TheAttfnLibraryWritesThemInstead) {
    std::strcpy(veqtoutPath, "out.ih");
    std::string library = std::string(VEQC_TEST_PLUGIN_DIR) + "/emitattfn";
    for (const char *suffix : {"", ".dll", ".so"}) {
        // Clears the global modifiers on each pass so only one attfn setting is present.
        veqtg_f.globalModifiers = nullptr;
        veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, ("attfn=" + library + suffix).c_str());
        EXPECT_EQ(attfnStubs(widget_, kReturned), "attfn out.ih Widget table widget_ widgetc_\n") << suffix;
    }
}

// A library without either entry point ends the run with code -1. The fatal message names the
// library with ".so" added.
TEST_F(Accessors, AnAttfnLibraryWithoutEntryIsFatal) {
    std::strcpy(veqtfilePath, "widget.idl");
    std::string library = std::string(VEQC_TEST_PLUGIN_DIR) + "/emitnone";
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, ("attfn=" + library).c_str());
    testing::internal::CaptureStderr();
    attfnStubs(widget_, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\"widget.idl\" fatal error: The emitter library \"" +
                                                          library +
                                                          ".so\" exports neither \"emitVL\" nor \"emit\".\n");
}

TEST_F(Accessors, APragmaCannotChooseTheAttfnLibrary) {
    std::strcpy(veqtfilePath, "widget.idl");
    std::string library = std::string(VEQC_TEST_PLUGIN_DIR) + "/emitattfn";
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.pragmaModifiers, ("attfn=" + library).c_str());
    testing::internal::CaptureStderr();
    std::string text = attfnStubs(widget_, kReturned);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\"widget.idl\" warning: The library \"" + library +
                  "\" named by \"attfn\" in a #pragma is not loaded; give it with -m attfn.\n");
    EXPECT_EQ(text.rfind("\n/*\n * Functions for attributes.\n */\nVEQ_Scope", 0), 0U);
    // From the environment it is the user's own choice.
    setenv("VQATTFN", library.c_str(), 1);
    text = attfnStubs(widget_, kReturned);
    unsetenv("VQATTFN");
    EXPECT_EQ(text, "attfn  Widget table widget_ widgetc_\n");
}

} // namespace

namespace {

using ModuleTypes = EmitLib;

// The guard puts VEQ_Module_ before the file stem and _M_defined after it, with the stem's special
// characters rewritten. The test checks the opening and closing guard lines against the expected
// spelling.
TEST_F(ModuleTypes, TheGuardSpellsTheFileStemAsAnIdentifier) {
    Entry *module = idlfix::module("M", idlfix::scope({"M"}), {});
    std::strcpy(veqtfileStem, "my-file.v2\xC0\xD7_x");
    std::string guard = "VEQ_Module_my2dfile2ev2\xC0"
                        "d7_x_M_defined";
    std::string text = written([&](FILE *out) { veqtemitModuleTypes(out, module, veqtstab); });
    std::string head = "\n#ifndef " + guard + "\n#define " + guard + " 1\n#include <veq.h>\n";
    std::string tail = "#endif /* " + guard + " */\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Without stars the strict-IDL block; C++ includes the C++ header.
    veqtaddstar = 0;
    veqtCPP = 1;
    text = written([&](FILE *out) { veqtemitModuleTypes(out, module, veqtstab); });
    head = "\n#ifndef " + guard + "\n#define " + guard + " 1\n\n/*\n * The VEQ_STRICT_IDL macro";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("#define VEQ_STRICT_IDL 1\n\n#include <veq.xh>\n"), std::string::npos);
    veqtCPP = 0;
}

class DllStem : public EmitLib {
  protected:
    // Makes a top-level interface at the given line, with a dllname modifier when one is given.
    Entry *cls(const char *name, const char *dllname, uint32_t line = 1) {
        Entry *c = idlfix::interface(name, idlfix::scope({name}), "widget");
        c->line = line;
        if (dllname != nullptr) idlfix::modifier(c, "dllname", dllname);
        return c;
    }
    // Maps the null and conflict answers to labels; otherwise copies the returned string and frees
    // it.
    static std::string stem(char *answer) {
        if (answer == nullptr) return "<null>";
        if (answer == VEQT_DLLSTEM_CONFLICT) return "<conflict>";
        std::string text = answer;
        veqtvqfree(answer, nullptr);
        return text;
    }
};

// The forward-only class and the module's dllname are ignored. A and C agree on foo.DLL, and B has
// no name, so the stem is foo without its suffix, while "my.lib.v2" is kept whole. The global dll
// modifier settles G and H's clash with no error.
TEST_F(DllStem, FromTheClassesOrTheGlobalModifier) {
    Entry *forward = cls("F", "other");
    forward->u.cls.forwardOnly = 1;
    Entry *module = idlfix::module("N", idlfix::scope({"N"}), {});
    idlfix::modifier(module, "dllname", "modlib");
    Mlist *list =
        idlfix::list({forward, module, cls("A", "foo.DLL"), cls("B", nullptr), cls("C", "foo.DLL")});
    EXPECT_EQ(stem(veqtDllStem(list)), "foo");
    EXPECT_EQ(stem(veqtDllStem(idlfix::list({cls("D", nullptr)}))), "<null>");
    EXPECT_EQ(stem(veqtDllStem(nullptr)), "<null>");
    EXPECT_EQ(stem(veqtDllStem(idlfix::list({cls("E", "my.lib.v2")}))), "my.lib.v2");

    Mlist *conflicting = idlfix::list({cls("G", "foo"), cls("H", "bar")});
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "dll=mylib.dll");
    EXPECT_EQ(stem(veqtDllStem(conflicting)), "mylib");
    EXPECT_EQ(veqtg_f.errorCount, 0);
}

TEST_F(DllStem, ConflictingDllNamesAreAnError) {
    std::strcpy(veqtfilePath, "widget.idl");
    Mlist *list = idlfix::list({cls("A", "foo"), cls("B", "foo"), cls("C", "bar", 14), cls("D", "baz", 15)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(stem(veqtDllStem(list)), "<conflict>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\"widget.idl\", line 14: error: The DLL name \"bar\" differs from the DLL name \"foo\" given "
              "before in this file.\n");
    EXPECT_EQ(veqtg_f.errorCount, 1);
}

} // namespace
