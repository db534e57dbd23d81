// ExceptionDef, the record of one exception: a private TypeCode copy that
// is replaced only by a different type, stored in the variable record. Its
// description is a block of its own, independent of the definition.

#define VEQ_SourceUnit "excptdef"
#define ExceptionDef_Class_Source
#include "excptdef.xih"

#include "irdescribe.h"

#include "veqtc.h"

namespace {

// Every method here except veqDefaultInit and veqDumpSelf sends its debug message through this
// helper, with the class name fixed as ExceptionDef.
void trace(const char *method) { ExceptionDefMethodDebug("ExceptionDef", method); }

} // namespace

VEQ_Scope void VEQLINK excp_veqDefaultInit(ExceptionDef *veqSelf, veqInitCtrl *ctrl)
{
    ExceptionDefData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    ExceptionDefMethodDebug("ExceptionDef", "veqDefaultInit");
    ExceptionDef_BeginInitializer_veqDefaultInit;
    ExceptionDef_Init_Contained_veqDefaultInit(veqSelf, ctrl);
    // The record starts without a type, so an object made by veqNew alone has none until _set_type
    // stores one.
    veqThis->type = nullptr;
}

VEQ_Scope void VEQLINK excp_veqDestruct(ExceptionDef *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    ExceptionDefData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("excp_veqDestruct");
    ExceptionDef_BeginDestructor;
    // This releases the private copy held in the field, which is passed by address as in
    // irReplaceType and irReadType.
    irFreeType(&veqThis->type);
    ExceptionDef_EndDestructor;
}

VEQ_Scope TypeCode VEQLINK excp__get_type(ExceptionDef *veqSelf, Environment *)
{
    trace("excp__get_type");
    // The stored TypeCode itself is returned, and it stays owned by the record, which frees it in
    // the destructor.
    return ExceptionDefGetData(veqSelf)->type;
}

VEQ_Scope void VEQLINK excp__set_type(ExceptionDef *veqSelf, Environment *ev, TypeCode type)
{
    trace("excp__set_type");
    IRCritical critical;
    // The variable record is marked for saving only when irReplaceType reports a replacement, so
    // setting an equal type changes nothing that needs saving.
    if (irReplaceType(&ExceptionDefGetData(veqSelf)->type, type))
        veqSelf->variableDirty(ev);
}

VEQ_Scope ExceptionDef *VEQLINK excp_createExceptionDef(Environment *ev, Container *container, string name,
                                                        TypeCode type, Contained_veqModifierList *modifiers)
{
    trace("excp_createExceptionDef");
    auto *made =
        irAs<ExceptionDef>(ExceptionDefNewClass(ExceptionDef_MajorVersion, ExceptionDef_MinorVersion)->veqNew());
    // The type and modifiers are set before irPlaceNew places the object in the container under
    // its name, and a failed creation answers null before any of them.
    if (!made)
        return nullptr;
    made->_set_type(ev, type);
    if (modifiers)
        made->_set_veqModifiers(ev, modifiers);
    return irAs<ExceptionDef>(irPlaceNew(ev, made, container, name));
}

// The record, its three texts and a copy of the type in one block, which
// one VEQFree releases; without a type the copy is of the null TypeCode.
VEQ_Scope Contained_Description VEQLINK excp_describe(ExceptionDef *veqSelf, Environment *ev)
{
    trace("excp_describe");
    IRCritical critical;
    // The four fields are read under one critical section, so they come from a single state of the
    // definition.
    ExceptionDef_ExceptionDescription source = {veqSelf->_get_name(ev), veqSelf->_get_id(ev),
                                                veqSelf->_get_defined_in(ev), veqSelf->_get_type(ev)};
    return irDescribeInBlock(ev, TC_ExceptionDescription, source, irCopyExceptionDescription);
}

VEQ_Scope long VEQLINK excp_getVariablePersistentSize(ExceptionDef *veqSelf, Environment *ev)
{
    trace("excp_getVariablePersistentSize");
    // This size must match what putDataInVariableBuf writes: the parent Contained part first, then
    // the type's buffer form.
    return ExceptionDef_parent_Contained_getVariablePersistentSize(veqSelf, ev) +
           getTypeCodeBufSize(ExceptionDefGetData(veqSelf)->type);
}

VEQ_Scope string VEQLINK excp_putDataInVariableBuf(ExceptionDef *veqSelf, Environment *ev, string buffer)
{
    trace("excp_putDataInVariableBuf");
    // The order is the parent part, then the type, and getDataFromVariableBuf reads them back in
    // the same order.
    buffer = ExceptionDef_parent_Contained_putDataInVariableBuf(veqSelf, ev, buffer);
    return putTypeCodeInBuf(buffer, ExceptionDefGetData(veqSelf)->type);
}

VEQ_Scope string VEQLINK excp_getDataFromVariableBuf(ExceptionDef *veqSelf, Environment *ev, string buffer, string end)
{
    trace("excp_getDataFromVariableBuf");
    buffer = ExceptionDef_parent_Contained_getDataFromVariableBuf(veqSelf, ev, buffer, end);
    // The type read from the buffer goes straight into the field, and the position after it is
    // returned.
    return irReadType(buffer, end, &ExceptionDefGetData(veqSelf)->type);
}

VEQ_Scope void VEQLINK excp_veqDumpSelf(ExceptionDef *veqSelf, long level)
{
    // Each level indents two spaces, and the digit shown is (level+1)%10, so level 3 gives 6
    // spaces and "4", and level 9 gives "0".
    veqPrintf("\n%*s", static_cast<int>(level * 2), "");
    veqPrintf("%d ExceptionDef ", static_cast<int>((level + 1) % 10));
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK excp_veqDumpSelfInt(ExceptionDef *veqSelf, long level)
{
    trace("excp_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    ExceptionDef_parent_Contained_veqDumpSelfInt(veqSelf, level);
    // The type line is left out for this object when irIsSuppressed reports it under the private
    // environment.
    if (!irIsSuppressed(env.get(), veqSelf))
        irDumpType("type:   ", ExceptionDefGetData(veqSelf)->type, level);
}
