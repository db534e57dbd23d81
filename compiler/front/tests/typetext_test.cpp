// Type texts and names over hand-made entries: joined and qualified names,
// constant values as C, sequence names, typedef walks, declaration texts and
// the switch between qualified and simple class names.
#include "veqc.h"
#include "veqttypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Builds a fresh table and arena for each test, without the parser, so the type-text functions run
// over entries made by hand.
class TypeText : public testing::Test {
  protected:
    // The initialisers and the allocator come before any allocation, and the table exists before
    // its arena is made inside it; the type-text buffer is zero-filled by calloc.
    void SetUp() override {
        veqtInitialiseVeqc();
        veqtInitialiseVqtypes();
        veqtinitMalloc(1);
        veqtg_f.options |= VEQT_OPT_WARNINGS;
        veqtg_f.bufferSize = 8192;
        veqtg_buf = static_cast<char *>(std::calloc(1, veqtg_f.bufferSize));
        veqtstab = static_cast<Stab *>(veqtvqalloc(sizeof(Stab), 1));
        veqtcreateStab(veqtstab, 401, static_cast<int32_t>(VEQT_ENTRY_FULL_SIZE));
        veqtcreateMemBuf(&veqtstab->arena, 1 << 16, 401);
    }
    // veqtfreeWorld releases what the tests allocated; the globals are then nulled, and veqtg_buf
    // is freed with std::free because it came from calloc.
    void TearDown() override {
        veqtfreeWorld();
        veqtstab = nullptr;
        std::free(veqtg_buf);
        veqtg_buf = nullptr;
    }

    char *name(const char *text) { return veqtuniqString(veqtstab->arena, text); }

    // Adds the entry to the table under its interned name; slot, when given, receives the entry as
    // well as the return value.
    Entry *entry(const char *n, int type, Entry **slot = nullptr) {
        auto *e = static_cast<Entry *>(veqtvqalloc(VEQT_ENTRY_FULL_SIZE, 1));
        e->name = name(n);
        e->type = static_cast<VEQTTypes>(type);
        veqtaddEntryBuf(veqtstab, e->name, e, e, 0);
        if (slot != nullptr)
            *slot = e;
        return e;
    }

    // Interns each part in the arena; the array has one more slot than there are parts.
    char **scoped(std::initializer_list<const char *> parts) {
        auto **names = static_cast<char **>(veqtvqalloc(sizeof(char *) * (parts.size() + 1), 1));
        size_t i = 0;
        for (const char *p : parts)
            names[i++] = name(p);
        return names;
    }

    // typedef <base> <declarator name> [stars]
    Entry *typedefOf(Entry *base, const char *n, const char *stars = nullptr) {
        // The statement entry is registered under "" and then has its name cleared; the declarator
        // reaches the base type only through ownerClass and then baseType.
        Entry *statement = entry("", VEQTTypedefE);
        statement->name = nullptr;
        statement->u.tydcl.baseType = base;
        Entry *d = entry(n, VEQTTypedefBE);
        d->u.decl.ownerClass = statement;
        d->u.decl.stars = stars != nullptr ? name(stars) : nullptr;
        return d;
    }

    char buffer[VEQT_TYPETEXT_SIZE];
};

// "::" also leads the joined text ("::M::I") while "_" does not ("M_I"); a null list gives "".
TEST_F(TypeText, JoinsNames) {
    EXPECT_STREQ(veqtsatos(scoped({"M", "I"}), "::", buffer), "::M::I");
    EXPECT_STREQ(veqtsatos(scoped({"M", "I"}), "_", buffer), "M_I");
    EXPECT_STREQ(veqtsatos(nullptr, "::", buffer), "");
}

// The stored pattern of -5 still prints as -5, 0xFFFFFFFF as an unsigned long prints 4294967295,
// and a double prints the text held in its value field, not its name "1.5".
TEST_F(TypeText, ConstantValuesAsC) {
    ConstValue v = {nullptr, name("a"), VEQTCharBE, 0};
    EXPECT_STREQ(veqtctos(&v, buffer), "'a'");
    v = {nullptr, name("-5"), VEQTNegativeBE, static_cast<intptr_t>(static_cast<uint32_t>(-5))};
    EXPECT_STREQ(veqtctos(&v, buffer), "-5");
    v = {nullptr, name("-1"), VEQTUnsignedLongBE, static_cast<intptr_t>(0xFFFFFFFFu)};
    EXPECT_STREQ(veqtctos(&v, buffer), "4294967295");
    v = {nullptr, name("1.5"), VEQTDoubleBE, reinterpret_cast<intptr_t>(name("3.E+00"))};
    EXPECT_STREQ(veqtctos(&v, buffer), "3.E+00");
    // At 260 characters the quoted text fits in the caller's buffer; at 261 it is returned in a
    // fresh allocation, which the caller must release with veqtvqfree.
    std::string shortText(260, 's');
    v = {nullptr, name(shortText.c_str()), VEQTStringBE, 0};
    EXPECT_EQ(veqtctos(&v, buffer), buffer);
    std::string longText(261, 'l');
    v = {nullptr, name(longText.c_str()), VEQTStringBE, 0};
    char *text = veqtctos(&v, buffer);
    EXPECT_NE(text, buffer);
    EXPECT_EQ(std::string(text), "\"" + longText + "\"");
    veqtvqfree(text, nullptr);
}

// Every name starts with a prefix of fixed length VEQT_SEQ_PREFIX_LENGTH, which is skipped before
// comparing. A sequence element contributes "sequence_" plus what follows _IDL_SEQUENCE_ in its
// own name, and a space in a basic type's name becomes "_".
TEST_F(TypeText, SequenceNames) {
    Entry *longType = entry("long", VEQTLongBE);
    veqtgenSeqName(1, longType, buffer, 0);
    EXPECT_STREQ(buffer, "/* seq<         1> */ _IDL_SEQUENCE_long");
    Entry *sequence = entry(buffer, VEQTSequenceE);
    veqtgenSeqName(2, sequence, buffer, 0);
    EXPECT_STREQ(buffer + VEQT_SEQ_PREFIX_LENGTH, "_IDL_SEQUENCE_sequence_long");
    veqtgenSeqName(3, entry("unsigned short", VEQTUnsignedShortBE), buffer, 0);
    EXPECT_STREQ(buffer + VEQT_SEQ_PREFIX_LENGTH, "_IDL_SEQUENCE_unsigned_short");
}

// Names are simple by default and are joined with "_" under VEQT_PARSE_QUALIFY. The impctx
// modifier turns the joined form off again unless the third argument is 1.
TEST_F(TypeText, NamesQualifiedOnlyWhenAsked) {
    Entry *i = entry("I", VEQTClassE);
    i->scopedName = scoped({"M", "I"});
    EXPECT_STREQ(veqtepname(i, buffer, 0), "I");
    veqtg_f.parseOptions |= VEQT_PARSE_QUALIFY;
    EXPECT_STREQ(veqtepname(i, buffer, 0), "M_I");
    i->modifiers = veqtattalloc(veqtstab->arena, "impctx", nullptr);
    EXPECT_STREQ(veqtepname(i, buffer, 0), "I");
    EXPECT_STREQ(veqtepname(i, buffer, 1), "M_I");
}

// veqtaddstar adds a star when none is given, and veqtrmstar drops one; dropping from none counts
// one warning. void with "*" yields plain "void".
TEST_F(TypeText, TypeTextsOfClassesAndVoid) {
    Entry *i = entry("I", VEQTClassE);
    EXPECT_STREQ(veqteptotype(i, "*", buffer), "I*");
    veqtaddstar = 1;
    EXPECT_STREQ(veqteptotype(i, nullptr, buffer), "I*");
    veqtaddstar = 0;
    veqtrmstar = 1;
    EXPECT_STREQ(veqteptotype(i, "**", buffer), "I*");
    int warnings = veqtg_f.warningCount;
    EXPECT_STREQ(veqteptotype(i, nullptr, buffer), "I");
    EXPECT_EQ(veqtg_f.warningCount, warnings + 1);
    veqtrmstar = 0;
    EXPECT_STREQ(veqteptotype(entry("void", VEQTVoidBE), "*", buffer), "void");
    EXPECT_STREQ(veqteptotype(entry("long", VEQTLongBE), "**", buffer), "long**");
}

// veqtfindBaseEp follows U and T down to long but stops at P, which carries a star;
// veqtfindBaseEpNonPtr returns q itself once the chain holds a pointer.
TEST_F(TypeText, TypedefWalks) {
    Entry *longType = entry("long", VEQTLongBE);
    Entry *t = typedefOf(longType, "T");
    Entry *u = typedefOf(t, "U");
    EXPECT_EQ(veqtfindBaseEp(u), longType);
    Entry *p = typedefOf(longType, "P", "*");
    Entry *q = typedefOf(p, "Q");
    EXPECT_EQ(veqtfindBaseEp(q), p);
    EXPECT_EQ(veqtfindBaseEpNonPtr(q), q);
    EXPECT_EQ(veqtfindBaseEpNonPtr(u), longType);
    EXPECT_TRUE(veqtreturnsPtr(q));
    EXPECT_FALSE(veqtreturnsPtr(u));
}

// Direction 1 passes a struct by pointer ("S* a") but long by value, while direction 2 adds a star
// even to long. An array text is placed after the declarator name.
TEST_F(TypeText, DeclarationTextsOfArguments) {
    Entry *s = entry("S", VEQTStructE);
    Entry *longType = entry("long", VEQTLongBE);
    Entry *arg = entry("a", VEQTArgumentE);
    arg->u.decl.direction = 1;
    veqtsetTypeDefn(s, arg, nullptr, arg);
    EXPECT_STREQ(arg->u.decl.declText, "S* a");
    EXPECT_STREQ(arg->u.decl.typeText, "S*");
    EXPECT_EQ(arg->u.decl.typeEntry, s);
    veqtsetTypeDefn(longType, arg, nullptr, arg);
    EXPECT_STREQ(arg->u.decl.declText, "long a");
    arg->u.decl.direction = 2;
    veqtsetTypeDefn(longType, arg, nullptr, arg);
    EXPECT_STREQ(arg->u.decl.declText, "long* a");
    Entry *data = entry("d", VEQTDataE);
    data->u.decl.arrayText = name("[10][2]");
    veqtsetTypeDefn(s, data, nullptr, data);
    EXPECT_STREQ(data->u.decl.declText, "S d[10][2]");
}

TEST_F(TypeText, StructResults) {
    Entry *m = entry("m", VEQTNewMethodE);
    m->u.method.returnType = entry("S", VEQTStructE);
    EXPECT_TRUE(veqtreturnsStruct(m));
    m->u.method.returnType = entry("long", VEQTLongBE);
    EXPECT_FALSE(veqtreturnsStruct(m));
    // The "struct" modifier makes veqtreturnsStruct true even when the return type is long.
    m->modifiers = veqtattalloc(veqtstab->arena, "struct", nullptr);
    EXPECT_TRUE(veqtreturnsStruct(m));
}

TEST_F(TypeText, QualifyingClassNamesAndBack) {
    Entry *i = entry("I", VEQTClassE);
    i->scopedName = scoped({"M", "I"});
    Entry *j = entry("J", VEQTClassE);
    j->scopedName = scoped({"J"});
    Entry *base = entry("I", VEQTBaseE);
    base->u.base.parentClass = i;
    j->u.cls.bases = veqtallocMlist(base);
    veqtqualifyNames(veqtstab, 1);
    EXPECT_STREQ(i->name, "M_I");
    EXPECT_STREQ(base->name, "M_I");
    EXPECT_STREQ(j->name, "J");
    EXPECT_STREQ(veqtgetatt(i, "functionprefix"), "M_I");
    EXPECT_EQ(veqtgetatt(j, "functionprefix"), nullptr);
    char *qualified = i->name;
    // A second qualifying pass keeps the very same name pointer, so names are not joined twice.
    // Passing 0 restores the simple name "I".
    veqtqualifyNames(veqtstab, 1);
    EXPECT_EQ(i->name, qualified);
    veqtqualifyNames(veqtstab, 0);
    EXPECT_STREQ(i->name, "I");
    EXPECT_STREQ(veqtsimpleName(i), "I");
}

} // namespace
