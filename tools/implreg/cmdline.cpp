// implreg's command line: the options read into the record and lists, the
// checks of the action they name, and the eight actions.
#include "implreg.h"

#include "vequdbcs.h"
#include "vequuuid.h"

#include <cstring>
#include <sstream>

namespace implreg {


namespace {

// A class name that the association listing shows as empty text, and leaves out for the local
// pseudo implementation.
constexpr char kNullClass[] = "_NULL";


// A server flag of -m, -s or -k.
struct Switch {
    bool given = false;
    bool on = false;
    long bit = 0;
    // apply keeps flags unchanged when the option was not given; otherwise it sets or clears bit.
    // With bit 4, a given off turns flags 5 into 5 & ~4 = 1.
    long apply(long flags) const { return !given ? flags : on ? flags | bit : flags & ~bit; }
};

// A text option and whether it was given.
struct TextOption {
    bool given = false;
    std::string value;
};

// What the options say.
struct CommandLine {
    impl_record record{};
    // The letter of the chosen action; 0 when none was given, which checkAction refuses.
    int action = 0;
    // Filled by repeated -i and -c, each up to kSlots entries.
    std::vector<std::string> aliases;
    std::vector<std::string> classes;
    TextOption program, serverClass, implClass, refdataFile, refdataBkup, host, extra, id, ignored;
    Switch threaded{false, false, impldef::kFlagThreaded};
    Switch secure{false, false, impldef::kFlagSecure};
    Switch keep{false, false, impldef::kFlagKeep};
    std::vector<Protocol> protocols;
    std::vector<std::string> configured; // the words of VEQDPROTOCOLS
    // Set when VEQDPROTOCOLS exists. It decides whether -t names a configured protocol or gives an
    // IPC answer.
    bool protocolsSet = false;
};

// Reports message number with one insert and ends with status 1. Callers put no code after it that
// they expect to run.
[[noreturn]] void fail(long number, const std::string &insert) {
    say(number, insert.c_str());
    impldef::finish_program(1);
}

// A value checked against its limit: message 900 and status 1 when over.
std::string limited(const char *value, size_t limit) {
    // strlen counts bytes, so a value of exactly limit bytes passes: limit 8 accepts abcdefgh and
    // refuses abcdefghi.
    if (std::strlen(value) > limit) {
        impldef::sayTooLong(value, limit);
        impldef::finish_program(1);
    }
    return value;
}

void readText(impldef::OptionScanner &scanner, int letter, TextOption &option, size_t limit) {
    // A repeat counts only when the first value was not empty.
    bool repeated = option.given && !option.value.empty();
    impldef::checkOnce(repeated, letter);
    // Each accepted repeat overwrites value, so the last value given is the one used.
    option.given = true;
    option.value = limited(scanner.requireArgument(letter), limit);
}

void readSwitch(impldef::OptionScanner &scanner, int letter, Switch &flag) {
    impldef::checkOnce(flag.given, letter);
    // Only the exact words on and off are accepted; anything else ends with kMsgOnOff.
    std::string word = scanner.requireArgument(letter);
    if (word != "on" && word != "off")
        fail(kMsgOnOff, impldef::optionName(letter));
    flag.on = word == "on";
}

// Maps three short names to stanza names. Any other word, such as VEQD_TCPIP itself, passes
// unchanged, so either form is checked against VEQDPROTOCOLS.
std::string mappedProtocol(const std::string &word) {
    if (word == "tcpip")
        return "VEQD_TCPIP";
    if (word == "netware")
        return "VEQD_NetWare";
    if (word == "netbios")
        return "VEQD_NetBIOS";
    return word;
}

void readProtocol(impldef::OptionScanner &scanner, CommandLine &c) {
    std::string argument = limited(scanner.requireArgument('t'), impldef::kTextLength);
    // -t options are limited to kSlots, and going over reports with the too-many-aliases message.
    if (c.protocols.size() == impldef::kSlots)
        fail(kMsgTooManyAliases, "");
    Protocol protocol;
    // With VEQDPROTOCOLS set, the mapped name must equal one of its words. Without it, every -t is
    // VEQD_IPC and its argument becomes the first answer.
    if (c.protocolsSet) {
        protocol.name = mappedProtocol(argument);
        bool listed = false;
        for (const std::string &word : c.configured)
            listed = listed || word == protocol.name;
        if (!listed)
            fail(kMsgNotConfigured, argument);
    } else {
        protocol.name = "VEQD_IPC";
        protocol.answers.push_back(limited(argument.c_str(), impldef::kAnswerLength));
    }
    // The registrar is found by stanza name, and a null result ends the program.
    protocol.registrar = static_cast<VEQDCSRegistrar *>(veqdCSObjectFromStanza(program().ev, protocol.name.c_str()));
    if (protocol.registrar == nullptr)
        fail(kMsgNoRegistrar, protocol.name);
    // The words that scanner.takeWords yields after the argument become further answers, each
    // limited to kAnswerLength.
    for (const char *word : scanner.takeWords())
        protocol.answers.push_back(limited(word, impldef::kAnswerLength));
    c.protocols.push_back(std::move(protocol));
}

// -e sets the implementation class and also gathers the following words into the program's values.
// A word past kValueSlots ends the program, reported with the slot count as its limit.
void readValues(impldef::OptionScanner &scanner, CommandLine &c) {
    readText(scanner, 'e', c.implClass, impldef::kTextLength);
    impldef::Program &p = program();
    for (const char *word : scanner.takeWords()) {
        if (p.valuesGiven == impldef::kValueSlots) {
            impldef::sayTooLong(word, impldef::kValueSlots);
            impldef::finish_program(1);
        }
        p.values[p.valuesGiven++] = limited(word, impldef::kTextLength);
    }
}

void readOptions(int argc, char **argv, CommandLine &c) {
    impldef::OptionScanner scanner(argc, argv);
    // Options are handled in order, so the first option over a limit or repeated ends the program
    // before later ones are read.
    for (int letter; (letter = scanner.next_option()) != 0;) {
        switch (letter) {
        case 'A': case 'D': case 'L': case 'S': case 'U': case 'a': case 'd': case 'l':
            // An action letter goes to checkOneAction with the action seen so far, and may not
            // carry an argument.
            impldef::checkOneAction(c.action, letter);
            scanner.refuseArgument(letter);
            break;
        case 'i':
        case 'c': {
            // -i and -c share one path and differ only in their list and too-many message.
            std::vector<std::string> &list = letter == 'i' ? c.aliases : c.classes;
            std::string value = limited(scanner.requireArgument(letter), impldef::kTextLength);
            if (list.size() == impldef::kSlots)
                fail(letter == 'i' ? kMsgTooManyAliases : kMsgTooManyClasses, "");
            list.push_back(value);
            break;
        }
        case 'p': readText(scanner, letter, c.program, impldef::kTextLength); break;
        case 'v': readText(scanner, letter, c.serverClass, impldef::kTextLength); break;
        case 'f': readText(scanner, letter, c.refdataFile, impldef::kTextLength); break;
        case 'b': readText(scanner, letter, c.refdataBkup, impldef::kTextLength); break;
        case 'h': readText(scanner, letter, c.host, impldef::kHostLength); break;
        case 'g': readText(scanner, letter, c.extra, impldef::kExtraLength); break;
        case 'z': readText(scanner, letter, c.id, impldef::kIdLength); break;
        // -n is read with no length limit, and no action here uses its value.
        case 'n': readText(scanner, letter, c.ignored, SIZE_MAX); break;
        case 'e': readValues(scanner, c); break;
        case 'm': readSwitch(scanner, letter, c.threaded); break;
        case 's': readSwitch(scanner, letter, c.secure); break;
        case 'k': readSwitch(scanner, letter, c.keep); break;
        case 't': readProtocol(scanner, c); break;
        case '?':
            // Usage is printed and the status is 0. No break follows this case.
            printUsage();
            impldef::finish_program(0);
        default:
            say(kMsgUnknownOption, letter);
            impldef::finish_program(1);
        }
    }
}

// True for an option that was given, even if its value is empty.
bool anyOf(std::initializer_list<const TextOption *> options) {
    for (const TextOption *o : options)
        if (o->given)
            return true;
    return false;
}

// The registration of an alias; NULL after the report of its absence. A
// code 3 or 4 sets fatal.
ImplementationDef *findAlias(ImplRepository *repository, const std::string &alias, bool &fatal) {
    Environment *ev = program().ev;
    fatal = false;
    ImplementationDef *found = repository->find_impldef_by_alias(ev, text(alias));
    if (found != nullptr)
        return found;
    int code = report_repository_error(ev);
    fatal = code == 3 || code == 4;
    return nullptr;
}

// Every refusal here ends the program, so a failing command line changes nothing in the
// repository. files covers the options that describe a registration's program, host and data
// files.
void checkAction(ImplRepository *repository, CommandLine &c) {
    Environment *ev = program().ev;
    std::string action = c.action != 0 ? impldef::optionName(c.action) : "";
    bool files = anyOf({&c.program, &c.serverClass, &c.host, &c.refdataFile, &c.refdataBkup});
    switch (c.action) {
    // fail does not return, so no case falls into the next.
    case 0: fail(kMsgNoAction, "");
    case 'A': {
        if (c.aliases.size() != 1)
            fail(kMsgOneAlias, action);
        // -A needs exactly one alias that is not yet registered. A lookup that fails with an
        // exception other than minor 30046 is tried once more after the exception is freed.
        ImplementationDef *found = impldef::findQuietly(repository, ev, c.aliases[0].c_str());
        if (found == nullptr && ev->_major != NO_EXCEPTION && impldef::minorOf(ev) != 30046) {
            veqExceptionFree(ev);
            found = impldef::findQuietly(repository, ev, c.aliases[0].c_str());
        }
        if (found != nullptr) {
            found->veqFree();
            fail(kMsgAliasTaken, c.aliases[0]);
        }
        // Minor 30046 on the last lookup is the expected not-found result and is cleared. Any
        // other error is reported, and codes 3 and 4 end the program.
        if (impldef::minorOf(ev) == 30046) {
            veqExceptionFree(ev);
        } else {
            int code = report_repository_error(ev);
            if (code == 3 || code == 4)
                impldef::finish_program(1);
        }
        // A data file and backup file given with the same name, as vequstrcmp compares them, are
        // refused.
        if (c.refdataFile.given && c.refdataBkup.given &&
            vequstrcmp(c.refdataFile.value.c_str(), c.refdataBkup.value.c_str()) == 0)
            fail(kMsgBothFiles, "");
        break;
    }
    case 'D':
    case 'L':
        // -D needs an alias. -L may have none, and then lists every registration. Neither accepts
        // file or class options.
        if (c.action == 'D' && c.aliases.empty())
            fail(kMsgNeedsAlias, action);
        if (files || c.classes.size() > 0)
            fail(kMsgNoneOfThose, action);
        break;
    case 'S':
    case 'l':
        if (files || c.classes.size() > 0)
            fail(kMsgUnused, action);
        break;
    case 'a':
    case 'd':
        // -a needs aliases and classes. -d needs classes but may omit aliases; dissociateAction
        // then removes the classes from all registrations.
        if (c.action == 'a' && c.aliases.empty())
            fail(kMsgNeedsAlias, action);
        if (c.classes.empty())
            fail(kMsgNeedsClass, action);
        if (files)
            fail(kMsgUnused, action);
        break;
    case 'U': {
        // -U takes one alias with at least one change, or two aliases with or without changes.
        if (c.aliases.empty() || c.aliases.size() > 2)
            fail(kMsgOneOrTwoAliases, action);
        bool changes = !c.protocols.empty() || c.threaded.given || c.secure.given || c.keep.given ||
                       anyOf({&c.program, &c.serverClass, &c.implClass, &c.extra, &c.host, &c.refdataFile,
                              &c.refdataBkup});
        if (c.aliases.size() == 1 && !changes)
            fail(kMsgUnused, action);
        break;
    }
    }
}

// The listing of -L for the aliases: 0, or 1 after a failure of code 3
// or 4.
int listAliases(ImplRepository *repository, const std::vector<std::string> &aliases) {
    // A missing alias is reported and skipped. Only a fatal lookup stops the loop, and the later
    // aliases are then not listed.
    for (const std::string &alias : aliases) {
        bool fatal = false;
        ImplementationDef *found = findAlias(repository, alias, fatal);
        if (fatal)
            return 1;
        if (found == nullptr) {
            say(kMsgNoAlias, alias.c_str());
            continue;
        }
        impldef::printRegistration(found);
        found->veqFree();
    }
    return 0;
}

// Returns 1 on each failure here; runCommandLine then adds the not-changed message.
int addAction(ImplRepository *repository, CommandLine &c) {
    Environment *ev = program().ev;
    impl_record &r = c.record;
    impldef::setField(r.alias, c.aliases[0].c_str());
    // Program, server class, implementation class and host get defaults when not given. The file
    // and extra options are copied even when absent, as empty text.
    impldef::setField(r.program, c.program.given ? c.program.value.c_str() : impldef::kDefaultProgram);
    impldef::setField(r.server_class,
                      c.serverClass.given ? c.serverClass.value.c_str() : impldef::kDefaultServerClass);
    impldef::setField(r.impl_class, c.implClass.given ? c.implClass.value.c_str() : impldef::kBaseClass);
    impldef::setField(r.host, c.host.given ? c.host.value.c_str() : impldef::defaultHostName().c_str());
    impldef::setField(r.refdata_file, c.refdataFile.value.c_str());
    impldef::setField(r.refdata_bkup, c.refdataBkup.value.c_str());
    impldef::setField(r.extra_setting, c.extra.value.c_str());
    // The switches apply to 0, so only switches given as on set bits: -m on -s off sets
    // kFlagThreaded alone.
    r.flags = c.keep.apply(c.secure.apply(c.threaded.apply(0)));
    if (c.id.given) {
        impldef::setField(r.id, c.id.value.c_str());
        r.flags |= impldef::kFlagIdGiven;
    }
    // Without -z, or with an empty -z, a UUID string becomes the id and kFlagIdGiven is set too. A
    // failure to create or store it returns 1.
    if (r.id[0] == '\0') {
        unsigned char uuid[16];
        char idText[40] = {};
        if (veqCreateUUID(uuid) != 0 || veqUUIDToString(uuid, idText) == nullptr || idText[0] == '\0' ||
            !impldef::setField(r.id, idText))
            return 1;
        r.flags |= impldef::kFlagIdGiven;
    }
    Octets octets;
    std::string names;
    // Protocols are registered under the final id, server class and alias, so this must follow the
    // id's creation. octets and names then carry what is set on the object.
    if (!c.protocols.empty() && !registerProtocols(c.protocols, r.id, r.server_class, r.alias, octets, names)) {
        say(kMsgFailedAdd);
        return 1;
    }
    ImplementationDef *obj = newImplObject(r.impl_class);
    if (obj == nullptr)
        return 1;
    // Only an implementation class other than the base class gets prompted attributes.
    if (!impldef::isBaseClass(r.impl_class))
        impldef::set_prompted_attributes(obj, r.impl_class);
    impldef::record_to_impldef(obj, r);
    if (!c.protocols.empty()) {
        _IDL_SEQUENCE_octet sequence = octets.sequence();
        obj->_set_impl_profiles(ev, &sequence);
        obj->_set_impl_protocols(ev, text(names));
    }
    // A nonzero result or any exception is a failure. Minor 30088, read before the report, picks
    // the already-exists message.
    long result = repository->add_impldef(ev, obj);
    obj->veqFree();
    if (result != 0 || ev->_major != NO_EXCEPTION) {
        bool exists = impldef::minorOf(ev) == 30088;
        report_repository_error(ev);
        say(exists ? kMsgExistsAdd : kMsgFailedAdd);
        return 1;
    }
    // The added message follows only if listing the new alias returned 0.
    if (listAliases(repository, {r.alias}) == 0)
        say(kMsgAdded, r.alias);
    return 0;
}

// Reads the stored registration into old, overlays the given options and switches, and writes a
// new object under the same id.
int updateAction(ImplRepository *repository, CommandLine &c) {
    Environment *ev = program().ev;
    bool fatal = false;
    ImplementationDef *found = findAlias(repository, c.aliases[0], fatal);
    if (found == nullptr) {
        if (!fatal)
            say(kMsgNoAlias, c.aliases[0].c_str());
        return 1;
    }
    impl_record old;
    impldef::clearRecord(old);
    impldef::impldef_to_record(old, found);
    if (!impldef::isBaseClass(old.impl_class))
        impldef::snapshot_attributes(found, old.impl_class);
    // r starts as a copy of old, so each field whose option was not given keeps its stored value.
    impl_record r = old;
    impldef::setField(r.alias, c.aliases[0].c_str());
    auto keepOr = [](auto &field, const TextOption &option) {
        if (option.given)
            impldef::setField(field, option.value.c_str());
    };
    keepOr(r.program, c.program);
    keepOr(r.server_class, c.serverClass);
    keepOr(r.refdata_file, c.refdataFile);
    keepOr(r.refdata_bkup, c.refdataBkup);
    keepOr(r.host, c.host);
    keepOr(r.extra_setting, c.extra);
    keepOr(r.impl_class, c.implClass);
    // Switches apply on top of old.flags, so a switch not given leaves its bit as stored.
    r.flags = c.keep.apply(c.secure.apply(c.threaded.apply(old.flags)));

    _IDL_SEQUENCE_octet oldOctets = found->_get_impl_profiles(ev);
    // Protocol names are fetched only when profiles exist. found is released at once, and Release
    // frees both buffers on every return from here on.
    char *oldNames = oldOctets._length != 0 ? found->_get_impl_protocols(ev) : nullptr;
    found->veqFree();
    struct Release {
        _IDL_SEQUENCE_octet &octets;
        char *&names;
        ~Release() {
            VEQFree(octets._buffer);
            VEQFree(names);
        }
    } release{oldOctets, oldNames};

    Octets rewritten;
    // -v without -t rewrites the server class inside the stored profiles.
    bool rewrite = c.serverClass.given && c.protocols.empty() && oldOctets._length != 0;
    if (rewrite && !rewriteServerClass(oldOctets, r.server_class, rewritten)) {
        say(kMsgNotChanged);
        return 1;
    }
    impldef::warn_if_directory_missing(r.refdata_file, kMsgDirectoryMissing);
    impldef::warn_if_directory_missing(r.refdata_bkup, kMsgDirectoryMissing);
    if (r.refdata_file[0] != '\0' && r.refdata_bkup[0] != '\0' && vequstrcmp(r.refdata_file, r.refdata_bkup) == 0) {
        say(kMsgBothFiles);
        return 1;
    }
    // An extra setting equal to the text of kMsgClearWord is emptied.
    if (vequstrcmp(r.extra_setting, impldef::messageText(kMsgClearWord).c_str()) == 0)
        r.extra_setting[0] = '\0';
    Octets chosen;
    std::string names;
    if (!c.protocols.empty() && !registerProtocols(c.protocols, r.id, r.server_class, r.alias, chosen, names)) {
        say(kMsgNotChanged);
        return 1;
    }
    ImplementationDef *obj = newImplObject(r.impl_class);
    if (obj == nullptr)
        return 1;
    if (!impldef::isBaseClass(r.impl_class)) {
        // A changed implementation class, other than the base class, deletes the stored
        // registration by id and prompts its attributes afresh. An unchanged one updates the
        // prompted attributes.
        if (vequstrcmp(r.impl_class, old.impl_class) != 0) {
            repository->delete_impldef(ev, r.id);
            report_repository_error(ev);
            impldef::set_prompted_attributes(obj, r.impl_class);
        } else {
            impldef::update_prompted_attributes(obj, r.impl_class);
        }
    }
    impldef::record_to_impldef(obj, r);
    // Profiles come from new -t protocols first, then from the rewritten profiles, then from the
    // old ones. Names follow the same order, without the rewrite step.
    _IDL_SEQUENCE_octet octets = !c.protocols.empty() ? chosen.sequence() : rewrite ? rewritten.sequence() : oldOctets;
    obj->_set_impl_profiles(ev, &octets);
    obj->_set_impl_protocols(ev, text(!c.protocols.empty() ? names.c_str() : oldNames != nullptr ? oldNames : ""));
    repository->update_impldef(ev, obj);
    obj->veqFree();
    if (ev->_major != NO_EXCEPTION) {
        // Report code 6 picks the exists message.
        say(report_repository_error(ev) == 6 ? kMsgExistsUpdate : kMsgNotChanged);
        return 1;
    }
    // With two aliases, both are listed after the update.
    if (listAliases(repository, c.aliases) == 0)
        say(kMsgChanged, c.aliases[0].c_str());
    return 0;
}

int deleteAction(ImplRepository *repository, CommandLine &c) {
    Environment *ev = program().ev;
    int result = 0;
    // Each alias is looked up and its registration deleted by id. A missing alias is skipped
    // without changing result, so the returned value is the report for the last alias deleted.
    for (const std::string &alias : c.aliases) {
        bool fatal = false;
        ImplementationDef *found = findAlias(repository, alias, fatal);
        if (fatal)
            return 1;
        if (found == nullptr)
            continue;
        char *id = found->_get_impl_id(ev);
        found->veqFree();
        repository->delete_impldef(ev, id);
        VEQFree(id);
        result = report_repository_error(ev);
        if (result != 0)
            say(kMsgNotDeleted);
        else
            say(kMsgDeleted, alias.c_str());
    }
    return result;
}

// The id under which an alias of -a, -d and -l keeps its classes ("_local"
// names this host's pseudo implementation); false when the alias is
// skipped, with fatal set for codes 3 and 4.
bool idOfAlias(ImplRepository *repository, std::string &alias, std::string &id, std::string &label, bool &fatal) {
    Environment *ev = program().ev;
    fatal = false;
    // A host name that classify_host_name classes as 2 picks the local pseudo implementation
    // without any lookup.
    if (impldef::classify_host_name(alias) == 2) {
        id = label = impldef::localPseudoName();
        return true;
    }
    ImplementationDef *found = findAlias(repository, alias, fatal);
    if (found == nullptr) {
        if (!fatal)
            say(kMsgNoAlias, alias.c_str());
        return false;
    }
    char *implId = found->_get_impl_id(ev);
    found->veqFree();
    id = implId != nullptr ? implId : "";
    VEQFree(implId);
    label = id;
    // A registration with an empty id is reported as a missing alias.
    if (id.empty()) {
        say(kMsgNoAlias, alias.c_str());
        return false;
    }
    return true;
}

int associateAction(ImplRepository *repository, CommandLine &c) {
    Environment *ev = program().ev;
    int code = 0;
    // alias is copied because idOfAlias takes it by non-const reference. code keeps the last
    // association's report, and a 6 stops the remaining aliases.
    for (std::string alias : c.aliases) {
        std::string id, label;
        bool fatal = false;
        if (!idOfAlias(repository, alias, id, label, fatal)) {
            if (fatal)
                return 1;
            continue;
        }
        for (const std::string &className : c.classes) {
            repository->add_class_to_impldef(ev, text(id), text(className));
            code = impldef::reportAssociation(impldef::kAssociate, className.c_str(), alias.c_str(), label.c_str());
        }
        if (code == 6)
            break;
    }
    return code;
}

int dissociateAction(ImplRepository *repository, CommandLine &c) {
    Environment *ev = program().ev;
    int code = 0;
    // With no alias, each class is removed from all registrations.
    if (c.aliases.empty()) {
        for (const std::string &className : c.classes) {
            repository->remove_class_from_all(ev, text(className));
            code = impldef::reportAssociation(impldef::kDissociateAll, className.c_str(), "", className.c_str());
        }
        return code;
    }
    for (std::string alias : c.aliases) {
        std::string id, label;
        bool fatal = false;
        if (!idOfAlias(repository, alias, id, label, fatal)) {
            if (fatal)
                return 1;
            continue;
        }
        for (const std::string &className : c.classes) {
            repository->remove_class_from_impldef(ev, text(id), text(className));
            code = impldef::reportAssociation(impldef::kDissociate, className.c_str(), alias.c_str(), label.c_str());
        }
    }
    return code;
}

// Without aliases, every association is listed. Here a failed lookup frees its exception and skips
// the alias, so no error code stops the loop.
int listAssociationsAction(ImplRepository *repository, CommandLine &c) {
    Environment *ev = program().ev;
    if (c.aliases.empty())
        return impldef::list_class_associations(repository);
    say(kMsgAssociationsHeader);
    say(kMsgRecordHeader);
    for (std::string alias : c.aliases) {
        std::string id, label;
        bool local = impldef::classify_host_name(alias) == 2;
        if (local) {
            id = label = impldef::localPseudoName();
        } else {
            ImplementationDef *found = repository->find_impldef_by_alias(ev, text(alias));
            if (found == nullptr) {
                say(kMsgNoAlias, alias.c_str());
                veqExceptionFree(ev);
                continue;
            }
            char *implId = found->_get_impl_id(ev);
            char *implAlias = found->_get_impl_alias(ev);
            id = implId != nullptr ? implId : "";
            label = implAlias != nullptr ? implAlias : "";
            VEQFree(implId);
            VEQFree(implAlias);
            found->veqFree();
        }
        _IDL_SEQUENCE_string classes = repository->find_classes_by_impldef(ev, text(id));
        veqExceptionFree(ev);
        std::vector<const char *> shown;
        for (unsigned long i = 0; i < classes._length; ++i) {
            // _NULL is hidden for the local pseudo implementation and shown as empty text
            // otherwise.
            bool null = std::strcmp(classes._buffer[i], kNullClass) == 0;
            if (local && null)
                continue;
            shown.push_back(null ? "" : classes._buffer[i]);
        }
        // The label appears on the first line only. An alias with no shown classes still gets one
        // line with its label.
        if (shown.empty())
            say(kMsgAssociation, label.c_str(), "");
        for (size_t i = 0; i < shown.size(); ++i)
            say(kMsgAssociation, i == 0 ? label.c_str() : "", shown[i]);
        impldef::freeTexts(classes);
    }
    return 0;
}

} // namespace

int runCommandLine(ImplRepository *repository, int argc, char **argv) {
    CommandLine c;
    program().commandLine = true;
    // VEQDPROTOCOLS is read before the options, because readProtocol checks each -t against it.
    // Its words are split on whitespace.
    if (const char *setting = veqdGetenv("VEQDPROTOCOLS")) {
        c.protocolsSet = true;
        std::istringstream words(setting);
        for (std::string word; words >> word;)
            c.configured.push_back(word);
    }
    // All options are read and checked before any action runs.
    readOptions(argc, argv, c);
    checkAction(repository, c);
    switch (c.action) {
    case 'A': {
        int result = addAction(repository, c);
        if (result != 0)
            say(kMsgNotChanged);
        return result;
    }
    case 'U': return updateAction(repository, c);
    case 'D': return deleteAction(repository, c);
    case 'L':
        return c.aliases.empty() ? impldef::show_all_implementations(repository)
                                 : listAliases(repository, c.aliases);
    case 'S': return impldef::list_aliases(repository);
    case 'a': return associateAction(repository, c);
    case 'd': return dissociateAction(repository, c);
    case 'l': return listAssociationsAction(repository, c);
    // Unreachable after checkAction, which refuses action 0.
    default: return 1;
    }
}

} // namespace implreg
