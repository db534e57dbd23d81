// InterfaceDef, the record of one interface: its base interfaces and the
// TypeCode of its instance data, its full description with its own
// operations and attributes, name lookups that go on into the base
// interfaces, the interfaces derived from it, and a deletion that takes
// the derived interfaces of its file with it. Bases and derived interfaces
// are followed by identifier and by reference list, so a damaged or
// careless file can make them form a cycle: every such walk enters each
// interface once.
#include <vector>

#define VEQ_SourceUnit "intfacdf"
#define InterfaceDef_Class_Source
#include "intfacdf.xih"

#include "irdescribe.h"
#include "irsave.h"

#include "ircommon.h"
#include "repostry.xh"
#include "veqtc.h"

namespace {

void trace(const char *method) { InterfaceDefMethodDebug("InterfaceDef", method); }

Container *asContainer(InterfaceDef *interface) { return irAs<Container>(interface); }

VEQClass *interfaceClass() {
    return static_cast<VEQClass *>(InterfaceDefNewClass(InterfaceDef_MajorVersion, InterfaceDef_MinorVersion));
}

bool isInterface(void *object) {
    return object && static_cast<VEQObject *>(object)->veqIsA(interfaceClass());
}

// The interfaces one walk has entered, kept per thread from its outermost
// call on; each kind of walk has a set of its own.
class Visits {
public:
    explicit Visits(IRVisited<void *> *&walk) : walk_(walk), outermost_(walk == nullptr) {
        if (outermost_)
            walk_ = &own_;
        set_ = walk_;
    }
    ~Visits() {
        if (outermost_)
            walk_ = nullptr;
    }
    Visits(const Visits &) = delete;
    Visits &operator=(const Visits &) = delete;
    // True the first time this walk enters the interface.
    bool enter(void *interface) { return set_->insert(interface); }

private:
    IRVisited<void *> own_;
    IRVisited<void *> *&walk_;
    IRVisited<void *> *set_;
    bool outermost_;
};

thread_local IRVisited<void *> *t_inheritedLookups = nullptr;
thread_local IRVisited<void *> *t_subclassWalks = nullptr;
thread_local IRVisited<void *> *t_deletions = nullptr;

// The definition with the scoped identifier across the repository that
// holds the interface's file, or in that file alone when it was opened on
// its own; one use for the caller.
Contained *lookUp(Environment *ev, SubRepository *file, char *id) {
    if (!file || !id)
        return nullptr;
    if (Repository *main = file->_get_mainrepository(ev))
        return main->lookup_id(ev, id);
    return file->locallookup_id(ev, id);
}

// The descriptions of an interface's own members of one kind, each taken
// from the block its describe answered; the blocks and the members' uses
// are given back when this goes.
template <typename Record> struct MemberDescriptions {
    std::vector<Record> records;
    std::vector<void *> blocks;
    _IDL_SEQUENCE_Contained members{0, 0, nullptr};
    Environment *ev = nullptr;

    void take(Environment *env, Container *container, const char *kind, TypeCode expected) {
        ev = env;
        members = container->contents(ev, const_cast<char *>(kind), TRUE);
        for (unsigned long i = 0; i < members._length; ++i) {
            Contained_Description d = members._buffer[i]->describe(ev);
            if (d.value._value)
                blocks.push_back(d.value._value);
            if (auto *record = static_cast<const Record *>(irDescriptionOf(d, expected)))
                records.push_back(*record);
        }
    }
    ~MemberDescriptions() {
        for (void *block : blocks)
            VEQFree(block);
        for (unsigned long i = 0; i < members._length; ++i)
            members._buffer[i]->decrementUseCount(ev);
        VEQFree(members._buffer);
    }
};

template <typename Record> unsigned long countOf(const MemberDescriptions<Record> &m) {
    return static_cast<unsigned long>(m.records.size());
}

} // namespace

// --- Initialisation, destruction ------------------------------------------

VEQ_Scope void VEQLINK intf_veqDefaultInit(InterfaceDef *veqSelf, veqInitCtrl *ctrl)
{
    InterfaceDefData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    InterfaceDefMethodDebug("InterfaceDef", "veqDefaultInit");
    InterfaceDef_BeginInitializer_veqDefaultInit;
    InterfaceDef_Init_Contained_veqDefaultInit(veqSelf, ctrl);
    InterfaceDef_Init_Container_veqDefaultInit(veqSelf, ctrl);
    veqThis->base_interfaces = {0, 0, nullptr};
    veqThis->instanceData = TC_null;
}

VEQ_Scope void VEQLINK intf_veqDestruct(InterfaceDef *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    InterfaceDefData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("intf_veqDestruct");
    InterfaceDef_BeginDestructor;
    VEQFree(veqThis->base_interfaces._buffer);
    veqThis->base_interfaces = {0, 0, nullptr};
    irFreeType(&veqThis->instanceData);
    veqThis->instanceData = TC_null;
    InterfaceDef_EndDestructor;
}

// --- Fields ------------------------------------------------------------------

VEQ_Scope _IDL_SEQUENCE_string VEQLINK intf__get_base_interfaces(InterfaceDef *veqSelf, Environment *)
{
    return InterfaceDefGetData(veqSelf)->base_interfaces;
}

VEQ_Scope void VEQLINK intf__set_base_interfaces(InterfaceDef *veqSelf, Environment *ev,
                                                 _IDL_SEQUENCE_string *base_interfaces)
{
    trace("intf__set_base_interfaces");
    IRCritical critical;
    if (irReplaceStrings(&InterfaceDefGetData(veqSelf)->base_interfaces, base_interfaces))
        veqSelf->variableDirty(ev);
}

VEQ_Scope TypeCode VEQLINK intf__get_instanceData(InterfaceDef *veqSelf, Environment *)
{
    return InterfaceDefGetData(veqSelf)->instanceData;
}

VEQ_Scope void VEQLINK intf__set_instanceData(InterfaceDef *veqSelf, Environment *ev, TypeCode instanceData)
{
    trace("intf__set_instanceData");
    IRCritical critical;
    if (irReplaceType(&InterfaceDefGetData(veqSelf)->instanceData, instanceData))
        veqSelf->variableDirty(ev);
}

// The bases found in the new interface's own file list it among their
// derived interfaces, and keep the use their lookup gave them.
VEQ_Scope InterfaceDef *VEQLINK intf_createInterfaceDef(Environment *ev, Container *container, string name,
                                                        _IDL_SEQUENCE_string *base_interfaces,
                                                        Contained_veqModifierList *modifiers,
                                                        TypeCode instanceData)
{
    trace("intf_createInterfaceDef");
    auto *made = irAs<InterfaceDef>(interfaceClass()->veqNew());
    if (!made)
        return nullptr;
    if (base_interfaces)
        made->_set_base_interfaces(ev, base_interfaces);
    if (modifiers)
        made->_set_veqModifiers(ev, modifiers);
    made->_set_instanceData(ev, instanceData);
    auto *created = irAs<InterfaceDef>(irPlaceNew(ev, made, container, name));
    if (!created || !base_interfaces)
        return created;
    SubRepository *file = irFileOf(ev, asContainer(created));
    for (unsigned long i = 0; file && base_interfaces->_buffer && i < base_interfaces->_length; ++i)
        if (char *id = base_interfaces->_buffer[i])
            if (Contained *base = file->locallookup_id(ev, id))
                base->addToReferenceList(ev, created);
    return created;
}

// --- Descriptions and visibility ------------------------------------------------

// One block that starts with the name's text (an absent name is empty
// there) and holds the records of the interface's own operations and
// attributes with everything they point at.
VEQ_Scope InterfaceDef_FullInterfaceDescription VEQLINK intf_describe_interface(InterfaceDef *veqSelf,
                                                                                Environment *ev)
{
    trace("intf_describe_interface");
    InterfaceDef_FullInterfaceDescription result{};
    MemberDescriptions<OperationDef_OperationDescription> operations;
    MemberDescriptions<AttributeDef_AttributeDescription> attributes;
    {
        IRCritical critical;
        operations.take(ev, asContainer(veqSelf), "OperationDef", TC_OperationDescription);
        attributes.take(ev, asContainer(veqSelf), "AttributeDef", TC_AttributeDescription);
        const char *name = veqSelf->_get_name(ev);
        const char *id = veqSelf->_get_id(ev);
        const char *definedIn = veqSelf->_get_defined_in(ev);
        irBuildBlock([&](IRBlock &b) {
            InterfaceDef_FullInterfaceDescription d{};
            d.name = b.text(name ? name : "");
            d.id = b.text(id);
            d.defined_in = b.text(definedIn);
            unsigned long ops = countOf(operations), attrs = countOf(attributes);
            d.operation = {ops, ops, b.records<OperationDef_OperationDescription>(ops)};
            d.attribute_ = {attrs, attrs, b.records<AttributeDef_AttributeDescription>(attrs)};
            for (unsigned long i = 0; i < ops; ++i)
                irCopyOperationDescription(b, d.operation._buffer ? &d.operation._buffer[i] : nullptr,
                                           operations.records[i]);
            for (unsigned long i = 0; i < attrs; ++i)
                irCopyAttributeDescription(b, d.attribute_._buffer ? &d.attribute_._buffer[i] : nullptr,
                                           attributes.records[i]);
            if (d.name)
                result = d;
        });
    }
    return result;
}

// The record borrows from the definition: it is valid while the definition
// lives.
VEQ_Scope Contained_Description VEQLINK intf_describe(InterfaceDef *veqSelf, Environment *ev)
{
    trace("intf_describe");
    IRCritical critical;
    Contained_Description description = {nullptr, {nullptr, nullptr}};
    auto *record =
        static_cast<InterfaceDef_InterfaceDescription *>(VEQMalloc(sizeof(InterfaceDef_InterfaceDescription)));
    if (!record)
        return description;
    *record = {veqSelf->_get_name(ev), veqSelf->_get_id(ev), veqSelf->_get_defined_in(ev)};
    description.name = irStructName(TC_InterfaceDescription, ev);
    description.value = {TC_InterfaceDescription, record};
    return description;
}

VEQ_Scope _IDL_SEQUENCE_Container VEQLINK intf_within(InterfaceDef *veqSelf, Environment *ev)
{
    trace("intf_within");
    return irEnclosingScope(ev, veqSelf);
}

// --- Lookups -------------------------------------------------------------------------

// The interface's own members, then, unless inherited members are excluded,
// each base's in declaration order, depth first.
VEQ_Scope void VEQLINK intf_internalNameLookup(InterfaceDef *veqSelf, Environment *ev, string search_name,
                                               _IDL_SEQUENCE_Contained *result, long depth, string limit_type,
                                               boolean exclude_inherited, boolean enclosing)
{
    trace("intf_internalNameLookup");
    Visits visits(t_inheritedLookups);
    if (!exclude_inherited && !visits.enter(veqSelf))
        return;
    InterfaceDef_parent_Container_internalNameLookup(veqSelf, ev, search_name, result, depth, limit_type,
                                                     exclude_inherited, enclosing);
    if (exclude_inherited)
        return;
    SubRepository *file = irFileOf(ev, asContainer(veqSelf));
    for (unsigned long i = 0;; ++i) {
        const _IDL_SEQUENCE_string &bases = InterfaceDefGetData(veqSelf)->base_interfaces;
        if (!bases._buffer || i >= bases._length)
            break;
        Contained *base = lookUp(ev, file, bases._buffer[i]);
        if (!base)
            continue;
        if (irIsContainer(base))
            irAs<Container>(base)->internalNameLookup(ev, search_name, result, depth, limit_type, exclude_inherited,
                                                      enclosing);
        base->veqFree();
    }
}

// Derived interfaces of the same file come through the reference lists,
// directly and indirectly; those of later files only when they name this
// interface as a direct base. A reference materialised here is kept in its
// entry with a use of its own, as an entry made by addToReferenceList is.
VEQ_Scope void VEQLINK intf_subclasses(InterfaceDef *veqSelf, Environment *ev, _IDL_SEQUENCE_Contained *result)
{
    trace("intf_subclasses");
    Visits visits(t_subclassWalks);
    visits.enter(veqSelf);
    SubRepository *file = irFileOf(ev, asContainer(veqSelf));
    for (unsigned long i = 0;; ++i) {
        Contained_ReferenceList *list = veqSelf->_get_reference_list(ev);
        if (!list || i >= list->_length)
            break;
        Contained_ReferenceEntry &entry = list->_buffer[i];
        if (!entry.obj && file && ContainedClassData.newDef) {
            auto newDef = reinterpret_cast<veqTD_Contained_newDef>(ContainedClassData.newDef);
            if ((entry.obj = newDef(ev, irAs<Container>(file), entry.iid)))
                entry.obj->incrementUseCount(ev);
        }
        if (!isInterface(entry.obj) || !visits.enter(entry.obj))
            continue;
        irAddToObjectList(result, ev, entry.obj);
        irAs<InterfaceDef>(entry.obj)->subclasses(ev, result);
    }

    Repository *main = file ? file->_get_mainrepository(ev) : nullptr;
    if (!main)
        return;
    _IDL_SEQUENCE_SubRepository files = main->_get_subrepositorylist(ev);
    bool after = false;
    for (unsigned long i = 0; files._buffer && i < files._length; ++i) {
        SubRepository *other = files._buffer[i];
        if (after && other)
            other->gatherSubclasses(ev, veqSelf->_get_id(ev), result);
        after = after || other == file;
    }
}

// --- Persistent form ---------------------------------------------------------------------

VEQ_Scope long VEQLINK intf_getFixedPersistentSize(InterfaceDef *veqSelf, Environment *ev)
{
    trace("intf_getFixedPersistentSize");
    return InterfaceDef_parent_Contained_getFixedPersistentSize(veqSelf, ev) +
           asContainer(veqSelf)->getContainerFixedPersistentSize(ev);
}

VEQ_Scope string VEQLINK intf_putDataInFixedBuf(InterfaceDef *veqSelf, Environment *ev, string buffer)
{
    trace("intf_putDataInFixedBuf");
    buffer = InterfaceDef_parent_Contained_putDataInFixedBuf(veqSelf, ev, buffer);
    return asContainer(veqSelf)->putContainerDataInFixedBuf(ev, buffer);
}

VEQ_Scope string VEQLINK intf_getDataFromFixedBuf(InterfaceDef *veqSelf, Environment *ev, string buffer, string end)
{
    trace("intf_getDataFromFixedBuf");
    buffer = InterfaceDef_parent_Contained_getDataFromFixedBuf(veqSelf, ev, buffer, end);
    return buffer ? asContainer(veqSelf)->getContainerDataFromFixedBuf(ev, buffer, end) : nullptr;
}

VEQ_Scope long VEQLINK intf_getVariablePersistentSize(InterfaceDef *veqSelf, Environment *ev)
{
    trace("intf_getVariablePersistentSize");
    const InterfaceDefData &d = *InterfaceDefGetData(veqSelf);
    return InterfaceDef_parent_Contained_getVariablePersistentSize(veqSelf, ev) +
           irStringsBufSize(&d.base_interfaces) + getTypeCodeBufSize(d.instanceData);
}

VEQ_Scope string VEQLINK intf_putDataInVariableBuf(InterfaceDef *veqSelf, Environment *ev, string buffer)
{
    trace("intf_putDataInVariableBuf");
    const InterfaceDefData &d = *InterfaceDefGetData(veqSelf);
    buffer = InterfaceDef_parent_Contained_putDataInVariableBuf(veqSelf, ev, buffer);
    buffer = irPutStrings(buffer, &d.base_interfaces);
    return putTypeCodeInBuf(buffer, d.instanceData);
}

VEQ_Scope string VEQLINK intf_getDataFromVariableBuf(InterfaceDef *veqSelf, Environment *ev, string buffer,
                                                     string end)
{
    trace("intf_getDataFromVariableBuf");
    InterfaceDefData &d = *InterfaceDefGetData(veqSelf);
    buffer = InterfaceDef_parent_Contained_getDataFromVariableBuf(veqSelf, ev, buffer, end);
    buffer = irReadStrings(buffer, end, &d.base_interfaces);
    return irReadType(buffer, end, &d.instanceData);
}

VEQ_Scope boolean VEQLINK intf_saveToIR(InterfaceDef *veqSelf, Environment *ev)
{
    trace("intf_saveToIR");
    return irSaveContainerDefinition(irAs<Contained>(veqSelf), ev, [](Contained *self, Environment *e) {
        return InterfaceDef_parent_Contained_saveToIR(irAs<InterfaceDef>(self), e);
    });
}

// The bases of the same file forget this interface; the interfaces derived
// from it in the same file go first, each taking itself out of this
// interface's reference list, so the loop ends when a step leaves the list
// as long as it was. The deletion holds a use of the interface throughout;
// an interface already deleted, or met again through a cycle of reference
// lists, is left alone.
VEQ_Scope void VEQLINK intf_deleteFromIR(InterfaceDef *veqSelf, Environment *ev)
{
    trace("intf_deleteFromIR");
    Visits visits(t_deletions);
    if (!visits.enter(veqSelf) || veqSelf->_get_iid(ev) == 0)
        return;
    IRDeletion deletion(irAs<Contained>(veqSelf), ev);
    if (!deletion.proceeds())
        return;
    SubRepository *file = irFileOf(ev, asContainer(veqSelf));
    const _IDL_SEQUENCE_string &bases = InterfaceDefGetData(veqSelf)->base_interfaces;
    for (unsigned long i = 0; file && bases._buffer && i < bases._length; ++i)
        if (char *id = bases._buffer[i])
            if (Contained *base = file->locallookup_id(ev, id))
                base->removeFromReferenceList(ev, veqSelf);

    for (;;) {
        Contained_ReferenceList *list = veqSelf->_get_reference_list(ev);
        if (!list || list->_length == 0)
            break;
        unsigned long length = list->_length;
        Contained_ReferenceEntry &entry = list->_buffer[length - 1];
        if (!entry.obj && file && ContainedClassData.newDef) {
            auto newDef = reinterpret_cast<veqTD_Contained_newDef>(ContainedClassData.newDef);
            if ((entry.obj = newDef(ev, irAs<Container>(file), entry.iid)))
                entry.obj->incrementUseCount(ev);
        }
        if (entry.obj)
            entry.obj->deleteFromIR(ev);
        list = veqSelf->_get_reference_list(ev);
        if (!list || list->_length == length)
            break;
    }

    asContainer(veqSelf)->deleteContainerFromIR(ev);
    InterfaceDef_parent_Contained_deleteFromIR(veqSelf, ev);
}

// --- Dumps ---------------------------------------------------------------------------------

VEQ_Scope void VEQLINK intf_veqDumpSelf(InterfaceDef *veqSelf, long level)
{
    veqPrintf("\n%*s", static_cast<int>(level * 2), "");
    veqPrintf("%d InterfaceDef ", static_cast<int>((level + 1) % 10));
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK intf_veqDumpSelfInt(InterfaceDef *veqSelf, long level)
{
    trace("intf_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    InterfaceDef_parent_Contained_veqDumpSelfInt(veqSelf, level);
    if (irIsSuppressed(env.get(), veqSelf))
        return;
    const InterfaceDefData &d = *InterfaceDefGetData(veqSelf);
    irDumpStrings(&d.base_interfaces, "base interface", level);
    irDumpType("instanceData: ", d.instanceData, level);
    InterfaceDef_parent_Container_veqDumpSelfInt(veqSelf, level);
}
