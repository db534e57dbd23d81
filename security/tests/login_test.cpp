// Login sources: the setting LOGIN_INFO_SOURCE and the environment's
// USERNAME and PASSWD.
#include "support.h"

#include "veq.h"

#include <cstdlib>

using namespace sectest;

namespace {

void setOrUnset(const char *name, const char *value) {
    // A null value unsets the variable, which is how a case asks for a variable that is not there.
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

} // namespace

TEST(LoginSources, Table) {
    Scratch scratch;
    struct Case {
        const char *configuration; // the [veqsec] section's text, or NULL for none
        const char *user, *password;
        const char *source; // NULL: no login information
    } cases[] = {
        {nullptr, "alice", "pw1", "DEFAULT"},
        {"LOGIN_INFO_SOURCE=\n", "alice", "pw1", nullptr},
        {"LOGIN_INFO_SOURCE=PROMPT ENV\n", "alice", "pw1", "ENV"},
        {"LOGIN_INFO_SOURCE=\tTRV\tenv \n", "alice", "pw1", "ENV"},
        {"LOGIN_INFO_SOURCE=PROMPT TRV\n", "alice", "pw1", nullptr},
        {"LOGIN_INFO_SOURCE=LDAP DEFAULT\n", "alice", "pw1", "DEFAULT"},
        {nullptr, "alice", "", nullptr},
        {nullptr, "alice", nullptr, nullptr},
        {nullptr, "", "pw1", nullptr},
        {"OTHER=1\n", "bob", "pw2", "DEFAULT"},
    };
    // The table shows the rules. Without the setting, DEFAULT is used. An empty setting disables
    // login. The words are separated by spaces or tabs and matched regardless of case, and the
    // first known source wins, as in "PROMPT ENV" giving ENV. An empty user, or an empty or
    // missing password, always gives nothing.
    for (const Case &c : cases) {
        // A null configuration means an empty file, with no [veqsec] section at all.
        scratch.configure(c.configuration != nullptr ? std::string("[veqsec]\n") + c.configuration : "");
        setOrUnset("USERNAME", c.user);
        setOrUnset("PASSWD", c.password);
        Environment ev{};
        // Both outputs are preset to a non-null pointer, so the checks prove that a call finding
        // nothing sets them to null.
        char *user = reinterpret_cast<char *>(1), *password = reinterpret_cast<char *>(1);
        const char *source = veqsec_get_login_info(&ev, &user, &password);
        std::string what = c.configuration != nullptr ? c.configuration : "(no setting)";
        EXPECT_EQ(ev._major, NO_EXCEPTION) << what;
        if (c.source == nullptr) {
            EXPECT_EQ(source, nullptr) << what;
            EXPECT_EQ(user, nullptr) << what;
            EXPECT_EQ(password, nullptr) << what;
            continue;
        }
        ASSERT_NE(source, nullptr) << what;
        EXPECT_STREQ(source, c.source) << what;
        EXPECT_STREQ(user, c.user) << what;
        EXPECT_TRUE(password != nullptr && std::string(password) == c.password) << what;
        // On success, both strings are allocated for the caller and are freed here.
        VEQFree(user);
        VEQFree(password);
    }
    // The variables are cleared so that later tests do not inherit the last case's login.
    unsetenv("USERNAME");
    unsetenv("PASSWD");
}

TEST(LoginSources, Sectool) {
    Scratch scratch("[veqsec]\nLOGIN_INFO_SOURCE=PROMPT ENV\n");
    RunAs as;
    as.environment = scratch.environment();
    as.environment.push_back("USERNAME=carol");
    as.environment.push_back("PASSWD=s3cret-login");
    Outcome o = sectool({"login"}, as);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ENV carol\n");
    // The login's password must appear in neither sectool's output nor its errors.
    EXPECT_EQ((o.out + o.err).find("s3cret-login"), std::string::npos);

    // The test expects the appended empty PASSWD to take effect, and an empty password gives no
    // login information and status 1.
    as.environment.push_back("PASSWD=");
    o = sectool({"login"}, as);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "no login information\n");
}
