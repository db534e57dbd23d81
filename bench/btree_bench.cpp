// The B-tree store beside two peer stores on the same records: 16-byte keys
// (ascending or in random order) with 100-byte values. Each run is one child
// process, so its memory figures are its own: inserts, one sync, lookups of
// every key in random order, a scan in key order, deleting every other key,
// the file's size and the peak resident memory after inserting and after
// deleting. The peers run without syncs between calls and with their default
// settings, except for the cache size where a run names one. Rates are CPU
// time of one pass each, but for the scan: the fastest of a few passes, as
// one pass of a few milliseconds is what other work on the machine disturbs
// most. The scan's ratio compares the default-cache store's time per record
// with an LMDB cursor walk that copies each value into a VEQMalloc block, as
// bdb_next does.
//
// Then what durability costs: inserts with a sync every 1,000 records, the
// peers in their durable modes (LMDB's synced commits of 1,000 records,
// Berkeley DB in a transactional environment, a transaction of 1,000 records
// per commit), timed on the wall clock, as the disk's flushes are the cost.
// And the store shared by 1, 2 and 4 processes: each inserts its share of
// the records (keys of its own, random order, a sync every 1,000 of them),
// then looks each of them up; rates of all processes together.
//
//   btree_bench [records (0: only the durable runs)] [directory] [text in the names of the stores to run]
//               [durable records]
#include "veqbt.h"

#include "veq.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <ctime>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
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

constexpr size_t kKey = 16, kValue = 100;
constexpr size_t kSyncEvery = 1000;
constexpr int kScanPasses = 5;

struct Figures {
    double insert = 0, sync = 0, lookup = 0, scan = 0, erase = 0; // seconds
    long fileAfterInsert = 0, fileAfterErase = 0;                 // bytes
    long peakAfterInsert = 0, peakAfterErase = 0;                 // kB
};

// One store under test: every call answers false on failure.
struct Store {
    virtual ~Store() = default;
    virtual bool put(const char *key, const char *value) = 0;
    virtual bool get(const char *key, std::string &value) = 0;
    virtual bool erase(const char *key) = 0;
    virtual long scan() = 0; // records seen
    virtual bool sync() = 0;
    virtual void close() = 0;
};

struct Veqbt : Store {
    bdb_handle *h = nullptr;
    Veqbt(const std::string &path, long cache) {
        bdb_create(path.c_str(), BDB_PRIVATE, nullptr);
        bdb_options options{cache, nullptr, nullptr};
        h = bdb_open(path.c_str(), 0, BDB_READWRITE, BDB_PRIVATE, &options, 0, nullptr);
        if (h == nullptr)
            std::exit(3);
    }
    bool put(const char *key, const char *value) override {
        bdb_datum k{const_cast<char *>(key), kKey}, v{const_cast<char *>(value), kValue};
        return bdb_put(h, &k, &v) == 0;
    }
    bool get(const char *key, std::string &value) override {
        bdb_datum k{const_cast<char *>(key), kKey}, v{};
        if (bdb_get(h, &k, &v) != 0)
            return false;
        value.assign(static_cast<char *>(v.data), size_t(v.length));
        VEQFree(v.data);
        return true;
    }
    bool erase(const char *key) override {
        bdb_datum k{const_cast<char *>(key), kKey};
        return bdb_delete(h, &k) == 0;
    }
    long scan() override {
        char buffer[BDB_KEYBUF];
        bdb_datum k{buffer, 0}, v{};
        long n = 0;
        for (int rc = bdb_first(h, &k, &v); rc == 0; rc = bdb_next(h, &k, &v)) {
            VEQFree(v.data);
            ++n;
        }
        return n;
    }
    bool sync() override { return bdb_sync(h) == 0; }
    void close() override { bdb_close(h); }
};

#ifdef VEQ_HAVE_LMDB
// Writes go in transactions of 1000 calls; reads in one read transaction.
// Durable, each commit reaches the disk; otherwise only a sync does.
struct Lmdb : Store {
    MDB_env *env = nullptr;
    MDB_dbi dbi = 0;
    MDB_txn *txn = nullptr;
    int pending = 0;
    bool durable;
    explicit Lmdb(const std::string &path, bool durable = false) : durable(durable) {
        mdb_env_create(&env);
        mdb_env_set_mapsize(env, size_t(2) << 30);
        if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | (durable ? 0 : MDB_NOSYNC), 0644) != 0)
            std::exit(3);
        mdb_txn_begin(env, nullptr, 0, &txn);
        mdb_dbi_open(txn, nullptr, 0, &dbi);
        mdb_txn_commit(txn);
        txn = nullptr;
    }
    void writing() {
        if (txn == nullptr)
            mdb_txn_begin(env, nullptr, 0, &txn);
    }
    void written() {
        if (++pending == 1000)
            commit();
    }
    void commit() {
        if (txn != nullptr)
            mdb_txn_commit(txn);
        txn = nullptr;
        pending = 0;
    }
    bool put(const char *key, const char *value) override {
        writing();
        MDB_val k{kKey, const_cast<char *>(key)}, v{kValue, const_cast<char *>(value)};
        bool ok = mdb_put(txn, dbi, &k, &v, MDB_NOOVERWRITE) == 0;
        written();
        return ok;
    }
    MDB_txn *reader = nullptr;
    bool get(const char *key, std::string &value) override {
        commit();
        if (reader == nullptr)
            mdb_txn_begin(env, nullptr, MDB_RDONLY, &reader);
        MDB_val k{kKey, const_cast<char *>(key)}, v;
        if (mdb_get(reader, dbi, &k, &v) != 0)
            return false;
        value.assign(static_cast<char *>(v.mv_data), v.mv_size);
        return true;
    }
    void endRead() {
        if (reader != nullptr)
            mdb_txn_abort(reader);
        reader = nullptr;
    }
    bool erase(const char *key) override {
        endRead();
        writing();
        MDB_val k{kKey, const_cast<char *>(key)};
        bool ok = mdb_del(txn, dbi, &k, nullptr) == 0;
        written();
        return ok;
    }
    long scan() override {
        endRead();
        commit();
        MDB_txn *t;
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &t);
        MDB_cursor *c;
        mdb_cursor_open(t, dbi, &c);
        MDB_val k, v;
        long n = 0;
        // Each value is copied into a block of its own, as bdb_next hands it out.
        for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
            auto *copy = static_cast<char *>(VEQMalloc(v.mv_size + 1));
            std::memcpy(copy, v.mv_data, v.mv_size);
            copy[v.mv_size] = 0;
            VEQFree(copy);
            ++n;
        }
        mdb_cursor_close(c);
        mdb_txn_abort(t);
        return n;
    }
    bool sync() override {
        endRead();
        commit();
        return durable || mdb_env_sync(env, 1) == 0;
    }
    void close() override {
        endRead();
        commit();
        mdb_env_close(env);
    }
};
#endif

#ifdef VEQ_HAVE_BDB
// A plain B-tree database without an environment or transactions.
struct Bdb : Store {
    DB *db = nullptr;
    Bdb(const std::string &path, long cache) {
        db_create(&db, nullptr, 0);
        if (cache > 0)
            db->set_cachesize(db, 0, uint32_t(cache), 1);
        if (db->open(db, nullptr, path.c_str(), nullptr, DB_BTREE, DB_CREATE, 0644) != 0)
            std::exit(3);
    }
    static DBT dbt(const void *data, size_t size) {
        DBT d;
        std::memset(&d, 0, sizeof d);
        d.data = const_cast<void *>(data);
        d.size = uint32_t(size);
        return d;
    }
    bool put(const char *key, const char *value) override {
        DBT k = dbt(key, kKey), v = dbt(value, kValue);
        return db->put(db, nullptr, &k, &v, DB_NOOVERWRITE) == 0;
    }
    bool get(const char *key, std::string &value) override {
        DBT k = dbt(key, kKey), v = dbt(nullptr, 0);
        if (db->get(db, nullptr, &k, &v, 0) != 0)
            return false;
        value.assign(static_cast<char *>(v.data), v.size);
        return true;
    }
    bool erase(const char *key) override {
        DBT k = dbt(key, kKey);
        return db->del(db, nullptr, &k, 0) == 0;
    }
    long scan() override {
        DBC *c;
        db->cursor(db, nullptr, &c, 0);
        DBT k = dbt(nullptr, 0), v = dbt(nullptr, 0);
        long n = 0;
        char copy[kValue];
        while (c->get(c, &k, &v, DB_NEXT) == 0) {
            std::memcpy(copy, v.data, std::min<size_t>(v.size, sizeof copy));
            ++n;
        }
        c->close(c);
        return n;
    }
    bool sync() override { return db->sync(db, 0) == 0; }
    void close() override { db->close(db, 0); }
};

// A B-tree database in a transactional environment: writes go in one
// transaction until a sync commits it, which flushes the log.
struct BdbTransactions : Store {
    std::string dir;
    DB_ENV *env = nullptr;
    DB *db = nullptr;
    DB_TXN *txn = nullptr;
    explicit BdbTransactions(const std::string &path) : dir(path + ".env") {
        std::filesystem::create_directories(dir);
        db_env_create(&env, 0);
        if (env->open(env, dir.c_str(), DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN, 0) != 0)
            std::exit(3);
        db_create(&db, env, 0);
        if (db->open(db, nullptr, "bench.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644) != 0)
            std::exit(3);
    }
    bool put(const char *key, const char *value) override {
        if (txn == nullptr && env->txn_begin(env, nullptr, &txn, 0) != 0)
            return false;
        DBT k = Bdb::dbt(key, kKey), v = Bdb::dbt(value, kValue);
        return db->put(db, txn, &k, &v, DB_NOOVERWRITE) == 0;
    }
    bool get(const char *key, std::string &value) override {
        DBT k = Bdb::dbt(key, kKey), v = Bdb::dbt(nullptr, 0);
        if (db->get(db, txn, &k, &v, 0) != 0)
            return false;
        value.assign(static_cast<char *>(v.data), v.size);
        return true;
    }
    bool erase(const char *key) override {
        DBT k = Bdb::dbt(key, kKey);
        return db->del(db, txn, &k, 0) == 0;
    }
    long scan() override { return -1; }
    bool sync() override {
        int rc = txn != nullptr ? txn->commit(txn, 0) : 0;
        txn = nullptr;
        return rc == 0;
    }
    void close() override {
        sync();
        db->close(db, 0);
        env->close(env, 0);
        std::filesystem::remove_all(dir);
    }
};
#endif

// Calls are timed in the process's processor time, which other work on a
// shared machine disturbs far less than the wall clock; a sync, which waits
// for the disk, is timed on the wall clock.
double cpuSeconds(const std::function<void()> &work) {
    timespec start, end;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
}

double wallSeconds(const std::function<void()> &work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

long fileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

void fail(const char *what) {
    std::fprintf(stderr, "btree_bench: %s failed\n", what);
    std::exit(4);
}

Figures measure(Store &store, const std::string &path, const std::vector<std::string> &keys) {
    Figures f;
    std::string value(kValue, 'v');
    f.insert = cpuSeconds([&] {
        for (size_t i = 0; i < keys.size(); ++i) {
            std::memcpy(value.data(), &i, sizeof i);
            if (!store.put(keys[i].data(), value.data()))
                fail("insert");
        }
    });
    f.sync = wallSeconds([&] {
        if (!store.sync())
            fail("sync");
    });
    f.fileAfterInsert = fileSize(path);
    f.peakAfterInsert = peakKb();
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::string got;
    f.lookup = cpuSeconds([&] {
        for (size_t i : order)
            if (!store.get(keys[i].data(), got) || got.size() != kValue)
                fail("lookup");
    });
    for (int pass = 0; pass < kScanPasses; ++pass) {
        double seconds = cpuSeconds([&] {
            if (store.scan() != long(keys.size()))
                fail("scan");
        });
        if (pass == 0 || seconds < f.scan)
            f.scan = seconds;
    }
    f.erase = cpuSeconds([&] {
        for (size_t i : order)
            if (i % 2 == 0 && !store.erase(keys[i].data()))
                fail("delete");
    });
    if (!store.sync())
        fail("sync");
    f.fileAfterErase = fileSize(path);
    f.peakAfterErase = peakKb();
    store.close();
    return f;
}

struct Run {
    std::string name;
    std::function<Store *(const std::string &)> open;
};

std::vector<std::string> makeKeys(size_t records, bool random, uint64_t seed) {
    std::vector<std::string> keys(records);
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < records; ++i) {
        char key[32];
        if (random)
            std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(rng()));
        else
            std::snprintf(key, sizeof key, "%016zu", i);
        keys[i].assign(key, kKey);
    }
    return keys;
}

// Runs work in a child process of its own; answers what it reports, or -1.
double inChild(const std::function<double()> &work) {
    int pipes[2];
    if (pipe(pipes) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipes[0]);
        double result = work();
        _exit(write(pipes[1], &result, sizeof result) == ssize_t(sizeof result) ? 0 : 5);
    }
    close(pipes[1]);
    double result = -1;
    if (read(pipes[0], &result, sizeof result) != ssize_t(sizeof result))
        result = -1;
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : -1;
}

// Thousands of records per second, inserted with a sync every kSyncEvery.
double durableInserts(Store &store, const std::vector<std::string> &keys) {
    std::string value(kValue, 'v');
    double seconds = wallSeconds([&] {
        for (size_t i = 0; i < keys.size(); ++i) {
            std::memcpy(value.data(), &i, sizeof i);
            if (!store.put(keys[i].data(), value.data()))
                fail("insert");
            if ((i + 1) % kSyncEvery == 0 && !store.sync())
                fail("sync");
        }
        if (!store.sync())
            fail("sync");
    });
    store.close();
    return double(keys.size()) / seconds / 1000;
}

struct Barrier {
    std::atomic<int> ready, inserted, done;
    std::atomic<bool> go, lookup;
};

// n processes share one file: each inserts its share of the records, syncing
// every kSyncEvery of them, then looks each of them up. Rates of all
// together, in thousands per second.
void sharedRun(const std::string &path, size_t records, int processes, double *insertRate, double *lookupRate) {
    unlink(path.c_str());
    bdb_create(path.c_str(), BDB_SHARED, nullptr);
    void *map = mmap(nullptr, sizeof(Barrier), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        fail("mmap");
    auto *b = new (map) Barrier{};
    std::vector<pid_t> pids;
    size_t share = records / size_t(processes);
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<std::string> keys = makeKeys(share, true, 1000 + uint64_t(p));
            for (std::string &k : keys)
                k[0] = char('p' + p); // keys of its own
            bdb_handle *h = bdb_open(path.c_str(), 0, BDB_READWRITE, BDB_SHARED, nullptr, 0, nullptr);
            if (h == nullptr)
                _exit(3);
            ++b->ready;
            while (!b->go)
                usleep(100);
            std::string value(kValue, 'v');
            for (size_t i = 0; i < share; ++i) {
                bdb_datum k{keys[i].data(), kKey}, v{value.data(), kValue};
                if (bdb_put(h, &k, &v) != 0 || ((i + 1) % kSyncEvery == 0 && bdb_sync(h) != 0))
                    _exit(4);
            }
            if (bdb_sync(h) != 0)
                _exit(4);
            ++b->inserted;
            while (!b->lookup)
                usleep(100);
            std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
            for (const std::string &key : keys) {
                bdb_datum k{const_cast<char *>(key.data()), kKey}, v{};
                if (bdb_get(h, &k, &v) != 0 || v.length != int32_t(kValue))
                    _exit(5);
                VEQFree(v.data);
            }
            ++b->done;
            bdb_close(h);
            _exit(0);
        }
        pids.push_back(pid);
    }
    while (b->ready < processes)
        usleep(100);
    auto start = std::chrono::steady_clock::now();
    b->go = true;
    while (b->inserted < processes)
        usleep(100);
    double inserting = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    b->lookup = true;
    while (b->done < processes)
        usleep(100);
    double looking = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    munmap(map, sizeof(Barrier));
    unlink(path.c_str());
    double n = double(share * size_t(processes)) / 1000;
    *insertRate = ok ? n / inserting : -1;
    *lookupRate = ok ? n / looking : -1;
}

} // namespace

int main(int argc, char **argv) {
    size_t records = argc > 1 ? size_t(std::atol(argv[1])) : 200000;
    std::string dir = argc > 2 ? argv[2] : "/tmp";
    std::string only = argc > 3 ? argv[3] : "";
    size_t durable = argc > 4 ? size_t(std::atol(argv[4])) : 100000;
    const long large = 256L << 20;

    std::vector<Run> runs = {
        {"veqbt, default cache", [](const std::string &p) -> Store * { return new Veqbt(p, 0); }},
        {"veqbt, 256 MB cache", [&](const std::string &p) -> Store * { return new Veqbt(p, large); }},
#ifdef VEQ_HAVE_LMDB
        {"LMDB (no sync)", [](const std::string &p) -> Store * { return new Lmdb(p); }},
#endif
#ifdef VEQ_HAVE_BDB
        {"Berkeley DB 5.3 btree, default cache", [](const std::string &p) -> Store * { return new Bdb(p, 0); }},
        {"Berkeley DB 5.3 btree, 256 MB cache", [&](const std::string &p) -> Store * { return new Bdb(p, large); }},
#endif
    };

    std::printf("%zu records, %zu-byte keys, %zu-byte values; rates in thousands of calls per second\n", records,
                kKey, kValue);
    for (bool random : {false, true}) {
        if (records == 0)
            break; // only the durable runs
        std::vector<std::string> keys = makeKeys(records, random, 42);
        std::printf("\n%s keys\n", random ? "random" : "sequential");
        std::printf("%-38s %8s %8s %8s %8s %8s %9s %10s %10s %10s %10s\n", "store", "insert", "lookup", "scan",
                    "delete", "sync ms", "", "file MB", "half MB", "peak MB", "half MB");
        double ourScan = 0, peerScan = 0;
        for (const Run &run : runs) {
            if (run.name.find(only) == std::string::npos)
                continue;
            std::string path = dir + "/btree_bench." + std::to_string(getpid()) + ".db";
            unlink(path.c_str());
            int pipes[2];
            if (pipe(pipes) != 0)
                return 1;
            pid_t pid = fork();
            if (pid == 0) {
                close(pipes[0]);
                Store *store = run.open(path);
                Figures f = measure(*store, path, keys);
                delete store;
                if (write(pipes[1], &f, sizeof f) != ssize_t(sizeof f))
                    _exit(5);
                _exit(0);
            }
            close(pipes[1]);
            Figures f;
            bool ok = read(pipes[0], &f, sizeof f) == ssize_t(sizeof f);
            close(pipes[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            unlink(path.c_str());
            unlink((path + "-lock").c_str());
            if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::printf("%-38s failed\n", run.name.c_str());
                continue;
            }
            double n = double(records) / 1000;
            std::printf("%-38s %8.0f %8.0f %8.0f %8.0f %8.1f %9s %10.1f %10.1f %10.1f %10.1f\n", run.name.c_str(),
                        n / f.insert, n / f.lookup, n / f.scan, n / 2 / f.erase, f.sync * 1000, "",
                        double(f.fileAfterInsert) / 1048576, double(f.fileAfterErase) / 1048576,
                        double(f.peakAfterInsert) / 1024, double(f.peakAfterErase) / 1024);
            if (run.name == "veqbt, default cache")
                ourScan = f.scan;
            else if (run.name.rfind("LMDB", 0) == 0)
                peerScan = f.scan;
        }
        if (ourScan > 0 && peerScan > 0)
            std::printf("scan ns per record: veqbt %.0f, LMDB %.0f, ratio %.2f\n", ourScan * 1e9 / double(records),
                        peerScan * 1e9 / double(records), ourScan / peerScan);
    }

    std::vector<Run> durableRuns = {
        {"veqbt, default cache", [](const std::string &p) -> Store * { return new Veqbt(p, 0); }},
        {"veqbt, 256 MB cache", [&](const std::string &p) -> Store * { return new Veqbt(p, large); }},
#ifdef VEQ_HAVE_LMDB
        {"LMDB (synced commits)", [](const std::string &p) -> Store * { return new Lmdb(p, true); }},
#endif
#ifdef VEQ_HAVE_BDB
        {"Berkeley DB 5.3 (transactions)", [](const std::string &p) -> Store * { return new BdbTransactions(p); }},
#endif
    };
    std::printf("\n%zu records inserted with a sync every %zu; thousands per second (wall clock)\n", durable,
                kSyncEvery);
    std::printf("%-38s %10s %10s\n", "store", "ascending", "random");
    std::string path = dir + "/btree_bench." + std::to_string(getpid()) + ".db";
    for (const Run &run : durableRuns) {
        if (run.name.find(only) == std::string::npos)
            continue;
        std::printf("%-38s", run.name.c_str());
        for (bool random : {false, true}) {
            std::vector<std::string> keys = makeKeys(durable, random, 42);
            double rate = inChild([&] {
                Store *store = run.open(path);
                double r = durableInserts(*store, keys);
                delete store;
                return r;
            });
            for (const char *suffix : {"", "-journal", "-lock"})
                unlink((path + suffix).c_str());
            if (rate < 0)
                std::printf(" %10s", "failed");
            else
                std::printf(" %10.1f", rate);
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    if (std::string("veqbt shared").find(only) != std::string::npos) {
        std::printf("\nveqbt shared by n processes, %zu records in all (each its own, random order, a sync every "
                    "%zu), then each looks its own up; thousands per second of all together\n",
                    durable, kSyncEvery);
        std::printf("%-38s %10s %10s\n", "processes", "insert", "lookup");
        for (int processes : {1, 2, 4}) {
            double insert = 0, lookup = 0;
            sharedRun(path, durable, processes, &insert, &lookup);
            std::printf("%-38d %10.1f %10.1f\n", processes, insert, lookup);
        }
    }
    return 0;
}
