// The three socket lists: records in blocks that keep their addresses,
// each record chained with the other records of its socket in its list,
// in the order of registration, so that what the wait set reports ready
// finds its records without a walk over the idle ones. The dispatch calls
// the read list's ready records, then the write list's, then the exception
// list's, each in the order they were registered.
//
// A dispatch may run callbacks that add and remove records: a removed
// record stays allocated, dead, until no dispatch is under way, and a
// dispatch calls only records listed before the wait that found them.
#include "enginestate.h"

#include <algorithm>
#include <climits>
#include <sys/epoll.h>

namespace veqdem {

constexpr size_t kBlockRecords = 64;

struct RecordBlock {
    RecordBlock *next;
    SocketRecord records[kBlockRecords];
};

namespace {

// What makes a reported socket ready for each list, as the sockets
// library's select reads readiness.
constexpr uint32_t kReadyFor[3] = {
    EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP,
    EPOLLOUT | EPOLLERR | EPOLLHUP,
    EPOLLPRI | EPOLLERR,
};

SocketList &listOf(int list) {
    return engine.lists[list - 1];
}

// A list without free records gets a block of them.
bool haveRecords(SocketList &l) {
    if (l.freeRecords != nullptr)
        return true;
    auto *block = static_cast<RecordBlock *>(VEQMalloc(sizeof(RecordBlock)));
    if (block == nullptr)
        return false;
    block->next = l.blocks;
    l.blocks = block;
    for (size_t i = kBlockRecords; i-- > 0;) {
        block->records[i] = SocketRecord{};
        block->records[i].next = l.freeRecords;
        l.freeRecords = &block->records[i];
    }
    return true;
}

SocketRecord *takeRecord(SocketList &l) {
    if (!haveRecords(l))
        return nullptr;
    SocketRecord *r = l.freeRecords;
    l.freeRecords = r->next;
    r->next = nullptr;
    return r;
}

void giveBack(SocketList &l, SocketRecord *r) {
    *r = SocketRecord{};
    r->next = l.freeRecords;
    l.freeRecords = r;
}

// The chain of a socket's records in a list.
SocketRecord **chainOf(SocketList &l, int list, long socket) {
    FdWatch *w = watchFor(socket, false);
    return w != nullptr ? &w->records[list - 1] : &l.unwatched;
}

void append(SocketRecord **chain, SocketRecord *r) {
    while (*chain != nullptr)
        chain = &(*chain)->next;
    *chain = r;
}

// Records that died while dispatches were under way go back to the free
// chain once none is.
void reapDead() {
    for (SocketList &l : engine.lists) {
        SocketRecord *r = l.pending;
        l.pending = nullptr;
        while (r != nullptr) {
            SocketRecord *next = r->next;
            giveBack(l, r);
            r = next;
        }
    }
}

int addRecord(Sockets *sockets, long socket, emCallback callback, void *argument, int list) {
    SocketList &l = listOf(list);
    SocketRecord *r = takeRecord(l);
    if (r == nullptr)
        return emRefusedNoMemory;
    FdWatch *w = watchFor(socket, true);
    bool watchable = socket >= 0 && socket < INT_MAX;
    if (watchable && w == nullptr) {
        giveBack(l, r);
        return emRefusedNoMemory;
    }
    *r = SocketRecord{sockets, socket, callback, argument, engine.nextOrder, nullptr, true};
    SocketRecord **chain = w != nullptr ? &w->records[list - 1] : &l.unwatched;
    append(chain, r);
    if (w != nullptr) {
        int refusal = applyWatch(int(socket));
        if (refusal != 0) {
            SocketRecord **link = chain;
            while (*link != r)
                link = &(*link)->next;
            *link = nullptr;
            giveBack(l, r);
            applyWatch(int(socket));
            return refusal;
        }
    }
    ++engine.nextOrder;
    ++l.count;
    return 0;
}

void removeRecord(long socket, int list) {
    SocketList &l = listOf(list);
    SocketRecord **chain = chainOf(l, list, socket);
    bool watched = chain != &l.unwatched;
    // The unwatched chain holds the records of every such number.
    while (*chain != nullptr && (*chain)->socket != socket)
        chain = &(*chain)->next;
    SocketRecord *r = *chain;
    if (r == nullptr)
        return;
    *chain = r->next;
    --l.count;
    if (watched)
        applyWatch(int(socket));
    if (engine.dispatching == 0) {
        giveBack(l, r);
        return;
    }
    r->live = false;
    r->callback = nullptr;
    r->next = l.pending;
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

} // namespace

namespace {

// Adds the socket's records of a list that the wait watched, in their
// order; false without memory.
bool gather(std::vector<SocketRecord *> &records, const SocketRecord *chain, uint64_t order) {
    for (const SocketRecord *r = chain; r != nullptr; r = r->next) {
        if (r->order >= order)
            continue;
        try {
            records.push_back(const_cast<SocketRecord *>(r));
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    return true;
}

bool earlier(const SocketRecord *a, const SocketRecord *b) {
    return a->order < b->order;
}

} // namespace

// The records of one socket in a list are chained in the order of their
// registration: only records of several sockets need sorting.
void dispatchSockets(Dispatch &d, uint64_t order) {
    if (d.sockets.empty())
        return;
    d.records.clear();
    if (d.sockets.size() == 1) {
        const ReadySocket &ready = d.sockets.front();
        for (int list = 0; list < 3; ++list)
            if ((ready.events & kReadyFor[list]) != 0)
                gather(d.records, ready.watch->records[list], order);
    } else {
        for (int list = 0; list < 3; ++list) {
            size_t first = d.records.size();
            for (const ReadySocket &ready : d.sockets)
                if ((ready.events & kReadyFor[list]) != 0 && !gather(d.records, ready.watch->records[list], order))
                    break;
            std::sort(d.records.begin() + long(first), d.records.end(), earlier);
        }
    }
    if (d.records.empty())
        return;
    ++engine.dispatching;
    for (SocketRecord *r : d.records)
        if (r->live && r->callback != nullptr)
            r->callback(r->argument);
    if (--engine.dispatching == 0)
        reapDead();
}

void clearSocketLists() {
    for (SocketList &l : engine.lists)
        freeBlocks(l);
    engine.dispatching = 0;
    engine.socketsStarted = false;
}

} // namespace veqdem

using namespace veqdem;

int emSocketListUpdate(Sockets *sockets, long socket, emCallback callback, void *argument, int list) {
    if (list < emReadList || list > emExceptList)
        return -1;
    if (callback == nullptr) {
        removeRecord(socket, list);
        return 0;
    }
    // The first registration gives every list its first block of records.
    if (!engine.socketsStarted) {
        for (SocketList &l : engine.lists)
            if (!haveRecords(l))
                return emRefusedNoMemory;
        engine.socketsStarted = true;
        engine.socketStarts.fetch_add(1);
    }
    return addRecord(sockets, socket, callback, argument, list);
}

long emSocketCount(int list) {
    if (list < emReadList || list > emExceptList)
        return 0;
    return engine.lists[list - 1].count;
}

long emSocketWatchStarts() {
    return engine.socketStarts.load();
}
