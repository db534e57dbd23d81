// The kernel's mutex error codes as the stable INTERNAL minor codes that the
// communications raise when a lock call fails.
#include "veq.h"
#include "veqd.h"
#include "veqerr.h"

namespace {

struct SysError {
    int kernel;
    unsigned long minor;
};

constexpr SysError kMutexErrors[] = {
    {VEQERROR_NoMemory, VEQD_MINOR_MUTEX_NO_MEMORY},
    {VEQERROR_BadArgument, VEQD_MINOR_MUTEX_BAD_ARGUMENT},
    {VEQERROR_MutexNotOwner, VEQD_MINOR_MUTEX_NOT_OWNER},
    {VEQERROR_MutexBusy, VEQD_MINOR_MUTEX_BUSY},
    {VEQERROR_MutexFailed, VEQD_MINOR_MUTEX_FAILED},
};

} // namespace

extern "C" unsigned long veqdMapSysError(int error) {
    for (const SysError &e : kMutexErrors)
        if (e.kernel == error)
            return e.minor;
    return VEQD_MINOR_MUTEX_OTHER;
}
