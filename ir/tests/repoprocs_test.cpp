// The repository between processes: one process adds definitions and
// saves them through the name index, again and again, while another looks
// names up through the index; every lookup finds every definition that was
// there before either began.
#include "irdeftest.h"
#include "savetest.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "moduledf.xh"
#include "repostry.xh"
#include "typedef.xh"

#include "veqtc.h"

namespace {

M_Repository *repositoryClass() {
    return irAs<M_Repository>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion));
}

pid_t spawn(const std::function<int()> &body) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    return child;
}

int statusOf(pid_t child) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The identifiers of the TypeDefs named x that a lookup through the whole
// repository finds.
std::set<std::string> typesNamedX(Environment *ev, Repository *repository) {
    std::set<std::string> ids;
    _IDL_SEQUENCE_Contained found = irAs<Container>(repository)->lookup_name(
        ev, const_cast<char *>("x"), -1, const_cast<char *>("TypeDef"), FALSE);
    for (Contained *d : objects(found)) {
        ids.insert(d->_get_id(ev));
        d->veqFree();
    }
    return ids;
}

TEST(E2ERepositoryProcesses, LookupsThroughTheIndexFindEverythingWhileAnotherProcessSaves) {
    constexpr int kBefore = 12;
    constexpr int kAdded = 150;
    TempDir dir;
    std::string path = dir.path("shared.ir");
    std::string done = dir.path("done");
    std::vector<DefNode> modules;
    std::set<std::string> before;
    for (int i = 0; i < kBefore; ++i) {
        std::string name = "m" + std::to_string(i);
        modules.push_back({KindModule, name, {}, {{.kind = KindType, .name = "x", .type = TC_long}}});
        before.insert("::" + name + "::x");
    }
    DefWriter(path).tree(modules);
    freshIndex(path);

    // The writer opens the repository for each addition, so that each save
    // finds the index open and fresh and goes through it.
    pid_t writer = spawn([&] {
        Environment ev{};
        int failures = 0;
        for (int i = 0; i < kAdded; ++i) {
            Repository *r = repositoryClass()->createRepositoryFromPathname(&ev, path.data());
            if (!r)
                return 2;
            std::string name = "n" + std::to_string(i);
            ModuleDef *module = ModuleDef::createModuleDef(&ev, irAs<Container>(r), name.data(), nullptr);
            if (!module || !TypeDef::createTypeDef(&ev, irAs<Container>(module), const_cast<char *>("x"), TC_long,
                                                   nullptr))
                return 3;
            r->saveIR(&ev);
            failures += ev._major != NO_EXCEPTION;
            veqExceptionFree(&ev);
            r->veqFree();
        }
        writeFile(done, {});
        return failures ? 4 : 0;
    });
    pid_t reader = spawn([&] {
        Environment ev{};
        Repository *r = repositoryClass()->createRepositoryFromPathname(&ev, path.data());
        if (!r)
            return 2;
        // Opened in the middle of a save, the file may find its index out of
        // step: the warning says so and is no failure.
        if (ev._major != NO_EXCEPTION) {
            auto *error = static_cast<IROpenError *>(veqExceptionValue(&ev));
            if (std::strcmp(veqExceptionId(&ev), IR_OPEN_ERROR) != 0 || !error || error->code != IR_OPEN_STALE_INDEX)
                return 5;
            veqExceptionFree(&ev);
        }
        // A scan sees only the modules that were there when the file
        // opened: a lookup that finds an added one went through the index.
        int lookups = 0, throughIndex = 0;
        bool complete = true;
        while (complete && (lookups < 20 || !std::filesystem::exists(done))) {
            std::set<std::string> found = typesNamedX(&ev, r);
            complete = std::includes(found.begin(), found.end(), before.begin(), before.end());
            if (!complete)
                fprintf(stderr, "DBG lookup %d found %zu major %d id %s\n", lookups, found.size(), (int)ev._major,
                        ev._major ? veqExceptionId(&ev) : "-");
            throughIndex += found.size() > before.size();
            ++lookups;
        }
        r->veqFree();
        if (!complete)
            return 1;
        return throughIndex > 0 ? 0 : 3;
    });
    EXPECT_EQ(statusOf(writer), 0);
    EXPECT_EQ(statusOf(reader), 0);

    // At the end the index holds every definition, the old and the added.
    Environment ev{};
    Repository *r = repositoryClass()->createRepositoryFromPathname(&ev, path.data());
    ASSERT_TRUE(r);
    EXPECT_EQ(typesNamedX(&ev, r).size(), static_cast<size_t>(kBefore + kAdded));
    r->veqFree();
    // Every save went through the index, which is fresh and whole.
    CheckResult check = checkAll(path);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
    EXPECT_NE(joined(check.lines).find(": fresh"), std::string::npos) << joined(check.lines);
}

} // namespace
