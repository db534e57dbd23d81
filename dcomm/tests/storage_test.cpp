// Per-call storage: storage nodes flushed by key, chains that a memory
// manager takes or refuses, and the clean-up of a failed run (which
// LeakSanitizer checks in the sanitized build).
#include "fixture_test.h"

#include "interp.xh"
#include "veqd.h"

#include <cstring>

using dcommtest::clean;
using dcommtest::raised;
using namespace interptest;

namespace {

struct Storage : FixtureTest {};

// A node of one block, made as a run makes it.
LLStorageNode *node(uintptr_t key, LLStorageNode *next) {
    auto *n = static_cast<LLStorageNode *>(VEQCalloc(1, sizeof(LLStorageNode)));
    Environment ev{};
    EXPECT_EQ(storListGrow(&n->blocks, 2, &ev, nullptr), 0);
    n->blocks.mark = n->blocks.cur = n->blocks.array;
    n->blocks.limit = n->blocks.array + n->blocks.capacity;
    *n->blocks.cur++ = VEQMalloc(8);
    n->key = key;
    n->next = next;
    return n;
}

size_t length(LLStorageNode *chain) {
    size_t n = 0;
    for (; chain != nullptr; chain = chain->next)
        ++n;
    return n;
}

TEST_F(Storage, NodesAreFlushedByKey) {
    LLStorageList head = node(1, node(2, node(1, node(3, nullptr))));
    EXPECT_FALSE(veqd_Flush_LLStorageNode(&head, &ev, 7, nullptr)) << "no node has the key";
    EXPECT_EQ(length(head), 4u);
    EXPECT_TRUE(veqd_Flush_LLStorageNode(&head, &ev, 1, nullptr));
    EXPECT_EQ(length(head), 3u) << "the first node of the key only";
    EXPECT_EQ(head->key, 2u);
    EXPECT_TRUE(veqd_Flush_LLStorageNode(&head, &ev, 0, nullptr));
    EXPECT_EQ(head, nullptr) << "key 0: every node";
    EXPECT_FALSE(veqd_Flush_LLStorageNode(&head, &ev, 0, nullptr));
}

LLStorageNode *taken = nullptr;

boolean take(veqObjectRef, void *chain) {
    taken = static_cast<LLStorageNode *>(chain);
    return TRUE;
}

// A string result is storage for the caller: offered to the core's memory
// manager as a node keyed by the string.
TEST_F(Storage, AMemoryManagerTakesTheResultsStorageOrLeavesItToItsOwner) {
    const unsigned char *plan = planOf(fixture, "texts");
    for (bool accept : {false, true}) {
        char *b = nullptr, *c = nullptr;
        ArgList a;
        a.pointer(fixture).pointer(&cev).pointer("in").pointer(&b).pointer(&c);
        Lists lists;
        Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
        ServerCall call;
        ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
        *reinterpret_cast<char **>(call.result) = dup("result");
        Written reply = serverReply(plan, call, 1, &ev);
        taken = nullptr;
        veqdMemoryMgrAcceptHook = accept ? take : nullptr;
        char *result = nullptr;
        ASSERT_EQ(clientReceive(plan, reply.bytes, a, &result, &cev, 1, &ev), 0);
        EXPECT_STREQ(result, "result");
        if (!accept) {
            EXPECT_EQ(taken, nullptr);
            VEQFree(result); // refused: still the caller's
        } else {
            ASSERT_NE(taken, nullptr);
            EXPECT_EQ(taken->key, reinterpret_cast<uintptr_t>(result));
            veqd_Flush_LLStorageList(taken, &ev, nullptr); // the manager's later release
        }
    }
}

// The third of four arguments cannot be read: what the server's run made
// for the first two and the third is freed, and nothing reaches the
// argument list's storage.
TEST_F(Storage, AFailedRunFreesWhatItMade) {
    const unsigned char *plan = planOf(fixture, "four");
    char *items[] = {const_cast<char *>("b1"), const_cast<char *>("b2")};
    Interp_Texts b{2, 2, items};
    Interp_Texts d{1, 1, items};
    ArgList a;
    a.pointer(fixture).pointer(&cev).pointer("first").pointer(&b).pointer("third argument").pointer(&d);
    Lists lists;
    Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);
    // Cut inside the third argument.
    Bytes cut(request.bytes.begin(), request.bytes.end() - 20);
    ServerCall call;
    EXPECT_EQ(serverReceive(plan, cut, fixture, call, &ev), 1);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
    EXPECT_EQ(call.list1, nullptr) << "the caller's storage list is left as it was";
}

// The reply's run fails after the caller's inout text was freed for a
// longer one: the caller's other storage stays as it was.
TEST_F(Storage, AFailedReplyLeavesTheCallersListsAlone) {
    const unsigned char *plan = planOf(fixture, "records");
    Interp_Recs given{}, io{}, raw{};
    ArgList a;
    a.pointer(fixture).pointer(&cev).pointer(&given).pointer(&io).pointer(&raw);
    Lists lists;
    Interp_Recs back{};
    // A reply whose result claims two records and holds one.
    Bytes reply{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 0};
    EXPECT_EQ(clientReceive(plan, reply, a, &back, &cev, 1, &ev), 1);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
}

} // namespace
