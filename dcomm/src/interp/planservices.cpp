// The run-time host of the marshal-plan compiler: its services table
// (errors through the core, the kernel's memory, critical section and
// printing, the TypeCode library), the method source over a method
// description, and the lookup of a method's plan, built from the Interface
// Repository and kept with the class when the class carries none.
#define VEQ_SourceUnit "marshutl.c"
#include "interp.h"

#include "veqcls.xh"
#include "veqd.h"
#include "veqdesc.xh"
#include "veqdmarsh.h"
#include "raise.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Message number given to veqdError with the method name when a plan cannot be compiled.
constexpr long kMsgNoPlan = 521;

// Adapts the compiler's error callback to veqdError; the compiler's last argument is dropped and 0
// passed in its place.
void reportError(Environment *ev, const char *name, int32_t minor, int32_t completed, const char *module,
                 int32_t line, int32_t context1, int32_t context2, int32_t) {
    veqdError(ev, name, static_cast<unsigned long>(minor), static_cast<unsigned long>(completed), module, line,
              context1, context2, 0);
}

void *allocate(size_t size) {
    return VEQMalloc(size);
}

void release(void *block) {
    VEQFree(block);
}

// A NULL block is allocated afresh instead of reallocated.
void *reallocate(void *block, size_t size) {
    return block == nullptr ? VEQMalloc(size) : VEQRealloc(block, size);
}

void print(const char *format, ...) {
    va_list args;
    va_start(args, format);
    veqVprintf(format, args);
    va_end(args);
}

// ---- The method source over a VEQDesc -------------------------------------------------------

VEQDesc *descOf(CsrMethodSource *source) {
    // The host object is the description that veqdNewMethodSource stored.
    return static_cast<VEQDesc *>(source->hostObject);
}

// Owners: 1 caller, 2 object, else not stated.
unsigned char ownerOf(long owner) {
    // Example: owner 1 gives 0, owner 2 gives 1, and 0 or 5 gives 2.
    return owner == 1 ? 0 : owner == 2 ? 1 : 2;
}

// The count is written only when the description answers with status 0.
int exceptionCount(CsrMethodSource *source, int32_t *count) {
    long n = 0;
    int status = static_cast<int>(descOf(source)->vequtGetNumExns(&n));
    if (status == 0)
        *count = static_cast<int32_t>(n);
    return status;
}

int parameterCount(CsrMethodSource *source, int32_t *count) {
    long n = 0;
    int status = static_cast<int>(descOf(source)->vequtGetNumArgs(&n));
    if (status == 0)
        *count = static_cast<int32_t>(n);
    return status;
}

int resultInfo(CsrMethodSource *source, TypeCode *result, unsigned char *oneway) {
    TypeCode type = nullptr;
    long mode = 0;
    int status = static_cast<int>(descOf(source)->vequtGetRetInfo(&type, &mode));
    if (status == 0) {
        *result = type;
        *oneway = mode == 2 ? 1 : 0;
    }
    return status;
}

int parameterInfo(CsrMethodSource *source, unsigned short index, char **name, void **id, void **definedIn,
                  TypeCode *type, int32_t *direction) {
    char *idText = nullptr, *scope = nullptr;
    long mode = 0;
    // The id and scope are stored even when the status is non-zero.
    int status = static_cast<int>(descOf(source)->vequtGetArgInfo(index, name, &idText, &scope, type, &mode));
    *id = idText;
    *definedIn = scope;
    // Modes 1 to 3 become directions 0 to 2; any other mode leaves direction as the caller set it.
    if (mode >= 1 && mode <= 3)
        *direction = static_cast<int32_t>(mode - 1);
    return status;
}

int contextNames(CsrMethodSource *source, _IDL_SEQUENCE_string *names) {
    return static_cast<int>(descOf(source)->vequtGetContextIds(names));
}

int callStyle(CsrMethodSource *source, unsigned char *isOIDL) {
    long style = 0;
    int status = static_cast<int>(descOf(source)->vequtGetCallStyle(&style));
    if (status == 0)
        *isOIDL = style == 1 ? 1 : 0;
    return status;
}

int exceptionInfo(CsrMethodSource *source, unsigned short index, char **identifier, void **definedIn,
                  TypeCode *type) {
    char *scope = nullptr;
    int status = static_cast<int>(descOf(source)->vequtGetExnInfo(index, identifier, &scope, type));
    *definedIn = scope;
    return status;
}

unsigned char resultOwner(CsrMethodSource *source) {
    return ownerOf(descOf(source)->_get_vequtReturnResultOwner());
}

unsigned char parameterOwner(CsrMethodSource *source, unsigned short index) {
    return ownerOf(descOf(source)->vequtGetArgOwner(index));
}

char *modifier(CsrMethodSource *source, const char *name) {
    return descOf(source)->vequtGetOperationModifier(const_cast<char *>(name));
}

// Both plan hooks start as this no-op, so veqdGetMarshalPlan can call them unconditionally.
void noHook(VEQObject *, veqId) {}

// The method that serves "_is_a", and "_is_a" itself: ids over static
// text, asked about for every plan a call looks up, so that the question
// costs neither an allocation nor a guard.
char g_isAText[] = "_is_a";
// Each veqId here points at a cell that points at static text, so *method reads the name with no
// allocation.
char g_respondsToText[] = "veqRespondsTo";
char *g_isACell = g_isAText;
char *g_respondsToCell = g_respondsToText;
const veqId kIsA = &g_isACell;
const veqId kRespondsTo = &g_respondsToCell;

// Identity with kIsA is tested first; otherwise a leading '_' screens out most names before
// strcmp.
bool namesIsA(veqId method) {
    const char *text = *method;
    return method == kIsA || (text != nullptr && text[0] == '_' && std::strcmp(text, g_isAText) == 0);
}

const unsigned char *buildPlan(VEQClass *cls, Environment *ev, veqId method, veqId descriptor, StorFreeChain *pool);

} // namespace

// Hidden: the compiler carried by veqdcomm uses this table even when the
// compile-time carrier of the compiler lives in the same process.
extern "C" __attribute__((visibility("hidden"))) const CsrServices csrServices = {
    reportError, allocate,   release,      reallocate, veqStartCriticalSection, veqEndCriticalSection,
    print,       tcAlignment, tcPrint};

extern "C" {

// Called first in every veqdGetMarshalPlan, before its argument checks, so a hook can see a NULL
// target or method.
void (*veqdClientPlanHook)(VEQObject *target, veqId method) = noHook;
void (*veqdServerPlanHook)(VEQObject *target, veqId method) = noHook;

CsrMethodSource *veqdNewMethodSource(VEQObject *description, char *methodName) {
    // Zeroed, so every member not set below is NULL; the caller frees the source with VEQFree, as
    // buildPlan does.
    auto *source = static_cast<CsrMethodSource *>(VEQCalloc(1, sizeof(CsrMethodSource)));
    if (source == nullptr)
        return nullptr;
    source->hostObject = description;
    // The name is kept as the pointer given, so it must outlive the source.
    source->methodName = methodName;
    source->exceptionCount = exceptionCount;
    source->parameterCount = parameterCount;
    source->resultInfo = resultInfo;
    source->parameterInfo = parameterInfo;
    source->contextNames = contextNames;
    source->callStyle = callStyle;
    source->exceptionInfo = exceptionInfo;
    source->resultOwner = resultOwner;
    source->parameterOwner = parameterOwner;
    source->modifier = modifier;
    return source;
}

const unsigned char *veqdGetMarshalPlan(VEQObject *target, Environment *ev, veqId method, unsigned char server,
                                        StorFreeChain *pool) {
    (server ? veqdServerPlanHook : veqdClientPlanHook)(target, method);
    if (target == nullptr || method == nullptr) {
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return nullptr;
    }
    // "_is_a" is answered with the plan of veqRespondsTo.
    if (namesIsA(method))
        method = kRespondsTo;
    VEQClass *cls = target->veqGetClass();
    // A plan already kept with the class is returned without building.
    if (auto *stored = static_cast<const unsigned char *>(cls->veqGetMethodPlan(method)))
        return stored;
    veqId descriptor = cls->veqGetMethodDescriptor(method);
    if (descriptor == nullptr) {
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return nullptr;
    }
    const unsigned char *plan = buildPlan(cls, ev, method, descriptor, pool);
    // The descriptor id is freed once the plan is built or has failed.
    VEQFree(descriptor);
    return plan;
}

} // extern "C"

namespace {

// Builds the plan of method from its description in the Interface
// Repository (descriptor) and keeps it with the class; NULL with the error
// in ev.
const unsigned char *buildPlan(VEQClass *cls, Environment *ev, veqId method, veqId descriptor, StorFreeChain *pool) {
    char *descriptorName = veqStringFromId(descriptor);
    char *methodName = veqStringFromId(method);
    if (veqdCommDebugFlag & 0x10)
        veqPrintf("Building %s Marshal Plan\n", methodName);

    // The VEQDesc class is created on first use.
    if (_VEQDesc == nullptr)
        VEQDescNewClass(2, 1);
    auto *desc = _VEQDesc != nullptr ? static_cast<VEQDesc *>(_VEQDesc->veqNew()) : nullptr;
    if (desc == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", 30001);
        return nullptr;
    }
    // A description that cannot be set for this method is reported as INTF_REPOS.
    if (desc->vequtSetVeqDesc2(descriptorName, methodName) != 0) {
        DCOMM_RAISE(ev, "INTF_REPOS", kNoPlan);
        desc->veqFree();
        return nullptr;
    }
    CsrMethodSource *source = veqdNewMethodSource(desc, methodName);
    CsrCompiled *compiled = nullptr;
    // minor keeps CSR_VOID_VALUE when no source could be made, and the compiler can return it as
    // well; below it is reported as CSR_BAD_TYPECODE.
    int32_t minor = CSR_VOID_VALUE;
    if (source != nullptr)
        minor = csrCompileMethod(source, ev, pool, &compiled);
    else
        DCOMM_RAISE(ev, "NO_MEMORY", 30001);
    // The description and source are freed before either outcome is checked, so neither outlives
    // this call.
    desc->veqFree();
    VEQFree(source);
    if (source == nullptr)
        return nullptr;
    if (minor != 0) {
        // The compiler's error in ev is replaced by a MARSHAL error naming the method.
        veqExceptionFree(ev);
        veqdError(ev, "MARSHAL", minor == CSR_VOID_VALUE ? CSR_BAD_TYPECODE : static_cast<unsigned long>(minor),
                  VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, kMsgNoPlan, 0, TC_string, &methodName, 0);
        return nullptr;
    }
    if (veqdCommDebugFlag & 0x10) {
        veqPrintf("Marshal Plan: ");
        std::fflush(stdout);
        csrPrintPlan(compiled, stdout);
    }
    const unsigned char *plan = csrFinalizePlan(compiled, 0);
    // The compiled form is freed here only when finalizing fails.
    if (plan == nullptr) {
        csrFreeCompiled(compiled);
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return nullptr;
    }
    // The last argument is 1 when the CSR_ISMPLAN bit of the plan's first byte is clear, 0 when it
    // is set.
    cls->veqSetMethodPlan(method, const_cast<unsigned char *>(plan), (plan[0] & CSR_ISMPLAN) == 0 ? 1 : 0);
    return plan;
}

} // namespace
