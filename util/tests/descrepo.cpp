// The method-description tests' repository, filled through the repository
// builder in a scratch file that the process's file list names.
// The standard headers and gtest come first: the repository's bindings
// name their class objects with short macros such as _Container.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support.h"

#include "descrepo.h"
#include "veqtc.h"

namespace desctest {

namespace {

using irbuild::Builder;
using irbuild::Param;

// Holds the scratch directory that VEQIR points into. Only cleanUp with removeFiles releases it,
// so it can outlive the builder.
std::unique_ptr<vequtest::Scratch> gScratch;
// A non-null builder marks that repository() has already run. A failed fill is kept too, so later
// calls answer that same failed repository and never retry.
std::unique_ptr<Builder> gBuilder;
// The builder stays null until a fill succeeds, while mutableOp is set by fillDesc whether or not
// the other steps succeeded.
TestRepository gRepository{nullptr, nullptr};

// Each step's null result turns made false, and the `made &&` chains then skip the remaining
// operations. Interfaces outside a chain are still created, and the function only returns early
// when the module is missing or when Owners or an earlier step failed.
bool fillDesc(Builder &b) {
    ModuleDef *module = b.module(b.root(), "Desc");
    if (module == nullptr)
        return false;
    Container *m = Builder::container(module);
    bool made = true;
    // The three interfaces differ only in their callstyle value: the known "idl", the unknown
    // "xyz" and an empty one.
    for (auto [name, style] : {std::pair{"Idl", "idl"}, {"Odd", "xyz"}, {"Blank", ""}}) {
        InterfaceDef *i = b.interface(m, name, {}, nullptr, {{"callstyle", style}});
        // The interface on the line above is created even after a failure; only its operation is
        // skipped by the short circuit.
        made = made && i != nullptr &&
               b.operation(Builder::container(i), "run", TC_long, {{"x", TC_long, ParameterDef_IN}}) != nullptr;
    }
    // Owners and CorbaOwners share these parameters and modifiers, so their two "take" operations
    // differ only in the interface's memory_management.
    const std::vector<Param> takeParameters = {
        {"a", TC_long, ParameterDef_IN}, {"b", TC_string, ParameterDef_IN}, {"c", TC_long, ParameterDef_IN}};
    // b is named by both ownership modifiers, and object_owns_result is present with no value at
    // all.
    const irbuild::Modifiers takeModifiers = {
        {"object_owns_parameters", "a, b"}, {"caller_owns_parameters", "b"}, {"object_owns_result", std::nullopt}};

    InterfaceDef *owners = b.interface(m, "Owners");
    if (!made || owners == nullptr)
        return false;
    Container *o = Builder::container(owners);
    // The plain assignment is safe because made was true here, or the function would have returned
    // above.
    made = b.operation(o, "take", TC_long, takeParameters, OperationDef_NORMAL, {}, {}, takeModifiers) != nullptr &&
           b.operation(o, "give", TC_long, {}, OperationDef_NORMAL, {}, {}, {{"caller_owns_result", std::nullopt}}) !=
               nullptr &&
           b.operation(o, "tell", TC_void, {{"n", TC_long, ParameterDef_IN}}, OperationDef_ONEWAY, {}, {},
                       {{"ackoneway", std::nullopt}}) != nullptr &&
           b.operation(o, "none", TC_long, {{"a", TC_long, ParameterDef_IN}}) != nullptr &&
           b.attribute(o, "mark", TC_long, AttributeDef_READONLY, {{"ackoneway", std::nullopt}}) != nullptr;

    InterfaceDef *corba = b.interface(m, "CorbaOwners", {}, nullptr, {{"memory_management", "corba"}});
    made = made && corba != nullptr &&
           b.operation(Builder::container(corba), "take", TC_long, takeParameters, OperationDef_NORMAL, {}, {},
                       takeModifiers) != nullptr;
    // Port and Port2 are identical, each with a single operation taking no parameters.
    for (const char *name : {"Port", "Port2"}) {
        InterfaceDef *port = b.interface(m, name);
        made = made && port != nullptr && b.operation(Builder::container(port), "op", TC_long) != nullptr;
    }
    // Acc carries both the attribute and an explicit _get_level operation, each with its own
    // modifier.
    InterfaceDef *acc = b.interface(m, "Acc");
    made = made && acc != nullptr &&
           b.attribute(Builder::container(acc), "level", TC_long, AttributeDef_NORMAL, {{"attrmod", "a"}}) !=
               nullptr &&
           b.operation(Builder::container(acc), "_get_level", TC_long, {}, OperationDef_NORMAL, {}, {},
                       {{"accmod", "b"}}) != nullptr;
    // Named as the class VEQDesc names its methods' descriptors, so that
    // an instance describes methods of its own class.
    InterfaceDef *own = b.interface(b.root(), "VEQDesc");
    // VEQDesc is placed at the repository root, outside module Desc.
    made = made && own != nullptr &&
           b.operation(Builder::container(own), "vequtGetArgIndex", TC_long,
                       {{"name", TC_string, ParameterDef_IN}, {"index", TC_ushort, ParameterDef_OUT}}) != nullptr &&
           b.attribute(Builder::container(own), "vequtReturnResultOwner", TC_long, AttributeDef_READONLY) != nullptr;
    InterfaceDef *changing = b.interface(m, "Mutable");
    // Mutable is built even after an earlier failure, and its operation is kept so tests can
    // change its result.
    gRepository.mutableOp = changing != nullptr ? b.operation(Builder::container(changing), "op", TC_long) : nullptr;
    return made && gRepository.mutableOp != nullptr;
}

// Runs after all tests as a global environment and calls cleanUp with its default, which also
// removes the scratch files.
class Cleaner : public ::testing::Environment {
  public:
    void TearDown() override { cleanUp(); }
};

// Registered during static initialisation, before main runs the tests; gtest takes ownership of
// the Cleaner.
[[maybe_unused]] const auto *gCleaner = ::testing::AddGlobalTestEnvironment(new Cleaner);

} // namespace

// The first call creates the scratch directory, points VEQIR at it, then builds the repository.
// Calls after that answer the same object until cleanUp.
TestRepository &repository() {
    if (gBuilder != nullptr)
        return gRepository;
    gScratch = std::make_unique<vequtest::Scratch>();
    // VEQIR must be set before the Builder is constructed, because the repository reads its file
    // list once per process.
    setenv("VEQIR", gScratch->path("desc.ir").c_str(), 1);
    gBuilder = std::make_unique<Builder>();
    // The shapes are built only when the builder has a repository, and Desc is filled only after
    // the shapes.
    bool filled = gBuilder->repository() != nullptr && irbuild::buildShapes(*gBuilder) && fillDesc(*gBuilder);
    // The failure is recorded against the running test, which then goes on.
    EXPECT_TRUE(filled) << "the test repository could not be filled";
    gRepository.builder = filled ? gBuilder.get() : nullptr;
    return gRepository;
}

// Answers false when repository() has not run yet or after cleanUp.
bool save() { return gBuilder != nullptr && gBuilder->save(); }

// gRepository is cleared first so it holds no pointer into the builder being destroyed. After
// cleanUp, the next repository() builds everything anew in a fresh scratch directory.
void cleanUp(bool removeFiles) {
    gRepository = {nullptr, nullptr};
    gBuilder.reset();
    if (removeFiles)
        gScratch.reset();
}

} // namespace desctest
