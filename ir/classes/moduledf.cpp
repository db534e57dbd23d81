// ModuleDef, the record of one module: a definition that is also a
// container, its description, the containers it lies in, its fixed record
// with the contents directory, and the search for derived interfaces among
// its members.

#define VEQ_SourceUnit "moduledf"
#define ModuleDef_Class_Source
#include "moduledf.xih"

#include "irdefs.h"
#include "irdescribe.h"
#include "irsave.h"

#include "veqtc.h"

namespace {

// Every method of this file calls this first, so that the debug hook sees the class name beside
// the method name.
void trace(const char *method) { ModuleDefMethodDebug("ModuleDef", method); }

// The module's Container side. Reading and writing its fixed buffer, its deletion and the search
// for subclasses reach the contents through this view.
Container *asContainer(ModuleDef *module) { return irAs<Container>(module); }

} // namespace

VEQ_Scope void VEQLINK modd_veqDefaultInit(ModuleDef *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    ModuleDefMethodDebug("ModuleDef", "veqDefaultInit");
    // Contained's default initialisation runs before Container's.
    ModuleDef_BeginInitializer_veqDefaultInit;
    ModuleDef_Init_Contained_veqDefaultInit(veqSelf, ctrl);
    ModuleDef_Init_Container_veqDefaultInit(veqSelf, ctrl);
}

VEQ_Scope void VEQLINK modd_veqDestruct(ModuleDef *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("modd_veqDestruct");
    ModuleDef_BeginDestructor;
    ModuleDef_EndDestructor;
}

VEQ_Scope ModuleDef *VEQLINK modd_createModuleDef(Environment *ev, Container *container, string name,
                                                  Contained_veqModifierList *modifiers)
{
    trace("modd_createModuleDef");
    // The creator comes from Contained's class data. When it is absent or makes nothing, the
    // result is null and the modifiers are not set.
    auto *cls = static_cast<VEQClass *>(ModuleDefNewClass(ModuleDef_MajorVersion, ModuleDef_MinorVersion));
    auto create = reinterpret_cast<veqTD_Contained_createDef>(ContainedClassData.createDef);
    auto *module = irAs<ModuleDef>(create ? create(ev, cls, container, name) : nullptr);
    if (module && modifiers)
        module->_set_veqModifiers(ev, modifiers);
    return module;
}

VEQ_Scope Contained_Description VEQLINK modd_describe(ModuleDef *veqSelf, Environment *ev)
{
    trace("modd_describe");
    // The getters run under the critical section. On an allocation failure the description stays
    // {null, {null, null}}.
    IRCritical critical;
    Contained_Description description = {nullptr, {nullptr, nullptr}};
    auto *record = static_cast<ModuleDef_ModuleDescription *>(VEQMalloc(sizeof(ModuleDef_ModuleDescription)));
    if (!record)
        return description;
    *record = {veqSelf->_get_name(ev), veqSelf->_get_id(ev), veqSelf->_get_defined_in(ev)};
    // The struct name is the first parameter of the description's TypeCode. When the answer holds
    // no value, the name stays null.
    any structName = tcParameter(TC_ModuleDescription, ev, 0);
    description.name = structName._value ? *static_cast<char **>(structName._value) : nullptr;
    description.value = {TC_ModuleDescription, record};
    return description;
}

VEQ_Scope _IDL_SEQUENCE_Container VEQLINK modd_within(ModuleDef *veqSelf, Environment *ev)
{
    trace("modd_within");
    return irEnclosingScope(ev, veqSelf);
}

VEQ_Scope long VEQLINK modd_getFixedPersistentSize(ModuleDef *veqSelf, Environment *ev)
{
    trace("modd_getFixedPersistentSize");
    // The Contained part comes first and the Container part follows. putDataInFixedBuf and
    // getDataFromFixedBuf keep the same order, so the size matches what they write and read.
    return ModuleDef_parent_Contained_getFixedPersistentSize(veqSelf, ev) +
           asContainer(veqSelf)->getContainerFixedPersistentSize(ev);
}

VEQ_Scope string VEQLINK modd_putDataInFixedBuf(ModuleDef *veqSelf, Environment *ev, string buffer)
{
    trace("modd_putDataInFixedBuf");
    buffer = ModuleDef_parent_Contained_putDataInFixedBuf(veqSelf, ev, buffer);
    return asContainer(veqSelf)->putContainerDataInFixedBuf(ev, buffer);
}

VEQ_Scope string VEQLINK modd_getDataFromFixedBuf(ModuleDef *veqSelf, Environment *ev, string buffer, string end)
{
    trace("modd_getDataFromFixedBuf");
    buffer = ModuleDef_parent_Contained_getDataFromFixedBuf(veqSelf, ev, buffer, end);
    // A null from the Contained part, meaning its words could not be read, ends the read before
    // the Container part is tried.
    return buffer ? asContainer(veqSelf)->getContainerDataFromFixedBuf(ev, buffer, end) : nullptr;
}

VEQ_Scope boolean VEQLINK modd_saveToIR(ModuleDef *veqSelf, Environment *ev)
{
    trace("modd_saveToIR");
    // The lambda captures nothing, so it converts to the plain function pointer the save expects.
    // irSaveContainerDefinition writes the contents directory first, then calls this for the
    // definition's own records, then settles the directory by whether the fixed record was
    // written.
    return irSaveContainerDefinition(irAs<Contained>(veqSelf), ev, [](Contained *self, Environment *e) {
        return ModuleDef_parent_Contained_saveToIR(irAs<ModuleDef>(self), e);
    });
}

VEQ_Scope void VEQLINK modd_deleteFromIR(ModuleDef *veqSelf, Environment *ev)
{
    trace("modd_deleteFromIR");
    // The deletion opens before any step and holds a use of the module throughout. When it does
    // not proceed, for example because the save lock is held elsewhere, nothing is deleted.
    IRDeletion deletion(irAs<Contained>(veqSelf), ev);
    if (!deletion.proceeds())
        return;
    // The members go first, while the module's own records still stand, and only then the module
    // itself.
    asContainer(veqSelf)->deleteContainerFromIR(ev);
    ModuleDef_parent_Contained_deleteFromIR(veqSelf, ev);
}

VEQ_Scope void VEQLINK modd_gatherSubclasses(ModuleDef *veqSelf, Environment *ev, string interface_id,
                                             _IDL_SEQUENCE_Contained *result)
{
    trace("modd_gatherSubclasses");
    irGatherSubclasses(asContainer(veqSelf), ev, interface_id, result);
}

VEQ_Scope void VEQLINK modd_veqDumpSelf(ModuleDef *veqSelf, long level)
{
    // The indent is two spaces per level, and the digit is (level + 1) mod 10. For example, level
    // 3 gives six spaces and "4".
    veqPrintf("\n%*s", static_cast<int>(level * 2), "");
    veqPrintf("%d ModuleDef ", static_cast<int>((level + 1) % 10));
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK modd_veqDumpSelfInt(ModuleDef *veqSelf, long level)
{
    trace("modd_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    ModuleDef_parent_Contained_veqDumpSelfInt(veqSelf, level);
    // The contents are dumped only when the definition is not suppressed.
    if (!irIsSuppressed(env.get(), veqSelf))
        ModuleDef_parent_Container_veqDumpSelfInt(veqSelf, level);
}
