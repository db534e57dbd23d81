// The same-host transport: both ends of connections in this process, its
// page pool and overflow mappings worked directly on a region, notices
// forged into a connection's mailslot, and the fences against other hosts,
// ids in use and other users.
#include "support.h"
#include "tipcregion.h"
#include "veqdtipc.xh"
#include "tipsupport.h"

#include "giop.h"
#include "veqwait.h"
#include "vequtenv.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using dcommtest::raised;
using namespace tiptest;

namespace {

// The shared patience in milliseconds, the limit every pumpUntil wait below is given.
constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();
// Must match the HOSTNAME written into the configuration by SetUpTestSuite; an address naming any
// other host is refused, as AnotherHostGetsNoTransport checks.
constexpr const char *kHost = "localhost";

// The fake clock's reading in milliseconds, starting at 1000; the mapping test moves it by hand so
// the 60 s sweep can be crossed without waiting.
std::atomic<uint32_t> gNow{1000};
// Installed through ipcSetClock only by the mapping test; TearDown puts nullptr back so later
// tests don't read the frozen value.
uint32_t testClock() {
    return gNow.load();
}

// True when a file of that name exists in the shared directory; used to see whether regions and
// overflow mappings were made or removed.
bool shmExists(const std::string &name) {
    struct stat st;
    return stat((tipc::sharedDirectory() + "/" + name).c_str(), &st) == 0;
}

// The settings of these tests: this host's name for the transport, and a
// run directory of their own.
class IpcThreads : public ::testing::Test {
  protected:
    // Runs once before any test of the suite, so every factory made in SetUp already reads this
    // configuration.
    static void SetUpTestSuite() {
        const std::string config = ownRunDirectory() + "/veqenv.ini";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before vequtresetenv reads the file.
        std::ofstream(config) << "[veqd]\nVEQDTESTS=1\n\n[VEQD_IPC]\nHOSTNAME=" << kHost << "\n";
        vequtresetenv(config.c_str());
    }
    // A fresh factory per test; tests that need a factory's start-up work to run again free
    // factory_ and call SetUp once more.
    void SetUp() override {
        VEQClass *cls = VEQDtipc_IPCTransportFactoryNewClass(VEQDtipc_IPCTransportFactory_MajorVersion,
                                                             VEQDtipc_IPCTransportFactory_MinorVersion);
        ASSERT_NE(cls, nullptr);
        factory_ = static_cast<VEQDtipc_IPCTransportFactory *>(cls->veqNew());
        ASSERT_NE(factory_, nullptr);
    }
    // The clock hook is cleared first, and owned transports are freed before the factory that made
    // them.
    void TearDown() override {
        ipcSetClock(nullptr);
        for (VEQDTrans_Transport *t : owned_)
            t->veqFree();
        owned_.clear();
        factory_->veqFree();
    }

    // Records a non-null transport so TearDown frees it, and passes it through; a test that frees
    // one itself must erase it from owned_ first, or TearDown frees it twice.
    VEQDTrans_Transport *own(VEQDTrans_Transport *t) {
        if (t != nullptr)
            owned_.push_back(t);
        return t;
    }

    // Id 0 is the default; callers learn the id actually in use through localPort, and a failure
    // shows as a failed expectation plus a null result.
    VEQDTrans_Transport *listen(Recorder &r, unsigned short id = 0) {
        Environment ev{};
        VEQDTrans_TransportAddress local = address(kHost, id);
        VEQDTrans_Transport *t = factory_->create_listener(&ev, &local, r.receiver());
        EXPECT_EQ(takeException(&ev), "");
        return own(t);
    }

    // A client connected to listener, with the server end that r accepted.
    VEQDTrans_Transport *connect(VEQDTrans_Transport *listener, Recorder &client, Recorder &server,
                                 VEQDTrans_Transport **serverEnd) {
        // One environment serves both create and connect, so a failure in either is reported by
        // the single check below.
        Environment ev{};
        VEQDTrans_TransportAddress remote = address(kHost, localPort(listener));
        VEQDTrans_Transport *t = own(factory_->create(&ev, &remote, client.receiver()));
        if (t != nullptr)
            t->connect(&ev, client.receiver());
        EXPECT_EQ(takeException(&ev), "");
        // Checked right after connect with no pumping, so the accept must already be recorded when
        // connect returns.
        EXPECT_EQ(server.accepted.size(), 1u);
        *serverEnd = server.accepted.empty() ? nullptr : own(server.accepted.back());
        return t;
    }

    VEQDtipc_IPCTransportFactory *factory_ = nullptr;
    std::vector<VEQDTrans_Transport *> owned_;
};

// Reaches the connection's shared-memory state; the cast presumes t came from this factory.
tipc::IPCResource *resource(VEQDTrans_Transport *t) {
    Environment ev{};
    return static_cast<tipc::IPCResource *>(static_cast<VEQDtipc_IPCTransport *>(t)->_get_localResource(&ev));
}

// The pages of the message being written.
int32_t writePages(VEQDTrans_Transport *t) {
    tipc::IPCResource *r = resource(t);
    // In pages, the table entry of the message's first page holds the run's page count; any other
    // write mode reports 0.
    return r->write.mode == tipc::kInPages ? tipc::pageTable(r)[r->write.page] : 0;
}

// A region of its own, as a client end makes it, for the pool and the
// overflow table.
class Region {
  public:
    // Opens a region under a random id, trying up to 100 ids since an id already taken makes
    // openSharedRegion fail; each failure's exception is freed before the next try.
    Region() {
        ownRunDirectory();
        r.role = tipc::kClientEnd;
        Environment ev{};
        for (int i = 0; i < 100 && r.region == nullptr; ++i) {
            r.id = static_cast<uint16_t>(ipcRandomId());
            tipc::openSharedRegion(&r, &ev);
            veqdExceptionFree(&ev);
        }
        EXPECT_NE(r.region, nullptr);
    }
    ~Region() {
        // Every overflow entry with an open handle is freed first, so the shared files the
        // overflow test fills the table with are removed, and only then is the region closed.
        for (long i = 0; i < tipc::kEntries; ++i)
            if (r.handles[i].fd >= 0)
                tipc::overflowFree(&r, i);
        tipc::closeSharedRegion(&r);
    }
    // Public so the pool tests work on it directly.
    tipc::IPCResource r;
};

// --- both ends in this process ---------------------------------------------

TEST_F(IpcThreads, MessagesOfEveryKindAndSizeComeBackWhole) {
    Recorder server;
    server.onMessage = echo;
    Recorder client;
    VEQDTrans_Transport *listener = listen(server);
    ASSERT_NE(listener, nullptr);
    VEQDTrans_Transport *serverEnd = nullptr;
    VEQDTrans_Transport *t = connect(listener, client, server, &serverEnd);
    ASSERT_NE(t, nullptr);
    Environment ev{};
    // The state is kConnected as soon as connect returns.
    EXPECT_EQ(t->_get_connect_state(&ev), tipc::kConnected);
    std::string why;
    // why carries exchange's explanation into the failure message.
    EXPECT_TRUE(exchange(t, client, &why)) << why;
    // Every page went back to the pool.
    int32_t *table = tipc::pageTable(resource(t));
    EXPECT_EQ(std::count(table, table + tipc::kPages, 0), tipc::kPages);
}

TEST_F(IpcThreads, ADestroyedEndIsALostConnectionForTheOther) {
    Recorder server;
    Recorder client;
    VEQDTrans_Transport *listener = listen(server);
    VEQDTrans_Transport *serverEnd = nullptr;
    VEQDTrans_Transport *t = connect(listener, client, server, &serverEnd);
    ASSERT_NE(serverEnd, nullptr);
    // Removed from owned_ before freeing so TearDown doesn't free it again.
    owned_.erase(std::find(owned_.begin(), owned_.end(), serverEnd));
    serverEnd->veqFree();
    EXPECT_TRUE(pumpUntil([&] { return !client.lostOn.empty(); }, kWaitMs));
    // A short extra pump, so that a second lost report for the same transport, had one come, is
    // caught by the exact comparison below.
    pumpFor(50);
    EXPECT_EQ(client.lostOn, std::vector<VEQDTrans_Transport *>{t});
    Environment ev{};
    // Writing on the lost connection fails at begin_write with COMM_FAILURE minor 30025.
    t->begin_write(&ev, GIOP_REQUEST);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30025));
}

TEST_F(IpcThreads, ABodyGrowsFromOnePageToTwoByCopying) {
    Recorder server;
    Recorder client;
    VEQDTrans_Transport *serverEnd = nullptr;
    VEQDTrans_Transport *t = connect(listen(server), client, server, &serverEnd);
    ASSERT_NE(t, nullptr);
    Environment ev{};
    // 4084 bytes: the first write of 4083 stays in one page, and the single byte after it needs a
    // second.
    Bytes body = pattern(1, 4084);
    t->begin_write(&ev, GIOP_REQUEST);
    t->write_octets(&ev, body.data(), 4083);
    tipc::IPCResource *r = resource(t);
    EXPECT_EQ(writePages(t), 1);
    long first = r->write.page;
    t->write_octets(&ev, body.data() + 4083, 1);
    EXPECT_EQ(writePages(t), 2);
    // After growth the old first page either heads the new two-page run (entry 2) or, when the
    // message moved, was given back (entry 0).
    EXPECT_EQ(tipc::pageTable(r)[first], r->write.page == first ? 2 : 0);
    // The whole body, including the bytes written before the growth, sits right after the header
    // of the current run.
    EXPECT_EQ(std::memcmp(r->write.start + tipc::kHeaderSize, body.data(), body.size()), 0);
    t->end_write(&ev);
    EXPECT_EQ(takeException(&ev), "");
    EXPECT_TRUE(pumpUntil([&] { return !server.messages.empty(); }, kWaitMs));
    EXPECT_EQ(server.messages.back().body, body);
}

// Values sit at multiples of their size from the body's start, in this
// host's order; a string counts its terminator.
TEST_F(IpcThreads, ValuesAlignFromTheBodysStart) {
    Recorder server;
    Recorder client;
    VEQDTrans_Transport *serverEnd = nullptr;
    VEQDTrans_Transport *t = connect(listen(server), client, server, &serverEnd);
    ASSERT_NE(t, nullptr);
    Environment ev{};
    t->begin_write(&ev, GIOP_REQUEST);
    t->write_octet(&ev, 1);
    t->write_double(&ev, 2.5);
    t->write_short(&ev, -3);
    t->write_long(&ev, -4);
    t->write_string(&ev, const_cast<char *>("ab"));
    // The body is copied out of the write buffer before end_write hands the message on.
    const octet *body = resource(t)->write.start + tipc::kHeaderSize;
    Bytes written(body, body + 31);
    t->end_write(&ev);
    ASSERT_EQ(takeException(&ev), "");
    // Zero-filled so padding bytes 1 to 7 and 18 to 19 are expected to be zero. Trace: octet at 0,
    // double at 8 to 15, short at 16 to 17, long rounded up to 20 to 23, string length 3 at 24 to
    // 27 and "ab" with its terminator at 28 to 30, 31 bytes in all.
    Bytes expected(31, 0);
    expected[0] = 1;
    double real = 2.5;
    std::memcpy(&expected[8], &real, 8);
    int16_t small = -3;
    std::memcpy(&expected[16], &small, 2);
    int32_t value = -4;
    std::memcpy(&expected[20], &value, 4);
    uint32_t length = 3;
    std::memcpy(&expected[24], &length, 4);
    std::memcpy(&expected[28], "ab", 3);
    EXPECT_EQ(written, expected);
    // Waits for delivery so the message is finished before the test ends.
    EXPECT_TRUE(pumpUntil([&] { return !server.messages.empty(); }, kWaitMs));
}

// A string whose length reaches past the body is refused before any
// memory is taken for it; reads past the end fail the same way.
TEST_F(IpcThreads, ReadsPastTheBodyFail) {
    Recorder server;
    Recorder client;
    VEQDTrans_Transport *serverEnd = nullptr;
    VEQDTrans_Transport *t = connect(listen(server), client, server, &serverEnd);
    ASSERT_NE(t, nullptr);
    std::vector<std::string> outcomes;
    // Runs on the server end as the message arrives; both outcomes are collected for the check
    // after the pump.
    server.readBody = [&](VEQDTrans_Transport *trans, Message &) {
        Environment ev{};
        char *text = trans->read_string(&ev);
        EXPECT_EQ(text, nullptr);
        VEQFree(text);
        outcomes.push_back(takeException(&ev));
        // The body is only 7 bytes, so an 8-byte double cannot fit wherever the failed string read
        // left the position.
        trans->read_double(&ev);
        outcomes.push_back(takeException(&ev));
    };
    Environment ev{};
    t->begin_write(&ev, GIOP_REQUEST);
    // A string length far beyond the 3 bytes that follow it.
    t->write_unsigned_long(&ev, 0x7ffffff0ul);
    t->write_chars(&ev, const_cast<char *>("abc"), 3);
    t->end_write(&ev);
    ASSERT_EQ(takeException(&ev), "");
    EXPECT_TRUE(pumpUntil([&] { return outcomes.size() == 2; }, kWaitMs));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"::StExcep::COMM_FAILURE 30081", "::StExcep::COMM_FAILURE 30081"}));
}

// --- the page pool and the overflow table -----------------------------------

TEST(IpcPool, AFreshControlBlockHasEverythingFree) {
    Region region;
    tipc::IPCResource &r = region.r;
    int32_t *table = tipc::pageTable(&r);
    EXPECT_EQ(std::count(table, table + tipc::kPages, 0), tipc::kPages);
    // Both mapping lists start empty (-1) and the free list starts at entry 0.
    EXPECT_EQ(tipc::field32(r.region + tipc::kClientList), -1);
    EXPECT_EQ(tipc::field32(r.region + tipc::kServerList), -1);
    EXPECT_EQ(tipc::field32(r.region + tipc::kFreeList), 0);
    for (long i = 0; i < tipc::kEntries; ++i) {
        octet *e = tipc::entryAt(&r, i);
        EXPECT_STREQ(reinterpret_cast<char *>(e), "0");
        // Entries form one free chain 0, 1, 2 and onward, the last ending with -1.
        EXPECT_EQ(tipc::field32(e + tipc::kEntryNext), i + 1 < tipc::kEntries ? i + 1 : -1);
    }
    EXPECT_STREQ(reinterpret_cast<char *>(r.region + tipc::kClientName), "0");
    EXPECT_STREQ(reinterpret_cast<char *>(r.region + tipc::kServerName), "0");
}

// First fit: a free run cut short by a used page or by the table's end
// serves nothing.
TEST(IpcPool, ThreePagesTakeTheFirstRunThatHoldsThem) {
    struct Case {
        std::vector<long> freed;
        long expected;
    };
    // In the second case 48 and 49 are a run of only two that the table's end cuts short; in the
    // third, 3 and 4 are cut short by the used page 5, so the first run of three starts at 6.
    const Case cases[] = {
        {{47, 48, 49}, 47},
        {{10, 48, 49}, -1},
        {{3, 4, 6, 7, 8, 47, 48, 49}, 6},
    };
    for (const Case &c : cases) {
        Region region;
        tipc::IPCResource &r = region.r;
        long page = -1;
        for (long i = 0; i < tipc::kPages; ++i) {
            // The size is in bytes and rounds up to whole pages, so 1 byte takes one page, and a
            // full pool is handed out in page order.
            ASSERT_NE(tipc::poolAllocPages(&r, 1, &page), nullptr);
            ASSERT_EQ(page, i);
        }
        EXPECT_EQ(tipc::poolAllocPages(&r, 1, &page), nullptr);
        for (long i : c.freed)
            EXPECT_EQ(tipc::poolFreePages(&r, i), 0);
        octet *at = tipc::poolAllocPages(&r, 3 * tipc::kPageSize, &page);
        EXPECT_EQ(page, c.expected);
        if (c.expected >= 0) {
            EXPECT_EQ(at, tipc::pageAt(&r, c.expected));
            // A run's first page holds its length and each later page of it holds -1.
            EXPECT_EQ(tipc::pageTable(&r)[page], 3);
            EXPECT_EQ(tipc::pageTable(&r)[page + 1], -1);
            EXPECT_EQ(tipc::pageTable(&r)[page + 2], -1);
        }
    }
}

TEST(IpcPool, FreeingWhatStartsNoRunIsRefused) {
    Region region;
    tipc::IPCResource &r = region.r;
    long page = -1;
    ASSERT_NE(tipc::poolAllocPages(&r, 2 * tipc::kPageSize, &page), nullptr);
    // -1 and 50 fall outside the table, 1 is the second page of the run a fresh pool puts at 0,
    // and 7 is free.
    for (long bad : {-1L, 1L, 50L, 7L})
        EXPECT_EQ(tipc::poolFreePages(&r, bad), -1) << bad;
    EXPECT_EQ(tipc::poolFreePages(&r, page), 0);
    // A second free of the same run is refused like any other.
    EXPECT_EQ(tipc::poolFreePages(&r, page), -1);
    // More pages than the table holds can never be served.
    EXPECT_EQ(tipc::poolAllocPages(&r, 51 * tipc::kPageSize, &page), nullptr);
}

TEST(IpcPool, AHundredOverflowMappingsInUseLeaveNoneForTheNext) {
    Region region;
    tipc::IPCResource &r = region.r;
    Environment ev{};
    long entry = -1;
    for (long i = 0; i < tipc::kEntries; ++i) {
        ASSERT_NE(tipc::overflowAlloc(&r, &ev, 4096, &entry), nullptr) << takeException(&ev);
        EXPECT_EQ(entry, i);
    }
    // With every entry in use, the next request fails with INTERNAL minor 30001 and sets entry to
    // -1.
    EXPECT_EQ(tipc::overflowAlloc(&r, &ev, 4096, &entry), nullptr);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30001));
    EXPECT_EQ(entry, -1);
    // An entry begins with its mapping's name as a C string.
    std::string name = std::string("/") + reinterpret_cast<char *>(tipc::entryAt(&r, 42));
    EXPECT_TRUE(shmExists(name));
    // Freeing removes the shared file and pushes 42 onto the free list's head, so the next request
    // takes it again.
    tipc::overflowFree(&r, 42);
    EXPECT_FALSE(shmExists(name));
    EXPECT_EQ(tipc::field32(r.region + tipc::kFreeList), 42);
    ASSERT_NE(tipc::overflowAlloc(&r, &ev, 4096, &entry), nullptr);
    EXPECT_EQ(entry, 42);
}

// A mapping the reader let go serves the next message of at most its size
// and goes 60 s after its release, at the next end_write.
TEST_F(IpcThreads, AReleasedMappingIsReusedThenSweptAfterAMinute) {
    // Installed before the connection is made, so every release stamp comes from gNow.
    ipcSetClock(testClock);
    Recorder server;
    Recorder client;
    VEQDTrans_Transport *serverEnd = nullptr;
    VEQDTrans_Transport *t = connect(listen(server), client, server, &serverEnd);
    ASSERT_NE(t, nullptr);
    tipc::IPCResource *r = resource(t);
    // Waits for the server to record the message, so the reader has released its mapping before
    // the checks that follow.
    auto sendAndWait = [&](size_t size) {
        std::string why;
        size_t before = server.messages.size();
        EXPECT_TRUE(send(t, GIOP_REQUEST, pattern(1, size), &why)) << why;
        EXPECT_TRUE(pumpUntil([&] { return server.messages.size() > before; }, kWaitMs));
    };
    // 300000 bytes go through an overflow mapping, which then sits on the client list.
    sendAndWait(300000);
    int32_t entry = tipc::field32(r->region + tipc::kClientList);
    ASSERT_GE(entry, 0);
    std::string name = std::string("/") + reinterpret_cast<char *>(tipc::entryAt(r, entry));
    octet *e = tipc::entryAt(r, entry);
    EXPECT_EQ(e[tipc::kEntryInUse], 0);
    // The release stamp equals the clock's reading, 1000 here.
    EXPECT_EQ(static_cast<uint32_t>(tipc::field32(e + tipc::kEntryReleased)), gNow.load());
    // At 60999 the mapping is still kept; the 200000-byte message fits in it and reuses it, and
    // its release stamp becomes 60999.
    gNow += 59999;
    sendAndWait(200000);
    EXPECT_EQ(tipc::field32(r->region + tipc::kClientList), entry);
    EXPECT_EQ(tipc::field32(tipc::entryAt(r, entry) + tipc::kEntryNext), -1);
    EXPECT_TRUE(shmExists(name));
    // Now 120999, exactly 60000 ms after the last release, so the end_write of the small message
    // sweeps the mapping.
    gNow += 60000;
    sendAndWait(10);
    EXPECT_EQ(tipc::field32(r->region + tipc::kClientList), -1);
    EXPECT_FALSE(shmExists(name));
}

// --- forged notices ------------------------------------------------------

// Notices that name nothing inside the region yield no message and leave
// the connection standing; a length past the message's pages ends it.
TEST_F(IpcThreads, ForgedNoticesYieldNoMessage) {
    Recorder server;
    server.onMessage = echo;
    Recorder client;
    VEQDTrans_Transport *serverEnd = nullptr;
    VEQDTrans_Transport *t = connect(listen(server), client, server, &serverEnd);
    ASSERT_NE(serverEnd, nullptr);
    tipc::IPCResource *r = resource(t);
    // The server end's mailslot, named from the connection's id, lets the test post datagrams as
    // if they came from the client.
    int slot = tipc::openMailslot(tipc::mailslotPath("svr_", r->id));
    ASSERT_GE(slot, 0);
    const int32_t forged[][2] = {{1, 50}, {1, -1}, {1, 3}, {2, 100}, {2, -1}, {2, 5}, {0, 0}, {4, 0}, {3, -1}};
    for (const auto &notice : forged)
        ASSERT_TRUE(tipc::sendDatagram(slot, notice, sizeof notice));
    // A one-byte datagram, too short to be a notice.
    ASSERT_TRUE(tipc::sendDatagram(slot, "x", 1));
    // Gives the server time to handle every forged datagram before the checks.
    pumpFor(200);
    EXPECT_TRUE(server.messages.empty());
    EXPECT_TRUE(server.lostOn.empty());
    std::string why;
    // The connection still carries a real message and its echo.
    EXPECT_TRUE(send(t, GIOP_REQUEST, pattern(1, 5), &why)) << why;
    EXPECT_TRUE(pumpUntil([&] { return !client.messages.empty(); }, kWaitMs));

    long page = -1;
    // A page taken from the client's own pool, as the sending end would, holding a header whose
    // length is one byte more than a page can hold after the header.
    octet *at = tipc::poolAllocPages(r, 1, &page);
    ASSERT_NE(at, nullptr);
    giopWriteLocalHeader(at, GIOP_REQUEST, tipc::kPageSize - tipc::kHeaderSize + 1);
    const int32_t past[2] = {1, static_cast<int32_t>(page)};
    ASSERT_TRUE(tipc::sendDatagram(slot, past, sizeof past));
    EXPECT_TRUE(pumpUntil([&] { return !server.lostOn.empty(); }, kWaitMs));
    // The page is back in the pool once the connection has ended.
    EXPECT_EQ(tipc::pageTable(r)[page], 0);
    close(slot);
}

// --- what killed processes leave ------------------------------------------

// A mailslot whose process died refuses sends and a region whose creator
// died is held by nobody: both go when a factory starts, while those of a
// live process stay, and so does a region still empty (its creator has
// made it and is about to lock it and give it its size).
TEST_F(IpcThreads, AFactoryRemovesWhatKilledProcessesLeft) {
    unsigned id = ipcRandomId();
    std::string slot = tipc::mailslotPath("clt_", id);
    std::string region = tipc::sharedName("pri_", id);
    std::string overflow = tipc::sharedName("alt_", id);
    // A region this process makes empty and keeps open, like one whose creator is about to size
    // it; the mask keeps the id within 16 bits.
    std::string beingMade = tipc::sharedName("pri_", (id + 1) & 0xffffu);
    int made = tipc::sharedOpen(beingMade.c_str(), O_RDWR | O_CREAT | O_EXCL);
    ASSERT_GE(made, 0);
    pid_t child = fork();
    // The child makes all three and kills itself, so none is removed; a failure exits instead,
    // which the signal check then reports.
    if (child == 0) {
        bool made = tipc::createMailslot(slot) >= 0 && tipc::createShared(region, tipc::kRegionSize) >= 0 &&
                    tipc::createShared(overflow, 4096) >= 0;
        if (!made)
            _exit(1);
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    struct stat st;
    ASSERT_EQ(stat(slot.c_str(), &st), 0);
    ASSERT_TRUE(shmExists(region));
    ASSERT_TRUE(shmExists(overflow));
    Recorder server;
    // A live listener whose mailslot must survive the sweep.
    VEQDTrans_Transport *live = listen(server);
    ASSERT_NE(live, nullptr);
    // Freeing the factory and making a new one runs the start-up sweep again.
    factory_->veqFree();
    SetUp();
    EXPECT_NE(stat(slot.c_str(), &st), 0);
    EXPECT_FALSE(shmExists(region));
    EXPECT_FALSE(shmExists(overflow));
    EXPECT_EQ(stat(tipc::mailslotPath("lis_", localPort(live)).c_str(), &st), 0);
    EXPECT_TRUE(shmExists(beingMade));
    close(made);
    tipc::sharedUnlink(beingMade.c_str());
}

// --- fences ---------------------------------------------------------------

TEST_F(IpcThreads, AListenerIdInUseIsRefused) {
    Recorder server;
    VEQDTrans_Transport *first = listen(server);
    ASSERT_NE(first, nullptr);
    Environment ev{};
    VEQDTrans_TransportAddress local = address(kHost, localPort(first));
    EXPECT_EQ(factory_->create_listener(&ev, &local, server.receiver()), nullptr);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30004));
}

// A run directory that others may enter is refused: the listener makes
// no mailslot there and says why.
TEST_F(IpcThreads, AListenerRefusesARunDirectoryOpenToOthersAndSaysWhy) {
    std::string dir = ownRunDirectory() + "/veq";
    // Opens the run directory to others for the listener's check; it is set back to 0700 right
    // after the call so later tests find it closed again.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    Recorder server;
    Environment ev{};
    VEQDTrans_TransportAddress local = address(kHost, 0);
    // The listener's explanation goes to standard output and is captured for the checks.
    testing::internal::CaptureStdout();
    VEQDTrans_Transport *t = own(factory_->create_listener(&ev, &local, server.receiver()));
    std::string said = testing::internal::GetCapturedStdout();
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(t, nullptr);
    // Minor codes of 40000 plus an errno value report the system error, here EACCES.
    EXPECT_TRUE(raised(&ev, "INTERNAL", 40000 + EACCES));
    EXPECT_NE(said.find("VEQD0905: "), std::string::npos) << said;
    EXPECT_NE(said.find(dir + " belongs to user " + std::to_string(geteuid())), std::string::npos) << said;
    EXPECT_NE(said.find("(mode 0755)"), std::string::npos) << said;
}

TEST_F(IpcThreads, AnotherHostGetsNoTransport) {
    Recorder client;
    Environment ev{};
    VEQDTrans_TransportAddress remote = address("elsewhere", 100);
    EXPECT_EQ(factory_->create(&ev, &remote, client.receiver()), nullptr);
    // Another host yields COMM_FAILURE with no exception value, while a null address carries minor
    // 30081.
    EXPECT_EQ(ev._major, SYSTEM_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(&ev), "::StExcep::COMM_FAILURE");
    EXPECT_EQ(veqExceptionValue(&ev), nullptr);
    veqExceptionFree(&ev);
    EXPECT_EQ(factory_->create(&ev, nullptr, client.receiver()), nullptr);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30081));
}

// A connect to a listener that cannot serve the request fails at once.
TEST_F(IpcThreads, AConnectWithNoListenerFails) {
    Recorder client;
    Environment ev{};
    VEQDTrans_TransportAddress remote = address(kHost, 7);
    // create succeeds; the absent listener is found only by connect.
    VEQDTrans_Transport *t = own(factory_->create(&ev, &remote, client.receiver()));
    ASSERT_NE(t, nullptr);
    t->connect(&ev, client.receiver());
    EXPECT_EQ(ev._major, SYSTEM_EXCEPTION);
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(&ev));
    ASSERT_NE(value, nullptr);
    // Relies on no listener holding id 7, so the error is ENOENT added to 40000.
    EXPECT_EQ(value->minor, 40000u + ENOENT);
    veqExceptionFree(&ev);
    // A failed connect leaves the transport in kCreated.
    EXPECT_EQ(t->_get_connect_state(&ev), tipc::kCreated);
}

// A request the listener cannot serve is answered with a lost connection
// at once; a listener that never answers lets the connect go after the
// receive wait.
TEST_F(IpcThreads, AConnectThatIsNotAnsweredFails) {
    Recorder server;
    VEQDTrans_Transport *listener = listen(server);
    ASSERT_NE(listener, nullptr);
    unsigned id = ipcRandomId();
    // A client mailslot made by hand, so the test reads the listener's answer itself.
    int client = tipc::createMailslot(tipc::mailslotPath("clt_", id));
    ASSERT_GE(client, 0);
    int slot = tipc::openMailslot(tipc::mailslotPath("lis_", localPort(listener)));
    ASSERT_GE(slot, 0);
    int error = 0;
    // A connect request naming another host, which the listener cannot serve.
    ASSERT_TRUE(tipc::sendInline(slot, tipc::kKindConnect, "elsewhere", static_cast<uint16_t>(id), &error));
    close(slot);
    pumpFor(100);
    EXPECT_TRUE(server.accepted.empty());
    octet answer[64] = {};
    // MSG_DONTWAIT: the answer must already be waiting after the pump.
    ssize_t got = recv(client, answer, sizeof answer, MSG_DONTWAIT);
    ASSERT_GT(got, static_cast<ssize_t>(tipc::kNoticeSize + tipc::kHeaderSize));
    EXPECT_EQ(tipc::field32(answer), tipc::kNoticeInline);
    // Byte 7 of the header that follows the notice holds the kind, here a lost connection.
    EXPECT_EQ(answer[tipc::kNoticeSize + 7], tipc::kKindLost);
    close(client);
    unlink(tipc::mailslotPath("clt_", id).c_str());

    // Set only around SetUp, so only the new factory's creation sees this receive wait.
    setenv("VEQDRECVWAIT", "1", 1);
    factory_->veqFree();
    SetUp();
    unsetenv("VEQDRECVWAIT");
    unsigned silent = ipcRandomId();
    // A listener mailslot that nothing ever reads, so the connect request gets no answer.
    int mute = tipc::createMailslot(tipc::mailslotPath("lis_", silent));
    ASSERT_GE(mute, 0);
    Recorder r;
    Environment ev{};
    VEQDTrans_TransportAddress remote = address(kHost, static_cast<unsigned short>(silent));
    VEQDTrans_Transport *t = own(factory_->create(&ev, &remote, r.receiver()));
    ASSERT_NE(t, nullptr);
    auto began = std::chrono::steady_clock::now();
    t->connect(&ev, r.receiver());
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30081));
    // The bound shows connect gave up through the short receive wait.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(t->_get_connect_state(&ev), tipc::kCreated);
    close(mute);
    unlink(tipc::mailslotPath("lis_", silent).c_str());
}

TEST_F(IpcThreads, AnotherUserCanNeitherReachAListenerNorMapARegion) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to another user";
    Recorder server;
    Recorder client;
    VEQDTrans_Transport *listener = listen(server);
    Environment ev{};
    VEQDTrans_TransportAddress remote = address(kHost, localPort(listener));
    VEQDTrans_Transport *t = own(factory_->create(&ev, &remote, client.receiver()));
    ASSERT_NE(t, nullptr);
    std::string listenPath = tipc::mailslotPath("lis_", localPort(listener));
    std::string region = tipc::sharedName("pri_", resource(t)->id);
    ASSERT_TRUE(shmExists(region));
    std::string regionPath = tipc::sharedDirectory() + "/" + region;
    pid_t child = fork();
    if (child == 0) {
        // The group is changed first because after setuid the process can no longer change it;
        // exit 2 marks a failed switch.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        int slot = tipc::openMailslot(listenPath);
        int mapped = open(regionPath.c_str(), O_RDWR);
        // Exits 0 only when both the mailslot and the region file are refused.
        _exit(slot < 0 && mapped < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
