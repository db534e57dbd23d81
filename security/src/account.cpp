// The check of a user's account and password through the host's account
// service. The conversation answers only the password prompt and shows
// nothing, and no copy of the password outlives the check.
#include "security.h"

#include "veq.h"
#include "vequtenv.h"

#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kDefaultService[] = "veqsec";
constexpr int kPrivilegeMessage = 26;

void freeResponses(pam_response *responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp != nullptr) {
            explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

// The service frees what it is given with free().
int converse(int count, const pam_message **messages, pam_response **out, void *password) {
    *out = nullptr;
    if (count <= 0)
        return PAM_CONV_ERR;
    auto *responses = static_cast<pam_response *>(std::calloc(size_t(count), sizeof(pam_response)));
    if (responses == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            responses[i].resp = strdup(static_cast<const char *>(password));
            if (responses[i].resp == nullptr) {
                freeResponses(responses, count);
                return PAM_BUF_ERR;
            }
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO: break;
        default:
            // A question other than the password has no answer here.
            freeResponses(responses, count);
            return PAM_CONV_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

int hostOutcome(int result) {
    switch (result) {
    case PAM_SUCCESS: return 0;
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_CRED_INSUFFICIENT: return VEQSEC_OS_LOGON_FAILURE;
    case PAM_PERM_DENIED: return VEQSEC_OS_ACCOUNT_RESTRICTION;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED: return VEQSEC_OS_PASSWORD_EXPIRED;
    case PAM_ACCT_EXPIRED: return VEQSEC_OS_ACCOUNT_DISABLED;
    default: return -1;
    }
}

int check(const char *user, const char *password) {
    const char *service = vequtgetenv("PAM_SERVICE", "[veqsec]");
    if (service == nullptr || *service == '\0')
        service = kDefaultService;
    pam_conv conversation = {converse, const_cast<char *>(password)};
    pam_handle_t *handle = nullptr;
    int result = pam_start(service, user, &conversation, &handle);
    if (result != PAM_SUCCESS)
        return result;
    const int flags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
    result = pam_authenticate(handle, flags);
    if (result == PAM_SUCCESS)
        result = pam_acct_mgmt(handle, flags);
    pam_end(handle, result);
    return result;
}

} // namespace

extern "C" unsigned long veqsec_check_account(Environment *ev, const char *user, const char *password) {
    if (user == nullptr || password == nullptr) {
        veqsec_set_stexcept(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm, VEQSEC_COMPLETED_NO, VEQSEC_HERE);
        return VEQSEC_ERRCODE_BadParm;
    }
    // Without the superuser's privilege the host cannot check another
    // user's password and would report it as a wrong one: the process is
    // told that it runs without the privilege instead.
    if (geteuid() != 0) {
        veqsec_set_stexcept(ev, "NO_PERMISSION", VEQSEC_ERRCODE_SecuritySvrInstall, VEQSEC_COMPLETED_NO,
                            VEQSEC_HERE);
        veqsec::logMessage(kPrivilegeMessage, VEQSEC_ERRCODE_SecuritySvrInstall, 2, VEQSEC_HERE, 0, "");
        return VEQSEC_ERRCODE_SecuritySvrInstall;
    }
    int outcome = hostOutcome(check(user, password));
    if (outcome == 0)
        return 0;
    unsigned long minor = veqsec_map_os_error(outcome);
    if (ev == nullptr)
        ev = veqGetGlobalEnvironment();
    auto *value = static_cast<veqsec_authnfail_value *>(VEQMalloc(sizeof(veqsec_authnfail_value)));
    if (value == nullptr) {
        veqsec_set_stexcept(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory, VEQSEC_COMPLETED_NO, VEQSEC_HERE);
        return minor;
    }
    value->minor = minor;
    veqSetException(ev, USER_EXCEPTION, "::VEQSecurityException::AuthnFail", value);
    return minor;
}
