// implmigrate: carries the registrations of the old implementation
// repository's files, and their class associations, into the core's
// implementation repository.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "oldfiles.h"

#include "impldef.h"

#include "veqras.h"
#include "vequsys.h"

namespace {

using impldef::impl_record;
using impldef::program;
using impldef::report_repository_error;
using impldef::say;
using impldef::text;
using namespace impldef::messages;

// The message numbers that '?' prints, in order.
constexpr long kUsage[] = {471, 131, 472, 473, 457, 474, 457, 475, 473, 457, 476, 457, 480, 481, 457,
                           41,  457, 477, 478, 457, 479, 457, 482, 483, 484, 485, 457, 41,  457};
// Inserted into kMsgNoImplFile when the old implementation file cannot be opened.
constexpr double kOldVersion = 2.1;
// The minor code that add treats as an existing registration. report_repository_error maps the
// same value to code 6.
constexpr long kExists = 30088;
// The result of add when no object could be created or an allocation failed.
constexpr long kNoMemory = -1;

// aliases holds at most kSlots names from -i, each at most kTextLength characters. When it is
// empty, every record of the old file is considered.
struct Options {
    std::vector<std::string> aliases;
    bool replace = false;   // -U
    bool localHost = false; // -l
};

// State shared through one run. implementationPass sets hostName and defaultHost and fills
// migrated, classPass associates classes only to migrated records, and addFailed makes main exit
// with 1 even when both passes return 0.
struct Migration {
    ImplRepository *repository;
    Options options;
    std::string directory;
    std::string hostName;
    std::string defaultHost;
    std::vector<impl_record> migrated;
    bool addFailed = false; // an add that failed, or a record left out
};


// The scanner stops at the first word that is not an option, so any later words are ignored. -U is
// the one action and takes no argument, and -i may be repeated. An unknown letter exits with 1.
Options readOptions(int argc, char **argv) {
    Options options;
    int action = 0;
    impldef::OptionScanner scanner(argc, argv);
    for (int letter; (letter = scanner.next_option()) != 0;) {
        switch (letter) {
        case 'U':
            impldef::checkOneAction(action, letter);
            scanner.refuseArgument(letter);
            options.replace = true;
            break;
        case 'i': {
            std::string alias = scanner.requireArgument(letter);
            if (alias.size() > impldef::kTextLength) {
                impldef::sayTooLong(alias.c_str(), impldef::kTextLength);
                impldef::finish_program(1);
            }
            if (options.aliases.size() == impldef::kSlots) {
                say(kMsgTooManyAliases);
                impldef::finish_program(1);
            }
            options.aliases.push_back(alias);
            break;
        }
        case 'l': options.localHost = true; break;
        // finish_program does not return, so this case never reaches default.
        case '?':
            for (long number : kUsage)
                say(number);
            impldef::finish_program(0);
        default:
            say(kMsgUnknownOption, letter);
            impldef::finish_program(1);
        }
    }
    return options;
}

// The buffer is sized to the longest path length and cut at its terminator, so the string holds
// only the directory text.
std::string coreDirectory() {
    unsigned long longest = 0;
    vequMaxPathLen(&longest);
    std::string buffer(longest, '\0');
    veqdPathGet(program().ev, buffer.data());
    return buffer.c_str();
}

void warnIfDirectoryUnset() {
    if (veqdGetenv("VEQDDIR") == nullptr)
        say(kMsgDirectoryUnset);
}

// Lookups whose failure is expected are made with the log's console
// output off; the exception they leave is cleared.
ImplementationDef *quietLookup(ImplRepository *repository, const std::string &key, bool byId) {
    Environment *ev = program().ev;
    veqras_EL_block_stdout(1);
    ImplementationDef *found = byId ? repository->find_impldef(ev, text(key))
                                    : repository->find_impldef_by_alias(ev, text(key));
    veqras_EL_block_stdout(0);
    veqExceptionFree(ev);
    return found;
}

// Takes an allocated getter copy into a string and frees it; null gives "".
std::string taken(char *copy) {
    std::string value = copy != nullptr ? copy : "";
    VEQFree(copy);
    return value;
}

// A failed delete prints kMsgNotDeleted and clears the exception. decide still returns true, so
// the add is tried.
void deleteRegistration(ImplRepository *repository, ImplementationDef *found) {
    Environment *ev = program().ev;
    std::string id = taken(found->_get_impl_id(ev));
    std::string alias = taken(found->_get_impl_alias(ev));
    repository->delete_impldef(ev, text(id));
    if (ev->_major != NO_EXCEPTION) {
        veqExceptionFree(ev);
        say(kMsgNotDeleted);
        return;
    }
    say(kMsgDeleted, alias.c_str());
}

// Whether the record is to be added; an existing registration that -U
// replaces is deleted first.
bool decide(Migration &m, const oldimpl::OldImpl &old) {
    // The alias is checked first. Without -U, a registered alias is never added again; with -U it
    // is deleted and re-added only when the ids match. If the alias is free, the id is looked up:
    // not found means add; found means delete and add with -U, or a message only without it.
    ImplementationDef *found = quietLookup(m.repository, old.alias, false);
    if (found != nullptr) {
        std::string id = taken(found->_get_impl_id(program().ev));
        bool add = false;
        if (!m.options.replace) {
            say(kMsgAliasRegistered, old.alias.c_str());
            if (id == old.id)
                say(kMsgIdRegistered, old.id.c_str());
        } else if (id != old.id) {
            say(kMsgOtherId, old.id.c_str());
        } else {
            deleteRegistration(m.repository, found);
            add = true;
        }
        found->veqFree();
        return add;
    }
    found = quietLookup(m.repository, old.id, true);
    if (found == nullptr)
        return true;
    bool add = m.options.replace;
    if (add)
        deleteRegistration(m.repository, found);
    else
        say(kMsgIdRegistered, old.id.c_str());
    found->veqFree();
    return add;
}

// The record as the current repository keeps it; false (message 900) when
// an old text is longer than its field.
bool recordOf(const oldimpl::OldImpl &old, impl_record &r) {
    impldef::clearRecord(r);
    struct Text {
        const std::string &value;
        size_t limit;
        bool stored;
    };
    // setField reports whether the text fit. Every field is stored before any check, then the
    // first text in table order that did not fit is reported with its limit.
    Text texts[] = {
        {old.id, impldef::kIdLength, impldef::setField(r.id, old.id.c_str())},
        {old.alias, impldef::kTextLength, impldef::setField(r.alias, old.alias.c_str())},
        {old.program, impldef::kTextLength, impldef::setField(r.program, old.program.c_str())},
        {old.serverClass, impldef::kTextLength, impldef::setField(r.server_class, old.serverClass.c_str())},
        {old.refdataFile, impldef::kTextLength, impldef::setField(r.refdata_file, old.refdataFile.c_str())},
        {old.refdataBkup, impldef::kTextLength, impldef::setField(r.refdata_bkup, old.refdataBkup.c_str())},
        {old.host, impldef::kHostLength, impldef::setField(r.host, old.host.c_str())},
    };
    for (const Text &t : texts) {
        if (!t.stored) {
            impldef::sayTooLong(t.value.c_str(), t.limit);
            return false;
        }
    }
    impldef::setField(r.impl_class, impldef::kBaseClass);
    // Every migrated record gets the base class and kFlagIdGiven on top of the old flags.
    r.flags = long(old.flags) | impldef::kFlagIdGiven;
    return true;
}

// Adds one record: 0 (also after a failure other than an existing
// registration, when the record still joins the migrated list), 30088, or
// -1 when memory ran out.
long add(Migration &m, const impl_record &r, bool &joined) {
    Environment *ev = program().ev;
    joined = false;
    if (_ImplementationDef == nullptr)
        ImplementationDefNewClass(2, 2);
    auto *obj = _ImplementationDef != nullptr ? static_cast<ImplementationDef *>(_ImplementationDef->veqNew())
                                              : nullptr;
    if (obj == nullptr) {
        say(kMsgMemory);
        m.addFailed = true;
        return kNoMemory;
    }
    impldef::record_to_impldef(obj, r);
    _IDL_SEQUENCE_octet none = {0, 0, nullptr};
    // Profiles are empty and protocols "". The setters' exceptions are cleared so that only the
    // add is judged.
    obj->_set_impl_profiles(ev, &none);
    obj->_set_impl_protocols(ev, const_cast<char *>(""));
    veqExceptionFree(ev);
    long result = m.repository->add_impldef(ev, obj);
    obj->veqFree();
    if (result != 0 || ev->_major != NO_EXCEPTION) {
        // kExists returns kExists and the record stays out of migrated. Any other failure returns
        // 0 but joins migrated, so its classes are still associated; both set addFailed.
        bool exists = impldef::minorOf(ev) == kExists;
        report_repository_error(ev);
        say(exists ? kMsgExistsAdd : kMsgFailedAdd);
        m.addFailed = true;
        joined = !exists;
        return exists ? kExists : 0;
    }
    say(kMsgAdded, r.alias);
    joined = true;
    return 0;
}

// One record through the decision and the add; result holds the last add
// tried.
void migrateRecord(Migration &m, const oldimpl::OldImpl &old, bool announce, long &result) {
    // Only records for this host are taken. A record whose host differs from HOSTNAME is also
    // taken with -l or -U when it equals the name gethostname reported, cut to kHostLength.
    bool hostMatches = old.host == m.hostName ||
                       ((m.options.localHost || m.options.replace) && old.host == m.defaultHost);
    if (!hostMatches)
        return;
    impl_record r;
    if (!recordOf(old, r)) {
        m.addFailed = true; // left out
        return;
    }
    if (!decide(m, old))
        return;
    bool joined = false;
    // A bad_alloc from the add or from push_back becomes kNoMemory.
    try {
        result = add(m, r, joined);
        if (joined) {
            m.migrated.push_back(r);
            if (announce)
                veqPrintf(" add alias %s \n", r.alias);
        }
    } catch (const std::bad_alloc &) {
        say(kMsgMemory);
        m.addFailed = true;
        result = kNoMemory;
    }
}

// Without -i, the whole file is read and each record is announced. A read that fails before the
// end ends the pass with -1. With -i, each alias is searched from the file's start, and an alias
// not found or a failed seek ends the pass with -1. Otherwise the result is that of the last add
// tried.
long implementationPass(Migration &m) {
    warnIfDirectoryUnset();
    oldimpl::FileSource impls(m.directory + oldimpl::kImplFile);
    if (!impls.opened()) {
        std::string dir = m.directory;
        // The trailing slash is removed only for the message.
        if (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        say(kMsgNoImplFile, kOldVersion, dir.c_str());
        return -1;
    }
    // An unset HOSTNAME ends the pass before any record is read.
    const char *host = veqdGetenv("HOSTNAME");
    if (host == nullptr) {
        say(kMsgHostHelp);
        say(kMsgHostUnset);
        return -1;
    }
    m.hostName = host;
    m.defaultHost = impldef::defaultHostName();
    long result = 0;
    unsigned char record[oldimpl::kImplRecordSize];
    if (m.options.aliases.empty()) {
        for (;;) {
            bool atEnd = false;
            if (!impls.read(record, sizeof record, &atEnd)) {
                if (atEnd)
                    break;
                say(kMsgRead, impls.path().c_str()); // a record cut short
                return -1;
            }
            migrateRecord(m, oldimpl::decodeImpl(record), true, result);
        }
    } else {
        for (const std::string &alias : m.options.aliases) {
            bool found = false;
            if (impls.seek(0)) {
                while (impls.read(record, sizeof record)) {
                    oldimpl::OldImpl old = oldimpl::decodeImpl(record);
                    if (old.alias == alias) {
                        found = true;
                        migrateRecord(m, old, false, result);
                        break;
                    }
                }
            }
            if (!found) {
                say(kMsgRead, impls.path().c_str());
                return -1;
            }
        }
    }
    return result;
}

// For each migrated record and each class node listing its id, the registration is looked up again
// by id and skipped if absent. The class is then added, and reportAssociation prints the outcome
// and frees the exception.
void associate(Migration &m, const std::vector<oldimpl::ClassNode> &classes) {
    Environment *ev = program().ev;
    for (const impl_record &r : m.migrated) {
        for (const oldimpl::ClassNode &node : classes) {
            for (const std::string &id : node.ids) {
                if (id != r.id)
                    continue;
                ImplementationDef *found = quietLookup(m.repository, id, true);
                if (found == nullptr)
                    continue;
                std::string implId = taken(found->_get_impl_id(ev));
                std::string alias = taken(found->_get_impl_alias(ev));
                found->veqFree();
                m.repository->add_class_to_impldef(ev, text(implId), text(node.className));
                impldef::reportAssociation(impldef::kAssociate, node.className.c_str(), alias.c_str(), implId.c_str());
            }
        }
    }
}

long classPass(Migration &m) {
    warnIfDirectoryUnset();
    oldimpl::FileSource classes(m.directory + oldimpl::kClassFile);
    if (!classes.opened()) {
        say(kMsgNoClassFile, classes.path().c_str());
        return -1;
    }
    oldimpl::FileSource toc(m.directory + oldimpl::kTocFile);
    if (!toc.opened()) {
        say(kMsgNoClassFile, toc.path().c_str());
        return -1;
    }
    // The implementation file is not checked for opening here; readClasses receives it as it is.
    oldimpl::FileSource impls(m.directory + oldimpl::kImplFile);
    std::vector<oldimpl::ClassNode> nodes;
    oldimpl::ClassResult read = oldimpl::readClasses(toc, classes, impls, nodes);
    switch (read.failure) {
    case oldimpl::ClassFailure::None: break;
    case oldimpl::ClassFailure::Seek: say(kMsgSeek, read.path.c_str()); return -1;
    case oldimpl::ClassFailure::Read: say(kMsgRead, read.path.c_str()); return -1;
    case oldimpl::ClassFailure::Memory: say(kMsgMemory); return -1;
    }
    // Classes are associated only when there are class nodes and migrated records.
    if (!nodes.empty() && !m.migrated.empty())
        associate(m, nodes);
    return 0;
}

long migrate(Migration &m) {
    m.directory = coreDirectory();
    long result = implementationPass(m);
    // A last add that returned kExists or kNoMemory skips the class pass.
    if (result == 0)
        result = classPass(m);
    return result;
}

} // namespace

int main(int argc, char **argv) {
    // Started as the migration program, so a core that fails to start becomes an INITIALIZE error,
    // and finish_program prints no failure message.
    ImplRepository *repository = impldef::startProgram(false);
    Migration m{repository, readOptions(argc, argv), {}, {}, {}, {}, false};
    long result = migrate(m);
    repository->veqFree();
    // A run in which an add failed, or a record was left out, has failed.
    impldef::finish_program(result != 0 || m.addFailed ? 1 : 0);
}
