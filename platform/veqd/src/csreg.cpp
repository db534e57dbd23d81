// The core's call-stream registrars in the stand-in: one per protocol that
// the configuration gives a profile tag (key CSProfileTag of the protocol's
// section, else of the section its CSProfileAlias names). A registrar asks
// for the host and the port of a server and makes the registration's IIOP
// profile, whose object key is the implementation id.
#define VEQ_SourceUnit "csreg"
#define VEQDCSRegistrar_Class_Source
#include "veqdcore.xh"
#include "veqdimpl.xih"

#include "minors.h"
#include "veqd.h"
#include "veqdcdr.h"
#include "veqdmsg.h"
#include "vequtenv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Catalog numbers of the registrar's questions and of the line that shows
// a profile.
constexpr long kHostPrompt = 901;
constexpr long kPortPrompt = 902;
constexpr long kProfileLine = 903;

// The catalog text is read into a stack buffer and returned as a std::string, so it outlives the
// buffer.
std::string catalogText(long number) {
    char buffer[VEQD_MSG_BUFSIZE];
    return veqdMsg(number, buffer);
}

// The copy includes the terminator and comes from VEQMalloc, so freeTexts can release it with
// VEQFree; it returns null when memory runs out.
char *copyText(const std::string &value) {
    auto *copy = static_cast<char *>(VEQMalloc(value.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, value.c_str(), value.size() + 1);
    return copy;
}

// Frees each counted text and then the buffer, and leaves the sequence empty. A sequence with a
// null buffer only has its fields reset.
void freeTexts(_IDL_SEQUENCE_string *texts) {
    for (unsigned long i = 0; texts->_buffer != nullptr && i < texts->_length; ++i)
        VEQFree(texts->_buffer[i]);
    VEQFree(texts->_buffer);
    *texts = {0, 0, nullptr};
}

// texts as a new sequence; false (and an empty one) when memory runs out.
bool fillTexts(_IDL_SEQUENCE_string *out, const std::vector<std::string> &texts) {
    *out = {0, 0, nullptr};
    // An empty vector gives an empty sequence with a null buffer, which counts as success.
    if (texts.empty())
        return true;
    // The buffer is zeroed, and _length counts only the texts copied so far. After a failed copy,
    // freeTexts frees exactly those.
    out->_buffer = static_cast<string *>(VEQCalloc(texts.size(), sizeof(string)));
    if (out->_buffer == nullptr)
        return false;
    out->_maximum = texts.size();
    for (const std::string &text : texts) {
        if ((out->_buffer[out->_length] = copyText(text)) == nullptr) {
            freeTexts(out);
            return false;
        }
        ++out->_length;
    }
    return true;
}

// The host question comes at index 0 and the port at index 1, the order in which make_profile
// reads the answers.
std::vector<std::string> questions() {
    return {veqdmsg::tagged(kHostPrompt, "%s", catalogText(kHostPrompt).c_str()),
            veqdmsg::tagged(kPortPrompt, "%s", catalogText(kPortPrompt).c_str())};
}

// A decimal profile tag; false for a text that is not one.
bool readTag(const char *value, unsigned long &tag) {
    // The first character must be a digit, because strtoull would also accept leading blanks and a
    // sign, and "-1" would wrap to a huge value.
    if (value == nullptr || *value < '0' || *value > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long read = std::strtoull(value, &end, 10);
    // Trailing characters and values above 32 bits are rejected. For example, "12x" and
    // "4294967296" both fail.
    if (errno != 0 || *end != '\0' || read > 0xFFFFFFFFull)
        return false;
    tag = static_cast<unsigned long>(read);
    return true;
}

bool readPort(const char *value, unsigned short &port) {
    unsigned long read = 0;
    // Ports run from 0 to 65535, so "65536" is rejected.
    if (!readTag(value, read) || read > 0xFFFF)
        return false;
    port = static_cast<unsigned short>(read);
    return true;
}

// The protocol's own CSProfileTag wins. The alias is read only when that key is absent, not when
// it holds an invalid value. For example, protocol p with no tag and CSProfileAlias q reads
// CSProfileTag from section "[q]".
bool profileTagOf(const char *protocol, unsigned long &tag) {
    if (protocol == nullptr || *protocol == '\0')
        return false;
    std::string section = std::string("[") + protocol + "]";
    const char *value = vequtgetenv("CSProfileTag", section.c_str());
    if (value == nullptr) {
        const char *alias = vequtgetenv("CSProfileAlias", section.c_str());
        if (alias != nullptr && *alias != '\0')
            value = vequtgetenv("CSProfileTag", (std::string("[") + alias + "]").c_str());
    }
    return readTag(value, tag);
}

// A missing sequence, buffer or index yields null, which make_profile treats as an empty answer.
const char *answer(const _IDL_SEQUENCE_string *answers, unsigned long index) {
    if (answers == nullptr || answers->_buffer == nullptr || index >= answers->_length)
        return nullptr;
    return answers->_buffer[index];
}

void noMemory(Environment *ev) {
    veqdError(ev, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
}

} // namespace

// Fills the caller's sequence with both questions, and the unnamed argument is ignored. When
// memory runs out, NO_MEMORY is raised and the sequence stays empty.
VEQ_Scope void VEQLINK csreg_get_prompts(VEQDCSRegistrar *, Environment *ev, _IDL_SEQUENCE_string *prompts, string)
{
    VEQDCSRegistrarMethodDebug("VEQDCSRegistrar", "get_prompts");
    try {
        if (!fillTexts(prompts, questions()))
            noMemory(ev);
    } catch (const std::bad_alloc &) {
        noMemory(ev);
    }
}

VEQ_Scope void *VEQLINK csreg_make_profile(VEQDCSRegistrar *veqSelf, Environment *ev, _IDL_SEQUENCE_string *answers,
                                           _IDL_SEQUENCE_string *prompts, string implid, string, string)
{
    VEQDCSRegistrarMethodDebug("VEQDCSRegistrar", "make_profile");
    const char *host = answer(answers, 0);
    const char *port = answer(answers, 1);
    // The old prompts are freed first. When a host or port is missing, the call returns null,
    // leaves prompts empty and raises no error.
    if (prompts != nullptr)
        freeTexts(prompts);
    if (host == nullptr || *host == '\0' || port == nullptr || *port == '\0')
        return nullptr;
    try {
        unsigned short number = 0;
        // A port that is not a number from 0 to 65535 refills prompts with the same questions, so
        // the caller can ask again, and returns null without an error.
        if (!readPort(port, number)) {
            if (prompts != nullptr && !fillTexts(prompts, questions()))
                noMemory(ev);
            return nullptr;
        }
        // A null implid gives an empty object key.
        std::string body = veqdref::profileBody(host, number, implid != nullptr ? implid : "");
        auto *profile = static_cast<veqdTaggedProfile *>(VEQCalloc(1, sizeof(veqdTaggedProfile)));
        auto *data = static_cast<octet *>(VEQMalloc(body.size()));
        // When either allocation fails, both are freed and NO_MEMORY is raised.
        if (profile == nullptr || data == nullptr) {
            VEQFree(profile);
            VEQFree(data);
            noMemory(ev);
            return nullptr;
        }
        std::memcpy(data, body.data(), body.size());
        // The tag is the one veqdCSObjectFromStanza read from the configuration.
        profile->tag = VEQDCSRegistrarGetData(veqSelf)->profile_tag;
        // Length and maximum both equal the body size, and the profile and its data come from VEQ
        // allocations that pass to the caller.
        profile->profile_data = {body.size(), body.size(), data};
        return profile;
    } catch (const std::bad_alloc &) {
        noMemory(ev);
        return nullptr;
    }
}

VEQ_Scope _IDL_SEQUENCE_string VEQLINK csreg_describe_profile(VEQDCSRegistrar *, Environment *ev, void *profile,
                                                             string)
{
    VEQDCSRegistrarMethodDebug("VEQDCSRegistrar", "describe_profile");
    _IDL_SEQUENCE_string lines = {0, 0, nullptr};
    const auto *p = static_cast<const veqdTaggedProfile *>(profile);
    std::string host, key;
    unsigned short port = 0;
    // A missing profile or a body that cannot be parsed raises MARSHAL with kBadData and returns
    // an empty sequence.
    if (p == nullptr || p->profile_data._buffer == nullptr ||
        !veqdref::readProfileBody(p->profile_data._buffer, p->profile_data._length, host, port, key)) {
        veqdError(ev, "MARSHAL", kBadData, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return lines;
    }
    try {
        // The catalog text serves as the format, filled with host, port and tag in that order.
        std::string line = veqdmsg::tagged(kProfileLine, catalogText(kProfileLine).c_str(), host.c_str(),
                                           static_cast<unsigned>(port), static_cast<unsigned long>(p->tag));
        if (!fillTexts(&lines, {line}))
            noMemory(ev);
    } catch (const std::bad_alloc &) {
        noMemory(ev);
    }
    return lines;
}

// Nothing needs to happen once the questions have been asked.
VEQ_Scope void VEQLINK csreg_prompts_asked(VEQDCSRegistrar *, Environment *, string)
{
    VEQDCSRegistrarMethodDebug("VEQDCSRegistrar", "prompts_asked");
}

// Returns null when the protocol has no valid decimal profile tag, directly or through its alias;
// otherwise it returns a new registrar holding that tag.
extern "C" veqObjectRef veqdCSObjectFromStanza(Environment *, const char *protocol) {
    unsigned long tag = 0;
    if (!profileTagOf(protocol, tag))
        return nullptr;
    auto *registrar = new VEQDCSRegistrar;
    if (registrar != nullptr)
        VEQDCSRegistrarGetData(registrar)->profile_tag = tag;
    return registrar;
}
