// Modifiers: list lookups, global lookup order (command line, environment,
// pragmas), class-modifier mapping and the input-kind table.
#include "support.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using veqctest::Compile;
using veqctest::newEntry;

// Fixture that unsets both environment variables the tests set, so a value never leaks into later
// tests.
class Modifiers : public Compile {
protected:
    void TearDown() override {
        unsetenv("VQFOO");
        unsetenv("VQLEVEL");
        Compile::TearDown();
    }
    // Adds a command-line style global modifier, "name" or "name=value", to the global list in the
    // global arena.
    void option(const char *text) { veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, text); }
};

TEST_F(Modifiers, CommandLineValues) {
    option("foo");
    // A bare name is present but has no value, which is tested with VEQT_NOVALUE. Null is kept for
    // an absent name.
    EXPECT_TRUE(VEQT_NOVALUE(veqtgetgatt("foo")));
    option("bar=");
    EXPECT_STREQ(veqtgetgatt("bar"), "");
    option("baz=1");
    EXPECT_STREQ(veqtgetgatt("baz"), "1");
    option("baz");
    EXPECT_STREQ(veqtgetgatt("baz"), "");  // a repeat without value empties it
    option("baz=2=3");
    // Only the first '=' splits, so the value keeps the later ones.
    EXPECT_STREQ(veqtgetgatt("baz"), "2=3");
    EXPECT_EQ(veqtgetgatt("absent"), nullptr);
}

TEST_F(Modifiers, LookupOrderIsCommandLineEnvironmentPragmas) {
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 256, 0);
    veqtattjoin(&veqtg_f.pragmaModifiers, veqtattalloc(arena, "foo", "pragma"));
    veqtattjoin(&veqtg_f.pragmaModifiers, veqtattalloc(arena, "level", "pragma"));
    EXPECT_STREQ(veqtgetgatt("foo"), "pragma");

    setenv("VQFOO", "env", 1);
    // With tracing on, the lookup reports the value it took from the environment.
    veqtg_f.options |= VEQT_OPT_TRACE;
    testing::internal::CaptureStderr();
    EXPECT_STREQ(veqtgetgatt("foo"), "env");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Modifier: \"foo\" = \"env\".\n");
    // The environment value is copied into the global list. The later change to VQFOO is not seen,
    // because the list is searched first.
    ASSERT_NE(veqtgetap(veqtg_f.globalModifiers, "foo"), nullptr);
    setenv("VQFOO", "changed", 1);
    EXPECT_STREQ(veqtgetgatt("foo"), "env");  // read once

    option("level=cmd");
    setenv("VQLEVEL", "env", 1);
    // A command-line value outranks the environment.
    EXPECT_STREQ(veqtgetgatt("level"), "cmd");

    setenv("VQLEVEL", "", 1);
    option("level");
    EXPECT_STREQ(veqtgetgatt("level"), "");
    // A "!" prefix inverts presence. For a name that has a value it gives null, and for an unknown
    // name it gives the no-value marker.
    EXPECT_EQ(veqtgetgatt("!level"), nullptr);
    EXPECT_TRUE(VEQT_NOVALUE(veqtgetgatt("!nothing")));
}

TEST_F(Modifiers, ManyGlobalModifiersOutgrowTheArenaSafely) {
    // 300 entries outgrow the arena's first block, and every name still finds its own value
    // afterwards.
    for (int i = 0; i < 300; ++i)
        option(("name" + std::to_string(i) + "=value" + std::to_string(i)).c_str());
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(std::string(veqtgetgatt(("name" + std::to_string(i)).c_str())), "value" + std::to_string(i));
}

TEST_F(Modifiers, ListLookups) {
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 256, 7);
    AttNode *list = nullptr;
    EXPECT_EQ(veqtattjoin(&list, veqtattalloc(arena, "foo", nullptr)), 0);
    EXPECT_EQ(veqtattjoin(&list, veqtattalloc(arena, "bar", "1")), 0);
    AttNode *again = veqtattalloc(arena, "foo", "2");
    // Joining a duplicate name fails with -1 and leaves the list at two nodes. The first "foo"
    // stays.
    EXPECT_EQ(veqtattjoin(&list, again), -1);
    EXPECT_EQ(list->next->next, nullptr);
    EXPECT_EQ(list->name, veqtuniqString(arena, "foo"));  // interned in an indexed arena

    char *value = nullptr;
    // For a name without a value, the out-parameter stays null and the result is the no-value
    // marker.
    EXPECT_TRUE(VEQT_NOVALUE(veqtgetAtt(list, "foo", &value)));
    EXPECT_EQ(value, nullptr);
    EXPECT_STREQ(veqtgetAtt(list, "bar", &value), "1");
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(veqtgetAtt(list, "!foo", nullptr), nullptr);
    EXPECT_TRUE(VEQT_NOVALUE(veqtgetAtt(list, "!baz", nullptr)));
    EXPECT_EQ(veqtgetAtt(list, "baz", nullptr), nullptr);
    EXPECT_EQ(veqtgetap(list, "bar"), list->next);

    value = nullptr;
    // This lookup ignores case and spaces in the name, so "F O O" finds "foo". Here the
    // out-parameter receives the no-value marker instead of null.
    EXPECT_TRUE(VEQT_NOVALUE(veqtgetOidlAtt(list, "F O O", &value)));
    EXPECT_TRUE(VEQT_NOVALUE(value));
    EXPECT_STREQ(veqtgetOidlAtt(list, "BAR", nullptr), "1");
}

TEST_F(Modifiers, ClassModifiersMapOutsideTheIdlCallStyle) {
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 256, 0);
    // In csc mode, "classmethod" and "classdata" are stored as "class", and normalising lowercases
    // and removes spaces before mapping. In IDL mode no mapping happens.
    veqtsetext(1);
    EXPECT_STREQ(veqtattalloc(arena, "classmethod", nullptr)->name, "class");
    EXPECT_STREQ(veqtattalloc(arena, "classdata", nullptr)->name, "class");
    EXPECT_STREQ(veqtattalloc(arena, "callstyle", nullptr)->name, "callstyle");
    char buffer[VEQT_PATH_SIZE];
    EXPECT_STREQ(veqtattNormalise("Class Method", buffer), "class");
    veqtsetext(0);
    EXPECT_STREQ(veqtattalloc(arena, "classmethod", nullptr)->name, "classmethod");
    EXPECT_STREQ(veqtattNormalise("Class Method", buffer), "classmethod");
    EXPECT_STREQ(veqtattMap("other"), "other");
}

// veqtsetext selects the string table and sets the IDL-call parse flag. The flag is on for idl and
// off for csc unless "callstyle=idl" is given. In idl mode, "callstyle=oidl" clears it.
TEST_F(Modifiers, InputKindTable) {
    veqtsetext(0);
    EXPECT_STREQ(veqtext[0], "idl");
    EXPECT_STREQ(veqtext[4], "//# ");
    EXPECT_STREQ(veqtext[9], "filestem");
    EXPECT_TRUE(veqtg_f.parseOptions & VEQT_PARSE_IDLCALL);
    veqtsetext(1);
    EXPECT_STREQ(veqtext[0], "csc");
    EXPECT_STREQ(veqtext[6], "veqopc");
    EXPECT_FALSE(veqtg_f.parseOptions & VEQT_PARSE_IDLCALL);
    option("callstyle=idl");
    veqtsetext(1);
    EXPECT_TRUE(veqtg_f.parseOptions & VEQT_PARSE_IDLCALL);
    option("callstyle=oidl");
    veqtsetext(0);
    EXPECT_FALSE(veqtg_f.parseOptions & VEQT_PARSE_IDLCALL);
}

// Only classes, bases and metas answer. A base asks its parent class, and a meta asks its
// metaClass. A class without the modifier gets "0" for filestem and the version modifiers. A
// method, a null entry, an unknown or empty name, a longer name, and the direct veqtgetdatt lookup
// all give null.
TEST_F(Modifiers, EntryLookupsAndTheirFallbacks) {
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 256, 0);
    veqtsetext(0);
    Entry *parentClass = newEntry(VEQTClassE, "P");
    veqtattjoin(&parentClass->modifiers, veqtattalloc(arena, "filestem", "pfile"));
    Entry *base = newEntry(VEQTBaseE, "P");
    base->u.base.parentClass = parentClass;
    Entry *cls = newEntry(VEQTClassE, "C");
    Entry *meta = newEntry(VEQTMetaE, "M");
    meta->u.meta.metaClass = parentClass;
    Entry *method = newEntry(VEQTNewMethodE, "m");

    EXPECT_STREQ(veqtgetatt(cls, "filestem"), "0");
    EXPECT_STREQ(veqtgetatt(cls, "majorversion"), "0");
    EXPECT_EQ(veqtgetatt(cls, "other"), nullptr);
    EXPECT_STREQ(veqtgetatt(base, "filestem"), "pfile");
    EXPECT_STREQ(veqtgetatt(base, "File Stem"), "pfile");
    EXPECT_STREQ(veqtgetatt(base, " FILESTEM"), "pfile");
    EXPECT_STREQ(veqtgetatt(cls, "  Minor Version"), "0");
    EXPECT_EQ(veqtgetatt(cls, "filestems"), nullptr);
    EXPECT_EQ(veqtgetatt(cls, ""), nullptr);
    EXPECT_STREQ(veqtgetatt(meta, "filestem"), "pfile");
    EXPECT_EQ(veqtgetatt(method, "filestem"), nullptr);
    EXPECT_EQ(veqtgetatt(nullptr, "filestem"), nullptr);
    EXPECT_EQ(veqtgetdatt(cls, "filestem"), nullptr);
    base->u.base.parentClass = nullptr;
    // With no parent class, a base has nothing to ask.
    EXPECT_EQ(veqtgetatt(base, "filestem"), nullptr);
}

} // namespace
