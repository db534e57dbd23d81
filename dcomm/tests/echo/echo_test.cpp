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
#include "process.h"
#include "veqd.h"
#include "vequtenv.h"
#include "veqwait.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if __has_include("veqdiiop.xh")

namespace {

using veqdtest::Process;

constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();

// Patience as a count of milliseconds; it bounds how long readAll waits for the output of a client
// or a server.
std::string scratchPath(const std::string &name) {
    // The directory is made once per test process, on the first call, and every later name goes
    // inside it. If mkdtemp fails, names fall back to /tmp and may meet files of other runs.
    static const std::string dir = [] {
        char pattern[] = "/tmp/veqd-echo-XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir + "/" + name;
}

// Reads the file whole and as bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes find the test configuration through VEQENV.
void useEchoConfiguration() {
    // The reset and the setenv run once per test process. A test that points VEQENV elsewhere must
    // call this first and put VEQENV back itself, because later calls leave it alone.
    static bool done = false;
    if (!done) {
        vequtresetenv(VEQD_ECHO_VEQENV);
        setenv("VEQENV", VEQD_ECHO_VEQENV, 1);
        done = true;
    }
}

// A server process and the file its reference is in.
class Server {
  public:
    // Each server in the process gets its own file, ior1, ior2 and so on, so servers alive at the
    // same time never share one. With theirs set, the other ORB's server is given a loopback
    // endpoint whose port is left empty. Any extra options go after that.
    explicit Server(bool theirs, std::vector<std::string> options = {}) : file_(scratchPath(next())) {
        useEchoConfiguration();
        // Removing an old file first makes readiness depend on this server's write and not on one
        // left by an earlier run.
        std::remove(file_.c_str());
        std::vector<std::string> args{theirs ? VEQD_OMNI_ECHOSERVER : VEQD_ECHOSERVER, file_};
        if (theirs) {
            args.push_back("-ORBendPoint");
            args.push_back("giop:tcp:127.0.0.1:");
        }
        args.insert(args.end(), options.begin(), options.end());
        process_ = std::make_unique<Process>(args);
        // Our server renames a finished file into place, so a readable file already holds the
        // whole reference. ready_ stays false if the file does not appear in time.
        ready_ = veqtest::eventually([&] { return access(file_.c_str(), R_OK) == 0; });
    }
    bool ready() const { return ready_; }
    const std::string &file() const { return file_; }
    // The file ends with a newline, which string_to_object and veqdIORFromString are not given.
    std::string reference() const {
        std::string text = readFile(file_);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    Process &process() { return *process_; }

  private:
    static std::string next() {
        // The first call gives "ior1".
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

// All output is read before the wait. The output can be large: the hex for 1 MiB of octets is 2
// MiB plus a newline.
Outcome runClient(std::vector<std::string> args) {
    Process client(std::move(args));
    Outcome o{client.readAll(kWaitMs), 0};
    o.status = client.wait();
    return o;
}

struct Call {
    // Operation and arguments, which go after the client and the reference file.
    std::vector<std::string> args;
    // The exact stdout expected, compared byte for byte.
    std::string out;
    int status;
};

// Every operation, strings with bytes above 0x7F, 1 MiB of octets, both
// exceptions of fail and the lowest long.
std::vector<Call> everyOperation() {
    // The 1 MiB pattern and its file are made on the first call only and reused by every later
    // table. For example, byte 7 is (7*131 + 1) & 0xFF = 918 & 0xFF = 150.
    static std::string big;
    static std::string bigFile = scratchPath("big");
    if (big.empty()) {
        big.resize(1 << 20);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        std::ofstream(bigFile, std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
    }
    // UTF-8 for é, followed by the lone bytes 0xff and 0x80, which are not valid UTF-8, so strings
    // must cross as raw bytes.
    const std::string high = "caf\xc3\xa9 \xff\x80\x7f!";
    // Status 1 with the repository id and code means the user exception Failed. Status 2 with id,
    // minor and completion means a system exception. A negative argument to fail expects BAD_PARAM
    // with the negated value as minor, printed unsigned, so -2147483648 shows as 2147483648. add
    // 2147483647 + 1 expects the 32-bit wrap to -2147483648.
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

// Options are appended last because the other ORB's client takes ORB options after the operation's
// arguments.
void expectEveryOperation(const std::string &client, const std::string &file,
                          const std::vector<std::string> &options = {}) {
    for (const Call &call : everyOperation()) {
        std::vector<std::string> args{client, file};
        args.insert(args.end(), call.args.begin(), call.args.end());
        args.insert(args.end(), options.begin(), options.end());
        Outcome o = runClient(args);
        // Only the first 40 characters of the first argument and 200 of the output go into a
        // failure message, so the big hex and @file cases stay readable.
        std::string shown = call.args[0] + (call.args.size() > 1 ? " " + call.args[1].substr(0, 40) : "");
        EXPECT_EQ(o.status, call.status) << shown << ": " << o.out.substr(0, 200);
        // This uses EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print megabytes of
        // expected hex.
        EXPECT_TRUE(o.out == call.out) << shown << ": " << o.out.substr(0, 200);
    }
}

TEST(E2EEcho, EveryOperationRoundTripsBetweenOurClientAndServer) {
    Server server(false);
    ASSERT_TRUE(server.ready());
    expectEveryOperation(VEQD_ECHOCLIENT, server.file());
    server.process().signal(SIGTERM);
    // SIGTERM must end the server with status 0.
    EXPECT_EQ(server.process().wait(), 0);
}

// Both processes with the same-host transport named before the socket one:
// the calls travel over the same-host transport (the server's trace of
// the accepted connection tells), also with 16 MiB of octets.
TEST(E2EEcho, EveryOperationRoundTripsOverTheSameHostTransport) {
    // This is called before the change, so the one-time setup cannot later overwrite the same-host
    // configuration. Clients started below inherit it too, until VEQENV is put back.
    useEchoConfiguration();
    setenv("VEQENV", VEQD_ECHO_VEQENV_IPC, 1);
    // The debug flag is set only while the server is spawned. The server writes the traces checked
    // at the end, and the clients run without them.
    setenv("VEQDCOMMDEBUGFLAG", "1", 1);
    Server server(false);
    unsetenv("VEQDCOMMDEBUGFLAG");
    ASSERT_TRUE(server.ready());
    expectEveryOperation(VEQD_ECHOCLIENT, server.file());
    std::string big(16u << 20, '\0');
    // For example, byte 4099 is (4099*7 + 1) & 0xFF = 28694 & 0xFF = 22.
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
    // After SIGTERM this collects what the server wrote, traces included, until it exits or the
    // wait runs out.
    std::string traces = server.process().readAll(kWaitMs);
    EXPECT_EQ(server.process().wait(), 0);
    EXPECT_NE(traces.find("CreateAccept IPC Transport"), std::string::npos) << traces.substr(0, 400);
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
    // Byte 0 of the encapsulation is the byte-order flag and bytes 1 and 2 are the version. Byte 3
    // pads, so the host length sits at 4 and the host string starts at 8.
    std::memcpy(&hostLength, body + 4, 4);
    size_t at = 8 + hostLength;
    // Aligning to 2 reaches the unsigned short port. With a host length of 10, the port is at 18
    // and 19. The next step rounds 18 + 2 up to 20 for the key length, and the key starts at 24.
    at = (at + 1) & ~size_t(1);
    uint16_t port;
    std::memcpy(&port, body + at, 2);
    at = (at + 2 + 3) & ~size_t(3);
    uint32_t keyLength;
    std::memcpy(&keyLength, body + at, 4);
    std::string key(reinterpret_cast<const char *>(body + at + 4), keyLength);
    veqdFreeIOR(ior);

    // Builds a GIOP 1.0 Request in this host's byte order. The GIOP header is 12 bytes, a multiple
    // of 4, so aligning within the body gives the same padding as aligning within the whole
    // message.
    auto request = [&](uint32_t id, bool respond, const std::string &operation) {
        std::string b;
        auto word = [&](uint32_t v) {
            while (b.size() % 4 != 0)
                b.push_back('\0');
            b.append(reinterpret_cast<const char *>(&v), 4);
        };
        word(0); // no service contexts
        word(id);
        // response_expected is a single octet, so the next word is padded back to a multiple of 4.
        b.push_back(respond ? 1 : 0);
        word(static_cast<uint32_t>(key.size()));
        b += key;
        word(static_cast<uint32_t>(operation.size() + 1));
        b += operation;
        b.push_back('\0');
        word(0); // empty principal
        std::string m = "GIOP";
        // Version 1.0, byte-order flag 1 for little endian, and message type 0 for Request.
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
    // Both requests go in one send: the one-way ping with id 1, then nop with id 2. The first
    // Reply read must therefore carry id 2.
    std::string both = request(1, false, "ping") + request(2, true, "nop");
    ASSERT_EQ(send(s, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
    char header[12];
    ASSERT_EQ(recv(s, header, sizeof header, MSG_WAITALL), 12);
    // Byte 7 of the GIOP header is the message type.
    EXPECT_EQ(header[7], 1); // a Reply
    uint32_t size;
    std::memcpy(&size, header + 8, 4);
    std::vector<char> reply(size);
    ASSERT_EQ(recv(s, reply.data(), size, MSG_WAITALL), static_cast<ssize_t>(size));
    // A GIOP 1.0 Reply header holds the service-context count, the request id and the reply
    // status, where 0 means no exception.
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
    // started is set only after echoStart succeeds. ASSERT_TRUE returns early on failure, so a
    // failed start is tried again by the next test.
    static bool started = false;
    if (started)
        return;
    useEchoConfiguration();
    Environment ev{};
    ASSERT_TRUE(echoStart(&ev)) << (ev._major != NO_EXCEPTION ? veqExceptionId(&ev) : "");
    started = true;
}

// The ORB turns the string into an object. A result that is missing or is not an Echo adds a test
// failure and gives nullptr. The caller must hand a non-null proxy to releaseProxy.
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

// Gives "" when ev holds no exception. Otherwise it gives the repository id, and for a system
// exception also the minor code and the completion number, as in "::StExcep::COMM_FAILURE 30025
// 2", where 2 is MAYBE. ev is cleared so it can be reused.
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

// The count includes "." and ".." and the descriptor opendir holds. These are the same on every
// call, so only differences between counts matter. Without /proc the count is 0.
size_t openDescriptors() {
    size_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        closedir(dir);
    return count;
}

// Every round kills its server with SIGKILL. The next nop must fail with a COMM_FAILURE, and rfind
// at position 0 tests that the text starts with it.
TEST(E2EEcho, TwentyKilledAndRestartedServersLeaveNoDescriptors) {
    startClient();
    size_t before = 0;
    for (int round = 0; round < 20; ++round) {
        Server server(false);
        ASSERT_TRUE(server.ready());
        EchoTest_Echo *echo = proxyOf(server.reference());
        ASSERT_NE(echo, nullptr);
        Environment ev{};
        echo->nop(&ev);
        EXPECT_EQ(exceptionOf(&ev), "") << round;
        server.process().kill9();
        server.process().wait();
        echo->nop(&ev);
        EXPECT_EQ(exceptionOf(&ev).rfind("::StExcep::COMM_FAILURE", 0), 0u) << round;
        releaseProxy(echo);
        // The first round leaves what the process keeps for good (the
        // event loop's own descriptors).
        if (round == 0)
            before = openDescriptors();
    }
    EXPECT_LE(openDescriptors(), before);
}

// The client sees the connection go while it waits for the answer; it
// neither hangs nor dies of the broken pipe.
TEST(E2EEcho, AServerKilledDuringACallIsCommFailureMaybe) {
    startClient();
    Server server(false);
    ASSERT_TRUE(server.ready());
    EchoTest_Echo *echo = proxyOf(server.reference());
    ASSERT_NE(echo, nullptr);
    Environment ev{};
    echo->nop(&ev);
    ASSERT_EQ(exceptionOf(&ev), "");
    // The stopped server neither reads nor answers. The add below is therefore still waiting when
    // SIGKILL closes the connection, 300 ms later, which gives completion MAYBE (2) and minor
    // 30025.
    server.process().signal(SIGSTOP);
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server.process().kill9();
    });
    echo->add(&ev, 1, 2);
    killer.join();
    EXPECT_EQ(exceptionOf(&ev), "::StExcep::COMM_FAILURE 30025 2");
    releaseProxy(echo);
}

// The event loop on a dispatcher thread of its own while it lives.
class Threaded {
  public:
    // A new event manager is asked to run the loop on its own dispatcher thread; ok_ records
    // whether that raised nothing. The destructor undoes it. Copying is deleted so that happens
    // once.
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
    // Each thread adds t*100000 to its call number, so every sum is unique across threads. The
    // largest is 1500999, and a reply handed to the wrong thread gives a wrong sum.
    constexpr int kThreads = 16, kCalls = 1000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own Environment, so exceptions of one thread's calls never show
            // in another's.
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

#ifdef VEQD_OMNI_ECHOSERVER

// --- the other ORB --------------------------------------------------------

TEST(E2EEchoInterop, TheirClientCallsOurServer) {
    Server server(false);
    ASSERT_TRUE(server.ready());
    // The whole table runs twice against our server, with the other client's option set to 1 and
    // then to 0.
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
    // Only the first IIOP profile is changed. The key is found by demarshalling, then located
    // among the raw profile bytes and changed in place. Its length stays the same, so the rest of
    // the encoding stays valid.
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
        // XOR with 0x5A always changes the last byte of the key.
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
    // Status 2 and a COMM_FAILURE with minor 30024 must open the output.
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out.rfind("IDL:omg.org/CORBA/COMM_FAILURE:1.0\n30024\n", 0), 0u) << o.out;
}

// The dispatcher thread reads their close of the idle connection as it
// comes, so the next call binds anew.
TEST(E2EEchoThreads, OurNextCallConnectsAgainAfterTheirServerClosedTheIdleConnection) {
    startClient();
    // These options shorten the other server's scan of idle incoming connections to about a
    // second. The 3.5 s sleep below leaves room for it to close the connection.
    Server server(true, {"-ORBinConScanPeriod", "1", "-ORBscanGranularity", "1"});
    ASSERT_TRUE(server.ready());
    Threaded threaded;
    ASSERT_TRUE(threaded.ok());
    Environment ev{};
    EchoTest_Echo *echo = proxyOf(server.reference());
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->add(&ev, 1, 2), 3);
    EXPECT_EQ(exceptionOf(&ev), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(echo->add(&ev, 3, 4), 7);
    EXPECT_EQ(exceptionOf(&ev), "");
    releaseProxy(echo);
}

#endif

} // namespace

#endif
