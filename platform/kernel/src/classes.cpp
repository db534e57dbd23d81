// Class records: the layout of a class's objects and the method table that
// its parents hand down, the methods it adds and their tokens, and lookup
// of a method by id. Records are changed inside the critical section only.
#include "objmodel.h"

#include "thunks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace veqk {
namespace {

// Records by serial number, in chunks that never move, so that a reader
// needs no lock while the builder adds records.
constexpr size_t kRecordChunk = 1024;
// At most 1024 × 4096 = 4,194,304 records. Once the last chunk is full, addRecord refuses any
// further record.
constexpr size_t kRecordChunks = 4096;
// Each element is null until its chunk is allocated. It is published with release so that
// recordBySerial's acquire load sees a fully zeroed array.
std::atomic<ClassRecord **> g_recordChunks[kRecordChunks];
// The next serial number to hand out, which is also the number of records added so far. Only
// addRecord advances it.
uint32_t g_recordCount = 0;

bool addRecord(ClassRecord *record) {
    // Serials fill chunks in order. For example, a count of 2500 gives chunk 2, slot 452.
    size_t chunk = g_recordCount / kRecordChunk;
    if (chunk >= kRecordChunks)
        return false;
    ClassRecord **slots = g_recordChunks[chunk].load(std::memory_order_acquire);
    if (slots == nullptr) {
        // The trailing () zero-initialises the chunk, so a slot not yet filled reads as nullptr in
        // recordBySerial.
        slots = new (std::nothrow) ClassRecord *[kRecordChunk]();
        if (slots == nullptr)
            return false;
        g_recordChunks[chunk].store(slots, std::memory_order_release);
    }
    // The serial is set before the record is stored into its slot, so a reader that finds the
    // record also sees its serial.
    record->serial = g_recordCount;
    __atomic_store_n(&slots[g_recordCount % kRecordChunk], record, __ATOMIC_RELEASE);
    // The count advances only after the slot is stored. A refusal above consumes no serial.
    ++g_recordCount;
    return true;
}

size_t roundUp(size_t n, size_t a) {
    // Rounds n up to a multiple of a, e.g. roundUp(13, 8) = 16. An a of 0 or 1 leaves n unchanged.
    return a > 1 ? (n + a - 1) / a * a : n;
}

size_t alignmentOf(const ClassRecord *c) {
    // An alignment of zero or less counts as 1.
    return c->dataAlignment > 0 ? static_cast<size_t>(c->dataAlignment) : 1;
}

bool namedBy(const ClassRecord *c, std::string_view qualifier) {
    // A qualifier matches either the class's full name or its plain name, the last component of
    // that name.
    return qualifier == c->name || qualifier == c->plainName;
}

// Where a sister's entry lies in a table: at the entry of the class it
// stands for, so that the sister itself and a class made with a sister
// among its parents descend from it.
void pointSisterEntry(MethodTable *t, const ClassRecord *sister) {
    // Reads the entry of the class the sister stands for in this same table. That entry's block
    // must already be set, which is why pointEntries points blocks before sisters.
    TableEntry &of = t->entries[sister->sisterOf->serial];
    t->entries[sister->serial].dataOffset = of.dataOffset;
    // The offset is written first and the block is stored with release, so a reader that acquires
    // the block also sees the offset.
    __atomic_store_n(&t->entries[sister->serial].block, of.block, __ATOMIC_RELEASE);
}

// Points every ancestor's entry of the table at its block in procs.
void pointEntries(ClassRecord *c) {
    // One entry per block's introducer, each pointing at procs plus the block's start. The loop
    // runs again whenever procs is replaced.
    for (const Block &b : c->blocks)
        __atomic_store_n(&c->table->entries[b.intro->serial].block, c->procs + b.start, __ATOMIC_RELEASE);
    // Runs after the block loop, so the entry copied for the sister is already current.
    if (c->sisterOf != nullptr)
        pointSisterEntry(c->table, c);
    for (const ClassRecord *p : c->parents)
        if (p->sisterOf != nullptr)
            pointSisterEntry(c->table, p);
}

// Room for one more procedure; an array outgrown stays allocated, since a
// call may be reading it.
bool reserveProcedure(ClassRecord *c) {
    if (c->methods.size() < c->procCapacity)
        return true;
    // Doubles the capacity with a floor of 8: 0 becomes 8, 8 becomes 16.
    size_t capacity = std::max<size_t>(2 * c->procCapacity, 8);
    auto *procs = new (std::nothrow) veqMethodProc *[capacity]();
    if (procs == nullptr)
        return false;
    // Only the used positions are copied; the remainder of the new array stays zeroed.
    std::copy(c->procs, c->procs + c->methods.size(), procs);
    c->procs = procs;
    c->procCapacity = capacity;
    // Table entries point into the old array and must be moved to the new one.
    pointEntries(c);
    return true;
}

// Appends a method that the class's block already has (a sister taking up
// what its class added since it was made).
bool appendShared(ClassRecord *c, Method *m, veqMethodProc *procedure, ClassRecord *supplier) {
    if (!reserveProcedure(c))
        return false;
    // The new method goes at the end, inside the sister's copy of its class's own block, which is
    // always the last block.
    size_t position = c->methods.size();
    c->methods.push_back(m);
    c->suppliers.push_back(supplier);
    __atomic_store_n(&c->procs[position], procedure, __ATOMIC_RELEASE);
    // Extending that last block is also what lets catchUp's loop end.
    ++c->blocks.back().length;
    // Indexed by the method's plain name, as in inherit.
    c->byName[m->name].add(static_cast<uint32_t>(position));
    return true;
}

// Brings a sister's copy of its class's own block up to the class's: the
// methods the class added since, each with the class's procedure.
bool catchUp(ClassRecord *s) {
    const ClassRecord *c = s->sisterOf;
    const Block &own = c->blocks.back();
    // Each pass appends one method and grows the sister's block by one. For example, with the
    // class at 5 and the sister at 3, the methods at own.start+3 and own.start+4 are taken up.
    while (s->blocks.back().length < own.length) {
        size_t from = own.start + s->blocks.back().length;
        Method *m = c->methods[from];
        // pastStubs gives the sister a procedure that is not a redispatch stub. The supplier is
        // copied from the class.
        if (!appendShared(s, m, pastStubs(c, m, c->procs[from]), c->suppliers[from]))
            return false;
    }
    return true;
}

// The position in a sister of a method that its class introduced, or -1.
long shareWithSister(ClassRecord *s, const char *id) {
    ClassRecord *c = s->sisterOf;
    long at = findMethod(c, id);
    // Only methods the class introduced itself are shared. Inherited ones were copied when the
    // sister was made, so a lookup that missed them misses here too.
    if (at < 0 || c->methods[static_cast<size_t>(at)]->intro != c || !catchUp(s))
        return -1;
    // positionIn goes through the sister's table, whose entry for c points at the sister's own
    // procs.
    return positionIn(s, c->methods[static_cast<size_t>(at)]);
}

// Lays out the parts: the first parent's layout, then each further parent's
// parts not yet present, then the class's own.
void layOut(ClassRecord *c) {
    // An object starts with its method-table pointer, so data begins just after it.
    size_t end = sizeof(MethodTable *);
    if (!c->parents.empty()) {
        // The first parent's parts keep their offsets, so its layout is a prefix of this one.
        c->parts = c->parents[0]->parts;
        end = c->parents[0]->dataEnd;
    }
    for (size_t p = 1; p < c->parents.size(); ++p) {
        for (const DataPart &part : c->parents[p]->parts) {
            // Parts are deduplicated by owner, so an ancestor reached through several parents gets
            // one part.
            bool present = std::any_of(c->parts.begin(), c->parts.end(),
                                       [&](const DataPart &d) { return d.owner == part.owner; });
            if (present)
                continue;
            ClassRecord *owner = part.owner;
            // For example, with end at 20 and alignment 8, the part goes at 24 and end becomes 24
            // plus the owner's dataSize.
            size_t offset = roundUp(end, alignmentOf(owner));
            c->parts.push_back({owner, static_cast<intptr_t>(offset)});
            end = offset + static_cast<size_t>(owner->dataSize);
        }
    }
    size_t offset = roundUp(end, alignmentOf(c));
    c->parts.push_back({c, static_cast<intptr_t>(offset)});
    c->dataEnd = offset + static_cast<size_t>(c->dataSize);
    // The instance alignment is at least pointer size and at least that of every part. A dataEnd
    // of 36 with alignment 8 gives an instanceSize of 40.
    size_t alignment = sizeof(void *);
    for (const DataPart &part : c->parts)
        alignment = std::max(alignment, alignmentOf(part.owner));
    c->instanceSize = roundUp(c->dataEnd, alignment);
}

// Hands the parents' methods down: the first parent's in its order, then
// each further parent's blocks not yet present. The first parent that has a
// method supplies its procedure.
bool inherit(ClassRecord *c, long maxNewMethods) {
    std::vector<Block> blocks;
    std::vector<veqMethodProc *> procs;
    // Indexed by introducer serial. Every parent was added before c, so each block's introducer
    // has a serial below c's.
    std::vector<char> present(c->serial + 1, 0);
    // Room for every method the class will have, so that building it does
    // not grow its lists method by method.
    size_t expected = static_cast<size_t>(std::max(maxNewMethods, 0L));
    for (ClassRecord *p : c->parents)
        expected += p->methods.size();
    c->methods.reserve(expected);
    c->suppliers.reserve(expected);
    procs.reserve(expected);
    c->byName.reserve(expected);
    c->introduced.reserve(static_cast<size_t>(std::max(maxNewMethods, 0L)));
    for (ClassRecord *p : c->parents) {
        for (const Block &b : p->blocks) {
            // A block already taken from an earlier parent is skipped, so the first parent
            // carrying a block supplies its procedures and suppliers.
            if (present[b.intro->serial])
                continue;
            present[b.intro->serial] = 1;
            // The block's start is renumbered to its position in c's method order.
            blocks.push_back({b.intro, static_cast<uint32_t>(c->methods.size()), b.length});
            for (uint32_t i = 0; i < b.length; ++i) {
                c->methods.push_back(p->methods[b.start + i]);
                procs.push_back(p->procs[b.start + i]);
                c->suppliers.push_back(p->suppliers[b.start + i]);
            }
        }
    }
    // c's own block starts empty and always stays last. addMethod and appendShared extend it.
    blocks.push_back({c, static_cast<uint32_t>(c->methods.size()), 0});
    c->blocks = std::move(blocks);
    // With 10 inherited methods and maxNewMethods 3, the capacity is 14. Once it is full,
    // reserveProcedure grows it.
    c->procCapacity = c->methods.size() + static_cast<size_t>(std::max(maxNewMethods, 0L)) + 1;
    c->procs = new (std::nothrow) veqMethodProc *[c->procCapacity]();
    if (c->procs == nullptr)
        return false;
    std::copy(procs.begin(), procs.end(), c->procs);
    for (size_t i = 0; i < c->methods.size(); ++i)
        c->byName[c->methods[i]->name].add(static_cast<uint32_t>(i));
    return true;
}

bool makeTable(ClassRecord *c) {
    // One entry per serial up to and including c's. A class made later has a serial at or above
    // numEntries, which positionIn checks.
    size_t entries = c->serial + 1;
    size_t bytes = kEntriesOffset + entries * sizeof(TableEntry);
    void *memory = ::operator new(bytes, std::nothrow);
    if (memory == nullptr)
        return false;
    // Zeroing leaves a null block and a zero offset for every class that is not a part or an
    // ancestor.
    std::memset(memory, 0, bytes);
    c->table = static_cast<MethodTable *>(memory);
    c->table->classObject = c->classObject;
    c->table->record = c;
    c->table->numEntries = entries;
    for (const DataPart &part : c->parts)
        c->table->entries[part.owner->serial].dataOffset = part.offset;
    // Runs after parts have set their offsets. A sister's entry then copies its class's offset and
    // block.
    pointEntries(c);
    return true;
}

} // namespace

ClassRecord *recordBySerial(uint32_t serial) {
    // A chunk not yet allocated, or a slot not yet stored, gives nullptr.
    ClassRecord **slots = g_recordChunks[serial / kRecordChunk].load(std::memory_order_acquire);
    return slots != nullptr ? __atomic_load_n(&slots[serial % kRecordChunk], __ATOMIC_ACQUIRE) : nullptr;
}

void reportNotAClass(const char *unit, int line) {
    VEQError(VEQERROR_NotAClass, unit, line);
}

void linkRecord(VEQAny *classObject, ClassRecord *c) {
    c->classObject = classObject;
    // The table caches the class object, so both copies must change together.
    c->table->classObject = classObject;
    if (ClassRecord **cell = recordCell(classObject))
        *cell = c;
}

ClassRecord *makeClass(VEQAny *classObject, const char *name, const std::vector<ClassRecord *> &parents,
                       long dataSize, long dataAlignment, long maxNewMethods, unsigned long inheritVars,
                       long majorVersion, long minorVersion) {
    ClassRecord **cell = classObject != nullptr ? recordCell(classObject) : nullptr;
    // A class object that already has a record returns that record, and the other arguments are
    // not used.
    if (cell != nullptr && *cell != nullptr)
        return *cell;
    auto *c = new (std::nothrow) ClassRecord;
    // delete of a null pointer does nothing. A record that addRecord refused is freed before it
    // gets a serial.
    if (c == nullptr || !addRecord(c)) {
        delete c;
        VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
        return nullptr;
    }
    c->classObject = classObject;
    c->name = name != nullptr ? name : "";
    c->plainName = std::string(lastComponent(c->name));
    c->parents = parents;
    c->inheritVars = inheritVars;
    c->majorVersion = majorVersion;
    c->minorVersion = minorVersion;
    // A negative size becomes 0, and an alignment below 1 becomes 1.
    c->dataSize = std::max(dataSize, 0L);
    c->dataAlignment = std::max(dataAlignment, 1L);
    if (!parents.empty()) {
        // Allocation procedures come from the first parent only.
        c->classAllocate = parents[0]->classAllocate;
        c->classDeallocate = parents[0]->classDeallocate;
    }
    // Must come before makeTable, which writes each part's offset.
    layOut(c);
    // Order matters here: inherit builds blocks and procs, makeTable points entries at them, and
    // the data thunk is keyed by the serial.
    if (!inherit(c, maxNewMethods) || !makeTable(c) || (c->dataToken = makeDataThunk(c->serial, 0)) == nullptr ||
        !setUpSpecials(c)) {
        // The record keeps its serial number; nothing refers to it.
        VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
        return nullptr;
    }
    // The cell is set only on success, so a later makeClass for the same object builds again.
    if (cell != nullptr)
        *cell = c;
    return c;
}

Method *addMethod(ClassRecord *c, const char *id, const char *descriptor, veqMethodProc *procedure,
                  veqMethodPtr redispatchStub, veqMethodPtr applyStub, const MethodLayout &layout, long flags) {
    if (id == nullptr) {
        VEQError(VEQERROR_BadArgument, "veqclass", __LINE__);
        return nullptr;
    }
    long known = findMethod(c, id);
    // A sister shares its class's tokens: it takes up a method that its
    // class has, and introduces none of its own.
    if (known < 0 && c->sisterOf != nullptr) {
        known = shareWithSister(c, id);
        if (known < 0) {
            VEQError(VEQERROR_NoSuchMethod, "veqclass", __LINE__);
            return nullptr;
        }
    }
    if (known >= 0) {
        // For a method the class already has, only the procedure changes; the descriptor, stubs,
        // layout and flags passed in are not used.
        setProcedure(c, static_cast<size_t>(known), procedure);
        return c->methods[static_cast<size_t>(known)];
    }
    auto m = std::unique_ptr<Method>(new (std::nothrow) Method);
    if (m == nullptr || !reserveProcedure(c)) {
        VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
        return nullptr;
    }
    Block &own = c->blocks.back();
    m->intro = c;
    // The method's index within c's own block. Because introduced grows in the same order,
    // methodOfToken finds it at introduced[index].
    m->index = own.length;
    m->name = std::string(lastComponent(id));
    // Without a descriptor, one is built as "::" + class name + "::" + method name.
    m->descriptor = descriptor != nullptr ? descriptor : "::" + c->name + "::" + m->name;
    m->flags = flags;
    m->redispatchStub = redispatchStub;
    m->applyStub = applyStub;
    m->layout = layout;
    // These point into the method's own strings, which are not changed after this.
    m->idText = m->name.data();
    m->descriptorText = m->descriptor.data();
    // With every kPlanInline bit set, the apply-stub pointer's bits are stored as the inline plan.
    if ((flags & kPlanInline) == kPlanInline) {
        auto value = reinterpret_cast<uintptr_t>(applyStub);
        std::memcpy(m->inlinePlan, &value, sizeof value);
    }
    m->token = makeMethodThunk(c->serial, m->index, layout.resultInMemory);
    // On this return, unique_ptr frees m. The procedure array may already have grown, which is
    // harmless.
    if (m->token == nullptr) {
        VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
        return nullptr;
    }
    size_t position = c->methods.size();
    c->methods.push_back(m.get());
    c->suppliers.push_back(c);
    c->procs[position] = procedure;
    ++own.length;
    c->byName[m->name].add(static_cast<uint32_t>(position));
    c->introduced.push_back(std::move(m));
    // Each sister made from c takes up the new method. If one fails, the error is reported but the
    // method is still returned.
    for (ClassRecord *s : c->sistersMade)
        if (!catchUp(s))
            VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
    return c->introduced.back().get();
}

long findMethod(const ClassRecord *c, const char *id) {
    if (id == nullptr)
        return -1;
    std::string_view text(id);
    std::string_view name = lastComponent(text);
    std::string_view qualifier;
    if (name.size() < text.size()) {
        // The qualifier is what precedes the name, less the two-character separator: for A::B::m
        // it is A::B.
        qualifier = text.substr(0, text.size() - name.size() - 2);
        if (qualifier.starts_with("::"))
            qualifier.remove_prefix(2);
    }
    auto found = c->byName.find(name);
    if (found == c->byName.end())
        return -1;
    const Positions &positions = found->second;
    if (qualifier.empty()) {
        // lastFound is recorded only for a bare name, not for one that has a qualifier.
        if (name.size() == text.size())
            c->lastFound.store(positions[0], std::memory_order_relaxed);
        return positions[0];
    }
    // A qualifier that names the introducer picks that method's first position.
    for (size_t i = 0; i < positions.size(); ++i)
        if (namedBy(c->methods[positions[i]]->intro, qualifier))
            return positions[i];
    // A class between the introducer and this one may name it too.
    for (const DataPart &part : c->parts) {
        if (!namedBy(part.owner, qualifier))
            continue;
        for (size_t i = 0; i < positions.size(); ++i)
            if (descendsFrom(part.owner, c->methods[positions[i]]->intro))
                return positions[i];
    }
    return -1;
}

Method *methodOfToken(const void *token) {
    // Only method thunks count. The thunk's serial and index select the introducer's introduced
    // entry.
    const ThunkRecord *r = thunkRecord(token, kMethodThunk);
    if (r == nullptr)
        return nullptr;
    ClassRecord *intro = recordBySerial(r->classSerial);
    return intro != nullptr && r->index < intro->introduced.size() ? intro->introduced[r->index].get() : nullptr;
}

void setProcedure(ClassRecord *c, size_t position, veqMethodProc *procedure) {
    const Method *m = c->methods[position];
    // Installing a redispatch stub changes neither the supplier nor any sister, so each sister
    // keeps the real procedure it holds.
    if (!isRedispatchStub(m, procedure)) {
        c->suppliers[position] = c;
        for (ClassRecord *s : c->sistersMade) {
            long at = positionIn(s, m);
            if (at < 0)
                continue;
            s->suppliers[static_cast<size_t>(at)] = c;
            // Each sister that holds the method gets the same procedure at its own position.
            __atomic_store_n(&s->procs[at], procedure, __ATOMIC_RELEASE);
        }
    }
    __atomic_store_n(&c->procs[position], procedure, __ATOMIC_RELEASE);
}

long positionIn(const ClassRecord *c, const Method *m) {
    const MethodTable *t = c->table;
    // An introducer made after c's table cannot be an ancestor of c.
    if (m == nullptr || m->intro->serial >= t->numEntries)
        return -1;
    veqMethodProc **block = __atomic_load_n(&t->entries[m->intro->serial].block, __ATOMIC_ACQUIRE);
    if (block == nullptr)
        return -1;
    // The block's offset from procs plus the method's index gives the position. The check on
    // methods rejects an entry that does not lead back to m.
    long at = static_cast<long>(block - c->procs) + static_cast<long>(m->index);
    return at >= 0 && static_cast<size_t>(at) < c->methods.size() && c->methods[static_cast<size_t>(at)] == m ? at
                                                                                                               : -1;
}

ClassRecord *makeSister(ClassRecord *c, VEQAny *object, const std::string &name) {
    ClassRecord **cell = object != nullptr ? recordCell(object) : nullptr;
    // The object must have a cell, and that cell must hold no record yet.
    if (cell == nullptr || *cell != nullptr) {
        VEQError(VEQERROR_NotAClass, "veqclass", __LINE__);
        return nullptr;
    }
    auto *s = new (std::nothrow) ClassRecord;
    if (s == nullptr || !addRecord(s)) {
        delete s;
        VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
        return nullptr;
    }
    s->classObject = object;
    s->name = name;
    s->plainName = std::string(lastComponent(name));
    s->sisterOf = c;
    s->parents = c->parents;
    s->inheritVars = c->inheritVars;
    s->majorVersion = c->majorVersion;
    s->minorVersion = c->minorVersion;
    s->dataSize = c->dataSize;
    s->dataAlignment = c->dataAlignment;
    // The sister copies its class's layout, data tokens and method order, so objects of either
    // class have the same shape.
    s->parts = c->parts;
    s->dataEnd = c->dataEnd;
    s->instanceSize = c->instanceSize;
    s->classAllocate = c->classAllocate;
    s->classDeallocate = c->classDeallocate;
    s->protectedDataOffset = c->protectedDataOffset;
    s->dataToken = c->dataToken;
    s->protectedDataToken = c->protectedDataToken;
    s->methods = c->methods;
    s->suppliers = c->suppliers;
    s->blocks = c->blocks;
    s->byName = c->byName;
    s->ready = true;
    // Always leaves room for at least one more method.
    s->procCapacity = std::max(c->procCapacity, c->methods.size() + 1);
    s->procs = new (std::nothrow) veqMethodProc *[s->procCapacity]();
    // makeTable points the sister's entries into s->procs, and its own serial's entry at the entry
    // of c.
    if (s->procs == nullptr || !makeTable(s) || !copySpecials(s, c)) {
        VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
        return nullptr;
    }
    for (size_t i = 0; i < c->methods.size(); ++i)
        s->procs[i] = pastStubs(c, c->methods[i], c->procs[i]);
    try {
        // Recorded so that addMethod and setProcedure keep this sister in step with c.
        c->sistersMade.push_back(s);
    } catch (const std::bad_alloc &) {
        VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
        return nullptr;
    }
    *cell = s;
    return s;
}

} // namespace veqk
