// Release orders: the record a releaseorder statement builds, and its
// resolution after parsing: names bound to entries, the instance-data name
// lists, missing methods and data appended (with their warnings), and
// reintroduced names.
#include "front.h"
#include "veqttc.h"

#include <cstring>

namespace veqfront {

namespace {

int counted() { return veqtg_f.errorCount + veqtg_f.fatalCount + veqtg_f.internalCount; }

// Names are mostly interned, so the pointer test settles most comparisons.
bool same(const char *a, const char *b) {
    return a != nullptr && b != nullptr && (a == b || std::strcmp(a, b) == 0);
}

bool has(Entry *e, const char *modifier) { return veqtgetatt(e, modifier) != nullptr; }

// The head and the later nodes share the shape {name, entry, next}; a
// later node keeps its entry in its value word.
struct Slot {
    char **name;
    ReleaseOrderHead *head; // the head's slot, or
    AttNode *node;          // a later node's

    Entry *entry() const { return head != nullptr ? head->entry : reinterpret_cast<Entry *>(node->value); }
    void setEntry(Entry *e) const {
        if (head != nullptr)
            head->entry = e;
        else
            node->value = reinterpret_cast<char *>(e);
    }
};

template <typename Visit> void forEachSlot(ReleaseOrderHead *head, Visit visit) {
    if (head->name != nullptr || head->entry != nullptr)
        if (!visit(Slot{&head->name, head, nullptr}))
            return;
    for (AttNode *node = head->next; node != nullptr; node = node->next)
        if (!visit(Slot{&node->name, nullptr, node}))
            return;
}

bool slotNamed(ReleaseOrderHead *head, const char *name, Slot *out) {
    bool found = false;
    forEachSlot(head, [&](Slot s) {
        if (same(*s.name, name)) {
            *out = s;
            found = true;
        }
        return !found;
    });
    return found;
}

bool inMainFile(const Entry *cls) {
    const char *stem = cls->u.cls.fileStem;
    return stem != nullptr && std::strcmp(stem, baseName(lex.currentFile)) == 0;
}

void appendName(Entry *cls, ReleaseOrderHead *head, char *name, Entry *entry, bool lookup) {
    Slot existing;
    if (name == nullptr || slotNamed(head, name, &existing))
        return;
    if (entry == nullptr && lookup)
        entry = static_cast<Entry *>(veqtgetEntry(veqtstab, name));
    if (head->name == nullptr && head->entry == nullptr) {
        head->name = name;
        head->entry = entry;
    } else {
        AttNode **end = &head->next;
        while (*end != nullptr)
            end = &(*end)->next;
        auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
        node->name = name;
        node->value = reinterpret_cast<char *>(entry);
        *end = node;
    }
    bool checking = (veqtg_f.state & VEQT_STATE_RELCHK) != 0 && veqtgetgatt("corba") == nullptr;
    if (checking && inMainFile(cls)) {
        long line = entry != nullptr ? static_cast<long>(entry->line) : lex.line;
        bool data = entry != nullptr && entry->type == VEQTDataE;
        veqtmriwarn(lex.currentFile, line, data ? kMsgDataNotInOrder : kMsgNotInOrder, name);
    }
}

} // namespace

// The release-order candidates of the whole table, made once after parsing.
// A candidate of (name, class) is the last entry of that name in table order
// that is neither a class, a parent, nor another class's method or data: the
// later of the name's last entry that any class may take and its last method
// or data item of that class. Keys are (name, owning class), with no class
// for the first kind.
struct CandidateNode {
    const char *name;
    const Entry *owner;
    Entry *entry;
    uint32_t order;
    uint32_t hash;
    CandidateNode *next;
};

struct CandidateIndex {
    CandidateNode **buckets;
    size_t mask;
    int32_t tableCount; // the table's entry count when it was made
};

namespace {

uint32_t candidateHash(const char *name, const Entry *owner) {
    uint32_t h = 2166136261u;
    for (const char *p = name; *p != '\0'; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 16777619u;
    }
    auto o = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner));
    return h ^ static_cast<uint32_t>((o >> 4) * 0x9E3779B1u);
}

CandidateNode **candidateSlot(CandidateIndex *index, const char *name, const Entry *owner, uint32_t hash) {
    CandidateNode **slot = &index->buckets[hash & index->mask];
    while (*slot != nullptr &&
           !((*slot)->hash == hash && (*slot)->owner == owner && same((*slot)->name, name)))
        slot = &(*slot)->next;
    return slot;
}

CandidateIndex *buildCandidates() {
    size_t size = 1024;
    while (size < 2 * static_cast<size_t>(veqtstab->count))
        size *= 2;
    auto *index = static_cast<CandidateIndex *>(veqtvqalloc(sizeof(CandidateIndex), 1));
    index->buckets = static_cast<CandidateNode **>(veqtvqalloc(sizeof(CandidateNode *) * size, 1));
    index->mask = size - 1;
    index->tableCount = veqtstab->count;
    uint32_t order = 0;
    for (auto *e = static_cast<Entry *>(veqtstabFirst(veqtstab, nullptr)); e != nullptr;
         e = static_cast<Entry *>(veqtstabNext(veqtstab, nullptr)), ++order) {
        if (e->name == nullptr || e->type == VEQTClassE || e->type == VEQTBaseE)
            continue;
        const Entry *owner = nullptr;
        if (e->type == VEQTNewMethodE)
            owner = e->u.method.ownerClass;
        else if (e->type == VEQTDataE)
            owner = e->u.decl.ownerClass;
        if (owner == nullptr && (e->type == VEQTNewMethodE || e->type == VEQTDataE))
            continue; // nobody's method or data is no class's candidate
        uint32_t hash = candidateHash(e->name, owner);
        CandidateNode **slot = candidateSlot(index, e->name, owner, hash);
        if (*slot == nullptr) {
            *slot = static_cast<CandidateNode *>(veqtvqalloc(sizeof(CandidateNode), 1));
            **slot = CandidateNode{e->name, owner, nullptr, 0, hash, nullptr};
        }
        (*slot)->entry = e;
        (*slot)->order = order;
    }
    return index;
}

const CandidateNode *findCandidate(const char *name, const Entry *owner) {
    CandidateIndex *index = parse.candidates;
    return *candidateSlot(index, name, owner, candidateHash(name, owner));
}

// The entry a written release-order name stands for.
Entry *candidate(Entry *cls, const char *name) {
    if (name == nullptr)
        return nullptr;
    if (parse.candidates == nullptr || parse.candidates->tableCount != veqtstab->count)
        parse.candidates = buildCandidates(); // a stale one stays with the compile's memory
    const CandidateNode *later = findCandidate(name, nullptr);
    const CandidateNode *owned = findCandidate(name, cls);
    if (later == nullptr || (owned != nullptr && owned->order > later->order))
        later = owned;
    Entry *taken = later == nullptr ? nullptr : later->entry;
    if (taken == nullptr || !(has(taken, "staticdata") || has(taken, "public") || has(taken, "protected")))
        return taken;
    // A public or static item stands for the class's data item of its name.
    for (Entry *item = cls->u.cls.data; item != nullptr; item = item->u.decl.next)
        if (same(item->name, taken->name))
            return item;
    return taken;
}

void addDataName(AttNode **list, char *name) {
    AttNode **end = list;
    for (; *end != nullptr; end = &(*end)->next)
        if (same((*end)->name, name))
            return;
    auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
    node->name = name;
    *end = node;
}

void sortDataName(Entry *cls, ReleaseOrderHead *head, Entry *item) {
    if (item->name == nullptr)
        return;
    AttNode **list;
    if (has(item, "staticdata"))
        list = &head->staticDataNames;
    else if (has(item, "protected"))
        list = &head->protectedDataNames;
    else if (has(item, "public"))
        list = &head->publicDataNames;
    else
        list = &head->privateDataNames;
    addDataName(list, item->name);
    if (list != &head->privateDataNames)
        appendName(cls, head, item->name, item, false);
}

void reintroduce(Entry *cls, ReleaseOrderHead *head) {
    const char *value = veqtgetatt(cls, "reintroduce");
    if (value == nullptr || VEQT_NOVALUE(value))
        return;
    _IDL_SEQUENCE_string names = veqttcSeqFromListString(value);
    for (unsigned long i = 0; i < names._length; ++i) {
        char *name = intern(names._buffer[i]);
        Slot existing;
        if (slotNamed(head, name, &existing))
            existing.setEntry(nullptr);
        else
            appendName(cls, head, name, nullptr, false);
    }
    if (names._buffer != nullptr)
        veqtvqfree(names._buffer, nullptr);
}

void resolve(Entry *cls) {
    ReleaseOrderHead *head = cls->u.cls.releaseOrder;
    if (head == nullptr) {
        head = static_cast<ReleaseOrderHead *>(veqtvqalloc(sizeof(ReleaseOrderHead), 1));
        cls->u.cls.releaseOrder = head;
    } else {
        bool warn = (veqtg_f.parseOptions & VEQT_PARSE_RELWARN) != 0 && inMainFile(cls);
        forEachSlot(head, [&](Slot s) {
            s.setEntry(candidate(cls, *s.name));
            if (s.entry() == nullptr && warn) {
                char *both = veqtstringFmt("%s::%s", cls->name, *s.name);
                veqtmriwarn(lex.currentFile, static_cast<long>(cls->line), kMsgUnresolvedName, both);
                veqtvqfree(both, nullptr);
            }
            return true;
        });
    }
    forEachSlot(head, [&](Slot s) {
        Entry *e = s.entry();
        if (e != nullptr && e->type == VEQTDataE)
            sortDataName(cls, head, e);
        return true;
    });
    for (Entry *item = cls->u.cls.data; item != nullptr; item = item->u.decl.next)
        sortDataName(cls, head, item);
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (m->type == VEQTNewMethodE)
            appendName(cls, head, m->name, m, false);
    reintroduce(cls, head);
    if (head->name == nullptr && head->entry == nullptr) {
        veqtvqfree(head, nullptr);
        cls->u.cls.releaseOrder = nullptr;
    }
}

} // namespace

ReleaseOrderHead *buildReleaseOrder(const AttNode *items) {
    auto *head = static_cast<ReleaseOrderHead *>(veqtvqalloc(sizeof(ReleaseOrderHead), 1));
    if (items == nullptr)
        return head;
    head->name = intern(items->name);
    AttNode **end = &head->next;
    for (const AttNode *m = items->next; m != nullptr; m = m->next) {
        auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
        node->name = intern(m->name);
        *end = node;
        end = &node->next;
    }
    return head;
}

int processReleaseOrder(Entry *e) {
    if (e != nullptr && e->type == VEQTClassE)
        resolve(e);
    return counted() == 0 ? 1 : 0;
}

} // namespace veqfront
