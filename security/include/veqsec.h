/*
 * veqsec, the security service: its failure reporting (standard exceptions
 * with minor codes, error-log records, message catalogs), the login sources
 * a client reads, the check of a user's account and password, and the lock
 * that marks a security configuration in progress.
 *
 * Exceptions are raised in the caller's Environment; a NULL Environment
 * stands for the kernel's global one. Memory handed out comes from
 * VEQMalloc and is freed by the caller with VEQFree.
 */
#ifndef VEQSEC_H
#define VEQSEC_H

#include <stdint.h>

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Minor codes --------------------------------------------------------- */

#define VEQSEC_ERRCODE_NoError 56000
#define VEQSEC_ERRCODE_AuthnFail 56001
#define VEQSEC_ERRCODE_AuthzFail 56002
#define VEQSEC_ERRCODE_SecurityFail 56003
#define VEQSEC_ERRCODE_NoPersonaClass 56004
#define VEQSEC_ERRCODE_NoAccess 56005
#define VEQSEC_ERRCODE_NoRegistry 56006
#define VEQSEC_ERRCODE_BadRegistry 56007
#define VEQSEC_ERRCODE_RegistryAlreadyOpen 56008
#define VEQSEC_ERRCODE_ObjectNotFound 56009
#define VEQSEC_ERRCODE_AuthnRequired 56010
#define VEQSEC_ERRCODE_InvalidSessId 56011
#define VEQSEC_ERRCODE_UnrecognzedMsg 56012
#define VEQSEC_ERRCODE_CannotLoadDll 56013
#define VEQSEC_ERRCODE_FunctionMissing 56014
#define VEQSEC_ERRCODE_NoLoginContext 56015
#define VEQSEC_ERRCODE_Information 56016
#define VEQSEC_ERRCODE_UnknownError 56017
#define VEQSEC_ERRCODE_IOError 56018
#define VEQSEC_ERRCODE_NotSecure 56019
#define VEQSEC_ERRCODE_BadSequence 56020
#define VEQSEC_ERRCODE_UnrecognizedMsgNr 56021
#define VEQSEC_ERRCODE_UnrecognizedMsgFormat 56022
#define VEQSEC_ERRCODE_MutexLockError 56023
#define VEQSEC_ERRCODE_MutexInitError 56024
#define VEQSEC_ERRCODE_MutexUnInitError 56025
#define VEQSEC_ERRCODE_UnknownBdbError 56026
#define VEQSEC_ERRCODE_AuthnDbOpenError 56027
#define VEQSEC_ERRCODE_BdbRead 56028
#define VEQSEC_ERRCODE_BdbWrite 56029
#define VEQSEC_ERRCODE_BdbFull 56030
#define VEQSEC_ERRCODE_BdbLocked 56031
#define VEQSEC_ERRCODE_BdbOpen 56032
#define VEQSEC_ERRCODE_BdbIO 56033
#define VEQSEC_ERRCODE_BdbFileUnknown 56034
#define VEQSEC_ERRCODE_BadAuthnDb 56035
#define VEQSEC_ERRCODE_NoMemory 56036
#define VEQSEC_ERRCODE_NotImplemented 56037
#define VEQSEC_ERRCODE_BadParm 56038
#define VEQSEC_ERRCODE_Internal 56039
#define VEQSEC_ERRCODE_BadTypeCode 56040
#define VEQSEC_ERRCODE_NoSemaphore 56041
#define VEQSEC_ERRCODE_UnknownOSError 56042
#define VEQSEC_ERRCODE_OS_EINVAL 56043
#define VEQSEC_ERRCODE_OS_EACCES 56044
#define VEQSEC_ERRCODE_OS_ENOENT 56045
#define VEQSEC_ERRCODE_OS_ENOSPC 56046
#define VEQSEC_ERRCODE_OS_EEXIST 56047
#define VEQSEC_ERRCODE_OS_ENOMEM 56048
#define VEQSEC_ERRCODE_OS_ERANGE 56049
#define VEQSEC_ERRCODE_OS_EPERM 56050
#define VEQSEC_ERRCODE_OS_EFAULT 56051
#define VEQSEC_ERRCODE_OS_INVALID_HANDLE 56052
#define VEQSEC_ERRCODE_OS_ENOUGH_MEMORY 56053
#define VEQSEC_ERRCODE_OS_INVALID_PARAMETER 56054
#define VEQSEC_ERRCODE_OS_SEM_OWNER_DIED 56055
#define VEQSEC_ERRCODE_OS_INVALID_NAME 56056
#define VEQSEC_ERRCODE_OS_SEM_NOT_FOUND 56057
#define VEQSEC_ERRCODE_OS_TOO_MANY_OPENS 56058
#define VEQSEC_ERRCODE_OS_TOO_MANY_HANDLES 56059
#define VEQSEC_ERRCODE_OS_DUPLICATE_NAME 56060
#define VEQSEC_ERRCODE_OS_SEM_BUSY 56061
#define VEQSEC_ERRCODE_OS_ALREADY_EXISTS 56062
#define VEQSEC_ERRCODE_OS_FILE_NOT_FOUND 56063
#define VEQSEC_ERRCODE_OS_ENOMSG 56064
#define VEQSEC_ERRCODE_BadByteOrder 56065
#define VEQSEC_ERRCODE_BadDataStream 56066
#define VEQSEC_ERRCODE_InvalidKey 56067
#define VEQSEC_ERRCODE_SecuritySvrNoDomainName 56068
#define VEQSEC_ERRCODE_OS_UnrecognizedLoginInfo 56069
#define VEQSEC_ERRCODE_OS_ACCOUNT_RESTRICTION 56070
#define VEQSEC_ERRCODE_OS_INVALID_WORKSTATION 56071
#define VEQSEC_ERRCODE_OS_PASSWORD_EXPIRED 56072
#define VEQSEC_ERRCODE_OS_ACCOUNT_DISABLED 56073
#define VEQSEC_ERRCODE_OS_PRIVILEGE_NOT_HELD 56074
#define VEQSEC_ERRCODE_OS_INVALID_ACCOUNT_NAME 56075
#define VEQSEC_ERRCODE_SecuritySvrInstall 56076
#define VEQSEC_ERRCODE_SecuritySvrAuthnNotSupported 56077
#define VEQSEC_ERRCODE_SecuritySvrFunctionMissing 56078
#define VEQSEC_ERRCODE_SecuritySvrCannotLoadDll 56079
#define VEQSEC_ERRCODE_OS_NonValidatedLogon 56080
#define VEQSEC_ERRCODE_OS_InvalidLogonHours 56081
#define VEQSEC_ERRCODE_OS_PasswordExpired 56082

#define VEQSEC_ERRCODE_FIRST VEQSEC_ERRCODE_NoError
#define VEQSEC_ERRCODE_LAST VEQSEC_ERRCODE_OS_PasswordExpired

/* The symbolic name of a minor code ("VEQSEC_ERRCODE_AuthnFail"), or
   "Error code name unknown" outside the table. */
const char *veqsec_errcode_name(unsigned long minor);

/*
 * Outcomes of the host's account check, which veqsec_map_os_error takes
 * beside the system's error numbers (errno values).
 */
#define VEQSEC_OS_LOGON_FAILURE 0x10001       /* unknown user or wrong password */
#define VEQSEC_OS_ACCOUNT_RESTRICTION 0x10002 /* the account may not log on now */
#define VEQSEC_OS_PASSWORD_EXPIRED 0x10003
#define VEQSEC_OS_ACCOUNT_DISABLED 0x10004    /* disabled or expired */

/*
 * The minor code of a host error: 0 gives VEQSEC_ERRCODE_NoError; ENOENT,
 * EBADF, EEXIST (also a lock another process holds) and the account-check
 * outcomes above their codes; anything else VEQSEC_ERRCODE_UnknownOSError.
 */
unsigned long veqsec_map_os_error(int error);

/* ---- Exceptions ---------------------------------------------------------- */

/* Completion status of a standard exception. */
#define VEQSEC_COMPLETED_YES 0
#define VEQSEC_COMPLETED_NO 1
#define VEQSEC_COMPLETED_MAYBE 2

/* The value of a standard exception. */
typedef struct veqsec_stexcept_value {
    unsigned long minor;
    unsigned long completed;
} veqsec_stexcept_value;

/* The value of the user exception "::VEQSecurityException::AuthnFail". */
typedef struct veqsec_authnfail_value {
    unsigned long minor;
} veqsec_authnfail_value;

/*
 * Raises the standard exception name ("INTERNAL" and "::StExcep::INTERNAL"
 * both name "::StExcep::INTERNAL") with the value {minor, completed}, and
 * logs it with component "veqsec", the minor's name and the source position.
 * Without memory for the value "::StExcep::NO_MEMORY" is raised, with none.
 */
void veqsec_set_stexcept(Environment *ev, const char *name, unsigned long minor, unsigned long completed,
                         const char *file, long line);

/* ---- Message catalogs ---------------------------------------------------- */

#define VEQSEC_CATALOG_LOG 1  /* "veqsecn.cat": the messages of the error log, 2 to 26 */
#define VEQSEC_CATALOG_TEXT 2 /* "veqsecz.cat": what a minor code means, numbered minor - 56000 */
#define VEQSEC_MSG_BUFSIZE 512

/*
 * Copies message (set 1, number) of the catalog into buffer, which holds
 * VEQSEC_MSG_BUFSIZE bytes (a longer text is cut), and returns buffer. Each
 * catalog is opened once per process, from beside the library, else by its
 * name alone. Inserts appear as %1, %2, ... in their order. When the text
 * cannot be had the buffer says why: "Cannot get message number %d from
 * catalog %s\n", "Cannot open catalog '%s'\n" or "Invalid message
 * catalog\n".
 */
char *veqsec_get_msg_from_cat(int number, char *buffer, int catalog);

/* ---- Small helpers ------------------------------------------------------- */

/* Frees every non-NULL string of the array's count entries and clears it;
   frees the array too when free_array is set. */
void free_string_array(Environment *ev, char **array, long count, boolean free_array);

/*
 * A new path: the core's directory, "veqsec/" and file (just the directory
 * for NULL). NULL with BAD_PARAM when it would be longer than a path may be,
 * NULL with NO_MEMORY when memory runs out.
 */
char *getQualifiedVEQPath(Environment *ev, const char *file);

/* ---- Login sources -------------------------------------------------------- */

/*
 * Reads the login sources that the key LOGIN_INFO_SOURCE of section
 * "[veqsec]" lists (missing: "DEFAULT"; empty: none) and answers the word of
 * the source that gave a user and a password ("DEFAULT" or "ENV", both the
 * environment's USERNAME and PASSWD when both are non-empty), with copies
 * of them in *user and *password. NULL, with both NULL, when no source
 * answered (or, with NO_MEMORY raised, when memory ran out).
 */
const char *veqsec_get_login_info(Environment *ev, char **user, char **password);

/* ---- Account check -------------------------------------------------------- */

/*
 * Checks user's password through the host's account service (the key
 * PAM_SERVICE of "[veqsec]", default "veqsec"), then that the account may
 * log on. Returns 0 when both pass. A process without the superuser's
 * privilege cannot check other users' passwords: NO_PERMISSION with
 * VEQSEC_ERRCODE_SecuritySvrInstall, logged as message 26, which it
 * returns. Any other failure raises the user exception
 * "::VEQSecurityException::AuthnFail" whose value holds the minor code it
 * returns; an unknown user and a wrong password are one failure,
 * VEQSEC_ERRCODE_OS_UnrecognizedLoginInfo. The password goes nowhere else.
 */
unsigned long veqsec_check_account(Environment *ev, const char *user, const char *password);

/* ---- Configuration lock --------------------------------------------------- */

/*
 * Marks a security configuration in progress: the lock file
 * "veqsec_config_sem" in the security directory (made 0700 when missing),
 * held by this process until veqsec_config_set_complete or its end. Returns
 * 0, with the lock's descriptor in *handle when handle is not NULL, or the
 * system's error (EEXIST while another holder has it), after raising and
 * logging INTERNAL with its minor code in an Environment of its own.
 */
int veqsec_config_set_in_progress(int *handle);

/* Lets the lock go: 0, or the system's error (EBADF, after BAD_OPERATION
   with VEQSEC_ERRCODE_NoSemaphore is logged, when this process holds none). */
int veqsec_config_set_complete(void);

/* 1 while a live process holds the lock, else 0. */
int veqsec_config_in_progress(void);

/* ---- Process state -------------------------------------------------------- */

/* A kernel mutex (veqMutexSem) made at initialisation for other components. */
extern uintptr_t veqauthz_mutex_generic;
/* Set from outside: non-zero when the process is a core server that may
   activate personas without a key distribution centre. */
extern long veqsec_ravo_server;
/* The process's type, for outside use; the library does not read it. */
extern long g_sec_process_type;

#ifdef __cplusplus
}
#endif

#endif /* VEQSEC_H */
