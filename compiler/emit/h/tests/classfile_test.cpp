// The frame of a class binding: guard, passthru, DLL block, token
// resolution, parents, class data, introduced data, class macros, the
// switches that change them, and modules, globals and several classes.
#include "hsupport.h"

#include <cstring>

namespace {

using htest::holds;

// Each test starts from a root class VEQObject with the method veqFree. Every class derived from
// it therefore has at least one inherited method to write a full-name macro for.
class ClassFile : public htest::HEmit {
protected:
    void SetUp() override {
        HEmit::SetUp();
        root_ = cls("VEQObject");
        op(root_, "veqFree");
    }
    // A passthru block of the class.
    static void passthru(Entry *c, const char *key, const char *text, const char *when = nullptr) {
        Entry *p = idlfix::make(VEQTPassthruE, key);
        p->comment = veqtuniqString(veqtstab->arena, text);
        if (when != nullptr)
            idlfix::modifier(p, when);
        // Passthru blocks are appended at the end of the list, so they keep the order in which a
        // test adds them.
        Entry **tail = &c->u.cls.passthrus;
        while (*tail != nullptr)
            tail = &(*tail)->u.passthru.nextPassthru;
        *tail = p;
    }
    static size_t count(const std::string &text, const std::string &what) {
        size_t n = 0;
        // Each search resumes one character past the last match, so overlapping occurrences are
        // counted too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    Entry *root_ = nullptr;
};

TEST_F(ClassFile, TheFrameComesInOrder) {
    Entry *a = cls("A", {root_});
    a->comment = veqtuniqString(veqtstab->arena, "An example class.");
    passthru(a, "C.h", "#include <before.h>\n");
    passthru(a, "C.ph", "  #include <private.h>\n");
    // The third block carries the "after" modifier. The expected output places it after the IDL
    // types; the other two blocks come before veq.h.
    passthru(a, "C.h", "#include <after.h>\n", "after");
    htest::Output out = emit(a);
    ASSERT_TRUE(out.messages.empty()) << out.err;
    // Each fragment must appear after the end of the previous one. The C.ph block is expected
    // ahead of the C.h "before" block, with its leading spaces gone, even though it was added
    // later.
    const char *parts[] = {
        "\n#ifndef VEQ_A_h\n#define VEQ_A_h\n\n",
        "#define VEQ_STRICT_IDL 1\n\n",
        "Passthru lines: File: \"C.ph\", \"before\"\n */\n#include <private.h>\n",
        "Passthru lines: File: \"C.h\", \"before\"\n */\n#include <before.h>\n",
        "\n#include <veq.h>\n",
        " * -- This emitter treats Method Tokens as Thunks by default.\n"
        " * -- Use the vqc modifier \"nothunks\" to change this default\n */\n"
        "#undef veqresolve_\n#define veqresolve_(obj,mToken) ((veqMethodProc*)((void)obj, mToken))\n",
        " * Define the class name as an object type\n */\n#ifndef A\n#define A VEQObject\n#endif\n/*\n"
        " * An example class.\n */\n",
        " * Include Parent Bindings\n */\n#ifndef VEQ_VEQObject_h\n#ifdef VEQLOCALINCLUDES\n#include \"t.h\"\n"
        "#else\n#include <t.h>\n#endif\n#endif\n",
        " * Start of bindings for IDL types\n",
        "Passthru lines: File: \"C.h\", \"after\"\n */\n#include <after.h>\n",
        "\n#define A_MajorVersion 0\n#define A_MinorVersion 0\n",
        " * Declare the class creation procedure\n */\nVEQEXTERN \n#if defined(VEQ_Module_t_Source)\n"
        "        VEQDLLEXPORT\n#else\n    VEQDLLIMPORT\n#endif\n VEQClass  VEQLINK ANewClass(integer4 "
        "veqtmajorVersion,\n\t\tinteger4 veqtminorVersion);\n",
        "VEQEXTERN struct AClassDataStructure {\n\tVEQClass classObject;\n} \n#if defined",
        " VEQDLINK AClassData;\n",
        "VEQEXTERN struct ACClassDataStructure {\n\tveqMethodTabs parentMtab;\n\tveqDToken instanceDataToken;\n} ",
        " VEQDLINK ACClassData;\n",
        "#define _VEQCLASS_A (AClassData.classObject)\n#ifndef VEQGD_A\n",
        "        #define _A _VEQCLASS_A\n",
        "#define A_classObj _VEQCLASS_A\n#define _VEQMTOKEN_A(method) ((veqMToken)AClassData.method)\n",
        " * New and Renew macros for A\n */\n#define ANew() \\\n   ( _A ? \\\n\t_veqNew(_A) \\\n\t: ( ANewClass(\\\n"
        "\t\tA_MajorVersion, \\\n\t\tA_MinorVersion),\\\n\t   _veqNew(_A)))\n#define ARenew(buf) \\\n"
        "   ( _A ? \\\n\t_veqRenew(_A, buf) \\\n\t: ( ANewClass(\\\n\t\tA_MajorVersion, \\\n"
        "\t\tA_MinorVersion),\\\n\t   _veqRenew(_A, buf)))\n",
        " * Full Names for Inherited Methods\n */\n\n#ifndef VEQ_DONT_USE_INHERITED_MACROS\n"
        "#define A_veqFree VEQObject_veqFree\n#endif /* VEQ_DONT_USE_INHERITED_MACROS */\n",
        "\n#endif       /* VEQ_A_h */\n",
    };
    size_t at = 0;
    for (const char *part : parts) {
        size_t found = out.text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing after " << at << ":\n" << part << "\n--- in:\n" << out.text;
        at = found + std::strlen(part);
    }
    // After the last fragment has matched, nothing else may follow it: the guard's closing #endif
    // must end the file.
    EXPECT_EQ(at, out.text.size());
}

TEST_F(ClassFile, GlobalSwitchesChangeTheirParts) {
    struct Case {
        const char *modifier;
        const char *present;
        const char *absent;
    };
    // Each case names one global modifier, a fragment its output must contain and, optionally, a
    // fragment that must then be missing. For example, "addstar" must remove the VEQ_STRICT_IDL
    // define.
    const Case cases[] = {
        {"nothunks",
         " * -- This emitter normally treats Method Tokens as Thunks,\n * -- but the vqc modifier \"nothunks\" was "
         "used, so veqResolve will be called.\n */\n#undef veqresolve_\n"
         "#define veqresolve_(obj,mToken) (veqResolve(obj,mToken))\n",
         "by default"},
        {"kruc", "integer4 veqtminorVersion);\n#pragma linkage(ANewClass, system)\n", nullptr},
        {"addstar", " VEQClass * VEQLINK ANewClass(", "VEQ_STRICT_IDL"},
        {"nodesc", "#define A_f(", "veqMD_A_f"},
    };
    for (const Case &c : cases) {
        // The global modifiers are cleared before each case, so only one switch is on at a time.
        // For "addstar", the veqtaddstar flag must be set as well.
        veqtg_f.globalModifiers = nullptr;
        global(c.modifier);
        veqtaddstar = std::strcmp(c.modifier, "addstar") == 0;
        Entry *a = cls("A", {root_});
        op(a, "f");
        htest::Output out = emit(a);
        EXPECT_TRUE(holds(out.text, c.present)) << c.modifier;
        if (c.absent != nullptr) {
            EXPECT_EQ(out.text.find(c.absent), std::string::npos) << c.modifier << "\n" << out.text;
        }
        // The fixtures are started again and root_ is made anew, so the next case's class does not
        // build on this one's entries.
        idlfix::begin();
        root_ = cls("VEQObject");
    }
    veqtaddstar = 0;
    veqtg_f.globalModifiers = nullptr;
    // With "addstar" in effect, classObject in the class-data structure becomes a pointer as well.
    global("addstar");
    veqtaddstar = 1;
    Entry *a = cls("A", {root_});
    EXPECT_TRUE(holds(emit(a).text, "\tVEQClass *classObject;\n"));
    veqtaddstar = 0;
}

TEST_F(ClassFile, OidlInputWritesOnlyTheHeader) {
    global("csc");
    htest::Output out = emit(cls("A", {root_}));
    EXPECT_EQ(out.messages, (std::vector<emittest::Message>{{'e', 234, 1}})) << out.err;
    EXPECT_TRUE(holds(out.err, "\".h\""));
    EXPECT_TRUE(holds(out.text, "This file was generated by the VEQ Compiler."));
    EXPECT_EQ(out.text.find("#ifndef VEQ_A_h"), std::string::npos) << out.text;
}

TEST_F(ClassFile, DllModeExportsThroughTheStemMacro) {
    global("dll=MyLib.dll");
    Entry *a = cls("A", {root_});
    Entry *b = cls("B", {root_});
    idlfix::modifier(b, "dllprivate");
    // The value of A's first modifier is replaced with "MyFile". The expected import/export macro
    // spells it in lower case, as "myfile", after the DLL stem MyLib.
    a->modifiers->value = veqtuniqString(veqtstab->arena, "MyFile");
    htest::Output out = emit({a, b});
    ASSERT_TRUE(out.messages.empty()) << out.err;
    EXPECT_TRUE(holds(out.text, "#include <veq.h>\n#ifndef VEQ_IMPORTEXPORT_MyLib_myfile\n#ifdef VEQ_DLL_MyLib\n"
                                "\t/* export semantics */\n\t#if defined(VEQ_DEFFILE_MyLib)\\\n"
                                "\t||(defined(VEQ_DEFFILE_BY_DEFAULT)&&!defined(VEQ_NODEFFILE_MyLib))\\\n"
                                "\t|| !defined(VEQ_Module_myfile_Source)\n\t#define VEQ_IMPORTEXPORT_MyLib_myfile\n"
                                "\t#else\n\t#define VEQ_IMPORTEXPORT_MyLib_myfile VEQDLLEXPORT\n\t#endif\n#else\n"
                                "\t#define VEQ_IMPORTEXPORT_MyLib_myfile VEQDLLIMPORT\n#endif\n#endif\n\n/*\n"));
    // Although two classes share the file, the import/export block is defined only once.
    EXPECT_EQ(count(out.text, "#ifndef VEQ_IMPORTEXPORT_"), 1u);
    EXPECT_TRUE(holds(out.text, "VEQEXTERN VEQ_IMPORTEXPORT_MyLib_myfile VEQClass  VEQLINK ANewClass("));
    EXPECT_TRUE(holds(out.text, "} VEQ_IMPORTEXPORT_MyLib_myfile VEQDLINK ACClassData;\n"));
    // A DLL-private class is exported only inside its DLL.
    EXPECT_TRUE(holds(out.text, "#include <veq.h>\n#ifdef VEQ_DLL_MyLib\n"));
    EXPECT_TRUE(holds(out.text, "VEQEXTERN  VEQClass  VEQLINK BNewClass("));
    EXPECT_TRUE(holds(out.text, "#endif /*VEQ_DLL_MyLib */\n\n#endif       /* VEQ_B_h */\n"));
}

TEST_F(ClassFile, ConflictingDllNamesStopTheFile) {
    Entry *a = cls("A", {root_});
    Entry *b = cls("B", {root_});
    b->line = 4;
    idlfix::modifier(a, "dllname", "one.dll");
    idlfix::modifier(b, "dllname", "two.dll");
    htest::Output out = emit({a, b});
    EXPECT_EQ(out.messages, (std::vector<emittest::Message>{{'e', 277, 4}})) << out.err;
    EXPECT_TRUE(holds(out.text, "#ifndef VEQ_A_h\n"));
    EXPECT_TRUE(holds(out.text, "#include <veq.h>\n"));
    EXPECT_EQ(out.text.find("Define the class name"), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("VEQ_B_h"), std::string::npos) << out.text;
}

TEST_F(ClassFile, TwoClassesShareOneFileAndOneHeader) {
    Entry *a = cls("A", {root_});
    Entry *b = cls("B", {a});
    op(a, "f");
    htest::Output out = emit({a, b});
    ASSERT_TRUE(out.messages.empty()) << out.err;
    // The generated-file header appears once for the whole file. B's guard follows directly on A's
    // closing #endif.
    EXPECT_EQ(count(out.text, "This file was generated"), 1u);
    EXPECT_TRUE(holds(out.text, "\n#endif       /* VEQ_A_h */\n\n#ifndef VEQ_B_h\n"));
    EXPECT_TRUE(holds(out.text, "#ifndef VEQ_A_h\n#ifdef VEQLOCALINCLUDES\n#include \"t.h\"\n"));
    // B inherits f from A and veqFree from VEQObject, so each full name points at the class that
    // introduces the method.
    EXPECT_TRUE(holds(out.text, "#define B_f A_f\n#define B_veqFree VEQObject_veqFree\n"));
}

TEST_F(ClassFile, ClassDataFollowsTheReleaseOrder) {
    Entry *a = cls("A", {root_});
    Entry *f = op(a, "f");
    Entry *v = op(a, "v", "void", {arg("n", "long"), vaArg("ap")});
    Entry *cm = op(a, "cm");
    idlfix::modifier(cm, "class");
    Entry *count = idlfix::data("count");
    count->u.decl.declText = veqtuniqString(veqtstab->arena, "long count");
    Entry *size = idlfix::data("size");
    size->u.decl.declText = veqtuniqString(veqtstab->arena, "short size");
    Entry *hidden = idlfix::data("hidden");
    hidden->u.decl.declText = veqtuniqString(veqtstab->arena, "long hidden");
    count->u.decl.next = size;
    size->u.decl.next = hidden;
    a->u.cls.data = count;
    // The first pair fills the head; the rest become nodes. In the expected output, the nameless
    // node shows as no_name and the entry-less "gone" still gets a token slot. The data item count
    // and the class method cm get none.
    ReleaseOrderHead *order =
        releaseOrder(a, {{"f", f}, {"count", count}, {nullptr, nullptr}, {"v", v}, {"cm", cm}, {"gone", nullptr}});
    // The nameless node only ends the walk when it has neither name nor
    // entry, so give it an entry.
    order->next->next->value = reinterpret_cast<char *>(f);
    auto names = [](std::initializer_list<const char *> list) {
        AttNode *head = nullptr;
        // The list is built by prepending while walking backwards, so the names come out in the
        // order given.
        for (auto it = std::rbegin(list); it != std::rend(list); ++it) {
            AttNode *n = veqtattalloc(veqtstab->arena, *it, nullptr);
            n->next = head;
            head = n;
        }
        return head;
    };
    order->publicDataNames = names({"count", "size"});
    order->protectedDataNames = names({"hidden"});
    htest::Output out = emit(a);
    ASSERT_TRUE(out.messages.empty()) << out.err;
    EXPECT_TRUE(holds(out.text, "\tVEQClass classObject;\n\tveqMToken f;\n\tveqMToken no_name;\n"
                                "\tveqMToken v;\n\tveqMToken gone;\n} "));
    // Because v takes a va_list, it also gets a veqMethodProc slot in the C class-data structure.
    EXPECT_TRUE(holds(out.text, "\tveqDToken instanceDataToken;\n\tveqMethodProc *v;\n} "));
    EXPECT_TRUE(holds(out.text, " * Public Introduced Data\n */\ntypedef struct {\nlong count;\nshort size;\n"
                                "} veqTPD_A_PublicData;\n"
                                "typedef veqTPD_A_PublicData* VEQLINK veqTPD_A_veqGetPublicData(void*);\n"
                                "typedef veqTPD_A_veqGetPublicData *veqTDD_A_veqGetPublicData;\n"
                                "#define _VEQPUBLIC_A(obj) \\\n"
                                "(((veqTDD_A_veqGetPublicData)(ACClassData.instanceDataToken))(obj))\n"));
    // Protected data is reached through parentMtab->protectedDataToken. Public data, by contrast,
    // uses instanceDataToken directly.
    EXPECT_TRUE(holds(out.text, " * Protected Introduced Data\n */\ntypedef struct {\nlong hidden;\n"
                                "} veqTPD_A_ProtectedData;\n"
                                "typedef veqTPD_A_ProtectedData* VEQLINK veqTPD_A_veqGetProtectedData(void*);\n"
                                "typedef veqTPD_A_veqGetProtectedData *veqTDD_A_veqGetProtectedData;\n"
                                "#define _VEQPROTECTED_A(obj) \\\n(((veqTDD_A_veqGetProtectedData)"
                                "(ACClassData.parentMtab->protectedDataToken))(obj))\n"));
    // Class-level methods belong to the metaclass's binding.
    EXPECT_EQ(out.text.find("New Method: cm"), std::string::npos);
}

// The class keeps its name and metaclass for the emitters after this one.
TEST_F(ClassFile, TheClassIsLeftAsItWas) {
    // The metaclass M_A has the file stem "ma". The class must reference its binding as ma.h, and
    // after emitting, the class's name, its meta entry, veqtclassName and veqtmeta must be as they
    // were before.
    Entry *m = cls("M_A", {root_});
    Entry *a = cls("A", {root_});
    Entry *meta = idlfix::make(VEQTMetaE, "M_A");
    meta->u.meta.metaClass = m;
    a->u.cls.meta = meta;
    m->modifiers->value = veqtuniqString(veqtstab->arena, "ma");
    htest::Output out = emit(a);
    ASSERT_TRUE(out.messages.empty()) << out.err;
    EXPECT_STREQ(a->name, "A");
    EXPECT_EQ(a->u.cls.meta, meta);
    EXPECT_STREQ(veqtclassName, "A");
    EXPECT_EQ(veqtmeta, 0);
    EXPECT_TRUE(holds(out.text, " * Include the metaclass file\n */\n#ifndef VEQ_M_A_h\n#ifdef VEQLOCALINCLUDES\n"
                                "#include \"ma.h\"\n#else\n#include <ma.h>\n#endif\n#endif\n"));
}

TEST_F(ClassFile, ModulesAndGlobalsGetTheirGuards) {
    Entry *count = idlfix::typedefName("Count", idlfix::scope({"M", "Count"}));
    Entry *statement = idlfix::typedefOf(idlfix::builtin("long"), {count});
    Entry *module = idlfix::module("M", idlfix::scope({"M"}), {statement});
    std::strcpy(veqtfileStem, "my-file");
    htest::Output out = emit(module);
    ASSERT_TRUE(out.messages.empty()) << out.err;
    // The module guard joins the file stem and the module name. The expected text spells the stem
    // "my-file" as "my2dfile".
    EXPECT_TRUE(holds(out.text, "\n#ifndef VEQ_Module_my2dfile_M_defined\n#define VEQ_Module_my2dfile_M_defined 1\n"));
    EXPECT_TRUE(holds(out.text, "long  Count;"));
    EXPECT_TRUE(holds(out.text, "#endif /* VEQ_Module_my2dfile_M_defined */\n"));

    // A globals entry writes the main file's definitions under a guard named after the stem
    // "glob". Here the constant LIMIT is written with its value in a comment.
    Entry *globals = idlfix::make(VEQTGlobalsE, nullptr);
    Entry *limit = idlfix::constant("LIMIT", idlfix::scope({"LIMIT"}), idlfix::builtin("long"), VEQTLongBE, "7", 7);
    veqtg_f.mainFileDefs = idlfix::list({limit});
    std::strcpy(veqtfileStem, "glob");
    out = emit(globals);
    ASSERT_TRUE(out.messages.empty()) << out.err;
    EXPECT_TRUE(holds(out.text, "\n#ifndef VEQ_GLOBALINCLUDES_glob\n#define VEQ_GLOBALINCLUDES_glob\n"));
    EXPECT_TRUE(holds(out.text, "#define LIMIT 7 /* 7 */"));
    EXPECT_TRUE(holds(out.text, "\n#endif       /* VEQ_GLOBALINCLUDES_glob */\n"));
}

} // namespace
