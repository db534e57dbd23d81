// Login sources: where a client process finds the user and password it
// logs in with, as the setting LOGIN_INFO_SOURCE lists them.
#include "security.h"

#include "veq.h"
#include "vequdbcs.h"
#include "vequtenv.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kDefault[] = "DEFAULT";
constexpr char kEnvironment[] = "ENV";

} // namespace

extern "C" const char *veqsec_get_login_info(Environment *ev, char **user, char **password) {
    *user = nullptr;
    *password = nullptr;
    const char *setting = vequtgetenv("LOGIN_INFO_SOURCE", "[veqsec]");
    std::string list = setting != nullptr ? setting : kDefault;
    bool environmentRead = false;
    size_t at = 0;
    while ((at = list.find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = list.find_first_of(" \t", at);
        std::string word = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end;
        // DEFAULT stands for ENV; the environment is read once, whichever
        // of the two comes first. TRV, PROMPT and other words give nothing.
        const char *source = vequstrcmp(word.c_str(), kDefault) == 0       ? kDefault
                             : vequstrcmp(word.c_str(), kEnvironment) == 0 ? kEnvironment
                                                                            : nullptr;
        if (source == nullptr || environmentRead)
            continue;
        environmentRead = true;
        const char *name = std::getenv("USERNAME");
        const char *secret = std::getenv("PASSWD");
        if (name == nullptr || *name == '\0' || secret == nullptr || *secret == '\0')
            continue;
        *user = veqsec::copyText(name);
        *password = veqsec::copyText(secret);
        if (*user == nullptr || *password == nullptr) {
            VEQFree(*user);
            VEQFree(*password);
            *user = nullptr;
            *password = nullptr;
            veqsec_set_stexcept(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory, VEQSEC_COMPLETED_NO, VEQSEC_HERE);
            return nullptr;
        }
        return source;
    }
    return nullptr;
}
