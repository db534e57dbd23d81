// The object and item layer: keys from names, items kept with their
// object, the item list and what it leaves behind when memory runs out.
#include "support.h"
#include "veqbtobj.h"

#include "veq.h"
#include "kernelallocfaults.h"

#include <cerrno>
#include <functional>
#include <set>
#include <unistd.h>

using namespace bttest;

namespace {

// Each test gets a fresh file made by bt_initdb in its own scratch directory; TearDown closes it
// and expects success unless SetUp never got a handle.
class Objects : public ::testing::Test {
  protected:
    void SetUp() override {
        int error = -1;
        // error starts at -1 so the check below shows that bt_initdb itself wrote 0.
        h = bt_initdb(dir.file("o.db").c_str(), 0, 0, BDB_PRIVATE, 0, &error);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(error, 0);
    }
    void TearDown() override {
        if (h != nullptr) {
            EXPECT_EQ(bt_closedb(h), 0);
        }
    }

    // The data's length comes from the string, so data holding NULs keeps them, and the default
    // argument makes an empty record.
    int mk(const std::string &name, const std::string &data = "") {
        return bt_mkobj(h, name.c_str(), data.data(), int32_t(data.size()));
    }
    int add(const std::string &name, const std::string &group, const std::string &item, const std::string &data = "") {
        return bt_additem(h, name.c_str(), group.c_str(), item.c_str(), data.data(), int32_t(data.size()));
    }
    // The object's data, or "<missing>".
    std::string obj(const std::string &name) {
        // A negative length marks failure; otherwise the buffer that bt_getobj handed back is
        // copied and released with VEQFree.
        void *data = nullptr;
        int32_t length = bt_getobj(h, name.c_str(), &data);
        if (length < 0)
            return "<missing>";
        std::string value(static_cast<char *>(data), size_t(length));
        VEQFree(data);
        return value;
    }
    std::string item(const std::string &name, const std::string &group, const std::string &item) {
        void *data = nullptr;
        int32_t length = bt_getitem(h, name.c_str(), group.c_str(), item.c_str(), &data);
        if (length < 0)
            return "<missing>";
        std::string value(static_cast<char *>(data), size_t(length));
        VEQFree(data);
        return value;
    }
    // The item names, in order; checks the array's NULL end and frees it.
    std::vector<std::string> list(const std::string &name, const char *group, int *result = nullptr) {
        // names and count start as junk (a non-NULL pointer and -1) so the checks below prove that
        // the call sets both on every path.
        char **names = reinterpret_cast<char **>(1);
        int count = -1;
        int got = bt_getitem_list(h, name.c_str(), group, &names, &count);
        if (result != nullptr)
            *result = got;
        std::vector<std::string> out;
        // On failure the call must leave NULL and 0 behind.
        if (got < 0) {
            EXPECT_EQ(names, nullptr);
            EXPECT_EQ(count, 0);
            return out;
        }
        EXPECT_EQ(got, count);
        // An empty list comes back as a NULL array, not as an empty one.
        if (count == 0) {
            EXPECT_EQ(names, nullptr);
        }
        for (int i = 0; i < count; ++i) {
            out.push_back(names[i]);
            VEQFree(names[i]);
        }
        // The array holds one slot beyond count, and that slot must be NULL.
        if (names != nullptr) {
            EXPECT_EQ(names[count], nullptr);
        }
        VEQFree(names);
        return out;
    }

    ScratchDir dir;
    bdb_handle *h = nullptr;
};

} // namespace

TEST_F(Objects, NamesBeforeTheHashAreOneObject) {
    // "srv#key" makes the object "srv": every name below, with or without a part after the hash,
    // reads the same record.
    ASSERT_EQ(mk("srv#key", "d1"), 0);
    for (const char *alias : {"srv", "srv#", "srv#other"})
        EXPECT_EQ(obj(alias), "d1") << alias;
    // A second make of the same object fails with the duplicate code.
    EXPECT_EQ(mk("srv"), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_DUPLICATE_KEY);
    // The object key ends in NUL, so "sr" and "srv2" are other objects and
    // keep their items apart from srv's.
    ASSERT_EQ(mk("sr", "d2"), 0);
    ASSERT_EQ(mk("srv2", "d3"), 0);
    ASSERT_EQ(add("srv", "g", "i"), 0);
    ASSERT_EQ(add("sr", "g", "j"), 0);
    // Listed with no group, each name is the group and the item joined: group "g" and item "i"
    // give "gi".
    EXPECT_EQ(list("srv", nullptr), std::vector<std::string>{"gi"});
    EXPECT_EQ(list("sr", nullptr), std::vector<std::string>{"gj"});
    // srv2 starts with srv, yet it lists none of srv's items.
    EXPECT_EQ(list("srv2", nullptr), std::vector<std::string>{});
}

TEST_F(Objects, CallsAnswerTheirCodes) {
    ASSERT_EQ(mk("a", "A"), 0);
    ASSERT_EQ(add("a", "g", "x", "X"), 0);
    ASSERT_EQ(mk("b"), 0);
    // fits is one byte shorter than BDB_MAXKEY and makes an object; longName, at BDB_MAXKEY, is
    // refused with BDB_ERR_KEY_SIZE.
    std::string longName(BDB_MAXKEY, 'n'), fits(BDB_MAXKEY - 1, 'n');
    void *data = nullptr;
    char **names = nullptr;
    int count = 0;
    // A target list holding only its terminator: the clone succeeds with nothing to make.
    const char *none[] = {nullptr};
    const char *toB[] = {"b", nullptr};
    struct Case {
        const char *what;
        int result;
        int code;
        std::function<int()> call;
    } cases[] = {
        {"mkobj NULL name", -1, BDB_ERR_INVALID_PARAMETER, [&] { return bt_mkobj(h, nullptr, "", 0); }},
        {"additem NULL item", -1, BDB_ERR_INVALID_PARAMETER, [&] { return bt_additem(h, "a", "g", nullptr, "", 0); }},
        {"additem NULL group", -1, BDB_ERR_INVALID_PARAMETER, [&] { return bt_additem(h, "a", nullptr, "y", "", 0); }},
        {"getitem_list NULL out", -1, BDB_ERR_INVALID_PARAMETER,
         [&] { return bt_getitem_list(h, "a", nullptr, nullptr, &count); }},
        {"clone NULL targets", -1, BDB_ERR_INVALID_PARAMETER, [&] { return bt_clone(h, "a", nullptr, nullptr, 0); }},
        {"mkobj of a 1023-byte name", 0, 0, [&] { return mk(fits); }},
        {"mkobj of a 1024-byte name", -1, BDB_ERR_KEY_SIZE, [&] { return mk(longName); }},
        {"getobj of a 1024-byte name", -1, BDB_ERR_KEY_SIZE, [&] { return bt_getobj(h, longName.c_str(), &data); }},
        {"additem beyond the key size", -1, BDB_ERR_KEY_SIZE, [&] { return add(fits, "g", "i"); }},
        {"additem to a missing object", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return add("c", "g", "x"); }},
        {"additem existing", -1, BDB_ERR_DUPLICATE_KEY, [&] { return add("a", "g", "x"); }},
        {"replace_item missing", -1, BDB_ERR_KEY_NOT_FOUND,
         [&] { return bt_replace_item(h, "a", "g", "y", "Y", 1); }},
        {"rmitem missing", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return bt_rmitem(h, "a", "g", "y"); }},
        {"getitem missing", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return bt_getitem(h, "a", "h", "x", &data); }},
        {"getitem_list of a missing object", -1, BDB_ERR_KEY_NOT_FOUND,
         [&] { return bt_getitem_list(h, "c", nullptr, &names, &count); }},
        {"rmobj missing", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return bt_rmobj(h, "c"); }},
        {"clone of a missing object", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return bt_clone(h, "c", toB, nullptr, 0); }},
        {"clone onto an existing target", -1, BDB_ERR_DUPLICATE_KEY,
         [&] { return bt_clone(h, "a", toB, nullptr, 0); }},
        {"clone to no target", 0, 0, [&] { return bt_clone(h, "a", none, nullptr, 0); }},
        {"getitem_list up to the end of the file", 0, 0, [&] {
             // By this case the 1023-byte object sorts after every other key, so the item walk
             // reaches the last key; the array the call left is then freed.
             int got = bt_getitem_list(h, fits.c_str(), nullptr, &names, &count);
             VEQFree(names);
             return got;
         }},
        {"putobj creates", 0, BDB_ERR_INSERTED_ON_REPLACE, [&] { return bt_putobj(h, "d", "D", 1); }},
    };
    // The cases run in order and some rely on earlier ones: both "additem beyond the key size" and
    // the list to the end of the file use the object made by the 1023-byte mkobj.
    for (const Case &c : cases) {
        // The code is reset before each call, so the code read afterwards is the one that call
        // set.
        bdb_seterror(h, 0);
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(bdb_error(h), c.code) << c.what;
    }
    // Nothing that failed changed anything.
    EXPECT_EQ(obj("a"), "A");
    EXPECT_EQ(item("a", "g", "x"), "X");
    EXPECT_EQ(obj("b"), "");
    EXPECT_EQ(list("b", nullptr), std::vector<std::string>{});
    EXPECT_EQ(obj("c"), "<missing>");
    // "d" exists even though bt_putobj reported BDB_ERR_INSERTED_ON_REPLACE alongside its 0.
    EXPECT_EQ(obj("d"), "D");

    errno = 0;
    // With no handle to hold a code, the call reports EINVAL through errno.
    EXPECT_EQ(bt_mkobj(nullptr, "a", "", 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Objects, ItemsLiveAndDieWithTheirObject) {
    ASSERT_EQ(mk("k", "K"), 0);
    ASSERT_EQ(add("k", "ik", "key1", "v1"), 0);
    ASSERT_EQ(add("k", "ik", "key2"), 0);
    ASSERT_EQ(add("k", "ok", "other", "v3"), 0);
    ASSERT_EQ(mk("l", "L"), 0);
    ASSERT_EQ(add("l", "ik", "keyL"), 0);

    EXPECT_EQ(list("k", "ik"), (std::vector<std::string>{"key1", "key2"}));
    EXPECT_EQ(list("k", "ok"), std::vector<std::string>{"other"});
    EXPECT_EQ(list("k", "zz"), std::vector<std::string>{});
    // With no group, the list spans every group, ordered by group and then by item.
    EXPECT_EQ(list("k", nullptr), (std::vector<std::string>{"ikkey1", "ikkey2", "okother"}));
    EXPECT_EQ(item("k", "ik", "key1"), "v1");
    // An item added with no data reads back as an empty string, not as "<missing>".
    EXPECT_EQ(item("k", "ik", "key2"), "");

    ASSERT_EQ(bt_replace_item(h, "k", "ik", "key2", "v2", 2), 0);
    EXPECT_EQ(item("k", "ik", "key2"), "v2");
    ASSERT_EQ(bt_rmitem(h, "k", "ik", "key1"), 0);
    EXPECT_EQ(list("k", "ik"), std::vector<std::string>{"key2"});

    // A clone carries the items; given data replaces the record's only.
    const char *targets[] = {"m", "n#x", nullptr};
    // "n#x" names the object n, as a hashed name does everywhere; the given data replaces each
    // copy's record, while the items keep their own data.
    ASSERT_EQ(bt_clone(h, "k", targets, "new", 3), 0);
    for (const char *copy : {"m", "n"}) {
        EXPECT_EQ(obj(copy), "new") << copy;
        EXPECT_EQ(list(copy, nullptr), (std::vector<std::string>{"ikkey2", "okother"})) << copy;
        EXPECT_EQ(item(copy, "ok", "other"), "v3") << copy;
    }
    const char *plain[] = {"p", nullptr};
    // With NULL data, the copy keeps the source's record.
    ASSERT_EQ(bt_clone(h, "k", plain, nullptr, 0), 0);
    EXPECT_EQ(obj("p"), "K");

    ASSERT_EQ(bt_rmobj(h, "k"), 0);
    EXPECT_EQ(obj("k"), "<missing>");
    // Removing the object takes its items with it, while the items of l and m stay.
    EXPECT_EQ(item("k", "ok", "other"), "<missing>");
    EXPECT_EQ(list("l", nullptr), std::vector<std::string>{"ikkeyL"});
    EXPECT_EQ(list("m", nullptr).size(), 2u);
    // Only l, m, n and p remain, each with its record first.
    EXPECT_EQ(scan(h).size(), 2u + 3 + 3 + 3);
}

TEST_F(Objects, ListGrowsPastFifteenNames) {
    ASSERT_EQ(mk("big"), 0);
    std::vector<std::string> want;
    // The list is checked at 15, 16 and 31 names, and each step adds only the names it lacks.
    for (int n : {15, 16, 31}) {
        while (int(want.size()) < n) {
            char name[16];
            // Two-digit padding keeps sorted order equal to insertion order: item09 sorts before
            // item10.
            std::snprintf(name, sizeof name, "item%02zu", want.size());
            want.push_back(name);
            ASSERT_EQ(add("big", "ik", name, "value"), 0);
        }
        int result = 0;
        EXPECT_EQ(list("big", "ik", &result), want) << n;
        EXPECT_EQ(result, n);
    }
}

// Every allocation of the call, in turn, fails: the caller is left NULL and
// 0 and nothing to free (ASan finds a leak), until the call needs no more.
TEST_F(Objects, ListLeavesNothingWhenMemoryRunsOut) {
    // Twenty items, each with data, give the list call many allocations to fail in turn.
    ASSERT_EQ(mk("obj", "record data"), 0);
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%02d", i);
        ASSERT_EQ(add("obj", "ik", name, "item data"), 0);
    }
    veqtest::KernelAllocations memory;
    long allocations = veqtest::failInTurn(
        memory,
        [&](long n) {
            char **names = reinterpret_cast<char **>(1);
            int count = -1;
            int got = bt_getitem_list(h, "obj", "ik", &names, &count);
            // When memory reports no failed allocation, the call must return all 20 names, which
            // are then freed; otherwise it must leave -1, NULL, 0 and BDB_ERR_NO_MEMORY.
            if (!memory.failed()) {
                EXPECT_EQ(got, 20);
                for (int i = 0; i < count; ++i)
                    VEQFree(names[i]);
                VEQFree(names);
                return;
            }
            EXPECT_EQ(got, -1) << n;
            EXPECT_EQ(names, nullptr) << n;
            EXPECT_EQ(count, 0) << n;
            EXPECT_EQ(bdb_error(h), BDB_ERR_NO_MEMORY) << n;
        },
        veqtest::Failing::only, 200);
    // The record, 20 values, 20 names and two arrays: each failed once.
    EXPECT_GE(allocations, 43);
}

TEST(ObjectFiles, InitdbCreatesOnceAndChecksItsPath) {
    ScratchDir dir;
    std::string path = dir.file("i.db");
    int error = -1;
    // The first bt_initdb makes the file; one record is written so the second call can show that
    // it keeps the file.
    bdb_handle *h = bt_initdb(path.c_str(), 0, 0, BDB_PRIVATE, 0, &error);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(bt_mkobj(h, "kept", "1", 1), 0);
    ASSERT_EQ(bt_closedb(h), 0);
    // The second creation finds the file and keeps it.
    h = bt_initdb(path.c_str(), 0, 4096, BDB_PRIVATE, 0, &error);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(error, 0);
    void *data = nullptr;
    // bt_getobj returns the record's length, which is 1 for "1".
    EXPECT_EQ(bt_getobj(h, "kept", &data), 1);
    VEQFree(data);
    ASSERT_EQ(bt_closedb(h), 0);

    // dir.file("") is the directory prefix, so padding the rest with p's gives a path of exactly
    // BT_MAXPATH bytes, and that path opens.
    std::string longest = dir.file(std::string(BT_MAXPATH - dir.file("").size(), 'p'));
    ASSERT_EQ(longest.size(), size_t(BT_MAXPATH));
    h = bt_initdb(longest.c_str(), 0, 0, BDB_PRIVATE, 0, &error);
    EXPECT_NE(h, nullptr);
    bt_closedb(h);
    // A path one byte longer is refused with BDB_ERR_INVALID_PARAMETER before any file is made.
    std::string tooLong = longest + "q";
    EXPECT_EQ(bt_initdb(tooLong.c_str(), 0, 0, BDB_PRIVATE, 0, &error), nullptr);
    EXPECT_EQ(error, BDB_ERR_INVALID_PARAMETER);
    EXPECT_EQ(access(tooLong.c_str(), F_OK), -1);

    // A NULL path is "odb" in the working directory.
    char cwd[4096];
    // The working directory is saved and moved into the scratch directory so that "odb" lands
    // there, then restored.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.file("").c_str()), 0);
    h = bt_initdb(nullptr, 0, 0, BDB_PRIVATE, 0, &error);
    EXPECT_NE(h, nullptr);
    bt_closedb(h);
    EXPECT_EQ(access("odb", F_OK), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

// A page whose keys are out of order leads the walk back to a key it has
// passed: the list ends as damage rather than taking the disorder in.
TEST(ObjectFiles, DisorderedKeysAreDamage) {
    ScratchDir dir;
    bdb_handle *h = createDb(dir.file("d.db"));
    ASSERT_NE(h, nullptr);
    // The explicit length keeps the trailing NUL that ends every object key.
    std::string object("a\0", 2);
    // The third key sorts before the second, so this single page breaks key order inside the run
    // of object a's keys.
    uint32_t page = node(h, 0, {{object, ""}, {object + "gz", ""}, {object + "gb", ""}});
    ASSERT_NE(page, 0u);
    setRootPage(h, page);
    char **names = reinterpret_cast<char **>(1);
    int count = -1;
    // The list fails with BDB_ERR_NOT_A_DATABASE and leaves NULL and 0, as it does for any other
    // failure.
    EXPECT_EQ(bt_getitem_list(h, "a", nullptr, &names, &count), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_NOT_A_DATABASE);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(count, 0);
    bdb_close(h);
}
