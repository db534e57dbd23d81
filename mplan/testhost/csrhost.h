// The test host of the marshal-plan compiler: a services table that counts
// and can fail allocations and records reports, TypeCodes built in memory,
// and a method source over a table of signatures with modifiers, so plans
// can be compiled without the IDL compiler.
#ifndef CSRHOST_H
#define CSRHOST_H

#include "veqcsr.h"
#include "veqtc.h"

#include "allocfaults.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace csrhost {

// --- Services -----------------------------------------------------------------

struct Report {
    std::string name;
    int32_t minor;
};

// The services' allocations go through the allocation-failure injector,
// which counts them (every allocate and reallocate is one call), fails them
// on demand and follows the live blocks.
veqtest::AllocationFaults &memory();
std::vector<Report> &reports();
std::string &printed(); // what the compiler printed through the print slot
void resetLog();

// Frees every array on a local free chain.
void releaseChain(StorFreeChain &chain);

// --- TypeCodes ------------------------------------------------------------------

// Builds TypeCode records the way generated code declares them; the arena
// owns them all.
class TypeCodes {
  public:
    TypeCode basic(TCKind kind);
    TypeCode objref(const char *interfaceId);
    TypeCode string(long bound = 0);
    TypeCode enumeration(const char *name, std::vector<const char *> ids, bool zeroOrigin = false);
    TypeCode sequence(TypeCode element, long bound = 0);
    TypeCode array(TypeCode element, long count);
    TypeCode pointer(TypeCode target);
    TypeCode self(const char *name);
    TypeCode foreign(const char *name, const char *context, long length, short align = 0);
    TypeCode structure(const char *name, std::vector<std::pair<const char *, TypeCode>> members);

    struct Case {
        long flag; // TCREGULAR_CASE or TCDEFAULT_CASE
        long label;
        const char *name;
        TypeCode type;
    };
    TypeCode unionType(const char *name, TypeCode discriminator, std::vector<Case> cases);

  private:
    template <typename Rec> Rec *make(TCKind kind);
    const char *keep(const char *text);
    std::vector<std::shared_ptr<void>> blocks_;
};

// --- Method source ----------------------------------------------------------------

struct Param {
    const char *name;
    TypeCode type;
    int32_t direction; // 0 in, 1 out, 2 inout
    unsigned char owner = 0;
};

struct Exception {
    const char *id;
    TypeCode type;
};

struct Method {
    std::string name;
    TypeCode result = nullptr; // tk_void for none
    bool oneway = false;
    bool oidl = false;
    bool runtime = false; // hostObject set: compiled as at run time
    unsigned char resultOwner = 0;
    std::vector<Param> params;
    std::vector<Exception> exceptions;
    std::vector<const char *> contexts;
    std::vector<std::pair<const char *, const char *>> modifiers;
    std::string failing;   // name of a callback that answers failure
    int failingIndex = -1; // for parameterInfo and exceptionInfo: only this index
};

// A method source over m; the source reads m, which must outlive it.
struct SourceDeleter {
    void operator()(CsrMethodSource *source) const;
};
using Source = std::unique_ptr<CsrMethodSource, SourceDeleter>;
Source makeSource(const Method &m);

// Compiles m; returns the minor code.
int32_t compile(const Method &m, CsrCompiled **result, StorFreeChain *chain = nullptr);

// --- Samples ------------------------------------------------------------------------

struct Sample {
    const char *name;
    const char *about;
    Method method;
};

// Signatures drawn from the format's own examples and a spread of kinds.
const std::vector<Sample> &samples();

// The plan bytes as lowercase hex pairs separated by blanks.
std::string hex(const unsigned char *bytes, size_t length);

} // namespace csrhost

#endif // CSRHOST_H
