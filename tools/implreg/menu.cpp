// implreg's menu: numbered operations on the implementation repository,
// each asking its questions on standard input and returning to the menu.
#include "implreg.h"

#include "vequdbcs.h"
#include "vequuuid.h"

#include <cstdlib>
#include <cstring>

namespace implreg {

using impldef::read_answer;

namespace {

// The menu's lines, in the order shown.
constexpr long kMenuLines[] = {130, 50, 51, 52, 53, 54, 55, 128, 56, 57, 58, 59, 408, 129, 409, 410};
// Choices up to 13 pass the range check in runMenu, but the switch handles only 1 to 12, so 0 and
// 13 just show the menu again.
constexpr long kChoices = 13;


// An answer that must not be empty; false after message 117 when the user
// cancels.
bool askRequired(long number, const char *insert, std::string &answer, size_t limit = impldef::kTextLength) {
    // read_answer returns the answer's length. An empty answer asks whether to cancel, and
    // anything but a valid yes (including an empty or invalid reply) repeats the original
    // question.
    for (;;) {
        if (read_answer(number, insert, answer, limit) > 0)
            return true;
        std::string cancel;
        read_answer(kMsgCancelQuestion, nullptr, cancel);
        if (impldef::validYesNo(cancel.c_str()) && impldef::isYes(cancel.c_str())) {
            say(kMsgCancelled);
            return false;
        }
    }
}

// Only a valid yes confirms. An empty, negative or unrecognised reply prints the cancelled message
// and returns false, so callers store nothing.
bool confirm(long number) {
    std::string answer;
    read_answer(number, nullptr, answer);
    if (impldef::validYesNo(answer.c_str()) && impldef::isYes(answer.c_str()))
        return true;
    say(kMsgCancelled);
    return false;
}

// A flag asked when changing: empty keeps the bit, yes sets and no clears it.
void changeFlag(long number, long bit, long &flags) {
    // Loops until the answer is empty or a valid yes/no. For example, flags 0x5 with bit 0x4 and
    // the answer no gives 0x5 & ~0x4 = 0x1.
    for (;;) {
        std::string answer;
        if (read_answer(number, nullptr, answer) == 0)
            return;
        if (impldef::validYesNo(answer.c_str())) {
            flags = impldef::isYes(answer.c_str()) ? flags | bit : flags & ~bit;
            return;
        }
        say(kMsgAnswerYesNo);
    }
}

// The registration of an alias that must exist; NULL when the operation
// ends (cancelled, or a failure of codes 3 and 4).
ImplementationDef *askExistingAlias(ImplRepository *repository, long prompt, long absent, std::string &alias) {
    // On success the caller owns the returned object and must veqFree it. Every failed lookup is
    // reported first; codes 3 and 4 end the operation, and any other code prints the absent
    // message and asks again.
    Environment *ev = program().ev;
    for (;;) {
        if (!askRequired(prompt, nullptr, alias))
            return nullptr;
        ImplementationDef *found = repository->find_impldef_by_alias(ev, text(alias));
        if (found != nullptr)
            return found;
        int code = report_repository_error(ev);
        if (code == 3 || code == 4)
            return nullptr;
        say(absent, alias.c_str());
    }
}

// A new alias (when changing, empty keeps oldAlias); false when the
// operation ends.
bool askNewAlias(ImplRepository *repository, std::string &alias, const char *oldAlias) {
    // A found registration means the alias is taken, so the object is freed and the user asked
    // again. Minor code 30046 and no exception both count as a free alias.
    Environment *ev = program().ev;
    for (;;) {
        if (oldAlias != nullptr) {
            // When changing, an empty answer keeps the old alias without any lookup, so an
            // unchanged registration does not collide with itself.
            if (read_answer(kMsgChangedAlias, nullptr, alias) == 0) {
                alias = oldAlias;
                return true;
            }
        } else if (!askRequired(kMsgNewAlias, nullptr, alias)) {
            return false;
        }
        ImplementationDef *found = impldef::findQuietly(repository, ev, alias.c_str());
        // A first lookup that fails with any other exception is cleared and retried once before
        // the result is judged.
        if (found == nullptr && ev->_major != NO_EXCEPTION && impldef::minorOf(ev) != 30046) {
            veqExceptionFree(ev);
            found = impldef::findQuietly(repository, ev, alias.c_str());
        }
        if (found == nullptr) {
            if (impldef::minorOf(ev) == 30046 || ev->_major == NO_EXCEPTION) {
                veqExceptionFree(ev);
                return true;
            }
            int code = report_repository_error(ev);
            // Any other failure also ends the question. It still returns true, and the operation
            // goes on, unless the code is 3 or 4.
            return code != 3 && code != 4;
        }
        report_repository_error(ev);
        say(kMsgAliasTaken, alias.c_str());
        found->veqFree();
    }
}

// A class name asked with message 81, "_ANY" and "_LOCAL" upper-cased.
bool askClass(std::string &className) {
    if (!askRequired(kMsgClassPrompt, nullptr, className))
        return false;
    // The answer is adjusted in place; the returned class code is not needed here.
    impldef::classify_host_name(className);
    return true;
}

// The id of an alias asked with message 74 ("_local" names this host).
bool askAliasId(ImplRepository *repository, std::string &alias, std::string &id) {
    Environment *ev = program().ev;
    for (;;) {
        if (!askRequired(kMsgAliasPrompt, nullptr, alias))
            return false;
        // Code 2 from classify_host_name uses the local pseudo-name as the id instead of looking
        // up a registration.
        if (impldef::classify_host_name(alias) == 2) {
            id = impldef::localPseudoName();
            return true;
        }
        ImplementationDef *found = repository->find_impldef_by_alias(ev, text(alias));
        if (found != nullptr) {
            // The id is copied before the returned string and the found object are freed; a NULL
            // id becomes empty.
            char *implId = found->_get_impl_id(ev);
            id = implId != nullptr ? implId : "";
            VEQFree(implId);
            found->veqFree();
            return true;
        }
        int code = report_repository_error(ev);
        if (code == 3 || code == 4)
            return false;
        say(kMsgNoAlias, alias.c_str());
    }
}

// A text answer copied into a record field (asked again while too long).
template <size_t N> void askField(long number, const char *insert, char (&field)[N], const char *whenEmpty) {
    std::string answer;
    // The limit N - 1 leaves room for the terminator in the fixed-size field, and an empty answer
    // stores whenEmpty instead.
    read_answer(number, insert, answer, N - 1);
    impldef::setField(field, answer.empty() ? whenEmpty : answer.c_str());
}

// Asks every field first, then makes a fresh id, then selects protocols, and only after
// confirmation writes to the repository. The server class must be known before selectProtocols,
// because the octets carry its type id.
void addImplementation(ImplRepository *repository) {
    Environment *ev = program().ev;
    impl_record r;
    impldef::clearRecord(r);
    std::string alias;
    if (!askNewAlias(repository, alias, nullptr))
        return;
    impldef::setField(r.alias, alias.c_str());
    askField(kMsgImplClassPrompt, nullptr, r.impl_class, impldef::kBaseClass);
    askField(kMsgProgramPrompt, impldef::kDefaultProgram, r.program, "veqdsvr");
    if (impldef::askYesNo(kMsgThreadedQuestion, nullptr, false))
        r.flags |= impldef::kFlagThreaded;
    if (impldef::askYesNo(kMsgSecureQuestion, nullptr, false))
        r.flags |= impldef::kFlagSecure;
    askField(kMsgServerClassPrompt, impldef::kDefaultServerClass, r.server_class, impldef::kDefaultServerClass);
    askField(kMsgExtraPrompt, nullptr, r.extra_setting, "");

    unsigned char uuid[16];
    char idText[40] = {};
    // Creating the UUID, converting it to text, getting an empty string, or the text not fitting
    // r.id all end the add with the same failure message.
    if (veqCreateUUID(uuid) != 0 || veqUUIDToString(uuid, idText) == nullptr || idText[0] == '\0' ||
        !impldef::setField(r.id, idText)) {
        say(kMsgFailedAdd);
        return;
    }
    // Marks the id as generated here rather than left to the repository.
    r.flags |= impldef::kFlagIdGiven;

    Octets octets;
    std::string names;
    if (!selectProtocols(r.id, r.server_class, r.alias, octets, names)) {
        say(kMsgFailedAdd);
        return;
    }
    ImplementationDef *obj = newImplObject(r.impl_class);
    // newImplObject prints its own message on failure, so no failed-add message is added.
    if (obj == nullptr)
        return;
    bool subclass = !impldef::isBaseClass(r.impl_class);
    if (subclass)
        impldef::set_prompted_attributes(obj, r.impl_class);
    impldef::print_impl_record(r);
    // shown only borrows octets' buffer; octets still owns it and frees it when this function
    // returns.
    _IDL_SEQUENCE_octet shown = octets.sequence();
    impldef::print_impl_protocols(&shown, names.c_str());
    if (subclass)
        impldef::print_attribute_snapshot();
    if (confirm(kMsgConfirmAdd)) {
        impldef::record_to_impldef(obj, r);
        obj->_set_impl_profiles(ev, &shown);
        obj->_set_impl_protocols(ev, text(names));
        // A nonzero return or a raised exception both count as failure; report code 6 selects the
        // already-exists message.
        if (repository->add_impldef(ev, obj) != 0 || ev->_major != NO_EXCEPTION)
            say(report_repository_error(ev) == 6 ? kMsgExistsAdd : kMsgFailedAdd);
        else
            say(kMsgAdded, r.alias);
    }
    // The object is freed whether or not the add was confirmed, and the shared attribute list is
    // emptied so the next operation starts without it.
    obj->veqFree();
    program().attributes.clear();
}

void deleteImplementation(ImplRepository *repository) {
    Environment *ev = program().ev;
    std::string alias;
    ImplementationDef *found = askExistingAlias(repository, kMsgDeletePrompt, kMsgNoAlias, alias);
    if (found == nullptr)
        return;
    // The id is fetched before the found object is freed, because the delete needs it afterwards.
    char *id = found->_get_impl_id(ev);
    found->veqFree();
    repository->delete_impldef(ev, id);
    VEQFree(id);
    if (ev->_major != NO_EXCEPTION) {
        // The not-deleted message is printed only when the report gives a nonzero code.
        if (report_repository_error(ev) != 0)
            say(kMsgNotDeleted);
        return;
    }
    say(kMsgDeleted, alias.c_str());
}

// If askNewAlias ends the operation, ok stays false: no further questions are asked and no object
// is made, but the stored profiles are still fetched and freed below.
void changeImplementation(ImplRepository *repository) {
    Environment *ev = program().ev;
    std::string asked;
    ImplementationDef *found = askExistingAlias(repository, kMsgChangePrompt, kMsgNoAlias, asked);
    if (found == nullptr)
        return;
    impl_record old;
    impldef::clearRecord(old);
    impldef::impldef_to_record(old, found);
    if (!impldef::isBaseClass(old.impl_class))
        impldef::snapshot_attributes(found, old.impl_class);
    // r starts as a copy of the stored record, so each question that gets an empty answer keeps
    // the old value.
    impl_record r = old;
    std::string alias;
    bool ok = askNewAlias(repository, alias, old.alias);
    if (ok) {
        impldef::setField(r.alias, alias.c_str());
        askField(kMsgChangedImplClass, nullptr, r.impl_class, old.impl_class);
        askField(kMsgChangedProgram, nullptr, r.program, old.program);
        changeFlag(kMsgChangedThreaded, impldef::kFlagThreaded, r.flags);
        changeFlag(kMsgChangedSecure, impldef::kFlagSecure, r.flags);
        askField(kMsgChangedServerClass, nullptr, r.server_class, old.server_class);
    }
    // Profiles and protocol names are read before found is freed; names are fetched only when
    // profiles exist.
    _IDL_SEQUENCE_octet oldOctets = found->_get_impl_profiles(ev);
    char *oldNames = oldOctets._length != 0 ? found->_get_impl_protocols(ev) : nullptr;
    found->veqFree();
    Octets rewritten;
    // The stored type id is rewritten only when the server class really changed and there are
    // stored octets to change.
    bool rewrite = ok && std::strcmp(r.server_class, old.server_class) != 0 && oldOctets._length != 0;
    if (rewrite && !rewriteServerClass(oldOctets, r.server_class, rewritten)) {
        say(kMsgNotChanged);
        ok = false;
    }
    if (ok) {
        std::string extra;
        // An empty answer keeps the old extra setting. Answering the clear word (compared with
        // vequstrcmp) empties the field instead.
        read_answer(kMsgChangedExtra, nullptr, extra, impldef::kExtraLength);
        if (!extra.empty())
            impldef::setField(r.extra_setting, extra.c_str());
        if (vequstrcmp(r.extra_setting, impldef::messageText(kMsgClearWord).c_str()) == 0)
            r.extra_setting[0] = '\0';
    }
    Octets chosen;
    std::string chosenNames;
    bool reselect = ok && impldef::askYesNo(kMsgProtocolsAgain, nullptr, false);
    if (reselect && !selectProtocols(r.id, r.server_class, r.alias, chosen, chosenNames)) {
        say(kMsgNotChanged);
        ok = false;
    }
    ImplementationDef *obj = ok ? newImplObject(r.impl_class) : nullptr;
    bool classChanged = vequstrcmp(r.impl_class, old.impl_class) != 0;
    if (obj != nullptr) {
        if (!impldef::isBaseClass(r.impl_class)) {
            if (classChanged)
                impldef::set_prompted_attributes(obj, r.impl_class);
            else
                impldef::update_prompted_attributes(obj, r.impl_class);
        }
        // Priority order: newly selected protocols, then octets rewritten for the new server
        // class, then the stored octets unchanged.
        _IDL_SEQUENCE_octet octets = reselect ? chosen.sequence() : rewrite ? rewritten.sequence() : oldOctets;
        const char *names = reselect ? chosenNames.c_str() : oldNames != nullptr ? oldNames : "";
        impldef::print_impl_record(r);
        impldef::print_impl_protocols(&octets, names);
        if (!impldef::isBaseClass(r.impl_class))
            impldef::print_attribute_snapshot();
        if (confirm(kMsgConfirmChange)) {
            // The registration under the old class goes only once the
            // change is confirmed.
            if (classChanged && !impldef::isBaseClass(r.impl_class)) {
                repository->delete_impldef(ev, r.id);
                report_repository_error(ev);
            }
            impldef::record_to_impldef(obj, r);
            obj->_set_impl_profiles(ev, &octets);
            obj->_set_impl_protocols(ev, text(names));
            // As in add, a nonzero return or an exception is a failure, and code 6 selects the
            // exists message.
            if (repository->update_impldef(ev, obj) != 0 || ev->_major != NO_EXCEPTION)
                say(report_repository_error(ev) == 6 ? kMsgExistsUpdate : kMsgNotChanged);
            else
                say(kMsgChanged, asked.c_str());
        }
        obj->veqFree();
    }
    // Freed only here, because octets and names may point into these buffers until the update is
    // done.
    VEQFree(oldOctets._buffer);
    VEQFree(oldNames);
    program().attributes.clear();
}

void showImplementation(ImplRepository *repository) {
    std::string alias;
    ImplementationDef *found = askExistingAlias(repository, kMsgShowPrompt, kMsgShowAbsent, alias);
    if (found == nullptr)
        return;
    impldef::printRegistration(found);
    found->veqFree();
}

// Each property is a line holding a name, a blank and a value, split at the first blank. For
// example, "color red green" gives name "color" and value "red green". A line without a blank is
// skipped silently, and an empty line ends the list.
void associateWithProperties(ImplRepository *repository) {
    Environment *ev = program().ev;
    std::string className, alias, id;
    if (!askClass(className) || !askAliasId(repository, alias, id))
        return;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (;;) {
        std::string line;
        if (read_answer(kMsgPropertyPrompt, nullptr, line) == 0)
            break;
        const char *blank = vequdbcsStrchr(line.c_str(), ' ');
        if (blank == nullptr)
            continue;
        size_t at = size_t(blank - line.c_str());
        pairs.emplace_back(line.substr(0, at), line.substr(at + 1));
    }
    say(kMsgId, id.c_str());
    say(kMsgAlias, alias.c_str());
    say(kMsgClass, className.c_str());
    for (const auto &[name, value] : pairs)
        say(kMsgProperty, name.c_str(), value.c_str());
    if (!confirm(kMsgConfirmAssociate))
        return;
    std::vector<ImplRepository_Property> properties;
    for (const auto &[name, value] : pairs)
        properties.push_back({text(name), text(value)});
    // The list borrows properties' storage, so the vector must outlive the repository call.
    ImplRepository_PropertyList list = {properties.size(), properties.size(), properties.data()};
    repository->add_class_with_properties(ev, text(id), text(className), &list);
    impldef::reportAssociation(impldef::kAssociate, className.c_str(), alias.c_str(), alias.c_str());
}

void removeClassFromOne(ImplRepository *repository) {
    Environment *ev = program().ev;
    std::string className, alias, id;
    if (!askClass(className) || !askAliasId(repository, alias, id))
        return;
    repository->remove_class_from_impldef(ev, text(id), text(className));
    impldef::reportAssociation(impldef::kDissociate, className.c_str(), alias.c_str(), alias.c_str());
}

void removeClassFromAll(ImplRepository *repository) {
    Environment *ev = program().ev;
    std::string className;
    // Unlike the other class questions this one skips askClass, so the answer is not adjusted for
    // "_ANY" or "_LOCAL".
    if (!askRequired(kMsgClassRemovePrompt, nullptr, className))
        return;
    repository->remove_class_from_all(ev, text(className));
    impldef::reportAssociation(impldef::kDissociateAll, className.c_str(), "", className.c_str());
}

void addClassName(ImplRepository *repository) {
    Environment *ev = program().ev;
    std::string className;
    if (!askClass(className))
        return;
    repository->add_class(ev, text(className));
    if (ev->_major == NO_EXCEPTION) {
        say(kMsgClassAdded, className.c_str());
        return;
    }
    // Report code 6 selects the already-exists message; any other failure gets the generic one.
    say(report_repository_error(ev) == 6 ? kMsgClassExists : kMsgClassAddFailed, className.c_str());
}

// The menu's answer: the value of its leading digits (a sign allowed), 0
// for an answer that does not begin with a number.
long choiceOf(const std::string &answer) { return std::strtol(answer.c_str(), nullptr, 10); }

} // namespace

int runMenu(ImplRepository *repository) {
    say(kMsgProgramTitle);
    say(kMsgTitle);
    std::vector<std::string> lines;
    // Message texts are looked up once; each pass of the loop reprints the same lines.
    for (long number : kMenuLines)
        lines.push_back(impldef::messageText(number));
    for (;;) {
        for (size_t i = 0; i < lines.size(); ++i)
            impldef::sayText(kMenuLines[i], "%s", lines[i].c_str());
        std::string answer;
        read_answer(kMsgChoicePrompt, nullptr, answer);
        long choice = choiceOf(answer);
        // Out-of-range answers print a message and become 0, which falls to default and redraws
        // the menu.
        if (choice < 0 || choice > kChoices) {
            say(kMsgBadChoice);
            choice = 0;
        }
        switch (choice) {
        case 1: addImplementation(repository); break;
        case 2: deleteImplementation(repository); break;
        case 3: changeImplementation(repository); break;
        case 4: showImplementation(repository); break;
        case 5: impldef::show_all_implementations(repository); break;
        case 6: impldef::list_aliases(repository); break;
        case 7: associateWithProperties(repository); break;
        case 8: removeClassFromOne(repository); break;
        case 9: removeClassFromAll(repository); break;
        case 10: impldef::list_class_associations(repository); break;
        case 11: addClassName(repository); break;
        // Choice 12 is the only way out of the loop, and it returns success.
        case 12: say(kMsgNewLine); return 0;
        default: break;
        }
    }
}

} // namespace implreg
