// Standard exceptions with a minor code, each logged as it is raised.
#include "security.h"

#include "veq.h"
#include "veqras.h"
#include "vequexcp.h"

#include <cstddef>

// Callers read the value as the security service's own record.
static_assert(sizeof(veqsec_stexcept_value) == sizeof(vequStExcep) &&
              offsetof(veqsec_stexcept_value, completed) == offsetof(vequStExcep, completed));

extern "C" void veqsec_set_stexcept(Environment *ev, const char *name, unsigned long minor, unsigned long completed,
                                    const char *file, long line) {
    const char *id = vequRaiseStandard(ev, name, minor, completed);
    veqras_EL_RaisingException(SYSTEM_EXCEPTION, id, long(completed), VEQRAS_EL_GET_PRINCIPAL,
                               VEQRAS_EL_GET_PRINCIPAL, long(minor), veqsec_errcode_name(minor), "veqsec", nullptr,
                               0, file, line, "", nullptr, 0, nullptr);
}

namespace veqsec {

void raiseAndDrop(const char *name, unsigned long minor, const char *file, long line) {
    Environment local{};
    veqsec_set_stexcept(&local, name, minor, VEQSEC_COMPLETED_NO, file, line);
    veqExceptionFree(&local);
}

} // namespace veqsec
