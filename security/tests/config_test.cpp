// The configuration lock: held by one live process at a time, gone with
// the process that held it.
#include "support.h"

#include "veq.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sectest;

TEST(ConfigurationLock, InThisProcess) {
    Scratch scratch;
    EXPECT_EQ(veqsec_config_in_progress(), 0);
    EXPECT_EQ(access(scratch.file("veqsec").c_str(), F_OK), -1);

    int handle = -1;
    ASSERT_EQ(veqsec_config_set_in_progress(&handle), 0);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(veqsec_config_in_progress(), 1);
    struct stat st{};
    ASSERT_EQ(stat(scratch.file("veqsec").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(scratch.file("veqsec/veqsec_config_sem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // A second holder is refused with the already-exists error, logged.
    unsigned long from = veqras_record_count();
    EXPECT_EQ(veqsec_config_set_in_progress(nullptr), EEXIST);
    auto records = recordsSince(from);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0]->exception_id, "::StExcep::INTERNAL");
    EXPECT_EQ(records[0]->error_id, 56062);

    EXPECT_EQ(veqsec_config_set_complete(), 0);
    EXPECT_EQ(veqsec_config_in_progress(), 0);
    // The file stays behind and counts as absent.
    EXPECT_EQ(access(scratch.file("veqsec/veqsec_config_sem").c_str(), F_OK), 0);

    from = veqras_record_count();
    EXPECT_EQ(veqsec_config_set_complete(), EBADF);
    records = recordsSince(from);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0]->exception_id, "::StExcep::BAD_OPERATION");
    EXPECT_EQ(records[0]->error_id, 56041);

    ASSERT_EQ(veqsec_config_set_in_progress(nullptr), 0);
    EXPECT_EQ(veqsec_config_set_complete(), 0);
}

TEST(ConfigurationLock, FilesNotToTrust) {
    Scratch scratch;
    ASSERT_EQ(mkdir(scratch.file("veqsec").c_str(), 0700), 0);
    std::string lock = scratch.file("veqsec/veqsec_config_sem");
    // A link in the lock file's place is not followed.
    ASSERT_EQ(symlink(scratch.file("elsewhere").c_str(), lock.c_str()), 0);
    EXPECT_NE(veqsec_config_set_in_progress(nullptr), 0);
    EXPECT_EQ(access(scratch.file("elsewhere").c_str(), F_OK), -1);
    EXPECT_EQ(veqsec_config_in_progress(), 0);
    ASSERT_EQ(unlink(lock.c_str()), 0);
    // Nor is a lock file of another user's, which it would have made to
    // hold configurations off.
    if (geteuid() == 0) {
        int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchown(fd, 65534, 65534), 0);
        struct flock range{};
        range.l_type = F_WRLCK;
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &range), 0);
        EXPECT_EQ(veqsec_config_set_in_progress(nullptr), EACCES);
        EXPECT_EQ(veqsec_config_in_progress(), 0);
        close(fd);
    }
}

TEST(ConfigurationLock, BetweenProcesses) {
    Scratch scratch;
    RunAs as;
    as.environment = scratch.environment();
    Running holder({"config", "begin"}, as);
    ASSERT_EQ(holder.readLine(), "configuration in progress\n");

    Outcome second = sectool({"config", "begin"}, as);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.out.find("failed: minor 56062 VEQSEC_ERRCODE_OS_ALREADY_EXISTS"), std::string::npos)
        << second.out;
    EXPECT_NE(second.err.find("veqsec 56062 VEQSEC_ERRCODE_OS_ALREADY_EXISTS raising ::StExcep::INTERNAL"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(sectool({"config", "status"}, as).out, "in progress\n");
    EXPECT_EQ(veqsec_config_in_progress(), 1);

    // The holder killed outright: its lock goes with it.
    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait().status, 128 + SIGKILL);
    EXPECT_EQ(sectool({"config", "status"}, as).out, "not in progress\n");
    EXPECT_EQ(veqsec_config_in_progress(), 0);

    // A holder that ends its input lets go and says so.
    Running next({"config", "begin"}, as);
    ASSERT_EQ(next.readLine(), "configuration in progress\n");
    next.closeInput();
    Outcome ended = next.wait();
    EXPECT_EQ(ended.status, 0);
    EXPECT_NE(ended.out.find("configuration complete"), std::string::npos);
    EXPECT_EQ(sectool({"config", "status"}, as).out, "not in progress\n");
}
