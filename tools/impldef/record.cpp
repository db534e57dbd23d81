// The implementation record: its transfer to and from ImplementationDef
// objects, its printing with its protocols, and the listings of every
// registration, alias and class association.
#include "impldef.h"

#include "vequdbcs.h"

#include <cstring>
#include <sstream>

namespace impldef {
namespace {

// printClasses shows this class name as blank in the first position and skips it after that.
constexpr char kNullClass[] = "_NULL";


// A getter's copy taken into a field and freed.
template <size_t N> void take(char (&field)[N], char *copy) {
    cutField(field, copy);
    VEQFree(copy);
}

// Flag bits are shown with the answer texts fetched at startup.
const char *yesNo(long flags, long bit) { return (flags & bit) != 0 ? program().yesText : program().noText; }

// Frees each non-null object and then the buffer, and leaves the sequence empty.
void freeObjects(_IDL_SEQUENCE_ImplementationDef &objects) {
    for (unsigned long i = 0; objects._buffer != nullptr && i < objects._length; ++i)
        if (objects._buffer[i] != nullptr)
            objects._buffer[i]->veqFree();
    VEQFree(objects._buffer);
    objects = {0, 0, nullptr};
}

// The classes of an id as 469 and 496 show them under label.
void printClasses(const char *label, const _IDL_SEQUENCE_string &classes) {
    // An id with no classes still gets one line, with an empty class.
    if (classes._length == 0) {
        say(kMsgAssociation, label, "");
        return;
    }
    for (unsigned long i = 0; i < classes._length; ++i) {
        // Example: {"_NULL","A"} prints label with a blank class, then "A" on a further line with
        // no label.
        bool null = std::strcmp(classes._buffer[i], kNullClass) == 0;
        if (i == 0)
            say(kMsgAssociation, label, null ? "" : classes._buffer[i]);
        else if (!null)
            say(kMsgFurtherClass, "", classes._buffer[i]);
    }
}

// A failed listing: codes 3 and 4 give 1, others print message and give
// the status.
int listingFailed(Environment *ev, long status, long message) {
    // Codes 3 and 4 have already printed their own message, so they give status 1 without the
    // listing message. Any other code adds message and returns the repository's status unchanged.
    int code = report_repository_error(ev);
    if (code == 3 || code == 4)
        return 1;
    say(message);
    return int(status);
}

} // namespace

// Frees each string, then the buffer, and leaves an empty sequence.
void freeTexts(_IDL_SEQUENCE_string &texts) {
    for (unsigned long i = 0; texts._buffer != nullptr && i < texts._length; ++i)
        VEQFree(texts._buffer[i]);
    VEQFree(texts._buffer);
    texts = {0, 0, nullptr};
}

// Every text field starts as an empty string and flags as 0.
void clearRecord(impl_record &record) { std::memset(&record, 0, sizeof record); }

bool isBaseClass(const char *name) { return name == nullptr || vequstrcmp(name, kBaseClass) == 0; }

// Each setter runs on the program's Environment. Nothing here checks ev, so an exception from a
// setter stays there for the caller.
void record_to_impldef(ImplementationDef *obj, const impl_record &r) {
    Environment *ev = program().ev;
    obj->_set_impl_alias(ev, text(r.alias));
    obj->_set_impl_def_class(ev, text(r.impl_class));
    obj->_set_impl_program(ev, text(r.program));
    obj->_set_impl_flags(ev, static_cast<unsigned long>(r.flags));
    obj->_set_impl_server_class(ev, text(r.server_class));
    obj->_set_impl_refdata_file(ev, text(r.refdata_file));
    obj->_set_impl_refdata_bkup(ev, text(r.refdata_bkup));
    obj->_set_impl_hostname(ev, text(r.host));
    obj->_set_impl_extra_setting(ev, text(r.extra_setting));
    obj->_set_impl_id(ev, text(r.id));
}

// Each getter returns an allocated copy, which take stores in the field and frees.
void impldef_to_record(impl_record &r, ImplementationDef *obj) {
    Environment *ev = program().ev;
    take(r.alias, obj->_get_impl_alias(ev));
    take(r.impl_class, obj->_get_impl_def_class(ev));
    take(r.program, obj->_get_impl_program(ev));
    r.flags = long(obj->_get_impl_flags(ev));
    take(r.server_class, obj->_get_impl_server_class(ev));
    take(r.refdata_file, obj->_get_impl_refdata_file(ev));
    take(r.refdata_bkup, obj->_get_impl_refdata_bkup(ev));
    take(r.host, obj->_get_impl_hostname(ev));
    take(r.extra_setting, obj->_get_impl_extra_setting(ev));
    take(r.id, obj->_get_impl_id(ev));
}

void print_impl_record(const impl_record &r) {
    say(kMsgRecordHeader);
    say(kMsgId, r.id);
    say(kMsgAlias, r.alias);
    say(kMsgImplClass, r.impl_class);
    say(kMsgProgram, r.program);
    say(kMsgThreaded, yesNo(r.flags, kFlagThreaded));
    say(kMsgSecure, yesNo(r.flags, kFlagSecure));
    say(kMsgServerClass, r.server_class);
    if (r.refdata_file[0] != '\0')
        say(kMsgRefdata, r.refdata_file);
    if (r.refdata_bkup[0] != '\0')
        say(kMsgRefdataBkup, r.refdata_bkup);
    say(kMsgExtra, r.extra_setting);
}

// Decodes the octets into tagged profiles and pairs them in order with the blank-separated names
// in protocols: profile i is described by the registrar of the current name. The loop ends when
// either the profiles or the names run out, so any surplus of the other is not shown. A failed
// decode reports the exception and prints nothing further.
void print_impl_protocols(const _IDL_SEQUENCE_octet *octets, const char *protocols) {
    say(kMsgProtocols);
    if (octets == nullptr || octets->_buffer == nullptr || octets->_length == 0) {
        say(kMsgNoProfiles);
        return;
    }
    Environment *ev = program().ev;
    unsigned long count = 0;
    veqdTaggedProfile *profiles = veqdCDRToTagProfiles(ev, octets->_buffer, octets->_length, &count);
    if (profiles == nullptr) {
        report_repository_error(ev);
        return;
    }
    std::istringstream words(protocols != nullptr ? protocols : "");
    std::string name;
    bool haveName = static_cast<bool>(words >> name);
    for (unsigned long i = 0; i < count && haveName; ++i) {
        auto *registrar = static_cast<VEQDCSRegistrar *>(veqdCSObjectFromStanza(ev, name.c_str()));
        if (registrar == nullptr) {
            say(kMsgNoRegistrar, name.c_str()); // the next profile is tried with the same name
            continue;
        }
        _IDL_SEQUENCE_string lines = registrar->describe_profile(ev, &profiles[i], text(name.c_str()));
        // An empty description prints kMsgProfileUnshown and reports the exception, which clears
        // ev for the next profile.
        if (lines._length == 0) {
            say(kMsgProfileUnshown, name.c_str());
            report_repository_error(ev);
        }
        for (unsigned long j = 0; j < lines._length; ++j)
            veqPrintf("%s", lines._buffer[j]);
        freeTexts(lines);
        registrar->veqFree();
        haveName = static_cast<bool>(words >> name);
    }
    // Every decoded profile is freed, including those the loop never reached.
    for (unsigned long i = 0; i < count; ++i)
        VEQFree(profiles[i].profile_data._buffer);
    VEQFree(profiles);
}

// Protocols are fetched only when there are profile octets. Otherwise protocols is null, and the
// empty octets make print_impl_protocols print kMsgNoProfiles. Prompted attributes are shown only
// for a class other than the base class.
void printRegistration(ImplementationDef *obj) {
    Environment *ev = program().ev;
    impl_record r;
    clearRecord(r);
    impldef_to_record(r, obj);
    print_impl_record(r);
    _IDL_SEQUENCE_octet octets = obj->_get_impl_profiles(ev);
    char *protocols = octets._length != 0 ? obj->_get_impl_protocols(ev) : nullptr;
    print_impl_protocols(&octets, protocols);
    VEQFree(protocols);
    VEQFree(octets._buffer);
    if (!isBaseClass(r.impl_class))
        show_prompted_attributes(obj, r.impl_class);
}

int show_all_implementations(ImplRepository *repository) {
    Environment *ev = program().ev;
    _IDL_SEQUENCE_ImplementationDef all = {0, 0, nullptr};
    long status = repository->find_all_impldefs(ev, &all);
    // This status prints kMsgUnusable, frees the exception and still gives status 0.
    if (status == 30047) {
        say(kMsgUnusable);
        veqExceptionFree(ev);
        freeObjects(all);
        return 0;
    }
    if (status != 0) {
        freeObjects(all);
        return listingFailed(ev, status, kMsgListFailed);
    }
    if (all._length == 0)
        say(kMsgNone);
    for (unsigned long i = 0; i < all._length; ++i)
        printRegistration(all._buffer[i]);
    freeObjects(all);
    return 0;
}

// Each alias is printed after a newline, with one closing newline only when at least one was
// printed.
int list_aliases(ImplRepository *repository) {
    Environment *ev = program().ev;
    _IDL_SEQUENCE_string aliases = {0, 0, nullptr};
    long status = repository->find_all_aliases(ev, &aliases);
    if (status != 0) {
        freeTexts(aliases);
        return listingFailed(ev, status, kMsgAliasesFailed);
    }
    say(kMsgAliasesHeader);
    say(kMsgAliasesRule);
    if (aliases._length == 0)
        say(kMsgNone);
    for (unsigned long i = 0; i < aliases._length; ++i)
        veqPrintf("\n%s", aliases._buffer[i]);
    if (aliases._length != 0)
        veqPrintf("\n");
    freeTexts(aliases);
    return 0;
}

// Each registration's classes are looked up by its id and printed under its alias. The first
// lookup that raises an exception prints kMsgExists and ends the listing with status 0. Afterwards
// the classes kept under the local pseudo-name are printed under kLocal.
int list_class_associations(ImplRepository *repository) {
    Environment *ev = program().ev;
    _IDL_SEQUENCE_ImplementationDef all = {0, 0, nullptr};
    long status = repository->find_all_impldefs(ev, &all);
    if (status != 0) {
        freeObjects(all);
        return listingFailed(ev, status, kMsgAssociationsFailed);
    }
    say(kMsgAssociationsHeader);
    say(kMsgRecordHeader);
    for (unsigned long i = 0; i < all._length; ++i) {
        char *id = all._buffer[i]->_get_impl_id(ev);
        char *alias = all._buffer[i]->_get_impl_alias(ev);
        _IDL_SEQUENCE_string classes = repository->find_classes_by_impldef(ev, id);
        bool failed = ev->_major != NO_EXCEPTION;
        if (failed) {
            say(kMsgExists);
            veqExceptionFree(ev);
        } else {
            printClasses(alias != nullptr ? alias : "", classes);
        }
        // Both paths free the classes, id and alias before a failure returns.
        freeTexts(classes);
        VEQFree(id);
        VEQFree(alias);
        if (failed) {
            freeObjects(all);
            return 0;
        }
    }
    freeObjects(all);
    std::string local = localPseudoName();
    _IDL_SEQUENCE_string classes = repository->find_classes_by_impldef(ev, text(local.c_str()));
    // Any exception from the pseudo-name lookup is cleared without a message, and only a non-empty
    // result is printed.
    veqExceptionFree(ev);
    if (classes._length != 0)
        printClasses(kLocal, classes);
    freeTexts(classes);
    return 0;
}

} // namespace impldef
