// Instance data: the data type with its public and protected/private parts,
// the GetData macro in its two forms, the access macros, and the accessor
// functions of attributes.
#include "ihtest.h"

namespace {

using ihtest::holds;
using ihtest::lacks;

// Adds nothing to IhEmit. Each case below builds a class Foo derived from VEQObject and checks
// substrings of the emitted binding text.
class Data : public ihtest::IhEmit {};

// A class whose only data item carries staticdata counts as having no instance data. FooData
// becomes void, the NODATA marker is defined, no GetData macro is written, the static item gets no
// access macro, and the class table's dataSize is 0.
TEST_F(Data, OnlyStaticDataIsNoData) {
    Entry *foo = klass("Foo", {veqObject_});
    data(foo, "shared", {{"staticdata"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/*\n * -- Instance data\n */\ntypedef void FooData;\n#define __veqC_Foo_NODATA\n\n/*\n"
                         " * This class introduces no instance data, so no GetData macro is provided\n */\n"));
    EXPECT_TRUE(lacks(t, "#define FooGetData"));
    EXPECT_TRUE(lacks(t, "#define _shared"));
    EXPECT_TRUE(holds(t, "\t0,\t/* dataSize */\n"));
}

// Describes one row of the parameterised case. name becomes the case's suffix. The four name lists
// feed both data() and the release order. Every piece in expected must appear in the output, and
// every piece in absent must not.
struct Layout {
    const char *name;
    // Protected and private items share one emitted struct, so a row differs only in which of
    // these lists a name sits in.
    std::vector<const char *> publicData, protectedData, privateData, staticData;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
};

class DataLayouts : public Data, public testing::WithParamInterface<Layout> {};

// Public, protected and private items are all added as plain data. The part each one lands in
// comes only from the release order built below.
TEST_P(DataLayouts, TypesAndAccessMacros) {
    const Layout &l = GetParam();
    Entry *foo = klass("Foo", {veqObject_});
    // Items are added in the order public, protected, private, so the emitted struct lists b
    // before c.
    for (const auto *list : {&l.publicData, &l.protectedData, &l.privateData})
        for (const char *n : *list)
            data(foo, n);
    for (const char *n : l.staticData)
        data(foo, n, {{"staticdata"}});
    // The method order is left empty, so only the four data name lists are filled.
    releaseOrder(foo, {}, l.publicData, l.protectedData, l.privateData, l.staticData);
    std::string t = emitText(foo);
    for (const std::string &piece : l.expected)
        EXPECT_TRUE(holds(t, piece));
    for (const std::string &piece : l.absent)
        EXPECT_TRUE(lacks(t, piece));
}

// PublicOnly makes FooData the public struct itself: access goes straight through veqThis, the
// static item goes through FooClassData, and protectedDataOffset is the public struct's size.
// PublicAndPrivate wraps both parts in one struct, so its macros name the member and its offset
// uses the null-pointer address form. PrivateOnly uses the protected/private struct directly, with
// offset 0 and no veqTPD_ name.
INSTANTIATE_TEST_SUITE_P(
    Parts, DataLayouts,
    testing::Values(
        Layout{"PublicOnly",
               {"a"},
               {},
               {},
               {"s"},
               {"typedef veqTPD_Foo_PublicData FooData, *FooDataPtr;\n", "#define _a veqThis->a\n",
                "#define _s (FooClassData.s)\n", "\tsizeof(veqTPD_Foo_PublicData), /* protectedDataOffset */\n"},
               {"__veqC_Foo_ProtectedPrivateData"}},
        Layout{"PublicAndPrivate",
               {"a"},
               {"b"},
               {"c"},
               {},
               {"typedef struct {\n\tlong b;\n\tlong c;\n} __veqC_Foo_ProtectedPrivateData;\n"
                "typedef struct {\n   veqTPD_Foo_PublicData veqPublicData;\n"
                "   __veqC_Foo_ProtectedPrivateData veqProtectedPrivateData;\n} FooData, *FooDataPtr;\n",
                "#define _a veqThis->veqPublicData.a\n", "#define _b veqThis->veqProtectedPrivateData.b\n",
                "#define _c veqThis->veqProtectedPrivateData.c\n",
                "\t(long)(&(((FooData*)0)->veqProtectedPrivateData)), /* protectedDataOffset */\n"},
               {}},
        Layout{"PrivateOnly",
               {},
               {},
               {"c"},
               {},
               {"typedef __veqC_Foo_ProtectedPrivateData FooData, *FooDataPtr;\n", "#define _c veqThis->c\n",
                "\t0,\t/* protectedDataOffset */\n"},
               {"veqTPD_"}}),
    [](const testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });

// With no release order, items follow the class's data chain, that is, the order of the data()
// calls. The static s is left out of the struct but keeps its place between x and y in the macro
// list. Only instance macros are indented, and the comment on x is written after its field.
TEST_F(Data, WithoutReleaseOrderEveryItemInChainOrder) {
    Entry *foo = klass("Foo", {veqObject_});
    Entry *x = data(foo, "x");
    x->comment = const_cast<char *>("the x");
    data(foo, "s", {{"staticdata"}});
    data(foo, "y");
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "typedef struct {\n\tlong x;\n        /*\n         * the x\n         */\n\tlong y;\n"
                         "} FooData, *FooDataPtr;\n"));
    EXPECT_TRUE(holds(t, "  #define _x veqThis->x\n#define _s (FooClassData.s)\n  #define _y veqThis->y\n"));
}

// By default GetData calls a thunk read from instanceDataToken. Under the global modifier nothunks
// or veqboot, the macro calls VEQ_DataResolve instead and no DataThunk typedef is written.
TEST_F(Data, GetDataThroughThunkOrResolve) {
    Entry *foo = klass("Foo", {veqObject_});
    data(foo, "x");
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "typedef FooDataPtr VEQLINK veqTP_Foo_DataThunk(void*);\n"
                         "typedef veqTP_Foo_DataThunk *veqTD_Foo_DataThunk;\n\n#define FooGetData(veqSelf) \\\n"
                         "   (((veqTD_Foo_DataThunk)(FooCClassData.instanceDataToken))(veqSelf))\n"));
    for (const char *modifier : {"nothunks", "veqboot"}) {
        // The global modifiers are reset on each pass, so the veqboot pass runs without nothunks
        // still set.
        veqtg_f.globalModifiers = nullptr;
        globalModifier(modifier);
        t = emitText(foo);
        EXPECT_TRUE(holds(t, "#define FooGetData(veqSelf) \\\n    ((FooData *) \\\n"
                             "        VEQ_DataResolve(((VEQObject )((void *)veqSelf)), "
                             "FooCClassData.instanceDataToken))\n"))
            << modifier;
        EXPECT_TRUE(lacks(t, "DataThunk")) << modifier;
    }
}

// Attribute functions take the functionprefix, so _get_count becomes foo__get_count. The getter
// returns through veqThis and the setter assigns through it. The where setter is tied to its data
// item through group, so the struct is copied by *where. A staticdata getter dereferences
// FooClassData.shared, and an indirect getter returns an address. noget and nodata write no access
// to their items.
TEST_F(Data, AttributeAccessors) {
    Entry *foo = klass("Foo", {veqObject_}, {{"functionprefix", "foo_"}});
    data(foo, "count");
    Entry *point = idlfix::structType("Point", idlfix::scope({"Point"}),
                                      {idlfix::member(idlfix::builtin("long"), {idlfix::data("x")})});
    Entry *where = data(foo, "where");
    where->u.decl.typeEntry = point;
    Entry *getter = op(foo, "_get_count", "long", {}, {{"attribute"}});
    (void)getter;
    op(foo, "_set_count", "void", {arg("count", "long")}, {{"attribute"}});
    Entry *setWhere = opOf(foo, "_set_where", idlfix::builtin("void"), {argOf("where", point)}, {{"attribute"}});
    setWhere->u.method.group = where;
    op(foo, "_get_shared", "long", {}, {{"attribute"}, {"staticdata"}});
    op(foo, "_get_ref", "long", {}, {{"attribute"}, {"indirect"}});
    op(foo, "_get_hidden", "long", {}, {{"attribute"}, {"noget"}});
    op(foo, "_get_none", "long", {}, {{"attribute"}, {"nodata"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/*\n * Functions for attributes.\n */\n"
                         "VEQ_Scope long  VEQLINK foo__get_count(Foo veqSelf, Environment *ev){\n"
                         "    FooData *veqThis = FooGetData(veqSelf);\n    VEQ_IgnoreWarning(ev);\n"
                         "\n    return  (veqThis->count);\n}\n"));
    EXPECT_TRUE(holds(t, "\n    (veqThis->count) = count;\n}\n"));
    EXPECT_TRUE(holds(t, "\n    (veqThis->where) = *where;\n}\n"));
    EXPECT_TRUE(holds(t, "    VEQ_IgnoreWarning(ev);\n\n    return  (*(FooClassData.shared));\n}\n"));
    EXPECT_TRUE(holds(t, "\n    return & (veqThis->ref);\n}\n"));
    EXPECT_TRUE(lacks(t, "veqThis->hidden"));
    EXPECT_TRUE(lacks(t, "veqThis->none"));
}

// Quad is a typedef of long with bound 4. An array cannot be assigned, so its setter copies with
// memcpy, sized by the member.
TEST_F(Data, ArrayAttributeIsCopied) {
    Entry *foo = klass("Foo", {veqObject_});
    Entry *quad = idlfix::typedefName("Quad", idlfix::scope({"Quad"}), nullptr, {4});
    idlfix::typedefOf(idlfix::builtin("long"), {quad});
    Entry *q = data(foo, "q");
    q->u.decl.typeEntry = quad;
    opOf(foo, "_set_q", idlfix::builtin("void"), {argOf("q", quad)}, {{"attribute"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "    VEQ_IgnoreWarning(ev);\n\n    memcpy((veqThis->q), q, sizeof((veqThis->q)));\n}\n"));
}

} // namespace
