// Remote calls between processes: echoserver and echoclient, and each of
// them against the other ORB's echo peers made from the same IDL. The
// clients print the same lines for the same outcome, so one table of
// calls and expected lines serves every pairing.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"

#include "echo.xh"
#include "echo_impl.h"
#include "echoargs.h"

#include "giop.h"
#include "keepalive.h"
#include "kpapeer.h"
#include "process.h"
#include "tipsupport.h"
#include "veqd.h"
#include "vequtenv.h"
#include "veqwait.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if __has_include("veqdiiop.xh")

namespace {

using veqdtest::Process;

constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();

// This process and every process it starts use a run directory of the
// test's own for the same-host transport.
[[maybe_unused]] const std::string &gRunDirectory = tiptest::ownRunDirectory();

std::string scratchPath(const std::string &name) {
    static const std::string dir = [] {
        char pattern[] = "/tmp/veqd-echo-XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir + "/" + name;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes find the test configuration through VEQENV.
void useEchoConfiguration() {
    static bool done = false;
    if (!done) {
        vequtresetenv(VEQD_ECHO_VEQENV);
        setenv("VEQENV", VEQD_ECHO_VEQENV, 1);
        done = true;
    }
}

// A server process and the file its reference is in; config, when given,
// is the server's own configuration.
class Server {
  public:
    explicit Server(bool theirs, std::vector<std::string> options = {}, const char *config = nullptr)
        : file_(scratchPath(next())) {
        useEchoConfiguration();
        const char *current = getenv("VEQENV");
        std::string previous = current != nullptr ? current : VEQD_ECHO_VEQENV;
        if (config != nullptr)
            setenv("VEQENV", config, 1);
        std::remove(file_.c_str());
        std::vector<std::string> args{theirs ? VEQD_OMNI_ECHOSERVER : VEQD_ECHOSERVER, file_};
        if (theirs) {
            args.push_back("-ORBendPoint");
            args.push_back("giop:tcp:127.0.0.1:");
        }
        args.insert(args.end(), options.begin(), options.end());
        process_ = std::make_unique<Process>(args);
        setenv("VEQENV", previous.c_str(), 1);
        ready_ = veqtest::eventually([&] { return access(file_.c_str(), R_OK) == 0; });
    }
    bool ready() const { return ready_; }
    const std::string &file() const { return file_; }
    std::string reference() const {
        std::string text = readFile(file_);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    Process &process() { return *process_; }

  private:
    static std::string next() {
        static int count = 0;
        return "ior" + std::to_string(++count);
    }
    std::string file_;
    std::unique_ptr<Process> process_;
    bool ready_ = false;
};

struct Outcome {
    std::string out;
    int status;
};

Outcome runClient(std::vector<std::string> args) {
    Process client(std::move(args));
    Outcome o{client.readAll(kWaitMs), 0};
    o.status = client.wait();
    return o;
}

struct Call {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Every operation, strings with bytes above 0x7F, 1 MiB of octets, both
// exceptions of fail and the lowest long.
std::vector<Call> everyOperation() {
    static std::string big;
    static std::string bigFile = scratchPath("big");
    if (big.empty()) {
        big.resize(1 << 20);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        std::ofstream(bigFile, std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
    }
    const std::string high = "caf\xc3\xa9 \xff\x80\x7f!";
    return {
        {{"echoString", "plain"}, "plain\n", 0},
        {{"echoString", high}, high + "\n", 0},
        {{"echoString", ""}, "\n", 0},
        {{"add", "2", "3"}, "5\n", 0},
        {{"add", "2147483647", "1"}, "-2147483648\n", 0},
        {{"add", "-7", "-8"}, "-15\n", 0},
        {{"echoOctets", "00ff807f"}, "00ff807f\n", 0},
        {{"echoOctets", ""}, "\n", 0},
        {{"echoOctets", "@" + bigFile}, echoargs::hex(reinterpret_cast<const unsigned char *>(big.data()), big.size()) + "\n", 0},
        {{"fail", "7"}, "IDL:EchoTest/Failed:1.0\n7\n", 1},
        {{"fail", "0"}, "IDL:EchoTest/Failed:1.0\n0\n", 1},
        {{"fail", "-5"}, "IDL:omg.org/CORBA/BAD_PARAM:1.0\n5\nNO\n", 2},
        {{"fail", "-2147483648"}, "IDL:omg.org/CORBA/BAD_PARAM:1.0\n2147483648\nNO\n", 2},
        {{"ping"}, "", 0},
        {{"nop"}, "", 0},
    };
}

void expectEveryOperation(const std::string &client, const std::string &file,
                          const std::vector<std::string> &options = {}) {
    for (const Call &call : everyOperation()) {
        std::vector<std::string> args{client, file};
        args.insert(args.end(), call.args.begin(), call.args.end());
        args.insert(args.end(), options.begin(), options.end());
        Outcome o = runClient(args);
        std::string shown = call.args[0] + (call.args.size() > 1 ? " " + call.args[1].substr(0, 40) : "");
        EXPECT_EQ(o.status, call.status) << shown << ": " << o.out.substr(0, 200);
        EXPECT_TRUE(o.out == call.out) << shown << ": " << o.out.substr(0, 200);
    }
}

TEST(E2EEcho, EveryOperationRoundTripsBetweenOurClientAndServer) {
    Server server(false);
    ASSERT_TRUE(server.ready());
    expectEveryOperation(VEQD_ECHOCLIENT, server.file());
    server.process().signal(SIGTERM);
    EXPECT_EQ(server.process().wait(), 0);
}

// Both processes with the same-host transport named before the socket one:
// the calls travel over the same-host transport (the server's trace of
// the accepted connection tells), also with 16 MiB of octets.
TEST(E2EEcho, EveryOperationRoundTripsOverTheSameHostTransport) {
    useEchoConfiguration();
    setenv("VEQENV", VEQD_ECHO_VEQENV_IPC, 1);
    setenv("VEQDCOMMDEBUGFLAG", "1", 1);
    Server server(false);
    unsetenv("VEQDCOMMDEBUGFLAG");
    ASSERT_TRUE(server.ready());
    expectEveryOperation(VEQD_ECHOCLIENT, server.file());
    std::string big(16u << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7 + i / 4099) & 0xFF);
    std::string bigFile = scratchPath("big16");
    std::ofstream(bigFile, std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
    Outcome o = runClient({VEQD_ECHOCLIENT, server.file(), "echoOctets", "@" + bigFile});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.out == echoargs::hex(reinterpret_cast<const unsigned char *>(big.data()), big.size()) + "\n");
    std::remove(bigFile.c_str());
    setenv("VEQENV", VEQD_ECHO_VEQENV, 1);
    server.process().signal(SIGTERM);
    std::string traces = server.process().readAll(kWaitMs);
    EXPECT_EQ(server.process().wait(), 0);
    EXPECT_NE(traces.find("CreateAccept IPC Transport"), std::string::npos) << traces.substr(0, 400);
}

// ---- another local user ------------------------------------------------------------------------

constexpr uid_t kNobody = 65534;

// Runs work as user "nobody" in a process of its own: whether it did.
bool asNobody(const std::function<bool()> &work) {
    pid_t child = fork();
    if (child == 0) {
        bool ok = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 && work();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every region, overflow mapping and keep-alive name there is, made in dir.
bool holdEveryName(const std::string &dir) {
    for (const char *form : {"pri_%04x.mmf", "alt_%04x.mmf", "kpa_%04x.mtx"})
        for (unsigned id = 0; id <= 0xffff; ++id) {
            char name[16];
            std::snprintf(name, sizeof name, form, id);
            int fd = open((dir + "/" + name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0)
                return false;
            close(fd);
        }
    return true;
}

// A copy of the two-protocol configuration at path, with protocols.
std::string configWith(const std::string &path, const std::string &protocols) {
    std::string text = readFile(VEQD_ECHO_VEQENV_IPC);
    const std::string key = "VEQDPROTOCOLS=";
    size_t at = text.find(key) + key.size();
    text.replace(at, text.find('\n', at) - at, protocols);
    std::ofstream(path) << text;
    return path;
}

// Whether the process has ended (it is not reaped).
bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

struct Started {
    std::string reference; // empty when the server wrote none
    std::string said;
    int status = 0;
};

// An echo server with config: its reference, and once ended (after a call
// with client, when it wrote a reference), what it printed and its status.
Started serveOnce(const std::string &config, const std::string &file, const std::string &clientConfig,
                  std::string *called) {
    setenv("VEQENV", config.c_str(), 1);
    Process server({VEQD_ECHOSERVER, file});
    Started s;
    veqtest::eventually([&] { return access(file.c_str(), R_OK) == 0 || ended(server.pid()); });
    s.reference = readFile(file);
    if (!s.reference.empty()) {
        setenv("VEQENV", clientConfig.c_str(), 1);
        *called = runClient({VEQD_ECHOCLIENT, file, "echoString", "plain"}).out;
        server.signal(SIGTERM);
    }
    s.said = server.readAll(kWaitMs);
    s.status = server.wait();
    return s;
}

// The tags of a reference's profiles.
std::vector<unsigned long> profileTags(std::string reference) {
    while (!reference.empty() && reference.back() == '\n')
        reference.pop_back();
    Environment ev{};
    veqdIOR *ior = veqdIORFromString(&ev, reference.c_str(), nullptr);
    std::vector<unsigned long> tags;
    for (unsigned long i = 0; ior != nullptr && i < ior->profiles._length; ++i)
        tags.push_back(ior->profiles._buffer[i].tag);
    veqdFreeIOR(ior);
    veqExceptionFree(&ev);
    return tags;
}

// Run in a mount namespace of its own with /tmp and /dev/shm fresh: what
// went wrong, one line each. "nobody" first holds every shared name in
// the place all users once shared and in its own directory: a client with
// the same-host transport alone still calls. Then it takes this user's run or shared directory:
// a server with sockets too publishes only their profile, which a client
// calls; one with the same-host transport alone does not start; both say
// why.
std::string sameHostBesideAnotherUser() {
    std::string problems;
    auto expect = [&](bool ok, const std::string &what) {
        if (!ok)
            problems += what + "\n";
    };
    unsetenv("XDG_RUNTIME_DIR");
    const std::string own = "/tmp/veq-" + std::to_string(geteuid());
    const std::string shared = "/dev/shm/veq-" + std::to_string(geteuid());
    const std::string theirs = "/dev/shm/veq-" + std::to_string(kNobody);
    if (!asNobody([&] { return mkdir(theirs.c_str(), 0700) == 0 && holdEveryName("/dev/shm") && holdEveryName(theirs); }))
        return "nobody cannot make its names\n";
    const std::string dir = "/tmp/e2e";
    mkdir(dir.c_str(), 0700);
    std::string sameHost = configWith(dir + "/ipc.ini", "VEQD_IPC");
    std::string both = configWith(dir + "/both.ini", "VEQD_IPC VEQD_TCPIP");
    std::string called;
    Started s = serveOnce(both, dir + "/ior-ipc", sameHost, &called);
    expect(profileTags(s.reference) == std::vector<unsigned long>{1234, 0}, "same host: not both profiles");
    expect(called == "plain\n", "same host: the call gave \"" + called + "\"");
    expect(s.status == 0, "same host: server status " + std::to_string(s.status) + ": " + s.said);

    for (const std::string &taken : {own, shared}) {
        std::filesystem::remove_all(own);
        std::filesystem::remove_all(shared);
        if (!asNobody([&] { return mkdir(taken.c_str(), 0700) == 0; }))
            return problems + "nobody cannot make " + taken + "\n";
        called.clear();
        s = serveOnce(both, dir + "/ior-both", both, &called);
        expect(profileTags(s.reference) == std::vector<unsigned long>{0}, taken + ": not the socket profile alone");
        expect(called == "plain\n", taken + ": the call gave \"" + called + "\"");
        expect(s.said.find("VEQD0905: ") != std::string::npos && s.said.find(taken) != std::string::npos,
               taken + ": no message 905 naming it: " + s.said);
        std::remove((dir + "/ior-both").c_str());
        std::remove((dir + "/ior-refused").c_str());
        s = serveOnce(sameHost, dir + "/ior-refused", sameHost, &called);
        expect(s.reference.empty() && s.status == 1, taken + ": a same-host-only server started: " + s.said);
        expect(s.said.find("VEQD0905: ") != std::string::npos, taken + ": it did not say why: " + s.said);
    }
    return problems;
}

// A mount namespace of the process's own with /tmp and /dev/shm fresh. A
// build that lies under /tmp stays where it is: the directory there that
// holds it is mounted again at its place. False, with errno, when that
// cannot be done.
bool freshTmpAndShm() {
    const std::string built = VEQD_ECHOSERVER;
    const std::string top = built.rfind("/tmp/", 0) == 0 ? built.substr(0, built.find('/', 5)) : "";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // Taken in the new namespace: a bind mount comes from a mount of its own.
    int kept = top.empty() ? -1 : open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!top.empty() && kept < 0)
        return false;
    bool ok = mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0 &&
              mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") == 0;
    if (ok && kept >= 0) {
        const std::string from = "/proc/self/fd/" + std::to_string(kept);
        ok = mkdir(top.c_str(), 0755) == 0 && mount(from.c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }
    int error = errno;
    if (kept >= 0)
        close(kept);
    errno = error;
    return ok;
}

TEST(E2EEcho, AnotherLocalUserDeniesNoSameHostCall) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making another user's names and directories needs root";
    useEchoConfiguration();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string said;
        int code = 0;
        if (!freshTmpAndShm()) {
            said = std::string("no mount namespace of its own: ") + std::strerror(errno);
            code = 77;
        } else {
            // Nothing of the test's own may run on in this process.
            try {
                said = sameHostBesideAnotherUser();
            } catch (const std::exception &e) {
                said = e.what();
                code = 1;
            }
        }
        if (write(out[1], said.data(), said.size()) < 0)
            code = 2;
        _exit(code);
    }
    close(out[1]);
    std::string said;
    char chunk[1024];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, size_t(got));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << said;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(said, "");
}

// A server's answers are written whole before anything else goes out, so
// a Reply to a one-way call would be read before the Reply of a later call.
TEST(E2EEcho, AOneWayCallGetsNoReply) {
    Server server(false);
    ASSERT_TRUE(server.ready());
    Environment ev{};
    std::string reference = server.reference();
    veqdIOR *ior = veqdIORFromString(&ev, reference.c_str(), nullptr);
    ASSERT_NE(ior, nullptr);
    ASSERT_GE(ior->profiles._length, 1u);
    // The profile body: version, host, port, key (little endian, as ours are written).
    const octet *body = ior->profiles._buffer[0].profile_data._buffer;
    uint32_t hostLength;
    std::memcpy(&hostLength, body + 4, 4);
    size_t at = 8 + hostLength;
    at = (at + 1) & ~size_t(1);
    uint16_t port;
    std::memcpy(&port, body + at, 2);
    at = (at + 2 + 3) & ~size_t(3);
    uint32_t keyLength;
    std::memcpy(&keyLength, body + at, 4);
    std::string key(reinterpret_cast<const char *>(body + at + 4), keyLength);
    veqdFreeIOR(ior);

    auto request = [&](uint32_t id, bool respond, const std::string &operation) {
        std::string b;
        auto word = [&](uint32_t v) {
            while (b.size() % 4 != 0)
                b.push_back('\0');
            b.append(reinterpret_cast<const char *>(&v), 4);
        };
        word(0); // no service contexts
        word(id);
        b.push_back(respond ? 1 : 0);
        word(static_cast<uint32_t>(key.size()));
        b += key;
        word(static_cast<uint32_t>(operation.size() + 1));
        b += operation;
        b.push_back('\0');
        word(0); // empty principal
        std::string m = "GIOP";
        m += std::string("\x01\x00\x01\x00", 4);
        uint32_t size = static_cast<uint32_t>(b.size());
        m.append(reinterpret_cast<const char *>(&size), 4);
        return m + b;
    };
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    std::string both = request(1, false, "ping") + request(2, true, "nop");
    ASSERT_EQ(send(s, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
    char header[12];
    ASSERT_EQ(recv(s, header, sizeof header, MSG_WAITALL), 12);
    EXPECT_EQ(header[7], 1); // a Reply
    uint32_t size;
    std::memcpy(&size, header + 8, 4);
    std::vector<char> reply(size);
    ASSERT_EQ(recv(s, reply.data(), size, MSG_WAITALL), static_cast<ssize_t>(size));
    uint32_t contexts, id, status;
    std::memcpy(&contexts, reply.data(), 4);
    ASSERT_EQ(contexts, 0u);
    std::memcpy(&id, reply.data() + 4, 4);
    std::memcpy(&status, reply.data() + 8, 4);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(status, 0u);
    close(s);
}

// --- a client in this process ----------------------------------------------

void startClient() {
    static bool started = false;
    if (started)
        return;
    useEchoConfiguration();
    // This process takes either transport (a server with the socket one
    // alone names only that in its references); the servers it starts keep
    // the socket one unless a test says otherwise.
    vequtresetenv(VEQD_ECHO_VEQENV_IPC);
    Environment ev{};
    bool ready = echoStart(&ev);
    setenv("VEQENV", VEQD_ECHO_VEQENV, 1);
    ASSERT_TRUE(ready) << (ev._major != NO_EXCEPTION ? veqExceptionId(&ev) : "");
    started = true;
}

EchoTest_Echo *proxyOf(const std::string &reference) {
    Environment ev{};
    VEQObject *object =
        static_cast<VEQDORB *>(VEQD_ORBObject)->string_to_object(&ev, const_cast<char *>(reference.c_str()));
    EXPECT_EQ(ev._major, NO_EXCEPTION) << (ev._major != NO_EXCEPTION ? veqExceptionId(&ev) : "");
    veqExceptionFree(&ev);
    if (object == nullptr || !object->veqIsA(_EchoTest_Echo)) {
        ADD_FAILURE() << "no Echo proxy for " << reference;
        return nullptr;
    }
    return reinterpret_cast<EchoTest_Echo *>(object);
}

void releaseProxy(EchoTest_Echo *echo) {
    Environment ev{};
    reinterpret_cast<VEQDObject *>(echo)->release(&ev);
    veqExceptionFree(&ev);
}

std::string exceptionOf(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return "";
    std::string text = veqExceptionId(ev);
    if (ev->_major == SYSTEM_EXCEPTION) {
        auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
        if (value != nullptr)
            text += " " + std::to_string(value->minor) + " " + std::to_string(value->completed);
    }
    veqExceptionFree(ev);
    return text;
}

size_t openDescriptors() {
    size_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        closedir(dir);
    return count;
}

// The inodes of the sockets the process pid holds.
std::vector<unsigned long> socketsOf(pid_t pid) {
    std::vector<unsigned long> sockets;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            sockets.push_back(std::stoul(target.substr(8)));
    }
    return sockets;
}

// Whether a TCP socket of the process pid holds bytes that it has not read.
bool holdsUnread(pid_t pid) {
    std::vector<unsigned long> sockets = socketsOf(pid);
    return tiptest::anyTcpSocket([&](const tiptest::TcpSocket &s) {
        return s.unread > 0 && std::find(sockets.begin(), sockets.end(), s.inode) != sockets.end();
    });
}

// A file holding the reference with its type id emptied.
std::string withoutTypeId(const std::string &reference) {
    Environment ev{};
    veqdIOR *ior = veqdIORFromString(&ev, reference.c_str(), nullptr);
    if (ior == nullptr)
        return "";
    VEQFree(ior->type_id);
    ior->type_id = nullptr;
    char *text = veqdIORToString(&ev, ior);
    veqdFreeIOR(ior);
    std::string file = scratchPath("untyped");
    std::ofstream(file) << (text != nullptr ? text : "") << "\n";
    VEQFree(text);
    veqExceptionFree(&ev);
    return file;
}

// Over either transport, a call made once the server is gone fails as
// broken, whether the loss was noticed before the call or by its send.
TEST(E2EEchoThreads, TwentyKilledAndRestartedServersLeaveNoDescriptors) {
    startClient();
    for (const char *config : {VEQD_ECHO_VEQENV, VEQD_ECHO_VEQENV_IPC}) {
        SCOPED_TRACE(config);
        size_t before = 0;
        for (int round = 0; round < 20; ++round) {
            Server server(false, {}, config);
            ASSERT_TRUE(server.ready());
            EchoTest_Echo *echo = proxyOf(server.reference());
            ASSERT_NE(echo, nullptr);
            Environment ev{};
            echo->nop(&ev);
            EXPECT_EQ(exceptionOf(&ev), "") << round;
            server.process().kill9();
            server.process().wait();
            echo->nop(&ev);
            EXPECT_EQ(exceptionOf(&ev).rfind("::StExcep::COMM_FAILURE 30025", 0), 0u) << round;
            releaseProxy(echo);
            // The first round leaves what the process keeps for good (the
            // event loop's own descriptors, the transport's watcher).
            if (round == 0)
                before = openDescriptors();
        }
        EXPECT_LE(openDescriptors(), before);
    }
}

// The keep-alive name that the process pid owns: the one of those it maps
// that is not this process's own (it maps those of the peers it watches).
std::string keepAliveNameOf(pid_t pid) {
    char own[20];
    keepaliveOwnName(own, sizeof own);
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        size_t at = line.find("/kpa_");
        if (at == std::string::npos)
            continue;
        std::string name = line.substr(at + 1);
        if (name != own)
            return name;
    }
    return "";
}

// The client sees the connection go while it waits for the answer; it
// neither hangs nor dies of the broken pipe. Over the same-host transport
// only the keep-alive watcher can tell: woken by the server's process
// descriptor, at its next round without one, and also when another
// process has taken the killed server's keep-alive name over by then.
TEST(E2EEchoThreads, AServerKilledDuringACallIsCommFailureMaybe) {
    struct Case {
        const char *label;
        const char *config;
        bool pidWake;
        bool takeOver;
    };
    const Case cases[] = {{"socket", VEQD_ECHO_VEQENV, true, false},
                          {"same host, woken", VEQD_ECHO_VEQENV_IPC, true, false},
                          {"same host, polled", VEQD_ECHO_VEQENV_IPC, false, false},
                          {"same host, name taken over", VEQD_ECHO_VEQENV_IPC, false, true}};
    startClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        keepaliveSetPidWake(c.pidWake ? 1 : 0);
        Server server(false, {}, c.config);
        ASSERT_TRUE(server.ready());
        EchoTest_Echo *echo = proxyOf(server.reference());
        ASSERT_NE(echo, nullptr);
        Environment ev{};
        echo->nop(&ev);
        ASSERT_EQ(exceptionOf(&ev), "");
        // Only a same-host connection has its server watched.
        bool sameHost = c.config == std::string(VEQD_ECHO_VEQENV_IPC);
        EXPECT_EQ(keepaliveHandleCount() > 2, sameHost);
        std::string name;
        std::unique_ptr<veqdtest::Peer> successor;
        if (c.takeOver) {
            name = keepAliveNameOf(server.process().pid());
            ASSERT_EQ(name.rfind("kpa_", 0), 0u) << name;
            successor = std::make_unique<veqdtest::Peer>("-");
        }
        server.process().signal(SIGSTOP);
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            server.process().kill9();
            if (successor) {
                server.process().wait();
                successor->takeOver(name.substr(4, 4));
            }
        });
        echo->add(&ev, 1, 2);
        killer.join();
        EXPECT_EQ(exceptionOf(&ev), "::StExcep::COMM_FAILURE 30025 2");
        if (successor) {
            EXPECT_EQ(successor->name(), name);
        }
        releaseProxy(echo);
    }
    keepaliveSetPidWake(1);
}

// A method without an Environment of its own learns of a failure through
// the global one (_is_a, asked of the server for a reference without a
// type id): a server killed under its call is COMM_FAILURE MAYBE there
// too, as the request reached the server.
TEST(E2EEchoThreads, AServerKilledUnderACallWithoutAnEnvironmentIsCommFailureMaybe) {
    if (*VEQD_ECHO_REPOSITORY == '\0')
        GTEST_SKIP() << "this build makes no repository of the root class's definitions (no test loader plug-in)";
    setenv("VEQIR", VEQD_ECHO_REPOSITORY, 1);
    startClient();
    Server server(false);
    ASSERT_TRUE(server.ready());
    std::string untyped = readFile(withoutTypeId(server.reference()));
    while (!untyped.empty() && untyped.back() == '\n')
        untyped.pop_back();
    Environment ev{};
    VEQObject *object =
        static_cast<VEQDORB *>(VEQD_ORBObject)->string_to_object(&ev, const_cast<char *>(untyped.c_str()));
    ASSERT_EQ(exceptionOf(&ev), "");
    ASSERT_NE(object, nullptr);
    veqId isA = veqIdFromString(const_cast<char *>("_is_a"));
    veqId typeId = veqIdFromString(const_cast<char *>("IDL:EchoTest/Echo:1.0"));
    auto ask = [&] {
        boolean answer = FALSE;
        object->veqDispatch(reinterpret_cast<veqToken *>(&answer), isA, object, typeId);
        std::string failure = exceptionOf(veqGetGlobalEnvironment());
        return failure.empty() ? std::to_string(answer) : failure;
    };
    EXPECT_EQ(ask(), "1");
    server.process().signal(SIGSTOP);
    std::thread killer([&] {
        EXPECT_TRUE(veqtest::eventually([&] { return holdsUnread(server.process().pid()); }));
        server.process().kill9();
    });
    EXPECT_EQ(ask(), "::StExcep::COMM_FAILURE 30025 2");
    killer.join();
    server.process().wait();
    VEQFree(isA);
    VEQFree(typeId);
    reinterpret_cast<VEQDObject *>(object)->release(&ev);
    veqExceptionFree(&ev);
}

// A large request, sent from the caller's storage, that went out in part
// before its server was killed may have been taken (MAYBE): it does not go
// again.
TEST(E2EEchoThreads, ALargeRequestCutOffByAKilledServerIsCommFailureMaybe) {
    startClient();
    Server server(false);
    ASSERT_TRUE(server.ready());
    EchoTest_Echo *echo = proxyOf(server.reference());
    ASSERT_NE(echo, nullptr);
    Environment ev{};
    echo->nop(&ev);
    ASSERT_EQ(exceptionOf(&ev), "");
    server.process().signal(SIGSTOP);
    std::thread killer([&] {
        EXPECT_TRUE(veqtest::eventually([&] { return holdsUnread(server.process().pid()); }));
        // The rest of the request waits until the socket takes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.process().kill9();
    });
    std::vector<octet> bytes(16u << 20, 7);
    EchoTest_Octets in{bytes.size(), bytes.size(), bytes.data()};
    EchoTest_Octets back = echo->echoOctets(&ev, &in);
    VEQFree(back._buffer);
    killer.join();
    server.process().wait();
    std::string failure = exceptionOf(&ev);
    EXPECT_EQ(failure.rfind("::StExcep::COMM_FAILURE ", 0), 0u) << failure;
    EXPECT_EQ(failure.substr(failure.size() - 2), " 2") << failure;
    releaseProxy(echo);
}

// The event loop on a dispatcher thread of its own while it lives.
class Threaded {
  public:
    Threaded()
        : events_(static_cast<VEQDEventMgr *>(
              VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew())) {
        Environment ev{};
        events_->BecomeThreaded(&ev);
        ok_ = exceptionOf(&ev).empty();
    }
    ~Threaded() {
        Environment ev{};
        events_->BecomeUnthreaded(&ev);
        veqExceptionFree(&ev);
    }
    Threaded(const Threaded &) = delete;
    Threaded &operator=(const Threaded &) = delete;
    bool ok() const { return ok_; }

  private:
    VEQDEventMgr *events_;
    bool ok_ = false;
};

TEST(E2EEchoThreads, SixteenThreadsOnOneConnectionEachGetTheirOwnReplies) {
    startClient();
    Server server(false);
    ASSERT_TRUE(server.ready());
    Threaded threaded;
    ASSERT_TRUE(threaded.ok());
    Environment ev{};
    EchoTest_Echo *echo = proxyOf(server.reference());
    ASSERT_NE(echo, nullptr);
    constexpr int kThreads = 16, kCalls = 1000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Environment own{};
            for (int i = 0; i < kCalls; ++i) {
                long sum = echo->add(&own, t * 100000, i);
                if (own._major != NO_EXCEPTION || sum != t * 100000 + i)
                    ++wrong;
                veqExceptionFree(&own);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    releaseProxy(echo);
}

// Threads that share a proxy share its stream: when the server dies under
// their calls, each call has its reply or fails as a communication
// failure, and each broken stream is let go exactly once while the proxy
// keeps binding anew for the next calls.
TEST(E2EEchoThreads, ThreadsSharingAProxyWhoseServerDiesEachSeeTheirOwnFailure) {
    startClient();
    Server server(false);
    ASSERT_TRUE(server.ready());
    Threaded threaded;
    ASSERT_TRUE(threaded.ok());
    EchoTest_Echo *echo = proxyOf(server.reference());
    ASSERT_NE(echo, nullptr);
    constexpr int kThreads = 8, kFailures = 5;
    std::atomic<int> answered{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            Environment own{};
            for (int failures = 0; failures < kFailures;) {
                echo->nop(&own);
                std::string outcome = exceptionOf(&own);
                if (outcome.empty())
                    ++answered;
                else if (++failures, outcome.rfind("::StExcep::COMM_FAILURE ", 0) != 0)
                    ++other;
            }
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (answered.load() < 4 * kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(answered.load(), 4 * kThreads);
    server.process().kill9();
    server.process().wait();
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(other.load(), 0);
    releaseProxy(echo);
}

#ifdef VEQD_OMNI_ECHOSERVER

// --- the other ORB --------------------------------------------------------

TEST(E2EEchoInterop, TheirClientCallsOurServer) {
    Server server(false);
    ASSERT_TRUE(server.ready());
    for (const char *verify : {"1", "0"}) {
        SCOPED_TRACE(std::string("-ORBverifyObjectExistsAndType ") + verify);
        expectEveryOperation(VEQD_OMNI_ECHOCLIENT, server.file(), {"-ORBverifyObjectExistsAndType", verify});
    }
}

TEST(E2EEchoInterop, OurClientCallsTheirServer) {
    Server server(true);
    ASSERT_TRUE(server.ready());
    expectEveryOperation(VEQD_ECHOCLIENT, server.file());
}

size_t countOf(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The answer lines ("0" or "1") among a client's output, which may hold
// our side's trace too.
std::string answersIn(const std::string &out) {
    std::istringstream lines(out);
    std::string answers;
    for (std::string line; std::getline(lines, line);)
        if (line == "0" || line == "1")
            answers += line + "\n";
    return answers;
}

// "_is_a" through a reference without a type id, so that the client must
// ask the server: the object's own type id and every object's are TRUE,
// another FALSE, each asked twice. Our side (the server, or the client)
// builds the plan of the operation once from the repository and carries
// every later call with the plan its class then holds, as its trace
// tells; our client asks the server each time.
TEST(E2EEchoInterop, IsAThroughAReferenceWithoutTypeIdAsksTheServer) {
    if (*VEQD_ECHO_REPOSITORY == '\0')
        GTEST_SKIP() << "this build makes no repository of the root class's definitions (no test loader plug-in)";
    setenv("VEQIR", VEQD_ECHO_REPOSITORY, 1);
    const std::vector<std::string> typeIds{"IDL:EchoTest/Echo:1.0", "IDL:omg.org/CORBA/Object:1.0",
                                           "IDL:Nope/Nothing:1.0"};
    const char kBuilt[] = "Building veqRespondsTo Marshal Plan";
    const char kSent[] = "Start Marshalling (dir=Call,fcn=Marshal)";
    const char kReceived[] = "Start Marshalling (dir=Call,fcn=Demarshal)";
    for (bool ourServer : {true, false}) {
        SCOPED_TRACE(ourServer ? "their client, our server" : "our client, their server");
        // Only our side traces.
        if (ourServer)
            setenv("VEQD_ECHO_TRACE", "16", 1);
        Server server(!ourServer);
        unsetenv("VEQD_ECHO_TRACE");
        ASSERT_TRUE(server.ready());
        std::string file = withoutTypeId(server.reference());
        ASSERT_FALSE(file.empty());
        std::vector<std::string> args{ourServer ? VEQD_OMNI_ECHOCLIENT : VEQD_ECHOCLIENT, file, "_is_a"};
        for (int round = 0; round < 2; ++round)
            args.insert(args.end(), typeIds.begin(), typeIds.end());
        if (!ourServer)
            setenv("VEQD_ECHO_TRACE", "16", 1);
        Outcome o = runClient(args);
        unsetenv("VEQD_ECHO_TRACE");
        EXPECT_EQ(o.status, 0) << o.out.substr(0, 400);
        EXPECT_EQ(answersIn(o.out), "1\n1\n0\n1\n1\n0\n") << o.out.substr(0, 400);
        if (!ourServer) {
            EXPECT_EQ(countOf(o.out, kBuilt), 1u) << o.out.substr(0, 400);
            EXPECT_EQ(countOf(o.out, kSent), 6u);
            continue;
        }
        server.process().signal(SIGTERM);
        std::string trace = server.process().readAll(kWaitMs);
        EXPECT_EQ(server.process().wait(), 0);
        EXPECT_EQ(countOf(trace, kBuilt), 1u) << trace.substr(0, 400);
        // Their client may answer every object's id itself.
        EXPECT_GE(countOf(trace, kReceived), 4u);
    }
}

// Their server answers a key it does not know UNKNOWN_OBJECT to our
// LocateRequest; with no other profile to try, the call fails.
TEST(E2EEchoInterop, AKeyTheirServerDoesNotKnowIsCommFailure30024) {
    Server server(true);
    ASSERT_TRUE(server.ready());
    Environment ev{};
    veqdIOR *ior = veqdIORFromString(&ev, server.reference().c_str(), nullptr);
    ASSERT_NE(ior, nullptr);
    IOR *parsed = reinterpret_cast<IOR *>(ior);
    bool changed = false;
    auto *enc = static_cast<VEQDTrans_Encapsulation *>(
        VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion,
                                        VEQDTrans_Encapsulation_MinorVersion)
            ->veqNew());
    for (unsigned long i = 0; i < parsed->profiles._length && !changed; ++i) {
        TaggedProfile &profile = parsed->profiles._buffer[i];
        if (profile.tag != VEQD_TAG_INTERNET_IOP)
            continue;
        ProfileBody *body = giopDemarshalProfileBody(enc, &ev, &profile.profile_data);
        ASSERT_NE(body, nullptr);
        const _IDL_SEQUENCE_octet &key = body->object_key;
        ASSERT_GT(key._length, 0u);
        octet *data = profile.profile_data._buffer;
        auto *at = static_cast<octet *>(
            memmem(data, profile.profile_data._length, key._buffer, key._length));
        ASSERT_NE(at, nullptr);
        at[key._length - 1] ^= 0x5A;
        giopFreeProfileBody(body);
        changed = true;
    }
    enc->veqFree();
    ASSERT_TRUE(changed);
    char *text = veqdIORToString(&ev, ior);
    veqdFreeIOR(ior);
    ASSERT_NE(text, nullptr);
    std::string file = scratchPath("changed");
    std::ofstream(file) << text << "\n";
    VEQFree(text);
    Outcome o = runClient({VEQD_ECHOCLIENT, file, "nop"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out.rfind("IDL:omg.org/CORBA/COMM_FAILURE:1.0\n30024\n", 0), 0u) << o.out;
}

#endif

// --- the location agent -----------------------------------------------------

// A port of the loopback interface that nothing listens on now.
unsigned short freeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    bool ok = bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
              getsockname(s, reinterpret_cast<sockaddr *>(&at), &size) == 0;
    close(s);
    return ok ? ntohs(at.sin_port) : 0;
}

bool accepting(unsigned short port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    close(s);
    return ok;
}

// Little-endian CDR, aligned from the start of what it writes.
struct Cdr {
    std::string b;
    void align(size_t n) {
        while (b.size() % n != 0)
            b.push_back('\0');
    }
    void word(uint32_t v) {
        align(4);
        b.append(reinterpret_cast<const char *>(&v), 4);
    }
    void text(const std::string &t) {
        word(static_cast<uint32_t>(t.size() + 1));
        b += t;
        b.push_back('\0');
    }
    void octets(const std::string &o) {
        word(static_cast<uint32_t>(o.size()));
        b += o;
    }
};

struct Reader {
    const std::string &b;
    size_t at = 0;
    bool ok = true;
    uint32_t word() {
        at = (at + 3) & ~size_t(3);
        uint32_t v = 0;
        if (at + 4 > b.size()) {
            ok = false;
            return 0;
        }
        std::memcpy(&v, b.data() + at, 4);
        at += 4;
        return v;
    }
    uint16_t half() {
        at = (at + 1) & ~size_t(1);
        uint16_t v = 0;
        if (at + 2 > b.size()) {
            ok = false;
            return 0;
        }
        std::memcpy(&v, b.data() + at, 2);
        at += 2;
        return v;
    }
    std::string octets() {
        uint32_t n = word();
        if (!ok || at + n > b.size()) {
            ok = false;
            return {};
        }
        std::string o = b.substr(at, n);
        at += n;
        return o;
    }
};

struct Profile {
    std::string host;
    unsigned short port = 0;
    std::string key;
};

// The host, port and key of a little-endian IIOP 1.0 profile body.
Profile profileOf(const std::string &body) {
    Reader r{body};
    r.at = 4; // byte order, version, padding
    Profile p;
    p.host = r.octets();
    if (!p.host.empty() && p.host.back() == '\0')
        p.host.pop_back();
    p.port = r.half();
    p.key = r.octets();
    return p;
}

// The "IOR:" text of one IIOP profile with a type id.
std::string referenceText(const std::string &typeId, unsigned short port, const std::string &key) {
    Cdr body;
    body.b = std::string("\x01\x01\x00", 3);
    body.text("127.0.0.1");
    body.align(2);
    body.b.push_back(static_cast<char>(port & 0xFF));
    body.b.push_back(static_cast<char>(port >> 8));
    body.octets(key);
    veqdTaggedProfile profile{VEQD_TAG_INTERNET_IOP,
                              {body.b.size(), body.b.size(), reinterpret_cast<octet *>(body.b.data())}, nullptr};
    veqdIOR ior{const_cast<char *>(typeId.c_str()), {1, 1, &profile}};
    Environment ev{};
    char *text = veqdIORToString(&ev, &ior);
    std::string kept = text != nullptr ? text : "";
    VEQFree(text);
    return kept;
}

Profile firstProfile(std::string reference) {
    while (!reference.empty() && reference.back() == '\n')
        reference.pop_back();
    Environment ev{};
    veqdIOR *ior = veqdIORFromString(&ev, reference.c_str(), nullptr);
    Profile p;
    if (ior != nullptr && ior->profiles._length > 0) {
        const veqdTaggedProfile &first = ior->profiles._buffer[0];
        p = profileOf(std::string(reinterpret_cast<const char *>(first.profile_data._buffer),
                                  first.profile_data._length));
    }
    veqdFreeIOR(ior);
    veqExceptionFree(&ev);
    return p;
}

// What a LocateRequest gets from the agent.
struct LocateAnswer {
    uint32_t status = 99;
    std::string typeId;
    std::vector<Profile> profiles;
};

// A connection to the agent at port that waits the tests' patience for an
// answer; -1 when there is none.
int connectToAgent(unsigned short port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    timeval patience{kWaitMs / 1000, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
        return s;
    close(s);
    return -1;
}

// What a LocateRequest for key gets over the connection s.
LocateAnswer locateOver(int s, const std::string &key) {
    LocateAnswer answer;
    Cdr body;
    body.word(7);
    body.octets(key);
    std::string m = std::string("GIOP\x01\x00\x01\x03", 8);
    uint32_t size = static_cast<uint32_t>(body.b.size());
    m.append(reinterpret_cast<const char *>(&size), 4);
    m += body.b;
    char header[12];
    if (send(s, m.data(), m.size(), 0) == static_cast<ssize_t>(m.size()) &&
        recv(s, header, sizeof header, MSG_WAITALL) == 12 && header[6] == 1 && header[7] == 4) {
        std::memcpy(&size, header + 8, 4);
        std::string reply(size, '\0');
        if (recv(s, reply.data(), size, MSG_WAITALL) == static_cast<ssize_t>(size)) {
            Reader r{reply};
            EXPECT_EQ(r.word(), 7u);
            answer.status = r.word();
            if (answer.status == 2) {
                answer.typeId = r.octets();
                for (uint32_t n = r.word(), i = 0; r.ok && i < n; ++i) {
                    EXPECT_EQ(r.word(), VEQD_TAG_INTERNET_IOP);
                    answer.profiles.push_back(profileOf(r.octets()));
                }
            }
        }
    }
    return answer;
}

// The same over a connection of its own.
LocateAnswer locate(unsigned short port, const std::string &key) {
    int s = connectToAgent(port);
    LocateAnswer answer = s >= 0 ? locateOver(s, key) : LocateAnswer{};
    if (s >= 0)
        close(s);
    return answer;
}

// An agent, with a core directory and a configuration of its own, and the
// processes of the test; the agent leads a process group, which the
// servers join (also those it starts), and which the end kills whole.
class E2EAgent : public ::testing::Test {
  protected:
    void SetUp() override {
        static int count = 0;
        dir_ = scratchPath("agent" + std::to_string(++count));
        std::string made = "mkdir -p '" + dir_ + "'";
        ASSERT_EQ(std::system(made.c_str()), 0);
        port_ = freeLoopbackPort();
        ASSERT_NE(port_, 0);
        configure("");
    }

    void TearDown() override {
        // What the agent started is no child of the test: the group ends
        // it too.
        if (group_ > 0)
            kill(-group_, SIGKILL);
        processes_.clear();
    }

    void configure(const std::string &extra) {
        std::ofstream(file("veqenv.ini")) << "[veqd]\nVEQDPROTOCOLS=VEQD_TCPIP\n"
                                             "[VEQD_TCPIP]\n"
                                             "CSFactoryClass=VEQDCallStrmIIOP::CallStreamFactoryIIOP\n"
                                             "CSTransportClass=VEQDtip::TCPIPTransportFactory\n"
                                             "CSProfileTag=0\nCSLocationName=VEQD_TCPIP_LOCATION\n"
                                             "[VEQD_TCPIP_LOCATION]\n"
                                             "CSFactoryClass=VEQDCallStrmIIOP::CallStreamFactoryIIOP\n"
                                             "CSTransportClass=VEQDtip::TCPIPTransportFactory\n"
                                             "HOSTNAME=127.0.0.1\nVEQDPORT="
                                          << port_ << "\n"
                                          << extra;
    }

    std::string file(const std::string &name) const { return dir_ + "/" + name; }

    // The test's environment, set to this directory and configuration,
    // without a login unless extra gives one.
    std::vector<std::string> environment(const std::vector<std::string> &extra = {}) const {
        static const char *const kControlled[] = {"VEQENV",   "VEQDGETENV", "VEQDDIR",  "USERNAME", "PASSWD",
                                                  "VEQD_ECHO_STARTS", "VEQD_ECHO_CALLERS", VEQD_SERVER_ID_SETTING};
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            bool controlled = false;
            for (const char *name : kControlled)
                controlled = controlled || entry.rfind(std::string(name) + "=", 0) == 0;
            // An extra entry replaces the inherited one of its name.
            for (const std::string &mine : extra)
                controlled = controlled || entry.rfind(mine.substr(0, mine.find('=') + 1), 0) == 0;
            if (!controlled)
                env.push_back(entry);
        }
        for (const std::string &entry :
             {"VEQENV=" + file("veqenv.ini"), std::string("VEQDGETENV=1"), "VEQDDIR=" + dir_ + "/",
              "VEQD_ECHO_STARTS=" + file("starts"), "VEQD_ECHO_CALLERS=" + file("callers")})
            env.push_back(entry);
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // A process of the test; group -1 keeps it out of the agent's group.
    Process &start(std::vector<std::string> args, const std::vector<std::string> &extra = {}, bool grouped = true) {
        std::vector<std::string> env = environment(extra);
        std::vector<char *> pointers;
        for (std::string &entry : env)
            pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        processes_.push_back(std::make_unique<Process>(std::move(args), pointers.data(),
                                                       grouped ? (group_ > 0 ? group_ : 0) : -1));
        return *processes_.back();
    }

    Process &startAgent() {
        Process &agent = start({VEQD_AGENT});
        group_ = agent.pid();
        EXPECT_TRUE(veqtest::eventually([&] { return accepting(port_); }));
        return agent;
    }

    Outcome run(std::vector<std::string> args, const std::vector<std::string> &extra = {}) {
        Process &p = start(std::move(args), extra, false);
        Outcome o{p.readAll(kWaitMs), 0};
        o.status = p.wait();
        return o;
    }

#ifdef VEQD_IMPLREG
    // Registers an implementation with implreg; its status.
    int implreg(std::vector<std::string> args) {
        args.insert(args.begin(), VEQD_IMPLREG);
        Outcome o = run(args);
        EXPECT_EQ(o.status, 0) << o.out;
        return o.status;
    }
#endif

    std::vector<std::string> lines(const std::string &name) const {
        std::vector<std::string> found;
        std::istringstream in(readFile(file(name)));
        for (std::string line; std::getline(in, line);)
            found.push_back(line);
        return found;
    }

    std::string dir_;
    unsigned short port_ = 0;
    pid_t group_ = -1;
    std::vector<std::unique_ptr<Process>> processes_;
};

const std::string kEchoType = "IDL:EchoTest/Echo:1.0";

std::string echoKey(const std::string &serverId) { return serverId + '\0' + "echo"; }

using E2EAgentThreads = E2EAgent;

TEST_F(E2EAgentThreads, ARegisteredServerIsFoundThroughItsAgentThenCalledDirectly) {
    Process &agent = startAgent();
    Process &server = start({VEQD_ECHOSERVER, file("ior")});
    // The server writes its reference once its agent took its registration.
    ASSERT_TRUE(veqtest::eventually([&] { return access(file("ior").c_str(), R_OK) == 0; }));
    Profile direct = firstProfile(readFile(file("ior")));
    ASSERT_FALSE(direct.key.empty());

    LocateAnswer answer = locate(port_, direct.key);
    EXPECT_EQ(answer.status, 2u) << "OBJECT_FORWARD";
    EXPECT_EQ(answer.typeId, std::string(1, '\0'));
    ASSERT_EQ(answer.profiles.size(), 1u);
    EXPECT_EQ(answer.profiles[0].port, direct.port);
    EXPECT_TRUE(answer.profiles[0].key == direct.key);

    // A proxy of the agent's reference: its first call is forwarded, the
    // next go to the server while the agent cannot answer.
    startClient();
    EchoTest_Echo *echo = proxyOf(referenceText(kEchoType, port_, direct.key));
    ASSERT_NE(echo, nullptr);
    Environment ev{};
    EXPECT_EQ(echo->add(&ev, 2, 3), 5);
    EXPECT_EQ(exceptionOf(&ev), "");
    agent.signal(SIGSTOP);
    EXPECT_EQ(echo->add(&ev, 4, 5), 9);
    EXPECT_EQ(exceptionOf(&ev), "");
    agent.signal(SIGCONT);
    releaseProxy(echo);

    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0);
    EXPECT_TRUE(veqtest::eventually([&] { return locate(port_, direct.key).status == 0; }))
        << "a server that stopped is no longer registered; its id names no registration to start";
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(), 0);
}

TEST_F(E2EAgent, AServerWhoseAgentIsKilledEndsWithMessage200) {
    Process &agent = startAgent();
    Process &server = start({VEQD_ECHOSERVER, file("ior")});
    ASSERT_TRUE(veqtest::eventually([&] { return access(file("ior").c_str(), R_OK) == 0; }));
    agent.kill9();
    agent.wait();
    char lost[VEQD_MSG_BUFSIZE];
    EXPECT_NE(server.readAll(kWaitMs).find(veqdMsg(200, lost)), std::string::npos);
    EXPECT_EQ(server.wait(), 1);
}

#ifdef VEQD_IMPLREG

TEST_F(E2EAgent, AServerIsStartedOnceForClientsThatAskAtOnce) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    startAgent();
    ASSERT_EQ(implreg({"-A", "-i", "ondemand", "-z", id, "-p", VEQD_ECHOSERVER, "-t", "VEQD_TCPIP", "127.0.0.1", "1"}),
              0);
    std::ofstream(file("indirect")) << referenceText(kEchoType, port_, echoKey(id)) << "\n";
    std::vector<Process *> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(&start({VEQD_ECHOCLIENT, file("indirect"), "add", std::to_string(i), "10"}, {}, false));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(clients[i]->readAll(kWaitMs), std::to_string(10 + i) + "\n");
        EXPECT_EQ(clients[i]->wait(), 0);
    }
    EXPECT_EQ(lines("starts").size(), 1u) << "the server was started once";

    // An id that names no registration: nothing to start.
    EXPECT_EQ(locate(port_, echoKey("no-such-server")).status, 0u) << "UNKNOWN_OBJECT";
    std::ofstream(file("unknown")) << referenceText(kEchoType, port_, echoKey("no-such-server")) << "\n";
    Outcome o = run({VEQD_ECHOCLIENT, file("unknown"), "ping"});
    EXPECT_EQ(o.out, "IDL:omg.org/CORBA/COMM_FAILURE:1.0\n30024\nNO\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(lines("starts").size(), 1u);
}



// Whether the agent at port holds no connection whose peer has gone (none
// waits in CLOSE_WAIT): it has taken back what a killed server registered.
bool agentLetGoOfEndedPeers(unsigned short port) {
    return !tiptest::anyTcpSocket([port](const tiptest::TcpSocket &s) { return s.localPort == port && s.state == 8; });
}

// The ports on which the process pid listens.
std::vector<unsigned short> listeningPorts(pid_t pid) {
    std::vector<unsigned long> sockets = socketsOf(pid);
    std::vector<unsigned short> ports;
    tiptest::anyTcpSocket([&](const tiptest::TcpSocket &s) {
        if (s.state == 10 && std::find(sockets.begin(), sockets.end(), s.inode) != sockets.end())
            ports.push_back(s.localPort);
        return false;
    });
    return ports;
}

// Whether a socket listens on one of ports.
bool anyListening(const std::vector<unsigned short> &ports) {
    return tiptest::anyTcpSocket([&](const tiptest::TcpSocket &s) {
        return s.state == 10 && std::find(ports.begin(), ports.end(), s.localPort) != ports.end();
    });
}

// Whether the process has exited: gone, or a zombie that its parent has not
// reaped (its sockets are closed either way).
bool processEnded(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// A client bound through the agent to a server that the agent starts when
// asked: a server killed between two calls costs no call, one killed under
// calls costs those calls alone (COMM_FAILURE MAYBE), with one thread
// calling or eight. The next call finds its server gone and asks the agent
// again, which starts a new one. A killed server is gone once its process
// has ended, nothing listens where it listened (a socket can outlive the
// others for as long as the last of the process's threads takes to end),
// and the agent has let it go.
TEST_F(E2EAgentThreads, AServerKilledBehindItsAgentCostsOnlyTheCallsInFlight) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    startAgent();
    ASSERT_EQ(implreg({"-A", "-i", "ondemand", "-z", id, "-p", VEQD_ECHOSERVER, "-t", "VEQD_TCPIP", "127.0.0.1", "1"}),
              0);
    startClient();
    EchoTest_Echo *echo = proxyOf(referenceText(kEchoType, port_, echoKey(id)));
    ASSERT_NE(echo, nullptr);
    // Kills the server the agent started last, after stopped (given the
    // stopped server) when there is one, and waits until it is gone and the
    // agent knows.
    auto killServer = [&](const std::function<void(pid_t)> &stopped) {
        std::vector<std::string> starts = lines("starts");
        pid_t server = starts.empty() ? 0 : std::stoi(starts.back());
        ASSERT_GT(server, 0);
        std::vector<unsigned short> ports = listeningPorts(server);
        EXPECT_FALSE(ports.empty());
        if (stopped) {
            kill(server, SIGSTOP);
            stopped(server);
        }
        kill(server, SIGKILL);
        EXPECT_TRUE(veqtest::eventually(
            [&] { return processEnded(server) && !anyListening(ports) && agentLetGoOfEndedPeers(port_); }));
    };
    Environment ev{};
    EXPECT_EQ(echo->add(&ev, 2, 3), 5);
    EXPECT_EQ(exceptionOf(&ev), "");
    killServer(nullptr);
    // The connection idles: the client looks at it before it writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(echo->add(&ev, 4, 5), 9);
    EXPECT_EQ(exceptionOf(&ev), "") << "killed between two calls";

    // The call starts once the server is stopped, so that it cannot be
    // answered before the kill.
    std::thread caller;
    killServer([&](pid_t server) {
        caller = std::thread([&] {
            Environment own{};
            echo->add(&own, 1, 2);
            EXPECT_EQ(exceptionOf(&own), "::StExcep::COMM_FAILURE 30025 2") << "killed under the call";
        });
        EXPECT_TRUE(veqtest::eventually([&] { return holdsUnread(server); }));
    });
    if (caller.joinable())
        caller.join();
    EXPECT_EQ(echo->add(&ev, 6, 7), 13);
    EXPECT_EQ(exceptionOf(&ev), "");

    // Eight threads: the calls the kill comes under fail MAYBE, never NO
    // (those the stopped server holds, and any that connects while it is
    // dying: it meets a listening socket that is closed under it), and
    // every call that begins once the server is gone is answered.
    Threaded threaded;
    ASSERT_TRUE(threaded.ok());
    constexpr int kThreads = 8, kCallsAfter = 20;
    std::atomic<int> answered{0};
    std::atomic<bool> gone{false};
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Environment own{};
            for (int after = 0; after < kCallsAfter;) {
                bool late = gone.load();
                long sum = echo->add(&own, t, after);
                std::string outcome = exceptionOf(&own);
                if (!outcome.empty())
                    failures[size_t(t)].push_back(late ? "after the server was gone: " + outcome : outcome);
                else if (sum == t + after)
                    ++answered;
                after += late;
            }
        });
    EXPECT_TRUE(veqtest::eventually([&] { return answered.load() >= 4 * kThreads; }));
    killServer([&](pid_t) {
        // Time for every thread's call to reach the stopped server.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    gone = true;
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        for (const std::string &failure : failures[size_t(t)])
            EXPECT_EQ(failure, "::StExcep::COMM_FAILURE 30025 2") << t;
    EXPECT_EQ(lines("starts").size(), 4u) << "the agent started a server once for each kill";
    releaseProxy(echo);
}

// A question that comes after the server's process ended but before the
// agent has read the end of the server's connection (the agent is stopped
// meanwhile) starts a new server: it is not sent to the one gone. The
// question comes over a connection older than the server's, which the
// agent serves first.
TEST_F(E2EAgentThreads, AQuestionBeforeTheAgentReadsItsServersEndStartsANewOne) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    Process &agent = startAgent();
    ASSERT_EQ(implreg({"-A", "-i", "ondemand", "-z", id, "-p", VEQD_ECHOSERVER, "-t", "VEQD_TCPIP", "127.0.0.1", "1"}),
              0);
    int asker = connectToAgent(port_);
    ASSERT_GE(asker, 0);
    LocateAnswer first = locateOver(asker, echoKey(id));
    ASSERT_EQ(first.status, 2u);
    ASSERT_EQ(first.profiles.size(), 1u);
    pid_t server = std::stoi(lines("starts").back());
    agent.signal(SIGSTOP);
    kill(server, SIGKILL);
    EXPECT_TRUE(veqtest::eventually([&] { return processEnded(server); }));
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        agent.signal(SIGCONT);
    });
    LocateAnswer second = locateOver(asker, echoKey(id));
    resume.join();
    close(asker);
    EXPECT_EQ(second.status, 2u);
    ASSERT_EQ(second.profiles.size(), 1u);
    EXPECT_NE(second.profiles[0].port, first.profiles[0].port);
    EXPECT_EQ(lines("starts").size(), 2u);
}

// An account policy of the test's own that lets every user in, through
// which the security server checks the clients' accounts; a process of its
// own removes it once this one ends, in whatever way. Empty when this
// process may not make one.
std::string permissivePolicy() {
    static std::string service;
    if (!service.empty() || geteuid() != 0)
        return service;
    std::string name = "veqe2e" + std::to_string(getpid());
    std::string path = "/etc/pam.d/" + name;
    int fds[2];
    if (access("/etc/pam.d", W_OK) != 0 || pipe2(fds, O_CLOEXEC) != 0)
        return service;
    pid_t guardian = fork();
    if (guardian == 0) {
        setsid();
        close(fds[1]);
        char byte;
        while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        unlink(path.c_str());
        _exit(0);
    }
    close(fds[0]);
    if (guardian < 0)
        return service;
    // Left open on purpose: its end is the guardian's signal.
    (void)fds[1];
    std::ofstream(path) << "auth required pam_permit.so\naccount required pam_permit.so\n";
    service = name;
    return service;
}

// How many processes with the program's file name a parent has.
int childrenRunning(pid_t parent, const std::string &program) {
    int count = 0;
    DIR *proc = opendir("/proc");
    while (proc != nullptr) {
        dirent *entry = readdir(proc);
        if (entry == nullptr)
            break;
        std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = readFile("/proc/" + pid + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        char exe[4096];
        ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof exe - 1);
        std::string path = n > 0 ? std::string(exe, size_t(n)) : "";
        if (ppid == parent && path.size() >= program.size() + 1 &&
            path.compare(path.size() - program.size() - 1, std::string::npos, "/" + program) == 0)
            ++count;
    }
    if (proc != nullptr)
        closedir(proc);
    return count;
}

TEST_F(E2EAgent, ALoggedInClientCallsASecureServerThroughTheSecurityServerStartedOnDemand) {
    std::string service = permissivePolicy();
    if (service.empty())
        GTEST_SKIP() << "an account policy of the test's own needs root";
    configure("[veqsec]\nPAM_SERVICE=" + service + "\n");
    const std::string security = "5ec000000000000000000000000000aa";
    const std::string secured = "5ec000000000000000000000000000bb";
    Process &agent = startAgent();
    // implreg's default program, "veqdsvr.exe", starts veqdsvr beside the agent.
    ASSERT_EQ(implreg({"-A", "-i", "veqsecurity", "-z", security, "-v", "veqSecurityServer", "-t", "VEQD_TCPIP",
                       "127.0.0.1", "1"}),
              0);
    ASSERT_EQ(implreg({"-A", "-i", "securecho", "-z", secured, "-p", VEQD_ECHOSERVER, "-s", "on", "-t", "VEQD_TCPIP",
                       "127.0.0.1", "1"}),
              0);
    const std::string idSetting = std::string(VEQD_SERVER_ID_SETTING) + "=";

    // The security server binds the centre's reference when it starts; the
    // reference leads through the agent, so it stays good after it ends.
    // Its proxy of the centre's direct reference keeps its IOR copy past its
    // release (a proxy class made for a class of this process), which the
    // leak check would report as this run's exit status.
    Process &first = start({VEQD_SVR}, {idSetting + security, "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(veqtest::eventually(
        [&] { return readFile(file("veqnmf.ior")).find("__VEQSecurity_KDC__") != std::string::npos; }));
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);

    // The secure server registers its key with the centre, which the agent
    // starts for it.
    Process &server = start({VEQD_ECHOSERVER, file("ior")}, {idSetting + secured});
    ASSERT_TRUE(veqtest::eventually([&] { return access(file("ior").c_str(), R_OK) == 0; }));
    std::ofstream(file("indirect")) << referenceText(kEchoType, port_, echoKey(secured)) << "\n";

    Outcome in = run({VEQD_ECHOCLIENT, file("indirect"), "nop"}, {"USERNAME=alice", "PASSWD=any password"});
    EXPECT_EQ(in.out, "");
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(lines("callers"), std::vector<std::string>{"alice"}) << "the server knows its caller";

    const std::string refused = "IDL:omg.org/CORBA/NO_PERMISSION:1.0\n30072\nNO\n";
    Outcome nobody = run({VEQD_ECHOCLIENT, file("indirect"), "nop"});
    EXPECT_EQ(nobody.out, refused) << "a client without a login";
    EXPECT_EQ(nobody.status, 2);
#ifdef VEQD_OMNI_ECHOCLIENT
    Outcome theirs = run({VEQD_OMNI_ECHOCLIENT, file("ior"), "nop"});
    EXPECT_EQ(theirs.out, refused) << "the other ORB's client sends an empty principal";
    EXPECT_EQ(theirs.status, 2);
#endif
    EXPECT_EQ(lines("callers").size(), 1u);
    EXPECT_EQ(childrenRunning(agent.pid(), "veqdsvr"), 1) << "the agent started the security server once";
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0);
}

#endif

#ifdef VEQD_OMNI_ECHOSERVER

// --- the other ORB's server ending idle connections -------------------------

// Their server ends a connection that has idled a second, with a
// CloseConnection. Our client sees nothing of it, whether a dispatcher
// thread reads the close as it comes or the caller's own thread finds it
// waiting when it calls again: the next call connects anew.
TEST(E2EEchoThreads, OurNextCallSucceedsAfterTheirServerClosedTheIdleConnection) {
    startClient();
    for (bool dispatcher : {false, true}) {
        SCOPED_TRACE(dispatcher ? "a dispatcher thread" : "no event thread");
        Server server(true, {"-ORBinConScanPeriod", "1", "-ORBscanGranularity", "1"});
        ASSERT_TRUE(server.ready());
        std::unique_ptr<Threaded> threaded;
        if (dispatcher) {
            threaded = std::make_unique<Threaded>();
            ASSERT_TRUE(threaded->ok());
        }
        Environment ev{};
        EchoTest_Echo *echo = proxyOf(server.reference());
        ASSERT_NE(echo, nullptr);
        EXPECT_EQ(echo->add(&ev, 1, 2), 3);
        EXPECT_EQ(exceptionOf(&ev), "");
        unsigned short port = firstProfile(server.reference()).port;
        ASSERT_NE(port, 0);
        ASSERT_TRUE(veqtest::eventually([&] { return !tiptest::connectionStandsTo(port); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(echo->add(&ev, 3, 4), 7);
        EXPECT_EQ(exceptionOf(&ev), "");
        releaseProxy(echo);
    }
}

#endif

// --- slow, greedy and many peers ---------------------------------------------

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A blocking connection of the test to port; a small receive buffer, when
// given, keeps a peer that does not read from taking much.
int connectTo(unsigned short port, int receiveBuffer = 0) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    return s;
}

unsigned short localPortOf(int s) {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    getsockname(s, reinterpret_cast<sockaddr *>(&at), &size);
    return ntohs(at.sin_port);
}

// Whether the server's end of the connection from clientPort to its
// serverPort is still open (TCP state 01 in the kernel's table): a server
// that gave a connection up has closed its end, whatever the test's end
// has yet to read.
bool serverHolds(unsigned short serverPort, unsigned short clientPort) {
    return tiptest::anyTcpSocket([&](const tiptest::TcpSocket &s) {
        return s.localPort == serverPort && s.remotePort == clientPort && s.state == 1;
    });
}

// A Request of the test's own, little endian: no contexts, request id 1,
// an answer expected, key and operation, an empty principal, arguments.
std::string requestMessage(const std::string &key, const std::string &operation, const std::string &arguments) {
    Cdr body;
    body.word(0);
    body.word(1);
    body.b.push_back(1);
    body.octets(key);
    body.text(operation);
    body.octets("");
    body.align(4);
    body.b += arguments;
    std::string m = std::string("GIOP\x01\x00\x01\x00", 8);
    auto size = static_cast<uint32_t>(body.b.size());
    m.append(reinterpret_cast<const char *>(&size), 4);
    return m + body.b;
}

bool sendAll(int s, const std::string &bytes) {
    return send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A Request header that announces 1,000 body bytes, and the first of them.
std::string startOfSlowRequest(size_t bodyBytes) {
    uint32_t size = 1000;
    std::string m = std::string("GIOP\x01\x00\x01\x00", 8);
    m.append(reinterpret_cast<const char *>(&size), 4);
    return m + std::string(bodyBytes, '\0');
}

// One peer of the test attacks the server (echoserver with short waits)
// while a good client calls add(2,3) on fresh connections: each call is
// answered, while the attack still holds, and the attacker's connection
// is given up once its whole message is overdue. The attacks: a body
// trickled a byte at a time, half a body and then silence, and 8 MiB of
// octets to echo whose answer is never read.
TEST(E2EEchoThreads, SlowAndGreedyPeersDelayOnlyThemselves) {
    useEchoConfiguration();
    setenv("VEQDRECVWAIT", "4", 1);
    setenv("VEQDSENDWAIT", "4", 1);
    Server server(false);
    unsetenv("VEQDRECVWAIT");
    unsetenv("VEQDSENDWAIT");
    ASSERT_TRUE(server.ready());
    Profile target = firstProfile(server.reference());
    ASSERT_NE(target.port, 0);
    Cdr octets;
    octets.octets(std::string(8u << 20, '\x5a'));
    const std::string greedy = requestMessage(target.key, "echoOctets", octets.b);
    enum class Attack { Trickle, Silence, Greed };
    for (Attack attack : {Attack::Trickle, Attack::Silence, Attack::Greed}) {
        SCOPED_TRACE(static_cast<int>(attack));
        int s = connectTo(target.port, 64 << 10);
        unsigned short attacker = localPortOf(s);
        Clock::time_point start = Clock::now();
        std::atomic<bool> done{false};
        std::thread peer([&] {
            if (attack == Attack::Greed) {
                sendAll(s, greedy);
                return;
            }
            sendAll(s, startOfSlowRequest(attack == Attack::Trickle ? 8 : 500));
            while (attack == Attack::Trickle && !done && sendAll(s, "x"))
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        });
        for (int i = 0; i < 3; ++i) {
            Clock::time_point asked = Clock::now();
            Outcome o = runClient({VEQD_ECHOCLIENT, server.file(), "add", "2", "3"});
            EXPECT_EQ(o.out, "5\n") << i;
            EXPECT_EQ(o.status, 0) << i;
            EXPECT_LT(msSince(asked), 5000) << i;
            // A loaded machine may take the server's whole wait for three
            // clients: the first answer alone shows the attack did not block.
            if (i == 0) {
                EXPECT_TRUE(serverHolds(target.port, attacker)) << "answered while the attack held";
            }
        }
        EXPECT_TRUE(veqtest::eventually([&] { return !serverHolds(target.port, attacker); }));
        long ended = msSince(start);
        done = true;
        peer.join();
        close(s);
        EXPECT_GE(ended, 3900);
        EXPECT_LT(ended, 20000);
    }
    server.process().signal(SIGTERM);
    EXPECT_EQ(server.process().wait(), 0);
}

size_t timesIn(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// How many of the descriptors below limit the process pid has open (those
// it inherited above it take no room under its limit).
int descriptorsBelow(pid_t pid, int limit) {
    int count = 0;
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (dirent *entry = dir != nullptr ? readdir(dir) : nullptr)
        count += entry->d_name[0] != '.' && std::atoi(entry->d_name) < limit;
    if (dir != nullptr)
        closedir(dir);
    return count;
}

// n connections to port, held. Each is given a moment to complete before
// the next begins, so that the peer's listen queue does not overflow while
// the peer still takes connections; those that do not complete are held
// all the same.
std::vector<int> holdConnections(unsigned short port, int n) {
    std::vector<int> held;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < n; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
        pollfd p{s, POLLOUT, 0};
        poll(&p, 1, 100);
        held.push_back(s);
    }
    return held;
}

// The process pid, its descriptors limited to 64, is made to run out of
// them by 80 connections held and then closed. At the limit it takes a
// connection into its last descriptor and finds none for the peer's name.
void exhaustDescriptors(pid_t pid, unsigned short port) {
    rlimit limit{64, 64};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
    std::vector<int> held = holdConnections(port, 80);
    EXPECT_TRUE(veqtest::eventually([&] { return descriptorsBelow(pid, 64) >= 63; }));
    // Accepts fail for a while, the listener resting between tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int s : held)
        close(s);
}

// The shortage is told once, and at once: the notice is out while the
// process still runs (one killed then would have lost it), and nothing
// more of it comes when the process ends.
void expectShortageToldOnce(Process &p) {
    constexpr long kQuietMs = 200;
    std::string said = p.readAll(kQuietMs);
    EXPECT_EQ(timesIn(said, "VEQD0904: "), 1u) << said;
    p.signal(SIGTERM);
    said += p.readAll(kWaitMs);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(timesIn(said, "VEQD0904: "), 1u) << said;
}

// Once descriptors are free again the server takes connections again.
TEST(E2EEchoThreads, AServerOutOfDescriptorsListensAgainOnceTheyAreFree) {
    Server server(false);
    ASSERT_TRUE(server.ready());
    Profile target = firstProfile(server.reference());
    exhaustDescriptors(server.process().pid(), target.port);
    Outcome o = runClient({VEQD_ECHOCLIENT, server.file(), "add", "2", "3"});
    EXPECT_EQ(o.out, "5\n");
    EXPECT_EQ(o.status, 0);
    expectShortageToldOnce(server.process());
}

// The agent is served the same way: a LocateRequest is answered while a
// peer holds half a message (the default wait of 30 s), and again after
// the agent ran out of descriptors.
TEST_F(E2EAgentThreads, AnAgentAnswersBesideAStalledPeerAndAfterItsDescriptorsRanOut) {
    Process &agent = startAgent();
    const std::string key = echoKey("0123456789abcdef0123456789abcdef");
    int stalled = connectTo(port_);
    ASSERT_TRUE(sendAll(stalled, startOfSlowRequest(500)));
    Clock::time_point asked = Clock::now();
    EXPECT_EQ(locate(port_, key).status, 0u);
    EXPECT_LT(msSince(asked), 5000);
    close(stalled);
    exhaustDescriptors(agent.pid(), port_);
    EXPECT_EQ(locate(port_, key).status, 0u);
    expectShortageToldOnce(agent);
}

} // namespace

#endif
