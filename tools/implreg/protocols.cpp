// The protocols of a registration: chosen in the menu or named by -t, each
// profile made by its protocol's registrar, the profiles kept as the octets
// of an encapsulated IOR with the server class's type id; and the rewrite
// of that type id when the server class changes.
#include "implreg.h"

#include "vequclas.h"
#include "vequtenv.h"

#include <cstring>
#include <sstream>

namespace implreg {


namespace {

// Used only when VEQDPROTOCOLS is not set at all; a set but blank value yields no protocols.
constexpr char kDefaultProtocol[] = "VEQD_IPC";
constexpr unsigned long kClassNotKnown = 30047;


// The type id of a server class: NULL (the empty one) after message 425
// when the class is not known here; false after the report of any other
// failure.
bool serverTypeId(const char *serverClass, char *&typeId) {
    // An unknown class still returns true, so the octets are made anyway; message 425 only warns.
    Environment *ev = program().ev;
    typeId = veqdTypeIdFromRepId(ev, serverClass, VEQD_REPID_CLASS);
    if (impldef::minorOf(ev) == kClassNotKnown) {
        say(kMsgClassUnknown, serverClass);
        veqExceptionFree(ev);
        return true;
    }
    if (ev->_major != NO_EXCEPTION) {
        report_repository_error(ev);
        VEQFree(typeId);
        typeId = nullptr;
        return false;
    }
    return true;
}

// The octets of the collected profiles; false (the names dropped) when
// none are made.
bool makeOctets(Profiles &profiles, const char *serverClass, Octets &octets) {
    char *typeId = nullptr;
    if (!serverTypeId(serverClass, typeId))
        return false;
    // The tagged profiles are copied shallowly into one contiguous array for the list, while
    // Profiles keeps ownership of the originals.
    std::vector<veqdTaggedProfile> flat;
    for (const veqdTaggedProfile *p : profiles.list)
        flat.push_back(*p);
    veqdTaggedProfileList list = {flat.size(), flat.size(), flat.data()};
    unsigned long length = 0;
    Environment *ev = program().ev;
    octet *bytes = veqdTagProfilesToCDR(ev, &list, typeId, &length);
    VEQFree(typeId);
    // A length of 0 is the failure signal. The bytes are freed, and the names are cleared so they
    // never describe octets that were not made.
    if (length == 0) {
        report_repository_error(ev);
        VEQFree(bytes);
        profiles.names.clear();
        return false;
    }
    octets.take(bytes, length);
    return true;
}

// The returned sequence points into storage, so storage must stay alive and unchanged while the
// sequence is used.
_IDL_SEQUENCE_string textsOf(const std::vector<std::string> &texts, std::vector<char *> &storage) {
    storage.clear();
    for (const std::string &t : texts)
        storage.push_back(text(t.c_str()));
    return {storage.size(), storage.size(), storage.data()};
}

// Asks each prompt of the sequence (an answer of up to 80 characters),
// freeing the prompts; answers receives the answers in order.
void askPrompts(_IDL_SEQUENCE_string &prompts, std::vector<std::string> &answers) {
    answers.clear();
    for (unsigned long i = 0; prompts._buffer != nullptr && i < prompts._length; ++i) {
        std::string answer;
        impldef::read_answer_text(prompts._buffer[i], answer, impldef::kAnswerLength);
        answers.push_back(answer);
        // Each prompt is freed once asked. _length is then zeroed so the sequence reads as empty,
        // while its buffer is left for freeTexts.
        VEQFree(prompts._buffer[i]);
        prompts._buffer[i] = nullptr;
    }
    prompts._length = 0;
}

// One protocol chosen in the menu: its profile, or NULL when it is skipped.
veqdTaggedProfile *profileFromMenu(VEQDCSRegistrar *registrar, const std::string &name, const char *id,
                                   const char *alias) {
    Environment *ev = program().ev;
    _IDL_SEQUENCE_string prompts = {0, 0, nullptr};
    std::vector<std::string> answers;
    // The answers go to the registrar's make_profile. If it returns no profile but fills prompts
    // again, those new questions are asked and the profile is tried once more.
    registrar->get_prompts(ev, &prompts, text(name.c_str()));
    if (ev->_major == NO_EXCEPTION) {
        askPrompts(prompts, answers);
        registrar->prompts_asked(ev, text(name.c_str()));
    }
    veqdTaggedProfile *profile = nullptr;
    if (ev->_major != NO_EXCEPTION) {
        veqExceptionFree(ev);
    } else {
        for (;;) {
            // Rebuilt on each pass, because askPrompts may have replaced the answers.
            std::vector<char *> storage;
            _IDL_SEQUENCE_string given = textsOf(answers, storage);
            profile = static_cast<veqdTaggedProfile *>(
                registrar->make_profile(ev, &given, &prompts, text(id), text(alias), text(name.c_str())));
            veqExceptionFree(ev);
            if (profile != nullptr)
                break;
            // No profile and no new prompts means the registrar cannot make one, so the protocol
            // is skipped.
            if (prompts._length == 0) {
                say(kMsgNoProfile, name.c_str());
                break;
            }
            askPrompts(prompts, answers);
        }
    }
    impldef::freeTexts(prompts);
    return profile;
}

} // namespace

Profiles::~Profiles() {
    for (veqdTaggedProfile *p : list)
        veqdFreeTaggedProfile(p);
}

std::vector<std::string> configuredProtocols() {
    std::vector<std::string> names;
    const char *setting = veqdGetenv("VEQDPROTOCOLS");
    std::istringstream words(setting != nullptr ? setting : "");
    // Names are split on whitespace; for example, "A  B" gives {"A", "B"}.
    for (std::string word; words >> word;)
        names.push_back(word);
    if (setting == nullptr)
        names.emplace_back(kDefaultProtocol);
    return names;
}

bool selectProtocols(const char *id, const char *serverClass, const char *alias, Octets &octets,
                     std::string &names) {
    Profiles profiles;
    for (const std::string &name : configuredProtocols()) {
        // The question's insert comes from the setting keyed by "[name]", falling back to the bare
        // name; the default answer is yes.
        const char *prompt = vequtgetenv("CSPromptString", ("[" + name + "]").c_str());
        if (!impldef::askYesNo(kMsgRegisterProtocol, prompt != nullptr ? prompt : name.c_str(), true))
            continue;
        auto *registrar = static_cast<VEQDCSRegistrar *>(veqdCSObjectFromStanza(program().ev, name.c_str()));
        if (registrar == nullptr) {
            say(kMsgNoRegistrar, name.c_str());
            continue;
        }
        veqdTaggedProfile *profile = profileFromMenu(registrar, name, id, alias);
        // The registrar is freed as soon as its profile is made; only the profile is kept.
        registrar->veqFree();
        if (profile == nullptr)
            continue;
        profiles.list.push_back(profile);
        profiles.names += name + " ";
    }
    // Choosing no protocol at all is an error here; the caller adds its own failure message.
    if (profiles.list.empty()) {
        say(kMsgNoProtocol);
        return false;
    }
    if (!makeOctets(profiles, serverClass, octets))
        return false;
    // names is written only on success, each protocol followed by a blank.
    names = profiles.names;
    return true;
}

bool registerProtocols(std::vector<Protocol> &protocols, const char *id, const char *serverClass,
                       const char *alias, Octets &octets, std::string &names) {
    Environment *ev = program().ev;
    Profiles profiles;
    bool ok = true;
    for (Protocol &protocol : protocols) {
        // After the first missing profile no more are made, but the loop goes on so every
        // registrar is freed and every answer list cleared.
        if (ok) {
            std::vector<char *> storage;
            _IDL_SEQUENCE_string answers = textsOf(protocol.answers, storage);
            _IDL_SEQUENCE_string prompts = {0, 0, nullptr};
            auto *profile = static_cast<veqdTaggedProfile *>(protocol.registrar->make_profile(
                ev, &answers, &prompts, text(id), text(alias), text(protocol.name.c_str())));
            veqExceptionFree(ev);
            impldef::freeTexts(prompts);
            if (profile == nullptr) {
                say(kMsgNoProfile, protocol.name.c_str());
                ok = false;
            } else {
                profiles.list.push_back(profile);
                profiles.names += protocol.name + " ";
            }
        }
        protocol.registrar->veqFree();
        protocol.registrar = nullptr;
        protocol.answers.clear();
    }
    if (!ok || !makeOctets(profiles, serverClass, octets))
        return false;
    names = profiles.names;
    return true;
}

// Layout read: byte 0 gives the byte order (1 means little-endian); bytes 4 to 7 hold the type
// id's length including its terminator, followed by the id, padding to a 4-byte boundary, then the
// rest, which is copied unchanged.
bool rewriteTypeId(const octet *old, unsigned long length, const char *typeId, Octets &octets) {
    // The stored length is read, and the new one written, in the byte
    // order the octets name.
    if (old == nullptr || length < 8)
        return false;
    bool little = old[0] == 1;
    auto word = [&](unsigned long at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(old[at + i]) << (little ? 8 * i : 8 * (3 - i));
        return v;
    };
    unsigned long oldLength = word(4);
    unsigned long oldPad = (4 - oldLength % 4) % 4;
    // Written as subtractions from length, which is at least 8, so the bounds check cannot
    // overflow.
    if (oldLength > length - 8 || oldPad > length - 8 - oldLength)
        return false;
    std::string id = typeId != nullptr ? typeId : "";
    unsigned long newLength = id.size() + 1;
    // For example, a 9-character id gives newLength 10 and newPad 2, so the tail starts at offset
    // 20, a multiple of 4.
    unsigned long newPad = (4 - newLength % 4) % 4;
    unsigned long tail = length - 8 - oldLength - oldPad;
    unsigned long total = 8 + newLength + newPad + tail;
    // Zero-filled memory makes the new padding bytes 0.
    auto *bytes = static_cast<octet *>(VEQCalloc(total, 1));
    if (bytes == nullptr)
        return false;
    // Bytes 0 to 3, including the byte-order flag, are kept as they were.
    std::memcpy(bytes, old, 4);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = octet(newLength >> (little ? 8 * i : 8 * (3 - i)));
    std::memcpy(bytes + 8, id.c_str(), newLength);
    std::memcpy(bytes + 8 + newLength + newPad, old + 8 + oldLength + oldPad, tail);
    octets.take(bytes, total);
    return true;
}

bool rewriteServerClass(const _IDL_SEQUENCE_octet &old, const char *newClass, Octets &octets) {
    char *typeId = nullptr;
    if (!serverTypeId(newClass, typeId))
        return false;
    bool rewritten = rewriteTypeId(old._buffer, old._length, typeId, octets);
    VEQFree(typeId);
    return rewritten;
}

ImplementationDef *newImplObject(const char *className) {
    Environment *scratch = veqEnvironmentNew();
    VEQFree(scratch);
    VEQClass *cls = vequClassNamed(className, 0, 0);
    // A class that is no ImplementationDef could not hold a registration.
    if (cls == nullptr || _ImplementationDef == nullptr || !cls->veqDescendedFrom(_ImplementationDef)) {
        say(kMsgNoClass, className);
        return nullptr;
    }
    auto *obj = static_cast<ImplementationDef *>(cls->veqNew());
    // A class that passes the checks but yields no object prints message 425 and returns NULL.
    if (obj == nullptr)
        say(kMsgClassUnknown, className);
    return obj;
}

} // namespace implreg
