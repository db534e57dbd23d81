// VEQDesc: one method's description for the marshalling of remote calls.
// A set reads the method's definition, description record and modifiers
// from the Interface Repository (or takes them from the description cache)
// and holds the cache entry that owns them; every query after it answers
// from those values. A failed set leaves the instance unset.

// The standard headers come first: the repository's bindings name their
// class objects with short macros such as _Container.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#define VEQ_SourceUnit "veqdesc"
#define VEQDesc_Class_Source
#include "veqdesc.xih"

#include "attribdf.xh"
#include "excptdef.xh"
#include "intfacdf.xh"
#include "operatdf.xh"
#include "paramdef.xh"
#include "repostry.xh"

#include "desccache.h"
#include "metacoop.h"

namespace {

using vequt::DescEntry;
using vequt::DescValues;
using Operation = OperationDef_OperationDescription;
using Attribute = AttributeDef_AttributeDescription;

// Who frees a result or an argument. kUnstated is both the starting value and what the queries
// answer when nothing was recorded.
enum : long { kCaller = 1, kObject = 2, kUnstated = 3 };
// Call styles answered by vequtGetCallStyle; kUnknownStyle makes it return -1.
enum : long { kOidl = 1, kIdl = 2, kUnknownStyle = 3 };
// Operation modes; vequtGetRetInfo reports every attribute call as kNormal.
enum : long { kNormal = 1, kOneway = 2 };
// Argument directions; an attribute setter's one argument is kIn.
enum : long { kIn = 1, kOut = 2, kInOut = 3 };

// Both prefixes are five characters long, so repositoryIdOf strips either one using kGetter's
// size.
constexpr std::string_view kGetter = "_get_";
constexpr std::string_view kSetter = "_set_";

// The Environment of one repository call: clean before it, and whatever
// the call left in it is dropped unread.
class CallEnv {
  public:
    CallEnv() = default;
    // Not copyable: two copies would each free the same exception in their destructors.
    CallEnv(const CallEnv &) = delete;
    CallEnv &operator=(const CallEnv &) = delete;
    ~CallEnv() { veqExceptionFree(&ev_); }
    Environment *get() { return &ev_; }

  private:
    // Value-initialised, so the call starts with no exception recorded.
    Environment ev_{};
};

// Null when the class manager has no repository; every caller answers failure then.
Repository *interfaceRepository() {
    return static_cast<Repository *>(static_cast<VEQClassMgr *>(VEQClassMgrObject)->veqGetInterfaceRepository());
}

Contained *contained(VEQObject *definition) { return static_cast<Contained *>(definition); }
// The description record is untyped. keepDescription admits only an attribute description for an
// attribute and an operation description otherwise, so isAttribute picks the right view.
const Operation &operation(const DescValues &v) { return *static_cast<const Operation *>(v.description); }
const Attribute &attribute(const DescValues &v) { return *static_cast<const Attribute *>(v.description); }
// An instance counts as set exactly when it holds a definition.
bool isSet(const DescValues &v) { return v.definition != nullptr; }

// Rebuilds the values from instance data so the queries share code with the set path, which fills
// a DescValues directly; the entry pointer is not among them.
DescValues valuesOf(const VEQDescData &d) {
    DescValues v;
    v.resultOwner = d.vequtReturnResultOwner;
    v.definition = d.definition;
    v.accessorDefinition = d.accessorDefinition;
    v.description = d.description;
    v.callStyle = d.callStyle;
    v.isAttribute = d.isAttribute;
    v.isGetter = d.isGetter;
    v.onewayAck = d.onewayAck;
    v.argOwners = d.argOwners;
    return v;
}

// Sets the instance to entry's values (to the initial values for NULL),
// taking over the caller's reference, and gives back the one it held.
void holdEntry(VEQDescData &d, DescEntry *entry) {
    // The previous entry is given back only after the new values are copied in. So when the cache
    // hands back the entry already held, the reference the caller brings keeps it alive.
    DescEntry *previous = static_cast<DescEntry *>(d.entry);
    DescValues v = entry != nullptr ? vequt::descEntryValues(entry) : DescValues{};
    d.vequtReturnResultOwner = v.resultOwner;
    d.definition = v.definition;
    d.accessorDefinition = v.accessorDefinition;
    d.description = v.description;
    d.callStyle = v.callStyle;
    d.isAttribute = v.isAttribute;
    d.isGetter = v.isGetter;
    d.onewayAck = v.onewayAck;
    d.argOwners = v.argOwners;
    d.entry = entry;
    vequt::descEntryRelease(previous);
}

// --- Queries over a method's values ----------------------------------------

long numArgs(const DescValues &v, long *count) {
    // A getter takes no arguments and a setter takes one; an operation takes as many as its
    // parameter list holds. Unset answers -1 and leaves count alone.
    if (!isSet(v))
        return -1;
    *count = v.isAttribute ? (v.isGetter ? 0 : 1) : static_cast<long>(operation(v).parameter._length);
    return 0;
}

long argIndex(const DescValues &v, const char *name, unsigned short *index) {
    if (!isSet(v) || name == nullptr)
        return -1;
    // A getter has no arguments; a setter's one argument bears the attribute's name, at index 0.
    if (v.isAttribute) {
        if (v.isGetter || std::strcmp(attribute(v).name, name) != 0)
            return -1;
        *index = 0;
        return 0;
    }
    const auto &parameters = operation(v).parameter;
    // The first parameter whose name matches exactly wins.
    for (unsigned long i = 0; i < parameters._length; ++i)
        if (std::strcmp(parameters._buffer[i].name, name) == 0) {
            *index = static_cast<unsigned short>(i);
            return 0;
        }
    return -1;
}

// The strings and the type point into the held description record; nothing is copied.
struct ArgInfo {
    char *name;
    char *id;
    char *definedIn;
    TypeCode type;
    long direction;
};

// An attribute's setter has the one argument named after the attribute.
bool argInfo(const DescValues &v, unsigned short index, ArgInfo *info) {
    if (!isSet(v))
        return false;
    if (v.isAttribute) {
        if (v.isGetter || index != 0)
            return false;
        const Attribute &a = attribute(v);
        *info = {a.name, a.id, a.defined_in, a.type, kIn};
        return true;
    }
    const auto &parameters = operation(v).parameter;
    // An index past the parameters answers false and leaves info as it was.
    if (index >= parameters._length)
        return false;
    const ParameterDef_ParameterDescription &p = parameters._buffer[index];
    *info = {p.name, p.id, p.defined_in, p.type, static_cast<long>(p.mode)};
    return true;
}

// The value of a definition's modifier, "" for one without a value.
char *modifierOf(VEQObject *definition, const char *name) {
    if (definition == nullptr)
        return nullptr;
    CallEnv ev;
    // The value answered points into this list; it is not copied here.
    Contained_veqModifierList list = contained(definition)->_get_veqModifiers(ev.get());
    for (unsigned long i = 0; list._buffer != nullptr && i < list._length; ++i)
        if (list._buffer[i].name != nullptr && std::strcmp(list._buffer[i].name, name) == 0)
            return list._buffer[i].value != nullptr ? list._buffer[i].value : const_cast<char *>("");
    return nullptr;
}

char *operationModifier(const DescValues &v, const char *name) {
    if (!isSet(v) || name == nullptr)
        return nullptr;
    if (char *value = modifierOf(v.definition, name))
        return value;
    // An attribute's modifier may sit on the accessor's own definition; the attribute's value wins
    // when both have one.
    return v.isAttribute ? modifierOf(v.accessorDefinition, name) : nullptr;
}

// --- Setting ------------------------------------------------------------------

// The repository's copy of an interface modifier; none when it is missing.
std::optional<std::string> interfaceModifier(Repository *repository, const char *interfaceId, const char *name) {
    CallEnv ev;
    char *value = repository->lookup_modifier(ev.get(), const_cast<char *>(interfaceId), const_cast<char *>(name));
    if (value == nullptr)
        return std::nullopt;
    // Copied before the repository's string is freed, so callers free nothing.
    std::string text(value);
    VEQFree(value);
    return text;
}

long callStyleOf(const std::optional<std::string> &style) {
    // A missing, empty or "idl"-prefixed style is IDL, an "oidl"-prefixed one is OIDL, and
    // anything else is unknown. Example: "idl2" gives kIdl, "oidlx" gives kOidl and "corba" gives
    // kUnknownStyle.
    if (!style || style->empty() || style->starts_with("idl"))
        return kIdl;
    return style->starts_with("oidl") ? kOidl : kUnknownStyle;
}

// The accessor's own definition sits beside the attribute's, under the
// accessor's name; names too long for the attribute's id plus the accessor
// prefix are refused.
bool lookUpAccessor(DescValues &v, Repository *repository, const char *descriptor, const char *method) {
    const char *colon = std::strrchr(descriptor, ':');
    if (colon == nullptr)
        return false;
    // Keeps the scope through the last colon and swaps in the accessor's name. Example: "::I::x"
    // (6 characters) with "_get_x" keeps "::I::" (5). Since 5 + 6 + 1 = 12 is not above 6 + 6, the
    // id is "::I::_get_x". The method may thus be at most five characters longer than the
    // attribute's name.
    size_t kept = static_cast<size_t>(colon + 1 - descriptor);
    if (kept + std::strlen(method) + 1 > std::strlen(descriptor) + 6)
        return false;
    std::string id(descriptor, kept);
    id += method;
    CallEnv ev;
    // A missing accessor still answers true; accessorDefinition is then NULL and only the
    // attribute's own modifiers count.
    v.accessorDefinition = repository->lookup_id(ev.get(), id.data());
    return true;
}

// Keeps the description record, which must be of the definition's kind:
// any other definition (an interface, a type) describes no method.
bool keepDescription(DescValues &v) {
    CallEnv ev;
    Contained_Description description = contained(v.definition)->describe(ev.get());
    if (description.value._value == nullptr)
        return false;
    TypeCode expected = v.isAttribute ? TC_AttributeDescription : TC_OperationDescription;
    TypeCode type = description.value._type;
    // The very same TypeCode passes at once; otherwise tcEqual compares the two.
    if (type != expected && !tcEqual(type, nullptr, expected)) {
        // A record of the wrong kind is freed here rather than kept.
        VEQFree(description.value._value);
        return false;
    }
    v.description = description.value._value;
    return true;
}

// Gives code to every argument named in list (names split at commas and
// blanks); names of no argument are skipped.
void markOwners(const DescValues &v, long *owners, const char *list, long code) {
    if (list == nullptr)
        return;
    // strtok_r writes into the text it splits, so the modifier is copied first. "a, b\tc" yields
    // a, b and c.
    std::string names(list);
    for (char *save = nullptr, *name = strtok_r(names.data(), ", \t", &save); name != nullptr;
         name = strtok_r(nullptr, ", \t", &save)) {
        unsigned short index = 0;
        if (argIndex(v, name, &index) == 0)
            owners[index] = code;
    }
}

bool fillOwners(DescValues &v, bool corba) {
    long count = 0;
    // An unset description, or one with no arguments, succeeds with argOwners left NULL;
    // vequtGetArgOwner then answers kUnstated for every index.
    if (numArgs(v, &count) != 0 || count <= 0)
        return true;
    auto *owners = static_cast<long *>(VEQMalloc(static_cast<size_t>(count) * sizeof(long)));
    if (owners == nullptr)
        return false;
    v.argOwners = owners;
    for (long i = 0; i < count; ++i)
        owners[i] = kUnstated;
    markOwners(v, owners, operationModifier(v, "object_owns_parameters"), kObject);
    // Under CORBA memory management, every argument the object does not own is the caller's.
    // Otherwise only the arguments named in caller_owns_parameters are; since that list is marked
    // after the object's, a name in both lists ends as kCaller.
    if (corba) {
        for (long i = 0; i < count; ++i)
            if (owners[i] == kUnstated)
                owners[i] = kCaller;
    } else {
        markOwners(v, owners, operationModifier(v, "caller_owns_parameters"), kCaller);
    }
    return true;
}

// Fills v from the repository; false when the method cannot be described.
bool describeMethod(DescValues &v, Repository *repository, const char *descriptor, const char *method) {
    {
        CallEnv ev;
        // Each repository call has its own Environment, dropped before the next call.
        v.definition = repository->lookup_id(ev.get(), const_cast<char *>(descriptor));
    }
    if (v.definition == nullptr)
        return false;
    // Anything that is not an attribute definition is treated as an operation; keepDescription
    // refuses whatever describes neither.
    v.isAttribute = v.definition->veqIsA(AttributeDefNewClass(0, 0));
    if (v.isAttribute) {
        if (!lookUpAccessor(v, repository, descriptor, method))
            return false;
        // Any other method name counts as a setter.
        v.isGetter = std::string_view(method).starts_with(kGetter);
    }
    if (!keepDescription(v))
        return false;

    const char *interfaceId = v.isAttribute ? attribute(v).defined_in : operation(v).defined_in;
    v.callStyle = callStyleOf(interfaceModifier(repository, interfaceId, "callstyle"));
    unsigned long mode = v.isAttribute ? attribute(v).mode : operation(v).mode;
    // Acknowledgement applies only to oneway calls that carry the ackoneway modifier.
    v.onewayAck = mode == kOneway && operationModifier(v, "ackoneway") != nullptr;
    // A missing memory_management modifier does not count as CORBA.
    bool corba = interfaceModifier(repository, interfaceId, "memory_management") == "corba";
    // object_owns_result wins over both CORBA management and caller_owns_result; with none of
    // them, the owner stays unstated.
    if (operationModifier(v, "object_owns_result") != nullptr)
        v.resultOwner = kObject;
    else if (corba || operationModifier(v, "caller_owns_result") != nullptr)
        v.resultOwner = kCaller;
    else
        v.resultOwner = kUnstated;
    return fillOwners(v, corba);
}

// A new entry describing the method, with a reference for the caller; NULL
// when there is no repository or the method cannot be described.
DescEntry *newEntry(const char *descriptor, const char *method) {
    Repository *repository = interfaceRepository();
    if (repository == nullptr)
        return nullptr;
    DescEntry *entry = vequt::descEntryNew(repository);
    // The entry is filled in place. When describing fails, the entry is released and NULL
    // answered, so a half-filled entry never reaches the cache.
    if (entry != nullptr && !describeMethod(vequt::descEntryValues(entry), repository, descriptor, method)) {
        vequt::descEntryRelease(entry);
        return nullptr;
    }
    return entry;
}

// The kernel names an accessor's descriptor after the accessor
// ("::I::_get_x"); the repository describes it under the attribute's id.
std::string repositoryIdOf(std::string_view descriptor, std::string_view method) {
    // Example: the method "_get_x" with the descriptor "::I::_get_x" gives the scope "::I::" and
    // the id "::I::x". The bare prefix "_get_" is no accessor, and a descriptor without "::"
    // before the method passes unchanged.
    bool accessor = method.size() > kGetter.size() && (method.starts_with(kGetter) || method.starts_with(kSetter));
    if (!accessor || !descriptor.ends_with(method))
        return std::string(descriptor);
    std::string_view scope = descriptor.substr(0, descriptor.size() - method.size());
    if (!scope.ends_with("::"))
        return std::string(descriptor);
    return std::string(scope) += method.substr(kGetter.size());
}

// --- Dump ---------------------------------------------------------------------

const char *kindName(TCKind kind) {
    // Indexed from tk_null, so it relies on tk_null through tk_array being consecutive in the
    // order listed.
    static const char *const kNames[] = {"tk_null",     "tk_void",   "tk_short",   "tk_long",     "tk_ushort",
                                         "tk_ulong",    "tk_float",  "tk_double",  "tk_boolean",  "tk_char",
                                         "tk_octet",    "tk_any",    "tk_TypeCode", "tk_Principal", "tk_objref",
                                         "tk_struct",   "tk_union",  "tk_enum",    "tk_string",   "tk_sequence",
                                         "tk_array"};
    if (kind >= tk_null && kind <= tk_array)
        return kNames[kind - tk_null];
    if (kind == tk_pointer)
        return "tk_pointer";
    if (kind == tk_self)
        return "tk_self";
    // Any other kind prints as empty.
    return "";
}

const char *ownerText(long owner) {
    // kUnstated, and any other value, reads as unknown.
    return owner == kCaller ? "caller" : owner == kObject ? "object" : "unknown";
}

void line(long level, const char *text) {
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("%s", text);
}

void dumpArgument(VEQDesc *self, unsigned short index, long level) {
    // Start from defaults: both queries return -1 without writing when the index holds no
    // argument.
    char *name = nullptr, *id = nullptr, *definedIn = nullptr;
    TypeCode type = nullptr;
    long direction = 0;
    unsigned long size = 0;
    TCKind kind = tk_null;
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("The Arg Info at position(vequtGetArgInfo) = %d \n", index);
    self->vequtGetArgInfo(index, &name, &id, &definedIn, &type, &direction);
    self->vequtGetArgSize(index, &size, &kind, &direction);
    ++level;
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("name = %s \n", name);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("id = %s \n", id);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("defined_in = %s\n", definedIn);
    line(level, "type = ");
    tcPrint(type, nullptr);
    // A direction outside the three prints no mode line.
    if (direction == kIn)
        line(level, "mode = In\n");
    else if (direction == kOut)
        line(level, "mode = Out\n");
    else if (direction == kInOut)
        line(level, "mode = InOut\n");
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("size = %lu \n", size);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("kind = %s \n", kindName(kind));
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("owner = %s\n", ownerText(self->vequtGetArgOwner(index)));
}

} // namespace

VEQ_Scope void VEQLINK veqInit(VEQDesc *veqSelf)
{
    VEQDescMethodDebug("VEQDesc", "veqInit");
    VEQDescData &d = *VEQDescGetData(veqSelf);
    // Cleared first, so holdEntry finds no earlier entry to give back in storage that holds
    // nothing yet.
    d.entry = nullptr;
    holdEntry(d, nullptr);
}

VEQ_Scope void VEQLINK veqUninit(VEQDesc *veqSelf)
{
    VEQDescMethodDebug("VEQDesc", "veqUninit");
    // Gives back the held entry and returns to the unset values.
    holdEntry(*VEQDescGetData(veqSelf), nullptr);
}

VEQ_Scope long VEQLINK vequtSetVeqDesc(VEQDesc *veqSelf, VEQObject *obj, string methodName)
{
    VEQDescMethodDebug("VEQDesc", "vequtSetVeqDesc");
    veqId descriptor = nullptr;
    if (obj != nullptr && methodName != nullptr) {
        veqId id = veqIdFromString(methodName);
        if (id != nullptr)
            // Through the kernel's own procedure: an object of a before/after
            // class would wrap veqGetClass, and the traced metaclass describes
            // the very call it is wrapping.
            descriptor = vequm::classOf(obj)->veqGetMethodDescriptor(id);
        VEQFree(id);
    }
    // No descriptor: the instance is unset before failing, as every failed set leaves it.
    if (descriptor == nullptr) {
        holdEntry(*VEQDescGetData(veqSelf), nullptr);
        return -1;
    }
    // The id is copied into repositoryId before the descriptor is freed.
    std::string repositoryId = repositoryIdOf(*descriptor, methodName);
    VEQFree(descriptor);
    return veqSelf->vequtSetVeqDesc2(repositoryId.data(), methodName);
}

VEQ_Scope long VEQLINK vequtSetVeqDesc2(VEQDesc *veqSelf, string descriptorName, string methodName)
{
    VEQDescMethodDebug("VEQDesc", "vequtSetVeqDesc2");
    DescEntry *entry = nullptr;
    if (descriptorName != nullptr && methodName != nullptr) {
        // The cache is tried first. Only a miss reads the repository, and only a described method
        // is added. Found or new, the entry carries a reference that holdEntry takes over.
        entry = vequt::descCacheFind(descriptorName, methodName);
        if (entry == nullptr) {
            entry = newEntry(descriptorName, methodName);
            if (entry != nullptr)
                vequt::descCacheAdd(entry, descriptorName, methodName);
        }
    }
    // Null names, or a method that cannot be described, leave the instance unset.
    holdEntry(*VEQDescGetData(veqSelf), entry);
    return entry != nullptr ? 0 : -1;
}

VEQ_Scope long VEQLINK vequtGetNumArgs(VEQDesc *veqSelf, long *numArgs)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetNumArgs");
    return ::numArgs(valuesOf(*VEQDescGetData(veqSelf)), numArgs);
}

VEQ_Scope long VEQLINK vequtGetRetSize(VEQDesc *veqSelf, unsigned long *size, TCKind *kind)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetRetSize");
    DescValues v = valuesOf(*VEQDescGetData(veqSelf));
    if (!isSet(v))
        return -1;
    // A setter returns nothing: size 0 and tk_void.
    if (v.isAttribute && !v.isGetter) {
        *size = 0;
        *kind = tk_void;
        return 0;
    }
    TypeCode type = v.isAttribute ? attribute(v).type : operation(v).result;
    *size = static_cast<unsigned long>(tcSize(type, nullptr));
    *kind = tcKind(type, nullptr);
    return 0;
}

VEQ_Scope long VEQLINK vequtGetRetInfo(VEQDesc *veqSelf, TypeCode *type, long *mode)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetRetInfo");
    DescValues v = valuesOf(*VEQDescGetData(veqSelf));
    if (!isSet(v))
        return -1;
    // A getter returns the attribute's type and a setter returns void; both are kNormal.
    if (v.isAttribute) {
        *type = v.isGetter ? attribute(v).type : TC_void;
        *mode = kNormal;
    } else {
        *type = operation(v).result;
        *mode = static_cast<long>(operation(v).mode);
    }
    return 0;
}

VEQ_Scope long VEQLINK vequtGetArgSize(VEQDesc *veqSelf, unsigned short index, unsigned long *size, TCKind *kind,
                                       long *direction)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetArgSize");
    ArgInfo info;
    if (!argInfo(valuesOf(*VEQDescGetData(veqSelf)), index, &info))
        return -1;
    *size = static_cast<unsigned long>(tcSize(info.type, nullptr));
    *kind = tcKind(info.type, nullptr);
    *direction = info.direction;
    return 0;
}

VEQ_Scope long VEQLINK vequtGetArgInfo(VEQDesc *veqSelf, unsigned short index, string *name, string *id,
                                       string *definedIn, TypeCode *type, long *direction)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetArgInfo");
    ArgInfo info;
    // The strings answered point into the held description; they are not copied.
    if (!argInfo(valuesOf(*VEQDescGetData(veqSelf)), index, &info))
        return -1;
    *name = info.name;
    *id = info.id;
    *definedIn = info.definedIn;
    *type = info.type;
    *direction = info.direction;
    return 0;
}

VEQ_Scope long VEQLINK vequtGetContextIds(VEQDesc *veqSelf, _IDL_SEQUENCE_string *contextIds)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetContextIds");
    DescValues v = valuesOf(*VEQDescGetData(veqSelf));
    if (!isSet(v))
        return -1;
    *contextIds = v.isAttribute ? _IDL_SEQUENCE_string{0, 0, nullptr} : operation(v).contexts;
    return 0;
}

VEQ_Scope long VEQLINK vequtGetCallStyle(VEQDesc *veqSelf, long *style)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetCallStyle");
    *style = VEQDescGetData(veqSelf)->callStyle;
    // Reads the stored style without checking that the instance is set; only kUnknownStyle returns
    // -1.
    return *style == kUnknownStyle ? -1 : 0;
}

VEQ_Scope boolean VEQLINK vequtIsOnewayAck(VEQDesc *veqSelf)
{
    VEQDescMethodDebug("VEQDesc", "vequtIsOnewayAck");
    return VEQDescGetData(veqSelf)->onewayAck;
}

VEQ_Scope long VEQLINK vequtFlushCache(VEQDesc *veqSelf)
{
    VEQDescMethodDebug("VEQDesc", "vequtFlushCache");
    vequt::descCacheFlush();
    return 0;
}

VEQ_Scope long VEQLINK vequtFlushEntry(VEQDesc *veqSelf, string id)
{
    VEQDescMethodDebug("VEQDesc", "vequtFlushEntry");
    // With the cache off there is nothing to flush.
    if (!vequt::descCacheOn())
        return 0;
    Repository *repository = id != nullptr ? interfaceRepository() : nullptr;
    if (repository == nullptr)
        return -1;
    Contained *definition = nullptr;
    {
        CallEnv ev;
        definition = repository->lookup_id(ev.get(), id);
    }
    if (definition == nullptr) {
        repository->veqFree();
        return -1;
    }
    // The definition's kind tells descCacheFlushMatching how to read id; the definition and the
    // repository are freed once the kind is known.
    bool isInterface = definition->veqIsA(InterfaceDefNewClass(0, 0));
    definition->veqFree();
    vequt::descCacheFlushMatching(id, isInterface);
    repository->veqFree();
    return 0;
}

VEQ_Scope string VEQLINK vequtGetOperationModifier(VEQDesc *veqSelf, string name)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetOperationModifier");
    return operationModifier(valuesOf(*VEQDescGetData(veqSelf)), name);
}

VEQ_Scope long VEQLINK _get_vequtReturnResultOwner(VEQDesc *veqSelf)
{
    VEQDescMethodDebug("VEQDesc", "_get_vequtReturnResultOwner");
    return VEQDescGetData(veqSelf)->vequtReturnResultOwner;
}

VEQ_Scope long VEQLINK vequtGetArgOwner(VEQDesc *veqSelf, unsigned short index)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetArgOwner");
    DescValues v = valuesOf(*VEQDescGetData(veqSelf));
    long count = 0;
    // No owner array (no arguments, or unset) or an index past the count answers kUnstated.
    if (v.argOwners == nullptr || numArgs(v, &count) != 0 || index >= count)
        return kUnstated;
    return v.argOwners[index];
}

VEQ_Scope long VEQLINK vequtGetArgIndex(VEQDesc *veqSelf, string name, unsigned short *index)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetArgIndex");
    return argIndex(valuesOf(*VEQDescGetData(veqSelf)), name, index);
}

VEQ_Scope long VEQLINK vequtGetNumExns(VEQDesc *veqSelf, long *numExns)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetNumExns");
    DescValues v = valuesOf(*VEQDescGetData(veqSelf));
    if (!isSet(v))
        return -1;
    *numExns = v.isAttribute ? 0 : static_cast<long>(operation(v).exceptions._length);
    return 0;
}

VEQ_Scope long VEQLINK vequtGetExnInfo(VEQDesc *veqSelf, unsigned short index, string *id, string *definedIn,
                                       TypeCode *type)
{
    VEQDescMethodDebug("VEQDesc", "vequtGetExnInfo");
    DescValues v = valuesOf(*VEQDescGetData(veqSelf));
    // An attribute, or an index past the exceptions, fails.
    if (!isSet(v) || v.isAttribute || index >= operation(v).exceptions._length)
        return -1;
    const ExceptionDef_ExceptionDescription &e = operation(v).exceptions._buffer[index];
    *id = e.id;
    *definedIn = e.defined_in;
    *type = e.type;
    return 0;
}

VEQ_Scope void VEQLINK veqDumpSelfInt(VEQDesc *veqSelf, long level)
{
    VEQDescMethodDebug("VEQDesc", "veqDumpSelfInt");
    VEQDesc_parent_VEQObject_veqDumpSelfInt(veqSelf, level);
    const VEQDescData &d = *VEQDescGetData(veqSelf);
    // An unset instance dumps only what the parent class prints.
    if (d.definition == nullptr)
        return;
    line(level, "The defObj info is following :\n");
    d.definition->veqDumpSelf(level + 1);

    TypeCode result = nullptr;
    long mode = 0;
    unsigned long size = 0;
    TCKind kind = tk_null;
    veqSelf->vequtGetRetInfo(&result, &mode);
    veqSelf->vequtGetRetSize(&size, &kind);
    line(level, "The type of data returned = ");
    tcPrint(result, nullptr);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("The size of data returned = %lu \n", size);
    if (mode == kNormal)
        line(level, "The OperationNode of data returned = NORMAL\n");
    else if (mode == kOneway)
        line(level, "The OperationNode of data returned = ONEWAY\n");
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("The kind of data returned = %s \n", kindName(kind));

    long count = 0;
    veqSelf->vequtGetNumArgs(&count);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("The number of arguments = %lu \n", static_cast<unsigned long>(count));
    for (long i = 0; i < count; ++i)
        dumpArgument(veqSelf, static_cast<unsigned short>(i), level);

    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("return result owner = %s\n", ownerText(d.vequtReturnResultOwner));

    long exceptions = 0;
    veqSelf->vequtGetNumExns(&exceptions);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("Exceptions[there are %d]\n", static_cast<int>(exceptions));
    for (long i = 0; i < exceptions; ++i) {
        char *id = nullptr, *definedIn = nullptr;
        TypeCode type = nullptr;
        veqSelf->vequtGetExnInfo(static_cast<unsigned short>(i), &id, &definedIn, &type);
        veqPrefixLevel(static_cast<int>(level));
        veqPrintf("The exception named \"%s\" is defined in %s with type", id, definedIn);
        tcPrint(type, nullptr);
    }
}
