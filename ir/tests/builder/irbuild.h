// Fills repositories for tests through the create procedures of the
// definition classes, as a writer of the repository does: modules,
// interfaces, operations with their parameters, attributes, typedefs,
// exceptions and constants, each with modifiers, then a save. Linked by
// tests only; the test chooses how the repository's classes come in (the
// veqir library, or its class sources linked whole).
#ifndef VEQIR_TESTS_IRBUILD_H
#define VEQIR_TESTS_IRBUILD_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attribdf.xh"
#include "constdef.xh"
#include "excptdef.xh"
#include "intfacdf.xh"
#include "moduledf.xh"
#include "operatdf.xh"
#include "paramdef.xh"
#include "repostry.xh"
#include "typedef.xh"

namespace irbuild {

// Modifiers in order; a missing value is a modifier without one.
using Modifiers = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Param {
    std::string name;
    TypeCode type;
    ParameterDef_ParameterMode mode = ParameterDef_IN;
    Modifiers modifiers = {};
};

// A master repository and the definitions created in it. A created
// definition keeps the one use its container holds until the repository
// is released: the builder gives none back, so a save finds every one.
class Builder {
public:
    // Over the files of the list (names separated by ";"; the last takes
    // the new definitions), or over the list the process's settings name.
    explicit Builder(const std::string &files);
    Builder();
    ~Builder();
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    // Null when no file of the list opened.
    Repository *repository() const { return repository_; }
    // Where top-level definitions go: the master, which hands them to the
    // file that takes updates.
    Container *root() const { return reinterpret_cast<Container *>(repository_); }
    Environment *ev() { return &ev_; }
    // Definitions created so far.
    size_t count() const { return count_; }

    ModuleDef *module(Container *in, const char *name, const Modifiers &modifiers = {});
    InterfaceDef *interface(Container *in, const char *name, const std::vector<std::string> &bases = {},
                            TypeCode instanceData = nullptr, const Modifiers &modifiers = {});
    // With its parameters, in order; empty contexts or raises are none.
    OperationDef *operation(Container *in, const char *name, TypeCode result, const std::vector<Param> &parameters = {},
                            OperationDef_OperationMode mode = OperationDef_NORMAL,
                            const std::vector<std::string> &contexts = {}, const std::vector<std::string> &raises = {},
                            const Modifiers &modifiers = {});
    ParameterDef *parameter(Container *operation, const Param &parameter);
    AttributeDef *attribute(Container *in, const char *name, TypeCode type,
                            AttributeDef_AttributeMode mode = AttributeDef_NORMAL, const Modifiers &modifiers = {});
    TypeDef *typeDef(Container *in, const char *name, TypeCode type, const Modifiers &modifiers = {});
    ExceptionDef *exception(Container *in, const char *name, TypeCode type, const Modifiers &modifiers = {});
    ConstantDef *constant(Container *in, const char *name, TypeCode type, const char *value,
                          const Modifiers &modifiers = {});

    // Writes the changes of every file; false when the save left an
    // exception (which stays in ev()).
    bool save();

    template <typename T> static Container *container(T *definition) {
        return reinterpret_cast<Container *>(definition);
    }

private:
    template <typename T> T *counted(T *definition);

    Environment ev_{};
    Repository *repository_ = nullptr;
    size_t count_ = 0;
};

// The interfaces the method descriptions read, in module "Shapes":
//   exception Failed { long code; };  typedef long Count;  const long Limit = 10;
//   interface Plain {                      (no "callstyle")
//     long add(in long a, out long b, inout string text) context ("user.name", "lang*") raises (Failed);
//     oneway void ping(in long level);
//     attribute long size;  readonly attribute string label;
//   };
//   interface Styled : Plain {             ("callstyle" "oidl", "memory_management" "corba")
//     string find(in string key) raises (Failed, ::Shapes::Missing);
//   };
// ::Shapes::Missing names no definition. Answers whether every create gave
// a definition; the save is the caller's.
bool buildShapes(Builder &builder);

// Scoped names of the shapes.
namespace shapes {
inline constexpr const char *kModule = "::Shapes";
inline constexpr const char *kFailed = "::Shapes::Failed";
inline constexpr const char *kCount = "::Shapes::Count";
inline constexpr const char *kLimit = "::Shapes::Limit";
inline constexpr const char *kPlain = "::Shapes::Plain";
inline constexpr const char *kAdd = "::Shapes::Plain::add";
inline constexpr const char *kPing = "::Shapes::Plain::ping";
inline constexpr const char *kSize = "::Shapes::Plain::size";
inline constexpr const char *kLabel = "::Shapes::Plain::label";
inline constexpr const char *kStyled = "::Shapes::Styled";
inline constexpr const char *kFind = "::Shapes::Styled::find";
inline constexpr const char *kMissing = "::Shapes::Missing";
} // namespace shapes

} // namespace irbuild

#endif // VEQIR_TESTS_IRBUILD_H
