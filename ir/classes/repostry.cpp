// Repository and its metaclass: the process master over the IR files of
// the file list, the copies clients hold (each passes its calls on to its
// master, which counts them and closes its files when the last one goes),
// the opening of the list, lookups by identifier, by modifier and by simple
// name across the files, and the file-wide save and cache release.
//
// A lookup by name uses a file's name index only when it is fresh by the
// whole-hour rule, and takes its hits only when page 0 of the index still
// holds the signature and size it had before the lookup: another process
// may change the index meanwhile, and its hits are then a partial list.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#define VEQ_SourceUnit "repostry"
#define M_Repository_Class_Source
#define Repository_Class_Source
#include "repostry.xih"

#include "irdefs.h"
#include "irsave.h"
#include "irdescribe.h"

#include "ircommon.h"
#include "irindex.h"
#include "irindexfmt.h"
#include "veqtc.h"

namespace {

// The id of the user exception that marks the creation of a master.
constexpr char kCreationMarker[] = "VEQ Interface Repository creation";

void trace(const char *method) { RepositoryMethodDebug("Repository", method); }
void traceMeta(const char *method) { M_RepositoryMethodDebug("M_Repository", method); }

// The master a call goes to: the object itself, or the master of a copy.
Repository *masterOf(Repository *repository) {
    Repository *master = RepositoryGetData(repository)->master;
    return master ? master : repository;
}

bool isCopy(Repository *repository) { return RepositoryGetData(repository)->master != nullptr; }

// Moves the exception of one Environment into another: the same type, id
// and value; the value then belongs to the receiver.
void moveException(Environment *from, Environment *to) {
    void *value = veqExceptionValue(from);
    veqSetException(to, from->_major, veqExceptionId(from), value);
    from->exception._params = nullptr;
    veqExceptionFree(from);
}

// Hands a master's parked exception to the receiver, once; the parked
// Environment goes with it. True when there was one.
bool handOverParked(RepositoryData &d, Environment *receiver) {
    auto *parked = static_cast<Environment *>(d.parkedEnv);
    if (!parked || parked->_major == NO_EXCEPTION)
        return false;
    moveException(parked, receiver);
    if (parked != veqGetGlobalEnvironment())
        VEQFree(parked);
    d.parkedEnv = nullptr;
    return true;
}

void releaseParked(RepositoryData &d) {
    auto *parked = static_cast<Environment *>(d.parkedEnv);
    if (parked && parked != veqGetGlobalEnvironment()) {
        veqExceptionFree(parked);
        VEQFree(parked);
    }
    d.parkedEnv = nullptr;
}

// The names of a file list: runs between ";" separators, empty ones left
// out; a multibyte character is stepped over whole, so none of its bytes is
// taken for a separator.
std::vector<std::string> namesOf(const char *list) {
    std::vector<std::string> names;
    std::string name;
    for (const char *p = list ? list : ""; *p;) {
        if (*p == ';') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
            ++p;
            continue;
        }
        size_t length = irCharLength(p);
        size_t available = std::strlen(p);
        if (length > available)
            length = available;
        name.append(p, length);
        p += length;
    }
    if (!name.empty())
        names.push_back(name);
    return names;
}

// Resets a new master and opens the files of the list (the process list
// when NULL). Opening exceptions go to ev, or to a parked Environment when
// ev is the global one. The master, or NULL when it could not be made (it
// is released then).
Repository *openFiles(Repository *master, Environment *ev, const char *list) {
    RepositoryData &d = *RepositoryGetData(master);
    {
        IRCritical critical;
        master->veqDefaultInit(nullptr);
        d.subrepositorylist = {0, 0, nullptr};
        d.master = nullptr;
        d.copyCount = 0;
        d.parkedEnv = nullptr;
    }
    if (ev == veqGetGlobalEnvironment())
        if (auto *parked = static_cast<Environment *>(VEQCalloc(1, sizeof(Environment)))) {
            d.parkedEnv = parked;
            ev = parked;
        }

    std::vector<std::string> names = namesOf(list ? list : irGetFileNames());
    auto *files = static_cast<SubRepository **>(VEQMalloc((names.empty() ? 1 : names.size()) * sizeof(void *)));
    if (!files) {
        master->veqFree();
        return nullptr;
    }
    unsigned long opened = 0;
    for (std::string &name : names)
        if (SubRepository *file = SubRepository::createSubRepository(ev, name.data(), master))
            files[opened++] = file;
    d.subrepositorylist = {names.size(), opened, files};

    if (!names.empty() && opened == 0) {
        handOverParked(d, veqGetGlobalEnvironment());
        master->veqFree();
        return nullptr;
    }
    // Only the last file that opened may take updates, and only when the
    // last name of the list opens for writing; the test creates nothing.
    if (opened > 0) {
        SubRepository *last = files[opened - 1];
        if (FILE *test = irOpenShared(names.back().c_str(), "rb+")) {
            std::fclose(test);
            last->_set_allowUpdates(ev, TRUE);
        } else {
            char *name = last->_get_filename(ev);
            size_t length = std::strlen(name) + 1;
            if (auto *value = static_cast<IROpenError *>(VEQMalloc(sizeof(IROpenError) + length))) {
                value->code = IR_OPEN_NO_UPDATES;
                value->fileName = reinterpret_cast<char *>(value + 1);
                std::memcpy(value->fileName, name, length);
                veqSetException(ev, USER_EXCEPTION, IR_OPEN_ERROR, value);
            }
            last->_set_allowUpdates(ev, FALSE);
        }
    }
    return master;
}

// A new master by the marked creation: the class's own renewal lets the
// instance through unchanged when the global Environment carries the
// marker that names the class.
Repository *makeMaster(M_Repository *cls, Environment *ev, const char *list) {
    auto *marker = static_cast<VEQClass **>(VEQMalloc(sizeof(VEQClass *)));
    if (!marker)
        return nullptr;
    *marker = irAs<VEQClass>(cls);
    veqSetException(veqGetGlobalEnvironment(), USER_EXCEPTION, const_cast<char *>(kCreationMarker), marker);
    auto *master = irAs<Repository>(irAs<VEQClass>(cls)->veqNew());
    // A renewal that did not take the marker leaves it.
    Environment *global = veqGetGlobalEnvironment();
    if (veqExceptionValue(global) == marker)
        veqExceptionFree(global);
    return master ? openFiles(master, ev, list) : nullptr;
}

// A new copy of the master, made without the class's instance creation
// (whose renewal would make a copy in turn).
Repository *newCopy(M_Repository *cls, Repository *master) {
    void *storage = VEQMalloc(static_cast<size_t>(RepositoryCClassData.parentMtab->instanceSize));
    if (!storage)
        return nullptr;
    VEQObject *made = M_Repository_parent_VEQClass_veqRenewNoInitNoZero(cls, storage);
    if (!made) {
        VEQFree(storage);
        return nullptr;
    }
    auto *copy = irAs<Repository>(made);
    copy->veqDefaultCopyInit(nullptr, master);
    return copy;
}

// Each member of the file's use list that no one uses goes; a destroyed
// one leaves the list, which is then walked again from its head.
void freeUnused(Environment *ev, SubRepository *file) {
    auto *node = static_cast<IRUseNode *>(file->_get_uselist(ev));
    while (node) {
        uint32_t iid = node->iid;
        node->def->freeUnreferenced(ev);
        if (file->searchUseList(ev, static_cast<long>(iid)))
            node = node->next;
        else
            node = static_cast<IRUseNode *>(file->_get_uselist(ev));
    }
}

// --- The search across files --------------------------------------------------

// An index page's signature and recorded file size.
struct PageStamp {
    int32_t signature;
    int32_t size;
    bool operator==(const PageStamp &) const = default;
};

PageStamp stampOf(char *page) {
    PageStamp stamp;
    getIntFromBuf(getIntFromBuf(page, &stamp.signature), &stamp.size);
    return stamp;
}

// Reads page 0 of the index into page; false when it cannot be read.
bool readPage0(FILE *index, char *page) { return irReadAt(index, 0, page, IR_INDEX_PAGE_SIZE); }

// The index of the file when it may answer a lookup of name, with the
// stamp its page 0 holds now; NULL when the file must be scanned.
FILE *freshIndex(Environment *ev, SubRepository *file, const char *name, PageStamp *stamp) {
    FILE *stream = irStreamOf(ev, file);
    char header[IR_HEADER_SIZE];
    if (!stream || !name || !irReadAt(stream, 0, header, sizeof header))
        return nullptr;
    int32_t number;
    getIntFromBuf(header + IR_HDR_INDEX_NUMBER, &number);
    auto *index = static_cast<FILE *>(file->_get_hashhandle(ev));
    char page[IR_INDEX_PAGE_SIZE];
    if (number == 0 || !index || !readPage0(index, page))
        return nullptr;
    char *indexName = irIndexFileName(file->_get_filename(ev), static_cast<uint32_t>(number));
    struct stat status;
    bool fresh = indexName && irStatFile(indexName, &status) == 0 &&
                 irIndexFreshness(header, page, &status, IRIndexRule::Lookup) == IRIndexVerdict::Fresh;
    VEQFree(indexName);
    *stamp = stampOf(page);
    return fresh ? index : nullptr;
}

// The IIDs the file's index holds for the name and kind; false when the
// index may not be used or changed while it was read.
bool indexHits(Environment *ev, SubRepository *file, const char *name, octet kind, std::vector<uint32_t> *iids) {
    IRCritical critical;
    FILE *stream = irStreamOf(ev, file);
    const uint32_t *kept;
    size_t count;
    if (irKeptNameHits(file, stream, name, kind, &kept, &count)) {
        iids->assign(kept, kept + count);
        return true;
    }
    PageStamp before;
    FILE *index = freshIndex(ev, file, name, &before);
    if (!index)
        return false;
    IRIndexHits *hits = irIndexLookup(index, name, kind);
    if (!hits)
        return false;
    for (IRIndexHits *block = hits; block; block = block->next)
        for (uint32_t iid : block->iids) {
            if (iid == 0)
                break;
            iids->push_back(iid);
        }
    irIndexFreeHits(hits);
    char page[IR_INDEX_PAGE_SIZE];
    if (!readPage0(index, page) || !(stampOf(page) == before))
        return false;
    irKeepNameHits(file, stream, name, kind, iids->data(), iids->size());
    return true;
}

} // namespace

// The last file of the master of a repository given as a container, which
// takes its new definitions; any other container as it is.
Container *irContainerForDefinitions(Environment *ev, Container *container) {
    VEQClass *cls = RepositoryClassData.classObject;
    if (!container || !cls || !container->veqIsInstanceOf(cls))
        return container;
    _IDL_SEQUENCE_SubRepository files = masterOf(irAs<Repository>(container))->_get_subrepositorylist(ev);
    if (!files._buffer || files._length == 0 || !files._buffer[files._length - 1])
        return container;
    return irAs<Container>(files._buffer[files._length - 1]);
}

// --- M_Repository ---------------------------------------------------------------

VEQ_Scope void VEQLINK rec_veqDefaultInit(M_Repository *veqSelf, veqInitCtrl *ctrl)
{
    M_RepositoryData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    M_RepositoryMethodDebug("M_Repository", "veqDefaultInit");
    M_Repository_BeginInitializer_veqDefaultInit;
    M_Repository_Init_VEQClass_veqDefaultInit(veqSelf, ctrl);
    veqThis->masterRepository = nullptr;
    veqThis->classesCreated = FALSE;
}

// The marked creation of a master passes unchanged; every other new
// instance becomes one more copy of the process master.
VEQ_Scope VEQObject *VEQLINK rec_veqRenewNoInitNoZero(M_Repository *veqSelf, void *obj)
{
    // The marker is set and taken under the critical section: a renewal on
    // another thread must neither read the global Environment while the
    // master's creation changes it nor take that creation's marker.
    IRCritical critical;
    Environment *global = veqGetGlobalEnvironment();
    const char *id = veqExceptionId(global);
    auto *marker = static_cast<VEQClass **>(veqExceptionValue(global));
    if (id && std::strcmp(id, kCreationMarker) == 0 && marker && *marker == irAs<VEQClass>(veqSelf)) {
        veqExceptionFree(global);
        return M_Repository_parent_VEQClass_veqRenewNoInitNoZero(veqSelf, obj);
    }
    traceMeta("rec_veqRenewNoInitNoZero");
    Repository *copy = veqSelf->createRepository(global);
    VEQObject *renewed = M_Repository_parent_VEQClass_veqRenewNoInitNoZero(veqSelf, obj);
    if (!copy)
        return nullptr;
    if (renewed)
        irAs<Repository>(renewed)->veqDefaultCopyInit(nullptr, copy);
    copy->veqFree();
    return renewed;
}

VEQ_Scope Repository *VEQLINK rec_createRepository(M_Repository *veqSelf, Environment *ev)
{
    traceMeta("rec_createRepository");
    IRCritical critical;
    M_RepositoryData &m = *M_RepositoryGetData(veqSelf);
    if (!m.masterRepository) {
        if (!m.classesCreated) {
            irCreateClasses();
            irReadOptions();
            m.classesCreated = TRUE;
        }
        m.masterRepository = makeMaster(veqSelf, ev, nullptr);
    }
    return m.masterRepository ? newCopy(veqSelf, m.masterRepository) : nullptr;
}

VEQ_Scope Repository *VEQLINK rec_createRepositoryFromPathname(M_Repository *veqSelf, Environment *ev,
                                                               string pathname)
{
    traceMeta("rec_createRepositoryFromPathname");
    if (!pathname)
        return nullptr;
    IRCritical critical;
    M_RepositoryData &m = *M_RepositoryGetData(veqSelf);
    if (!m.classesCreated) {
        irCreateClasses();
        irReadOptions();
        m.classesCreated = TRUE;
    }
    Repository *master = makeMaster(veqSelf, ev, pathname);
    if (!master)
        return nullptr;
    Repository *copy = newCopy(veqSelf, master);
    if (!copy)
        master->veqFree();
    return copy;
}

// --- Repository: life --------------------------------------------------------------

// A copy holds no contents and no files of its own: the container part it
// took from its source is cleared, and it counts with its source's master.
VEQ_Scope void VEQLINK repo_veqDefaultCopyInit(Repository *veqSelf, veqInitCtrl *ctrl, VEQObject *fromObj)
{
    RepositoryData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    RepositoryMethodDebug("Repository", "veqDefaultCopyInit");
    Repository_BeginInitializer_veqDefaultCopyInit;
    Repository_Init_Container_veqDefaultCopyInit(veqSelf, ctrl, fromObj);
    IRPrivateEnv env;
    Container *container = irAs<Container>(veqSelf);
    container->_set_mycontents(env.get(), nullptr);
    container->_set_dirdirtybit(env.get(), FALSE);
    veqThis->subrepositorylist = {0, 0, nullptr};
    veqThis->copyCount = 0;
    veqThis->parkedEnv = nullptr;
    IRCritical critical;
    VEQClass *cls = RepositoryClassData.classObject;
    if (!fromObj || !cls || !fromObj->veqIsA(cls)) {
        veqThis->master = nullptr;
        return;
    }
    Repository *master = masterOf(irAs<Repository>(fromObj));
    veqThis->master = master;
    ++RepositoryGetData(master)->copyCount;
}

// A copy gives its master one copy back, and the last one releases the
// master; a master closes its files.
VEQ_Scope void VEQLINK repo_veqFree(Repository *veqSelf)
{
    trace("repo_veqFree");
    IRCritical critical;
    RepositoryData &d = *RepositoryGetData(veqSelf);
    if (Repository *master = d.master) {
        unsigned long &copies = RepositoryGetData(master)->copyCount;
        if (copies > 0 && --copies == 0)
            master->veqFree();
    } else {
        M_RepositoryData &m = *M_RepositoryGetData(irAs<M_Repository>(veqSelf->veqGetClass()));
        if (m.masterRepository == veqSelf)
            m.masterRepository = nullptr;
        for (unsigned long i = 0; d.subrepositorylist._buffer && i < d.subrepositorylist._length; ++i)
            if (SubRepository *file = d.subrepositorylist._buffer[i])
                file->veqFree();
        VEQFree(d.subrepositorylist._buffer);
        d.subrepositorylist = {0, 0, nullptr};
        releaseParked(d);
    }
    Repository_parent_Container_veqFree(veqSelf);
}

// --- Lookups -----------------------------------------------------------------------

VEQ_Scope Contained *VEQLINK repo_lookup_id(Repository *veqSelf, Environment *ev, string search_id)
{
    trace("repo_lookup_id");
    if (isCopy(veqSelf))
        return masterOf(veqSelf)->lookup_id(ev, search_id);
    if (!search_id)
        return nullptr;
    size_t length = std::strlen(search_id);
    if (length >= 2 && std::strcmp(search_id + length - 2, "::") == 0)
        return nullptr;
    IRCritical critical;
    const _IDL_SEQUENCE_SubRepository &files = RepositoryGetData(veqSelf)->subrepositorylist;
    for (unsigned long i = 0; files._buffer && i < files._length; ++i)
        irFollowFile(files._buffer[i], ev);
    for (unsigned long i = 0; files._buffer && i < files._length; ++i)
        if (SubRepository *file = files._buffer[i])
            if (Contained *found = file->locallookup_id(ev, search_id))
                return found;
    return nullptr;
}

VEQ_Scope string VEQLINK repo_lookup_modifier(Repository *veqSelf, Environment *ev, string search_id,
                                             string modifier)
{
    trace("repo_lookup_modifier");
    if (isCopy(veqSelf))
        return masterOf(veqSelf)->lookup_modifier(ev, search_id, modifier);
    Contained *definition = veqSelf->lookup_id(ev, search_id);
    if (!definition)
        return nullptr;
    char *copy = nullptr;
    if (const char *value = irFindModifier(ev, definition, modifier)) {
        size_t size = std::strlen(value) + 1;
        if ((copy = static_cast<char *>(VEQMalloc(size))))
            std::memcpy(copy, value, size);
    }
    definition->veqFree();
    return copy;
}

// File after file in list order: through the file's index when it is
// fresh (every definition of the name and kind at any depth), else by
// scanning the file's contents with all the arguments.
VEQ_Scope void VEQLINK repo_internalNameLookup(Repository *veqSelf, Environment *ev, string search_name,
                                               _IDL_SEQUENCE_Contained *result, long depth, string limit_type,
                                               boolean exclude_inherited, boolean enclosing)
{
    trace("repo_internalNameLookup");
    if (isCopy(veqSelf)) {
        masterOf(veqSelf)->internalNameLookup(ev, search_name, result, depth, limit_type, exclude_inherited,
                                              enclosing);
        return;
    }
    octet kind = irKindFromClassName(limit_type);
    for (unsigned long i = 0;; ++i) {
        const _IDL_SEQUENCE_SubRepository &files = RepositoryGetData(veqSelf)->subrepositorylist;
        if (!files._buffer || i >= files._length)
            return;
        SubRepository *file = files._buffer[i];
        if (!file)
            continue;
        irFollowFile(file, ev);
        std::vector<uint32_t> iids;
        if (!indexHits(ev, file, search_name, kind, &iids)) {
            irAs<Container>(file)->internalNameLookup(ev, search_name, result, depth, limit_type, exclude_inherited,
                                                      enclosing);
            continue;
        }
        auto newDef = reinterpret_cast<veqTD_Contained_newDef>(ContainedClassData.newDef);
        for (uint32_t iid : iids)
            if (Contained *definition = newDef ? newDef(ev, irAs<Container>(file), static_cast<long>(iid)) : nullptr)
                irAddToObjectList(result, ev, definition);
    }
}

VEQ_Scope _IDL_SEQUENCE_Contained VEQLINK repo_lookup_name(Repository *veqSelf, Environment *ev,
                                                           string search_name, long levels_to_search,
                                                           string limit_type, boolean exclude_inherited)
{
    if (isCopy(veqSelf))
        return masterOf(veqSelf)->lookup_name(ev, search_name, levels_to_search, limit_type, exclude_inherited);
    // One entry for the whole lookup: the files are found unchanged once.
    IRCritical critical;
    return Repository_parent_Container_lookup_name(veqSelf, ev, search_name, levels_to_search, limit_type,
                                                   exclude_inherited);
}

VEQ_Scope _IDL_SEQUENCE_Contained VEQLINK repo_contents(Repository *veqSelf, Environment *ev, string limit_type,
                                                        boolean exclude_inherited)
{
    if (isCopy(veqSelf))
        return masterOf(veqSelf)->contents(ev, limit_type, exclude_inherited);
    return Repository_parent_Container_contents(veqSelf, ev, limit_type, exclude_inherited);
}

// The members beyond the count give their uses back.
VEQ_Scope _IDL_SEQUENCE_Container_ContentsDescription VEQLINK repo_describe_contents(Repository *veqSelf,
                                                                                    Environment *ev,
                                                                                    string limit_type,
                                                                                    boolean exclude_inherited,
                                                                                    long max_returned_objs)
{
    trace("repo_describe_contents");
    if (isCopy(veqSelf))
        return masterOf(veqSelf)->describe_contents(ev, limit_type, exclude_inherited, max_returned_objs);
    _IDL_SEQUENCE_Contained members = veqSelf->contents(ev, limit_type, exclude_inherited);
    unsigned long count = members._length;
    if (max_returned_objs != -1 && static_cast<unsigned long>(max_returned_objs) < count)
        count = static_cast<unsigned long>(max_returned_objs);
    auto *descriptions = static_cast<Container_ContentsDescription *>(
        VEQMalloc((count ? count : 1) * sizeof(Container_ContentsDescription)));
    if (!descriptions)
        count = 0;
    char *name = irStructName(TC_RepositoryDescription, ev);
    for (unsigned long i = 0; i < count; ++i) {
        Contained *member = members._buffer[i];
        auto *record = static_cast<Repository_RepositoryDescription *>(
            VEQMalloc(sizeof(Repository_RepositoryDescription)));
        if (record)
            *record = {member->_get_name(ev), member->_get_id(ev), member->_get_defined_in(ev)};
        descriptions[i] = {member, name, {TC_RepositoryDescription, record}};
    }
    for (unsigned long i = count; i < members._length; ++i)
        members._buffer[i]->decrementUseCount(ev);
    VEQFree(members._buffer);
    return {count, count, descriptions};
}

// --- Files ---------------------------------------------------------------------------

// A file that does not open again leaves its place empty; the reopened
// files take no updates.
VEQ_Scope void VEQLINK repo_release_cache(Repository *veqSelf, Environment *ev)
{
    trace("repo_release_cache");
    if (isCopy(veqSelf)) {
        masterOf(veqSelf)->release_cache(ev);
        return;
    }
    _IDL_SEQUENCE_SubRepository &files = RepositoryGetData(veqSelf)->subrepositorylist;
    for (unsigned long i = 0; files._buffer && i < files._length; ++i) {
        SubRepository *file = files._buffer[i];
        if (!file)
            continue;
        freeUnused(ev, file);
        std::string name = file->_get_filename(ev);
        files._buffer[i] = nullptr;
        file->veqFree();
        files._buffer[i] = SubRepository::createSubRepository(ev, name.data(), veqSelf);
    }
}

VEQ_Scope void VEQLINK repo_saveIR(Repository *veqSelf, Environment *ev)
{
    trace("repo_saveIR");
    if (isCopy(veqSelf)) {
        masterOf(veqSelf)->saveIR(ev);
        return;
    }
    const _IDL_SEQUENCE_SubRepository &files = RepositoryGetData(veqSelf)->subrepositorylist;
    for (unsigned long i = 0; files._buffer && i < files._length; ++i)
        if (SubRepository *file = files._buffer[i])
            file->saveIRFile(ev);
}

VEQ_Scope _IDL_SEQUENCE_SubRepository VEQLINK repo__get_subrepositorylist(Repository *veqSelf, Environment *ev)
{
    trace("repo__get_subrepositorylist");
    if (isCopy(veqSelf))
        return masterOf(veqSelf)->_get_subrepositorylist(ev);
    return RepositoryGetData(veqSelf)->subrepositorylist;
}

VEQ_Scope void VEQLINK repo__set_subrepositorylist(Repository *veqSelf, Environment *ev,
                                                   _IDL_SEQUENCE_SubRepository *subrepositorylist)
{
    trace("repo__set_subrepositorylist");
    if (isCopy(veqSelf)) {
        masterOf(veqSelf)->_set_subrepositorylist(ev, subrepositorylist);
        return;
    }
    RepositoryData &d = *RepositoryGetData(veqSelf);
    VEQFree(d.subrepositorylist._buffer);
    d.subrepositorylist = subrepositorylist ? *subrepositorylist : _IDL_SEQUENCE_SubRepository{0, 0, nullptr};
}

VEQ_Scope boolean VEQLINK repo_queryException(Repository *veqSelf, Environment *ev)
{
    trace("repo_queryException");
    if (isCopy(veqSelf))
        return masterOf(veqSelf)->queryException(ev);
    IRCritical critical;
    return handOverParked(*RepositoryGetData(veqSelf), ev) ? TRUE : FALSE;
}

// --- Dumps ---------------------------------------------------------------------------------

VEQ_Scope void VEQLINK repo_veqDumpSelf(Repository *veqSelf, long level)
{
    veqPrintf("\nInterface Repository Dump\n");
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK repo_veqDumpSelfInt(Repository *veqSelf, long level)
{
    trace("repo_veqDumpSelfInt");
    if (isCopy(veqSelf)) {
        masterOf(veqSelf)->veqDumpSelfInt(level);
        return;
    }
    IRCritical critical;
    Repository_parent_Container_veqDumpSelfInt(veqSelf, level);
    const _IDL_SEQUENCE_SubRepository &files = RepositoryGetData(veqSelf)->subrepositorylist;
    for (unsigned long i = 0; files._buffer && i < files._length; ++i)
        if (SubRepository *file = files._buffer[i])
            file->veqDumpSelf(level);
}
