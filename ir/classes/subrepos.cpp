// SubRepository, one open IR file: opening or creating and validating it,
// the switch to update mode, the stale-index warning, lookups by scoped
// identifier, the use list of its definitions in memory, and its release.
// A file is created exclusively, so one that another process created in
// between is opened, never truncated; and the release removes only a file
// this process created that still holds nothing but what its own appends
// put there.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#define VEQ_SourceUnit "subrepos"
#define SubRepository_Class_Source
#include "subrepos.xih"

#include "irdefs.h"
#include "irsave.h"
#include "irtable.h"

#include "irindex.h"
#include "irindexfmt.h"
#include "veqtc.h"

namespace {

void trace(const char *method) { SubRepositoryMethodDebug("SubRepository", method); }

// The stale warning of the process: raised for the first stale index, then
// again only for a file other than the last one opened.
struct StaleWarning {
    bool armed = true;
    char *lastOpened = nullptr;
};
StaleWarning g_stale;

// Raises "::Repository::irOpenError" with the code and a copy of the name,
// all in one block; nothing when the block cannot be had.
void raiseOpenError(Environment *ev, int32_t code, const char *name) {
    if (!name)
        name = "";
    size_t length = std::strlen(name) + 1;
    auto *value = static_cast<IROpenError *>(VEQMalloc(sizeof(IROpenError) + length));
    if (!value)
        return;
    value->code = code;
    value->fileName = reinterpret_cast<char *>(value + 1);
    std::memcpy(value->fileName, name, length);
    veqSetException(ev, USER_EXCEPTION, IR_OPEN_ERROR, value);
}

void closeStreams(SubRepositoryData &s) {
    if (s.filehandle)
        std::fclose(static_cast<FILE *>(s.filehandle));
    if (s.hashhandle)
        std::fclose(static_cast<FILE *>(s.hashhandle));
    s.filehandle = s.hashhandle = nullptr;
}

// Raises the code, closes the streams and releases the object.
SubRepository *fail(Environment *ev, SubRepository *file, int32_t code, bool close) {
    SubRepositoryData &s = *SubRepositoryGetData(file);
    raiseOpenError(ev, code, s.filenameText);
    if (close)
        closeStreams(s);
    file->veqFree();
    return nullptr;
}

// The first step of the stale warning, at every open.
void rememberOpened(const char *name) {
    bool differs = !g_stale.lastOpened || std::strcmp(g_stale.lastOpened, name) != 0;
    if (g_stale.armed || differs) {
        size_t size = std::strlen(name) + 1;
        if (auto *copy = static_cast<char *>(VEQMalloc(size))) {
            std::memcpy(copy, name, size);
            VEQFree(g_stale.lastOpened);
            g_stale.lastOpened = copy;
        }
    }
    if (differs && !g_stale.armed)
        g_stale.armed = true;
}

// Opens the file's name index and raises the stale warning when it does not
// match the file; the index stays open either way.
void openIndex(Environment *ev, SubRepositoryData &s) {
    char header[IR_HEADER_SIZE];
    if (!irReadAt(static_cast<FILE *>(s.filehandle), 0, header, sizeof header))
        return;
    uint32_t number = irIndexWord(header + IR_HDR_INDEX_NUMBER);
    if (number == 0) {
        g_stale.armed = false;
        return;
    }
    s.createdHere = FALSE;
    char *indexName = irIndexFileName(s.filenameText, number);
    if (!indexName)
        return;
    s.hashhandle = irOpenShared(indexName, "rb+");
    char page[IR_INDEX_PAGE_SIZE];
    struct stat status;
    if (s.hashhandle && irReadAt(static_cast<FILE *>(s.hashhandle), 0, page, sizeof page)) {
        bool fresh = irStatFile(indexName, &status) == 0 &&
                     irIndexFreshness(header, page, &status, IRIndexRule::Open) == IRIndexVerdict::Fresh;
        if (!fresh && g_stale.armed) {
            g_stale.armed = false;
            raiseOpenError(ev, IR_OPEN_STALE_INDEX, s.filenameText);
        }
    }
    VEQFree(indexName);
}

// Removes a file this process created when it is still as this process
// left it: the same file, no root directory, and no block beyond what this
// process's own appends put there. Checked and removed under the save and
// allocator locks, so no other process's allocation can come in between;
// any doubt keeps the file.
void removeIfUntouched(SubRepositoryData &s) {
    struct stat created, opened, named;
    FILE *current = static_cast<FILE *>(s.filehandle);
    if (!current || fstat(fileno(current), &created) != 0)
        return;
    FILE *stream = irOpenShared(s.filenameText, "rb+");
    if (!stream)
        return;
    if (irLockForSave(stream) == 0) {
        if (irLockAllocator(stream) == 0) {
            uint64_t size;
            bool same = fstat(fileno(stream), &opened) == 0 && stat(s.filenameText, &named) == 0 &&
                        opened.st_dev == created.st_dev && opened.st_ino == created.st_ino &&
                        named.st_dev == created.st_dev && named.st_ino == created.st_ino;
            if (same && irGetRootIID(stream) == 0 && irFileSize(stream, &size) &&
                size == static_cast<uint64_t>(s.createdLength))
                std::remove(s.filenameText);
            irUnlockAllocator(stream);
        }
        irUnlockForSave(stream);
    }
    std::fclose(stream);
}

// Where the IIDs of a use list sit: per IID the number of nodes that hold
// it and, while that is one, the node. The list itself stays the record of
// order; an IID held by several nodes is searched in it as before.
struct UseSlot {
    IRUseNode *node;
    uint32_t count;
};
struct UseIndex {
    IRTable<uint32_t, UseSlot> slots;
    IRUseNode *head = nullptr;
};

// The node holding iid when only one does, walking the list for it.
IRUseNode *onlyNodeOf(SubRepositoryData &s, uint32_t iid) {
    for (auto *node = static_cast<IRUseNode *>(s.uselist); node; node = node->next)
        if (node->iid == iid)
            return node;
    return nullptr;
}

void indexNode(UseIndex &index, IRUseNode *node) {
    UseSlot &slot = index.slots[node->iid];
    slot.node = ++slot.count == 1 ? node : nullptr;
}

// One node less holds iid; when one is left, it is found again.
void unindexIid(SubRepositoryData &s, UseIndex &index, uint32_t iid) {
    UseSlot *slot = index.slots.find(iid);
    if (!slot)
        return;
    if (--slot->count == 0)
        index.slots.erase(iid);
    else if (slot->count == 1)
        slot->node = onlyNodeOf(s, iid);
}

// The index of the file's list, built again when the list was set by other
// means than the use-list methods.
UseIndex &useIndexOf(SubRepositoryData &s) {
    auto *index = static_cast<UseIndex *>(s.useIndex);
    if (!index)
        s.useIndex = index = new UseIndex;
    if (index->head != s.uselist) {
        index->slots.clear();
        for (auto *node = static_cast<IRUseNode *>(s.uselist); node; node = node->next)
            indexNode(*index, node);
        index->head = static_cast<IRUseNode *>(s.uselist);
    }
    return *index;
}

void dropUseIndex(SubRepositoryData &s) {
    delete static_cast<UseIndex *>(s.useIndex);
    s.useIndex = nullptr;
}

} // namespace

namespace veqir {
// Arms the stale warning again and forgets the last file, as a new process
// finds them.
void irResetStaleWarning() {
    IRCritical critical;
    VEQFree(g_stale.lastOpened);
    g_stale = StaleWarning{};
}

bool irCreatedHere(SubRepository *file, long *length) {
    const SubRepositoryData &s = *SubRepositoryGetData(file);
    *length = s.createdLength;
    return s.createdHere != 0;
}
} // namespace veqir

// --- The store's view --------------------------------------------------------

boolean IRSubFile::allowUpdates(Environment *ev) { return file_->_get_allowUpdates(ev); }

FILE *IRSubFile::establishUpdateMode(Environment *ev) { return static_cast<FILE *>(file_->establishUpdateMode(ev)); }

FILE *IRSubFile::filehandle(Environment *ev) { return static_cast<FILE *>(file_->_get_filehandle(ev)); }

IRMallocInfo *IRSubFile::mallocInfo(Environment *ev) { return static_cast<IRMallocInfo *>(file_->_get_mallocInfo(ev)); }

void IRSubFile::setMallocInfo(Environment *ev, IRMallocInfo *info) { file_->_set_mallocInfo(ev, info); }

// An append right at the end this process last knew keeps the file this
// process's alone; after anyone else's, the length no longer matches.
void IRSubFile::appended(Environment *, uint64_t start, uint64_t end) {
    SubRepositoryData &s = *SubRepositoryGetData(file_);
    if (s.createdHere && static_cast<uint64_t>(s.createdLength) == start)
        s.createdLength = static_cast<long>(end);
}

// --- Initialisation, destruction, release, dumps ------------------------------

VEQ_Scope void VEQLINK srep_veqDefaultInit(SubRepository *veqSelf, veqInitCtrl *ctrl)
{
    SubRepositoryData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    SubRepositoryMethodDebug("SubRepository", "veqDefaultInit");
    SubRepository_BeginInitializer_veqDefaultInit;
    SubRepository_Init_Container_veqDefaultInit(veqSelf, ctrl);
    *veqThis = SubRepositoryData{};
}

VEQ_Scope void VEQLINK srep_veqDestruct(SubRepository *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    SubRepositoryData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("srep_veqDestruct");
    SubRepository_BeginDestructor;
    VEQFree(veqThis->mallocInfo);
    veqThis->mallocInfo = nullptr;
    irFreeSaveState(veqThis->saveState);
    veqThis->saveState = nullptr;
    dropUseIndex(*veqThis);
    SubRepository_EndDestructor;
}

VEQ_Scope void VEQLINK srep_veqFree(SubRepository *veqSelf)
{
    trace("srep_veqFree");
    IRPrivateEnv env;
    SubRepositoryData &s = *SubRepositoryGetData(veqSelf);
    if (s.filehandle) {
        if (s.createdHere && irGetRootIID(static_cast<FILE *>(s.filehandle)) != 0)
            s.createdHere = FALSE;
        if (s.createdHere)
            removeIfUntouched(s);
    }
    closeStreams(s);
    irDropParkedDefinitions(veqSelf, true);
    while (auto *head = static_cast<IRUseNode *>(s.uselist)) {
        head->def->forceFree(env.get());
        if (s.uselist == head) {
            s.uselist = head->next;
            VEQFree(head->idToken);
            VEQFree(head);
        }
    }
    dropUseIndex(s);
    SubRepository_parent_Container_veqFree(veqSelf);
}

VEQ_Scope void VEQLINK srep_veqDumpSelf(SubRepository *veqSelf, long level)
{
    veqPrintf("\n%d File %s\n", static_cast<int>(level % 10), SubRepositoryGetData(veqSelf)->filenameText);
    veqSelf->veqDumpSelfInt(level);
}

VEQ_Scope void VEQLINK srep_veqDumpSelfInt(SubRepository *veqSelf, long level)
{
    trace("srep_veqDumpSelfInt");
    SubRepository_parent_Container_veqDumpSelfInt(veqSelf, level);
}

// --- Opening ------------------------------------------------------------------

VEQ_Scope SubRepository *VEQLINK srep_createSubRepository(Environment *ev, string filename, Repository *main)
{
    trace("srep_createSubRepository");
    if (!filename || std::strlen(filename) > IR_MAX_FILE_NAME) {
        raiseOpenError(ev, IR_OPEN_NOT_OPENED, filename);
        return nullptr;
    }
    bool existed = false;
    if (FILE *test = irOpenShared(filename, "rb")) {
        existed = true;
        std::fclose(test);
    }
    auto *file = irAs<SubRepository>(
        SubRepositoryNewClass(SubRepository_MajorVersion, SubRepository_MinorVersion)->veqNew());
    if (!file)
        return nullptr;
    SubRepositoryData &s = *SubRepositoryGetData(file);
    std::strcpy(s.filenameText, filename);

    // A file that did not exist is created exclusively; one that appeared
    // in between is opened as it is.
    FILE *stream = irOpenShared(filename, existed ? "rb" : "wbx");
    bool created = !existed && stream;
    if (!stream)
        stream = irOpenShared(filename, "rb");
    if (!stream)
        return fail(ev, file, IR_OPEN_NOT_OPENED, false);
    s.filehandle = stream;
    s.mainrepository = main;
    s.allowUpdates = FALSE;
    s.mallocInfo = nullptr;

    char magic[4];
    bool hasMagic = !created && irReadAt(stream, 0, magic, sizeof magic);
    if (created) {
        s.updateModeEstablished = s.allowUpdates = TRUE;
        IRSubFile store(file);
        irWriteHeader(&store, ev);
        uint64_t size = 0;
        irFileSize(stream, &size);
        s.createdLength = static_cast<long>(size);
        s.createdHere = TRUE;
        s.updateModeEstablished = s.allowUpdates = FALSE;
        std::fclose(stream);
        s.filehandle = irOpenShared(filename, "rb");
        if (!s.filehandle)
            return fail(ev, file, IR_OPEN_UNREADABLE, false);
    } else if (hasMagic) {
        char word[4];
        if (irIndexWord(magic) != IR_MAGIC)
            return fail(ev, file, IR_OPEN_NOT_IR, true);
        if (!irReadAt(stream, IR_HDR_VERSION, word, sizeof word))
            return fail(ev, file, IR_OPEN_UNREADABLE, true);
        auto version = static_cast<int32_t>(irIndexWord(word));
        if (version > static_cast<int32_t>(IR_VERSION) || version / 100 != 2)
            return fail(ev, file, IR_OPEN_VERSION, true);
        // The root directory is read again when a save elsewhere moved or
        // freed it between reading the header and reading it.
        constexpr int kTries = 100;
        for (int i = 0; i < kTries; ++i) {
            IRSteadyMark mark;
            irMarkSteady(stream, &mark);
            uint32_t root = irIndexWord(mark.header + IR_HDR_ROOT);
            irNoteRoot(file, root);
            file->_set_iidDirectory(ev, root);
            file->restoreContents(ev);
            if (irStillSteady(stream, mark))
                break;
            irForgetRecords(file);
        }
        // A file just opened holds what it stores: nothing to write back.
        file->_set_dirdirtybit(ev, FALSE);
    }

    IRCritical critical;
    rememberOpened(s.filenameText);
    openIndex(ev, s);
    return file;
}

VEQ_Scope void *VEQLINK srep_establishUpdateMode(SubRepository *veqSelf, Environment *ev)
{
    trace("srep_establishUpdateMode");
    SubRepositoryData &s = *SubRepositoryGetData(veqSelf);
    if (!s.allowUpdates || s.updateModeEstablished)
        return s.filehandle;
    long position = 0;
    if (s.filehandle) {
        position = std::ftell(static_cast<FILE *>(s.filehandle));
        std::fclose(static_cast<FILE *>(s.filehandle));
        s.filehandle = nullptr;
    }
    FILE *stream = irOpenShared(s.filenameText, "rb+");
    if (!stream) {
        raiseOpenError(ev, IR_OPEN_UNREADABLE, s.filenameText);
        stream = irOpenShared(s.filenameText, "rb");
        s.allowUpdates = FALSE;
    } else {
        s.updateModeEstablished = TRUE;
    }
    if (stream && position > 0)
        std::fseek(stream, position, SEEK_SET);
    s.filehandle = stream;
    return stream;
}

// --- Accessors -------------------------------------------------------------------

VEQ_Scope void *VEQLINK srep__get_filehandle(SubRepository *veqSelf, Environment *)
{
    trace("srep__get_filehandle");
    return SubRepositoryGetData(veqSelf)->filehandle;
}

VEQ_Scope void VEQLINK srep__set_filehandle(SubRepository *veqSelf, Environment *, void *filehandle)
{
    trace("srep__set_filehandle");
    SubRepositoryGetData(veqSelf)->filehandle = filehandle;
}

VEQ_Scope void *VEQLINK srep__get_hashhandle(SubRepository *veqSelf, Environment *)
{
    trace("srep__get_filehandle");
    return SubRepositoryGetData(veqSelf)->hashhandle;
}

VEQ_Scope void VEQLINK srep__set_hashhandle(SubRepository *veqSelf, Environment *, void *hashhandle)
{
    trace("srep__set_filehandle");
    SubRepositoryGetData(veqSelf)->hashhandle = hashhandle;
}

VEQ_Scope Repository *VEQLINK srep__get_mainrepository(SubRepository *veqSelf, Environment *)
{
    trace("srep__get_mainrepository");
    return SubRepositoryGetData(veqSelf)->mainrepository;
}

VEQ_Scope void VEQLINK srep__set_mainrepository(SubRepository *veqSelf, Environment *, Repository *mainrepository)
{
    trace("srep__set_mainrepository");
    SubRepositoryGetData(veqSelf)->mainrepository = mainrepository;
}

VEQ_Scope string VEQLINK srep__get_filename(SubRepository *veqSelf, Environment *)
{
    trace("srep__get_filename");
    return SubRepositoryGetData(veqSelf)->filenameText;
}

// A name the shared opening would refuse is not taken.
VEQ_Scope void VEQLINK srep__set_filename(SubRepository *veqSelf, Environment *, string filename)
{
    trace("srep__set_filename");
    if (filename && std::strlen(filename) <= IR_MAX_FILE_NAME)
        std::strcpy(SubRepositoryGetData(veqSelf)->filenameText, filename);
}

// --- Lookups by identifier --------------------------------------------------------

VEQ_Scope Contained *VEQLINK srep_locallookup_id(SubRepository *veqSelf, Environment *ev, string id)
{
    trace("srep_locallookup_id");
    if (!id)
        return nullptr;
    if (veqId token = veqIdFromString(id)) {
        Contained *cached = nullptr;
        for (auto *node = static_cast<IRUseNode *>(SubRepositoryGetData(veqSelf)->uselist); node && !cached;
             node = node->next)
            if (veqCompareIds(node->idToken, token))
                cached = node->def;
        VEQFree(token);
        if (cached) {
            cached->incrementUseCount(ev);
            return cached;
        }
    }

    const char *rest = std::strncmp(id, "::", 2) == 0 ? id + 2 : id;
    Container *container = irAs<Container>(veqSelf);
    Contained *result = nullptr;
    Contained *reached = nullptr; // the last hit the walk holds a use of
    for (;;) {
        const char *separator = std::strstr(rest, "::");
        size_t length = separator ? static_cast<size_t>(separator - rest) : std::strlen(rest);
        if (length == 0)
            break;
        std::string name(rest, length);
        _IDL_SEQUENCE_Contained hits = {0, 0, nullptr};
        container->internalNameLookup(ev, name.data(), &hits, 1, const_cast<char *>("all"), TRUE, FALSE);
        Contained *hit = hits._length ? hits._buffer[0] : nullptr;
        VEQFree(hits._buffer);
        if (!hit)
            break;
        if (!separator) {
            result = hit;
            break;
        }
        reached = hit;
        if (!irIsContainer(hit))
            break;
        container = irAs<Container>(hit);
        rest = separator + 2;
    }
    // Gives back the uses the walk took, up the chain of the last one.
    for (Contained *up = reached; irIsContained(up);) {
        Container *enclosing = up->_get_defined_in_obj(ev);
        up->decrementUseCount(ev);
        up = irIsContained(enclosing) ? irAs<Contained>(enclosing) : nullptr;
    }
    return result;
}

// --- The use list ---------------------------------------------------------------

VEQ_Scope void VEQLINK srep_addToUseList(SubRepository *veqSelf, Environment *ev, Contained *definition)
{
    trace("srep_addToUseList");
    if (!definition)
        return;
    const char *id = definition->_get_id(ev);
    if (!id)
        id = "";
    auto *node = static_cast<IRUseNode *>(VEQMalloc(sizeof(IRUseNode)));
    veqId token = veqIdFromString(std::strncmp(id, "::", 2) == 0 ? id + 2 : id);
    if (!node || !token) {
        VEQFree(node);
        VEQFree(token);
        return;
    }
    SubRepositoryData &s = *SubRepositoryGetData(veqSelf);
    UseIndex &index = useIndexOf(s);
    *node = {definition, static_cast<uint32_t>(definition->_get_iid(ev)), token, static_cast<IRUseNode *>(s.uselist)};
    veqSelf->_set_uselist(ev, node);
    if (s.uselist == node) {
        indexNode(index, node);
        index.head = node;
    }
}

VEQ_Scope Contained *VEQLINK srep_searchUseList(SubRepository *veqSelf, Environment *, long iid)
{
    trace("srep_searchUseList");
    if (iid < 0 || iid > static_cast<long>(UINT32_MAX))
        return nullptr;
    SubRepositoryData &s = *SubRepositoryGetData(veqSelf);
    const UseSlot *slot = useIndexOf(s).slots.find(static_cast<uint32_t>(iid));
    if (!slot)
        return nullptr;
    if (slot->node)
        return slot->node->def;
    IRUseNode *node = onlyNodeOf(s, static_cast<uint32_t>(iid));
    return node ? node->def : nullptr;
}

// The head moves into the removed node's place, so removal is one unlink.
VEQ_Scope void VEQLINK srep_removeFromUseList(SubRepository *veqSelf, Environment *, Contained *definition)
{
    trace("srep_removeFromUseList");
    SubRepositoryData &s = *SubRepositoryGetData(veqSelf);
    UseIndex &index = useIndexOf(s);
    auto *head = static_cast<IRUseNode *>(s.uselist);
    IRUseNode *node = head;
    while (node && node->def != definition)
        node = node->next;
    if (!node)
        return;
    VEQFree(node->idToken);
    uint32_t removed = node->iid;
    if (node != head) {
        node->def = head->def;
        node->iid = head->iid;
        node->idToken = head->idToken;
        // The head's IID now sits where the removed node was.
        UseSlot *moved = index.slots.find(head->iid);
        if (moved && moved->node == head)
            moved->node = node;
    }
    s.uselist = head->next;
    index.head = head->next;
    VEQFree(head);
    unindexIid(s, index, removed);
}

VEQ_Scope void VEQLINK srep_saveIRFile(SubRepository *veqSelf, Environment *ev)
{
    trace("srep_saveIRFile");
    irSaveFile(veqSelf, ev);
}

void irUseListMoved(SubRepository *file, Contained *definition, uint32_t iid) {
    SubRepositoryData &s = *SubRepositoryGetData(file);
    UseIndex &index = useIndexOf(s);
    for (auto *node = static_cast<IRUseNode *>(s.uselist); node; node = node->next)
        if (node->def == definition && node->iid != iid) {
            uint32_t before = node->iid;
            node->iid = iid;
            unindexIid(s, index, before);
            indexNode(index, node);
        }
}

namespace {

// The directory IID a container's stored fixed record holds, when the
// record still stands for the definition: of its kind, with its name and
// enclosing definition. The container part follows the common part.
bool storedDirectory(SubRepository *file, Environment *ev, Contained *definition, uint32_t *directory) {
    auto iid = static_cast<uint32_t>(definition->_get_iid(ev));
    uint32_t length = 0;
    char *record = irReadRecord(file, irStreamOf(ev, file), iid, &length);
    if (!record)
        return false;
    char *end = record + length;
    int32_t kind = 0, reserved = 0, definedIn = 0, references = 0, variable = 0, stored = 0;
    char *name = nullptr;
    char *pos = length >= IR_BLOCK_HEAD ? getIntFromBufBounded(record + 4, end, &kind) : nullptr;
    pos = pos ? getStringFromBufBounded(pos, end, &name) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &reserved) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &definedIn) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &references) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &variable) : nullptr;
    pos = pos ? getIntFromBufBounded(pos, end, &stored) : nullptr;
    const char *own = definition->_get_name(ev);
    Container *enclosing = definition->_get_defined_in_obj(ev);
    auto enclosingIid = irIsContained(enclosing) ? static_cast<uint32_t>(irAs<Contained>(enclosing)->_get_iid(ev)) : 0;
    bool same = pos && kind == irKindOf(definition) && name && own && std::strcmp(name, own) == 0 &&
                static_cast<uint32_t>(definedIn) == enclosingIid;
    VEQFree(record);
    *directory = static_cast<uint32_t>(stored);
    return same;
}

} // namespace

void irFollowFile(SubRepository *file, Environment *ev) {
    IRCritical critical;
    uint32_t root;
    if (!file)
        return;
    bool changed = irFileChangedSince(file, irStreamOf(ev, file), &root);
    irDropParkedDefinitions(file, false);
    if (!changed)
        return;
    // The root's directory is written back only by a save that found the
    // header's root where this process last saw it.
    if (irRefreshContents(irAs<Container>(file), ev, root))
        irNoteRoot(file, root);
    for (auto *node = static_cast<IRUseNode *>(SubRepositoryGetData(file)->uselist); node; node = node->next) {
        uint32_t directory;
        if (irIsContainer(node->def) && node->iid != 0 && storedDirectory(file, ev, node->def, &directory))
            irRefreshContents(irAs<Container>(node->def), ev, directory);
    }
}

void irRaiseFileError(Environment *ev, int32_t code, SubRepository *file) {
    raiseOpenError(ev, code, SubRepositoryGetData(file)->filenameText);
}

void **irSaveStateSlot(SubRepository *file) { return &SubRepositoryGetData(file)->saveState; }

// --- Container overrides -----------------------------------------------------------

VEQ_Scope _IDL_SEQUENCE_Container_ContentsDescription VEQLINK srep_describe_contents(SubRepository *veqSelf,
                                                                                    Environment *ev,
                                                                                    string limit_type,
                                                                                    boolean exclude_inherited,
                                                                                    long max_returned_objs)
{
    trace("srep_describe_contents");
    if (Repository *main = SubRepositoryGetData(veqSelf)->mainrepository)
        return irAs<Container>(main)->describe_contents(ev, limit_type, exclude_inherited, max_returned_objs);
    return SubRepository_parent_Container_describe_contents(veqSelf, ev, limit_type, exclude_inherited,
                                                            max_returned_objs);
}

VEQ_Scope long VEQLINK srep_getContainerFixedPersistentSize(SubRepository *veqSelf, Environment *ev)
{
    trace("srep_getContainerFixedPersistentSize");
    return SubRepository_parent_Container_getContainerFixedPersistentSize(veqSelf, ev);
}

VEQ_Scope string VEQLINK srep_putContainerDataInFixedBuf(SubRepository *veqSelf, Environment *ev, string buffer)
{
    trace("srep_putContainerDataInFixedBuf");
    return SubRepository_parent_Container_putContainerDataInFixedBuf(veqSelf, ev, buffer);
}

VEQ_Scope string VEQLINK srep_getContainerDataFromFixedBuf(SubRepository *veqSelf, Environment *ev, string buffer,
                                                           string end)
{
    trace("srep_getContainerDataFromFixedBuf");
    return SubRepository_parent_Container_getContainerDataFromFixedBuf(veqSelf, ev, buffer, end);
}

VEQ_Scope void VEQLINK srep_gatherSubclasses(SubRepository *veqSelf, Environment *ev, string interface_id,
                                             _IDL_SEQUENCE_Contained *result)
{
    trace("srep_gatherSubclasses");
    irGatherSubclasses(irAs<Container>(veqSelf), ev, interface_id, result);
}
