// Solo in C++.
#define VEQ_Module_single_Source
#include "single.xih"

#include "singleapi.h"

// Atomic so creations and destructions in several threads are all counted.
std::atomic<long> soloInits{0};
std::atomic<long> soloDestructs{0};
long claimedFrees = 0;

VEQ_Scope void VEQLINK solo_veqDefaultInit(Solo *veqSelf, veqInitCtrl *ctrl)
{
    SoloData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Solo_BeginInitializer_veqDefaultInit;
    Solo_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    // Each initialisation starts the total at 0.
    veqThis->total = 0;
    ++soloInits;
}

VEQ_Scope void VEQLINK solo_veqDestruct(Solo *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    SoloData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Solo_BeginDestructor;
    (void)veqThis;
    ++soloDestructs;
    Solo_EndDestructor;
}

VEQ_Scope long VEQLINK solo_value(Solo *veqSelf)
{
    return SoloGetData(veqSelf)->total;
}

VEQ_Scope long VEQLINK solo_bump(Solo *veqSelf, long n)
{
    // Answers the new total: bump(5) then bump(2) gives 7.
    return SoloGetData(veqSelf)->total += n;
}

// Takes the first call of veqFree and passes each call on.
static void VEQLINK claimedFree(VEQObject *object)
{
    // The class is taken to be a FreeClaimer without a check; its data holds the veqFree procedure
    // that followed this one.
    auto *claimer = static_cast<FreeClaimer *>(object->veqGetClass());
    ++claimedFrees;
    // Each release is counted, then passed on to the stored procedure.
    reinterpret_cast<void(VEQLINK *)(VEQObject *)>(*FreeClaimerGetData(claimer)->freeNext)(object);
}

VEQ_Scope void VEQLINK freeclaimer_veqInitMIClass(FreeClaimer *veqSelf, long inherit_vars, string className,
                                                  veqClasses *parentClasses, long dataSize, long dataAlignment,
                                                  long maxStaticMethods, long majorVersion, long minorVersion)
{
    // Static because its address is the method id and must stay valid after initialisation.
    static char *freeText = const_cast<char *>("veqFree");
    // The parent initialisation comes first; then the request for veqFree's first call is made,
    // and satisfying it fills freeNext.
    FreeClaimer_parent_VEQMCooperative_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses, dataSize,
                                                      dataAlignment, maxStaticMethods, majorVersion, minorVersion);
    veqSelf->veqmRequestFirstCooperativeMethodCall(&freeText, reinterpret_cast<veqMethodPtr>(claimedFree),
                                                   &FreeClaimerGetData(veqSelf)->freeNext);
    veqSelf->veqmSatisfyRequests();
}

VEQ_Scope void VEQLINK contested_veqInitMIClass(Contested *veqSelf, long inherit_vars, string className,
                                                veqClasses *parentClasses, long dataSize, long dataAlignment,
                                                long maxStaticMethods, long majorVersion, long minorVersion)
{
    // Hands every argument unchanged to the parents' initialisation and adds nothing of its own.
    Contested_parents_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses, dataSize, dataAlignment,
                                     maxStaticMethods, majorVersion, minorVersion);
}
