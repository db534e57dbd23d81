// Symbol table, string arena, entry lists and entry queries.
#include "support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using veqctest::Compile;
using veqctest::newEntry;
using veqctest::runGuarded;

// Each test gets a zeroed table with 7 buckets whose entries have the full record size.
class Symtab : public Compile {
protected:
    void SetUp() override {
        Compile::SetUp();
        // Zero every field first: CaseRules relies on lookups being case-sensitive until it sets
        // ignoreCase itself.
        std::memset(&table_, 0, sizeof table_);
        veqtcreateStab(&table_, 7, static_cast<int32_t>(VEQT_ENTRY_FULL_SIZE));
    }

    // The local record only serves as the template. The returned pointer is the table's own entry,
    // which tests compare with later lookups after the record is gone.
    Entry *add(const char *name, int type = VEQTClassE) {
        Entry record{};
        record.type = static_cast<VEQTTypes>(type);
        return static_cast<Entry *>(veqtaddEntry(&table_, const_cast<char *>(name), &record));
    }

    Stab table_;
};

// veqtgetEntry returns the entry added first, and a name iteration yields the duplicates in the
// order they were added, ending with null.
TEST_F(Symtab, DuplicateNamesAreKeptInOrderAdded) {
    Entry *first = add("x", VEQTClassE);
    Entry *second = add("x", VEQTModuleE);
    EXPECT_EQ(table_.count, 2);
    EXPECT_EQ(veqtgetEntry(&table_, "x"), first);

    StabBucket *cursor = nullptr;
    EXPECT_EQ(veqtstabFirstName(&table_, "x", &cursor), first);
    EXPECT_EQ(cursor->entry, first);
    EXPECT_EQ(veqtstabNextName(&table_, &cursor), second);
    EXPECT_EQ(veqtstabNextName(&table_, &cursor), nullptr);
    EXPECT_EQ(veqtgetEntry(&table_, "y"), nullptr);
}

TEST_F(Symtab, BucketsFollowTheLoweredCharacterSum) {
    // 7 buckets: sums go to (sum % 6) + 1; only the empty name goes to bucket 0.
    add("");
    add("$");  // 36, a multiple of 6
    add("B");  // 'b' = 98: 98 % 6 + 1 = 3
    // After veqtstabFirstName the cursor is the bucket node itself, so comparing it with buckets +
    // n checks the index. For "$", 36 % 6 = 0, plus 1 gives bucket 1.
    StabBucket *cursor = nullptr;
    veqtstabFirstName(&table_, "", &cursor);
    EXPECT_EQ(cursor, table_.buckets);
    veqtstabFirstName(&table_, "$", &cursor);
    EXPECT_EQ(cursor, table_.buckets + 1);
    veqtstabFirstName(&table_, "B", &cursor);
    EXPECT_EQ(cursor, table_.buckets + 3);
}

// Lookups are case-sensitive by default. Once ignoreCase is set, "FOO" finds "Foo", and "fOO" goes
// onto the same name chain after it. veqticstrcmp returns exactly -1, 0 or 1, and a prefix sorts
// before the longer name.
TEST_F(Symtab, CaseRules) {
    Entry *foo = add("Foo");
    EXPECT_EQ(veqtgetEntry(&table_, "FOO"), nullptr);
    table_.ignoreCase = 1;
    EXPECT_EQ(veqtgetEntry(&table_, "FOO"), foo);
    StabBucket *cursor = nullptr;
    Entry *other = add("fOO");
    EXPECT_EQ(veqtstabFirstName(&table_, "foo", &cursor), foo);
    EXPECT_EQ(veqtstabNextName(&table_, &cursor), other);

    EXPECT_EQ(veqticstrcmp("Abc", "aBC"), 0);
    EXPECT_EQ(veqticstrcmp("abc", "abd"), -1);
    EXPECT_EQ(veqticstrcmp("abd", "ABC"), 1);
    EXPECT_EQ(veqticstrcmp("ab", "abc"), -1);
}

// The table keeps the caller's name pointer, so entry->name is the very array that was passed.
TEST_F(Symtab, LookupPrefersTheSamePointer) {
    char name[] = "same";
    Entry *entry = add(name);
    EXPECT_EQ(veqtgetEntry(&table_, name), entry);
    EXPECT_EQ(entry->name, name);
}

// Nine names, including the empty one, are added, and a full table iteration must visit each once.
// Passing nullptr as the cursor uses one shared cursor, and once iteration is exhausted
// veqtstabNext keeps returning null.
TEST_F(Symtab, OneIterationCursorForAllIterations) {
    std::vector<std::string> names = {"a", "b", "c", "dd", "e", "ff", "g", "", "long name"};
    for (const std::string &n : names)
        add(veqtstringFmt("%s", n.c_str()));
    size_t seen = 0;
    StabBucket *cursor = nullptr;
    for (void *e = veqtstabFirst(&table_, &cursor); e != nullptr; e = veqtstabNext(&table_, &cursor)) {
        EXPECT_EQ(cursor->entry, e);
        ++seen;
    }
    EXPECT_EQ(seen, names.size());
    EXPECT_EQ(veqtstabNext(&table_, nullptr), nullptr);

    // A name iteration started inside a table iteration takes the cursor over.
    EXPECT_NE(veqtstabFirst(&table_, nullptr), nullptr);
    EXPECT_NE(veqtstabFirstName(&table_, "g", nullptr), nullptr);
    EXPECT_EQ(veqtstabNext(&table_, nullptr), nullptr);

    // Typed lookups leave the cursor alone.
    veqtstab = &table_;
    void *first = veqtstabFirst(&table_, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(veqtgetType("dd", VEQTClassE), nullptr);
    size_t rest = 1;
    while (veqtstabNext(&table_, nullptr) != nullptr)
        ++rest;
    EXPECT_EQ(rest, names.size());
}

// scopedName is a null-terminated list of scope parts. A qualified name matches the entry whose
// parts and type agree. A bare "B" gives the class added first (inC). An unknown scope, a leading
// "::" or a name with no entry give null.
TEST_F(Symtab, ScopedLookups) {
    veqtstab = &table_;
    const char *ab[] = {"A", "B", nullptr};
    const char *cb[] = {"C", "B", nullptr};
    Entry *inC = add("B");
    inC->scopedName = const_cast<char **>(cb);
    Entry *inA = add("B");
    inA->scopedName = const_cast<char **>(ab);
    Entry *module = add("B", VEQTModuleE);
    module->scopedName = const_cast<char **>(ab);

    EXPECT_EQ(veqtgetType("A::B", VEQTClassE), inA);
    EXPECT_EQ(veqtgetType("C::B", VEQTClassE), inC);
    EXPECT_EQ(veqtgetType("A::B", VEQTModuleE), module);
    EXPECT_EQ(veqtgetType("B", VEQTClassE), inC);
    EXPECT_EQ(veqtgetType("X::B", VEQTClassE), nullptr);
    EXPECT_EQ(veqtgetType("::A::B", VEQTClassE), nullptr);
    EXPECT_EQ(veqtgetType("A", VEQTClassE), nullptr);
}

// With a nonzero second argument, freeing empties the buckets, resets the counts and drops the
// arena's index. Afterwards, iteration and lookups on the freed table return null.
TEST_F(Symtab, FreeingReleasesChainsEntriesAndTheIndex) {
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 256, 11);
    table_.arena = arena;
    add(veqtuniqString(arena, "one"));
    add(veqtuniqString(arena, "two"));
    veqtfreeStab(&table_, 1);
    EXPECT_EQ(table_.bucketCount, 0);
    EXPECT_EQ(table_.count, 0);
    EXPECT_EQ(table_.buckets, nullptr);
    EXPECT_EQ(arena->index, nullptr);
    EXPECT_GT(veqtsaved, 0);
    EXPECT_EQ(veqtstabFirst(&table_, nullptr), nullptr);
    EXPECT_EQ(veqtgetEntry(&table_, "one"), nullptr);
}

// Interning gives equal texts one stored copy. A different pointer to "name" returns the first
// copy, nullptr returns nullptr, and veqtuniqFmt formats before interning, so "na"+"me" finds a.
// veqtstringFmt only formats.
TEST_F(Symtab, InterningStoresEachTextOnce) {
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 64, 5);
    EXPECT_EQ(std::string(arena->base), "");  // the first text is the empty string
    char *a = veqtuniqString(arena, "name");
    std::string again = "name";
    EXPECT_EQ(veqtuniqString(arena, again.c_str()), a);
    EXPECT_NE(veqtuniqString(arena, "other"), a);
    EXPECT_EQ(veqtuniqString(arena, nullptr), nullptr);
    EXPECT_EQ(veqtuniqFmt(arena, "na%s", "me"), a);
    char *plain = veqtstringFmt("%d-%s", 7, "x");
    EXPECT_STREQ(plain, "7-x");
}

// Carries the arena through runGuarded's void pointer, because only a lambda without captures
// converts to the plain function pointer it takes.
struct ArenaFill {
    MemBuf *arena;
};

// A 32-byte arena created with a nonzero second argument is filled with 100 texts. Instead of
// growing, it ends the run with code -1, prints one fatal error and counts it.
TEST_F(Symtab, AnInterningArenaNeverMovesItsTexts) {
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 32, 5);
    testing::internal::CaptureStderr();
    ArenaFill fill{arena};
    int code = runGuarded(
        [](void *p) {
            MemBuf *a = static_cast<ArenaFill *>(p)->arena;
            for (int i = 0; i < 100; ++i)
                veqtuniqFmt(a, "text number %d", i);
        },
        &fill);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(err, "fatal error: The string arena is full at 32 bytes; give a larger buffer size (-S).\n");
    EXPECT_EQ(veqtg_f.fatalCount, 1);
}

// With a zero second argument, the arena grows from 16 bytes. Pointers taken before each growth
// must still read their own text. The 200 texts take 7 to 9 bytes each with their terminators, so
// the capacity must reach at least 1600.
TEST_F(Symtab, APlainArenaGrowsAndKeepsEarlierTexts) {
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 16, 0);
    std::vector<char *> texts;
    for (int i = 0; i < 200; ++i) {
        std::string t = "text-" + std::to_string(i);
        texts.push_back(veqtallocBuf(arena, t.c_str(), t.size() + 1));
    }
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(std::string(texts[static_cast<size_t>(i)]), "text-" + std::to_string(i));
    EXPECT_GE(arena->capacity, 200u * 8);
}

// An interned text is passed to veqtvqfree together with a heap block, and it must still read
// "kept" afterwards.
TEST_F(Symtab, FreeLeavesArenaTextsAlone) {
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 64, 5);
    table_.arena = arena;
    veqtstab = &table_;
    char *text = veqtuniqString(arena, "kept");
    void *heap = veqtvqalloc(10, 0);
    veqtvqfree(text, heap, nullptr);  // ASan reports a bad free of the arena text
    EXPECT_STREQ(text, "kept");
}

// veqtdupMlist returns a new list, copying the old one and appending the entry, and leaves the
// original unchanged. veqtmlistend gives null for an empty list or when the name is already
// present. Otherwise it gives the last node, here two->next. veqtfreeMlist returns 0.
TEST_F(Symtab, EntryLists) {
    Entry *a = newEntry(VEQTClassE, "a");
    Entry *b = newEntry(VEQTClassE, "b");
    EXPECT_EQ(veqtmlistend(nullptr, "a"), nullptr);
    Mlist *list = veqtdupMlist(nullptr, a);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entry, a);
    Mlist *two = veqtdupMlist(list, b);
    EXPECT_EQ(two->entry, a);
    EXPECT_EQ(two->next->entry, b);
    EXPECT_NE(two, list);
    EXPECT_EQ(veqtmlistend(two, a->name), nullptr);
    EXPECT_EQ(veqtmlistend(two, "c"), two->next);
    EXPECT_EQ(veqtfreeMlist(two), 0);
    EXPECT_EQ(veqtfreeMlist(list), 0);
}

// The keywords are in sorted order and the size is passed in bytes. An unknown word or a size of 0
// gives 0.
TEST_F(Symtab, KeywordSearch) {
    static const KeywordPair keywords[] = {{"any", 1}, {"interface", 2}, {"module", 3}, {"struct", 4}};
    EXPECT_EQ(veqtkeyword(keywords, "module", sizeof keywords), 3);
    EXPECT_EQ(veqtkeyword(keywords, "any", sizeof keywords), 1);
    EXPECT_EQ(veqtkeyword(keywords, "struct", sizeof keywords), 4);
    EXPECT_EQ(veqtkeyword(keywords, "union", sizeof keywords), 0);
    EXPECT_EQ(veqtkeyword(keywords, "any", 0), 0);
}

// Names match the enum spellings. Sizes depend on the kind: a class takes the whole Entry, a long
// basic type only the header, a typedef the header plus three pointers, and a const the header
// plus its fields. The offsetof checks keep the shared fields at the same positions, so one layout
// can be read as another.
TEST_F(Symtab, TypeNamesAndSizes) {
    EXPECT_STREQ(veqttype(VEQTClassE), "VEQTClassE");
    EXPECT_STREQ(veqttype(VEQTGlobalsE), "VEQTGlobalsE");
    EXPECT_EQ(veqtsizeofEntry(VEQTClassE), static_cast<int>(sizeof(Entry)));
    EXPECT_EQ(veqtsizeofEntry(VEQTLongBE), static_cast<int>(VEQT_ENTRY_HEADER_SIZE));
    EXPECT_EQ(veqtsizeofEntry(VEQTTypedefE), static_cast<int>(VEQT_ENTRY_HEADER_SIZE + 3 * sizeof(void *)));
    EXPECT_EQ(veqtsizeofEntry(VEQTConstE),
              static_cast<int>(VEQT_ENTRY_HEADER_SIZE + sizeof(VEQTConstFields)));
    // A typedef statement and its later typedef share the declarator positions.
    EXPECT_EQ(offsetof(VEQTTyDclFields, selfReference), offsetof(VEQTDeclaratorFields, selfReference));
    EXPECT_EQ(offsetof(VEQTTyDclFields, next), offsetof(VEQTDeclaratorFields, next));
    EXPECT_EQ(offsetof(VEQTDeclaratorFields, stars), offsetof(VEQTMethodFields, stars));

    std::strcpy(veqtfilePath, "in.idl");
    testing::internal::CaptureStderr();
    // VEQTEBaseE gets the header size plus a warning naming veqtfilePath. Type 99 below gives
    // null, an error message and an error count of 1.
    EXPECT_EQ(veqtsizeofEntry(VEQTEBaseE), static_cast<int>(VEQT_ENTRY_HEADER_SIZE));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\"in.idl\" warning: veqtsizeofEntry(VEQTEBaseE) = " +
                       std::to_string(VEQT_ENTRY_HEADER_SIZE) + "\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(veqttype(99), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\"vqlib\", line 793: error: Unknown entry type 99.\n");
    EXPECT_EQ(veqtg_f.errorCount, 1);
}

// A class with parents, made by hand.
Entry *classWith(const char *name, std::initializer_list<Entry *> parents) {
    Entry *cls = newEntry(VEQTClassE, name);
    Mlist **tail = &cls->u.cls.bases;
    for (Entry *p : parents) {
        Entry *base = newEntry(VEQTBaseE, p->name);
        base->u.base.parentClass = p;
        if (cls->u.cls.firstBase == nullptr)
            cls->u.cls.firstBase = base;
        *tail = veqtallocMlist(base);
        tail = &(*tail)->next;
    }
    return cls;
}

struct Visits {
    std::vector<std::string> *names;
    const char *stopAt;
};

// Records every parent visited, and returns 7 when the parent's name is stopAt, otherwise 0.
long recordVisit(void *argument, Entry *parent, char *) {
    auto *v = static_cast<Visits *>(argument);
    v->names->push_back(parent->name);
    return v->stopAt != nullptr && std::strcmp(parent->name, v->stopAt) == 0 ? 7 : 0;
}

// In a diamond, mode 0 walks every path depth-first, so Root is seen twice. Mode 1 stops at the
// first nonzero answer and returns it. In mode 2, a nonzero answer at Left skips Left's parents,
// the walk goes on and 0 is returned. A class without parents gives 0.
TEST_F(Symtab, ParentsAndTraversal) {
    Entry *root = classWith("Root", {});
    Entry *left = classWith("Left", {root});
    Entry *right = classWith("Right", {root});
    Entry *leaf = classWith("Leaf", {left, right});
    EXPECT_TRUE(veqtisparent(leaf, root));
    EXPECT_TRUE(veqtisparent(leaf, right));
    EXPECT_FALSE(veqtisparent(root, leaf));

    std::vector<std::string> names;
    Visits all{&names, nullptr};
    EXPECT_EQ(veqttraverseParents(&all, leaf, nullptr, recordVisit, 0), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"Left", "Root", "Right", "Root"}));

    names.clear();
    Visits stop{&names, "Root"};
    EXPECT_EQ(veqttraverseParents(&stop, leaf, nullptr, recordVisit, 1), 7);
    EXPECT_EQ(names, (std::vector<std::string>{"Left", "Root"}));

    names.clear();
    Visits prune{&names, "Left"};
    EXPECT_EQ(veqttraverseParents(&prune, leaf, nullptr, recordVisit, 2), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"Left", "Right", "Root"}));

    EXPECT_EQ(veqttraverseParents(&all, root, nullptr, recordVisit, 0), 0);
}

// struct S { sequence<T> m; }; struct T { S m; };
TEST_F(Symtab, MutualRecursionThroughASequence) {
    Entry *s = newEntry(VEQTStructE, "S");
    Entry *t = newEntry(VEQTStructE, "T");
    Entry *seq = newEntry(VEQTSequenceE, "/* seq<         0> */ _IDL_SEQUENCE_T");
    seq->u.seq.elementType = t;
    Entry *sMember = newEntry(VEQTTyDclE, nullptr);
    sMember->u.tydcl.baseType = seq;
    Entry *tMember = newEntry(VEQTTyDclE, nullptr);
    tMember->u.tydcl.baseType = s;
    s->u.strct.members = veqtallocMlist(sMember);
    t->u.strct.members = veqtallocMlist(tMember);

    // Checking S reports the cycle and marks only T as recursive. A struct holding just a long is
    // not reported with third argument 0, but is reported with 1.
    EXPECT_TRUE(veqtisMutRef(s, nullptr, 0, 0));
    EXPECT_TRUE(t->u.strct.recursive);
    EXPECT_FALSE(s->u.strct.recursive);
    EXPECT_TRUE(veqtisMutRef(t, nullptr, 0, 0));

    Entry *plain = newEntry(VEQTStructE, "P");
    Entry *member = newEntry(VEQTTyDclE, nullptr);
    member->u.tydcl.baseType = newEntry(VEQTLongBE, "long");
    plain->u.strct.members = veqtallocMlist(member);
    EXPECT_FALSE(veqtisMutRef(plain, nullptr, 0, 0));
    EXPECT_TRUE(veqtisMutRef(plain, nullptr, 1, 0));
}

} // namespace
