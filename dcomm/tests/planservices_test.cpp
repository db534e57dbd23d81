// The plan services: plans from the class, plans built once from the
// Interface Repository and kept with the class, "_is_a" served by the plan
// of veqRespondsTo, the refusal of a method nobody describes, and the
// compiler carried by veqdcomm beside the one carried by veqmplan in one
// process, each with its own services.
#include "fixture_test.h"

#include "interp.xh"
#include "stranger.xh"
#include "veqcls.xh"
#include "veqd.h"

#include <dlfcn.h>

#include <cstdlib>

using dcommtest::clean;
using dcommtest::printed;
using dcommtest::raised;
using namespace interptest;

namespace {

#ifdef DCOMM_INTERP_REPOSITORY
// The repository is found once per process, before any test asks for it.
const bool kRepositorySet = setenv("VEQIR", DCOMM_INTERP_REPOSITORY, 1) == 0;
#endif

struct PlanServices : FixtureTest {
    const unsigned char *plan(VEQObject *target, const char *method) {
        veqId id = veqIdFromString(method);
        const unsigned char *found = veqdGetMarshalPlan(target, &ev, id, 0, nullptr);
        VEQFree(id);
        return found;
    }
};

TEST_F(PlanServices, ACompiledInPlanIsServedAsItIs) {
    veqdCommDebugFlag = 0x10;
    const unsigned char *found = nullptr;
    std::string out = printed([&] { found = plan(fixture, "scalars"); });
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(out, "") << "no plan is built";
    veqId id = veqIdFromString("scalars");
    EXPECT_EQ(found, fixture->veqGetClass()->veqGetMethodPlan(id));
    VEQFree(id);
}

#ifdef DCOMM_INTERP_REPOSITORY
TEST_F(PlanServices, AMissingPlanIsBuiltFromTheRepositoryOnce) {
    veqdCommDebugFlag = 0x10;
    const unsigned char *first = nullptr;
    std::string out = printed([&] { first = plan(fixture, "noplan"); });
    ASSERT_NE(first, nullptr) << out;
    EXPECT_NE(out.find("Building noplan Marshal Plan\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Marshal Plan: "), std::string::npos);
    const unsigned char *second = nullptr;
    EXPECT_EQ(printed([&] { second = plan(fixture, "noplan"); }), "");
    EXPECT_EQ(second, first) << "kept with the class";

    // The plan built marshals as a compiled one would.
    char *y = nullptr;
    ArgList a;
    Environment cev{};
    a.pointer(fixture).pointer(&cev).number(12).pointer(&y);
    Lists lists;
    Written request = clientCall(first, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);
    EXPECT_EQ(words(request.bytes), (std::vector<uint32_t>{12}));
}

// "_is_a" is served by the plan of veqRespondsTo, whose id travels as its
// text through the id marshaler: built once from the repository, then kept
// with the class under veqRespondsTo's id.
TEST_F(PlanServices, IsAIsServedByRespondsTo) {
    veqdCommDebugFlag = 0x10;
    const unsigned char *first = nullptr;
    std::string out = printed([&] { first = plan(fixture, "_is_a"); });
    ASSERT_NE(first, nullptr) << out;
    EXPECT_NE(out.find("Building veqRespondsTo Marshal Plan\n"), std::string::npos) << out;
    veqId respondsTo = veqIdFromString("veqRespondsTo");
    EXPECT_EQ(fixture->veqGetClass()->veqGetMethodPlan(respondsTo), first);
    VEQFree(respondsTo);
    const unsigned char *again = nullptr, *direct = nullptr;
    EXPECT_EQ(printed([&] { again = plan(fixture, "_is_a"); direct = plan(fixture, "veqRespondsTo"); }), "");
    EXPECT_EQ(again, first);
    EXPECT_EQ(direct, first);

    // The id goes out as its text.
    veqId typeId = veqIdFromString("IDL:x:1.0");
    ArgList a;
    a.pointer(fixture).pointer(typeId);
    Lists lists;
    Written request = clientCall(first, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);
    const Bytes text{1, 0, 0, 0, 10, 0, 0, 0, 'I', 'D', 'L', ':', 'x', ':', '1', '.', '0', 0};
    EXPECT_EQ(request.bytes, text);
    VEQFree(typeId);
}
#endif

TEST_F(PlanServices, AMethodTheRepositoryDoesNotKnowHasNoPlan) {
    if (_Interp_Stranger == nullptr)
        Interp_StrangerNewClass(Interp_Stranger_MajorVersion, Interp_Stranger_MinorVersion);
    auto *stranger = new Interp_Stranger;
    EXPECT_EQ(plan(stranger, "unknown"), nullptr);
    EXPECT_TRUE(raised(&ev, "INTF_REPOS", 30016));
    // A method the class does not have at all has no descriptor.
    EXPECT_EQ(plan(stranger, "nothing"), nullptr);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));
    stranger->veqFree();
}

#ifdef VEQMPLAN_LIBRARY
// Both carriers of the compiler in one process: each compiles with its own
// services.
TEST_F(PlanServices, BothCarriersCompileInOneProcess) {
    using Compile = int32_t (*)(TypeCode, Environment *, unsigned char, unsigned char, StorFreeChain *,
                                CsrCompiled **);
    using Free = void (*)(CsrCompiled *);
    void *mplan = dlopen(VEQMPLAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(mplan, nullptr) << dlerror();
    void *comm = dlopen(VEQDCOMM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(comm, nullptr) << dlerror();
    auto viaPlanner = reinterpret_cast<Compile>(dlsym(mplan, "csrCompileTypeCode"));
    auto viaComm = reinterpret_cast<Compile>(dlsym(comm, "csrCompileTypeCode"));
    auto freePlanner = reinterpret_cast<Free>(dlsym(mplan, "csrFreeCompiled"));
    auto freeComm = reinterpret_cast<Free>(dlsym(comm, "csrFreeCompiled"));
    ASSERT_TRUE(viaPlanner && viaComm && freePlanner && freeComm);
    EXPECT_NE(reinterpret_cast<void *>(viaPlanner), reinterpret_cast<void *>(viaComm));

    // veqdcomm's compiler allocates through the kernel, veqmplan's through
    // the compiler support library.
    TypeCode tc = tcNew(tk_sequence, TC_long, 0);
    CsrCompiled *compiled = nullptr;
    size_t kernelBlocks = 0;
    {
        veqtest::KernelAllocations watch;
        ASSERT_EQ(viaComm(tc, &ev, 0, 0xC0, nullptr, &compiled), 0);
        kernelBlocks = watch.sizes().size();
    }
    EXPECT_GT(kernelBlocks, 0u);
    freeComm(compiled);
    {
        veqtest::KernelAllocations watch;
        ASSERT_EQ(viaPlanner(tc, &ev, 0, 0xC0, nullptr, &compiled), 0);
        EXPECT_EQ(watch.sizes().size(), 0u);
    }
    freePlanner(compiled);
    tcFree(tc, &ev);
    dlclose(comm);
    dlclose(mplan);
}
#endif

} // namespace
