// Walks by bdb_first and bdb_next while the tree changes between two steps:
// each step answers the record after the key given, as a search from the
// root would find it in the tree as it is then, whoever changed it (the
// walking handle from another thread, another member of its thread group,
// another process sharing the file).
#include "support.h"

#include "veq.h"

#include <cstdio>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace bttest;

namespace {

// A change: a put when value is set, else a delete.
struct Change {
    std::string key;
    std::string value;
    bool put;
};

// Changes applied through a handle of their own, somewhere else.
class Changer {
  public:
    virtual ~Changer() = default;
    virtual void apply(const std::vector<Change> &changes) = 0;
};

bool applyAll(bdb_handle *h, const std::vector<Change> &changes) {
    for (const Change &c : changes)
        if ((c.put ? put(h, c.key, c.value) : del(h, c.key)) != 0) return false;
    return true;
}

// Another thread, through the handle it is given.
class ThreadChanger : public Changer {
  public:
    explicit ThreadChanger(bdb_handle *h) : h_(h) {}
    void apply(const std::vector<Change> &changes) override {
        bool ok = false;
        std::thread([&] { ok = applyAll(h_, changes); }).join();
        ASSERT_TRUE(ok);
    }

  private:
    bdb_handle *h_;
};

// A child process with a handle of its own on the shared file, fed changes
// through a pipe ("p key value" and "d key" lines, "." ends a batch) and
// answering each batch with one byte.
class ProcessChanger : public Changer {
  public:
    explicit ProcessChanger(const std::string &path) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) std::abort();
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            _exit(serve(path, down[0], up[1]));
        }
        close(down[0]);
        close(up[1]);
        to_ = fdopen(down[1], "w");
        from_ = up[0];
    }
    ~ProcessChanger() override {
        std::fclose(to_);
        int status = 0;
        waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(from_);
    }
    void apply(const std::vector<Change> &changes) override {
        for (const Change &c : changes)
            std::fprintf(to_, c.put ? "p %s %s\n" : "d %s\n", c.key.c_str(), c.value.c_str());
        std::fprintf(to_, ".\n");
        std::fflush(to_);
        char answer = 0;
        ASSERT_EQ(read(from_, &answer, 1), 1);
        ASSERT_EQ(answer, 'y');
    }

  private:
    static int serve(const std::string &path, int in, int out) {
        bdb_handle *h = openShared(path);
        if (h == nullptr) return 2;
        FILE *f = fdopen(in, "r");
        std::vector<Change> batch;
        char kind, key[256], value[512];
        while (std::fscanf(f, " %c", &kind) == 1) {
            if (kind == '.') {
                char answer = applyAll(h, batch) ? 'y' : 'n';
                batch.clear();
                if (write(out, &answer, 1) != 1) return 3;
            } else if (kind == 'p' && std::fscanf(f, "%255s %511s", key, value) == 2) {
                batch.push_back({key, value, true});
            } else if (kind == 'd' && std::fscanf(f, "%255s", key) == 1) {
                batch.push_back({key, "", false});
            } else {
                return 4;
            }
        }
        return bdb_close(h) == 0 ? 0 : 5;
    }

    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    int from_ = -1;
};

// The changes made before the step after cur: a record right behind cur,
// the next record gone, records before cur and far ahead, and now and then
// enough records at once to split and merge pages; some steps change
// nothing, so that walks go on from where they stopped.
std::vector<Change> changesAt(int step, const std::string &cur,
                              const std::map<std::string, std::string> &model) {
    std::vector<Change> changes;
    auto next = model.upper_bound(cur);
    auto later = [&](int n) {
        auto it = next;
        for (int i = 0; i < n && it != model.end(); ++i)
            ++it;
        return it;
    };
    char tag[16];
    std::snprintf(tag, sizeof tag, "%04d", step);
    switch (step % 7) {
    case 0:
        changes.push_back({cur + "~" + tag, std::string(100, 'n'), true});
        break;
    case 1:
        if (next != model.end()) changes.push_back({next->first, "", false});
        break;
    case 2:
        changes.push_back({"a" + std::string(tag), std::string(50, 'b'), true});
        if (auto far = later(20); far != model.end()) changes.push_back({far->first, "", false});
        break;
    case 4:
        for (int i = 0; i < 40; ++i)
            changes.push_back({cur + "~" + tag + "-" + std::to_string(100 + i), std::string(200, 's'), true});
        break;
    case 5:
        for (auto it = later(1); it != model.end() && changes.size() < 40; ++it)
            changes.push_back({it->first, "", false});
        break;
    default:
        break; // no change
    }
    return changes;
}

void applyToModel(std::map<std::string, std::string> &model, const std::vector<Change> &changes) {
    for (const Change &c : changes) {
        if (c.put)
            model[c.key] = c.value;
        else
            model.erase(c.key);
    }
}

// Walks h from the first record; before each step the changer changes the
// tree. Each answer must be the model's next record after the key given.
void walkWhileChanging(bdb_handle *h, Changer &changer, std::map<std::string, std::string> model) {
    char buffer[BDB_KEYBUF];
    bdb_datum key{buffer, 0}, value{};
    ASSERT_EQ(bdb_first(h, &key, &value), 0);
    std::string cur(buffer, size_t(key.length));
    ASSERT_EQ(cur, model.begin()->first);
    VEQFree(value.data);
    int steps = 0;
    for (;; ++steps) {
        ASSERT_LT(steps, 5000) << "the walk does not end";
        std::vector<Change> changes = changesAt(steps, cur, model);
        if (!changes.empty()) {
            changer.apply(changes);
            applyToModel(model, changes);
        }
        // The key given is the one the last step answered, also when a
        // change deleted it.
        key.length = int32_t(cur.size());
        int rc = bdb_next(h, &key, &value);
        auto expected = model.upper_bound(cur);
        if (!model.count(cur)) {
            // A deleted key is no place to go on from.
            ASSERT_EQ(rc, -1);
            ASSERT_EQ(bdb_error(h), BDB_ERR_KEY_NOT_FOUND);
            break;
        }
        if (expected == model.end()) {
            ASSERT_EQ(rc, -1);
            ASSERT_EQ(bdb_error(h), BDB_ERR_END_OF_DATABASE);
            break;
        }
        ASSERT_EQ(rc, 0) << "after " << cur;
        std::string got(buffer, size_t(key.length));
        ASSERT_EQ(got, expected->first) << "after " << cur;
        ASSERT_EQ(std::string(static_cast<char *>(value.data), size_t(value.length)), expected->second);
        VEQFree(value.data);
        cur = got;
    }
    EXPECT_GT(steps, 100);
}

std::map<std::string, std::string> fill(bdb_handle *h) {
    std::map<std::string, std::string> model;
    char key[16];
    for (int i = 0; i < 800; ++i) {
        std::snprintf(key, sizeof key, "key%05d", i * 3);
        std::string value(100 + i % 50, char('a' + i % 26));
        EXPECT_EQ(put(h, key, value), 0);
        model[key] = value;
    }
    return model;
}

} // namespace

// In a tree nobody changes, a step from a key other than the one the walk
// stopped at answers the record after that key: one before or after the
// walk's place, one that differs from the walk's key in its last byte only,
// a prefix of it that is not in the tree. The walk goes on from each answer.
TEST(WalkThreads, AStepFromAnotherKeyAnswersAfterThatKey) {
    ScratchDir dir;
    bdb_handle *h = createDb(dir.file("j.db"));
    ASSERT_NE(h, nullptr);
    std::map<std::string, std::string> model = fill(h);
    ASSERT_EQ(bdb_sync(h), 0);
    char buffer[BDB_KEYBUF];
    bdb_datum key{buffer, 0}, value{};
    auto next = [&](const std::string &from) {
        std::memcpy(buffer, from.data(), from.size());
        key.length = int32_t(from.size());
        int rc = bdb_next(h, &key, &value);
        std::string got = rc == 0 ? std::string(buffer, size_t(key.length)) : "error " + std::to_string(bdb_error(h));
        if (rc == 0) {
            EXPECT_EQ(std::string(static_cast<char *>(value.data), size_t(value.length)), model[got]);
            VEQFree(value.data);
        }
        return got;
    };
    ASSERT_EQ(bdb_first(h, &key, &value), 0);
    VEQFree(value.data);
    std::string at = next(next("key00000"));
    ASSERT_EQ(at, "key00006");
    for (const char *from : {"key00003", "key01200", "key00999", "key00009", "key00018", "key0002", "key02397"}) {
        auto after = model.upper_bound(from);
        std::string expected = !model.count(from) ? "error " + std::to_string(BDB_ERR_KEY_NOT_FOUND)
                               : after == model.end() ? "error " + std::to_string(BDB_ERR_END_OF_DATABASE)
                                                      : after->first;
        std::string got = next(from);
        ASSERT_EQ(got, expected) << "after " << from;
        if (got.rfind("error", 0) != 0 && std::next(after) != model.end()) {
            EXPECT_EQ(next(got), std::next(after)->first) << "after " << got;
        }
    }
    EXPECT_EQ(bdb_close(h), 0);
}

TEST(WalkThreads, TheWalkingHandleChangedFromAnotherThread) {
    ScratchDir dir;
    bdb_handle *h = createDb(dir.file("w.db"));
    ASSERT_NE(h, nullptr);
    std::map<std::string, std::string> model = fill(h);
    ThreadChanger changer(h);
    walkWhileChanging(h, changer, model);
    EXPECT_EQ(faults(h), "");
    EXPECT_EQ(bdb_close(h), 0);
}

TEST(WalkThreads, AnotherMemberOfTheThreadGroupChangesTheFile) {
    for (int mode : {BDB_PRIVATE, BDB_SHARED}) {
        ScratchDir dir;
        std::string path = dir.file("g.db");
        ASSERT_EQ(bdb_create(path.c_str(), mode, nullptr), 0);
        bdb_options options = {0, nullptr, recordFailure};
        bdb_handle *walker = bdb_open(path.c_str(), 0, BDB_READWRITE, mode, &options, 1, nullptr);
        bdb_handle *other = bdb_open(path.c_str(), 0, BDB_READWRITE, mode, &options, 2, nullptr);
        ASSERT_NE(walker, nullptr);
        ASSERT_NE(other, nullptr);
        std::map<std::string, std::string> model = fill(other);
        ThreadChanger changer(other);
        walkWhileChanging(walker, changer, model);
        EXPECT_EQ(bdb_close(other), 0);
        EXPECT_EQ(bdb_close(walker), 0);
    }
}

TEST(WalkThreads, AnotherProcessChangesTheSharedFile) {
    ScratchDir dir;
    std::string path = dir.file("s.db");
    ASSERT_EQ(bdb_create(path.c_str(), BDB_SHARED, nullptr), 0);
    bdb_handle *h = openShared(path);
    ASSERT_NE(h, nullptr);
    std::map<std::string, std::string> model = fill(h);
    {
        ProcessChanger changer(path);
        walkWhileChanging(h, changer, model);
    }
    EXPECT_EQ(faults(h), "");
    EXPECT_EQ(bdb_close(h), 0);
}
