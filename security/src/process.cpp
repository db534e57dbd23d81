// The security library's process state: the exported variables and what
// the library keeps beside them.
#include "security.h"

#include "veq.h"
#include "veqd.h"

#include <cstring>

extern "C" {
uintptr_t veqauthz_mutex_generic = 0;
long veqsec_ravo_server = 0;
long g_sec_process_type = 0;
}

namespace veqsec {

ProcessState &state() {
    static ProcessState process;
    return process;
}

char *copyText(const char *text) { return veqdCopyText(text); }

void setAccountCheck(AccountCheck check) { state().accountCheck = check != nullptr ? check : veqsec_check_account; }

} // namespace veqsec
