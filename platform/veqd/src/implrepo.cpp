// The core's ImplRepository in the stand-in: registrations and class
// associations kept in the repository file (implstore.h). A registration
// whose implementation class is a subclass of ImplementationDef keeps the
// attributes that class declares (its "impldef_prompts" modifier in the
// Interface Repository), read and set again through the class's own
// accessors. Each exception raised is also logged.
#define VEQ_SourceUnit "implrepo"
#define ImplRepository_Class_Source

// The standard headers come before the bindings, whose class macros would
// rename their template parameters.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "implstore.h"

#include "veqdcore.xh"
#include "veqdimpl.xih"

#include "repostry.xh"

#include "veqd.h"
#include "veqras.h"
#include "vequclas.h"
#include "vequdbcs.h"

using veqdimpl::ImplRecord;
using veqdimpl::Store;

namespace {

constexpr char kBaseClass[] = "ImplementationDef";
constexpr char kPromptsModifier[] = "impldef_prompts";

// Maps the store's minor codes to standard exception names; kUnknown and any code not listed
// become PERSIST_STORE, so an undecodable record and a failing file surface the same way.
const char *exceptionName(unsigned long code) {
    switch (code) {
    case kNotFound: return "OBJECT_NOT_EXIST";
    case kExists: return "BAD_PARAM";
    case kNoPermission: return "NO_PERMISSION";
    case kNoMemory: return "NO_MEMORY";
    default: return "PERSIST_STORE";
    }
}

// Raises the exception of a minor code (0 raises nothing) and logs it;
// answers the code.
unsigned long raise(Environment *ev, unsigned long code, int line, const std::string &about) {
    // Zero passes through without touching ev, so callers hand any operation's result straight to
    // raise.
    if (code == 0)
        return 0;
    const char *name = exceptionName(code);
    veqdError(ev, name, code, VEQD_COMPLETED_NO, VEQ_SourceUnit, line, 0, 0, 0);
    // The same code and name also go to the error log with the source line and the short text
    // about the subject, such as "alias x".
    veqras_EL_RaisingException(2, veqExceptionId(ev), VEQD_COMPLETED_NO, VEQRAS_EL_GET_PRINCIPAL, nullptr, long(code),
                               name, "veqd", nullptr, 0, VEQ_SourceUnit, line, about.c_str(), nullptr, 0, nullptr);
    return code;
}

std::string text(const char *value) { return value != nullptr ? value : ""; }

// A getter's copy taken into a string and freed.
std::string taken(char *copy) {
    // A NULL copy, which a getter returns when out of memory, becomes the empty string.
    std::string value = text(copy);
    VEQFree(copy);
    return value;
}

// Returns NULL when allocation fails; callers check it and raise NO_MEMORY themselves.
char *copyText(const std::string &value) {
    auto *copy = static_cast<char *>(VEQMalloc(value.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, value.c_str(), value.size() + 1);
    return copy;
}

// An empty class name and ImplementationDef both mean the base class, whose registrations carry no
// declared extra attributes.
bool isBaseClass(const std::string &name) { return name.empty() || vequstrcmp(name.c_str(), kBaseClass) == 0; }

// Frees an id made by veqIdFromString when the Id holder leaves scope, so callAccessor's early
// return does not keep it.
struct IdFree {
    void operator()(veqId id) const { VEQFree(id); }
};
using Id = std::unique_ptr<char *, IdFree>;

// The attribute names that a class declares, from its modifier.
std::vector<std::string> declaredAttributes(const std::string &className) {
    std::vector<std::string> names;
    // With no class manager or no Interface Repository there are no names, and records then keep
    // only the standard fields.
    auto *manager = static_cast<VEQClassMgr *>(VEQClassMgrObject);
    auto *repository = manager != nullptr ? static_cast<Repository *>(manager->veqGetInterfaceRepository()) : nullptr;
    if (repository == nullptr)
        return names;
    // A local environment keeps a failed lookup from reaching the caller; its exception is freed
    // at once and the answer, possibly NULL, is read as an empty list.
    Environment ev{};
    std::string scoped = "::" + className;
    char *list = repository->lookup_modifier(&ev, const_cast<char *>(scoped.c_str()),
                                             const_cast<char *>(kPromptsModifier));
    veqExceptionFree(&ev);
    // Releases the repository object obtained from the class manager once the lookup is done.
    repository->veqFree();
    std::string all = taken(list);
    size_t start = 0;
    // Splits the modifier on commas, trimming spaces and tabs and dropping empty items: " a, b
    // ,,c" gives a, b and c; an empty modifier gives none.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string name = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t first = name.find_first_not_of(" \t");
        size_t last = name.find_last_not_of(" \t");
        if (first != std::string::npos)
            names.push_back(name.substr(first, last - first + 1));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return names;
}

// Calls an accessor ("_get_" or "_set_" and the name) of obj when it has
// one; false when it has not.
bool callAccessor(VEQObject *obj, const std::string &method, Environment *ev, veqToken *result, const char *value) {
    // veqRespondsTo decides whether the object has the accessor, so a declared name without a
    // matching method is skipped rather than dispatched.
    Id id(veqIdFromString(method.c_str()));
    if (id == nullptr || !obj->veqRespondsTo(id.get()))
        return false;
    // A setter receives the text as its argument; a getter gets none and leaves its answer in
    // result.
    if (value != nullptr)
        obj->veqDispatch(result, id.get(), obj, ev, value);
    else
        obj->veqDispatch(result, id.get(), obj, ev);
    return true;
}

ImplRecord recordOf(ImplementationDef *impl, Environment *ev) {
    ImplRecord r;
    // Each getter hands out a new copy, which taken moves into the record and frees.
    r.id = taken(impl->_get_impl_id(ev));
    r.alias = taken(impl->_get_impl_alias(ev));
    r.program = taken(impl->_get_impl_program(ev));
    r.flags = uint32_t(impl->_get_impl_flags(ev));
    r.serverClass = taken(impl->_get_impl_server_class(ev));
    r.refdataFile = taken(impl->_get_impl_refdata_file(ev));
    r.refdataBkup = taken(impl->_get_impl_refdata_bkup(ev));
    r.host = taken(impl->_get_impl_hostname(ev));
    r.extra = taken(impl->_get_impl_extra_setting(ev));
    r.defClass = taken(impl->_get_impl_def_class(ev));
    r.protocols = taken(impl->_get_impl_protocols(ev));
    _IDL_SEQUENCE_octet profiles = impl->_get_impl_profiles(ev);
    // A NULL buffer, from an empty sequence or a failed getter, leaves the profiles empty.
    if (profiles._buffer != nullptr)
        r.profiles.assign(reinterpret_cast<const char *>(profiles._buffer), profiles._length);
    VEQFree(profiles._buffer);
    // Only a subclass's declared attributes are read, each through its own _get_ accessor in a
    // separate environment; an attribute whose getter raises is left out of the record instead of
    // failing the whole read.
    if (!isBaseClass(r.defClass)) {
        for (const std::string &name : declaredAttributes(r.defClass)) {
            Environment local{};
            veqToken value = nullptr;
            if (callAccessor(impl, "_get_" + name, &local, &value, nullptr) && local._major == NO_EXCEPTION)
                r.attributes.emplace_back(name, taken(static_cast<char *>(value)));
            veqExceptionFree(&local);
        }
    }
    return r;
}

// A new object of the record's implementation class, or of ImplementationDef
// when that class is not in the process.
ImplementationDef *newObjectOf(const std::string &className) {
    // Makes sure the ImplementationDef class object exists before it is used for the descent check
    // and for creation.
    if (_ImplementationDef == nullptr)
        ImplementationDefNewClass(ImplementationDef_MajorVersion, ImplementationDef_MinorVersion);
    if (!isBaseClass(className)) {
        // The stored class is used only when this process knows it and it descends from
        // ImplementationDef; otherwise a base object is made.
        VEQClass *cls = vequClassNamed(className.c_str(), 0, 0);
        if (cls != nullptr && cls->veqDescendedFrom(_ImplementationDef))
            return static_cast<ImplementationDef *>(cls->veqNew());
    }
    return static_cast<ImplementationDef *>(_ImplementationDef->veqNew());
}

ImplementationDef *objectOf(const ImplRecord &r, Environment *ev) {
    ImplementationDef *impl = newObjectOf(r.defClass);
    if (impl == nullptr)
        return nullptr;
    // Lends the record's strings as the char pointers the setters take, for the length of each
    // call only.
    auto c = [](const std::string &s) { return const_cast<char *>(s.c_str()); };
    impl->_set_impl_alias(ev, c(r.alias));
    impl->_set_impl_def_class(ev, c(r.defClass));
    impl->_set_impl_program(ev, c(r.program));
    impl->_set_impl_flags(ev, r.flags);
    impl->_set_impl_server_class(ev, c(r.serverClass));
    impl->_set_impl_refdata_file(ev, c(r.refdataFile));
    impl->_set_impl_refdata_bkup(ev, c(r.refdataBkup));
    impl->_set_impl_hostname(ev, c(r.host));
    impl->_set_impl_extra_setting(ev, c(r.extra));
    impl->_set_impl_protocols(ev, c(r.protocols));
    // The sequence points at the record's own bytes; the base _set_impl_profiles copies them, so
    // nothing here is freed.
    _IDL_SEQUENCE_octet profiles = {r.profiles.size(), r.profiles.size(),
                                    reinterpret_cast<octet *>(const_cast<char *>(r.profiles.data()))};
    impl->_set_impl_profiles(ev, &profiles);
    impl->_set_impl_id(ev, c(r.id));
    // Subclass attributes are set through their _set_ accessors in local environments, so a
    // missing or failing setter is ignored and does not fail the object.
    for (const auto &[name, value] : r.attributes) {
        Environment local{};
        veqToken ignored = nullptr;
        callAccessor(impl, "_set_" + name, &local, &ignored, value.c_str());
        veqExceptionFree(&local);
    }
    // If any standard setter raised in ev, such as NO_MEMORY on a copy, the partly filled object
    // is freed and NULL returned with the exception left in ev.
    if (ev->_major != NO_EXCEPTION) {
        impl->veqFree();
        return nullptr;
    }
    return impl;
}

// The registration of an id, read under store's hold.
unsigned long readRecord(Store &store, const std::string &id, ImplRecord &r) {
    std::string bytes;
    // A missing key answers kNotFound; bytes that do not decode as a record answer kUnknown, which
    // raise reports as PERSIST_STORE.
    if (unsigned long code = store.get(veqdimpl::implKey(id), bytes))
        return code;
    return veqdimpl::decodeRecord(bytes, r) ? 0 : kUnknown;
}

// Runs one operation on the opened file; a failure of the operation or of
// writing it out is raised.
template <typename Operation>
unsigned long withStore(Environment *ev, bool change, int line, const std::string &about, Operation operation) {
    // Store's destructor also closes, so the file and its lock are let go when an allocation
    // failure unwinds out of operation.
    unsigned long code = 0;
    try {
        Store store;
        code = store.open(veqdimpl::coreDirectory(), change);
        if (code == 0)
            code = operation(store);
        // The close result counts only when the operation succeeded, so the first failure is the
        // one raised; close answers kUnknown when an earlier store call broke the file.
        unsigned long closed = store.close();
        if (code == 0)
            code = closed;
    } catch (const std::bad_alloc &) {
        code = kNoMemory;
    }
    return raise(ev, code, line, about);
}

ImplementationDef *findBy(Environment *ev, const std::string &id, int line, const std::string &about) {
    ImplRecord r;
    unsigned long code = withStore(ev, false, line, about, [&](Store &store) { return readRecord(store, id, r); });
    // The object is built after withStore has closed the file, so class lookups and setters run
    // without holding the file's lock.
    return code == 0 ? objectOf(r, ev) : nullptr;
}

bool usableText(const char *value) { return value != nullptr && *value != '\0'; }

} // namespace

VEQ_Scope ImplementationDef *VEQLINK implrep_find_impldef(ImplRepository *, Environment *ev, string implid)
{
    ImplRepositoryMethodDebug("ImplRepository", "find_impldef");
    return findBy(ev, text(implid), __LINE__, "id " + text(implid));
}

VEQ_Scope ImplementationDef *VEQLINK implrep_find_impldef_by_alias(ImplRepository *, Environment *ev,
                                                                   string alias_name)
{
    ImplRepositoryMethodDebug("ImplRepository", "find_impldef_by_alias");
    std::string alias = text(alias_name), id;
    ImplRecord r;
    // The alias entry gives the id and the registration is then read, both under one shared hold,
    // so no change can come between the two reads.
    unsigned long code = withStore(ev, false, __LINE__, "alias " + alias, [&](Store &store) {
        if (unsigned long missing = store.get(veqdimpl::aliasKey(alias), id))
            return missing;
        return readRecord(store, id, r);
    });
    return code == 0 ? objectOf(r, ev) : nullptr;
}

VEQ_Scope long VEQLINK implrep_add_impldef(ImplRepository *, Environment *ev, ImplementationDef *impldef)
{
    ImplRepositoryMethodDebug("ImplRepository", "add_impldef");
    if (impldef == nullptr)
        return long(raise(ev, kUnknown, __LINE__, "no registration"));
    // The record is read from the object before the file is opened; an empty id or alias is
    // refused through kUnknown, reported as PERSIST_STORE.
    ImplRecord r = recordOf(impldef, ev);
    if (r.id.empty() || r.alias.empty())
        return long(raise(ev, kUnknown, __LINE__, "registration without id or alias"));
    return long(withStore(ev, true, __LINE__, "alias " + r.alias, [&](Store &store) {
        // An existing id answers kExists (BAD_PARAM); a taken alias makes the first add answer
        // kExists the same way, so the record key is written only after the alias key is claimed.
        if (store.has(veqdimpl::implKey(r.id)))
            return kExists;
        if (unsigned long code = store.add(veqdimpl::aliasKey(r.alias), r.id))
            return code;
        return store.add(veqdimpl::implKey(r.id), veqdimpl::encodeRecord(r));
    }));
}

VEQ_Scope long VEQLINK implrep_update_impldef(ImplRepository *, Environment *ev, ImplementationDef *impldef)
{
    ImplRepositoryMethodDebug("ImplRepository", "update_impldef");
    if (impldef == nullptr)
        return long(raise(ev, kUnknown, __LINE__, "no registration"));
    ImplRecord r = recordOf(impldef, ev);
    if (r.id.empty() || r.alias.empty())
        return long(raise(ev, kUnknown, __LINE__, "registration without id or alias"));
    return long(withStore(ev, true, __LINE__, "alias " + r.alias, [&](Store &store) {
        std::string owner;
        // An alias owned by another id is a conflict; a missing alias is fine because it is
        // written below.
        unsigned long code = store.get(veqdimpl::aliasKey(r.alias), owner);
        if (code == 0 && owner != r.id)
            return kExists;
        if (code != 0 && code != kNotFound)
            return code;
        ImplRecord old;
        // When the stored registration used another alias, that old alias entry is removed so it
        // no longer points at this id; a missing old record or old alias entry is not an error.
        code = readRecord(store, r.id, old);
        if (code == 0 && old.alias != r.alias)
            code = store.remove(veqdimpl::aliasKey(old.alias));
        if (code != 0 && code != kNotFound)
            return code;
        // replace also answers success when the B-tree reports the key as inserted, so an id never
        // added is still written.
        if ((code = store.replace(veqdimpl::aliasKey(r.alias), r.id)) != 0)
            return code;
        return store.replace(veqdimpl::implKey(r.id), veqdimpl::encodeRecord(r));
    }));
}

VEQ_Scope long VEQLINK implrep_delete_impldef(ImplRepository *, Environment *ev, string implid)
{
    ImplRepositoryMethodDebug("ImplRepository", "delete_impldef");
    std::string id = text(implid);
    return long(withStore(ev, true, __LINE__, "id " + id, [&](Store &store) {
        ImplRecord r;
        // The alias to remove comes from the stored record; an unknown id answers kNotFound
        // (OBJECT_NOT_EXIST), while a missing alias entry is tolerated.
        if (unsigned long code = readRecord(store, id, r))
            return code;
        unsigned long code = store.remove(veqdimpl::aliasKey(r.alias));
        if (code != 0 && code != kNotFound)
            return code;
        return store.remove(veqdimpl::implKey(id));
    }));
}

VEQ_Scope long VEQLINK implrep_add_class_to_impldef(ImplRepository *, Environment *ev, string implid,
                                                    string classname)
{
    ImplRepositoryMethodDebug("ImplRepository", "add_class_to_impldef");
    // A NULL or empty id or class is refused before the file is opened.
    if (!usableText(implid) || !usableText(classname))
        return long(raise(ev, kUnknown, __LINE__, "association without id or class"));
    // classKey joins id and class with a NUL: id X and class Y give "c:X", a NUL, then "Y".
    std::string key = veqdimpl::classKey(implid, classname);
    return long(withStore(ev, true, __LINE__, "class " + text(classname), [&](Store &store) {
        // An association without properties stores an encoded count of zero; adding one that
        // exists answers kExists.
        return store.add(key, veqdimpl::encodePairs({}));
    }));
}

VEQ_Scope long VEQLINK implrep_add_class_with_properties(ImplRepository *, Environment *ev, string implid,
                                                         string classname, ImplRepository_PropertyList *properties)
{
    ImplRepositoryMethodDebug("ImplRepository", "add_class_with_properties");
    if (!usableText(implid) || !usableText(classname))
        return long(raise(ev, kUnknown, __LINE__, "association without id or class"));
    veqdimpl::Pairs pairs;
    // A NULL list or buffer counts as no properties, and NULL names or values are stored as empty
    // texts.
    unsigned long count = properties != nullptr && properties->_buffer != nullptr ? properties->_length : 0;
    try {
        for (unsigned long i = 0; i < count; ++i)
            pairs.emplace_back(text(properties->_buffer[i].name), text(properties->_buffer[i].value));
    } catch (const std::bad_alloc &) {
        return long(raise(ev, kNoMemory, __LINE__, "properties"));
    }
    std::string key = veqdimpl::classKey(implid, classname);
    return long(withStore(ev, true, __LINE__, "class " + text(classname), [&](Store &store) {
        return store.add(key, veqdimpl::encodePairs(pairs));
    }));
}

// A missing association is refused with the code of a conflicting entry,
// as an existing one is by the adds.
VEQ_Scope long VEQLINK implrep_remove_class_from_impldef(ImplRepository *, Environment *ev, string implid,
                                                         string classname)
{
    ImplRepositoryMethodDebug("ImplRepository", "remove_class_from_impldef");
    std::string key = veqdimpl::classKey(text(implid), text(classname));
    return long(withStore(ev, true, __LINE__, "class " + text(classname), [&](Store &store) {
        unsigned long code = store.remove(key);
        return code == kNotFound ? kExists : code;
    }));
}

VEQ_Scope long VEQLINK implrep_remove_class_from_all(ImplRepository *, Environment *ev, string classname)
{
    ImplRepositoryMethodDebug("ImplRepository", "remove_class_from_all");
    std::string name = text(classname);
    return long(withStore(ev, true, __LINE__, "class " + name, [&](Store &store) {
        std::vector<std::string> keys;
        // Association keys are collected during the scan and removed after it; the class part is
        // what follows the first NUL, so name Y matches "c:X", NUL, "Y" but not a class YZ.
        unsigned long code = store.scan("c:", [&](const std::string &key, const std::string &) {
            size_t zero = key.find('\0');
            if (zero != std::string::npos && key.compare(zero + 1, std::string::npos, name) == 0)
                keys.push_back(key);
            return true;
        });
        if (code != 0)
            return code;
        // The class's own entry from add_class is removed too; when neither it nor any association
        // exists the call answers kExists, as remove_class_from_impldef does.
        if (store.has(veqdimpl::knownClassKey(name)))
            keys.push_back(veqdimpl::knownClassKey(name));
        if (keys.empty())
            return kExists;
        // Removal stops at the first failure, leaving any later keys in place.
        for (const std::string &key : keys)
            if ((code = store.remove(key)) != 0)
                return code;
        return 0ul;
    }));
}

VEQ_Scope _IDL_SEQUENCE_string VEQLINK implrep_find_classes_by_impldef(ImplRepository *, Environment *ev,
                                                                       string implid)
{
    ImplRepositoryMethodDebug("ImplRepository", "find_classes_by_impldef");
    _IDL_SEQUENCE_string classes = {0, 0, nullptr};
    std::vector<std::string> names;
    // The prefix ends with the NUL after the id, so id X lists only its own associations and not
    // those of an id XY.
    std::string prefix = veqdimpl::classKey(text(implid), "");
    unsigned long code = withStore(ev, false, __LINE__, "id " + text(implid), [&](Store &store) {
        return store.scan(prefix, [&](const std::string &key, const std::string &) {
            names.push_back(key.substr(prefix.size()));
            return true;
        });
    });
    // A failed read returns the empty sequence with withStore's exception in ev; no associations
    // returns it with no exception.
    if (code != 0 || names.empty())
        return classes;
    classes._buffer = static_cast<string *>(VEQCalloc(names.size(), sizeof(string)));
    if (classes._buffer == nullptr) {
        raise(ev, kNoMemory, __LINE__, "classes");
        return classes;
    }
    // _maximum covers every name while _length counts only the copies made, so a failed copy hands
    // back the names copied so far along with NO_MEMORY.
    classes._maximum = names.size();
    for (const std::string &name : names) {
        if ((classes._buffer[classes._length] = copyText(name)) == nullptr) {
            raise(ev, kNoMemory, __LINE__, "classes");
            break;
        }
        ++classes._length;
    }
    return classes;
}

VEQ_Scope long VEQLINK implrep_find_all_impldefs(ImplRepository *, Environment *ev,
                                                 _IDL_SEQUENCE_ImplementationDef *outimpldefs)
{
    ImplRepositoryMethodDebug("ImplRepository", "find_all_impldefs");
    *outimpldefs = {0, 0, nullptr};
    std::vector<ImplRecord> records;
    unsigned long code = withStore(ev, false, __LINE__, "registrations", [&](Store &store) {
        // Registrations that do not decode are skipped, so one bad record does not hide the rest.
        return store.scan("i:", [&](const std::string &, const std::string &bytes) {
            ImplRecord r;
            if (veqdimpl::decodeRecord(bytes, r))
                records.push_back(std::move(r));
            return true;
        });
    });
    if (code != 0 || records.empty())
        return long(code);
    outimpldefs->_buffer = static_cast<ImplementationDef **>(VEQCalloc(records.size(), sizeof(ImplementationDef *)));
    if (outimpldefs->_buffer == nullptr)
        return long(raise(ev, kNoMemory, __LINE__, "registrations"));
    outimpldefs->_maximum = records.size();
    for (const ImplRecord &r : records) {
        // Objects are built after the file is closed; when objectOf fails its exception stays in
        // ev and the sequence holds the objects made before it.
        ImplementationDef *impl = objectOf(r, ev);
        if (impl == nullptr)
            return long(kNoMemory);
        outimpldefs->_buffer[outimpldefs->_length++] = impl;
    }
    return 0;
}

VEQ_Scope long VEQLINK implrep_find_all_aliases(ImplRepository *, Environment *ev, _IDL_SEQUENCE_string *impl_aliases)
{
    ImplRepositoryMethodDebug("ImplRepository", "find_all_aliases");
    *impl_aliases = {0, 0, nullptr};
    std::vector<std::string> aliases;
    unsigned long code = withStore(ev, false, __LINE__, "aliases", [&](Store &store) {
        return store.scan("a:", [&](const std::string &key, const std::string &) {
            // Alias keys are "a:" followed by the alias, so the two-char prefix is dropped: "a:x"
            // lists as x.
            aliases.push_back(key.substr(2));
            return true;
        });
    });
    if (code != 0 || aliases.empty())
        return long(code);
    impl_aliases->_buffer = static_cast<string *>(VEQCalloc(aliases.size(), sizeof(string)));
    if (impl_aliases->_buffer == nullptr)
        return long(raise(ev, kNoMemory, __LINE__, "aliases"));
    impl_aliases->_maximum = aliases.size();
    for (const std::string &alias : aliases) {
        if ((impl_aliases->_buffer[impl_aliases->_length] = copyText(alias)) == nullptr)
            return long(raise(ev, kNoMemory, __LINE__, "aliases"));
        ++impl_aliases->_length;
    }
    return 0;
}

VEQ_Scope long VEQLINK implrep_add_class(ImplRepository *, Environment *ev, string classname)
{
    ImplRepositoryMethodDebug("ImplRepository", "add_class");
    if (!usableText(classname))
        return long(raise(ev, kUnknown, __LINE__, "no class"));
    // The known-class entry holds an empty value; adding a class already known answers kExists.
    std::string key = veqdimpl::knownClassKey(classname);
    return long(withStore(ev, true, __LINE__, "class " + text(classname),
                          [&](Store &store) { return store.add(key, std::string()); }));
}
