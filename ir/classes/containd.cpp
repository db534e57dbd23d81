// Contained: what every definition shares (names, identifier, enclosing
// definition, modifiers, file, IID, reference list), the common part of
// its records, and the life of definition objects: materialisation from a
// stored record once per file, creation in a container, use counts and
// release. Materialisation refuses what could hand out a wrong object: an
// enclosing record that cannot be read or is no container, and a chain of
// enclosing IIDs that loops or runs longer than the file has records.
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#define VEQ_SourceUnit "containd"
#define Contained_Class_Source
#include "containd.xih"

#include "irdefs.h"
#include "irsave.h"

#include "ircommon.h"
#include "veqtc.h"

// The modifier list is the common routines' list, field for field.
static_assert(sizeof(Contained_veqModifier) == sizeof(IRModifier));
static_assert(offsetof(Contained_veqModifier, value) == offsetof(IRModifier, value));
static_assert(sizeof(Contained_veqModifierList) == sizeof(IRModifierList));
static_assert(offsetof(Contained_veqModifierList, _buffer) == offsetof(IRModifierList, _buffer));

namespace {

constexpr unsigned long kReferenceListRoom = 10;

void trace(const char *method) { ContainedMethodDebug("Contained", method); }

IRModifierList *asModifiers(Contained_veqModifierList *list) { return reinterpret_cast<IRModifierList *>(list); }

char *copyText(const char *text) {
    if (!text)
        return nullptr;
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(VEQMalloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

void freeReferenceList(ContainedData &d) {
    if (!d.reference_list)
        return;
    VEQFree(d.reference_list->_buffer);
    VEQFree(d.reference_list);
    d.reference_list = nullptr;
}

Contained_ReferenceList *newReferenceList(unsigned long room) {
    return reinterpret_cast<Contained_ReferenceList *>(irNewSequence(sizeof(Contained_ReferenceEntry), room));
}

struct BlockFree {
    void operator()(char *block) const { VEQFree(block); }
};
using Block = std::unique_ptr<char, BlockFree>;

// A whole record read through a file's stream, in a block of the kernel
// allocator; empty when it cannot be read. The reader notes it once it found
// it sound (irNoteRecord): a save checks it again before it overwrites or
// frees it, and will not touch a record that was never sound.
Block readRecord(SubRepository *file, FILE *stream, uint32_t iid, uint32_t *length) {
    return Block(irReadRecord(file, stream, iid, length));
}

// A stored fixed record, as far as the materialisation needs it before any
// object is made.
struct FixedRecord {
    uint32_t iid = 0;
    uint32_t length = 0;
    int32_t kind = 0;
    uint32_t definedIn = 0;
    Block block;
};

// The records of a materialisation, innermost first: the chain of
// enclosing definitions not in memory, each read or parked. Most chains are
// a few links long and stay in place.
struct Link {
    FixedRecord record;
    Contained *parked = nullptr;
};
class Chain {
public:
    Link &push() {
        ++size_;
        return size_ <= kLocal ? local_[size_ - 1] : more_.emplace_back();
    }
    Link &operator[](size_t i) { return i < kLocal ? local_[i] : more_[i - kLocal]; }
    size_t size() const { return size_; }

private:
    static constexpr size_t kLocal = 4;
    Link local_[kLocal];
    std::vector<Link> more_;
    size_t size_ = 0;
};

bool readFixedRecord(SubRepository *file, FILE *stream, uint32_t iid, FixedRecord *record) {
    record->iid = iid;
    record->block = readRecord(file, stream, iid, &record->length);
    if (!record->block || record->length < IR_BLOCK_HEAD)
        return false;
    char *pos = record->block.get() + 4;
    char *end = record->block.get() + record->length;
    char *name;
    int32_t reserved = 0, definedIn = 0;
    pos = getIntFromBufBounded(pos, end, &record->kind);
    pos = pos ? getStringFromBufBounded(pos, end, &name) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &reserved) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &definedIn) : nullptr;
    record->definedIn = static_cast<uint32_t>(definedIn);
    if (pos)
        irNoteRecord(file, iid, record->block.get(), record->length);
    return pos != nullptr;
}

// Raises (by one) or lowers the use counts of a definition and of every
// definition enclosing it, as a materialisation gives them and its undoing
// takes them back; nothing is destroyed, for the enclosing definitions were
// in memory before, whatever their counts.
void chainUse(Contained *enclosing, int change) {
    for (Contained *up = enclosing; irIsContained(up); up = irAs<Contained>(ContainedGetData(up)->defined_in_obj)) {
        ContainedData &u = *ContainedGetData(up);
        if (change > 0)
            ++u.use_count;
        else if (u.use_count > 0)
            --u.use_count;
        irDumpUseList(irAs<SubRepository>(u.repository));
    }
}

// Destroys an object whose materialisation or creation failed, with the
// uses its materialisation gave the definitions enclosing it.
void discard(Contained *object) {
    ContainedData &d = *ContainedGetData(object);
    Container *enclosing = d.defined_in_obj;
    d.defined_in_obj = nullptr;
    d.use_count = 0;
    Contained_parent_VEQObject_veqFree(object);
    if (irIsContained(enclosing))
        chainUse(irAs<Contained>(enclosing), -1);
}

// Makes the object of one stored record whose enclosing definitions are in
// memory already.
Contained *materialise(Environment *ev, SubRepository *file, const FixedRecord &record) {
    VEQClass *cls = irClassOfKind(record.kind);
    Contained *object = cls ? irAs<Contained>(cls->veqNew()) : nullptr;
    if (!irIsContained(object))
        return nullptr;
    ContainedData &d = *ContainedGetData(object);
    d.fixed_size = record.length;
    d.iid = record.iid;
    object->_set_repository(ev, irAs<Container>(file));
    char *start = record.block.get();
    if (!object->getDataFromFixedBuf(ev, start + IR_BLOCK_HEAD, start + record.length)) {
        discard(object);
        return nullptr;
    }
    file->addToUseList(ev, object);
    irNoteMaterialised(file, object);
    return object;
}

// Whether a definition whose last use goes may be parked rather than
// destroyed: read from a file, placed, holding no change of its own, and
// holding no use of others through its reference list, as a definition
// read afresh would.
bool parkable(Contained *self, const ContainedData &d, Environment *ev) {
    if (!d.defined_in_obj || d.iid == 0 || d.fixed_changed || d.variable_changed || d.reference_list_changed)
        return false;
    if (irIsContainer(self) && irAs<Container>(self)->_get_dirdirtybit(ev))
        return false;
    for (unsigned long i = 0; d.reference_list && i < d.reference_list->_length; ++i)
        if (d.reference_list->_buffer[i].obj)
            return false;
    return true;
}

// Hands out a parked definition again as its materialisation would: its
// enclosing definitions gain their uses, then it joins the use list. Its
// enclosing definition must be the one in memory for its enclosing IID,
// and its identifier must still follow from it; else it is destroyed and
// read afresh.
Contained *revive(Environment *ev, SubRepository *file, Contained *object, FILE *stream) {
    ContainedData &d = *ContainedGetData(object);
    auto iid = static_cast<uint32_t>(d.iid);
    irUnparkDefinition(file, object, iid);
    Container *expected = d.defined_in_iid == 0 ? irAs<Container>(file)
                                                : irAs<Container>(file->searchUseList(ev, d.defined_in_iid));
    if (!expected || d.defined_in_obj != expected) {
        irForgetDefinition(file, object, iid);
        Contained_parent_VEQObject_veqFree(object);
        FixedRecord record;
        if (!readFixedRecord(file, stream, iid, &record) || !irClassOfKind(record.kind))
            return nullptr;
        return materialise(ev, file, record);
    }
    if (d.defined_in_iid != 0) {
        Contained *enclosing = irAs<Contained>(d.defined_in_obj);
        const char *prefix = enclosing->_get_id(ev);
        size_t length = prefix ? std::strlen(prefix) : 0;
        if (!prefix || !d.id || !d.name || std::strncmp(d.id, prefix, length) != 0 ||
            std::strncmp(d.id + length, "::", 2) != 0 || std::strcmp(d.id + length + 2, d.name) != 0)
            object->_set_name(ev, d.name);
        chainUse(enclosing, +1);
    }
    file->addToUseList(ev, object);
    return object;
}

// Reads the reference list at the definition's reference_list_iid; without
// one the definition gets an empty list.
void loadReferenceList(Environment *ev, ContainedData &d) {
    freeReferenceList(d);
    if (d.reference_list_iid == 0) {
        d.reference_list = newReferenceList(kReferenceListRoom);
        return;
    }
    uint32_t length;
    auto *file = irAs<SubRepository>(d.repository);
    auto iid = static_cast<uint32_t>(d.reference_list_iid);
    Block block = readRecord(file, irStreamOf(ev, file), iid, &length);
    if (!block || length < 12)
        return;
    int32_t tag, count;
    char *pos = getIntFromBuf(block.get() + 4, &tag);
    pos = getIntFromBuf(pos, &count);
    if (tag != IR_TAG_REFERENCES || count < 0 || uint64_t{length} < 12 + 4 * uint64_t(count))
        return;
    irNoteRecord(file, iid, block.get(), length);
    Contained_ReferenceList *list = newReferenceList(static_cast<unsigned long>(count));
    if (!list)
        return;
    for (int32_t i = 0; i < count; ++i) {
        int32_t iid;
        pos = getIntFromBuf(pos, &iid);
        list->_buffer[i] = {static_cast<long>(static_cast<uint32_t>(iid)), nullptr};
    }
    list->_length = static_cast<unsigned long>(count);
    d.reference_list = list;
}

// Reads the variable record; one that cannot be read or is no variable
// record is ignored, one that belongs to another IID is marked for a record
// of the definition's own.
void loadVariableRecord(Environment *ev, Contained *self, ContainedData &d) {
    if (d.variable_iid == 0)
        return;
    uint32_t length;
    auto *file = irAs<SubRepository>(d.repository);
    auto iid = static_cast<uint32_t>(d.variable_iid);
    Block block = readRecord(file, irStreamOf(ev, file), iid, &length);
    if (!block || length < 16)
        return;
    int32_t tag, owner;
    getIntFromBuf(getIntFromBuf(block.get() + 4, &tag), &owner);
    if (tag != IR_TAG_VARIABLE)
        return;
    irNoteRecord(file, iid, block.get(), length);
    if (static_cast<uint32_t>(owner) != static_cast<uint32_t>(d.iid))
        self->variableDirty(ev);
    self->getDataFromVariableBuf(ev, block.get() + 16, block.get() + length);
}

void traceFreeing(Contained *self, const ContainedData &d) {
    if (irDebugOption('u') || irDebugOption('f'))
        veqPrintf("---Freeing object: %08lX, id: %s\n", reinterpret_cast<unsigned long>(self), d.id ? d.id : "");
}


// A record buffer from the kernel allocator, zero-filled.
Block recordBuffer(uint32_t size) { return Block(static_cast<char *>(VEQCalloc(1, size))); }

// Carries a written fixed record to what points at it: its entry in the
// enclosing directory (new IID, current name; the old pair leaves the
// index) and, when it moved, its use-list node, its members' enclosing IID
// and the reference lists that hold it. Each of them is written by the
// next round of the save.
void carryFixedRecord(Contained *self, ContainedData &d, SubRepository *file, IRSession *session, uint32_t oldIid,
                      Environment *ev) {
    IRCarried carried;
    if (irIsContainer(d.defined_in_obj) && irCarryEntry(d.defined_in_obj, ev, oldIid, self, &carried) &&
        carried.changed)
        irSessionIndexRemoval(session, carried.formerName, carried.kind, oldIid);
    VEQFree(carried.formerName);
    auto iid = static_cast<uint32_t>(d.iid);
    if (iid == oldIid)
        return;
    irUseListMoved(file, self, iid);
    if (irIsContainer(self))
        if (Container_ContentsList *list = irAs<Container>(self)->_get_mycontents(ev))
            for (unsigned long i = 0; i < list->_length; ++i)
                if (Contained *member = list->_buffer[i].obj) {
                    ContainedData &m = *ContainedGetData(member);
                    m.defined_in_iid = iid;
                    m.fixed_changed = TRUE;
                }
    for (auto *node = static_cast<IRUseNode *>(file->_get_uselist(ev)); node; node = node->next) {
        ContainedData &h = *ContainedGetData(node->def);
        for (unsigned long i = 0; h.reference_list && i < h.reference_list->_length; ++i)
            if (static_cast<uint32_t>(h.reference_list->_buffer[i].iid) == oldIid) {
                h.reference_list->_buffer[i].iid = iid;
                h.reference_list_changed = h.fixed_changed = TRUE;
            }
    }
}

// A fixed record written with its write held back, and the variable record
// and reference list written with it, that never reached the file: the
// definition keeps its change flags, points at no block of theirs (it
// pointed at none before), and the new blocks are given back.
constexpr uint32_t kVariableWritten = 1, kReferencesWritten = 2;

void takeBackRecords(IRSession *session, const IRRecovery &recovery) {
    ContainedData &d = *ContainedGetData(static_cast<Contained *>(recovery.owner));
    d.fixed_changed = TRUE;
    if (recovery.flags & kVariableWritten) {
        d.variable_changed = TRUE;
        d.variable_iid = 0;
    }
    if (recovery.flags & kReferencesWritten) {
        d.reference_list_changed = TRUE;
        d.reference_list_iid = 0;
    }
    for (uint32_t block : recovery.blocks)
        if (block != 0)
            irSessionGiveBack(session, block);
}

// Writes what the plan names: new blocks first, the variable record (owned
// by the fixed record's IID to come), the reference list, then the fixed
// record that points at them. A failure gives back the new blocks and
// leaves the definition and its flags as they were (a held write's failure,
// found later, is taken back at the session's end); TRUE only when memory
// for a buffer ran out.
boolean saveRecords(Contained *self, ContainedData &d, SubRepository *file, IRSession *session,
                    const IRRecordPlan &plan, Environment *ev) {
    auto oldFixed = static_cast<uint32_t>(d.iid);
    auto oldVariable = static_cast<uint32_t>(d.variable_iid);
    auto oldReferences = static_cast<uint32_t>(d.reference_list_iid);
    uint32_t fixedAt = oldFixed, variableAt = oldVariable, referencesAt = oldReferences;

    // The buffers before any block, so that running out of memory leaves
    // the file as it was.
    Contained_ReferenceList *list = d.reference_list;
    uint32_t fixedBytes = plan.fixed == IRRecordAction::InPlace ? static_cast<uint32_t>(d.fixed_size) : plan.fixedSize;
    Block variable = plan.variable != IRRecordAction::None ? recordBuffer(plan.variableSize) : nullptr;
    Block references = plan.referencesSize ? recordBuffer(plan.referencesSize) : nullptr;
    Block fixed = plan.fixed != IRRecordAction::None ? recordBuffer(fixedBytes) : nullptr;
    if ((plan.variable != IRRecordAction::None && !variable) || (plan.referencesSize && !references) ||
        (plan.fixed != IRRecordAction::None && !fixed))
        return TRUE;

    std::vector<uint32_t> fresh;
    auto allocate = [&](IRRecordAction action, uint32_t size, uint32_t *at) {
        if (action != IRRecordAction::New)
            return true;
        *at = irSessionAllocate(session, size);
        if (*at)
            fresh.push_back(*at);
        return *at != 0;
    };
    auto giveBack = [&] {
        for (uint32_t block : fresh)
            irSessionDiscard(session, block);
        return FALSE;
    };
    if (!allocate(plan.fixed, plan.fixedSize, &fixedAt) || !allocate(plan.variable, plan.variableSize, &variableAt) ||
        !allocate(plan.references, plan.referencesSize, &referencesAt))
        return giveBack();
    if (plan.references == IRRecordAction::Drop)
        referencesAt = 0;

    // Records going into blocks this process allocated and never wrote may
    // have their writes held back; the fixed record's too when its block is
    // such a block and no older record is replaced, so that a write that
    // never reaches the file is taken back by restoring what it changed.
    bool holdFixed = plan.fixed == IRRecordAction::InPlace && irSessionUnwritten(session, oldFixed) &&
                     (plan.variable == IRRecordAction::None || oldVariable == 0) &&
                     (plan.references == IRRecordAction::None || oldReferences == 0);
    auto added = [&](uint32_t at) { return at != oldVariable && at != oldReferences ? at : 0u; };
    auto writeInto = [&](uint32_t at, const char *record) {
        return plan.fixed != IRRecordAction::None ? irSessionWriteUnreached(session, at, record)
                                                  : irSessionWrite(session, at, record);
    };

    if (variable) {
        char *pos = putIntInBuf(variable.get(), static_cast<int32_t>(plan.variableSize));
        pos = putIntInBuf(pos, IR_TAG_VARIABLE);
        pos = putIntInBuf(pos, static_cast<int32_t>(fixedAt));
        pos = putIntInBuf(pos, 0);
        self->putDataInVariableBuf(ev, pos);
        if (!writeInto(variableAt, variable.get()))
            return giveBack();
    }
    if (references) {
        char *pos = putIntInBuf(references.get(), static_cast<int32_t>(plan.referencesSize));
        pos = putIntInBuf(pos, IR_TAG_REFERENCES);
        pos = putIntInBuf(pos, static_cast<int32_t>(list->_length));
        for (unsigned long i = 0; i < list->_length; ++i)
            pos = putIntInBuf(pos, static_cast<int32_t>(list->_buffer[i].iid));
        if (!writeInto(referencesAt, references.get()))
            return giveBack();
    }
    if (fixed) {
        d.variable_iid = variableAt;
        d.reference_list_iid = referencesAt;
        char *pos = putIntInBuf(fixed.get(), static_cast<int32_t>(fixedBytes));
        pos = putIntInBuf(pos, irKindOf(self));
        self->putDataInFixedBuf(ev, pos);
        IRRecovery recovery{takeBackRecords, self, {added(variableAt), added(referencesAt)},
                            (plan.variable != IRRecordAction::None ? kVariableWritten : 0u) |
                                (plan.references != IRRecordAction::None ? kReferencesWritten : 0u)};
        bool written = holdFixed ? irSessionWriteUnreached(session, fixedAt, fixed.get(), &recovery)
                                 : irSessionWrite(session, fixedAt, fixed.get());
        if (!written) {
            d.variable_iid = oldVariable;
            d.reference_list_iid = oldReferences;
            return giveBack();
        }
    }

    // Written: the flags go, and the blocks no longer reached are retired.
    if (plan.variable != IRRecordAction::None) {
        d.variable_changed = FALSE;
        if (variableAt != oldVariable)
            irSessionRetire(session, oldVariable);
        d.variable_iid = variableAt;
    }
    if (plan.references != IRRecordAction::None) {
        d.reference_list_changed = FALSE;
        if (referencesAt != oldReferences)
            irSessionRetire(session, oldReferences);
        d.reference_list_iid = referencesAt;
    }
    if (plan.fixed != IRRecordAction::None) {
        d.fixed_changed = FALSE;
        if (plan.fixed == IRRecordAction::New) {
            irSessionRetire(session, oldFixed);
            d.iid = fixedAt;
            d.fixed_size = plan.fixedSize;
        }
        carryFixedRecord(self, d, file, session, oldFixed, ev);
    }
    return FALSE;
}
} // namespace

veqir::IRDefinitionState veqir::irDefinitionState(Contained *definition) {
    const ContainedData &d = *ContainedGetData(definition);
    return {d.use_count,          d.fixed_size,          d.defined_in_iid,          d.variable_iid,
            d.reference_list_iid, d.fixed_changed != 0, d.variable_changed != 0, d.reference_list_changed != 0};
}

bool irEntryHoldsUse(Contained *definition) { return ContainedGetData(definition)->entry_use != 0; }

void irSetEntryHoldsUse(Contained *definition, bool holds) {
    ContainedGetData(definition)->entry_use = holds ? TRUE : FALSE;
}

void irDumpUseList(SubRepository *file) {
    if (!file || !irDebugOption('u'))
        return;
    IRPrivateEnv env;
    veqPrintf("In-use list:\n");
    for (auto *node = static_cast<IRUseNode *>(file->_get_uselist(env.get())); node; node = node->next)
        veqPrintf("  %08lX %03ld %06ld %s\n", reinterpret_cast<unsigned long>(node->def),
                  static_cast<long>(ContainedGetData(node->def)->use_count), static_cast<long>(node->iid),
                  node->idToken ? veqStringFromId(node->idToken) : "");
}

// --- Initialisation, destruction, dumps -----------------------------------

VEQ_Scope void VEQLINK cond_veqDefaultInit(Contained *veqSelf, veqInitCtrl *ctrl)
{
    ContainedData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    ContainedMethodDebug("Contained", "veqDefaultInit");
    Contained_BeginInitializer_veqDefaultInit;
    Contained_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    *veqThis = ContainedData{};
}

VEQ_Scope void VEQLINK cond_veqDestruct(Contained *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    ContainedData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("cond_veqDestruct");
    Contained_BeginDestructor;
    VEQFree(veqThis->id);
    VEQFree(veqThis->name);
    VEQFree(veqThis->veqModifiers._buffer);
    freeReferenceList(*veqThis);
    veqThis->id = veqThis->name = nullptr;
    veqThis->veqModifiers = {0, 0, nullptr};
    Contained_EndDestructor;
}

VEQ_Scope void VEQLINK cond_veqDumpSelf(Contained *veqSelf, long level)
{
    trace("cond_veqDumpSelf");
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK cond_veqDumpSelfInt(Contained *veqSelf, long level)
{
    trace("cond_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    ContainedData &d = *ContainedGetData(veqSelf);
    boolean suppressed = irIsSuppressed(env.get(), veqSelf);
    if (suppressed)
        veqPrintf("[suppressed]\n");
    else
        veqPrintf("\"%s\"\n", d.name ? d.name : "");
    Contained_parent_VEQObject_veqDumpSelfInt(veqSelf, level);
    if (std::getenv("VEQIR_DUMPALL")) {
        veqPrefixLevel(static_cast<int>(level));
        veqPrintf("offset: [%ld,%ld]\n", d.iid, d.variable_iid);
        veqPrefixLevel(static_cast<int>(level));
        veqPrintf("length: [%ld,%ld]\n", veqSelf->getFixedPersistentSize(env.get()),
                  veqSelf->getVariablePersistentSize(env.get()));
    }
    if (!suppressed) {
        veqPrefixLevel(static_cast<int>(level));
        veqPrintf("id:     %s\n", d.id ? d.id : "");
        irDumpModifiers(*asModifiers(&d.veqModifiers), level);
    }
}

// --- Names, identifiers, modifiers ------------------------------------------

VEQ_Scope string VEQLINK cond__get_name(Contained *veqSelf, Environment *)
{
    trace("cond__get_name");
    return ContainedGetData(veqSelf)->name;
}

VEQ_Scope void VEQLINK cond__set_name(Contained *veqSelf, Environment *ev, string name)
{
    trace("cond__set_name");
    if (!name)
        return;
    IRCritical critical;
    char *copy = copyText(name);
    if (!copy)
        return;
    veqSelf->_set_id(ev, copy);
    ContainedData &d = *ContainedGetData(veqSelf);
    VEQFree(d.name);
    d.name = copy;
}

VEQ_Scope string VEQLINK cond__get_id(Contained *veqSelf, Environment *)
{
    trace("cond__get_id");
    return ContainedGetData(veqSelf)->id;
}

// The enclosing definition's identifier, "::", the name; a definition at
// the root of its file (or not placed yet) has no identifier before "::".
VEQ_Scope void VEQLINK cond__set_id(Contained *veqSelf, Environment *ev, string name)
{
    trace("cond__set_id");
    if (!name)
        return;
    IRCritical critical;
    ContainedData &d = *ContainedGetData(veqSelf);
    const char *prefix = "";
    if (irIsContained(d.defined_in_obj))
        if (const char *enclosing = irAs<Contained>(d.defined_in_obj)->_get_id(ev))
            prefix = enclosing;
    size_t prefixLength = std::strlen(prefix), nameLength = std::strlen(name);
    auto *id = static_cast<char *>(VEQMalloc(prefixLength + 2 + nameLength + 1));
    if (!id)
        return;
    std::memcpy(id, prefix, prefixLength);
    std::memcpy(id + prefixLength, "::", 2);
    std::memcpy(id + prefixLength + 2, name, nameLength + 1);
    VEQFree(d.id);
    d.id = id;
}

VEQ_Scope string VEQLINK cond__get_defined_in(Contained *veqSelf, Environment *ev)
{
    trace("cond__get_defined_in");
    Container *enclosing;
    {
        IRCritical critical;
        enclosing = ContainedGetData(veqSelf)->defined_in_obj;
        if (!irIsContained(enclosing))
            return irRootId;
    }
    return irAs<Contained>(enclosing)->_get_id(ev);
}

VEQ_Scope void VEQLINK cond__set_defined_in(Contained *, Environment *, string)
{
    trace("cond__set_defined_in");
}

VEQ_Scope Contained_veqModifierList VEQLINK cond__get_veqModifiers(Contained *veqSelf, Environment *)
{
    trace("cond__get_veqModifiers");
    return ContainedGetData(veqSelf)->veqModifiers;
}

VEQ_Scope void VEQLINK cond__set_veqModifiers(Contained *veqSelf, Environment *, Contained_veqModifierList *list)
{
    trace("cond__set_veqModifiers");
    IRCritical critical;
    ContainedData &d = *ContainedGetData(veqSelf);
    IRModifierList given = list ? *asModifiers(list) : IRModifierList{0, 0, nullptr};
    if (irEqualModifiers(*asModifiers(&d.veqModifiers), given))
        return;
    IRModifierList copy;
    irCopyModifiers(&copy, &given);
    VEQFree(d.veqModifiers._buffer);
    *asModifiers(&d.veqModifiers) = copy;
    d.variable_changed = TRUE;
}

VEQ_Scope Container *VEQLINK cond__get_repository(Contained *veqSelf, Environment *)
{
    trace("cond__get_repository");
    return ContainedGetData(veqSelf)->repository;
}

VEQ_Scope void VEQLINK cond__set_repository(Contained *veqSelf, Environment *, Container *repository)
{
    trace("cond__set_repository");
    ContainedGetData(veqSelf)->repository = repository;
}

VEQ_Scope Contained_ReferenceList *VEQLINK cond__get_reference_list(Contained *veqSelf, Environment *)
{
    trace("cond__get_reference_list");
    return ContainedGetData(veqSelf)->reference_list;
}

VEQ_Scope void VEQLINK cond__set_reference_list(Contained *veqSelf, Environment *, Contained_ReferenceList *list)
{
    trace("cond__set_reference_list");
    ContainedData &d = *ContainedGetData(veqSelf);
    d.reference_list = list;
    d.fixed_changed = TRUE;
    d.reference_list_changed = TRUE;
}

VEQ_Scope long VEQLINK cond__get_iid(Contained *veqSelf, Environment *)
{
    trace("cond__get_iid");
    return ContainedGetData(veqSelf)->iid;
}

VEQ_Scope Container *VEQLINK cond__get_defined_in_obj(Contained *veqSelf, Environment *)
{
    trace("cond__get_defined_in_obj");
    return ContainedGetData(veqSelf)->defined_in_obj;
}

// --- Visibility and description ---------------------------------------------

VEQ_Scope _IDL_SEQUENCE_Container VEQLINK cond_within(Contained *veqSelf, Environment *ev)
{
    trace("cond_within");
    IRCritical critical;
    _IDL_SEQUENCE_Container result = {0, 0, nullptr};
    Container *enclosing = ContainedGetData(veqSelf)->defined_in_obj;
    if (!enclosing)
        return result;
    const char *className = enclosing->veqGetClassName();
    if (className && std::strcmp(className, "InterfaceDef") == 0) {
        irAddToObjectList(&result, ev, enclosing);
        // The derived interfaces, asked by name of the interface's class.
        using Subclasses = void VEQLINK(Container *, Environment *, _IDL_SEQUENCE_Container *);
        static veqId id = veqIdFromString("subclasses");
        VEQClass *cls = enclosing->veqGetClass();
        if (veqMethodPtr procedure = cls && id ? cls->veqLookupMethod(id) : nullptr)
            reinterpret_cast<Subclasses *>(procedure)(enclosing, ev, &result);
    } else if (irIsSubRepository(enclosing)) {
        irAddToObjectList(&result, ev, irAs<SubRepository>(enclosing)->_get_mainrepository(ev));
    } else {
        irAddToObjectList(&result, ev, enclosing);
    }
    return result;
}

VEQ_Scope Contained_Description VEQLINK cond_describe(Contained *, Environment *)
{
    trace("cond_describe");
    return Contained_Description{nullptr, {nullptr, nullptr}};
}

// --- Persistent form ---------------------------------------------------------

VEQ_Scope long VEQLINK cond_getFixedPersistentSize(Contained *veqSelf, Environment *)
{
    trace("cond_getFixedPersistentSize");
    return 8 + getStringBufSize(ContainedGetData(veqSelf)->name) + 16;
}

VEQ_Scope long VEQLINK cond_getVariablePersistentSize(Contained *veqSelf, Environment *)
{
    trace("cond_getVariablePersistentSize");
    return 16 + irModifiersBufSize(asModifiers(&ContainedGetData(veqSelf)->veqModifiers));
}

VEQ_Scope string VEQLINK cond_putDataInFixedBuf(Contained *veqSelf, Environment *, string buffer)
{
    trace("cond_putDataInFixedBuf");
    const ContainedData &d = *ContainedGetData(veqSelf);
    buffer = putStringInBuf(buffer, d.name);
    buffer = putIntInBuf(buffer, 0);
    buffer = putIntInBuf(buffer, static_cast<int32_t>(d.defined_in_iid));
    buffer = putIntInBuf(buffer, static_cast<int32_t>(d.reference_list_iid));
    return putIntInBuf(buffer, static_cast<int32_t>(d.variable_iid));
}

VEQ_Scope string VEQLINK cond_putDataInVariableBuf(Contained *veqSelf, Environment *, string buffer)
{
    trace("cond_putDataInVariableBuf");
    return irPutModifiers(buffer, asModifiers(&ContainedGetData(veqSelf)->veqModifiers));
}

VEQ_Scope string VEQLINK cond_getDataFromFixedBuf(Contained *veqSelf, Environment *ev, string buffer, string end)
{
    trace("cond_getDataFromFixedBuf");
    ContainedData &d = *ContainedGetData(veqSelf);
    char *name;
    int32_t reserved, definedIn, referenceList, variable;
    char *pos = getStringFromBufBounded(buffer, end, &name);
    pos = pos ? getIntFromBufBounded(pos, end, &reserved) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &definedIn) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &referenceList) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &variable) : nullptr;
    if (!pos)
        return nullptr;
    d.defined_in_iid = static_cast<uint32_t>(definedIn);
    d.reference_list_iid = static_cast<uint32_t>(referenceList);
    d.variable_iid = static_cast<uint32_t>(variable);

    if (d.defined_in_iid == 0) {
        d.defined_in_obj = d.repository;
    } else {
        Contained *enclosing = cond_newDef(ev, d.repository, d.defined_in_iid);
        if (!irIsContainer(enclosing))
            return nullptr;
        d.defined_in_obj = irAs<Container>(enclosing);
        chainUse(enclosing, +1);
    }
    veqSelf->_set_name(ev, name);
    loadReferenceList(ev, d);
    loadVariableRecord(ev, veqSelf, d);
    return pos;
}

VEQ_Scope string VEQLINK cond_getDataFromVariableBuf(Contained *veqSelf, Environment *, string buffer, string end)
{
    trace("cond_getDataFromVariableBuf");
    ContainedData &d = *ContainedGetData(veqSelf);
    VEQFree(d.veqModifiers._buffer);
    return irGetModifiers(buffer, end, asModifiers(&d.veqModifiers));
}

// Within the save of its file: the records the plan names, new blocks
// allocated and written before the fixed record that points at them, and
// the blocks they replace retired; a record that is not written keeps its
// flag. Called on its own, the definition's file is saved.
VEQ_Scope boolean VEQLINK cond_saveToIR(Contained *veqSelf, Environment *ev)
{
    trace("cond_saveToIR");
    ContainedData &d = *ContainedGetData(veqSelf);
    SubRepository *file = irIsSubRepository(d.repository) ? irAs<SubRepository>(d.repository) : nullptr;
    if (!file)
        return FALSE;
    IRSession *session = irSessionOf(file);
    if (!session) {
        irSaveFile(file, ev);
        return FALSE;
    }
    if (!irSessionWrites(session) || d.iid == 0)
        return FALSE;
    IRRecordPlan plan = irPlanRecords(veqSelf, ev, irSessionStream(session));
    if (plan.variable == IRRecordAction::None && plan.references == IRRecordAction::None &&
        plan.fixed == IRRecordAction::None)
        return FALSE;
    if (plan.unsaveable) {
        irSessionFailed(session);
        return FALSE;
    }
    return saveRecords(veqSelf, d, file, session, plan, ev);
}

VEQ_Scope void VEQLINK cond_fixedDirty(Contained *veqSelf, Environment *)
{
    trace("cond_fixedDirty");
    ContainedGetData(veqSelf)->fixed_changed = TRUE;
}

VEQ_Scope void VEQLINK cond_variableDirty(Contained *veqSelf, Environment *)
{
    trace("cond_variableDirty");
    ContainedGetData(veqSelf)->variable_changed = TRUE;
}

// --- Reference lists ---------------------------------------------------------

VEQ_Scope void VEQLINK cond_addToReferenceList(Contained *veqSelf, Environment *ev, Contained *definition)
{
    trace("cond_addToReferenceList");
    if (!definition)
        return;
    ContainedData &d = *ContainedGetData(veqSelf);
    if (!d.reference_list) {
        d.reference_list = newReferenceList(kReferenceListRoom);
        if (!d.reference_list)
            return;
    }
    Contained_ReferenceList *list = d.reference_list;
    if (list->_length >= list->_maximum) {
        Contained_ReferenceList *grown = newReferenceList(list->_maximum + kReferenceListRoom);
        if (!grown)
            return;
        if (list->_length)
            std::memcpy(grown->_buffer, list->_buffer, list->_length * sizeof(Contained_ReferenceEntry));
        grown->_length = list->_length;
        freeReferenceList(d);
        d.reference_list = list = grown;
    }
    list->_buffer[list->_length++] = {definition->_get_iid(ev), definition};
    d.fixed_changed = TRUE;
    d.reference_list_changed = TRUE;
    definition->incrementUseCount(ev);
}

VEQ_Scope void VEQLINK cond_removeFromReferenceList(Contained *veqSelf, Environment *ev, Contained *definition)
{
    trace("cond_removeFromReferenceList");
    ContainedData &d = *ContainedGetData(veqSelf);
    Contained_ReferenceList *list = d.reference_list;
    if (!list || !definition)
        return;
    long iid = definition->_get_iid(ev);
    for (unsigned long i = 0; i < list->_length; ++i) {
        if (list->_buffer[i].iid != iid)
            continue;
        if (Contained *held = list->_buffer[i].obj)
            held->decrementUseCount(ev);
        list->_buffer[i] = list->_buffer[list->_length - 1];
        --list->_length;
        d.fixed_changed = TRUE;
        d.reference_list_changed = TRUE;
        return;
    }
}

// --- Use counts and release ----------------------------------------------------

VEQ_Scope void VEQLINK cond_incrementUseCount(Contained *veqSelf, Environment *ev)
{
    trace("cond_incrementUseCount");
    ContainedData &d = *ContainedGetData(veqSelf);
    if (++d.use_count > 1 && irIsContained(d.defined_in_obj))
        irAs<Contained>(d.defined_in_obj)->incrementUseCount(ev);
    irDumpUseList(irAs<SubRepository>(d.repository));
}

VEQ_Scope void VEQLINK cond_decrementUseCount(Contained *veqSelf, Environment *ev)
{
    trace("cond_decrementUseCount");
    ContainedData &d = *ContainedGetData(veqSelf);
    if (d.use_count > 0 && --d.use_count > 0 && irIsContained(d.defined_in_obj))
        irAs<Contained>(d.defined_in_obj)->decrementUseCount(ev);
    irDumpUseList(irAs<SubRepository>(d.repository));
}

VEQ_Scope void VEQLINK cond_veqFree(Contained *veqSelf)
{
    trace("cond_veqFree");
    IRCritical critical;
    IRPrivateEnv env;
    ContainedData &d = *ContainedGetData(veqSelf);
    SubRepository *file = irIsSubRepository(d.repository) ? irAs<SubRepository>(d.repository) : nullptr;
    if (d.use_count > 0)
        --d.use_count;
    // Every entry that holds the object lets go of it: a damaged directory
    // may name one IID twice, and a pointer left behind would dangle.
    Container *enclosing = d.defined_in_obj;
    if (d.use_count == 0 && irIsContainer(enclosing))
        if (Container_ContentsList *list = enclosing->_get_mycontents(env.get()))
            for (unsigned long i = 0; i < list->_length; ++i)
                if (list->_buffer[i].obj == veqSelf)
                    list->_buffer[i].obj = nullptr;
    if (irIsContained(enclosing))
        irAs<Contained>(enclosing)->veqFree();
    if (d.use_count == 0) {
        traceFreeing(veqSelf, d);
        if (file)
            file->removeFromUseList(env.get(), veqSelf);
        auto iid = static_cast<uint32_t>(d.iid);
        bool parked = false;
        if (file && parkable(veqSelf, d, env.get())) {
            irDropParkedDefinitions(file, false);
            parked = irParkDefinition(file, veqSelf, iid);
        }
        if (!parked) {
            irForgetDefinition(file, veqSelf, iid);
            Contained_parent_VEQObject_veqFree(veqSelf);
        }
    }
    irDumpUseList(file);
}

void irDropParkedDefinitions(SubRepository *file, bool all) {
    IRCritical critical;
    irTakeParked(file, all, [](Contained *definition) { Contained_parent_VEQObject_veqFree(definition); });
}

VEQ_Scope void VEQLINK cond_forceFree(Contained *veqSelf, Environment *)
{
    trace("cond_forceFree");
    ContainedData &d = *ContainedGetData(veqSelf);
    d.use_count = 0;
    d.defined_in_obj = nullptr;
    veqSelf->veqFree();
}

VEQ_Scope void VEQLINK cond_freeUnreferenced(Contained *veqSelf, Environment *)
{
    trace("cond_freeUnreferenced");
    if (ContainedGetData(veqSelf)->use_count == 0)
        veqSelf->veqFree();
}

// The definition leaves its container, and its records and name-index
// pair go with the deletion's end; the object stays, with IID 0, as long
// as uses of it remain.
VEQ_Scope void VEQLINK cond_deleteFromIR(Contained *veqSelf, Environment *ev)
{
    trace("cond_deleteFromIR");
    IRDeletion deletion(veqSelf, ev);
    ContainedData &d = *ContainedGetData(veqSelf);
    if (!deletion.proceeds() || d.iid == 0)
        return;
    Container *enclosing = d.defined_in_obj;
    if (irIsContainer(enclosing)) {
        deletion.touch(enclosing);
        enclosing->removeFromContents(ev, veqSelf);
    }
    deletion.retire(static_cast<uint32_t>(d.reference_list_iid));
    d.reference_list_iid = 0;
    deletion.retire(static_cast<uint32_t>(d.variable_iid));
    d.variable_iid = 0;
    deletion.retire(static_cast<uint32_t>(d.iid));
    deletion.indexRemoval(d.name, irKindOf(veqSelf), static_cast<uint32_t>(d.iid));
    d.iid = 0;
}

// --- Materialisation and creation ----------------------------------------------

// The container's file; allocation comes before the definition is placed,
// so a failed allocation leaves nothing to undo: the object is not in the
// container, its file's use list or the enclosing definition's count, and
// keeps IID 0. A block the file cannot give (it cannot grow, a write
// failed) is reported as a save that could not be made is.
VEQ_Scope void VEQLINK cond_allocDef(Contained *veqSelf, Environment *ev, Container *container, string name)
{
    trace("cond_allocDef");
    container = irContainerForDefinitions(ev, container);
    SubRepository *file = irIsContainer(container) ? irFileOf(ev, container) : nullptr;
    if (!file)
        return;
    ContainedData &d = *ContainedGetData(veqSelf);
    bool atRoot = irIsSubRepository(container);
    d.defined_in_obj = container;
    d.repository = irAs<Container>(file);
    d.defined_in_iid = atRoot ? 0 : irAs<Contained>(container)->_get_iid(ev);
    veqSelf->_set_name(ev, name);
    long size = veqSelf->getFixedPersistentSize(ev);
    IRSubFile store(file);
    uint32_t iid = size > 0 && size <= UINT32_MAX ? irMalloc(&store, ev, static_cast<uint32_t>(size)) : 0;
    if (iid == 0) {
        d.defined_in_obj = nullptr;
        d.repository = nullptr;
        d.defined_in_iid = 0;
        if (ev->_major == NO_EXCEPTION)
            irRaiseFileError(ev, IR_OPEN_NOT_SAVED, file);
        return;
    }
    d.iid = iid;
    d.fixed_size = size;
    if (file->_get_allowUpdates(ev))
        irNoteAllocated(file, iid, static_cast<uint32_t>(size));
    if (!atRoot)
        irAs<Contained>(container)->incrementUseCount(ev);
    file->addToUseList(ev, veqSelf);
    container->addToContents(ev, veqSelf);
    d.fixed_changed = TRUE;
}

VEQ_Scope Contained *VEQLINK cond_newDef(Environment *ev, Container *container, long iid)
{
    trace("cond_newDef");
    SubRepository *file = irFileOf(ev, irContainerForDefinitions(ev, container));
    if (!file || iid <= 0 || iid > static_cast<long>(UINT32_MAX))
        return nullptr;
    if (Contained *found = file->searchUseList(ev, iid))
        return found;

    // The chain of enclosing records not in memory yet, read before any
    // object is made: it must end at the file's root or at a definition in
    // memory, within as many steps as the file can hold records.
    FILE *stream = irStreamOf(ev, file);
    uint64_t size;
    if (!irKnownFileSize(file, stream, &size))
        return nullptr;
    uint64_t most = size / IR_MIN_BLOCK + 1;
    // A definition parked in the file's present state stands for its record.
    Chain chain;
    IRVisited<uint32_t> seen;
    for (uint32_t at = static_cast<uint32_t>(iid); at != 0;) {
        if (!seen.insert(at) || chain.size() >= most)
            return nullptr;
        Link &link = chain.push();
        if ((link.parked = irParkedDefinition(file, stream, at))) {
            at = static_cast<uint32_t>(ContainedGetData(link.parked)->defined_in_iid);
        } else {
            if (!readFixedRecord(file, stream, at, &link.record) || !irClassOfKind(link.record.kind))
                return nullptr;
            at = link.record.definedIn;
        }
        if (at != 0 && file->searchUseList(ev, at))
            break;
    }
    // Outermost first, so that each finds its enclosing definition in memory.
    Contained *object = nullptr;
    for (size_t i = chain.size(); i-- > 0;) {
        Link &link = chain[i];
        if (!(object = link.parked ? revive(ev, file, link.parked, stream) : materialise(ev, file, link.record)))
            return nullptr;
    }
    return object;
}

VEQ_Scope Contained *VEQLINK cond_createDef(Environment *ev, VEQClass *cls, Container *container, string name)
{
    trace("cond_createDef");
    if (!cls || !container)
        return nullptr;
    VEQObject *made = cls->veqNew();
    if (!irIsContained(made)) {
        if (made)
            made->veqFree();
        return nullptr;
    }
    Contained *definition = irAs<Contained>(made);
    definition->allocDef(ev, container, name);
    if (definition->_get_iid(ev) == 0) {
        discard(definition);
        return nullptr;
    }
    definition->fixedDirty(ev);
    return definition;
}
