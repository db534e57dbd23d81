// The metaclass errors as the error log records them: each code with its
// symbolic name, its component and the source unit that raises it.
#include "metaerr.h"

#include "veq.xh"
#include "veqras.h"

#include <cstring>

namespace vequm {
namespace {

// One row of the error table: the code looked up, and the symbolic name, component and source unit
// written to the log for it.
struct MetaError {
    long code;
    const char *name;
    const char *component;
    const char *unit;
};

constexpr MetaError kErrors[] = {
    {60029, "VEQMERROR_MetaclassConflict", "veqm.si", "snglicls"},
    {60069, "VEQMERROR_IllFormedBeforeAfterMetaclass", "veqm.ba", "veqbadis"},
    {60089, "VEQMERROR_ProxyHasMoreThan2Parents", "veqm.proxy", "veqproxy"},
    {60099, "VEQMERROR_FirstParentNotProxy", "veqm.proxy", "veqproxy"},
    {60139, "VEQMERROR_RdStubInSister", "veqm.coop", "veqmeta"},
    {60149, "VEQMERROR_MetaclassConflict", "veqm.coop", "veqmeta"},
    {60159, "VEQMERROR_MetaclassConflict", "veqm.ba", "veqbacls"},
};

} // namespace

void reportMetaError(long code, const char *className, int line) {
    // Searches by code alone, keeping the last match; the codes in kErrors are distinct, so at
    // most one row matches, and an unknown code leaves error NULL.
    const MetaError *error = nullptr;
    for (const MetaError &e : kErrors)
        if (e.code == code)
            error = &e;
    // A null class name is logged as empty text of length 0.
    const char *name = className != nullptr ? className : "";
    // An unknown code is logged with empty name and component, and both the log and VEQError
    // attribute it to unit "vequ".
    const char *unit = error != nullptr ? error->unit : "vequ";
    veqras_EL_AbnormalTermination(VEQRAS_EL_GET_PRINCIPAL, VEQRAS_EL_GET_PRINCIPAL, code,
                                  error != nullptr ? error->name : "", error != nullptr ? error->component : "",
                                  name, static_cast<long>(std::strlen(name)), unit, line, "", nullptr);
    VEQError(static_cast<int>(code), unit, line);
}

} // namespace vequm
