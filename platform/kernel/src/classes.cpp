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
constexpr size_t kRecordChunks = 4096;
std::atomic<ClassRecord **> g_recordChunks[kRecordChunks];
uint32_t g_recordCount = 0;

bool addRecord(ClassRecord *record) {
    size_t chunk = g_recordCount / kRecordChunk;
    if (chunk >= kRecordChunks)
        return false;
    ClassRecord **slots = g_recordChunks[chunk].load(std::memory_order_acquire);
    if (slots == nullptr) {
        slots = new (std::nothrow) ClassRecord *[kRecordChunk]();
        if (slots == nullptr)
            return false;
        g_recordChunks[chunk].store(slots, std::memory_order_release);
    }
    record->serial = g_recordCount;
    __atomic_store_n(&slots[g_recordCount % kRecordChunk], record, __ATOMIC_RELEASE);
    ++g_recordCount;
    return true;
}

size_t roundUp(size_t n, size_t a) {
    return a > 1 ? (n + a - 1) / a * a : n;
}

size_t alignmentOf(const ClassRecord *c) {
    return c->dataAlignment > 0 ? static_cast<size_t>(c->dataAlignment) : 1;
}

// Where a class object keeps its record: its part of VEQClass's data.
ClassRecord **recordCell(VEQAny *classObject) {
    const MethodTable *table = *reinterpret_cast<MethodTable **>(classObject);
    if (kClassSerial >= table->numEntries || table->entries[kClassSerial].block == nullptr)
        return nullptr;
    return reinterpret_cast<ClassRecord **>(reinterpret_cast<char *>(classObject) +
                                            table->entries[kClassSerial].dataOffset);
}

bool namedBy(const ClassRecord *c, std::string_view qualifier) {
    return qualifier == c->name || qualifier == c->plainName;
}

// Points every ancestor's entry of the table at its block in procs.
void pointEntries(ClassRecord *c) {
    for (const Block &b : c->blocks)
        c->table->entries[b.intro->serial].block = c->procs + b.start;
}

// Room for one more procedure; an array outgrown stays allocated, since a
// call may be reading it.
bool reserveProcedure(ClassRecord *c) {
    if (c->methods.size() < c->procCapacity)
        return true;
    size_t capacity = std::max<size_t>(2 * c->procCapacity, 8);
    auto *procs = new (std::nothrow) veqMethodProc *[capacity]();
    if (procs == nullptr)
        return false;
    std::copy(c->procs, c->procs + c->methods.size(), procs);
    c->procs = procs;
    c->procCapacity = capacity;
    pointEntries(c);
    return true;
}

// Lays out the parts: the first parent's layout, then each further parent's
// parts not yet present, then the class's own.
void layOut(ClassRecord *c) {
    size_t end = sizeof(MethodTable *);
    if (!c->parents.empty()) {
        c->parts = c->parents[0]->parts;
        end = c->parents[0]->dataEnd;
    }
    for (size_t p = 1; p < c->parents.size(); ++p) {
        for (const DataPart &part : c->parents[p]->parts) {
            bool present = std::any_of(c->parts.begin(), c->parts.end(),
                                       [&](const DataPart &d) { return d.owner == part.owner; });
            if (present)
                continue;
            ClassRecord *owner = part.owner;
            size_t offset = roundUp(end, alignmentOf(owner));
            c->parts.push_back({owner, static_cast<intptr_t>(offset)});
            end = offset + static_cast<size_t>(owner->dataSize);
        }
    }
    size_t offset = roundUp(end, alignmentOf(c));
    c->parts.push_back({c, static_cast<intptr_t>(offset)});
    c->dataEnd = offset + static_cast<size_t>(c->dataSize);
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
    std::vector<char> present(c->serial + 1, 0);
    for (ClassRecord *p : c->parents) {
        for (const Block &b : p->blocks) {
            if (present[b.intro->serial])
                continue;
            present[b.intro->serial] = 1;
            blocks.push_back({b.intro, static_cast<uint32_t>(c->methods.size()), b.length});
            for (uint32_t i = 0; i < b.length; ++i) {
                c->methods.push_back(p->methods[b.start + i]);
                procs.push_back(p->procs[b.start + i]);
            }
        }
    }
    blocks.push_back({c, static_cast<uint32_t>(c->methods.size()), 0});
    c->blocks = std::move(blocks);
    c->procCapacity = c->methods.size() + static_cast<size_t>(std::max(maxNewMethods, 0L)) + 1;
    c->procs = new (std::nothrow) veqMethodProc *[c->procCapacity]();
    if (c->procs == nullptr)
        return false;
    std::copy(procs.begin(), procs.end(), c->procs);
    for (size_t i = 0; i < c->methods.size(); ++i)
        c->byName[c->methods[i]->name].push_back(static_cast<uint32_t>(i));
    return true;
}

bool makeTable(ClassRecord *c) {
    size_t entries = c->serial + 1;
    size_t bytes = kEntriesOffset + entries * sizeof(TableEntry);
    void *memory = ::operator new(bytes, std::nothrow);
    if (memory == nullptr)
        return false;
    std::memset(memory, 0, bytes);
    c->table = static_cast<MethodTable *>(memory);
    c->table->classObject = c->classObject;
    c->table->record = c;
    c->table->numEntries = entries;
    pointEntries(c);
    for (const DataPart &part : c->parts)
        c->table->entries[part.owner->serial].dataOffset = part.offset;
    return true;
}

} // namespace

ClassRecord *recordBySerial(uint32_t serial) {
    ClassRecord **slots = g_recordChunks[serial / kRecordChunk].load(std::memory_order_acquire);
    return slots != nullptr ? __atomic_load_n(&slots[serial % kRecordChunk], __ATOMIC_ACQUIRE) : nullptr;
}

ClassRecord *recordOf(VEQAny *classObject) {
    if (classObject == nullptr)
        return nullptr;
    ClassRecord **cell = recordCell(classObject);
    return cell != nullptr ? *cell : nullptr;
}

void linkRecord(VEQAny *classObject, ClassRecord *c) {
    c->classObject = classObject;
    c->table->classObject = classObject;
    if (ClassRecord **cell = recordCell(classObject))
        *cell = c;
}

ClassRecord *makeClass(VEQAny *classObject, const char *name, const std::vector<ClassRecord *> &parents,
                       long dataSize, long dataAlignment, long maxNewMethods, unsigned long inheritVars,
                       long majorVersion, long minorVersion) {
    ClassRecord **cell = classObject != nullptr ? recordCell(classObject) : nullptr;
    if (cell != nullptr && *cell != nullptr)
        return *cell;
    auto *c = new (std::nothrow) ClassRecord;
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
    c->dataSize = std::max(dataSize, 0L);
    c->dataAlignment = std::max(dataAlignment, 1L);
    if (!parents.empty()) {
        c->classAllocate = parents[0]->classAllocate;
        c->classDeallocate = parents[0]->classDeallocate;
    }
    layOut(c);
    if (!inherit(c, maxNewMethods) || !makeTable(c) || (c->dataToken = makeDataThunk(c->serial, 0)) == nullptr ||
        !setUpSpecials(c)) {
        // The record keeps its serial number; nothing refers to it.
        VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
        return nullptr;
    }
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
    if (known >= 0) {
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
    m->index = own.length;
    m->name = std::string(lastComponent(id));
    m->descriptor = descriptor != nullptr ? descriptor : "::" + c->name + "::" + m->name;
    m->flags = flags;
    m->redispatchStub = redispatchStub;
    m->applyStub = applyStub;
    m->layout = layout;
    m->token = makeMethodThunk(c->serial, m->index, layout.resultInMemory);
    if (m->token == nullptr) {
        VEQError(VEQERROR_NoMemory, "veqclass", __LINE__);
        return nullptr;
    }
    size_t position = c->methods.size();
    c->methods.push_back(m.get());
    c->procs[position] = procedure;
    ++own.length;
    c->byName[m->name].push_back(static_cast<uint32_t>(position));
    c->introduced.push_back(std::move(m));
    return c->introduced.back().get();
}

long findMethod(const ClassRecord *c, const char *id) {
    if (id == nullptr)
        return -1;
    std::string_view text(id);
    std::string_view name = lastComponent(text);
    std::string_view qualifier;
    if (name.size() < text.size()) {
        qualifier = text.substr(0, text.size() - name.size() - 2);
        if (qualifier.starts_with("::"))
            qualifier.remove_prefix(2);
    }
    auto found = c->byName.find(name);
    if (found == c->byName.end())
        return -1;
    const std::vector<uint32_t> &positions = found->second;
    if (qualifier.empty())
        return positions.front();
    for (uint32_t p : positions)
        if (namedBy(c->methods[p]->intro, qualifier))
            return p;
    // A class between the introducer and this one may name it too.
    for (const DataPart &part : c->parts) {
        if (!namedBy(part.owner, qualifier))
            continue;
        for (uint32_t p : positions)
            if (descendsFrom(part.owner, c->methods[p]->intro))
                return p;
    }
    return -1;
}

Method *methodOfToken(const void *token) {
    const ThunkRecord *r = thunkRecord(token, kMethodThunk);
    if (r == nullptr)
        return nullptr;
    ClassRecord *intro = recordBySerial(r->classSerial);
    return intro != nullptr && r->index < intro->introduced.size() ? intro->introduced[r->index].get() : nullptr;
}

void setProcedure(ClassRecord *c, size_t position, veqMethodProc *procedure) {
    __atomic_store_n(&c->procs[position], procedure, __ATOMIC_RELEASE);
}

} // namespace veqk
