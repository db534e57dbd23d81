// Interoperation with another ORB: a program made with its IDL compiler
// reads the in-arguments that a plan marshalled into an encapsulation
// (structs, sequences, strings, a union on its default branch, an enum,
// doubles, an array and a nil reference) and answers out-values that the
// plan demarshals equal.
#include "interp_support.h"

#include "interop.xh"
#include "veqd.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#ifdef VEQD_INTEROP_PEER

// Gives the spawned peer the test's own environment, edited below.
extern char **environ;

using dcommtest::clean;
using namespace interptest;

namespace {

// Writes bytes unchanged; the peer reads the file as one encapsulation.
void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A missing file gives empty Bytes.
Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The peer's exit status.
int runPeer(const std::string &in, const std::string &out) {
    // Copies the environment without any ASAN_OPTIONS entry, so that exactly one is passed on.
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.emplace_back(*e);
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0"); // the other ORB's own blocks are its business
    // envp points into the strings of env, so env must stay alive until posix_spawn returns.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The peer expects exactly two arguments, the input and the output file; any other count makes
    // it exit with 2.
    char *argv[] = {const_cast<char *>(VEQD_INTEROP_PEER), const_cast<char *>(in.c_str()),
                    const_cast<char *>(out.c_str()), nullptr};
    pid_t pid = 0;
    // A spawn failure gives -1, which no exit of the peer can produce.
    if (posix_spawn(&pid, VEQD_INTEROP_PEER, nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A peer ended by a signal also gives -1, so only a clean exit with 0 passes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(E2EPlanInterop, TheOtherOrbReadsOurArgumentsAndWeReadItsResults) {
    Environment ev{};
    ASSERT_TRUE(startCore(&ev));
    // The class is made only when no earlier test has made it.
    if (_Interop_Peer == nullptr)
        Interop_PeerNewClass(Interop_Peer_MajorVersion, Interop_Peer_MinorVersion);
    auto *peer = new Interop_Peer;
    const unsigned char *plan = planOf(peer, "take");
    ASSERT_NE(plan, nullptr);

    // These in-values are the exact ones the peer checks; changing one here needs the same change
    // in the peer.
    Interop_Point p{-12, 2.5, const_cast<char *>("point")};
    Interop_Point items[] = {{1, 0.5, const_cast<char *>("a")}, {2, -1.0, const_cast<char *>("")}};
    Interop_Points ps{2, 2, items};
    // Discriminator 1 selects the n branch; other uses 7, which the peer reads through the default
    // branch d.
    Interop_Pick u{};
    u._d = 1;
    u._u.n = 42;
    Interop_Pick other{};
    other._d = 7;
    other._u.d = 3.25;
    Interop_Row r = {7, -8, 9};
    Interop_Point po{};
    Interop_Points pso{};
    char *so = nullptr;
    Interop_Pick uo{};
    Interop_Shade eo = 0;
    double dout = 0;
    Interop_Row ro = {};
    Environment cev{};
    ArgList a;
    // The order follows take's plan: target and Environment, then the in-arguments; e goes as a
    // long and d as a double; the array r and the nil reference go as pointers; the out pointers
    // follow.
    a.pointer(peer).pointer(&cev).pointer(&p).pointer(&ps).pointer("hello, peer").pointer(&u).pointer(&other);
    a.number(Interop_bright).real(-6.125).pointer(r).pointer(nullptr);
    a.pointer(&po).pointer(&pso).pointer(&so).pointer(&uo).pointer(&eo).pointer(&dout).pointer(ro);
    Lists lists;
    // lists hold the storage made while marshalling; it is flushed when lists goes out of scope at
    // the end of the test.
    Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);

    // mkdtemp fills in the XXXXXX with a unique name; both files and the directory are removed
    // once the reply is read.
    char dir[] = "/tmp/veqd-interop-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    writeFile(in, request.bytes);
    ASSERT_EQ(runPeer(in, out), 0);
    Bytes reply = readFile(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);

    // The same plan and the same ArgList are used again; list() rebuilds the va_list, so the out
    // pointers in a receive the peer's values.
    ASSERT_EQ(clientReceive(plan, reply, a, nullptr, &cev, 1, &ev), 0);
    EXPECT_EQ(po.x, 99);
    EXPECT_EQ(po.y, -0.75);
    EXPECT_STREQ(po.label, "back");
    ASSERT_EQ(pso._length, 1u);
    EXPECT_EQ(pso._buffer[0].x, 3);
    EXPECT_STREQ(pso._buffer[0].label, "c");
    EXPECT_STREQ(so, "from the peer");
    EXPECT_EQ(uo._d, 2);
    EXPECT_STREQ(uo._u.s, "union text");
    EXPECT_EQ(eo, Interop_light);
    EXPECT_EQ(dout, 1e-3);
    EXPECT_EQ(ro[0], -1);
    EXPECT_EQ(ro[2], 1);
    // Every out string and buffer was allocated while demarshalling and is released with VEQFree;
    // uo._u.s is freed because discriminator 2 selects s.
    VEQFree(po.label);
    VEQFree(pso._buffer[0].label);
    VEQFree(pso._buffer);
    VEQFree(so);
    VEQFree(uo._u.s);
    peer->veqFree();
    EXPECT_TRUE(clean(&ev));
}

} // namespace

#endif // VEQD_INTEROP_PEER
