// Exception names and class names as the wire carries them: scoped names
// ("::M::E") become type ids ("IDL:M/E:1.0"), the standard exceptions
// ("::StExcep::X") those of the standard module ("IDL:omg.org/CORBA/X:1.0"),
// and back.
#include "veq.xh"
#include "minors.h"
#include "veqd.h"
#include "vequclas.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// The sizeof of each of these, minus 1, is its length without the NUL; the code below uses that to
// cut prefixes off.
constexpr char kScope[] = "::";
constexpr char kStandard[] = "::StExcep::";
constexpr char kIdl[] = "IDL:";
constexpr char kStandardPath[] = "omg.org/CORBA/";
constexpr char kVersion[] = ":1.0";

// A text shorter than the prefix compares unequal.
bool startsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The search resumes after the inserted text, so a replacement is never searched again. For
// example, "A::B::C" with "::" to "/" gives "A/B/C".
void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

char *noMemory(Environment *ev) {
    veqdError(ev, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, "repid", __LINE__, 0, 0, 0);
    return nullptr;
}

// Returns a VEQMalloc'd copy that includes the NUL, or NULL with NO_MEMORY in ev.
char *copyOut(Environment *ev, const std::string &text) {
    auto *copy = static_cast<char *>(VEQMalloc(text.size() + 1));
    if (copy == nullptr)
        return noMemory(ev);
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A name already starting "IDL:" is returned unchanged. "A::B" without a leading scope still gives
// "IDL:A/B:1.0". Standard names skip replaceAll, so any further "::" after the module prefix
// stays.
std::string typeIdOf(const std::string &name) {
    if (startsWith(name, kIdl))
        return name;
    std::string path;
    if (startsWith(name, kStandard)) {
        path = kStandardPath + name.substr(sizeof kStandard - 1);
    } else {
        path = startsWith(name, kScope) ? name.substr(sizeof kScope - 1) : name;
        replaceAll(path, kScope, "/");
    }
    return kIdl + path + kVersion;
}

// Everything from the last ':' is cut off as the version, so "IDL:A/B:2.3" gives "::A::B". A text
// not starting "IDL:" is returned unchanged.
std::string nameOf(const std::string &typeId) {
    if (!startsWith(typeId, kIdl))
        return typeId;
    std::string path = typeId.substr(sizeof kIdl - 1);
    size_t version = path.rfind(':');
    if (version != std::string::npos)
        path.resize(version);
    if (startsWith(path, kStandardPath))
        return kStandard + path.substr(sizeof kStandardPath - 1);
    replaceAll(path, "/", kScope);
    return kScope + path;
}

} // namespace

extern "C" {

// A NULL name gives NULL with no exception. Only class names are checked against the known
// classes; an unknown class raises MARSHAL.
char *veqdTypeIdFromRepId(Environment *ev, const char *name, short kind) {
    if (name == nullptr)
        return nullptr;
    if (kind == VEQD_REPID_CLASS && vequClassNamed(name, 0, 0) == nullptr) {
        veqdError(ev, "MARSHAL", kUnknown, VEQD_COMPLETED_NO, "repid", __LINE__, 0, 0, 0);
        return nullptr;
    }
    try {
        return copyOut(ev, typeIdOf(name));
    } catch (const std::bad_alloc &) {
        return noMemory(ev);
    }
}

// The third argument is ignored.
char *veqdRepIdFromTypeId(Environment *ev, const char *typeId, unsigned long) {
    if (typeId == nullptr)
        return nullptr;
    try {
        return copyOut(ev, nameOf(typeId));
    } catch (const std::bad_alloc &) {
        return noMemory(ev);
    }
}

} // extern "C"
