/* The cooperative fixtures in C: Thing's methods, the label Claimed
   overrides, M_Claim, which takes the first call of label and puts a
   procedure in front of other in each class it initialises, and the
   redispatched Plain, PlainSub and Relay. */
#define VEQ_Module_coop_Source
#include "coop.ih"

#include "metaapi.h"

#include <string.h>

/* Signatures used to call the next label and other procedures that M_Claim stores in its class
   data. */
typedef string VEQLINK LabelProc(Thing);
typedef long VEQLINK OtherProc(Thing, long);

char coopNotes[256];

/* Keeps one process-wide, semicolon-separated trail in coopNotes. */
static void noteCoop(const char *what)
{
    size_t used = strlen(coopNotes);
    /* A note that would not fit with its ';' and terminator is dropped whole, so once the buffer
       is nearly full later notes are lost. */
    if (used + strlen(what) + 2 < sizeof coopNotes) {
        strcat(coopNotes, what);
        strcat(coopNotes, ";");
    }
}

/* Asked of the kernel itself: a redispatched object's own veqGetClass
   would come back through veqDispatch. */
void *fixtureClassOf(void *object)
{
    /* Looks up VEQObject's own veqGetClass and calls it directly, so the class is found without
       going back through the object's redispatching. */
    return ((veqTD_VEQObject_veqGetClass)veqClassResolve(_VEQObject, VEQObjectClassData.veqGetClass))(
        (VEQObject)object);
}

static string VEQLINK claimLabel(Thing self)
{
    /* The object's class must be built by M_Claim; its data holds the label procedure that
       followed this one, whose answer is returned unchanged. */
    M_ClaimData *claim = M_ClaimGetData((VEQClass)fixtureClassOf(self));
    noteCoop("claim label");
    return ((LabelProc *)*claim->labelNext)(self);
}

static long VEQLINK claimOther(Thing self, long x)
{
    M_ClaimData *claim = M_ClaimGetData((VEQClass)fixtureClassOf(self));
    noteCoop("claim other");
    /* Adds 1 to what the next procedure answers; if that is thing_other, other(5) gives 6 + 1 = 7. */
    return ((OtherProc *)*claim->otherNext)(self, x) + 1;
}

VEQ_Scope void VEQLINK claim_veqInitMIClass(M_Claim veqSelf, long inherit_vars, string className,
                                            veqClasses *parentClasses, long dataSize, long dataAlignment,
                                            long maxStaticMethods, long majorVersion, long minorVersion)
{
    /* Static because a method id is the address of this pointer, which must outlive the call. */
    static char *labelName = "label";
    static char *otherName = "other";
    M_ClaimData *veqThis = M_ClaimGetData(veqSelf);
    /* The parent initialisation runs first, so the class exists before procedures are put in front
       of its methods. */
    M_Claim_parent_M_Coop_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses, dataSize,
                                         dataAlignment, maxStaticMethods, majorVersion, minorVersion);
    VEQMCooperative_veqmRequestFirstCooperativeMethodCall(veqSelf, &labelName, (veqMethodPtr)claimLabel,
                                                          &veqThis->labelNext);
    /* Satisfying the request is what fills labelNext with the procedure that claimLabel calls on. */
    VEQMCooperative_veqmSatisfyRequests(veqSelf);
    veqThis->otherNext = VEQMCooperative_veqmAddCooperativeMethod(veqSelf, &otherName, (veqMethodPtr)claimOther);
}

VEQ_Scope long VEQLINK thing_value(Thing veqSelf, long x)
{
    return 10 * x;
}

VEQ_Scope long VEQLINK thing_other(Thing veqSelf, long x)
{
    return x + 1;
}

VEQ_Scope string VEQLINK thing_label(Thing veqSelf)
{
    return "thing";
}

VEQ_Scope string VEQLINK claimed_label(Claimed veqSelf)
{
    return "claimed";
}

VEQ_Scope long VEQLINK plain_twice(Plain veqSelf, long x)
{
    return 2 * x;
}

VEQ_Scope string VEQLINK plain_word(Plain veqSelf)
{
    return "plain";
}

VEQ_Scope long VEQLINK plainsub_twice(PlainSub veqSelf, long x)
{
    /* One more than Plain's twice: twice(3) gives 6 + 1 = 7. */
    return PlainSub_parent_Plain_twice(veqSelf, x) + 1;
}

long coopRelayed;

VEQ_Scope boolean VEQLINK relay_veqDispatch(Relay veqSelf, veqToken *retValue, veqId methodId, va_list ap)
{
    /* Counts every redispatched call on a Relay before Plain's veqDispatch handles it. */
    coopRelayed += 1;
    return Relay_parent_Plain_veqDispatch(veqSelf, retValue, methodId, ap);
}
