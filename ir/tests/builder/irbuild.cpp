// The builder: one create procedure per definition, the arguments made from
// plain C++ values for the call and released after it (the procedures copy
// what they keep).
#include "irbuild.h"

#include <cstring>

#include "veqtc.h"

namespace irbuild {

namespace {

// Asks for the Repository class object at the major and minor version the bindings were built
// with. It returns it as M_Repository, through which both constructors reach the repository's
// create procedures.
M_Repository *repositoryClass() {
    return reinterpret_cast<M_Repository *>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion));
}

// The argument records of one call; they point into the caller's values.
class ModifierList {
public:
    // Each entry points into the strings of the caller's Modifiers, so that value must outlive
    // this object. A missing optional becomes a null value pointer.
    explicit ModifierList(const Modifiers &modifiers) {
        for (const auto &[name, value] : modifiers)
            entries_.push_back({const_cast<char *>(name.c_str()),
                                value ? const_cast<char *>(value->c_str()) : nullptr});
        // The list header is filled only after every push_back, because a push_back can move the
        // vector's storage and leave an earlier data() pointer dangling. Length and maximum are
        // both the entry count.
        list_ = {static_cast<unsigned long>(entries_.size()), static_cast<unsigned long>(entries_.size()),
                 entries_.data()};
    }
    // None when there are no modifiers, as the procedures take it.
    Contained_veqModifierList *get() { return entries_.empty() ? nullptr : &list_; }

private:
    std::vector<Contained_veqModifier> entries_;
    // Zero until the constructor fills it; get() hands it out only when there is at least one
    // entry.
    Contained_veqModifierList list_{};
};

// Wraps a vector of strings as a string sequence for one call, with the same rules as
// ModifierList: pointers into the caller's strings, header filled after the last push_back.
class Strings {
public:
    explicit Strings(const std::vector<std::string> &strings) {
        for (const std::string &s : strings)
            pointers_.push_back(const_cast<char *>(s.c_str()));
        sequence_ = {static_cast<unsigned long>(pointers_.size()), static_cast<unsigned long>(pointers_.size()),
                     pointers_.data()};
    }
    // An empty vector gives no sequence at all, so empty bases, contexts or raises reach the
    // create procedure as null.
    _IDL_SEQUENCE_string *get() { return pointers_.empty() ? nullptr : &sequence_; }

private:
    std::vector<char *> pointers_;
    _IDL_SEQUENCE_string sequence_{};
};

// Drops const only because the create procedures take a non-const char pointer.
char *text(const char *name) { return const_cast<char *>(name); }

} // namespace

Builder::Builder(const std::string &files) {
    // repository_ stays null when no file of the list opens; the failure is left in ev_.
    repository_ = repositoryClass()->createRepositoryFromPathname(&ev_, const_cast<char *>(files.c_str()));
}

Builder::Builder() { repository_ = repositoryClass()->createRepository(&ev_); }

// Frees the repository only if one was made, then releases whatever exception ev_ still holds,
// including one left by save().
Builder::~Builder() {
    if (repository_ != nullptr)
        repository_->veqFree();
    veqExceptionFree(&ev_);
}

// Counts only non-null results, so count() is the number of creates that gave a definition. For
// buildShapes this is 16: the module, Failed, Count, Limit, Plain, add with its three parameters,
// ping with one, size, label, Styled, and find with one.
template <typename T> T *Builder::counted(T *definition) {
    if (definition != nullptr)
        ++count_;
    return definition;
}

ModuleDef *Builder::module(Container *in, const char *name, const Modifiers &modifiers) {
    ModifierList list(modifiers);
    return counted(ModuleDef::createModuleDef(&ev_, in, text(name), list.get()));
}

InterfaceDef *Builder::interface(Container *in, const char *name, const std::vector<std::string> &bases,
                                 TypeCode instanceData, const Modifiers &modifiers) {
    ModifierList list(modifiers);
    Strings baseIds(bases);
    return counted(InterfaceDef::createInterfaceDef(&ev_, in, text(name), baseIds.get(), list.get(), instanceData));
}

OperationDef *Builder::operation(Container *in, const char *name, TypeCode result, const std::vector<Param> &parameters,
                                 OperationDef_OperationMode mode, const std::vector<std::string> &contexts,
                                 const std::vector<std::string> &raises, const Modifiers &modifiers) {
    ModifierList list(modifiers);
    Strings contextNames(contexts);
    Strings raised(raises);
    // The operation is created before its parameters, because each parameter is created inside it.
    OperationDef *operation = counted(OperationDef::createOperationDef(&ev_, in, text(name), result, mode,
                                                                       contextNames.get(), raised.get(), list.get()));
    // A failed operation create skips every parameter.
    if (operation == nullptr)
        return nullptr;
    // Parameters go in vector order; the first failure returns null, while the operation and
    // earlier parameters stay created and counted.
    for (const Param &p : parameters)
        if (parameter(container(operation), p) == nullptr)
            return nullptr;
    return operation;
}

ParameterDef *Builder::parameter(Container *operation, const Param &parameter) {
    ModifierList list(parameter.modifiers);
    return counted(ParameterDef::createParameterDef(&ev_, operation, text(parameter.name.c_str()), parameter.type,
                                                    parameter.mode, list.get()));
}

AttributeDef *Builder::attribute(Container *in, const char *name, TypeCode type, AttributeDef_AttributeMode mode,
                                 const Modifiers &modifiers) {
    ModifierList list(modifiers);
    return counted(AttributeDef::createAttributeDef(&ev_, in, text(name), type, mode, list.get()));
}

TypeDef *Builder::typeDef(Container *in, const char *name, TypeCode type, const Modifiers &modifiers) {
    ModifierList list(modifiers);
    return counted(TypeDef::createTypeDef(&ev_, in, text(name), type, list.get()));
}

ExceptionDef *Builder::exception(Container *in, const char *name, TypeCode type, const Modifiers &modifiers) {
    ModifierList list(modifiers);
    return counted(ExceptionDef::createExceptionDef(&ev_, in, text(name), type, list.get()));
}

ConstantDef *Builder::constant(Container *in, const char *name, TypeCode type, const char *value,
                               const Modifiers &modifiers) {
    ModifierList list(modifiers);
    // The value goes over as text, for example "10" for Limit, whatever the constant's type.
    return counted(ConstantDef::createConstantDef(&ev_, in, text(name), type, text(value), list.get()));
}

// Without a repository the answer is false and ev_ is left untouched.
bool Builder::save() {
    if (repository_ == nullptr)
        return false;
    repository_->saveIR(&ev_);
    // Success is judged only from the exception major code that saveIR leaves in ev_.
    return ev_._major == NO_EXCEPTION;
}

// Each later create runs only while made is still true, so the first failure skips the creates
// that follow.
bool buildShapes(Builder &b) {
    ModuleDef *shapesModule = b.module(b.root(), "Shapes");
    if (shapesModule == nullptr)
        return false;
    Container *m = Builder::container(shapesModule);
    // The member list of tcNew ends with a null char pointer. The type code is freed as soon as
    // the exception holds it.
    TypeCode failedType = tcNew(tk_struct, "Failed", "code", TC_long, static_cast<char *>(nullptr));
    bool made = b.exception(m, "Failed", failedType) != nullptr;
    tcFree(failedType, nullptr);
    made = made && b.typeDef(m, "Count", TC_long) != nullptr;
    made = made && b.constant(m, "Limit", TC_long, "10") != nullptr;

    // Plain is created even after an earlier failure; both results are checked together before
    // anything goes into it.
    InterfaceDef *plain = b.interface(m, "Plain");
    if (!made || plain == nullptr)
        return false;
    Container *p = Builder::container(plain);
    // The contexts keep a wildcard entry, "lang*", and the order given; the test reads the second
    // one back.
    made = b.operation(p, "add", TC_long,
                       {{"a", TC_long, ParameterDef_IN},
                        {"b", TC_long, ParameterDef_OUT},
                        {"text", TC_string, ParameterDef_INOUT}},
                       OperationDef_NORMAL, {"user.name", "lang*"}, {shapes::kFailed}) != nullptr;
    made = made &&
           b.operation(p, "ping", TC_void, {{"level", TC_long, ParameterDef_IN}}, OperationDef_ONEWAY) != nullptr;
    made = made && b.attribute(p, "size", TC_long) != nullptr;
    made = made && b.attribute(p, "label", TC_string, AttributeDef_READONLY) != nullptr;

    // Styled names Plain as its base by scoped name, with no instance data and two modifiers that
    // Plain lacks.
    InterfaceDef *styled =
        b.interface(m, "Styled", {shapes::kPlain}, nullptr, {{"callstyle", "oidl"}, {"memory_management", "corba"}});
    if (!made || styled == nullptr)
        return false;
    // kMissing names no definition, so find's description is expected to list only Failed.
    return b.operation(Builder::container(styled), "find", TC_string, {{"key", TC_string, ParameterDef_IN}},
                       OperationDef_NORMAL, {}, {shapes::kFailed, shapes::kMissing}) != nullptr;
}

} // namespace irbuild
