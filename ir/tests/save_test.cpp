// Saving and deleting definitions in one process: the bytes of directories
// and reference lists, records kept in place or moved with everything that
// points at them, the name index kept in step, deletions of whole trees,
// files that take no updates, and saves that cannot be made.
#include "irdeftest.h"
#include "savetest.h"

#include "irindex.h"
#include "irsys.h"
#include "veqtc.h"

#include <algorithm>

namespace {

class Saves : public SaveTest {};

TEST_F(Saves, ATreeSavedIsTheTreeAnotherOpenFinds) {
    {
        Updating file(path);
        ModuleDef *a = module(file.container(), "A", {{"version", "1"}});
        ModuleDef *b = module(irAs<Container>(a), "B");
        module(irAs<Container>(b), "C", {{"flag", std::nullopt}});
        module(file.container(), "D");
        file->saveIRFile(&ev);
        EXPECT_EQ(takeOpenError(&ev), 0);
    }
    EXPECT_EQ(treeOf(path),
              (std::vector<std::string>{"::A 4 version=1", "::A::B 4", "::A::B::C 4 flag", "::D 4"}));
    CheckResult check = checkFile(path);
    EXPECT_EQ(check.counts.errors + check.counts.leaks + check.counts.warnings, 0u) << joined(check.lines);
}

} // namespace
