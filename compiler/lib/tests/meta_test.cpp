// Class and metaclass names: the implicit metaclass and the names of a class,
// its parents and their files on the metaclass side.
#include "support.h"

#include <cstring>

namespace {

using veqctest::Compile;
using veqctest::newEntry;

// Fixture in IDL input mode (veqtsetext(0)) with an arena for modifiers and an 11-slot table that
// already holds the VEQClass and VEQObject class entries. The metaclass lookups fall back to these
// entries.
class Meta : public Compile {
protected:
    void SetUp() override {
        Compile::SetUp();
        veqtsetext(0);
        veqtcreateMemBuf(&arena_, 512, 0);
        // The table is zeroed before veqtcreateStab initialises it.
        std::memset(&table_, 0, sizeof table_);
        veqtcreateStab(&table_, 11, static_cast<int32_t>(VEQT_ENTRY_FULL_SIZE));
        veqClass_ = add("VEQClass");
        veqObject_ = add("VEQObject");
    }
    // Adds a class record under name and returns the entry the table stores, not the local record.
    Entry *add(const char *name) {
        Entry record{};
        record.type = VEQTClassE;
        return static_cast<Entry *>(veqtaddEntry(&table_, const_cast<char *>(name), &record));
    }
    void modify(Entry *entry, const char *name, const char *value = nullptr) {
        // Appends a modifier, with an optional value, to the entry's modifier list.
        veqtattjoin(&entry->modifiers, veqtattalloc(arena_, name, value));
    }
    // A base entry named after its parent and pointing at it, as a class's base list holds it.
    Entry *baseOf(Entry *parent) {
        Entry *base = newEntry(VEQTBaseE, parent->name);
        base->u.base.parentClass = parent;
        return base;
    }
    // Gives the new class exactly one base, both as firstBase and as a one-element list.
    Entry *derive(const char *name, Entry *parent) {
        Entry *cls = add(name);
        cls->u.cls.firstBase = baseOf(parent);
        cls->u.cls.bases = veqtallocMlist(cls->u.cls.firstBase);
        return cls;
    }

    MemBuf *arena_ = nullptr;
    Stab table_;
    Entry *veqClass_;
    Entry *veqObject_;
};

TEST_F(Meta, ImplicitMetaclassOfAClassWithClassMethods) {
    Entry *a = derive("A", veqObject_);
    Entry *m = newEntry(VEQTNewMethodE, "m");
    a->u.cls.methods = m;
    // A class gets an implicit metaclass only once one of its methods carries the "class"
    // modifier.
    EXPECT_FALSE(veqtimplicitMeta(a));
    modify(m, "class");
    EXPECT_TRUE(veqtimplicitMeta(a));

    // Switching mode (the third argument is 1) renames the class itself to "M_A", sets veqtmeta
    // and the "M_" prefix, and creates no separate meta entry. A class or null with no own
    // metaclass names VEQClass.
    EXPECT_STREQ(veqtinitialiseMeta(a, &table_, 1, 1), "M_A");
    EXPECT_EQ(veqtveqcls, veqClass_);
    EXPECT_EQ(veqtmeta, 1);
    EXPECT_STREQ(veqtmp, "M_");
    EXPECT_STREQ(a->name, "M_A");
    EXPECT_STREQ(veqtclassName, "M_A");
    EXPECT_STREQ(veqtclsname(a), "M_A");
    EXPECT_EQ(a->u.cls.meta, nullptr);
    EXPECT_STREQ(veqtclsname(veqObject_), "VEQClass");
    EXPECT_STREQ(veqtclsname(veqClass_), "VEQClass");
    EXPECT_STREQ(veqtclsname(nullptr), "VEQClass");
    EXPECT_STREQ(veqtclsfilename(veqObject_), "veqcls");

    // Undoing the switch restores the name, the prefix and veqtmeta, and the parent-side file name
    // returns to the object's.
    veqtuninitialiseMeta(a);
    EXPECT_STREQ(a->name, "A");
    EXPECT_STREQ(veqtclassName, "A");
    EXPECT_EQ(veqtmeta, 0);
    EXPECT_STREQ(veqtmp, "");
    EXPECT_STREQ(veqtclsname(a), "A");
    EXPECT_STREQ(veqtclsfilename(nullptr), "veqobj");
}

TEST_F(Meta, MakingWithoutSwitchingGivesTheClassAMetaclass) {
    Entry *a = derive("A", veqObject_);
    // Without switching, the name stays "A". A separate metaclass entry "M_A" is attached, and
    // undoing removes it.
    EXPECT_STREQ(veqtinitialiseMeta(a, &table_, 0, 1), "A");
    ASSERT_NE(a->u.cls.meta, nullptr);
    EXPECT_STREQ(a->u.cls.meta->name, "M_A");
    EXPECT_EQ(a->u.cls.meta->type, VEQTMetaE);
    veqtuninitialiseMeta(a);
    EXPECT_EQ(a->u.cls.meta, nullptr);
}

TEST_F(Meta, OnlyTheFirstDataItemIsExamined) {
    Entry *a = derive("A", veqObject_);
    Entry *first = newEntry(VEQTDataE, "d1");
    Entry *second = newEntry(VEQTDataE, "d2");
    first->u.decl.next = second;
    a->u.cls.data = first;
    modify(second, "class");
    // "class" on the second data item has no effect. Only the first item decides, and an explicit
    // metaclass turns the implicit one off.
    EXPECT_FALSE(veqtimplicitMeta(a));
    modify(first, "class");
    EXPECT_TRUE(veqtimplicitMeta(a));
    a->u.cls.meta = newEntry(VEQTMetaE, "Explicit");
    EXPECT_FALSE(veqtimplicitMeta(a));
}

TEST_F(Meta, ParentNamesOnTheMetaclassSide) {
    // P gets an implicit metaclass through a method whose group carries "class". Q and C add none,
    // and O has none anywhere.
    Entry *withMeta = derive("P", veqObject_);
    Entry *group = newEntry(VEQTGroupE, "g");
    modify(group, "class");
    Entry *m = newEntry(VEQTNewMethodE, "m");
    m->u.method.group = group;
    withMeta->u.cls.methods = m;
    modify(withMeta, "filestem", "pfile");
    Entry *plain = derive("Q", withMeta);
    Entry *child = derive("C", plain);
    Entry *other = derive("O", veqObject_);

    EXPECT_STREQ(veqtpclsname(child->u.cls.firstBase), "Q");
    EXPECT_STREQ(veqtpclsfilename(baseOf(withMeta)), "pfile");
    veqtinitialiseMeta(child, &table_, 1, 1);
    // After switching C, its parent Q answers with P's metaclass name and P's file stem, because Q
    // has no metaclass of its own. O's base falls back to VEQClass.
    EXPECT_STREQ(veqtpclsname(child->u.cls.firstBase), "M_P");
    EXPECT_STREQ(veqtpclsfilename(child->u.cls.firstBase), "pfile");
    EXPECT_STREQ(veqtpclsname(baseOf(other)), "VEQClass");

    // The same parents through veqtgetNonRepeatedParent. With second argument 1, VEQObject's base
    // gives null.
    EXPECT_STREQ(veqtgetNonRepeatedParent(baseOf(other), 0), "VEQClass");
    EXPECT_EQ(veqtgetNonRepeatedParent(baseOf(veqObject_), 1), nullptr);
    EXPECT_STREQ(veqtgetNonRepeatedParent(child->u.cls.firstBase, 1), "M_P");
    EXPECT_STREQ(veqtgetNonRepeatedParent(baseOf(other), 0), "VEQClass");
    veqtuninitialiseMeta(child);
}

} // namespace
