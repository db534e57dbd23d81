// What durability costs the B-tree store, beside two peer stores, and how it
// fares when processes share a file.
//
// 1. Inserts of 16-byte keys with 100-byte values (ascending or in random
//    order) with a sync every 1,000 records: veqbt (its journal keeps every
//    sync), LMDB committing a write transaction of 1,000 records at a time
//    with its default synced commits, and Berkeley DB in a transactional
//    environment, a transaction of 1,000 records per commit (the log flushed
//    at each commit). Wall-clock rates: the disk's flushes are the cost.
// 2. veqbt shared by 1, 2 and 4 processes: each process inserts its share of
//    the records (keys of its own, random order, a sync every 1,000 of them),
//    then looks each of its keys up; rates of all processes together.
//
// Each run is a child process of its own.
//
//   btree_durable_bench [records] [directory] [text in the names of the runs]
#include "veqbt.h"

#include "veq.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef VEQ_HAVE_LMDB
#include <lmdb.h>
#endif
#ifdef VEQ_HAVE_BDB
#include <db.h>
#endif

namespace {

// Every datum passed to a store uses exactly these lengths, so each key string must hold at least
// kKey bytes and each value kValue bytes.
constexpr size_t kKey = 16, kValue = 100;
// Syncs fall after every 1000th record and once more at the end: 2,500 records get syncs after
// 1,000 and 2,000, then a final one, three in all.
constexpr size_t kSyncEvery = 1000;

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock, which only moves forward, so a clock adjustment during a run cannot
// shorten or lengthen it.
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Exit status 4 inside a child makes inChild answer -1, and the row shows "failed".
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "btree_durable_bench: %s failed\n", what);
    std::exit(4);
}

// Random keys are 16 hex digits of one 64-bit draw. Ascending keys are the index in zero-padded
// decimal, so their byte order matches insertion order. The same seed yields the same keys, so
// every store sees one sequence. A repeated draw would be refused by the peers' no-overwrite puts
// and end the run.
std::vector<std::string> makeKeys(size_t count, bool random, uint64_t seed) {
    std::vector<std::string> keys(count);
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < count; ++i) {
        char key[32];
        if (random)
            std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(rng()));
        else
            std::snprintf(key, sizeof key, "%016zu", i);
        // snprintf wrote 16 characters and a terminator into the 32-byte buffer; only the 16
        // characters are kept.
        keys[i].assign(key, kKey);
    }
    return keys;
}

// Inserts every key, calling sync after every kSyncEvery records and at the end.
struct Durable {
    virtual ~Durable() = default;
    // Both pointers must address exactly kKey and kValue bytes; the store reads them during the
    // call only.
    virtual bool put(const char *key, const char *value) = 0;
    virtual bool sync() = 0;
    virtual void close() = 0;
};

struct Veqbt : Durable {
    bdb_handle *h = nullptr;
    Veqbt(const std::string &path, long cache) {
        // Only the open's result is checked: a failed open ends the process through fail. A cache
        // of 0 is what the default-cache run passes.
        bdb_create(path.c_str(), BDB_PRIVATE, nullptr);
        bdb_options options{cache, nullptr, nullptr};
        h = bdb_open(path.c_str(), 0, BDB_READWRITE, BDB_PRIVATE, &options, 0, nullptr);
        if (h == nullptr)
            fail("veqbt open");
    }
    bool put(const char *key, const char *value) override {
        bdb_datum k{const_cast<char *>(key), kKey}, v{const_cast<char *>(value), kValue};
        return bdb_put(h, &k, &v) == 0;
    }
    bool sync() override { return bdb_sync(h) == 0; }
    void close() override { bdb_close(h); }
};

#ifdef VEQ_HAVE_LMDB
// The constructor leaves open the transaction that opened the database, so the first puts join it
// and the first sync commits both.
struct Lmdb : Durable {
    MDB_env *env = nullptr;
    MDB_dbi dbi = 0;
    MDB_txn *txn = nullptr;
    explicit Lmdb(const std::string &path) {
        mdb_env_create(&env);
        // Caps the memory map at 2 GiB (2 << 30 bytes), the largest the file can grow.
        mdb_env_set_mapsize(env, size_t(2) << 30);
        // With MDB_NOSUBDIR the path names the data file itself and the lock file is the path plus
        // "-lock", which main unlinks after the run.
        if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644) != 0)
            fail("LMDB open");
        mdb_txn_begin(env, nullptr, 0, &txn);
        mdb_dbi_open(txn, nullptr, 0, &dbi);
    }
    bool put(const char *key, const char *value) override {
        // A write transaction begins lazily after a sync committed the last, so each holds up to
        // kSyncEvery records.
        if (txn == nullptr && mdb_txn_begin(env, nullptr, 0, &txn) != 0)
            return false;
        MDB_val k{kKey, const_cast<char *>(key)}, v{kValue, const_cast<char *>(value)};
        return mdb_put(txn, dbi, &k, &v, MDB_NOOVERWRITE) == 0;
    }
    // LMDB frees a transaction on commit whether it succeeds or fails, so the handle is cleared in
    // both cases.
    bool sync() override {
        int rc = txn != nullptr ? mdb_txn_commit(txn) : 0;
        txn = nullptr;
        return rc == 0;
    }
    void close() override {
        sync();
        mdb_env_close(env);
    }
};
#endif

#ifdef VEQ_HAVE_BDB
struct Bdb : Durable {
    DB_ENV *env = nullptr;
    DB *db = nullptr;
    DB_TXN *txn = nullptr;
    // The directory is the environment's home; main passes the base path plus ".env" and removes
    // it after each run.
    explicit Bdb(const std::string &dir) {
        std::filesystem::create_directories(dir);
        db_env_create(&env, 0);
        if (env->open(env, dir.c_str(), DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN, 0) != 0)
            fail("Berkeley DB environment");
        db_create(&db, env, 0);
        // DB_AUTO_COMMIT lets the open itself run in a transaction of its own, as the environment
        // is transactional.
        if (db->open(db, nullptr, "bench.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644) != 0)
            fail("Berkeley DB open");
    }
    static DBT dbt(const void *data, size_t size) {
        DBT d;
        // Zeroing leaves every flag and unused field 0; only data and size are set.
        std::memset(&d, 0, sizeof d);
        d.data = const_cast<void *>(data);
        d.size = uint32_t(size);
        return d;
    }
    bool put(const char *key, const char *value) override {
        // One transaction stays open across puts until sync commits it.
        if (txn == nullptr && env->txn_begin(env, nullptr, &txn, 0) != 0)
            return false;
        DBT k = dbt(key, kKey), v = dbt(value, kValue);
        return db->put(db, txn, &k, &v, DB_NOOVERWRITE) == 0;
    }
    bool sync() override {
        // Berkeley DB releases the transaction handle after commit whatever the result, so it is
        // cleared either way.
        int rc = txn != nullptr ? txn->commit(txn, 0) : 0;
        txn = nullptr;
        return rc == 0;
    }
    void close() override {
        sync();
        db->close(db, 0);
        env->close(env, 0);
    }
};
#endif

// Runs work in a child process; answers the double it reports, or -1.
double inChild(const std::function<double()> &work) {
    int pipes[2];
    if (pipe(pipes) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipes[0]);
        double result = work();
        // On success the child leaves with _exit, so the stdio buffers it inherited from main are
        // not flushed a second time.
        _exit(write(pipes[1], &result, sizeof result) == ssize_t(sizeof result) ? 0 : 5);
    }
    // Closing the parent's write end lets the read see end-of-file if the child dies without
    // writing; otherwise the read would wait forever.
    close(pipes[1]);
    double result = -1;
    if (read(pipes[0], &result, sizeof result) != ssize_t(sizeof result))
        result = -1;
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : -1;
}

// The timing covers every put and sync, the final one included, but not close. The first 8 bytes
// of each value hold its index. 100,000 records in 4 s give 100000 / 4 / 1000 = 25.0.
double insertRate(Durable &store, const std::vector<std::string> &keys) {
    std::string value(kValue, 'v');
    auto start = Clock::now();
    for (size_t i = 0; i < keys.size(); ++i) {
        std::memcpy(value.data(), &i, sizeof i);
        if (!store.put(keys[i].data(), value.data()))
            fail("insert");
        if ((i + 1) % kSyncEvery == 0 && !store.sync())
            fail("sync");
    }
    if (!store.sync())
        fail("sync");
    double seconds = since(start);
    store.close();
    return double(keys.size()) / seconds / 1000;
}

// Lives in an anonymous shared mapping made before the forks, so the parent and every child see
// the same counters and flags.
struct Barrier {
    std::atomic<int> ready, inserted, done;
    std::atomic<bool> go, lookup;
};

// Each of n processes inserts its share of records into one shared file,
// syncing every kSyncEvery of its records, then looks each of them up.
void sharedRun(const std::string &path, size_t records, int processes, double *insertRate, double *lookupRate) {
    // Clears any file and journal left by an earlier call before creating a fresh shared store.
    unlink(path.c_str());
    unlink((path + "-journal").c_str());
    bdb_create(path.c_str(), BDB_SHARED, nullptr);
    auto *b = static_cast<Barrier *>(
        mmap(nullptr, sizeof(Barrier), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    // Starts every counter at 0 and both flags false in the shared pages.
    new (b) Barrier{};
    std::vector<pid_t> pids;
    // Integer division drops the remainder: 100,001 records over 4 processes give 25,000 each, and
    // the rates count 100,000.
    size_t share = records / size_t(processes);
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<std::string> keys = makeKeys(share, true, 1000 + uint64_t(p));
            for (std::string &k : keys)
                k[0] = char('a' + p); // keys of its own
            // Each child opens its own handle, before reporting ready, so the open stays outside
            // the timed span.
            bdb_handle *h = bdb_open(path.c_str(), 0, BDB_READWRITE, BDB_SHARED, nullptr, 0, nullptr);
            if (h == nullptr)
                _exit(3);
            ++b->ready;
            while (!b->go)
                usleep(100);
            std::string value(kValue, 'v');
            for (size_t i = 0; i < share; ++i) {
                bdb_datum k{keys[i].data(), kKey}, v{value.data(), kValue};
                // Exit codes tell the step apart (3 open, 4 put, 5 sync, 6 lookup); the parent
                // only checks for 0.
                if (bdb_put(h, &k, &v) != 0)
                    _exit(4);
                if ((i + 1) % kSyncEvery == 0 && bdb_sync(h) != 0)
                    _exit(5);
            }
            if (bdb_sync(h) != 0)
                _exit(5);
            ++b->inserted;
            while (!b->lookup)
                usleep(100);
            // The lookups run in an order other than the insertion order.
            std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
            for (const std::string &key : keys) {
                bdb_datum k{const_cast<char *>(key.data()), kKey}, v{};
                // bdb_get hands back a block the caller frees with VEQFree.
                if (bdb_get(h, &k, &v) != 0 || v.length != int32_t(kValue))
                    _exit(6);
                VEQFree(v.data);
            }
            ++b->done;
            bdb_close(h);
            _exit(0);
        }
        pids.push_back(pid);
    }
    // Timing starts only when every child has opened the store, and insertion time ends when the
    // last child finishes its final sync: 4 processes of 25,000 records done in 2 s give 50.0.
    while (b->ready < processes)
        usleep(100);
    auto start = Clock::now();
    b->go = true;
    while (b->inserted < processes)
        usleep(100);
    double inserting = since(start);
    start = Clock::now();
    b->lookup = true;
    while (b->done < processes)
        usleep(100);
    double looking = since(start);
    // Any child ending with a nonzero status turns both rates into -1.
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    munmap(b, sizeof(Barrier));
    unlink(path.c_str());
    *insertRate = ok ? double(share * size_t(processes)) / inserting / 1000 : -1;
    *lookupRate = ok ? double(share * size_t(processes)) / looking / 1000 : -1;
}

// The name is matched against the filter. open gets the base path, from which each store derives
// its own file or directory.
struct Run {
    std::string name;
    std::function<Durable *(const std::string &)> open;
};

} // namespace

int main(int argc, char **argv) {
    size_t records = argc > 1 ? size_t(std::atol(argv[1])) : 100000;
    std::string dir = argc > 2 ? argv[2] : "/tmp";
    std::string only = argc > 3 ? argv[3] : "";
    const long large = 256L << 20;
    // The process id in the base keeps two benches sharing one directory from touching each
    // other's files.
    std::string base = dir + "/btree_durable_bench." + std::to_string(getpid());

    std::vector<Run> runs = {
        {"veqbt, default cache", [](const std::string &p) -> Durable * { return new Veqbt(p, 0); }},
        {"veqbt, 256 MB cache", [&](const std::string &p) -> Durable * { return new Veqbt(p, large); }},
#ifdef VEQ_HAVE_LMDB
        {"LMDB (synced commits)", [](const std::string &p) -> Durable * { return new Lmdb(p); }},
#endif
#ifdef VEQ_HAVE_BDB
        {"Berkeley DB 5.3 (transactions)", [](const std::string &p) -> Durable * { return new Bdb(p + ".env"); }},
#endif
    };
    std::printf("%zu records, %zu-byte keys, %zu-byte values, a sync every %zu records; thousands of records "
                "per second (wall clock)\n",
                records, kKey, kValue, kSyncEvery);
    std::printf("%-34s %10s %10s\n", "store", "ascending", "random");
    for (const Run &run : runs) {
        if (run.name.find(only) == std::string::npos)
            continue;
        std::printf("%-34s", run.name.c_str());
        for (bool random : {false, true}) {
            // Seed 42 for every store, so each inserts the same keys.
            std::vector<std::string> keys = makeKeys(records, random, 42);
            // Each store and key order runs in a fresh child, so no cache or memory state carries
            // over between runs.
            double rate = inChild([&] {
                Durable *store = run.open(base);
                double r = insertRate(*store, keys);
                delete store;
                return r;
            });
            // Removes every name any store may leave: the Berkeley DB environment, the file, its
            // journal and LMDB's lock file.
            std::filesystem::remove_all(base + ".env");
            for (const char *suffix : {"", "-journal", "-lock"})
                unlink((base + suffix).c_str());
            if (rate < 0)
                std::printf(" %10s", "failed");
            else
                std::printf(" %10.1f", rate);
            // Shows each figure as soon as it exists, before the next child's run starts.
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    // Any filter that is part of "veqbt shared", such as "shared" or "veqbt", selects this
    // section.
    if (std::string("veqbt shared").find(only) != std::string::npos || only.empty()) {
        std::printf("\nveqbt shared by n processes: each inserts %zu / n records of its own (random order, a sync "
                    "every %zu), then looks them up; thousands per second, all processes together\n",
                    records, kSyncEvery);
        std::printf("%-34s %10s %10s\n", "processes", "insert", "lookup");
        for (int processes : {1, 2, 4}) {
            double insert = 0, lookup = 0;
            // The same base path serves each process count; sharedRun clears it first.
            sharedRun(base, records, processes, &insert, &lookup);
            std::printf("%-34d %10.1f %10.1f\n", processes, insert, lookup);
        }
    }
    return 0;
}
