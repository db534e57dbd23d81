// implreg: the menu, the command line, and the protocols of a registration
// with the rewrite of its server class.
#ifndef IMPLREG_H
#define IMPLREG_H

#include <string>
#include <vector>

#include "impldef.h"

namespace implreg {

using impldef::impl_record;
using impldef::program;
using impldef::report_repository_error;
using impldef::say;
using impldef::text;
using namespace impldef::messages;

// Octets made with VEQMalloc, freed with the holder.
struct Octets {
    octet *bytes = nullptr;
    unsigned long length = 0;
    Octets() = default;
    Octets(const Octets &) = delete;
    Octets &operator=(const Octets &) = delete;
    ~Octets() { VEQFree(bytes); }
    void take(octet *newBytes, unsigned long newLength) {
        VEQFree(bytes);
        bytes = newBytes;
        length = newBytes != nullptr ? newLength : 0;
    }
    _IDL_SEQUENCE_octet sequence() const { return {length, length, bytes}; }
};

// The tagged profiles collected for a registration and the names of their
// protocols, each followed by one blank.
struct Profiles {
    std::vector<veqdTaggedProfile *> list;
    std::string names;
    Profiles() = default;
    Profiles(const Profiles &) = delete;
    Profiles &operator=(const Profiles &) = delete;
    ~Profiles();
};

// A protocol of option -t: its name, its registrar and the answers.
struct Protocol {
    std::string name;
    VEQDCSRegistrar *registrar = nullptr;
    std::vector<std::string> answers;
};

// The protocol names of VEQDPROTOCOLS, or "VEQD_IPC" when it is not set.
std::vector<std::string> configuredProtocols();

// The menu's protocol selection for a registration; false (with message
// 501, or the report of the failure) when it gives no octets.
bool selectProtocols(const char *id, const char *serverClass, const char *alias, Octets &octets,
                     std::string &names);

// Registers the protocols of -t for a registration; false, with the
// message printed, when one gives no profile or no octets are made.
bool registerProtocols(std::vector<Protocol> &protocols, const char *id, const char *serverClass,
                       const char *alias, Octets &octets, std::string &names);

// The octets with the type id of the server class newClass in place of
// the one stored; false when no octets can be made (memory, or octets that
// do not hold their stored type id).
bool rewriteServerClass(const _IDL_SEQUENCE_octet &old, const char *newClass, Octets &octets);
// The same over bytes, with the new type id given (NULL: the empty one).
bool rewriteTypeId(const octet *old, unsigned long length, const char *typeId, Octets &octets);

// A new object of an implementation class (messages 426 and 425), or NULL.
ImplementationDef *newImplObject(const char *className);

int runMenu(ImplRepository *repository);
int runCommandLine(ImplRepository *repository, int argc, char **argv);

// Prints the usage.
void printUsage();

} // namespace implreg

#endif
