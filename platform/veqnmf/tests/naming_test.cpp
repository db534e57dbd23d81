// The naming stand-in's bindings as the processes of one core directory
// share them: a reference bound in one process resolves in another, and
// processes that bind at the same time lose none of each other's names.
#include "veqdcore.xh"
#include "veqnmf.xh"

#include "veqd.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Naming : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory is named by the process id and emptied first, so bindings left by an
        // earlier run under the same id cannot show up in a test.
        dir_ = fs::temp_directory_path() / ("veqnmf_test_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Both variables are set before the runtime starts, so VEQD_Init and the naming service
        // work in this test's directory; VEQDDIR is given with its trailing slash.
        setenv("VEQDGETENV", "1", 1);
        setenv("VEQDDIR", (dir_.string() + "/").c_str(), 1);
        Environment *made = veqEnvironmentNew(); // makes the root classes
        ASSERT_NE(made, nullptr);
        VEQFree(made);
        VEQD_Init(&ev);
        context_ = reinterpret_cast<veqNaming_NamingContext *>(
            orb()->resolve_initial_references(&ev, const_cast<char *>("NameService")));
        ASSERT_NE(context_, nullptr);
    }
    void TearDown() override {
        // A scratch environment keeps a failed release apart from whatever state the test left in
        // ev.
        Environment local{};
        if (context_ != nullptr) context_->release(&local);
        veqExceptionFree(&local);
        fs::remove_all(dir_);
    }

    static VEQDORB *orb() { return static_cast<VEQDORB *>(VEQD_ORBObject); }

    // The "IOR:" text of a reference to object number of a server at port.
    static std::string referenceText(int number, unsigned short port = 2000) {
        // Little-endian body of IIOP 1.0: host, port, then the key.
        std::string body = {1, 1, 0, 0, 10, 0, 0, 0};
        body += std::string("127.0.0.1") + '\0';
        // The port goes low byte first: 2000 is 0x07D0, so the bytes are 0xD0 then 0x07.
        body += std::string{char(port & 0xFF), char(port >> 8)};
        std::string key = "srv" + std::to_string(number);
        // The key's length takes four bytes with only the lowest one set, so a key must stay under
        // 256 bytes; "srv1" gives 4, 0, 0, 0.
        body += std::string{char(key.size()), 0, 0, 0} + key;
        veqdTaggedProfile profile{
            0, {body.size(), body.size(), reinterpret_cast<octet *>(body.data())}, nullptr};
        veqdIOR ior{const_cast<char *>("IDL:Thing:1.0"), {1, 1, &profile}};
        Environment ev{};
        char *text = veqdIORToString(&ev, &ior);
        std::string kept = text != nullptr ? text : "";
        VEQFree(text);
        return kept;
    }

    // Each pair of texts, id then kind, becomes one component, and an odd trailing text is
    // dropped; the components point into texts and the name points into parts, so both vectors
    // must outlive the returned name.
    static veqNaming_Name nameOf(std::vector<veqNaming_NameComponent> &parts,
                                 std::vector<std::string> &texts) {
        parts.clear();
        for (size_t i = 0; i + 1 < texts.size(); i += 2)
            parts.push_back({texts[i].data(), texts[i + 1].data()});
        return {parts.size(), parts.size(), parts.data()};
    }

    // Binds a proxy of referenceText(number) under the one component id.
    void bind(const std::string &id, int number, Environment *into) {
        std::string text = referenceText(number);
        VEQObject *proxy = orb()->string_to_object(into, text.data());
        ASSERT_NE(proxy, nullptr);
        std::vector<std::string> texts{id, "kind"};
        std::vector<veqNaming_NameComponent> parts;
        veqNaming_Name name = nameOf(parts, texts);
        context_->bind(into, &name, proxy);
        Environment local{};
        // The test's own proxy is dropped after binding; errors from that release go to a scratch
        // environment, so they never mark into, whose state the child's exit status reports.
        reinterpret_cast<VEQDObject *>(proxy)->release(&local);
    }

    // The reference text bound under id, or empty with the exception in ev.
    std::string resolved(const std::string &id, Environment *into) {
        std::vector<std::string> texts{id, "kind"};
        std::vector<veqNaming_NameComponent> parts;
        veqNaming_Name name = nameOf(parts, texts);
        VEQObject *found = context_->resolve(into, &name);
        if (found == nullptr) return {};
        char *text = orb()->object_to_string(into, found);
        std::string kept = text != nullptr ? text : "";
        VEQFree(text);
        reinterpret_cast<VEQDObject *>(found)->release(into);
        return kept;
    }

    Environment ev{};
    fs::path dir_;
    veqNaming_NamingContext *context_ = nullptr;
};

// Clears the exception either way, so ev can go to the next call and be read afresh.
bool raised(Environment *ev, const char *id) {
    bool is = ev->_major != NO_EXCEPTION && std::string(veqExceptionId(ev)) == id;
    veqExceptionFree(ev);
    return is;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, so a crash fails the comparison with 0 just as an exit
    // status of 1 does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Naming, ABindingOfOneProcessResolvesInAnotherUntilUnbound) {
    pid_t child = fork();
    // The child binds through its copy of the fixture and ends with _exit, which skips atexit
    // handlers and destructors, so it neither goes on to run the rest of the suite nor removes the
    // shared directory.
    if (child == 0) {
        Environment local{};
        bind("shared", 1, &local);
        _exit(local._major == NO_EXCEPTION ? 0 : 1);
    }
    ASSERT_EQ(waitFor(child), 0);
    EXPECT_EQ(resolved("shared", &ev), referenceText(1));
    bind("shared", 2, &ev);
    // AlreadyBound here shows that the parent sees the name the child bound.
    EXPECT_TRUE(raised(&ev, ex_veqNaming_NamingContext_AlreadyBound)) << "bound by the other process";

    // Texts with blanks, percent signs and line ends keep names apart.
    for (const std::string &id : {std::string("a b"), std::string("a%20b"), std::string("a\nb")}) {
        // Each name gets its own number: "a b" gives 3 + 10 * 32 = 323, "a%20b" 5 + 10 * 37 = 375
        // and "a\nb" 3 + 10 * 10 = 103, so each resolve below shows which binding it found.
        bind(id, int(id.size()) + 10 * int(id[1]), &ev);
        ASSERT_EQ(ev._major, NO_EXCEPTION) << id;
    }
    EXPECT_EQ(resolved("a b", &ev), referenceText(3 + 10 * ' '));
    EXPECT_EQ(resolved("a%20b", &ev), referenceText(5 + 10 * '%'));
    EXPECT_EQ(resolved("a\nb", &ev), referenceText(3 + 10 * '\n'));

    std::vector<std::string> texts{"shared", "kind"};
    std::vector<veqNaming_NameComponent> parts;
    veqNaming_Name name = nameOf(parts, texts);
    context_->unbind(&ev, &name);
    EXPECT_EQ(ev._major, NO_EXCEPTION);
    // resolved answers empty when the lookup fails and leaves the exception in ev, which raised
    // checks and clears on the next line.
    EXPECT_EQ(resolved("shared", &ev), "");
    EXPECT_TRUE(raised(&ev, ex_veqNaming_NamingContext_NotFound));
    // Unbinding a name that is already gone must fail with NotFound again rather than succeed.
    context_->unbind(&ev, &name);
    EXPECT_TRUE(raised(&ev, ex_veqNaming_NamingContext_NotFound));
}

TEST_F(Naming, ProcessesBindingAtOnceLoseNoBinding) {
    constexpr int kProcesses = 4;
    constexpr int kEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        if (child == 0) {
            Environment local{};
            // The loop stops at the first failure, so the exception stays in local and decides the
            // exit status.
            for (int i = 0; i < kEach && local._major == NO_EXCEPTION; ++i)
                bind("p" + std::to_string(p) + "-" + std::to_string(i), p * kEach + i, &local);
            _exit(local._major == NO_EXCEPTION ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children)
        EXPECT_EQ(waitFor(child), 0);
    // Each of the 4 * 25 = 100 names must resolve to its own reference, so a write lost between
    // the concurrent processes shows as a mismatch.
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(resolved("p" + std::to_string(p) + "-" + std::to_string(i), &ev),
                      referenceText(p * kEach + i));
    // Once all writers are done, none of them may have left its temporary file behind.
    EXPECT_FALSE(fs::exists(dir_ / "veqnmf.ior.tmp"));
}

TEST_F(Naming, DamagedLinesCostOnlyThemselves) {
    bind("kept", 7, &ev);
    ASSERT_EQ(ev._major, NO_EXCEPTION);
    {
        // The damaged lines are appended straight to the store's file, after the good binding.
        std::ofstream out(dir_ / "veqnmf.ior", std::ios::app);
        out << "no-reference-here\n%zz IOR:00\n\n";
    }
    EXPECT_EQ(resolved("kept", &ev), referenceText(7));
    // A bind after the damage must still succeed and read back, so the damaged file stays usable
    // for new writes.
    bind("later", 8, &ev);
    EXPECT_EQ(ev._major, NO_EXCEPTION);
    EXPECT_EQ(resolved("later", &ev), referenceText(8));
}

} // namespace
