// The minor codes' names, and the host errors they stand for.
#include "security.h"

#include <cerrno>
#include <iterator>

namespace {

// In code order from VEQSEC_ERRCODE_FIRST.
const char *const kNames[] = {
    "VEQSEC_ERRCODE_NoError",
    "VEQSEC_ERRCODE_AuthnFail",
    "VEQSEC_ERRCODE_AuthzFail",
    "VEQSEC_ERRCODE_SecurityFail",
    "VEQSEC_ERRCODE_NoPersonaClass",
    "VEQSEC_ERRCODE_NoAccess",
    "VEQSEC_ERRCODE_NoRegistry",
    "VEQSEC_ERRCODE_BadRegistry",
    "VEQSEC_ERRCODE_RegistryAlreadyOpen",
    "VEQSEC_ERRCODE_ObjectNotFound",
    "VEQSEC_ERRCODE_AuthnRequired",
    "VEQSEC_ERRCODE_InvalidSessId",
    "VEQSEC_ERRCODE_UnrecognzedMsg",
    "VEQSEC_ERRCODE_CannotLoadDll",
    "VEQSEC_ERRCODE_FunctionMissing",
    "VEQSEC_ERRCODE_NoLoginContext",
    "VEQSEC_ERRCODE_Information",
    "VEQSEC_ERRCODE_UnknownError",
    "VEQSEC_ERRCODE_IOError",
    "VEQSEC_ERRCODE_NotSecure",
    "VEQSEC_ERRCODE_BadSequence",
    "VEQSEC_ERRCODE_UnrecognizedMsgNr",
    "VEQSEC_ERRCODE_UnrecognizedMsgFormat",
    "VEQSEC_ERRCODE_MutexLockError",
    "VEQSEC_ERRCODE_MutexInitError",
    "VEQSEC_ERRCODE_MutexUnInitError",
    "VEQSEC_ERRCODE_UnknownBdbError",
    "VEQSEC_ERRCODE_AuthnDbOpenError",
    "VEQSEC_ERRCODE_BdbRead",
    "VEQSEC_ERRCODE_BdbWrite",
    "VEQSEC_ERRCODE_BdbFull",
    "VEQSEC_ERRCODE_BdbLocked",
    "VEQSEC_ERRCODE_BdbOpen",
    "VEQSEC_ERRCODE_BdbIO",
    "VEQSEC_ERRCODE_BdbFileUnknown",
    "VEQSEC_ERRCODE_BadAuthnDb",
    "VEQSEC_ERRCODE_NoMemory",
    "VEQSEC_ERRCODE_NotImplemented",
    "VEQSEC_ERRCODE_BadParm",
    "VEQSEC_ERRCODE_Internal",
    "VEQSEC_ERRCODE_BadTypeCode",
    "VEQSEC_ERRCODE_NoSemaphore",
    "VEQSEC_ERRCODE_UnknownOSError",
    "VEQSEC_ERRCODE_OS_EINVAL",
    "VEQSEC_ERRCODE_OS_EACCES",
    "VEQSEC_ERRCODE_OS_ENOENT",
    "VEQSEC_ERRCODE_OS_ENOSPC",
    "VEQSEC_ERRCODE_OS_EEXIST",
    "VEQSEC_ERRCODE_OS_ENOMEM",
    "VEQSEC_ERRCODE_OS_ERANGE",
    "VEQSEC_ERRCODE_OS_EPERM",
    "VEQSEC_ERRCODE_OS_EFAULT",
    "VEQSEC_ERRCODE_OS_INVALID_HANDLE",
    "VEQSEC_ERRCODE_OS_ENOUGH_MEMORY",
    "VEQSEC_ERRCODE_OS_INVALID_PARAMETER",
    "VEQSEC_ERRCODE_OS_SEM_OWNER_DIED",
    "VEQSEC_ERRCODE_OS_INVALID_NAME",
    "VEQSEC_ERRCODE_OS_SEM_NOT_FOUND",
    "VEQSEC_ERRCODE_OS_TOO_MANY_OPENS",
    "VEQSEC_ERRCODE_OS_TOO_MANY_HANDLES",
    "VEQSEC_ERRCODE_OS_DUPLICATE_NAME",
    "VEQSEC_ERRCODE_OS_SEM_BUSY",
    "VEQSEC_ERRCODE_OS_ALREADY_EXISTS",
    "VEQSEC_ERRCODE_OS_FILE_NOT_FOUND",
    "VEQSEC_ERRCODE_OS_ENOMSG",
    "VEQSEC_ERRCODE_BadByteOrder",
    "VEQSEC_ERRCODE_BadDataStream",
    "VEQSEC_ERRCODE_InvalidKey",
    "VEQSEC_ERRCODE_SecuritySvrNoDomainName",
    "VEQSEC_ERRCODE_OS_UnrecognizedLoginInfo",
    "VEQSEC_ERRCODE_OS_ACCOUNT_RESTRICTION",
    "VEQSEC_ERRCODE_OS_INVALID_WORKSTATION",
    "VEQSEC_ERRCODE_OS_PASSWORD_EXPIRED",
    "VEQSEC_ERRCODE_OS_ACCOUNT_DISABLED",
    "VEQSEC_ERRCODE_OS_PRIVILEGE_NOT_HELD",
    "VEQSEC_ERRCODE_OS_INVALID_ACCOUNT_NAME",
    "VEQSEC_ERRCODE_SecuritySvrInstall",
    "VEQSEC_ERRCODE_SecuritySvrAuthnNotSupported",
    "VEQSEC_ERRCODE_SecuritySvrFunctionMissing",
    "VEQSEC_ERRCODE_SecuritySvrCannotLoadDll",
    "VEQSEC_ERRCODE_OS_NonValidatedLogon",
    "VEQSEC_ERRCODE_OS_InvalidLogonHours",
    "VEQSEC_ERRCODE_OS_PasswordExpired",
};
// Keeps the names and the code range in step: a code added without a name, or a name without a
// code, fails the build. veqsec_errcode_name indexes the array with minor - VEQSEC_ERRCODE_FIRST.
static_assert(std::size(kNames) == VEQSEC_ERRCODE_LAST - VEQSEC_ERRCODE_FIRST + 1);

// One host error paired with the minor code that stands for it.
struct HostError {
    // An errno value or a VEQSEC_OS_ value; 0 stands for no error.
    int error;
    // The minor code raised for that error.
    unsigned long minor;
};

// Searched in order and the first match wins; any error not listed maps to UnknownOSError. ENOENT
// gives OS_FILE_NOT_FOUND, while EACCES, absent here, gives UnknownOSError.
const HostError kHostErrors[] = {
    {0, VEQSEC_ERRCODE_NoError},
    {ENOENT, VEQSEC_ERRCODE_OS_FILE_NOT_FOUND},
    {EBADF, VEQSEC_ERRCODE_OS_INVALID_HANDLE},
    {EEXIST, VEQSEC_ERRCODE_OS_ALREADY_EXISTS},
    {VEQSEC_OS_LOGON_FAILURE, VEQSEC_ERRCODE_OS_UnrecognizedLoginInfo},
    {VEQSEC_OS_ACCOUNT_RESTRICTION, VEQSEC_ERRCODE_OS_ACCOUNT_RESTRICTION},
    {VEQSEC_OS_PASSWORD_EXPIRED, VEQSEC_ERRCODE_OS_PASSWORD_EXPIRED},
    {VEQSEC_OS_ACCOUNT_DISABLED, VEQSEC_ERRCODE_OS_ACCOUNT_DISABLED},
};

} // namespace

extern "C" {

// Always answers a constant string and never null. For example, minor VEQSEC_ERRCODE_FIRST gives
// kNames[0], "VEQSEC_ERRCODE_NoError".
const char *veqsec_errcode_name(unsigned long minor) {
    // Both bounds are inclusive, matching the count that the static_assert checks.
    if (minor < VEQSEC_ERRCODE_FIRST || minor > VEQSEC_ERRCODE_LAST)
        return "Error code name unknown";
    // Subtracting the first code turns the minor code into a place in kNames.
    return kNames[minor - VEQSEC_ERRCODE_FIRST];
}

// Maps a host error number to a minor code; passing an errno left at 0 yields NoError.
unsigned long veqsec_map_os_error(int error) {
    // A linear scan, which is enough for the few pairs in the table.
    for (const HostError &h : kHostErrors)
        if (h.error == error)
            return h.minor;
    // Reached for every error that the table does not list.
    return VEQSEC_ERRCODE_UnknownOSError;
}

} // extern "C"
