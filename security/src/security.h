// Private to the security library: its process state, the log writer and
// the raising of exceptions that are logged and then dropped.
#ifndef VEQSEC_SECURITY_H
#define VEQSEC_SECURITY_H

#include "veqsec.h"

#include <mutex>
#include <string>
#include <nl_types.h>

// The source position that log records and exceptions carry.
#define VEQSEC_HERE __FILE_NAME__, __LINE__

namespace veqsec {

// How the key distribution centre checks a user's password: the host's
// account check, which tests may replace.
using AccountCheck = unsigned long (*)(Environment *ev, const char *user, const char *password);

// What one process keeps, besides the exported variables.
struct ProcessState {
    // The vault (a VEQSecurityAuthn::VEQ_Vault) and the mutex of its
    // tables, from veqdSECInit to veqsec_uninit.
    void *vault = nullptr;
    uintptr_t vaultMutex = 0;

    AccountCheck accountCheck = veqsec_check_account;

    // The configuration lock while this process holds it.
    std::mutex configMutex;
    int configHandle = -1;

    // The two catalogs, opened on first use; a directory set by a test
    // replaces the library's own.
    std::mutex catalogMutex;
    nl_catd catalogs[2] = {reinterpret_cast<nl_catd>(-1), reinterpret_cast<nl_catd>(-1)};
    bool catalogTried[2] = {false, false};
    std::string catalogDirectory;
};
ProcessState &state();

/*
 * Writes catalog message number (of "veqsecn.cat", 2 to 26) to the error
 * log with the minor code, severity and source position. kinds names the
 * inserts that follow, one "%s" (string), "%d" (long), "%f" (double, logged
 * as a float) or "%c" (character) each, "%n" skipping one pointer-sized
 * argument; count says how many kinds are read. A number outside 2 to 26
 * is logged as message 11 with the number; an unknown kind raises INTERNAL
 * (logged, then dropped) and the message is not written.
 */
void logMessage(int number, unsigned long minor, long severity, const char *file, long line, int count,
                const char *kinds, ...);

// A copy of text from VEQMalloc; NULL for NULL or when memory runs out.
char *copyText(const char *text);

// Raises a standard exception in an Environment of its own, so that it is
// logged, and drops it.
void raiseAndDrop(const char *name, unsigned long minor, const char *file, long line);

// Tests: catalogs from this directory (NULL: beside the library again),
// each opened anew on its next use.
void setCatalogDirectory(const char *directory);

// Tests: the centre's account check (NULL: the host's again).
void setAccountCheck(AccountCheck check);

} // namespace veqsec

#endif
