// The collective fixtures in C++.
#define VEQ_Module_herd_Source
#include "herd.xih"

#include "herdapi.h"

#include <cstdio>

std::string herdNotes;
long shepherdDestructs = 0;
std::atomic<long> flockTouches{0};
std::atomic<long> flockTouchesOfDestroyed{0};

namespace {

// The state a Flock takes on destruction; initialisation stores 1.
constexpr long kDestroyed = 2;

void note(const char *text) {
    herdNotes += text;
}

} // namespace

// Called on a class object: notes its name and n, as "HerdA 9;".
VEQ_Scope void VEQLINK herdmeta_roll(HerdMeta *veqSelf, long n)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s %ld;", veqSelf->veqGetName(), n);
    note(text);
}

// Notes the class name, the tag and both arguments, as "HerdA:3(7,8);".
VEQ_Scope void VEQLINK herd_visit(Herd *veqSelf, long a, long b)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s:%ld(%ld,%ld);", veqSelf->veqGetClassName(), HerdGetData(veqSelf)->tag, a,
                  b);
    note(text);
}

VEQ_Scope void VEQLINK shepherd_veqDestruct(Shepherd *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    ShepherdData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    // veqThis, globalCtrl and myMask are declared for the begin and end macros.
    Shepherd_BeginDestructor;
    (void)veqThis;
    ++shepherdDestructs;
    Shepherd_EndDestructor;
}

VEQ_Scope long VEQLINK shepherd_value(Shepherd *)
{
    return 42;
}

// The state is read and written by threads that visit an object while
// another destroys it.
VEQ_Scope void VEQLINK flock_veqDefaultInit(Flock *veqSelf, veqInitCtrl *ctrl)
{
    FlockData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Flock_BeginInitializer_veqDefaultInit;
    Flock_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    // The release store pairs with the acquire load in flock_touch, so a toucher that reads a
    // state also sees what was written before it.
    __atomic_store_n(&veqThis->state, 1, __ATOMIC_RELEASE);
}

VEQ_Scope void VEQLINK flock_veqDestruct(Flock *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    FlockData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Flock_BeginDestructor;
    // Stored before the end macro runs, so any touch that reads this value is counted as a touch
    // of a destroyed object.
    __atomic_store_n(&veqThis->state, kDestroyed, __ATOMIC_RELEASE);
    Flock_EndDestructor;
}

VEQ_Scope void VEQLINK flock_touch(Flock *veqSelf)
{
    ++flockTouches;
    // The test expects this count to stay 0 in lock mode 1.
    if (__atomic_load_n(&FlockGetData(veqSelf)->state, __ATOMIC_ACQUIRE) == kDestroyed)
        ++flockTouchesOfDestroyed;
}
