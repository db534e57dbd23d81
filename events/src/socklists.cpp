// The three socket lists and the select machinery: records in blocks that
// keep their addresses, the select thread that waits on every listed
// socket, the wake pair that stops its wait, and the dispatch of the
// sockets it found ready.
//
// The wake pair is one non-blocking datagram socket pair of the local
// family, which nothing outside the process can reach. The select thread
// reads the lists and writes the ready sets under the sets lock, never held
// across its select; everybody else edits the lists under the engine lock
// as well. A walk of a list may run callbacks that add and remove records:
// a removed record stays linked, dead, until no walk is under way, and a
// walk ends at the record that was last when it began.
#include "enginestate.h"

#include "veqs.xh"
#include "veqsdefs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace veqdem {

constexpr size_t kBlockRecords = 64;

struct RecordBlock {
    RecordBlock *next;
    SocketRecord records[kBlockRecords];
};

SocketSet::~SocketSet() {
    std::free(set_);
}

bool SocketSet::reserve(size_t room) {
    if (room <= room_ && set_ != nullptr)
        return true;
    size_t wanted = room_ == 0 ? 64 : room_;
    while (wanted < room)
        wanted *= 2;
    auto *grown = static_cast<WSockSet *>(std::realloc(set_, WSOCK_SET_BYTES(wanted)));
    if (grown == nullptr)
        return false;
    if (set_ == nullptr)
        grown->count = 0;
    set_ = grown;
    room_ = wanted;
    return true;
}

bool SocketSet::copyFrom(const SocketSet &other) {
    unsigned long n = other.count();
    if (!reserve(n)) {
        clear();
        return false;
    }
    set_->count = n;
    if (n > 0)
        std::memcpy(set_->sockets, other.set_->sockets, n * sizeof(long));
    return true;
}

namespace {

SocketList &listOf(int list) {
    return engine.lists[list - 1];
}

SocketRecord *takeRecord(SocketList &l) {
    if (l.freeRecords == nullptr) {
        auto *block = static_cast<RecordBlock *>(VEQMalloc(sizeof(RecordBlock)));
        if (block == nullptr)
            return nullptr;
        block->next = l.blocks;
        l.blocks = block;
        for (size_t i = kBlockRecords; i-- > 0;) {
            block->records[i] = SocketRecord{};
            block->records[i].spare = l.freeRecords;
            l.freeRecords = &block->records[i];
        }
    }
    SocketRecord *r = l.freeRecords;
    l.freeRecords = r->spare;
    r->spare = nullptr;
    return r;
}

void unlinkRecord(SocketList &l, SocketRecord *r) {
    (r->prev != nullptr ? r->prev->next : l.head) = r->next;
    (r->next != nullptr ? r->next->prev : l.tail) = r->prev;
    *r = SocketRecord{};
    r->spare = l.freeRecords;
    l.freeRecords = r;
}

// Unlinks the records that died while walks were under way.
void reapDead() {
    std::lock_guard<std::mutex> hold(engine.setsLock);
    for (SocketList &l : engine.lists) {
        SocketRecord *r = l.pending;
        l.pending = nullptr;
        while (r != nullptr) {
            SocketRecord *next = r->spare;
            unlinkRecord(l, r);
            r = next;
        }
    }
}

int addRecord(Sockets *sockets, long socket, emCallback callback, void *argument, int list) {
    SocketList &l = listOf(list);
    std::lock_guard<std::mutex> hold(engine.setsLock);
    SocketRecord *r = takeRecord(l);
    if (r == nullptr)
        return -1;
    *r = SocketRecord{sockets, socket, callback, argument, l.tail, nullptr, nullptr, true};
    (l.tail != nullptr ? l.tail->next : l.head) = r;
    l.tail = r;
    ++l.count;
    return 0;
}

void removeRecord(long socket, int list) {
    SocketList &l = listOf(list);
    std::lock_guard<std::mutex> hold(engine.setsLock);
    SocketRecord *r = l.head;
    while (r != nullptr && !(r->live && r->socket == socket))
        r = r->next;
    if (r == nullptr)
        return;
    --l.count;
    if (engine.dispatching == 0) {
        unlinkRecord(l, r);
        return;
    }
    r->live = false;
    r->callback = nullptr;
    r->spare = l.pending;
    l.pending = r;
}

void freeBlocks(SocketList &l) {
    RecordBlock *b = l.blocks;
    while (b != nullptr) {
        RecordBlock *next = b->next;
        VEQFree(b);
        b = next;
    }
    l = SocketList{};
}

// The wake datagrams are read and dropped, however many have come.
void emDrainWake(void *) {
    veqExceptionFree(&engine.env);
    char bytes[4];
    while (engine.sockets->recv(&engine.env, engine.wakeReceive, bytes, sizeof bytes, 0) > 0) {
    }
    veqExceptionFree(&engine.env);
}

// Fills the three sets from the lists, head to tail (sets lock held); the
// number of sockets in them.
long fillSets(SetTriple &wanted) {
    long total = 0;
    for (int i = 0; i < 3; ++i) {
        SocketSet &set = wanted.sets[i];
        SocketList &l = engine.lists[i];
        set.clear();
        if (!set.reserve(size_t(l.count)))
            continue;
        WSockSet *s = set.get();
        for (SocketRecord *r = l.head; r != nullptr; r = r->next)
            if (r->live)
                s->sockets[s->count++] = r->socket;
        total += long(s->count);
    }
    return total;
}

// One select over every listed socket, with the time limit given (NULL:
// none); what it found ready becomes the ready sets. The number of ready
// sockets, 0 when none or the select failed.
long selectInto(SetTriple &wanted, Environment *env, VEQSTimeval *limit) {
    long total;
    {
        std::lock_guard<std::mutex> hold(engine.setsLock);
        total = fillSets(wanted);
    }
    if (total == 0)
        return 0;
    long ready = engine.sockets->select(env, total + 1, wanted.sets[0].get(), wanted.sets[1].get(),
                                        wanted.sets[2].get(), limit);
    veqExceptionFree(env);
    std::lock_guard<std::mutex> hold(engine.setsLock);
    for (int i = 0; i < 3; ++i)
        engine.ready.sets[i].swap(wanted.sets[i]);
    return ready > 0 ? ready : 0;
}

void emSelectThread(void *) {
    Environment *env = static_cast<Environment *>(VEQCalloc(1, sizeof(Environment)));
    Environment fallback{};
    if (env == nullptr)
        env = &fallback;
    SetTriple wanted;
    for (;;) {
        veqWaitEvent(engine.selectRequest);
        if (engine.selectStop.load())
            break;
        selectInto(wanted, env, nullptr);
        setEvent(emSelectDonePosition);
    }
    veqExceptionFree(env);
    if (env != &fallback)
        VEQFree(env);
}

void closeWakePair(Environment *env) {
    if (engine.wakeReceive >= 0)
        engine.sockets->close(env, engine.wakeReceive);
    if (engine.wakeSend >= 0)
        engine.sockets->close(env, engine.wakeSend);
    engine.wakeReceive = engine.wakeSend = -1;
}

void freeEngineSockets() {
    if (engine.sockets != nullptr && veqIsObj(engine.sockets))
        engine.sockets->veqFree();
    engine.sockets = nullptr;
}

// The engine's own Sockets object, the wake pair in the read list, the
// select thread. -1 (nothing kept) when one of them cannot be had.
int emStartSelect() {
    if (engine.sockets != nullptr)
        return 0;
    VEQClass *cls = SocketsNewClass(Sockets_MajorVersion, Sockets_MinorVersion);
    engine.sockets = cls != nullptr ? static_cast<Sockets *>(cls->veqNew()) : nullptr;
    if (engine.sockets == nullptr)
        return -1;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        freeEngineSockets();
        return -1;
    }
    engine.wakeReceive = pair[0];
    engine.wakeSend = pair[1];
    if (addRecord(engine.sockets, engine.wakeReceive, emDrainWake, nullptr, emReadList) != 0) {
        closeWakePair(&engine.env);
        freeEngineSockets();
        return -1;
    }
    engine.selectStop.store(false);
    if (VEQStartThread(&engine.selectThread, emSelectThread, nullptr, 0, 8192) != 0) {
        removeRecord(engine.wakeReceive, emReadList);
        closeWakePair(&engine.env);
        freeEngineSockets();
        return -1;
    }
    engine.selectStarts.fetch_add(1);
    return 0;
}

} // namespace

bool selectMachineryExists() {
    return engine.sockets != nullptr && engine.selectThread != 0;
}

void requestSelect() {
    veqSignalEvent(engine.selectRequest);
    engine.selectOutstanding = true;
}

// Runs on the loop's thread while the select thread waits for a request,
// so the two never select at once.
bool socketsReadyNow() {
    VEQSTimeval none{0, 0};
    return selectInto(engine.polled, &engine.env, &none) > 0;
}

// The select thread is either in its select, which the datagram ends, or
// about to start it with the datagram already waiting.
void stopSelect() {
    char wake[4] = {'w', 'a', 'k', 'e'};
    engine.sockets->send(&engine.env, engine.wakeSend, wake, sizeof wake, 0);
    veqExceptionFree(&engine.env);
    pollfd done{engine.handles[emSelectDonePosition], POLLIN, 0};
    while (::poll(&done, 1, -1) < 0 && errno == EINTR) {
    }
    resetEvent(emSelectDonePosition);
    engine.selectOutstanding = false;
}

void endOutstandingSelect() {
    if (engine.selectOutstanding && selectMachineryExists())
        stopSelect();
    engine.selectOutstanding = false;
}

namespace {

// Before the lists change under a select still running, it ends, and what
// it found is forgotten: a socket it saw may be gone and its number taken
// again by the time the loop would dispatch. Sockets that are ready stay
// so, and the loop's next look finds them.
void endSelectBeforeChange() {
    if (!engine.selectOutstanding)
        return;
    endOutstandingSelect();
    std::lock_guard<std::mutex> hold(engine.setsLock);
    for (SocketSet &s : engine.ready.sets)
        s.clear();
}

} // namespace

// Whether a socket is in a ready set, asked once per record of a list: a
// set of a few sockets is searched, a larger one sorted once and bisected.
class ReadyLookup {
public:
    explicit ReadyLookup(const WSockSet *set) : set_(set) {
        if (set->count > kScanned) {
            sorted_.assign(set->sockets, set->sockets + set->count);
            std::sort(sorted_.begin(), sorted_.end());
        }
    }
    bool contains(long socket) const {
        if (sorted_.empty()) {
            for (unsigned long i = 0; i < set_->count; ++i)
                if (set_->sockets[i] == socket)
                    return true;
            return false;
        }
        return std::binary_search(sorted_.begin(), sorted_.end(), socket);
    }

private:
    static constexpr unsigned long kScanned = 8;
    const WSockSet *set_;
    std::vector<long> sorted_;
};

// Each walk reads its own copy of the ready sets: a callback may run a
// cycle inside it, whose select writes them anew.
void emDispatchSockets() {
    constexpr unsigned kLevels = sizeof engine.scratch / sizeof engine.scratch[0];
    SetTriple deeper;
    SetTriple &mine = engine.dispatching < kLevels ? engine.scratch[engine.dispatching] : deeper;
    {
        std::lock_guard<std::mutex> hold(engine.setsLock);
        for (int i = 0; i < 3; ++i)
            mine.sets[i].copyFrom(engine.ready.sets[i]);
        for (SocketSet &s : engine.ready.sets)
            s.clear();
    }
    ++engine.dispatching;
    for (int i = 0; i < 3; ++i) {
        WSockSet *ready = mine.sets[i].get();
        if (ready == nullptr || ready->count == 0)
            continue;
        ReadyLookup lookup(ready);
        SocketList &l = engine.lists[i];
        SocketRecord *last = l.tail;
        for (SocketRecord *r = l.head; r != nullptr; r = r->next) {
            if (r->live && r->callback != nullptr && lookup.contains(r->socket))
                r->callback(r->argument);
            if (r == last)
                break;
        }
    }
    if (--engine.dispatching == 0)
        reapDead();
}

void stopSelectThread() {
    if (engine.selectThread != 0) {
        engine.selectStop.store(true);
        veqSignalEvent(engine.selectRequest);
        Environment env{};
        char wake[4] = {'s', 't', 'o', 'p'};
        engine.sockets->send(&env, engine.wakeSend, wake, sizeof wake, 0);
        VEQThreadJoin(engine.selectThread, nullptr);
        engine.selectThread = 0;
        engine.selectOutstanding = false;
        closeWakePair(&env);
        veqExceptionFree(&env);
    }
    freeEngineSockets();
    engine.selectNotStarted = true;
}

void clearSocketLists() {
    std::lock_guard<std::mutex> hold(engine.setsLock);
    for (SocketList &l : engine.lists)
        freeBlocks(l);
    for (SocketSet &s : engine.ready.sets)
        s.clear();
    engine.dispatching = 0;
}

} // namespace veqdem

using namespace veqdem;

int emSocketListUpdate(Sockets *sockets, long socket, emCallback callback, void *argument, int list) {
    if (list < emReadList || list > emExceptList)
        return -1;
    endSelectBeforeChange();
    if (callback == nullptr) {
        removeRecord(socket, list);
        return 0;
    }
    if (engine.selectNotStarted) {
        if (emStartSelect() != 0)
            return emRefusedNoLoop;
        engine.selectNotStarted = false;
    }
    return addRecord(sockets, socket, callback, argument, list) == 0 ? 0 : emRefusedNoMemory;
}

long emSocketCount(int list) {
    if (list < emReadList || list > emExceptList)
        return 0;
    std::lock_guard<std::mutex> hold(engine.setsLock);
    return engine.lists[list - 1].count;
}

long emSelectStarts() {
    return engine.selectStarts.load();
}
