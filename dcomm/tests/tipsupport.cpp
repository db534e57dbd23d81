// Helpers shared by the socket transport's tests and their peer process.
#include "tipsupport.h"

#include <arpa/inet.h>

#include "giop.h"
#include "tiprcvr.xh"
#include "tipcregion.h"
#include "veqdtipc.xh"
#include "veqd.h"
#include "veqdemdef.h"

#include "vequtenv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tiptest {

namespace {

// Subtracted from a socket transport's message size to give the body's length, so a message size
// of 17 leaves a 5-byte body for readOctets to read.
constexpr long kHeaderSize = 12;
// How long exchange waits for each echo, and for the typed message, before it reports the case as
// lost: 60 seconds of event-loop cycles.
constexpr long kEchoWaitMs = 60000;

// Makes an instance of the class object that a NewClass call answered, or answers nullptr when
// that call gave no class.
template <typename T> T *make(VEQClass *cls) {
    return cls != nullptr ? static_cast<T *>(cls->veqNew()) : nullptr;
}

// One event manager for the whole process, made at the first call; a function-local static is
// initialized only once even if several threads call. pumpUntil runs its events.
VEQDEventMgr *manager() {
    static VEQDEventMgr *mgr =
        make<VEQDEventMgr>(VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion));
    return mgr;
}

// The handler that pumpUntil's timer calls; flag is the bool that pumpUntil registered with the
// timer, and setting it ends pumpUntil's loop.
void expire(void *flag) {
    *static_cast<bool *>(flag) = true;
}

// A configuration of the process's own, so that settings the tests leave
// unset are looked for, and not found, in it.
void useOwnConfiguration() {
    // Empty until a file has been made, so later calls return at once; if mkstemp fails it stays
    // empty and the next call tries again.
    static std::string path;
    if (!path.empty())
        return;
    // mkstemp rewrites the XXXXXX in place, so the name must be a writable array and not a string
    // literal.
    char name[] = "/tmp/veqdcomm-tip-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return;
    const char text[] = "[veqd]\nVEQDTESTS=1\n";
    // Counts as written only when the whole text went out in one call; the size leaves out the
    // terminating NUL.
    bool written = write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1);
    close(fd);
    path = name;
    // The lambda captures nothing and can be passed to atexit; it reaches path because path is
    // static, and it removes the file at normal exit even when the write was short.
    std::atexit([] { unlink(path.c_str()); });
    // The environment is pointed at the file only when its text is complete.
    if (written)
        vequtresetenv(path.c_str());
}

// The body's size: a socket transport knows its message's, a same-host one
// its body's length.
long bodySize(VEQDTrans_Transport *trans) {
    // A same-host transport reads its body's length as a 32-bit field 8 bytes past the start of
    // its local resource's read area. The class object is checked first, so when it is null every
    // transport is taken for a socket one.
    Environment ev{};
    if (_VEQDtipc_IPCTransport != nullptr && trans->veqIsA(_VEQDtipc_IPCTransport))
        return tipc::field32(
            static_cast<tipc::IPCResource *>(static_cast<VEQDtipc_IPCTransport *>(trans)->_get_localResource(&ev))
                ->read.start +
            8);
    // Any transport that is not the same-host kind is taken as the socket kind here.
    return static_cast<VEQDtip_IPTransport *>(trans)->_get_message_size(&ev) - kHeaderSize;
}

// Sizes the body from bodySize and reads it in one call; a size of 0 leaves the body empty.
void readOctets(VEQDTrans_Transport *trans, Message &m) {
    Environment ev{};
    long size = bodySize(trans);
    m.body.resize(static_cast<size_t>(size));
    trans->read_octets(&ev, m.body.data(), m.body.size());
}

// The values that readTyped got back, for exchange to compare with what writeTyped sent; read is
// true only when every read finished with no exception.
struct Typed {
    unsigned long requestId = 0;
    std::string key;
    std::string operation;
    long value = 0;
    double real = 0;
    std::string text;
    short small = 0;
    unsigned long word = 0;
    bool read = false;
};

// Writes a request header, then five values in the order that readTyped reads them back. The
// caller must call begin_write before this and end_write after it. key and operation are local
// arrays because the header takes non-const pointers; the key's length is 3, so its NUL is not
// sent.
void writeTyped(VEQDTrans_Transport *trans, Environment *ev) {
    char key[] = "key";
    char operation[] = "op";
    GiopRequestHeader h{};
    h.request_id = 7;
    h.response_expected = TRUE;
    h.object_key = {3, 3, reinterpret_cast<octet *>(key)};
    h.operation = operation;
    giopWriteRequestHeader(trans, ev, &h);
    trans->write_long(ev, -5);
    trans->write_double(ev, 2.5);
    trans->write_string(ev, const_cast<char *>("hello"));
    trans->write_short(ev, -2);
    trans->write_unsigned_long(ev, 0xdeadbeeful);
}

// Mirrors writeTyped's order. If the header cannot be read it returns with t.read still false. The
// header is freed only after its key and operation are copied into t. A null string reads as "".
void readTyped(VEQDTrans_Transport *trans, Typed &t) {
    Environment ev{};
    GiopRequestHeader h{};
    GiopRequestBuffers buffers;
    if (!giopReadRequestHeader(trans, &ev, &h, &buffers, nullptr))
        return;
    t.requestId = h.request_id;
    t.key.assign(reinterpret_cast<char *>(h.object_key._buffer), h.object_key._length);
    t.operation = h.operation;
    giopFreeRequestHeader(&h);
    t.value = trans->read_long(&ev);
    t.real = trans->read_double(&ev);
    char *text = trans->read_string(&ev);
    t.text = text != nullptr ? text : "";
    VEQFree(text);
    t.small = trans->read_short(&ev);
    t.word = trans->read_unsigned_long(&ev);
    // Checked once after every read, so an exception from any one of them leaves read false.
    t.read = ev._major == NO_EXCEPTION;
}

// Stores the reason and answers false, so that callers can write return fail(...).
bool fail(std::string *why, std::string text) {
    *why = std::move(text);
    return false;
}

} // namespace

// The receiver is told to hand each message to this object through its Sink base, so received
// below sees everything that arrives on any transport given receiver().
Recorder::Recorder() {
    auto *rcvr = make<TestTipReceiver>(
        TestTipReceiverNewClass(TestTipReceiver_MajorVersion, TestTipReceiver_MinorVersion));
    Environment ev{};
    rcvr->SetSink(&ev, static_cast<Sink *>(this));
    rcvr_ = rcvr;
}

Recorder::~Recorder() {
    rcvr_->veqFree();
}

VEQDTrans_MessageRcvr *Recorder::receiver() const {
    return rcvr_;
}

// Kind 23 is accepted with this same receiver, so the new connection's messages land here too.
// Kind 25 counts as a loss when it comes with a transport and as a refusal when it comes with
// none. For any other kind the body is read between begin_read and end_read.
boolean Recorder::received(VEQDTrans_Transport *trans, octet kind) {
    Environment ev{};
    if (kind == 23) {
        accepted.push_back(trans);
        trans->accept(&ev, rcvr_);
        return TRUE;
    }
    if (kind == 25) {
        if (trans != nullptr)
            lostOn.push_back(trans);
        else
            ++refused;
        return TRUE;
    }
    trans->begin_read(&ev, kind);
    // On a failed begin_read the message is dropped without end_read, and only the exception's
    // text is kept.
    if (ev._major != NO_EXCEPTION) {
        readFailures.push_back(takeException(&ev));
        return TRUE;
    }
    Message m;
    m.transport = trans;
    m.kind = kind;
    if (readBody)
        readBody(trans, m);
    else
        readOctets(trans, m);
    trans->end_read(&ev);
    messages.push_back(std::move(m));
    // Called after the push, so the message it is given is the vector's last element. A later push
    // may move that element, so the reference should not be kept.
    if (onMessage)
        onMessage(messages.back());
    return TRUE;
}

// Runs until done() or until the timer sets expired. done() is asked again at the end, so a
// condition that became true in the last cycle counts even if the timer fired in that cycle. The
// timer is freed before returning.
bool pumpUntil(const std::function<bool()> &done, long ms) {
    Environment ev{};
    bool expired = false;
    auto *timer = make<VEQDTimerEvent>(
        VEQDTimerEventNewClass(VEQDTimerEvent_MajorVersion, VEQDTimerEvent_MinorVersion));
    timer->RegisterHandlerFcn(&ev, reinterpret_cast<void *>(&expire), &expired);
    timer->SetInterval(&ev, ms, TRUE);
    while (!done() && !expired)
        manager()->ProcessSomeEvents(&ev);
    timer->veqFree();
    return done();
}

void pumpFor(long ms) {
    // Because done never holds, this returns only when the timer expires after ms.
    pumpUntil([] { return false; }, ms);
}

// Settings are changed only after the process's own configuration exists, and the factory is made
// last so that it sees them. Each old value is copied into a string before setenv, because setenv
// may invalidate the pointer that getenv answered.
Factory::Factory(Settings settings) {
    useOwnConfiguration();
    for (const auto &[name, value] : settings) {
        const char *old = getenv(name);
        saved_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    factory_ = make<VEQDtip_IPTransportFactory>(VEQDtip_TCPIPTransportFactoryNewClass(
        VEQDtip_TCPIPTransportFactory_MajorVersion, VEQDtip_TCPIPTransportFactory_MinorVersion));
}

Factory::~Factory() {
    factory_->veqFree();
    // Restores the settings in reverse order so that, when a name appears twice, the value saved
    // first wins: for A=1 then A=2, the saved entries are (A, original) and (A, "1"), and the
    // reverse walk sets "1" and then the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

// Port 0 lets the system choose the port, and localPort reads it afterwards. why is empty on
// success. The listener is answered as create_listener gave it, even when why holds an exception.
VEQDTrans_Transport *listenOnLoopback(Factory &factory, Recorder &r, std::string *why) {
    Environment ev{};
    VEQDTrans_TransportAddress local = address("127.0.0.1", 0);
    VEQDTrans_Transport *listener = factory->create_listener(&ev, &local, r.receiver());
    *why = takeException(&ev);
    return listener;
}

// connect runs only when create made a transport. An exception from either call frees the
// transport and answers nullptr, with the text in why.
VEQDTrans_Transport *connectOnLoopback(Factory &factory, Recorder &r, unsigned short port, std::string *why) {
    Environment ev{};
    VEQDTrans_TransportAddress remote = address("127.0.0.1", port);
    VEQDTrans_Transport *t = factory->create(&ev, &remote, r.receiver());
    if (t != nullptr)
        t->connect(&ev, r.receiver());
    *why = takeException(&ev);
    if (t != nullptr && !why->empty()) {
        t->veqFree();
        t = nullptr;
    }
    return t;
}

unsigned short localPort(VEQDTrans_Transport *t) {
    Environment ev{};
    return t->_get_local_address(&ev)->port;
}

// htons puts the port in network byte order, and a{} zeroes every field that is not set here.
sockaddr_in loopback(unsigned short port, const char *host) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

namespace {

// The pid of the process that made the directory, 0 until it is made; removeRunDirectory compares
// the current pid with it so that a forked child's exit leaves the directory in place.
pid_t gRunDirectoryMaker = 0;
// mkdtemp rewrites this in place, so it holds the real name that removeRunDirectory removes at
// exit.
char gRunDirectory[] = "/tmp/veqtest-run-XXXXXX";

void removeRunDirectory() {
    // A forked child that exits leaves the directory to its maker.
    if (getpid() == gRunDirectoryMaker)
        std::filesystem::remove_all(gRunDirectory);
}

} // namespace

const std::string &ownRunDirectory() {
    // Made once per process; failing to make the directory aborts the process, because the tests
    // cannot run without it.
    static const std::string made = [] {
        if (mkdtemp(gRunDirectory) == nullptr) {
            std::perror("no run directory of the test's own");
            std::abort();
        }
        gRunDirectoryMaker = getpid();
        std::atexit(removeRunDirectory);
        return std::string(gRunDirectory);
    }();
    // Set on every call, so a value that something else changed is put back before the processes a
    // test starts inherit it.
    setenv("XDG_RUNTIME_DIR", made.c_str(), 1);
    return made;
}

bool anyTcpSocket(const std::function<bool(const TcpSocket &)> &wanted) {
    // Reads only the IPv4 table, so IPv6 sockets are not seen. If the file cannot be opened, the
    // first getline fails and the answer is false.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Skips the table's heading line.
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned localPort = 0, remotePort = 0;
        TcpSocket s{};
        // Reads the hex local port, remote port and state, the receive-queue half of tx:rx as
        // unread, and the inode after skipping the uid and timeout. A line that does not give all
        // 5 values is skipped.
        if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%x %x %*x:%lx %*x:%*x %*x %*u %*u %lu", &localPort,
                        &remotePort, &s.state, &s.unread, &s.inode) != 5)
            continue;
        s.localPort = static_cast<unsigned short>(localPort);
        s.remotePort = static_cast<unsigned short>(remotePort);
        if (wanted(s))
            return true;
    }
    return false;
}

bool connectionStandsTo(unsigned short port) {
    // State 1 is ESTABLISHED, so a socket whose remote port matches but whose state is CLOSE_WAIT
    // does not count.
    return anyTcpSocket([port](const TcpSocket &s) { return s.remotePort == port && s.state == 1; });
}

VEQDTrans_TransportAddress address(const char *host, unsigned short port) {
    // The record points at host without copying it, so host must outlive the record.
    return VEQDTrans_TransportAddress{const_cast<char *>(host), port};
}

// Byte i is (i*131 + kind + (i >> 16)) mod 256. For kind 1 the bytes are 1, 132, 7, and so on. The
// i >> 16 term shifts each 64 KiB block, and kind makes bodies of different kinds differ.
Bytes pattern(octet kind, size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = octet(i * 131 + kind + (i >> 16));
    return bytes;
}

// A request kind comes back as its reply kind; every other kind comes back unchanged.
octet echoKind(octet kind) {
    switch (kind) {
    case GIOP_REQUEST:
        return GIOP_REPLY;
    case GIOP_CANCEL_REQUEST:
        return GIOP_CLOSE_CONNECTION;
    case GIOP_LOCATE_REQUEST:
        return GIOP_LOCATE_REPLY;
    default:
        return kind;
    }
}

// A failed begin_write returns before anything is written. An exception from write_octets stays in
// ev, so the one check after end_write covers both calls.
bool send(VEQDTrans_Transport *trans, octet kind, const Bytes &body, std::string *why) {
    Environment ev{};
    trans->begin_write(&ev, kind);
    if (ev._major != NO_EXCEPTION)
        return fail(why, "begin_write: " + takeException(&ev));
    trans->write_octets(&ev, const_cast<octet *>(body.data()), body.size());
    trans->end_write(&ev);
    if (ev._major != NO_EXCEPTION)
        return fail(why, "end_write: " + takeException(&ev));
    return true;
}

void echo(const Message &m) {
    std::string why;
    // The reason for a failure is dropped; a failed echo shows only as an echo that never arrives.
    send(m.transport, echoKind(m.kind), m.body, &why);
}

bool exchange(VEQDTrans_Transport *trans, Recorder &r, std::string *why) {
    struct Case {
        octet kind;
        size_t size;
    };
    std::vector<Case> cases;
    // Twenty cases: ten kinds, each with a body of 0 and of 5 bytes.
    for (octet kind : {1, 3, 4, 7, 8, 26, 27, 28, 29, 30})
        for (size_t size : {size_t(0), size_t(5)})
            cases.push_back({kind, size});
    // Six request-sized cases from 1 byte to 16 MiB, for 26 cases in all.
    for (size_t size : {size_t(1), size_t(4095), size_t(4096 + 13), size_t(3 * 65536 + 1), size_t(1) << 20,
                        size_t(16) << 20})
        cases.push_back({GIOP_REQUEST, size});
    for (const Case &c : cases) {
        size_t before = r.messages.size();
        Bytes body = pattern(c.kind, c.size);
        if (!send(trans, c.kind, body, why))
            return false;
        // A loss recorded before exchange began also ends the wait, and it then fails at the first
        // case.
        if (!pumpUntil([&] { return r.messages.size() > before || !r.lostOn.empty(); }, kEchoWaitMs))
            return fail(why, "no echo of kind " + std::to_string(c.kind) + ", " + std::to_string(c.size) +
                                 " bytes");
        if (!r.lostOn.empty())
            return fail(why, "connection lost at kind " + std::to_string(c.kind));
        const Message &m = r.messages.back();
        // The echo must come back with echoKind's kind and with the same bytes.
        if (m.kind != echoKind(c.kind) || m.body != body)
            return fail(why, "echo of kind " + std::to_string(c.kind) + ", " + std::to_string(c.size) +
                                 " bytes came back as kind " + std::to_string(m.kind) + ", " +
                                 std::to_string(m.body.size()) + " bytes");
    }

    Environment ev{};
    // ev is checked once, after end_write, so a failure in begin_write or writeTyped also lands
    // here.
    trans->begin_write(&ev, GIOP_REQUEST);
    writeTyped(trans, &ev);
    trans->end_write(&ev);
    if (ev._major != NO_EXCEPTION)
        return fail(why, "typed message: " + takeException(&ev));
    Typed typed;
    size_t before = r.messages.size();
    // The returning message is read as typed values, leaving its body empty. The hook is cleared
    // before typed goes out of scope, and later messages are read as octets again.
    r.readBody = [&typed](VEQDTrans_Transport *t, Message &) { readTyped(t, typed); };
    bool arrived = pumpUntil([&] { return r.messages.size() > before; }, kEchoWaitMs);
    r.readBody = nullptr;
    if (!arrived || !typed.read)
        return fail(why, "typed values did not come back");
    // 2.5 is exact in a double, so comparing it with != is reliable.
    if (typed.requestId != 7 || typed.key != "key" || typed.operation != "op" || typed.value != -5 ||
        typed.real != 2.5 || typed.text != "hello" || typed.small != -2 || typed.word != 0xdeadbeeful)
        return fail(why, "typed values came back changed");
    return true;
}

// Answers the id, or "(none)" when there is no id. For a system exception the minor code is
// appended. The exception is freed, so ev can be used again.
std::string takeException(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return "";
    std::string text = veqExceptionId(ev) != nullptr ? veqExceptionId(ev) : "(none)";
    if (ev->_major == SYSTEM_EXCEPTION) {
        auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
        if (value != nullptr)
            text += " " + std::to_string(value->minor);
    }
    veqExceptionFree(ev);
    return text;
}

} // namespace tiptest
