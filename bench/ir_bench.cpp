// The IR name index beside its peers: generated scoped names are built into
// a whole index (irIndexInsertBuild, irIndexWriteFile) and looked up by
// name through the file, hits and misses, with a warm cache; the same names
// go into LMDB (mdb_put, mdb_get) and a Berkeley DB hash (DB->put, DB->get)
// when the build found them. For the index it also counts the page reads of
// a lookup: whole pages, and the 20-byte heads read while following a link.
//
// The second table fills a repository through the create procedures
// (modules of interfaces with operations and parameters, a save per
// thousand definitions) and looks its operations up with lookup_id and
// lookup_name, through a fresh name index and by scanning the file; LMDB
// takes the same scoped names (mdb_put, a commit per thousand; mdb_get).
//
// The third table times one saveIR of definitions all created in memory
// beforehand beside LMDB putting the operations' scoped names and
// committing once, each durable the same way: a save hands its writes to
// the system and does not sync, so it is set beside a commit with
// MDB_NOSYNC (both outlive the process, not the system); then the save
// followed by an fdatasync of the files it wrote beside a synced commit
// (--save-only runs only that table).
//
//   ir_bench [names...] [--definitions N...] [--save-only]
//       (default 100000 1000000 --definitions 10000 100000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// The bindings come after the C++ library, whose names their macros would
// meet, and before the store's headers, which otherwise take the C ones.
#ifdef VEQ_HAVE_BUILDER
#include "irbuild.h"
#include "irfreshindex.h"
#include "veqtc.h"
#endif

#include "irbase.h"
#include "irindex.h"

#ifdef VEQ_HAVE_LMDB
#include <lmdb.h>
#endif
#ifdef VEQ_HAVE_BDB
#include <db.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

constexpr int32_t kOperationDef = 6;
constexpr double kLookupSeconds = 1.0;

uint32_t iidOf(size_t i) { return 32 + 64 * static_cast<uint32_t>(i); }

// An identifier of letters, as IDL writers name things.
std::string identifier(std::mt19937 &random, size_t shortest, size_t longest) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
    size_t length = shortest + random() % (longest - shortest + 1);
    std::string name;
    for (size_t i = 0; i < length; ++i)
        name += letters[random() % (sizeof letters - 1)];
    return name;
}

// Unique scoped names ::module::Interface::operation: 100 modules of 100
// interfaces, each with as many operations as the count needs. The absent
// names take the same shapes with operations of their own.
std::vector<std::string> scopedNames(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> modules, interfaces;
    for (int i = 0; i < 100; ++i)
        modules.push_back("::" + identifier(random, 4, 12));
    for (int i = 0; i < 10000; ++i)
        interfaces.push_back(modules[i / 100] + "::" + identifier(random, 4, 16));
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i)
        names.push_back(interfaces[i % interfaces.size()] + "::" + identifier(random, 3, 20) + std::to_string(i));
    return names;
}

struct Row {
    const char *store;
    double build;
    double megabytes;
    double hits;   // lookups per second
    double misses; // lookups per second
    double pages = -1, heads = -1, missPages = -1;
};

// Looks names up in a random order for about kLookupSeconds; lookups per
// second, after warm lookups first. find answers whether the name was
// found.
template <typename Find>
double rate(const std::vector<std::string> &names, bool expected, Find find, size_t warm = 20000) {
    std::mt19937 random(11);
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i = 0; i < order.size() && i < warm; ++i)
        find(names[order[i]]);
    size_t done = 0;
    auto start = Clock::now();
    while (seconds(start) < kLookupSeconds)
        for (size_t i = 0; i < std::min<size_t>(warm, 1000); ++i, ++done)
            if (find(names[order[done % order.size()]]) != expected) {
                std::fprintf(stderr, "ir_bench: a lookup gave a wrong answer\n");
                std::exit(1);
            }
    return static_cast<double>(done) / seconds(start);
}

double megabytesOf(const std::string &path) {
    uintmax_t bytes = 0;
    if (std::filesystem::is_directory(path)) {
        for (const auto &entry : std::filesystem::directory_iterator(path))
            bytes += entry.file_size();
    } else {
        bytes = std::filesystem::file_size(path);
    }
    return static_cast<double>(bytes) / (1 << 20);
}

// Page reads through the store's I/O hook.
size_t g_pages = 0, g_heads = 0;
ssize_t countingPread(int fd, void *buffer, size_t count, off_t offset) {
    ++(count == 1024 ? g_pages : g_heads);
    return ::pread(fd, buffer, count, offset);
}

Row index(const std::vector<std::string> &names, const std::vector<std::string> &missing, const std::string &dir) {
    Row row{"IR name index", 0, 0, 0, 0};
    std::string path = dir + "/irin1.ndx";
    auto start = Clock::now();
    bool built = irIndexNewBucket(0) == 1;
    for (size_t i = 0; built && i < names.size(); ++i)
        built = irIndexInsertBuild(names[i].c_str(), kOperationDef, iidOf(i), 'C', 1) == 1;
    built = built && irIndexWriteFile(1, path.c_str()) == 1;
    irIndexFreeBuild();
    row.build = seconds(start);
    if (!built) {
        std::fprintf(stderr, "ir_bench: the index could not be built\n");
        std::exit(1);
    }
    row.megabytes = megabytesOf(path);
    FILE *stream = std::fopen(path.c_str(), "rb");
    auto find = [&](const std::string &name) {
        IRIndexHits *hits = irIndexLookup(stream, name.c_str(), kOperationDef);
        bool found = hits && hits->iids[0] != 0;
        irIndexFreeHits(hits);
        return found;
    };
    row.hits = rate(names, true, find);
    row.misses = rate(missing, false, find);

    veqir::irIoHooks.pread = countingPread;
    size_t sample = std::min<size_t>(names.size(), 20000);
    g_pages = g_heads = 0;
    for (size_t i = 0; i < sample; ++i)
        find(names[i * (names.size() / sample)]);
    row.pages = static_cast<double>(g_pages) / static_cast<double>(sample);
    row.heads = static_cast<double>(g_heads) / static_cast<double>(sample);
    g_pages = g_heads = 0;
    for (size_t i = 0; i < sample; ++i)
        find(missing[i * (missing.size() / sample)]);
    row.missPages = static_cast<double>(g_pages) / static_cast<double>(sample);
    veqir::irIoHooks.pread = ::pread;
    std::fclose(stream);
    return row;
}

#ifdef VEQ_HAVE_LMDB
void check(int rc, const char *what) {
    if (rc != 0) {
        std::fprintf(stderr, "ir_bench: %s: %s\n", what, mdb_strerror(rc));
        std::exit(1);
    }
}

// A new environment in its own directory; commits are not synced unless
// flags say otherwise.
MDB_env *openLmdb(const std::string &path, unsigned flags = MDB_NOSYNC) {
    std::filesystem::create_directory(path);
    MDB_env *env;
    check(mdb_env_create(&env), "mdb_env_create");
    check(mdb_env_set_mapsize(env, size_t{4} << 30), "mdb_env_set_mapsize");
    check(mdb_env_open(env, path.c_str(), flags, 0600), "mdb_env_open");
    return env;
}

Row lmdb(const std::vector<std::string> &names, const std::vector<std::string> &missing, const std::string &dir) {
    Row row{"LMDB (mdb_get)", 0, 0, 0, 0};
    std::string path = dir + "/lmdb";
    MDB_env *env = openLmdb(path);
    MDB_dbi dbi;
    auto start = Clock::now();
    MDB_txn *txn;
    check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
    check(mdb_dbi_open(txn, nullptr, 0, &dbi), "mdb_dbi_open");
    for (size_t i = 0; i < names.size(); ++i) {
        uint32_t iid = iidOf(i);
        MDB_val key{names[i].size(), const_cast<char *>(names[i].data())};
        MDB_val value{sizeof iid, &iid};
        check(mdb_put(txn, dbi, &key, &value, 0), "mdb_put");
    }
    check(mdb_txn_commit(txn), "mdb_txn_commit");
    row.build = seconds(start);
    row.megabytes = megabytesOf(path);
    check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
    auto find = [&](const std::string &name) {
        MDB_val key{name.size(), const_cast<char *>(name.data())};
        MDB_val value;
        return mdb_get(txn, dbi, &key, &value) == 0;
    };
    row.hits = rate(names, true, find);
    row.misses = rate(missing, false, find);
    mdb_txn_abort(txn);
    mdb_env_close(env);
    return row;
}
#endif

#ifdef VEQ_HAVE_BDB
Row bdb(const std::vector<std::string> &names, const std::vector<std::string> &missing, const std::string &dir) {
    Row row{"Berkeley DB hash (DB->get)", 0, 0, 0, 0};
    std::string path = dir + "/names.db";
    DB *db;
    if (db_create(&db, nullptr, 0) != 0 || db->set_cachesize(db, 0, 512u << 20, 1) != 0 ||
        db->open(db, nullptr, path.c_str(), nullptr, DB_HASH, DB_CREATE, 0600) != 0) {
        std::fprintf(stderr, "ir_bench: Berkeley DB could not be opened\n");
        std::exit(1);
    }
    auto start = Clock::now();
    for (size_t i = 0; i < names.size(); ++i) {
        uint32_t iid = iidOf(i);
        DBT key{}, value{};
        key.data = const_cast<char *>(names[i].data());
        key.size = static_cast<u_int32_t>(names[i].size());
        value.data = &iid;
        value.size = sizeof iid;
        if (db->put(db, nullptr, &key, &value, 0) != 0) {
            std::fprintf(stderr, "ir_bench: DB->put failed\n");
            std::exit(1);
        }
    }
    db->sync(db, 0);
    row.build = seconds(start);
    row.megabytes = megabytesOf(path);
    auto find = [&](const std::string &name) {
        DBT key{}, value{};
        key.data = const_cast<char *>(name.data());
        key.size = static_cast<u_int32_t>(name.size());
        return db->get(db, nullptr, &key, &value, 0) == 0;
    };
    row.hits = rate(names, true, find);
    row.misses = rate(missing, false, find);
    db->close(db, 0);
    return row;
}
#endif

#ifdef VEQ_HAVE_BUILDER
// One line of the second table: per second.
struct FillRow {
    const char *store;
    double puts;
    double byIdIndexed, byIdScanned;
    double byNameIndexed, byNameScanned;
};

// The shape of the filled repository: modules of ten interfaces, each with
// ten operations of two parameters (311 definitions a module).
struct Filled {
    std::vector<std::string> operationIds;
    std::vector<std::string> operationNames;
};

Filled fill(irbuild::Builder &builder, size_t definitions, double *perSecond, size_t savePer = 1000) {
    Filled filled;
    std::mt19937 random(3);
    size_t saved = 0;
    auto start = Clock::now();
    for (size_t m = 0; builder.count() < definitions; ++m) {
        std::string module = identifier(random, 4, 12) + std::to_string(m);
        ModuleDef *md = builder.module(builder.root(), module.c_str());
        for (int i = 0; md && i < 10 && builder.count() < definitions; ++i) {
            std::string interface = identifier(random, 4, 16) + std::to_string(i);
            InterfaceDef *id = builder.interface(irbuild::Builder::container(md), interface.c_str());
            for (int o = 0; id && o < 10 && builder.count() < definitions; ++o) {
                std::string name = identifier(random, 3, 20) + std::to_string(filled.operationIds.size());
                builder.operation(irbuild::Builder::container(id), name.c_str(), TC_long,
                                  {{"a", TC_long, ParameterDef_IN}, {"b", TC_string, ParameterDef_OUT}});
                filled.operationIds.push_back("::" + module + "::" + interface + "::" + name);
                filled.operationNames.push_back(name);
            }
        }
        if (builder.count() / savePer != saved) {
            saved = builder.count() / savePer;
            builder.save();
        }
    }
    if (savePer <= definitions)
        builder.save();
    *perSecond = static_cast<double>(builder.count()) / seconds(start);
    return filled;
}

// Lookups per second over the repository of one file; a scan reads
// definitions of the whole file, so it warms up on fewer lookups.
double byId(const std::string &path, const std::vector<std::string> &ids, size_t warm) {
    irbuild::Builder reader(path);
    return rate(ids, true, [&](const std::string &id) {
        Contained *found = reader.repository()->lookup_id(reader.ev(), const_cast<char *>(id.c_str()));
        if (found)
            found->veqFree();
        return found != nullptr;
    }, warm);
}

double byName(const std::string &path, const std::vector<std::string> &names, size_t warm) {
    irbuild::Builder reader(path);
    return rate(names, true, [&](const std::string &name) {
        _IDL_SEQUENCE_Contained found = reader.root()->lookup_name(reader.ev(), const_cast<char *>(name.c_str()), -1,
                                                                   const_cast<char *>("OperationDef"), FALSE);
        for (unsigned long i = 0; i < found._length; ++i)
            found._buffer[i]->veqFree();
        if (found._buffer)
            VEQFree(found._buffer);
        return found._length == 1;
    }, warm);
}

FillRow repositoryRow(size_t definitions, const std::string &dir, Filled *filled) {
    FillRow row{"IR (create procedures, saveIR)", 0, 0, 0, 0, 0};
    std::string scanned = dir + "/scanned.ir";
    std::string indexed = dir + "/indexed.ir";
    {
        irbuild::Builder builder(scanned);
        if (!builder.repository()) {
            std::fprintf(stderr, "ir_bench: no repository over %s\n", scanned.c_str());
            std::exit(1);
        }
        *filled = fill(builder, definitions, &row.puts);
    }
    std::error_code copied;
    if (!std::filesystem::copy_file(scanned, indexed, copied)) {
        std::fprintf(stderr, "ir_bench: the saves left no file %s: %s\n", scanned.c_str(), copied.message().c_str());
        std::exit(1);
    }
    if (writeFreshIndex(indexed).empty()) {
        std::fprintf(stderr, "ir_bench: no index for %s\n", indexed.c_str());
        std::exit(1);
    }
    row.byIdIndexed = byId(indexed, filled->operationIds, 20000);
    row.byIdScanned = byId(scanned, filled->operationIds, 20000);
    row.byNameIndexed = byName(indexed, filled->operationNames, 20000);
    row.byNameScanned = byName(scanned, filled->operationNames, 10);
    return row;
}

// fdatasync of every file in dir: what a save wrote reaches the disk.
void syncFiles(const std::string &dir) {
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        int fd = ::open(entry.path().c_str(), O_RDONLY);
        if (fd < 0 || ::fdatasync(fd) != 0) {
            std::perror(entry.path().c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

// One saveIR of definitions all created in memory first, in its own
// directory, synced after when asked; in milliseconds.
double saveOnce(size_t definitions, const std::string &dir, bool sync, Filled *filled) {
    std::filesystem::create_directory(dir);
    irbuild::Builder builder(dir + "/once.ir");
    double perSecond;
    *filled = fill(builder, definitions, &perSecond, definitions + 1);
    auto start = Clock::now();
    if (!builder.save()) {
        std::fprintf(stderr, "ir_bench: the save failed\n");
        std::exit(1);
    }
    if (sync)
        syncFiles(dir);
    return seconds(start) * 1000;
}

#ifdef VEQ_HAVE_LMDB
// Puts the operations' scoped names into a new environment, committing
// every commitPer puts and at the end; the environment and its database.
MDB_env *putAll(const Filled &filled, const std::string &path, unsigned flags, size_t commitPer, MDB_dbi *dbi) {
    MDB_env *env = openLmdb(path, flags);
    MDB_txn *txn;
    check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
    check(mdb_dbi_open(txn, nullptr, 0, dbi), "mdb_dbi_open");
    for (size_t i = 0; i < filled.operationIds.size(); ++i) {
        uint32_t iid = iidOf(i);
        MDB_val key{filled.operationIds[i].size(), const_cast<char *>(filled.operationIds[i].data())};
        MDB_val value{sizeof iid, &iid};
        check(mdb_put(txn, *dbi, &key, &value, 0), "mdb_put");
        if ((i + 1) % commitPer == 0) {
            check(mdb_txn_commit(txn), "mdb_txn_commit");
            check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
        }
    }
    check(mdb_txn_commit(txn), "mdb_txn_commit");
    return env;
}

// The same scoped names put into LMDB and committed once, synced unless
// flags say MDB_NOSYNC, in milliseconds.
double lmdbCommitOnce(const Filled &filled, const std::string &dir, unsigned flags) {
    MDB_dbi dbi;
    auto start = Clock::now();
    MDB_env *env = putAll(filled, dir, flags, filled.operationIds.size() + 1, &dbi);
    double ms = seconds(start) * 1000;
    mdb_env_close(env);
    return ms;
}

FillRow lmdbRow(const Filled &filled, const std::string &dir) {
    FillRow row{"LMDB (mdb_put, mdb_get)", 0, 0, 0, 0, 0};
    MDB_dbi dbi;
    MDB_txn *txn;
    auto start = Clock::now();
    MDB_env *env = putAll(filled, dir + "/lmdb-fill", MDB_NOSYNC, 1000, &dbi);
    row.puts = static_cast<double>(filled.operationIds.size()) / seconds(start);
    check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
    row.byIdIndexed = rate(filled.operationIds, true, [&](const std::string &name) {
        MDB_val key{name.size(), const_cast<char *>(name.data())};
        MDB_val value;
        return mdb_get(txn, dbi, &key, &value) == 0;
    });
    row.byIdScanned = row.byNameIndexed = row.byNameScanned = -1;
    mdb_txn_abort(txn);
    mdb_env_close(env);
    return row;
}
#endif

void printFill(size_t count, const FillRow &row) {
    std::printf("%9zu  %-31s %10.0f", count, row.store, row.puts);
    for (double figure : {row.byIdIndexed, row.byIdScanned, row.byNameIndexed, row.byNameScanned})
        if (figure < 0)
            std::printf(" %14s", "-");
        else
            std::printf(" %14.0f", figure);
    std::printf("\n");
}
#endif

void print(size_t count, const Row &row) {
    std::printf("%9zu  %-27s %8.2f %8.1f %12.0f %12.0f", count, row.store, row.build, row.megabytes, row.hits,
                row.misses);
    if (row.pages >= 0)
        std::printf("   %5.2f + %4.2f heads / %5.2f", row.pages, row.heads, row.missPages);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    std::vector<size_t> counts, definitionCounts;
    bool definitionsGiven = false;
    bool saveOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--definitions") == 0)
            definitionsGiven = true;
        else if (std::strcmp(argv[i], "--save-only") == 0)
            saveOnly = definitionsGiven = true;
        else
            (definitionsGiven ? definitionCounts : counts).push_back(std::strtoul(argv[i], nullptr, 10));
    }
    if (counts.empty() && !definitionsGiven)
        counts = {100000, 1000000};
    if (definitionCounts.empty() && !definitionsGiven)
        definitionCounts = {10000, 100000};
    std::string base = (std::filesystem::temp_directory_path() / "ir_bench-XXXXXX").string();
    if (!mkdtemp(base.data())) {
        std::perror("ir_bench: mkdtemp");
        return 1;
    }
    if (!counts.empty())
        std::printf("Lookups by simple name through whole-built stores, warm cache, %g s per figure\n", kLookupSeconds);
    if (!counts.empty())
        std::printf("%9s  %-27s %8s %8s %12s %12s   %s\n", "names", "store", "build s", "MB", "hits/s", "misses/s",
                "pages per hit / per miss");
    for (size_t count : counts) {
        std::vector<std::string> names = scopedNames(count, 1);
        std::vector<std::string> missing = scopedNames(count, 2);
        std::string dir = base + "/" + std::to_string(count);
        std::filesystem::create_directory(dir);
        print(count, index(names, missing, dir));
#ifdef VEQ_HAVE_LMDB
        print(count, lmdb(names, missing, dir));
#endif
#ifdef VEQ_HAVE_BDB
        print(count, bdb(names, missing, dir));
#endif
        std::filesystem::remove_all(dir);
    }
#ifdef VEQ_HAVE_BUILDER
    if (!definitionCounts.empty()) {
        std::printf("\nOne saveIR of definitions all created in memory beforehand, ms; LMDB: the operations' "
                    "scoped names put and committed once.\n"
                    "Unsynced: saveIR returns once the system holds its writes, and does not sync; LMDB commits "
                    "with MDB_NOSYNC: both outlive the process, not the system.\n"
                    "Synced: saveIR then fdatasync of the files it wrote; LMDB's own synced commit.\n");
        std::printf("%9s  %12s %12s %8s   %12s %12s %8s\n", "defs", "IR unsynced", "LMDB nosync", "ratio",
                    "IR synced", "LMDB synced", "ratio");
    }
    for (size_t count : definitionCounts) {
        std::string dir = base + "/once" + std::to_string(count);
        std::filesystem::create_directory(dir);
        Filled filled;
        double ours = saveOnce(count, dir + "/unsynced", false, &filled);
        double oursSynced = saveOnce(count, dir + "/synced", true, &filled);
        double peer = -1, peerSynced = -1;
#ifdef VEQ_HAVE_LMDB
        peer = lmdbCommitOnce(filled, dir + "/lmdb-nosync", MDB_NOSYNC);
        peerSynced = lmdbCommitOnce(filled, dir + "/lmdb-synced", 0);
#endif
        std::printf("%9zu  %12.1f %12.1f %8.1f   %12.1f %12.1f %8.1f\n", count, ours, peer,
                    peer > 0 ? ours / peer : 0.0, oursSynced, peerSynced, peerSynced > 0 ? oursSynced / peerSynced : 0.0);
        std::filesystem::remove_all(dir);
    }
    if (saveOnly)
        definitionCounts.clear();
    if (!definitionCounts.empty()) {
        std::printf("\nDefinitions created and saved (a save per 1000), and operations looked up, per second, "
                    "warm cache\n");
        std::printf("%9s  %-31s %10s %14s %14s %14s %14s\n", "defs", "store", "puts/s", "id, index/s",
                    "id, scan/s", "name, index/s", "name, scan/s");
    }
    for (size_t count : definitionCounts) {
        std::string dir = base + "/fill" + std::to_string(count);
        std::filesystem::create_directory(dir);
        Filled filled;
        FillRow ours = repositoryRow(count, dir, &filled);
        printFill(count, ours);
#ifdef VEQ_HAVE_LMDB
        FillRow peer = lmdbRow(filled, dir);
        printFill(count, peer);
        // Time per lookup, ours over mdb_get's.
        std::printf("%9zu  %-31s %10s %14.1f %14.1f %14.1f %14.1f\n", count, "ratio (time per lookup / LMDB)", "",
                    peer.byIdIndexed / ours.byIdIndexed, peer.byIdIndexed / ours.byIdScanned,
                    peer.byIdIndexed / ours.byNameIndexed, peer.byIdIndexed / ours.byNameScanned);
#endif
        std::filesystem::remove_all(dir);
    }
#endif
    std::filesystem::remove_all(base);
    return 0;
}
