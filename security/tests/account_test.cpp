// The account check against a real account: made for the run with a
// password generated for it, and removed afterwards, also when the test
// program dies. Needs root; without it the tests say why they are skipped.
#include "support.h"

#include "veq.h"
#include "veqwait.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sectest;

namespace {

std::string findTool(const char *name) {
    for (const char *dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Letters and digits from the system's random source; names of accounts
// and of account-service policies (which the service lower-cases) take
// small letters and digits only.
std::string randomText(size_t length, bool names = false) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const unsigned kinds = names ? 36 : 62;
    std::string text;
    while (text.size() < length) {
        unsigned char byte;
        if (getrandom(&byte, 1, 0) == 1 && byte < 256 / kinds * kinds)
            text += kAlphabet[byte % kinds];
    }
    return text;
}

// Runs an account tool. Tests running side by side take the password
// files' lock in turn: a run refused because another holds it is tried
// again until it has its turn, however long a loaded machine keeps the
// others; any other refusal is tried again a few times.
Outcome admin(const std::vector<std::string> &argv, const RunAs &as = {}) {
    Outcome o{};
    int others = 0;
    veqtest::eventually(
        [&] {
            o = runProgram(argv, as);
            if (o.status == 0)
                return true;
            if (o.err.find("lock") == std::string::npos)
                ++others;
            return others == 50;
        },
        std::chrono::milliseconds(100));
    return o;
}
std::string today() {
    char text[16];
    time_t now = time(nullptr);
    struct tm day{};
    strftime(text, sizeof text, "%Y-%m-%d", gmtime_r(&now, &day));
    return text;
}

class Account : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            skipped_ = "the account tests make a test account, which needs root";
            return;
        }
        for (const char *tool : {"useradd", "userdel", "chpasswd", "chage", "usermod"}) {
            if (findTool(tool).empty()) {
                skipped_ = std::string("the account tests need ") + tool + " to manage a test account";
                return;
            }
        }
        user_ = "vqsec" + randomText(8, true);
        password_ = randomText(24);
        service_ = "vqsec" + randomText(8, true);
        Outcome made = admin({findTool("useradd"), "-M", "-N", "-s", "/usr/sbin/nologin", user_});
        if (made.status != 0) {
            skipped_ = "useradd could not make the test account: " + made.err;
            return;
        }
        guard();
        // A policy of the test's own, in which the account check reports
        // what it finds rather than a plain refusal.
        std::ofstream(policy()) << "auth required pam_unix.so\naccount required pam_unix.so\n";
        RunAs feed;
        feed.input = user_ + ":" + password_ + "\n";
        Outcome set = admin({findTool("chpasswd")}, feed);
        if (set.status != 0)
            skipped_ = "chpasswd could not set the test account's password: " + set.err;
    }

    static void TearDownTestSuite() {
        if (guardInput_ >= 0) {
            close(guardInput_);
            waitpid(guardian_, nullptr, 0);
        }
    }

    void SetUp() override {
        if (!skipped_.empty())
            GTEST_SKIP() << skipped_;
        scratch_ = std::make_unique<Scratch>();
    }

    // Nothing this run wrote or logged holds the password.
    void TearDown() override {
        if (password_.empty())
            return;
        EXPECT_FALSE(transcript().empty());
        EXPECT_EQ(transcript().find(password_), std::string::npos);
        EXPECT_EQ(loggedText().find(password_), std::string::npos);
    }

    // A process of its own removes the account once this one has ended, in
    // whatever way: it waits for the end of a pipe only this process writes.
    static void guard() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0)
            return;
        std::string userdel = findTool("userdel");
        guardian_ = fork();
        if (guardian_ == 0) {
            setsid();
            signal(SIGINT, SIG_IGN);
            signal(SIGTERM, SIG_IGN);
            signal(SIGHUP, SIG_IGN);
            close(fds[1]);
            char byte;
            while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
            }
            unlink(policy().c_str());
            // userdel answers 6 once the account is gone.
            for (int attempt = 0; attempt < 50; ++attempt) {
                pid_t pid = fork();
                if (pid == 0) {
                    int null = open("/dev/null", O_RDWR);
                    dup2(null, 1);
                    dup2(null, 2);
                    execl(userdel.c_str(), userdel.c_str(), user_.c_str(), static_cast<char *>(nullptr));
                    _exit(127);
                }
                int status = 0;
                waitpid(pid, &status, 0);
                if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 6))
                    break;
                usleep(100 * 1000);
            }
            _exit(0);
        }
        close(fds[0]);
        guardInput_ = fds[1];
    }

    // sectool check, the password on its standard input.
    Outcome check(const std::string &user, const std::string &password, uid_t uid = uid_t(-1)) {
        RunAs as;
        as.input = password + "\n";
        as.uid = uid;
        as.gid = uid == uid_t(-1) ? gid_t(-1) : gid_t(uid);
        as.environment = scratch_->environment();
        return sectool({"check", user}, as);
    }

    std::unique_ptr<Scratch> scratch_;

    static inline std::string skipped_;
    static std::string policy() { return "/etc/pam.d/" + service_; }

    static inline std::string user_, password_, service_;
    static inline pid_t guardian_ = -1;
    static inline int guardInput_ = -1;
};

} // namespace

TEST_F(Account, RightPasswordPasses) {
    Outcome o = check(user_, password_);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "passed\n");

    Environment ev{};
    EXPECT_EQ(veqsec_check_account(&ev, user_.c_str(), password_.c_str()), 0u);
    EXPECT_EQ(ev._major, NO_EXCEPTION);
}

// Each failure costs the account service's delay, so the cases run side by
// side.
TEST_F(Account, WrongPasswordAndUnknownUserAreOneFailure) {
    std::string stranger = "vqnone" + randomText(8, true);
    struct Case {
        std::string user, password;
    } cases[] = {{user_, password_ + "x"}, {user_, ""}, {stranger, password_}};
    std::vector<std::unique_ptr<Running>> runs;
    for (const Case &c : cases) {
        RunAs as;
        as.input = c.password + "\n";
        as.environment = scratch_->environment();
        runs.push_back(std::make_unique<Running>(std::vector<std::string>{"check", c.user}, as));
    }
    std::string first;
    for (auto &run : runs) {
        Outcome o = run->wait();
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out.rfind("failed: ::VEQSecurityException::AuthnFail minor 56069 "
                              "VEQSEC_ERRCODE_OS_UnrecognizedLoginInfo: ",
                              0),
                  0u)
            << o.out;
        if (first.empty())
            first = o.out;
        EXPECT_EQ(o.out, first) << "one answer for every case";
    }

    Environment ev{};
    EXPECT_EQ(veqsec_check_account(&ev, user_.c_str(), cases[0].password.c_str()), 56069u);
    EXPECT_EQ(ev._major, USER_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(&ev), "::VEQSecurityException::AuthnFail");
    auto *value = static_cast<veqsec_authnfail_value *>(veqExceptionValue(&ev));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minor, 56069u);
    veqExceptionFree(&ev);
}

TEST_F(Account, AccountStates) {
    scratch_->configure("[veqsec]\nPAM_SERVICE=" + service_);
    struct Case {
        const char *what;
        std::vector<std::string> set, reset;
        unsigned long minor;
    } cases[] = {
        {"a password that must be changed", {findTool("chage"), "-d", "0", user_},
         {findTool("chage"), "-d", today(), user_}, 56072},
        {"an expired account", {findTool("usermod"), "-e", "1970-01-02", user_},
         {findTool("usermod"), "-e", "", user_}, 56073},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(admin(c.set).status, 0) << c.what;
        Environment ev{};
        EXPECT_EQ(veqsec_check_account(&ev, user_.c_str(), password_.c_str()), c.minor) << c.what;
        EXPECT_STREQ(veqExceptionId(&ev), "::VEQSecurityException::AuthnFail") << c.what;
        veqExceptionFree(&ev);
        ASSERT_EQ(admin(c.reset).status, 0) << c.what;
        EXPECT_EQ(check(user_, password_).out, "passed\n") << c.what;
    }
}

// Without the privilege to read other users' passwords (as "nobody") the
// check says so, even for the right password.
TEST_F(Account, WithoutPrivilege) {
    for (const std::string &password : {password_, std::string("wrong")}) {
        Outcome o = check(user_, password, 65534);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.out.find("failed: ::StExcep::NO_PERMISSION minor 56076 VEQSEC_ERRCODE_SecuritySvrInstall"),
                  std::string::npos)
            << o.out;
        EXPECT_NE(o.err.find("veqsec 56076 VEQSEC_ERRCODE_SecuritySvrInstall at account.cpp"), std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("message 26 of veqsecn.cat"), std::string::npos) << o.err;
    }
}

// The whole road with the test account: a client persona from the login
// sources, the centre that checks its account, and a secure server, in
// one sectool process. The server's key leaves the registry at the end.
TEST_F(Account, RoadThroughTheCentre) {
    scratch_->configure("[veqsec]\nPAM_SERVICE=" + service_);
    RunAs as;
    as.environment = scratch_->environment();
    as.environment.push_back("USERNAME=" + user_);
    as.environment.push_back("PASSWD=" + password_);
    Outcome o = sectool({"road", "server1"}, as);
    ASSERT_EQ(o.status, 0) << o.out << o.err;

    std::istringstream lines(o.out);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line))
        got.push_back(line);
    ASSERT_EQ(got.size(), 6u) << o.out;
    size_t size = 0;
    char hex[1024] = {};
    ASSERT_EQ(std::sscanf(got[0].c_str(), "long form (%zu bytes): %1023s", &size, hex), 2) << got[0];
    std::string bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
        bytes += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
    ASSERT_EQ(bytes.size(), size);
    ASSERT_GT(size, 36u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x10\0\0\0", 4));
    EXPECT_EQ(uint32_t(uint8_t(bytes[4])) | uint32_t(uint8_t(bytes[5])) << 8, size) << "the length word";
    EXPECT_EQ(bytes.substr(8, 4), std::string(4, '\0'));
    std::string user = bytes.c_str() + 33;
    std::string host = bytes.c_str() + 34 + user.size();
    EXPECT_EQ(user, user_);
    EXPECT_EQ(size, 36 + user.size() + host.size());
    EXPECT_EQ(got[1], "client session word: 2146983649");
    EXPECT_EQ(got[2], "server session word: 1000001");
    EXPECT_EQ(got[3], "server's principal: user " + user_ + " host " + host);
    EXPECT_EQ(got[4], "request octets: 8");
    EXPECT_EQ(got[5], "request's principal: user " + user_ + " host " + host);

    Outcome listed = sectool({"registry"}, as);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "") << "the server's key left with it";
}
