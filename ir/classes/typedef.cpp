// TypeDef, the record of one named type: a private TypeCode copy that is
// replaced only by a different type, stored in the variable record and
// described by pointers into the definition.

#define VEQ_SourceUnit "typedef"
#define TypeDef_Class_Source
#include "typedef.xih"

#include "irdescribe.h"

#include "veqtc.h"

namespace {

// Routes one method name to TypeDefMethodDebug under the class name "TypeDef", so each method
// below traces with one short call.
void trace(const char *method) { TypeDefMethodDebug("TypeDef", method); }

} // namespace

// Default initialisation, run before any other method: the type field starts null, so _get_type on
// a fresh object answers null until _set_type or getDataFromVariableBuf fills it.
VEQ_Scope void VEQLINK type_veqDefaultInit(TypeDef *veqSelf, veqInitCtrl *ctrl)
{
    TypeDefData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    TypeDefMethodDebug("TypeDef", "veqDefaultInit");
    TypeDef_BeginInitializer_veqDefaultInit;
    TypeDef_Init_Contained_veqDefaultInit(veqSelf, ctrl);
    veqThis->type = nullptr;
}

// Destruction releases the held type through irFreeType, which gets the field's address, before
// the destructor macros finish the object.
VEQ_Scope void VEQLINK type_veqDestruct(TypeDef *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    TypeDefData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("type_veqDestruct");
    TypeDef_BeginDestructor;
    irFreeType(&veqThis->type);
    TypeDef_EndDestructor;
}

// Answers the field as it is held. It does not enter the IRCritical section that the setter and
// describe use.
VEQ_Scope TypeCode VEQLINK type__get_type(TypeDef *veqSelf, Environment *)
{
    trace("type__get_type");
    return TypeDefGetData(veqSelf)->type;
}

// The replacement and the dirty mark both happen inside the critical section. The mark is set only
// when irReplaceType reports a change, so setting an equal type leaves the variable record
// unmarked and causes no extra save.
VEQ_Scope void VEQLINK type__set_type(TypeDef *veqSelf, Environment *ev, TypeCode type)
{
    trace("type__set_type");
    IRCritical critical;
    if (irReplaceType(&TypeDefGetData(veqSelf)->type, type))
        veqSelf->variableDirty(ev);
}

// Builds the object, gives it the type and the optional modifiers, and only then places it in the
// container under the name. The placed object therefore already carries what its variable record
// stores. Answers null when the new object cannot be had as a TypeDef.
VEQ_Scope TypeDef *VEQLINK type_createTypeDef(Environment *ev, Container *container, string name, TypeCode type,
                                              Contained_veqModifierList *modifiers)
{
    trace("type_createTypeDef");
    auto *made = irAs<TypeDef>(TypeDefNewClass(TypeDef_MajorVersion, TypeDef_MinorVersion)->veqNew());
    if (!made)
        return nullptr;
    made->_set_type(ev, type);
    // A null modifier list leaves the object's modifiers as default initialisation set them.
    if (modifiers)
        made->_set_veqModifiers(ev, modifiers);
    return irAs<TypeDef>(irPlaceNew(ev, made, container, name));
}

// The record borrows from the definition: it is valid while the definition
// lives and its type is not replaced.
VEQ_Scope Contained_Description VEQLINK type_describe(TypeDef *veqSelf, Environment *ev)
{
    trace("type_describe");
    IRCritical critical;
    Contained_Description description = {nullptr, {nullptr, nullptr}};
    // One VEQMalloc block holds the record. When it cannot be had, the description comes back with
    // a null name and an empty value.
    auto *record = static_cast<TypeDef_TypeDescription *>(VEQMalloc(sizeof(TypeDef_TypeDescription)));
    if (!record)
        return description;
    *record = {veqSelf->_get_name(ev), veqSelf->_get_id(ev), veqSelf->_get_defined_in(ev), veqSelf->_get_type(ev)};
    // The name and the value both use TC_TypeDescription, so a reader of the value knows how to
    // interpret the record.
    description.name = irStructName(TC_TypeDescription, ev);
    description.value = {TC_TypeDescription, record};
    return description;
}

// The size is the parent's part plus the type code's buffer size. It must match exactly what
// putDataInVariableBuf writes after the parent's fields.
VEQ_Scope long VEQLINK type_getVariablePersistentSize(TypeDef *veqSelf, Environment *ev)
{
    trace("type_getVariablePersistentSize");
    return TypeDef_parent_Contained_getVariablePersistentSize(veqSelf, ev) +
           getTypeCodeBufSize(TypeDefGetData(veqSelf)->type);
}

VEQ_Scope string VEQLINK type_putDataInVariableBuf(TypeDef *veqSelf, Environment *ev, string buffer)
{
    trace("type_putDataInVariableBuf");
    // The parent's fields come first and the type code follows. getDataFromVariableBuf reads them
    // back in the same order.
    buffer = TypeDef_parent_Contained_putDataInVariableBuf(veqSelf, ev, buffer);
    return putTypeCodeInBuf(buffer, TypeDefGetData(veqSelf)->type);
}

VEQ_Scope string VEQLINK type_getDataFromVariableBuf(TypeDef *veqSelf, Environment *ev, string buffer, string end)
{
    trace("type_getDataFromVariableBuf");
    buffer = TypeDef_parent_Contained_getDataFromVariableBuf(veqSelf, ev, buffer, end);
    // irReadType is bounded by end and stores into the field. The answer is the position after the
    // type, handed on to whatever reads next.
    return irReadType(buffer, end, &TypeDefGetData(veqSelf)->type);
}

VEQ_Scope void VEQLINK type_veqDumpSelf(TypeDef *veqSelf, long level)
{
    // Indents two spaces per level and prints (level + 1) % 10 as a marker. Level 3, for example,
    // gives six spaces and "4 TypeDef".
    veqPrintf("\n%*s", static_cast<int>(level * 2), "");
    veqPrintf("%d TypeDef ", static_cast<int>((level + 1) % 10));
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK type_veqDumpSelfInt(TypeDef *veqSelf, long level)
{
    trace("type_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    // The parent's fields are printed first. The type is then printed unless the private
    // environment suppresses this object.
    TypeDef_parent_Contained_veqDumpSelfInt(veqSelf, level);
    if (!irIsSuppressed(env.get(), veqSelf))
        irDumpType("type:   ", TypeDefGetData(veqSelf)->type, level);
}
