// ParameterDef, the record of one parameter of an operation: its mode in
// the fixed record and a private TypeCode copy of its type in the variable
// record, each replaced only by a different one; its description is a
// block of its own, independent of the definition.

#define VEQ_SourceUnit "paramdef"
#define ParameterDef_Class_Source
#include "paramdef.xih"

#include "irdescribe.h"

#include "veqtc.h"

namespace {

void trace(const char *method) { ParameterDefMethodDebug("ParameterDef", method); }

} // namespace

VEQ_Scope void VEQLINK parm_veqDefaultInit(ParameterDef *veqSelf, veqInitCtrl *ctrl)
{
    ParameterDefData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    // A new parameter starts with no type and mode 0; the dump prints a mode name only for values
    // from ParameterDef_IN to ParameterDef_INOUT.
    ParameterDefMethodDebug("ParameterDef", "veqDefaultInit");
    ParameterDef_BeginInitializer_veqDefaultInit;
    ParameterDef_Init_Contained_veqDefaultInit(veqSelf, ctrl);
    veqThis->type = nullptr;
    veqThis->mode = 0;
}

VEQ_Scope void VEQLINK parm_veqDestruct(ParameterDef *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    ParameterDefData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("parm_veqDestruct");
    ParameterDef_BeginDestructor;
    irFreeType(&veqThis->type);
    ParameterDef_EndDestructor;
}

VEQ_Scope TypeCode VEQLINK parm__get_type(ParameterDef *veqSelf, Environment *)
{
    trace("parm__get_type");
    // Hands back the stored TypeCode pointer as held; no copy is made here.
    return ParameterDefGetData(veqSelf)->type;
}

VEQ_Scope void VEQLINK parm__set_type(ParameterDef *veqSelf, Environment *ev, TypeCode type)
{
    trace("parm__set_type");
    // The critical section covers both the replacement and the dirty mark, so no other entry sees
    // the new type before the record is marked.
    IRCritical critical;
    // Only an actual change marks the variable record, where the type is stored; setting an equal
    // type leaves the record clean.
    if (irReplaceType(&ParameterDefGetData(veqSelf)->type, type))
        veqSelf->variableDirty(ev);
}

VEQ_Scope ParameterDef_ParameterMode VEQLINK parm__get_mode(ParameterDef *veqSelf, Environment *)
{
    trace("parm__get_mode");
    return ParameterDefGetData(veqSelf)->mode;
}

VEQ_Scope void VEQLINK parm__set_mode(ParameterDef *veqSelf, Environment *ev, ParameterDef_ParameterMode mode)
{
    trace("parm__set_mode");
    IRCritical critical;
    // The mode lives in the fixed record, so a changed mode marks that record rather than the
    // variable one.
    if (irReplaceMode(&ParameterDefGetData(veqSelf)->mode, mode))
        veqSelf->fixedDirty(ev);
}

VEQ_Scope ParameterDef *VEQLINK parm_createParameterDef(Environment *ev, Container *container, string name,
                                                        TypeCode type, ParameterDef_ParameterMode mode,
                                                        Contained_veqModifierList *modifiers)
{
    trace("parm_createParameterDef");
    auto *made =
        irAs<ParameterDef>(ParameterDefNewClass(ParameterDef_MajorVersion, ParameterDef_MinorVersion)->veqNew());
    // When creation fails, null is returned before any setter runs.
    if (!made)
        return nullptr;
    // Type, mode and modifiers are set on the unplaced object; irPlaceNew then puts it in the
    // container under the name, and its result, which may differ from made, is what the caller
    // receives.
    made->_set_type(ev, type);
    made->_set_mode(ev, mode);
    if (modifiers)
        made->_set_veqModifiers(ev, modifiers);
    return irAs<ParameterDef>(irPlaceNew(ev, made, container, name));
}

// The record, its three texts and a copy of the type in one block, which
// one VEQFree releases; without a type the copy is of the null TypeCode.
VEQ_Scope Contained_Description VEQLINK parm_describe(ParameterDef *veqSelf, Environment *ev)
{
    trace("parm_describe");
    IRCritical critical;
    // The five fields are read inside one critical section, so the description reflects a single
    // state of the definition.
    ParameterDef_ParameterDescription source = {veqSelf->_get_name(ev), veqSelf->_get_id(ev),
                                                veqSelf->_get_defined_in(ev), veqSelf->_get_type(ev),
                                                veqSelf->_get_mode(ev)};
    return irDescribeInBlock(ev, TC_ParameterDescription, source, irCopyParameterDescription);
}

VEQ_Scope long VEQLINK parm_getFixedPersistentSize(ParameterDef *veqSelf, Environment *ev)
{
    trace("parm_getFixedPersistentSize");
    // The 4 extra bytes hold the mode written as an int32 by putDataInFixedBuf; this size, that
    // writer and getDataFromFixedBuf must stay in step.
    return ParameterDef_parent_Contained_getFixedPersistentSize(veqSelf, ev) + 4;
}

VEQ_Scope string VEQLINK parm_putDataInFixedBuf(ParameterDef *veqSelf, Environment *ev, string buffer)
{
    trace("parm_putDataInFixedBuf");
    // The parent's fixed data goes first and the mode follows; getDataFromFixedBuf reads them back
    // in the same order.
    buffer = ParameterDef_parent_Contained_putDataInFixedBuf(veqSelf, ev, buffer);
    return putIntInBuf(buffer, static_cast<int32_t>(ParameterDefGetData(veqSelf)->mode));
}

VEQ_Scope string VEQLINK parm_getDataFromFixedBuf(ParameterDef *veqSelf, Environment *ev, string buffer, string end)
{
    trace("parm_getDataFromFixedBuf");
    buffer = ParameterDef_parent_Contained_getDataFromFixedBuf(veqSelf, ev, buffer, end);
    // irReadMode reads the mode between buffer and end and returns the position after it.
    return irReadMode(buffer, end, &ParameterDefGetData(veqSelf)->mode);
}

VEQ_Scope long VEQLINK parm_getVariablePersistentSize(ParameterDef *veqSelf, Environment *ev)
{
    trace("parm_getVariablePersistentSize");
    // The variable size is the parent's size plus the buffer size of the type, matching what
    // putDataInVariableBuf writes.
    return ParameterDef_parent_Contained_getVariablePersistentSize(veqSelf, ev) +
           getTypeCodeBufSize(ParameterDefGetData(veqSelf)->type);
}

VEQ_Scope string VEQLINK parm_putDataInVariableBuf(ParameterDef *veqSelf, Environment *ev, string buffer)
{
    trace("parm_putDataInVariableBuf");
    buffer = ParameterDef_parent_Contained_putDataInVariableBuf(veqSelf, ev, buffer);
    return putTypeCodeInBuf(buffer, ParameterDefGetData(veqSelf)->type);
}

VEQ_Scope string VEQLINK parm_getDataFromVariableBuf(ParameterDef *veqSelf, Environment *ev, string buffer,
                                                     string end)
{
    trace("parm_getDataFromVariableBuf");
    buffer = ParameterDef_parent_Contained_getDataFromVariableBuf(veqSelf, ev, buffer, end);
    // The type is read after the parent's variable data, mirroring the write order, and is stored
    // straight into the private copy.
    return irReadType(buffer, end, &ParameterDefGetData(veqSelf)->type);
}

VEQ_Scope void VEQLINK parm_veqDumpSelf(ParameterDef *veqSelf, long level)
{
    // Two spaces of indent per level; at level 3, six spaces.
    veqPrintf("\n%*s", static_cast<int>(level * 2), "");
    // The label digit wraps at ten: level 12 prints 3.
    veqPrintf("%d ParameterDef ", static_cast<int>((level + 1) % 10));
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK parm_veqDumpSelfInt(ParameterDef *veqSelf, long level)
{
    trace("parm_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    ParameterDef_parent_Contained_veqDumpSelfInt(veqSelf, level);
    // For a suppressed object only the parent's part is printed.
    if (irIsSuppressed(env.get(), veqSelf))
        return;
    // A mode outside the enumeration prints nothing after its label.
    static const char *const kModes[] = {"IN\n", "OUT\n", "INOUT\n"};
    const ParameterDefData &d = *ParameterDefGetData(veqSelf);
    veqPrefixLevel(static_cast<int>(level));
    // The name is picked by mode minus ParameterDef_IN's slot: for ParameterDef_INOUT this is the
    // third entry, "INOUT".
    veqPrintf("mode:   %s", d.mode >= ParameterDef_IN && d.mode <= ParameterDef_INOUT ? kModes[d.mode - 1] : "");
    irDumpType("type:   ", d.type, level);
}
