// Test support for saves and deletions: a file object that takes updates,
// modules made with modifiers, and the tree of definitions a file holds as
// another process finds it.
#ifndef VEQIR_TESTS_SAVETEST_H
#define VEQIR_TESTS_SAVETEST_H

#include "irdeftest.h"

// A file object over path that takes updates.
class Updating : public OpenedFile {
public:
    explicit Updating(const std::string &path);
};

class SaveTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("save.ir");
    StandInKinds kinds;
    Environment ev{};

    void SetUp() override { veqir::irResetStaleWarning(); }
    void TearDown() override { veqExceptionFree(&ev); }

    // A new module in the container, with the modifiers (when any).
    ModuleDef *module(Container *container, const char *name, const Modifiers &modifiers = {});
    // Replaces a definition's modifiers.
    void setModifiers(Contained *definition, const Modifiers &modifiers);
};

// The definitions a file holds as a new process opening it finds them, one
// line each in depth-first contents order: the scoped identifier, the kind
// code, then " name=value" for each modifier (" name" without a value).
std::vector<std::string> treeOf(const std::string &path);
// The same lines for a file object of this process.
std::vector<std::string> treeIn(OpenedFile &file);

// What ircheck finds in an IR file: its store, its definitions and the
// name index its header names.
CheckResult checkAll(const std::string &path);

// The code of the "::Repository::irOpenError" in ev, 0 for none; the
// exception is released.
inline int32_t codeOf(Environment *ev) { return takeOpenError(ev); }

#endif // VEQIR_TESTS_SAVETEST_H
