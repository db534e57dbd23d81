// ConstantDef, the record of one constant: a private TypeCode copy of its
// type and its value as text, each replaced only by a different one,
// stored in the variable record and described by pointers into the
// definition.
#include <cstring>

#define VEQ_SourceUnit "constdef"
#define ConstantDef_Class_Source
#include "constdef.xih"

#include "irdescribe.h"

#include "veqtc.h"

namespace {

// The same tracing helper as the other definition classes, under the ConstantDef name.
void trace(const char *method) { ConstantDefMethodDebug("ConstantDef", method); }

} // namespace

// Both fields start null: no type, and an absent value text rather than an empty one.
VEQ_Scope void VEQLINK cnst_veqDefaultInit(ConstantDef *veqSelf, veqInitCtrl *ctrl)
{
    ConstantDefData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    ConstantDefMethodDebug("ConstantDef", "veqDefaultInit");
    ConstantDef_BeginInitializer_veqDefaultInit;
    ConstantDef_Init_Contained_veqDefaultInit(veqSelf, ctrl);
    veqThis->type = nullptr;
    veqThis->valueText = nullptr;
}

// The value text is owned by the definition and freed here; the pointer is cleared after it goes.
VEQ_Scope void VEQLINK cnst_veqDestruct(ConstantDef *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    ConstantDefData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("cnst_veqDestruct");
    ConstantDef_BeginDestructor;
    irFreeType(&veqThis->type);
    VEQFree(veqThis->valueText);
    veqThis->valueText = nullptr;
    ConstantDef_EndDestructor;
}

VEQ_Scope TypeCode VEQLINK cnst__get_type(ConstantDef *veqSelf, Environment *)
{
    trace("cnst__get_type");
    return ConstantDefGetData(veqSelf)->type;
}

// As with the other definitions, only a real change marks the variable record, which holds both
// the type and the value.
VEQ_Scope void VEQLINK cnst__set_type(ConstantDef *veqSelf, Environment *ev, TypeCode type)
{
    trace("cnst__set_type");
    IRCritical critical;
    if (irReplaceType(&ConstantDefGetData(veqSelf)->type, type))
        veqSelf->variableDirty(ev);
}

// The any points at the field that holds the text, not at a copy. It therefore sees any later
// replacement and dangles once the definition is destroyed.
VEQ_Scope any VEQLINK cnst__get_value(ConstantDef *veqSelf, Environment *)
{
    trace("cnst__get_value");
    IRCritical critical;
    return {TC_string, &ConstantDefGetData(veqSelf)->valueText};
}

// An any without a value pointer stands for an absent text. The new text
// is copied before the held one goes, so a copy that cannot be had changes
// nothing.
VEQ_Scope void VEQLINK cnst__set_value(ConstantDef *veqSelf, Environment *ev, any *value)
{
    trace("cnst__set_value");
    IRCritical critical;
    IRPrivateEnv env;
    // A null any or one not of string kind is ignored without raising an exception.
    if (!value || tcKind(value->_type, env.get()) != tk_string)
        return;
    const char *text = value->_value ? *static_cast<char **>(value->_value) : nullptr;
    char *&held = ConstantDefGetData(veqSelf)->valueText;
    // The same pointer, or equal text (for example "3" set over "3"), changes nothing and leaves
    // the dirty flag untouched.
    if (text == held || (text && held && std::strcmp(text, held) == 0))
        return;
    char *copy = nullptr;
    if (text) {
        size_t size = std::strlen(text) + 1;
        if (!(copy = static_cast<char *>(VEQMalloc(size))))
            return;
        std::memcpy(copy, text, size);
    }
    VEQFree(held);
    held = copy;
    veqSelf->variableDirty(ev);
}

// The value is wrapped in an any that points at the local parameter. This works only because
// _set_value copies the text; a null value leaves the text absent.
VEQ_Scope ConstantDef *VEQLINK cnst_createConstantDef(Environment *ev, Container *container, string name,
                                                      TypeCode type, string value,
                                                      Contained_veqModifierList *modifiers)
{
    trace("cnst_createConstantDef");
    auto *made =
        irAs<ConstantDef>(ConstantDefNewClass(ConstantDef_MajorVersion, ConstantDef_MinorVersion)->veqNew());
    if (!made)
        return nullptr;
    any text = {TC_string, &value};
    made->_set_value(ev, &text);
    made->_set_type(ev, type);
    if (modifiers)
        made->_set_veqModifiers(ev, modifiers);
    return irAs<ConstantDef>(irPlaceNew(ev, made, container, name));
}

// The record borrows from the definition: it is valid while the definition
// lives and its type and value are not replaced.
VEQ_Scope Contained_Description VEQLINK cnst_describe(ConstantDef *veqSelf, Environment *ev)
{
    trace("cnst_describe");
    IRCritical critical;
    // On allocation failure the caller gets an empty description, with a null name and a null
    // value.
    Contained_Description description = {nullptr, {nullptr, nullptr}};
    auto *record = static_cast<ConstantDef_ConstantDescription *>(VEQMalloc(sizeof(ConstantDef_ConstantDescription)));
    if (!record)
        return description;
    *record = {veqSelf->_get_name(ev), veqSelf->_get_id(ev), veqSelf->_get_defined_in(ev), veqSelf->_get_type(ev),
               veqSelf->_get_value(ev)};
    description.name = irStructName(TC_ConstDescription, ev);
    description.value = {TC_ConstDescription, record};
    return description;
}

// The type's share plus the text's share, in the same order putDataInVariableBuf writes them.
VEQ_Scope long VEQLINK cnst_getVariablePersistentSize(ConstantDef *veqSelf, Environment *ev)
{
    trace("cnst_getVariablePersistentSize");
    const ConstantDefData &d = *ConstantDefGetData(veqSelf);
    return ConstantDef_parent_Contained_getVariablePersistentSize(veqSelf, ev) + getTypeCodeBufSize(d.type) +
           getStringBufSize(d.valueText);
}

VEQ_Scope string VEQLINK cnst_putDataInVariableBuf(ConstantDef *veqSelf, Environment *ev, string buffer)
{
    trace("cnst_putDataInVariableBuf");
    const ConstantDefData &d = *ConstantDefGetData(veqSelf);
    buffer = ConstantDef_parent_Contained_putDataInVariableBuf(veqSelf, ev, buffer);
    // Read back in this order by getDataFromVariableBuf: Contained's part, then the type, then the
    // text.
    buffer = putTypeCodeInBuf(buffer, d.type);
    return putStringInBuf(buffer, d.valueText);
}

// A stored text that cannot be copied leaves the value absent.
VEQ_Scope string VEQLINK cnst_getDataFromVariableBuf(ConstantDef *veqSelf, Environment *ev, string buffer,
                                                     string end)
{
    trace("cnst_getDataFromVariableBuf");
    ConstantDefData &d = *ConstantDefGetData(veqSelf);
    buffer = ConstantDef_parent_Contained_getDataFromVariableBuf(veqSelf, ev, buffer, end);
    buffer = irReadType(buffer, end, &d.type);
    char *text = nullptr;
    // The text is read only when the type was read; a null at either step fails the whole read.
    buffer = buffer ? getStringFromBufBounded(buffer, end, &text) : nullptr;
    if (!buffer)
        return nullptr;
    // The held text is released only after the read succeeded, so a failed read keeps the old
    // text.
    VEQFree(d.valueText);
    d.valueText = nullptr;
    // The text read is not kept as it stands; the definition holds its own VEQMalloc copy, which
    // the destructor frees.
    if (text) {
        size_t size = std::strlen(text) + 1;
        if ((d.valueText = static_cast<char *>(VEQMalloc(size))))
            std::memcpy(d.valueText, text, size);
    }
    return buffer;
}

VEQ_Scope void VEQLINK cnst_veqDumpSelf(ConstantDef *veqSelf, long level)
{
    veqPrintf("\n%*s", static_cast<int>(level * 2), "");
    // Indents level*2 spaces and prints (level+1)%10 as a single digit, then dumps the fields one
    // level deeper.
    veqPrintf("%d ConstantDef ", static_cast<int>((level + 1) % 10));
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK cnst_veqDumpSelfInt(ConstantDef *veqSelf, long level)
{
    trace("cnst_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    ConstantDef_parent_Contained_veqDumpSelfInt(veqSelf, level);
    if (irIsSuppressed(env.get(), veqSelf))
        return;
    const ConstantDefData &d = *ConstantDefGetData(veqSelf);
    veqPrefixLevel(static_cast<int>(level));
    // An absent text prints as empty quotes, so absent and empty values look the same in a dump.
    veqPrintf("value:  \"%s\"\n", d.valueText ? d.valueText : "");
    irDumpType("type:   ", d.type, level);
}
