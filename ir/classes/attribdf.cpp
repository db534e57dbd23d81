// AttributeDef, the record of one attribute of an interface: its mode in
// the fixed record and a private TypeCode copy of its type in the variable
// record, each replaced only by a different one; its description is a
// block of its own, independent of the definition.

#define VEQ_SourceUnit "attribdf"
#define AttributeDef_Class_Source
#include "attribdf.xih"

#include "irdescribe.h"

#include "veqtc.h"

namespace {

// Routes each method's trace through the class's debug macro under the class name; veqDefaultInit
// calls the macro directly, with the same class name.
void trace(const char *method) { AttributeDefMethodDebug("AttributeDef", method); }

} // namespace

// Contained's part is initialised first, then this class's own fields. A fresh definition holds no
// type and mode 0 until createAttributeDef or a read of its records sets them.
VEQ_Scope void VEQLINK attr_veqDefaultInit(AttributeDef *veqSelf, veqInitCtrl *ctrl)
{
    AttributeDefData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    AttributeDefMethodDebug("AttributeDef", "veqDefaultInit");
    AttributeDef_BeginInitializer_veqDefaultInit;
    AttributeDef_Init_Contained_veqDefaultInit(veqSelf, ctrl);
    veqThis->type = nullptr;
    veqThis->mode = 0;
}

VEQ_Scope void VEQLINK attr_veqDestruct(AttributeDef *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    AttributeDefData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("attr_veqDestruct");
    AttributeDef_BeginDestructor;
    // Releases the private TypeCode copy through the field's address, so the field itself is
    // cleared along with it.
    irFreeType(&veqThis->type);
    AttributeDef_EndDestructor;
}

// Hands out the held copy itself, not a new one, so the caller must not free it. It stays valid
// only until the type is next replaced or the definition is destroyed.
VEQ_Scope TypeCode VEQLINK attr__get_type(AttributeDef *veqSelf, Environment *)
{
    trace("attr__get_type");
    return AttributeDefGetData(veqSelf)->type;
}

// irReplaceType answers true only when the held type actually changed. Only then is the variable
// record, where the type is stored, marked dirty, so setting the same type again leaves the flag
// as it was.
VEQ_Scope void VEQLINK attr__set_type(AttributeDef *veqSelf, Environment *ev, TypeCode type)
{
    trace("attr__set_type");
    IRCritical critical;
    if (irReplaceType(&AttributeDefGetData(veqSelf)->type, type))
        veqSelf->variableDirty(ev);
}

VEQ_Scope AttributeDef_AttributeMode VEQLINK attr__get_mode(AttributeDef *veqSelf, Environment *)
{
    trace("attr__get_mode");
    return AttributeDefGetData(veqSelf)->mode;
}

// The mode lives in the fixed record, so a real change marks that record dirty rather than the
// variable one.
VEQ_Scope void VEQLINK attr__set_mode(AttributeDef *veqSelf, Environment *ev, AttributeDef_AttributeMode mode)
{
    trace("attr__set_mode");
    IRCritical critical;
    if (irReplaceMode(&AttributeDefGetData(veqSelf)->mode, mode))
        veqSelf->fixedDirty(ev);
}

// Type, mode and modifiers are set on the new object while it is still unplaced; irPlaceNew then
// puts it in the container under the name. A null from veqNew answers null, and a null modifier
// list leaves the default list.
VEQ_Scope AttributeDef *VEQLINK attr_createAttributeDef(Environment *ev, Container *container, string name,
                                                        TypeCode type, AttributeDef_AttributeMode mode,
                                                        Contained_veqModifierList *modifiers)
{
    trace("attr_createAttributeDef");
    auto *made =
        irAs<AttributeDef>(AttributeDefNewClass(AttributeDef_MajorVersion, AttributeDef_MinorVersion)->veqNew());
    if (!made)
        return nullptr;
    made->_set_type(ev, type);
    made->_set_mode(ev, mode);
    if (modifiers)
        made->_set_veqModifiers(ev, modifiers);
    return irAs<AttributeDef>(irPlaceNew(ev, made, container, name));
}

// The record, its three texts and a copy of the type in one block, which
// one VEQFree releases; without a type the copy is of the null TypeCode.
VEQ_Scope Contained_Description VEQLINK attr_describe(AttributeDef *veqSelf, Environment *ev)
{
    trace("attr_describe");
    IRCritical critical;
    // The source's texts and type point into the definition. irDescribeInBlock with
    // irCopyAttributeDescription copies them into the returned block, so the description does not
    // borrow from the definition.
    AttributeDef_AttributeDescription source = {veqSelf->_get_name(ev), veqSelf->_get_id(ev),
                                                veqSelf->_get_defined_in(ev), veqSelf->_get_type(ev),
                                                veqSelf->_get_mode(ev)};
    return irDescribeInBlock(ev, TC_AttributeDescription, source, irCopyAttributeDescription);
}

// The 4 bytes are the mode, written as one int32 after Contained's part by putDataInFixedBuf. The
// size and the writer must stay in step.
VEQ_Scope long VEQLINK attr_getFixedPersistentSize(AttributeDef *veqSelf, Environment *ev)
{
    trace("attr_getFixedPersistentSize");
    return AttributeDef_parent_Contained_getFixedPersistentSize(veqSelf, ev) + 4;
}

VEQ_Scope string VEQLINK attr_putDataInFixedBuf(AttributeDef *veqSelf, Environment *ev, string buffer)
{
    trace("attr_putDataInFixedBuf");
    buffer = AttributeDef_parent_Contained_putDataInFixedBuf(veqSelf, ev, buffer);
    return putIntInBuf(buffer, static_cast<int32_t>(AttributeDefGetData(veqSelf)->mode));
}

// Reads in the same order putDataInFixedBuf writes: Contained's part first, then the int32 mode,
// bounded by end.
VEQ_Scope string VEQLINK attr_getDataFromFixedBuf(AttributeDef *veqSelf, Environment *ev, string buffer, string end)
{
    trace("attr_getDataFromFixedBuf");
    buffer = AttributeDef_parent_Contained_getDataFromFixedBuf(veqSelf, ev, buffer, end);
    return irReadMode(buffer, end, &AttributeDefGetData(veqSelf)->mode);
}

// The type's share must equal what putTypeCodeInBuf writes after Contained's variable part.
VEQ_Scope long VEQLINK attr_getVariablePersistentSize(AttributeDef *veqSelf, Environment *ev)
{
    trace("attr_getVariablePersistentSize");
    return AttributeDef_parent_Contained_getVariablePersistentSize(veqSelf, ev) +
           getTypeCodeBufSize(AttributeDefGetData(veqSelf)->type);
}

VEQ_Scope string VEQLINK attr_putDataInVariableBuf(AttributeDef *veqSelf, Environment *ev, string buffer)
{
    trace("attr_putDataInVariableBuf");
    buffer = AttributeDef_parent_Contained_putDataInVariableBuf(veqSelf, ev, buffer);
    return putTypeCodeInBuf(buffer, AttributeDefGetData(veqSelf)->type);
}

// Mirrors putDataInVariableBuf: Contained's part first, then the type, which irReadType reads into
// the held field.
VEQ_Scope string VEQLINK attr_getDataFromVariableBuf(AttributeDef *veqSelf, Environment *ev, string buffer,
                                                     string end)
{
    trace("attr_getDataFromVariableBuf");
    buffer = AttributeDef_parent_Contained_getDataFromVariableBuf(veqSelf, ev, buffer, end);
    return irReadType(buffer, end, &AttributeDefGetData(veqSelf)->type);
}

// Indents level*2 spaces and prints (level+1)%10 as a single digit; for example level 11 prints 2.
// The fields are then dumped one level deeper.
VEQ_Scope void VEQLINK attr_veqDumpSelf(AttributeDef *veqSelf, long level)
{
    veqPrintf("\n%*s", static_cast<int>(level * 2), "");
    veqPrintf("%d AttributeDef ", static_cast<int>((level + 1) % 10));
    veqSelf->veqDumpSelfInt(level + 1);
}

// Contained's fields are printed first. A suppressed definition prints nothing of its own, and any
// mode other than READONLY prints as NORMAL.
VEQ_Scope void VEQLINK attr_veqDumpSelfInt(AttributeDef *veqSelf, long level)
{
    trace("attr_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    AttributeDef_parent_Contained_veqDumpSelfInt(veqSelf, level);
    if (irIsSuppressed(env.get(), veqSelf))
        return;
    const AttributeDefData &d = *AttributeDefGetData(veqSelf);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("mode:   %s\n", d.mode == AttributeDef_READONLY ? "READONLY" : "NORMAL");
    irDumpType("type:   ", d.type, level);
}
