// Container: the list of the definitions defined directly inside a
// container, loaded from its contents directory and kept in memory; the
// lookups over it by kind and by simple name, the descriptions of its
// members and the changes of the list. Walks into nested containers enter
// each container once, so a directory that names its own container ends.
#include <algorithm>
#include <cstring>

#define VEQ_SourceUnit "containr"
#define Container_Class_Source
#include "containr.xih"

#include "irdefs.h"
#include "irsave.h"

#include "ircommon.h"
#include "veqtc.h"

namespace {

constexpr unsigned long kContentsRoom = 10;
// The smallest stored entry: IID, kind and a null name.
constexpr uint64_t kSmallestEntry = 4 + 4 + 5;

void trace(const char *method) { ContainerMethodDebug("Container", method); }

Container_ContentsList *newContentsList(unsigned long room) {
    return reinterpret_cast<Container_ContentsList *>(irNewSequence(sizeof(Container_ContentsEntry), room));
}

void freeContentsList(Container_ContentsList *list) {
    if (!list)
        return;
    for (unsigned long i = 0; i < list->_length; ++i)
        VEQFree(list->_buffer[i].name);
    VEQFree(list->_buffer);
    VEQFree(list);
}

bool selectsEveryKind(const char *limitType) { return limitType && std::strcmp(limitType, "all") == 0; }

// Kinds whose definitions hold definitions of their own.
bool nestsDefinitions(octet kind) { return kind == 3 || kind == 4 || kind == 6; }

// The stored directory at iid as a new list; NULL when it cannot be read,
// is no directory or runs past its record. A save checks it again before it
// overwrites or frees it.
Container_ContentsList *readDirectory(SubRepository *file, FILE *stream, uint32_t iid) {
    uint32_t length = 0;
    char *record = irReadRecord(file, stream, iid, &length);
    if (!record || length < 12) {
        VEQFree(record);
        return nullptr;
    }
    Container_ContentsList *list = nullptr;
    char *end = record + length;
    int32_t tag, count;
    char *pos = getIntFromBuf(getIntFromBuf(record + 4, &tag), &count);
    if (tag != IR_TAG_DIRECTORY || count < 0 || uint64_t(count) * kSmallestEntry > uint64_t(end - pos))
        pos = nullptr;
    if (pos)
        list = newContentsList(static_cast<unsigned long>(count));
    for (int32_t i = 0; list && i < count; ++i) {
        int32_t entryIid, kind;
        char *name;
        pos = getIntFromBufBounded(pos, end, &entryIid);
        pos = pos ? getIntFromBufBounded(pos, end, &kind) : nullptr;
        pos = pos ? getStringFromBufBounded(pos, end, &name) : nullptr;
        char *copy = nullptr;
        if (pos && name) {
            size_t size = std::strlen(name) + 1;
            if ((copy = static_cast<char *>(VEQMalloc(size))))
                std::memcpy(copy, name, size);
        }
        if (!pos || (name && !copy)) {
            freeContentsList(list);
            list = nullptr;
            break;
        }
        list->_buffer[i] = {static_cast<uint32_t>(entryIid), nullptr, copy, static_cast<octet>(kind & 0xFF)};
        list->_length = static_cast<unsigned long>(i) + 1;
    }
    // Only a directory read whole may be overwritten or freed by a save.
    if (list)
        irNoteRecord(file, iid, record, length);
    VEQFree(record);
    return list;
}

} // namespace

// Brings the contents of a container without changes of its own to the
// directory now stored at iid: entries that stay keep the objects they
// had. A container whose list is changed, or whose entries hold uses for a
// deletion, keeps its list, as does one whose new directory cannot be read.
bool irRefreshContents(Container *container, Environment *ev, uint32_t iid) {
    ContainerData &c = *ContainerGetData(container);
    if (c.dirdirtybit)
        return false;
    Container_ContentsList *old = c.mycontents;
    for (unsigned long i = 0; old && i < old->_length; ++i)
        if (old->_buffer[i].obj && irEntryHoldsUse(old->_buffer[i].obj))
            return false;
    Container_ContentsList *fresh = nullptr;
    if (iid == 0) {
        fresh = newContentsList(kContentsRoom);
    } else {
        SubRepository *file = irFileOf(ev, container);
        fresh = readDirectory(file, irStreamOf(ev, file), iid);
    }
    if (!fresh)
        return false;
    for (unsigned long i = 0; i < fresh->_length; ++i) {
        Container_ContentsEntry &entry = fresh->_buffer[i];
        for (unsigned long j = 0; old && j < old->_length; ++j)
            if (old->_buffer[j].iid == entry.iid && old->_buffer[j].kind == entry.kind && old->_buffer[j].obj) {
                entry.obj = old->_buffer[j].obj;
                break;
            }
    }
    freeContentsList(old);
    c.mycontents = fresh;
    c.iidDirectory = iid;
    return true;
}

// A definition stands for an entry only when it is of the entry's kind and
// defined in this container: a damaged directory never hands out another
// container's member, nor the container itself.
Contained *irEntryObject(Environment *ev, Container *container, Container_ContentsEntry *entry) {
    if (entry->obj)
        return entry->obj;
    SubRepository *file = irFileOf(ev, container);
    if (!file || !ContainedClassData.newDef)
        return nullptr;
    Contained *member = reinterpret_cast<veqTD_Contained_newDef>(ContainedClassData.newDef)(
        ev, irAs<Container>(file), static_cast<long>(entry->iid));
    if (!member || member->veqGetClass() != irClassOfKind(entry->kind) ||
        member->_get_defined_in_obj(ev) != container)
        return nullptr;
    return entry->obj = member;
}

// --- Initialisation, destruction, dumps -----------------------------------

VEQ_Scope void VEQLINK conr_veqDefaultInit(Container *veqSelf, veqInitCtrl *ctrl)
{
    ContainerData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    ContainerMethodDebug("Container", "veqDefaultInit");
    Container_BeginInitializer_veqDefaultInit;
    Container_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    *veqThis = ContainerData{};
}

VEQ_Scope void VEQLINK conr_veqDestruct(Container *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    ContainerData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("conr_veqDestruct");
    Container_BeginDestructor;
    freeContentsList(veqThis->mycontents);
    veqThis->mycontents = nullptr;
    Container_EndDestructor;
}

VEQ_Scope void VEQLINK conr_veqDumpSelf(Container *veqSelf, long level)
{
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK conr_veqDumpSelfInt(Container *veqSelf, long level)
{
    trace("conr_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    IRWalk walk(veqSelf);
    Container_parent_VEQObject_veqDumpSelfInt(veqSelf, level);
    Container_ContentsList *list = ContainerGetData(veqSelf)->mycontents;
    if (!list || list->_length == 0 || irIsSuppressed(env.get(), veqSelf))
        return;
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("contains %ld item%s:\n", static_cast<long>(list->_length), list->_length == 1 ? "" : "s");
    for (unsigned long i = 0; (list = ContainerGetData(veqSelf)->mycontents) && i < list->_length; ++i) {
        Contained *member = irEntryObject(env.get(), veqSelf, &list->_buffer[i]);
        if (member && walk.firstVisit(member))
            member->veqDumpSelf(level);
    }
}

// --- Lookups ------------------------------------------------------------------

VEQ_Scope _IDL_SEQUENCE_Contained VEQLINK conr_contents(Container *veqSelf, Environment *ev, string limit_type,
                                                        boolean exclude_inherited)
{
    trace("conr_contents");
    IRCritical critical;
    _IDL_SEQUENCE_Contained result = {0, 0, nullptr};
    veqSelf->internalNameLookup(ev, nullptr, &result, 1, limit_type, exclude_inherited, FALSE);
    return result;
}

VEQ_Scope _IDL_SEQUENCE_Contained VEQLINK conr_lookup_name(Container *veqSelf, Environment *ev, string search_name,
                                                           long levels_to_search, string limit_type,
                                                           boolean exclude_inherited)
{
    trace("conr_lookup_name");
    _IDL_SEQUENCE_Contained result = {0, 0, nullptr};
    if (!search_name)
        return result;
    IRCritical critical;
    veqSelf->internalNameLookup(ev, search_name, &result, levels_to_search == 1 ? 1 : -1, limit_type,
                                exclude_inherited, FALSE);
    return result;
}

VEQ_Scope _IDL_SEQUENCE_Container_ContentsDescription VEQLINK conr_describe_contents(Container *veqSelf,
                                                                                    Environment *ev,
                                                                                    string limit_type,
                                                                                    boolean exclude_inherited,
                                                                                    long max_returned_objs)
{
    trace("conr_describe_contents");
    IRCritical critical;
    _IDL_SEQUENCE_Contained members = veqSelf->contents(ev, limit_type, exclude_inherited);
    long most = std::max(max_returned_objs, -1L);
    unsigned long count = most == -1 ? members._length : std::min(members._length, static_cast<unsigned long>(most));
    auto *descriptions = static_cast<Container_ContentsDescription *>(
        VEQMalloc(std::max(count, 1UL) * sizeof(Container_ContentsDescription)));
    if (!descriptions)
        count = 0;
    for (unsigned long i = 0; i < count; ++i) {
        Contained_Description d = members._buffer[i]->describe(ev);
        descriptions[i] = {members._buffer[i], d.name, d.value};
    }
    for (unsigned long i = count; i < members._length; ++i)
        members._buffer[i]->decrementUseCount(ev);
    VEQFree(members._buffer);
    return {count, count, descriptions};
}

VEQ_Scope void VEQLINK conr_internalNameLookup(Container *veqSelf, Environment *ev, string search_name,
                                               _IDL_SEQUENCE_Contained *result, long depth, string limit_type,
                                               boolean, boolean enclosing)
{
    trace("conr_internalNameLookup");
    IRWalk walk(veqSelf);
    bool everyKind = selectsEveryKind(limit_type);
    octet wanted = everyKind ? IR_KIND_UNKNOWN : irKindFromClassName(limit_type);
    // The list itself may be replaced while members are materialised.
    ContainerData &c = *ContainerGetData(veqSelf);
    for (unsigned long i = 0;; ++i) {
        Container_ContentsList *list = c.mycontents;
        if (!list || i >= list->_length)
            return;
        Container_ContentsEntry *entry = &list->_buffer[i];
        octet kind = entry->kind;
        bool named = !search_name || (entry->name && entry->name[0] == search_name[0] &&
                                      std::strcmp(search_name, entry->name) == 0);
        if (named && (everyKind || kind == wanted)) {
            irAddToObjectList(result, ev, irEntryObject(ev, veqSelf, entry));
            if (search_name && depth == 1)
                return;
        }
        if (!search_name || depth != -1 || !nestsDefinitions(kind))
            continue;
        list = c.mycontents;
        Contained *member = list && i < list->_length ? irEntryObject(ev, veqSelf, &list->_buffer[i]) : nullptr;
        if (irIsContainer(member) && walk.firstVisit(member))
            irAs<Container>(member)->internalNameLookup(ev, search_name, result, depth, limit_type, TRUE, enclosing);
    }
}

// --- Changes of the list --------------------------------------------------------

VEQ_Scope void VEQLINK conr_addToContents(Container *veqSelf, Environment *ev, Contained *definition)
{
    trace("conr_addToContents");
    if (!definition)
        return;
    ContainerData &c = *ContainerGetData(veqSelf);
    if (!c.mycontents && !(c.mycontents = newContentsList(kContentsRoom)))
        return;
    Container_ContentsList *list = c.mycontents;
    if (list->_length >= list->_maximum) {
        Container_ContentsList *grown = newContentsList(list->_maximum + kContentsRoom);
        if (!grown)
            return;
        if (list->_length)
            std::memcpy(grown->_buffer, list->_buffer, list->_length * sizeof(Container_ContentsEntry));
        grown->_length = list->_length;
        VEQFree(list->_buffer);
        VEQFree(list);
        c.mycontents = list = grown;
    }
    const char *name = definition->_get_name(ev);
    char *copy = nullptr;
    if (name) {
        size_t size = std::strlen(name) + 1;
        if (!(copy = static_cast<char *>(VEQMalloc(size))))
            return;
        std::memcpy(copy, name, size);
    }
    list->_buffer[list->_length++] = {static_cast<unsigned long>(definition->_get_iid(ev)), definition, copy,
                                      irKindOf(definition)};
    c.dirdirtybit = TRUE;
    definition->incrementUseCount(ev);
    irSetEntryHoldsUse(definition, true);
}

VEQ_Scope void VEQLINK conr_removeFromContents(Container *veqSelf, Environment *ev, Contained *definition)
{
    trace("conr_removeFromContents");
    ContainerData &c = *ContainerGetData(veqSelf);
    Container_ContentsList *list = c.mycontents;
    if (!list)
        return;
    c.dirdirtybit = TRUE;
    if (!definition)
        return;
    auto iid = static_cast<unsigned long>(definition->_get_iid(ev));
    for (unsigned long i = 0; i < list->_length; ++i) {
        if (list->_buffer[i].iid != iid)
            continue;
        Contained *held = list->_buffer[i].obj;
        VEQFree(list->_buffer[i].name);
        list->_buffer[i] = list->_buffer[list->_length - 1];
        --list->_length;
        // Released last: the release may clear entries of this list. An
        // entry that only cached its object gives back no use, which would
        // be its holder's.
        if (held && irEntryHoldsUse(held)) {
            irSetEntryHoldsUse(held, false);
            held->veqFree();
        }
        return;
    }
}

// --- The container part of fixed records and the directory -------------------------

VEQ_Scope long VEQLINK conr_getContainerFixedPersistentSize(Container *, Environment *)
{
    trace("conr_getContainerFixedPersistentSize");
    return 4;
}

VEQ_Scope string VEQLINK conr_putContainerDataInFixedBuf(Container *veqSelf, Environment *, string buffer)
{
    trace("conr_putContainerDataInFixedBuf");
    return putIntInBuf(buffer, static_cast<int32_t>(ContainerGetData(veqSelf)->iidDirectory));
}

VEQ_Scope string VEQLINK conr_getContainerDataFromFixedBuf(Container *veqSelf, Environment *ev, string buffer,
                                                           string end)
{
    trace("conr_getContainerDataFromFixedBuf");
    int32_t directory;
    char *pos = getIntFromBufBounded(buffer, end, &directory);
    if (!pos)
        return nullptr;
    ContainerGetData(veqSelf)->iidDirectory = static_cast<uint32_t>(directory);
    veqSelf->restoreContents(ev);
    return pos;
}

VEQ_Scope unsigned long VEQLINK conr__get_iidDirectory(Container *veqSelf, Environment *)
{
    trace("conr__get_iidDirectory");
    return ContainerGetData(veqSelf)->iidDirectory;
}

VEQ_Scope void VEQLINK conr__set_iidDirectory(Container *veqSelf, Environment *, unsigned long iidDirectory)
{
    trace("conr__set_iidDirectory");
    ContainerData &c = *ContainerGetData(veqSelf);
    c.iidDirectory = iidDirectory;
    c.dirdirtybit = TRUE;
}

namespace {
// A new directory whose write was held back and never reached the file:
// the container has none again (its fixed record is written anew) and
// keeps its change flag, and the block is given back.
void takeBackDirectory(IRSession *session, const IRRecovery &recovery) {
    auto *container = static_cast<Container *>(recovery.owner);
    ContainerData &c = *ContainerGetData(container);
    uint32_t block = recovery.blocks[0];
    if (static_cast<uint32_t>(c.iidDirectory) == block) {
        c.iidDirectory = 0;
        if (irIsContained(container)) {
            IRPrivateEnv env;
            irAs<Contained>(container)->fixedDirty(env.get());
        }
    }
    c.dirdirtybit = TRUE;
    irSessionGiveBack(session, block);
}
} // namespace

// Within the save of its file: rewritten in place when it keeps its length,
// else written to a new block (or dropped when empty); the owner settles
// the old block once it has written the record that points at the new
// one. The change flag is the owner's. Called on its own, the file is
// saved.
VEQ_Scope void VEQLINK conr_saveContents(Container *veqSelf, Environment *ev)
{
    trace("conr_saveContents");
    SubRepository *file = irFileOf(ev, veqSelf);
    IRSession *session = file ? irSessionOf(file) : nullptr;
    if (!session) {
        irSaveFile(file, ev);
        return;
    }
    if (!irSessionWrites(session))
        return;
    ContainerData &c = *ContainerGetData(veqSelf);
    uint32_t size;
    IRRecordAction action = irPlanDirectory(veqSelf, ev, irSessionStream(session), &size);
    auto before = static_cast<uint32_t>(c.iidDirectory);
    if (action == IRRecordAction::None)
        return;
    if (action == IRRecordAction::Drop) {
        c.iidDirectory = 0;
        irSessionDirectoryWritten(session, veqSelf, before, 0, false);
        return;
    }
    auto *record = static_cast<char *>(VEQMalloc(size));
    if (!record) {
        irSessionFailed(session, veqSelf);
        return;
    }
    uint32_t after = action == IRRecordAction::New ? irSessionAllocate(session, size) : before;
    if (after == 0) {
        irSessionFailed(session, veqSelf);
        VEQFree(record);
        return;
    }
    const Container_ContentsList *list = c.mycontents;
    char *pos = putIntInBuf(record, static_cast<int32_t>(size));
    pos = putIntInBuf(pos, IR_TAG_DIRECTORY);
    pos = putIntInBuf(pos, static_cast<int32_t>(list->_length));
    for (unsigned long i = 0; i < list->_length; ++i) {
        pos = putIntInBuf(pos, static_cast<int32_t>(list->_buffer[i].iid));
        pos = putIntInBuf(pos, list->_buffer[i].kind);
        pos = putStringInBuf(pos, list->_buffer[i].name);
    }
    // A new directory of a container that had none is reached only through
    // its owner's record, written after it: its write may be held back, and
    // is taken back should it never reach the file.
    IRRecovery recovery{takeBackDirectory, veqSelf, {after, 0}, 0};
    bool written = before == 0 ? irSessionWriteUnreached(session, after, record, &recovery)
                               : irSessionWrite(session, after, record);
    VEQFree(record);
    if (!written) {
        irSessionFailed(session, veqSelf);
        if (after != before)
            irSessionDiscard(session, after);
        return;
    }
    c.iidDirectory = after;
    irSessionDirectoryWritten(session, veqSelf, before, after, after != before);
}

VEQ_Scope void VEQLINK conr_restoreContents(Container *veqSelf, Environment *ev)
{
    trace("conr_restoreContents");
    ContainerData &c = *ContainerGetData(veqSelf);
    freeContentsList(c.mycontents);
    c.mycontents = nullptr;
    if (c.iidDirectory == 0) {
        c.mycontents = newContentsList(kContentsRoom);
        return;
    }
    SubRepository *file = irFileOf(ev, veqSelf);
    if (c.iidDirectory <= UINT32_MAX)
        c.mycontents = readDirectory(file, irStreamOf(ev, file), static_cast<uint32_t>(c.iidDirectory));
}

VEQ_Scope long VEQLINK conr_getContentsSize(Container *veqSelf, Environment *)
{
    trace("conr_getContentsSize");
    const Container_ContentsList *list = ContainerGetData(veqSelf)->mycontents;
    if (!list || list->_length == 0)
        return 0;
    long size = 12 + 8 * static_cast<long>(list->_length);
    for (unsigned long i = 0; i < list->_length; ++i)
        size += getStringBufSize(list->_buffer[i].name);
    return size;
}

// Every member deletes itself, the last first, each taking its entry with
// it; a member that cannot be had or does not leave ends the walk. The
// directory's record goes with the deletion's end.
VEQ_Scope void VEQLINK conr_deleteContainerFromIR(Container *veqSelf, Environment *ev)
{
    trace("conr_deleteContainerFromIR");
    IRDeletion deletion(veqSelf, ev);
    if (!deletion.proceeds())
        return;
    ContainerData &c = *ContainerGetData(veqSelf);
    // Each entry holds a use of its member through the walk, which the
    // member's removal from the list gives back.
    for (unsigned long i = c.mycontents ? c.mycontents->_length : 0; i-- > 0;) {
        Container_ContentsList *list = c.mycontents;
        if (!list || i >= list->_length)
            continue;
        Contained *member = irEntryObject(ev, veqSelf, &list->_buffer[i]);
        if (member && !irEntryHoldsUse(member)) {
            member->incrementUseCount(ev);
            irSetEntryHoldsUse(member, true);
        }
    }
    for (Container_ContentsList *list; (list = c.mycontents) && list->_length > 0;) {
        unsigned long length = list->_length;
        Contained *member = list->_buffer[length - 1].obj;
        if (!member)
            break;
        member->deleteFromIR(ev);
        if (!(list = c.mycontents) || list->_length >= length)
            break;
    }
    deletion.retire(static_cast<uint32_t>(c.iidDirectory));
    c.iidDirectory = 0;
}

bool irCarryEntry(Container *container, Environment *ev, uint32_t oldIid, Contained *definition,
                  IRCarried *carried) {
    Container_ContentsList *list = ContainerGetData(container)->mycontents;
    Container_ContentsEntry *entry = nullptr;
    for (unsigned long i = 0; list && i < list->_length && !entry; ++i)
        if (list->_buffer[i].iid == oldIid)
            entry = &list->_buffer[i];
    if (!entry)
        return false;
    carried->kind = entry->kind;
    auto iid = static_cast<unsigned long>(definition->_get_iid(ev));
    const char *name = definition->_get_name(ev);
    bool renamed = entry->name && name ? std::strcmp(entry->name, name) != 0 : entry->name != name;
    carried->changed = entry->iid != iid || renamed;
    if (!carried->changed)
        return true;
    char *copy = nullptr;
    if (name) {
        size_t size = std::strlen(name) + 1;
        if ((copy = static_cast<char *>(VEQMalloc(size))))
            std::memcpy(copy, name, size);
    }
    // The former name goes to the caller, for the index pair it names.
    if (copy || !name) {
        carried->formerName = entry->name;
        entry->name = copy;
    } else if (entry->name) {
        size_t size = std::strlen(entry->name) + 1;
        if ((carried->formerName = static_cast<char *>(VEQMalloc(size))))
            std::memcpy(carried->formerName, entry->name, size);
    }
    entry->iid = iid;
    entry->obj = definition;
    ContainerGetData(container)->dirdirtybit = TRUE;
    return true;
}

VEQ_Scope boolean VEQLINK conr__get_dirdirtybit(Container *veqSelf, Environment *)
{
    trace("conr__get_dirdirty");
    return ContainerGetData(veqSelf)->dirdirtybit;
}

VEQ_Scope void VEQLINK conr__set_dirdirtybit(Container *veqSelf, Environment *, boolean dirdirtybit)
{
    trace("conr__set_dirdirty");
    ContainerGetData(veqSelf)->dirdirtybit = dirdirtybit;
}

VEQ_Scope void VEQLINK conr_gatherSubclasses(Container *, Environment *, string, _IDL_SEQUENCE_Contained *)
{
    trace("conr_gatherSubclasses");
}

VEQ_Scope Container_ContentsList *VEQLINK conr__get_mycontents(Container *veqSelf, Environment *)
{
    trace("conr__get_mycontents");
    return ContainerGetData(veqSelf)->mycontents;
}

VEQ_Scope void VEQLINK conr__set_mycontents(Container *veqSelf, Environment *, Container_ContentsList *mycontents)
{
    trace("conr__set_mycontents");
    ContainerData &c = *ContainerGetData(veqSelf);
    c.mycontents = mycontents;
    c.dirdirtybit = TRUE;
}
