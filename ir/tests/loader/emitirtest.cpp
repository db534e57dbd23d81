// Test-only emitter plug-in for the key "irtest": enters what the compiler
// found in an IDL file into the repository that VEQIR names, through the
// create procedures, and saves it. Modules, interfaces with their bases and
// instance data, operations with their parameters, contexts and raised
// exceptions, attributes, types, exceptions and constants keep the
// entries' modifiers and the TypeCodes the compiler built. A definition
// whose scoped name the repository already holds is left as it is (a module
// is entered again to take new members).
//
// With VEQTEST_IRLOAD_REPORT naming a file, it also checks in this process
// what the repository answers against the compiler's entries, and where
// each side's TypeCodes live: the repository's copies in blocks of the
// kernel's memory routines, the compiler's own not, and a TypeCode the
// compiler's library copies in its allocator. The file gets one line per
// definition entered ("def KIND ID"), one per finding ("mismatch ID: ..."),
// then "checked N".

// The C++ library comes before the bindings, whose macros it would meet.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "veqc.h"
#include "veqtc.h"
#include "veqttypes.h"
#include "veqir.h"

#include "irbuild.h"

#include "compilerallocfaults.h"
#include "kernelallocfaults.h"

namespace {

using irbuild::Modifiers;

// Definition kinds as the repository stores them.
enum Kind {
    // Values index kKindClasses, so the two must stay in the same order.
    Constant = 0,
    Type = 1,
    Exception = 2,
    Interface = 3,
    Module = 4,
    Attribute = 5,
    Operation = 6,
    Parameter = 7,
};

// Compared with veqGetClassName in checkOne and printed in the report's "def" lines.
const char *const kKindClasses[] = {"ConstantDef", "TypeDef",      "ExceptionDef", "InterfaceDef",
                                    "ModuleDef",   "AttributeDef", "OperationDef", "ParameterDef"};

template <typename T> Container *containerOf(T *definition) { return irbuild::Builder::container(definition); }

// Scoped parts are joined with "::", and a leading "::" is added when missing, so {"M","I"} gives
// "::M::I". Without a scoped name, "::" is put before the plain name, giving "::" alone when there
// is none.
std::string idOf(Entry *e) {
    if (e->scopedName != nullptr) {
        char text[VEQT_TYPETEXT_SIZE];
        std::string id = veqtsatos(e->scopedName, "::", text);
        return id.compare(0, 2, "::") == 0 ? id : "::" + id;
    }
    return std::string("::") + (e->name != nullptr ? e->name : "");
}

// The last name of the scoped name: a class's own name may have been
// switched to its qualified C name.
char *simpleName(Entry *e) {
    char *name = e->name;
    // The last non-null part wins; with no scoped name, e->name is returned.
    for (char **part = e->scopedName; part != nullptr && *part != nullptr; ++part)
        name = *part;
    return name;
}

Modifiers modifiersOf(Entry *e) {
    Modifiers list;
    // Nodes without a name are dropped. A missing value or VEQT_NOVALUE becomes nullopt, so a bare
    // modifier and one with an empty value stay distinct. Declaration order is kept, and checkOne
    // compares lists in that order.
    for (AttNode *node = e->modifiers; node != nullptr; node = node->next) {
        if (node->name == nullptr)
            continue;
        std::optional<std::string> value;
        if (node->value != nullptr && !VEQT_NOVALUE(node->value))
            value = node->value;
        list.emplace_back(node->name, value);
    }
    return list;
}

std::vector<std::string> basesOf(Entry *cls) {
    std::vector<std::string> bases;
    for (Mlist *node = cls->u.cls.bases; node != nullptr; node = node->next) {
        Entry *base = node->entry;
        // A base entry points at its parent class, whose scoped name is used.
        if (base != nullptr && base->type == VEQTBaseE)
            base = base->u.base.parentClass;
        if (base != nullptr)
            bases.push_back(idOf(base));
    }
    return bases;
}

std::vector<std::string> contextsOf(Entry *method) {
    std::vector<std::string> contexts;
    // The context list is a null-terminated array of strings.
    for (char **c = method->u.method.contexts; c != nullptr && *c != nullptr; ++c)
        contexts.emplace_back(*c);
    return contexts;
}

std::vector<std::string> raisesOf(Entry *method) {
    std::vector<std::string> raises;
    for (Mlist *node = method->u.method.raises; node != nullptr; node = node->next)
        if (node->entry != nullptr)
            raises.push_back(idOf(node->entry));
    return raises;
}

ParameterDef_ParameterMode modeOf(Entry *argument) {
    // Direction 2 maps to OUT and 3 to INOUT; every other value gives IN.
    switch (argument->u.decl.direction) {
    case 2: return ParameterDef_OUT;
    case 3: return ParameterDef_INOUT;
    default: return ParameterDef_IN;
    }
}

// One definition entered in this run: the entry it comes from (for
// declarators, the declarator) and its statement.
struct Entered {
    Kind kind;
    std::string id;
    Entry *entry;
    Entry *statement;
};

// ---- The kernel's memory routines, watched while a check is asked for.

std::optional<veqtest::KernelAllocations> g_kernel;

// Dereferences g_kernel, which exists only while a report is asked for; only check() reaches this.
bool kernelBlock(const void *block) { return g_kernel->holds(block); }

class Loader {
public:
    void begin();
    void enter(Entry *e);
    void end();

private:
    Container *moduleFor(Entry *module);
    Container *enclosing(Entry *e);
    void enterMember(Container *in, const std::string &scope, Entry *e, bool classes);
    void enterClass(Entry *cls);
    void enterMethod(Container *in, const std::string &scope, Entry *method);
    void enterGlobals();
    bool fromInput(Entry *e) const;
    // The definition named id when the repository has it (the use is held
    // until the end); null else.
    Contained *existing(const std::string &id);
    template <typename T> T *made(T *definition, Kind kind, const std::string &id, Entry *entry, Entry *statement);
    void fail(const char *what, const std::string &id);

    void check();
    void checkOne(const Entered &d, FILE *out);
    void note(FILE *out, const std::string &id, const std::string &what) {
        std::fprintf(out, "mismatch %s: %s\n", id.c_str(), what.c_str());
        ++mismatches_;
    }
    void checkCarriers(FILE *out);

    std::unique_ptr<irbuild::Builder> builder_;
    Repository *repository_ = nullptr;
    Environment *ev_ = nullptr;
    // Module and class entries mapped to their container and scoped id, so each module is looked
    // up or created once and its later members reuse it.
    std::map<Entry *, std::pair<Container *, std::string>> containers_;
    // Definitions returned by existing(), released only in end().
    std::vector<Contained *> held_;
    std::vector<Entered> entered_;
    std::set<std::string> stems_;
    // Getter and setter methods of attributes, kept out of the operations entered by enterClass.
    std::set<Entry *> accessors_;
    bool failed_ = false;
    int mismatches_ = 0;
    const char *report_ = nullptr;
};

// emitVL is a plain C entry point, so the state across calls lives in this one object.
Loader g_loader;

void Loader::fail(const char *what, const std::string &id) {
    veqterror(veqtfilePath, 0, "irtest: %s %s\n", what, id.c_str());
    failed_ = true;
}

void Loader::begin() {
    // The kernel watch is created only when a report file is named, and before the Builder is
    // made.
    report_ = std::getenv("VEQTEST_IRLOAD_REPORT");
    if (report_ != nullptr && !g_kernel)
        g_kernel.emplace();
    builder_ = std::make_unique<irbuild::Builder>();
    repository_ = builder_->repository();
    ev_ = builder_->ev();
    if (repository_ == nullptr)
        fail("no repository over", irGetFileNames());
}

Contained *Loader::existing(const std::string &id) {
    Contained *found = repository_->lookup_id(ev_, const_cast<char *>(id.c_str()));
    if (found != nullptr)
        held_.push_back(found);
    return found;
}

template <typename T>
T *Loader::made(T *definition, Kind kind, const std::string &id, Entry *entry, Entry *statement) {
    // The definition is returned either way, so callers test it for null themselves.
    if (definition == nullptr)
        fail("cannot create", id);
    else
        entered_.push_back({kind, id, entry, statement});
    return definition;
}

bool Loader::fromInput(Entry *e) const {
    // The "file" attribute's base name is matched both whole and with its last extension cut off:
    // "/x/a.idl" tries "a.idl" and "a". A name without a dot stays whole.
    const char *file = veqtgetatt(e, "file");
    if (file == nullptr || VEQT_NOVALUE(file))
        return false;
    const char *slash = std::strrchr(file, '/');
    std::string base = slash != nullptr ? slash + 1 : file;
    std::string stem = base.substr(0, base.rfind('.'));
    return stems_.count(base) != 0 || stems_.count(stem) != 0;
}

Container *Loader::moduleFor(Entry *module) {
    auto known = containers_.find(module);
    if (known != containers_.end())
        return known->second.first;
    // Resolving the enclosing module first recurses outward, so outer modules are created before
    // inner ones.
    Container *in = enclosing(module);
    if (in == nullptr)
        return nullptr;
    std::string id = idOf(module);
    Container *container = nullptr;
    // A module already in the repository is reused so it can take new members; any other
    // definition under that id is a failure.
    if (Contained *found = existing(id)) {
        if (std::strcmp(found->veqGetClassName(), "ModuleDef") != 0) {
            fail("not a module:", id);
            return nullptr;
        }
        container = containerOf(found);
    } else {
        container = containerOf(made(builder_->module(in, simpleName(module), modifiersOf(module)), Module, id,
                                     module, module));
    }
    // Only a success is cached, so a failed module is tried again by its next member.
    if (container != nullptr)
        containers_[module] = {container, id};
    return container;
}

// The container of a module or class: the enclosing module, or the top.
Container *Loader::enclosing(Entry *e) {
    // Modules and classes keep their enclosing entry in different union members.
    Entry *outer = e->type == VEQTModuleE ? e->u.module.enclosing : e->u.cls.enclosing;
    // An enclosing entry that is not a module, or none at all, puts the definition at the root.
    if (outer == nullptr || outer->type != VEQTModuleE)
        return builder_->root();
    return moduleFor(outer);
}

void Loader::enter(Entry *e) {
    if (repository_ == nullptr)
        return;
    // A globals entry adds only its file stem; the global definitions wait for end(), when every
    // stem is known.
    if (e->type == VEQTGlobalsE) {
        if (e->u.cls.fileStem != nullptr)
            stems_.insert(e->u.cls.fileStem);
        return;
    }
    if (e->type == VEQTModuleE) {
        if (e->u.module.fileStem != nullptr)
            stems_.insert(e->u.module.fileStem);
        Container *module = moduleFor(e);
        if (module == nullptr)
            return;
        // moduleFor filled this entry when it returned a container.
        std::string scope = containers_[e].second;
        for (Mlist *node = e->u.module.contents; node != nullptr; node = node->next)
            if (node->entry != nullptr)
                enterMember(module, scope, node->entry, false);
        return;
    }
    if (e->type == VEQTClassE) {
        if (e->u.cls.fileStem != nullptr)
            stems_.insert(e->u.cls.fileStem);
        enterClass(e);
    }
}

// A member of a module or an interface. Nested modules are entered with
// their members; interfaces come as entries of their own.
void Loader::enterMember(Container *in, const std::string &scope, Entry *e, bool classes) {
    if (e->referenceOnly)
        return;
    // At root scope the scope is "", so a name X gets the id "::X".
    auto idIn = [&](const char *name) { return scope + "::" + (name != nullptr ? name : ""); };
    switch (e->type) {
    case VEQTModuleE: {
        Container *module = moduleFor(e);
        if (module == nullptr)
            return;
        std::string inner = containers_[e].second;
        for (Mlist *node = e->u.module.contents; node != nullptr; node = node->next)
            if (node->entry != nullptr)
                enterMember(module, inner, node->entry, false);
        return;
    }
    case VEQTClassE:
        if (classes)
            enterClass(e);
        return;
    case VEQTTypedefE:
        // Each declarator becomes its own TypeDef with its own TypeCode; the declarator is
        // recorded as the entry and the typedef as the statement.
        for (Mlist *node = e->u.tydcl.declarators; node != nullptr; node = node->next) {
            Entry *d = node->entry;
            if (d == nullptr || d->name == nullptr || existing(idIn(d->name)) != nullptr)
                continue;
            made(builder_->typeDef(in, d->name, d->typeCode, modifiersOf(d)), Type, idIn(d->name), d, e);
        }
        return;
    case VEQTStructE:
    case VEQTUnionE:
    case VEQTEnumE: {
        if (e->name == nullptr || existing(idIn(e->name)) != nullptr)
            return;
        // A struct flagged as an exception becomes an ExceptionDef instead of a TypeDef.
        if (e->type == VEQTStructE && e->u.strct.isException)
            made(builder_->exception(in, e->name, e->typeCode, modifiersOf(e)), Exception, idIn(e->name), e, e);
        else
            made(builder_->typeDef(in, e->name, e->typeCode, modifiersOf(e)), Type, idIn(e->name), e, e);
        return;
    }
    case VEQTConstE: {
        if (e->name == nullptr || existing(idIn(e->name)) != nullptr)
            return;
        made(builder_->constant(in, e->name, e->typeCode, e->u.cnst.valueText, modifiersOf(e)), Constant,
             idIn(e->name), e, e);
        return;
    }
    case VEQTAttE:
        for (Mlist *node = e->u.att.declarators; node != nullptr; node = node->next) {
            Entry *d = node->entry;
            if (d == nullptr || d->name == nullptr || existing(idIn(d->name)) != nullptr)
                continue;
            // A declarator without its own TypeCode takes the statement's; checkOne falls back the
            // same way.
            TypeCode type = d->typeCode != nullptr ? d->typeCode : e->typeCode;
            made(builder_->attribute(in, d->name, type,
                                     e->u.att.readonly ? AttributeDef_READONLY : AttributeDef_NORMAL, modifiersOf(d)),
                 Attribute, idIn(d->name), d, e);
        }
        return;
    default:
        return;
    }
}

void Loader::enterClass(Entry *cls) {
    // The containers_ test stops a class from being entered a second time in the same run.
    if (cls->u.cls.forwardOnly || cls->referenceOnly || containers_.count(cls) != 0)
        return;
    Container *in = enclosing(cls);
    if (in == nullptr)
        return;
    std::string id = idOf(cls);
    // An interface the repository already holds is left as it is, members included.
    if (existing(id) != nullptr)
        return;
    InterfaceDef *interface = made(
        builder_->interface(in, simpleName(cls), basesOf(cls), cls->u.cls.dataTypeCode, modifiersOf(cls)), Interface,
        id, cls, cls);
    if (interface == nullptr)
        return;
    // Recorded before the members, so a repeated enterClass for this entry returns early.
    containers_[cls] = {containerOf(interface), id};
    for (Mlist *node = cls->u.cls.nested; node != nullptr; node = node->next) {
        Entry *member = node->entry;
        if (member == nullptr)
            continue;
        // Accessors must be collected before the method loop below, which skips them.
        if (member->type == VEQTAttE) {
            for (Mlist *a = member->u.att.getters; a != nullptr; a = a->next)
                accessors_.insert(a->entry);
            for (Mlist *a = member->u.att.setters; a != nullptr; a = a->next)
                accessors_.insert(a->entry);
        }
        enterMember(containerOf(interface), id, member, false);
    }
    // Only VEQTNewMethodE methods become operations; accessor methods of attributes are skipped.
    for (Entry *method = cls->u.cls.methods; method != nullptr; method = method->u.method.next)
        if (method->type == VEQTNewMethodE && accessors_.count(method) == 0)
            enterMethod(containerOf(interface), id, method);
}

void Loader::enterMethod(Container *in, const std::string &scope, Entry *method) {
    std::string id = scope + "::" + method->name;
    OperationDef *operation =
        made(builder_->operation(in, method->name, method->typeCode, {},
                                 method->u.method.oneway ? OperationDef_ONEWAY : OperationDef_NORMAL,
                                 contextsOf(method), raisesOf(method), modifiersOf(method)),
             Operation, id, method, method);
    if (operation == nullptr)
        return;
    for (Entry *arg = method->u.method.args; arg != nullptr; arg = arg->u.decl.next)
        made(builder_->parameter(containerOf(operation), {arg->name, arg->typeCode, modeOf(arg), modifiersOf(arg)}),
             Parameter, id + "::" + arg->name, arg, method);
}

// Definitions outside modules and interfaces, of the input file only.
void Loader::enterGlobals() {
    for (Mlist *node = veqtglbdefs; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        // Classes and modules are skipped because they come through their own entries, and entries
        // from files outside the input are skipped too.
        if (e == nullptr || e->type == VEQTClassE || e->type == VEQTModuleE || !fromInput(e))
            continue;
        enterMember(builder_->root(), "", e, false);
    }
}

void Loader::end() {
    if (repository_ != nullptr) {
        // Globals are entered before the save, so the save covers them.
        enterGlobals();
        if (!builder_->save())
            fail("the save raised", veqExceptionId(ev_) != nullptr ? veqExceptionId(ev_) : "");
        if (report_ != nullptr)
            check();
        // Held definitions are released only after the check, which runs its own lookups.
        for (Contained *definition : held_)
            definition->veqFree();
    }
    // Everything is cleared, and the kernel watch dropped, so a later begin starts from nothing.
    builder_.reset();
    repository_ = nullptr;
    ev_ = nullptr;
    held_.clear();
    entered_.clear();
    containers_.clear();
    accessors_.clear();
    stems_.clear();
    g_kernel.reset();
}

// ---- The check.

std::optional<std::string> text(const char *s) { return s != nullptr ? std::optional<std::string>(s) : std::nullopt; }

std::vector<std::string> strings(const _IDL_SEQUENCE_string &sequence) {
    std::vector<std::string> list;
    for (unsigned long i = 0; i < sequence._length; ++i)
        list.emplace_back(sequence._buffer[i] != nullptr ? sequence._buffer[i] : "(null)");
    return list;
}

std::string join(const std::vector<std::string> &list) {
    std::string out;
    for (const std::string &s : list)
        out += (out.empty() ? "" : ",") + s;
    return "[" + out + "]";
}

std::string shown(const Modifiers &modifiers) {
    std::vector<std::string> list;
    for (const auto &[name, value] : modifiers)
        list.push_back(value ? name + "=" + *value : name);
    return join(list);
}

bool sameType(TypeCode held, TypeCode compiler) { return tcEqual(held, nullptr, compiler) != 0; }

void Loader::checkOne(const Entered &d, FILE *out) {
    // A fresh lookup, released at the end of checkOne.
    Contained *found = repository_->lookup_id(ev_, const_cast<char *>(d.id.c_str()));
    if (found == nullptr) {
        note(out, d.id, "lookup_id finds nothing");
        return;
    }
    if (std::strcmp(found->veqGetClassName(), kKindClasses[d.kind]) != 0)
        note(out, d.id, std::string("found a ") + found->veqGetClassName());

    Modifiers held;
    // Held modifiers are rebuilt as name and optional value pairs, so the comparison covers their
    // order and the absence of values.
    Contained_veqModifierList list = found->_get_veqModifiers(ev_);
    for (unsigned long i = 0; i < list._length; ++i)
        held.emplace_back(list._buffer[i].name, text(list._buffer[i].value));
    if (held != modifiersOf(d.entry))
        note(out, d.id, "modifiers differ: " + shown(held) + " held, " + shown(modifiersOf(d.entry)) + " declared");

    // The TypeCodes the definition holds, and the compiler's beside them.
    std::vector<std::pair<TypeCode, TypeCode>> types;
    switch (d.kind) {
    case Type:
        types.emplace_back(reinterpret_cast<TypeDef *>(found)->_get_type(ev_), d.entry->typeCode);
        break;
    case Exception:
        types.emplace_back(reinterpret_cast<ExceptionDef *>(found)->_get_type(ev_), d.entry->typeCode);
        break;
    case Constant: {
        auto *c = reinterpret_cast<ConstantDef *>(found);
        types.emplace_back(c->_get_type(ev_), d.entry->typeCode);
        any value = c->_get_value(ev_);
        // The constant's any is read as a pointer to its text, then compared as optionals so null
        // and empty differ.
        const char *held = value._value != nullptr ? *static_cast<char **>(value._value) : nullptr;
        if (text(held) != text(d.entry->u.cnst.valueText))
            note(out, d.id, "value differs");
        break;
    }
    case Attribute: {
        Contained_Description description = found->describe(ev_);
        auto *a = static_cast<AttributeDef_AttributeDescription *>(description.value._value);
        // Uses the same declarator-or-statement TypeCode fallback as enterMember.
        if (!sameType(a->type, d.entry->typeCode != nullptr ? d.entry->typeCode : d.statement->typeCode))
            note(out, d.id, "described type differs");
        if (a->mode != (d.statement->u.att.readonly ? AttributeDef_READONLY : AttributeDef_NORMAL))
            note(out, d.id, "mode differs");
        // The description's value is freed once its fields have been read.
        VEQFree(a);
        types.emplace_back(reinterpret_cast<AttributeDef *>(found)->_get_type(ev_),
                           d.entry->typeCode != nullptr ? d.entry->typeCode : d.statement->typeCode);
        break;
    }
    case Parameter:
        types.emplace_back(reinterpret_cast<ParameterDef *>(found)->_get_type(ev_), d.entry->typeCode);
        break;
    case Operation: {
        auto *operation = reinterpret_cast<OperationDef *>(found);
        Entry *method = d.entry;
        Contained_Description description = found->describe(ev_);
        auto *o = static_cast<OperationDef_OperationDescription *>(description.value._value);
        if (!sameType(o->result, method->typeCode))
            note(out, d.id, "described result differs");
        if (o->mode != (method->u.method.oneway ? OperationDef_ONEWAY : OperationDef_NORMAL))
            note(out, d.id, "mode differs");
        if (strings(o->contexts) != contextsOf(method))
            note(out, d.id, "contexts differ: " + join(strings(o->contexts)));
        unsigned long n = 0;
        // The arguments are walked beside the described parameters. Extra descriptions are caught
        // by the count test after the loop: two arguments against three descriptions leave n = 2
        // and note "parameter count differs".
        for (Entry *arg = method->u.method.args; arg != nullptr; arg = arg->u.decl.next, ++n) {
            if (n >= o->parameter._length) {
                note(out, d.id, "too few parameters described");
                break;
            }
            ParameterDef_ParameterDescription &p = o->parameter._buffer[n];
            if (std::strcmp(p.name, arg->name) != 0 || !sameType(p.type, arg->typeCode) || p.mode != modeOf(arg))
                note(out, d.id, std::string("parameter ") + arg->name + " differs");
        }
        if (n != o->parameter._length)
            note(out, d.id, "parameter count differs");
        if (strings(operation->_get_raiseSeq(ev_)) != raisesOf(method))
            note(out, d.id, "raised ids differ");
        // Raised exceptions the repository holds are described with their types.
        std::vector<std::string> described;
        for (unsigned long i = 0; i < o->exceptions._length; ++i)
            described.emplace_back(o->exceptions._buffer[i].id);
        size_t at = 0;
        // Only raised exceptions the repository holds are expected in the description, in
        // declaration order. Raising ::E1 (held) and ::E2 (not held) expects exactly one
        // description, ::E1.
        for (Mlist *node = method->u.method.raises; node != nullptr; node = node->next) {
            Entry *raised = node->entry;
            if (raised == nullptr)
                continue;
            Contained *exception = repository_->lookup_id(ev_, const_cast<char *>(idOf(raised).c_str()));
            if (exception == nullptr)
                continue;
            // Only the exception's presence matters, so the lookup's result is released at once.
            exception->veqFree();
            if (at >= o->exceptions._length || described[at] != idOf(raised) ||
                !sameType(o->exceptions._buffer[at].type, raised->typeCode))
                note(out, d.id, "exception " + idOf(raised) + " not described as declared");
            ++at;
        }
        if (at != o->exceptions._length)
            note(out, d.id, "exceptions described: " + join(described));
        VEQFree(o);
        types.emplace_back(operation->_get_result(ev_), method->typeCode);
        break;
    }
    case Interface: {
        auto *interface = reinterpret_cast<InterfaceDef *>(found);
        Entry *cls = d.entry;
        if (strings(interface->_get_base_interfaces(ev_)) != basesOf(cls))
            note(out, d.id, "bases differ: " + join(strings(interface->_get_base_interfaces(ev_))));
        types.emplace_back(interface->_get_instanceData(ev_), cls->u.cls.dataTypeCode);
        // Each base the repository holds lists this interface among its subclasses.
        for (const std::string &baseId : basesOf(cls)) {
            Contained *base = repository_->lookup_id(ev_, const_cast<char *>(baseId.c_str()));
            if (base == nullptr)
                continue;
            // Starts empty; subclasses fills in the sequence.
            _IDL_SEQUENCE_Contained derived{0, 0, nullptr};
            reinterpret_cast<InterfaceDef *>(base)->subclasses(ev_, &derived);
            bool listed = false;
            for (unsigned long i = 0; i < derived._length; ++i) {
                listed = listed || derived._buffer[i] == found;
                // Each returned definition is compared by pointer with found, then released.
                derived._buffer[i]->veqFree();
            }
            if (derived._buffer != nullptr)
                VEQFree(derived._buffer);
            if (!listed)
                note(out, d.id, "not among the subclasses of " + baseId);
            base->veqFree();
        }
        break;
    }
    case Module:
        break;
    }
    for (const auto &[mine, compilers] : types) {
        if (!sameType(mine, compilers))
            note(out, d.id, "type differs");
        // A null type is held as the library's constant, which no routine allocated.
        if (mine != nullptr && tcKind(mine, nullptr) != tk_null && !kernelBlock(mine))
            note(out, d.id, "the held TypeCode is no block of the kernel's memory routines");
        if (compilers != nullptr && kernelBlock(compilers))
            note(out, d.id, "the compiler's TypeCode is a block of the kernel's memory routines");
    }
    found->veqFree();
}

// A TypeCode copied by the compiler's library comes from the compiler's
// allocator, not from the kernel's routines.
void Loader::checkCarriers(FILE *out) {
    // The first entered operation with a result TypeCode serves as the sample; with none, no
    // "carriers checked" line is written.
    TypeCode sample = nullptr;
    for (const Entered &d : entered_)
        if (d.kind == Operation && d.entry->typeCode != nullptr) {
            sample = d.entry->typeCode;
            break;
        }
    if (sample == nullptr)
        return;
    // The kernel's live count is taken before the copy so any kernel allocation made during it
    // shows up.
    size_t kernelBefore = g_kernel->live();
    TypeCode copy = nullptr;
    bool compilers = false;
    {
        // The compiler allocator is watched only for the tcCopy call, and holds() is asked inside
        // that scope.
        veqtest::CompilerAllocations compiler;
        copy = tcCopy(sample, nullptr);
        compilers = compiler.holds(copy);
    }
    if (copy == nullptr || !compilers)
        note(out, "carriers", "the compiler library's copy is not from the compiler's allocator");
    if (g_kernel->live() != kernelBefore || kernelBlock(copy))
        note(out, "carriers", "the compiler library's copy used the kernel's memory routines");
    tcFree(copy, nullptr);
    std::fprintf(out, "carriers checked\n");
}

void Loader::check() {
    // Opened for appending, so the lines of several runs accumulate in one report file.
    FILE *out = std::fopen(report_, "a");
    if (out == nullptr) {
        fail("cannot write", report_);
        return;
    }
    // All "def" lines come first, then the findings, the carriers line and the count.
    for (const Entered &d : entered_)
        std::fprintf(out, "def %s %s\n", kKindClasses[d.kind], d.id.c_str());
    for (const Entered &d : entered_)
        checkOne(d, out);
    checkCarriers(out);
    std::fprintf(out, "checked %zu\n", entered_.size());
    std::fclose(out);
    // Any mismatch makes the run fail through veqterror.
    if (mismatches_ != 0)
        fail("check found mismatches in", veqtfilePath);
}

} // namespace

extern "C" __attribute__((visibility("default"))) FILE *emitVL(char *, Entry *entry, Stab *) {
    // The begin and end markers frame a run; every other entry is entered into the repository. The
    // null return means the emitter writes no output file.
    switch (entry->type) {
    case VEQTEmitBeginE:
        g_loader.begin();
        break;
    case VEQTEmitEndE:
        g_loader.end();
        break;
    default:
        g_loader.enter(entry);
        break;
    }
    return nullptr;
}
