// btctl stress: n processes put keys of their own into one file, reading back
// and syncing at random, then the file is counted and checked; one of them
// can be killed while it holds the file's mutex, and the time the others
// take to go on is shown.
//
// btctl crash: round after round, writers change one file at random (set,
// delete, sync) until all of them are stopped and killed at a random moment.
// The file must then open and check clean, and each writer's records must be
// as they stood at a moment no earlier than its last completed sync: for a
// private writer exactly its last completed sync or the one it had begun.
#include "stress.h"

#include "btree.h"

#include "veq.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace bdb;

namespace {

using Clock = std::chrono::steady_clock;

// Options after the file: --name value pairs and flags.
struct Options {
    // Option names without their leading dashes, each mapped to its text; a flag maps to "1".
    std::map<std::string, std::string> values;
    bool has(const std::string &name) const { return values.count(name) != 0; }
    // Reads with atol, so a value that is not a number reads as 0.
    long number(const std::string &name, long fallback) const {
        auto it = values.find(name);
        return it == values.end() ? fallback : std::atol(it->second.c_str());
    }
};

// argv[0] is the file, so options start at 1. Every argument must start with --; a name listed in
// flags takes no value and any other takes the next argument, the last of a repeated name winning.
// --keys 500 --kill-holder gives keys "500" and kill-holder "1"; a value missing at the end
// answers false.
bool parse(int argc, char **argv, const std::vector<std::string> &flags, Options &options) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0)
            return false;
        a = a.substr(2);
        bool flag = false;
        for (const std::string &f : flags)
            flag = flag || f == a;
        if (flag) {
            options.values[a] = std::string(1, '1');
        } else if (i + 1 < argc) {
            options.values[a] = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// Memory the processes of a run share with the parent.
template <typename T> T *sharedArray(size_t count) {
    // Mapped shared and anonymous before the fork, so children's writes are seen by the parent.
    // Each element is built in place; failing to map ends the whole process.
    void *map = mmap(nullptr, sizeof(T) * count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        std::perror("btctl: mmap");
        std::exit(1);
    }
    auto *array = static_cast<T *>(map);
    for (size_t i = 0; i < count; ++i)
        new (&array[i]) T();
    return array;
}

// Always read-write and without a failure callback; a failed open's code comes back through error.
bdb_handle *openFile(const char *path, int mode, int *error) {
    bdb_options options{0, nullptr, nullptr};
    return bdb_open(path, 0, BDB_READWRITE, mode, &options, 0, error);
}

// An existing file is used as it is, whatever mode it was made with; only a missing one is created
// in the mode given.
int ensureFile(const char *path, int mode) {
    if (access(path, F_OK) == 0)
        return 0;
    int error = 0;
    if (bdb_create(path, mode, &error) < 0) {
        std::fprintf(stderr, "btctl: %s: %s (0x%x)\n", path, bdbstrerr(error), unsigned(error));
        return -1;
    }
    return 0;
}

// The datums point into the strings' own bytes, so the strings must outlive the call.
int replace(bdb_handle *h, const std::string &key, const std::string &value) {
    bdb_datum k{const_cast<char *>(key.data()), int32_t(key.size())};
    bdb_datum v{const_cast<char *>(value.data()), int32_t(value.size())};
    return bdb_replace(h, &k, &v);
}

// Every record of the file, or false when the walk fails.
bool readAll(bdb_handle *h, std::map<std::string, std::string> &all) {
    // bdb_next continues from the key the previous call left in buffer. The walk ends at the first
    // failing call, and it counts as complete only when that failure is the end of the data or an
    // empty file.
    char buffer[BDB_KEYBUF];
    bdb_datum key{buffer, 0}, value{};
    int rc = bdb_first(h, &key, &value);
    for (; rc == 0; rc = bdb_next(h, &key, &value)) {
        all[std::string(buffer, size_t(key.length))] =
            value.length > 0 ? std::string(static_cast<char *>(value.data), size_t(value.length)) : std::string();
        VEQFree(value.data);
    }
    int code = bdb_error(h);
    return code == BDB_ERR_END_OF_DATABASE || code == BDB_ERR_NO_RECORDS;
}

bool clean(bdb_handle *h, const char *path) {
    CheckResult r = checkTree(h);
    for (const std::string &fault : r.faults)
        std::printf("%s: %s\n", path, fault.c_str());
    return r.faults.empty();
}

// ---- stress -----------------------------------------------------------------

struct StressSlot {
    // done counts keys put; the parent reads all three fields while the child runs.
    std::atomic<long> done;
    std::atomic<int> holding; // inside bdb_lock(1) .. bdb_lock(0)
    std::atomic<int> status;  // 0 running, 1 finished, 2 failed
};

// Process 3 and n 42 give "p03-00000042"; the fixed widths keep each process's keys together and
// ordered by n, and two digits cover the 99 processes allowed.
std::string stressKey(int process, long n) {
    char key[32];
    std::snprintf(key, sizeof key, "p%02d-%08ld", process, n);
    return key;
}

// n followed by 24 x, or by 1500 for every fiftieth n, so some records are far larger than others:
// 7 gives "7" and 24 x, 100 gives "100" and 1500 x.
std::string stressValue(long n) {
    std::string value = std::to_string(n);
    value.append(n % 50 == 0 ? 1500 : 24, 'x');
    return value;
}

int stressChild(const char *path, int mode, int process, long keys, uint64_t seed, bool lockEach, StressSlot *slot) {
    // The seed is mixed with the process number, so each process puts its keys in its own order
    // and the same seed repeats a run.
    std::mt19937_64 rng(seed * 1009 + uint64_t(process));
    std::vector<long> order(static_cast<size_t>(keys));
    std::iota(order.begin(), order.end(), 0L);
    std::shuffle(order.begin(), order.end(), rng);
    // unsynced holds keys put since the last successful sync or close; only synced keys are read
    // back, since the others may still be rolled back.
    std::vector<long> unsynced, synced;
    bdb_handle *h = nullptr;
    auto failure = [&](const char *what) {
        std::fprintf(stderr, "btctl stress: process %d: %s: %s (0x%x)\n", process, what, bdbstrerr(bdb_error(h)),
                     unsigned(bdb_error(h)));
        slot->status = 2;
        return 1;
    };
    auto open = [&] {
        // A private file takes one process at a time: the others wait their turn.
        for (;;) {
            int error = 0;
            h = openFile(path, mode, &error);
            if (h != nullptr)
                return true;
            // Only a file that cannot be opened yet or is in use is waited out, retrying every 500
            // us; any other error ends the process.
            if (error != BDB_ERR_CANNOT_OPEN && error != BDB_ERR_SHARE_VIOLATION) {
                std::fprintf(stderr, "btctl stress: process %d: open: %s\n", process, bdbstrerr(error));
                return false;
            }
            usleep(500);
        }
    };
    // A rollback after a process died throws away what nobody synced: what
    // this process lost is made again.
    auto settle = [&](bool closing) {
        // On success the unsynced keys become synced. A transaction-log failure puts every
        // unsynced key again and retries, up to 20 times; any other failure, or 20 failed tries,
        // answers false. After a successful close the handle is null.
        for (int tries = 0; tries < 20; ++tries) {
            if ((closing ? bdb_close(h) : bdb_sync(h)) == 0) {
                synced.insert(synced.end(), unsynced.begin(), unsynced.end());
                unsynced.clear();
                if (closing)
                    h = nullptr;
                return true;
            }
            if (bdb_error(h) != BDB_ERR_TRANSACTION_LOG)
                return false;
            for (long n : unsynced)
                if (replace(h, stressKey(process, n), stressValue(n)) < 0)
                    return false;
        }
        return false;
    };
    if (!open())
        return failure("open");
    for (long i = 0; i < keys; ++i) {
        long n = order[size_t(i)];
        if (lockEach) {
            // With --kill-holder each put and read-back happens under the file's lock, and holding
            // is set only after the lock is taken.
            if (bdb_lock(h, 1, 0) < 0)
                return failure("lock");
            slot->holding = 1;
        }
        if (replace(h, stressKey(process, n), stressValue(n)) < 0)
            return failure("replace");
        unsynced.push_back(n);
        // About one key in four reads back a random synced key and compares its value.
        if (!synced.empty() && rng() % 4 == 0) {
            long m = synced[rng() % synced.size()];
            bdb_datum k{nullptr, 0}, v{};
            std::string key = stressKey(process, m);
            k.data = key.data();
            k.length = int32_t(key.size());
            if (bdb_get(h, &k, &v) < 0)
                return failure("get");
            bool same = std::string(static_cast<char *>(v.data), size_t(v.length)) == stressValue(m);
            VEQFree(v.data);
            if (!same)
                return failure("get: wrong value");
        }
        // holding is cleared before unlocking, so while it reads 1 the lock is held.
        if (lockEach) {
            slot->holding = 0;
            bdb_lock(h, 0, 0);
        }
        ++slot->done;
        // About one key in 500 syncs.
        if (rng() % 500 == 0 && !settle(false))
            return failure("sync");
        // A private file is closed and opened again after every 200 keys, at i of 199, 399 and so
        // on, so that waiting processes get their turn.
        if (mode == BDB_PRIVATE && i % 200 == 199) {
            if (!settle(true) || !open())
                return failure("close and open again");
        }
    }
    if (!settle(true))
        return failure("close");
    slot->status = 1;
    return 0;
}

int stressUsage() {
    std::fputs("usage: btctl [--shared] stress FILE [--processes N] [--keys N] [--seed N] [--kill-holder]\n"
               "  N processes (4) each put N keys (10000) of their own in random order, read back\n"
               "  and sync at random; a private file takes one process at a time. --kill-holder\n"
               "  kills one process with SIGKILL while it holds the file's mutex and shows how\n"
               "  long the others take to go on. Ends with the count of keys and a check.\n",
               stderr);
    return 2;
}

} // namespace

int btctlStress(int argc, char **argv, int mode) {
    Options options;
    if (argc < 1 || !parse(argc, argv, {"kill-holder"}, options))
        return stressUsage();
    const char *path = argv[0];
    int processes = int(options.number("processes", 4));
    long keys = options.number("keys", 10000);
    uint64_t seed = uint64_t(options.number("seed", 1));
    bool killHolder = options.has("kill-holder");
    // Up to 99 processes, as the two-digit key allows; --kill-holder is accepted only for a shared
    // file.
    if (processes < 1 || processes > 99 || keys < 1 || (killHolder && mode != BDB_SHARED))
        return stressUsage();
    if (ensureFile(path, mode) < 0)
        return 1;
    StressSlot *slots = sharedArray<StressSlot>(size_t(processes));
    std::vector<pid_t> pids;
    auto start = Clock::now();
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        // The child ends with _exit and never returns into the parent's code.
        if (pid == 0)
            _exit(stressChild(path, mode, p, keys, seed, killHolder, &slots[p]));
        pids.push_back(pid);
    }
    int killed = -1;
    if (killHolder) {
        // Once every process is well under way, one that holds the mutex.
        auto total = [&] {
            long sum = 0;
            for (int p = 0; p < processes; ++p)
                sum += slots[p].done;
            return sum;
        };
        // Waits until a third of all keys are in: with 4 processes of 10000 keys, 13333.
        while (total() < keys * processes / 3)
            usleep(1000);
        std::mt19937 rng(static_cast<unsigned>(seed));
        // Starts at a random process and goes round, without sleeping, until it finds one that is
        // running and holding the mutex.
        for (int p = int(rng() % unsigned(processes));; p = (p + 1) % processes) {
            if (slots[p].holding && slots[p].status == 0) {
                kill(pids[size_t(p)], SIGKILL);
                killed = p;
                break;
            }
        }
        auto killedAt = Clock::now();
        std::vector<long> before(static_cast<size_t>(processes));
        for (int p = 0; p < processes; ++p)
            before[size_t(p)] = slots[p].done;
        // The others count as going on once some running process other than the killed one has put
        // more than one key beyond its count at the kill, a count of 5000 needing 5002; the wait
        // gives up after 30 s.
        bool moved = false;
        while (!moved && Clock::now() - killedAt < std::chrono::seconds(30)) {
            for (int p = 0; p < processes && !moved; ++p)
                moved = p != killed && slots[p].status == 0 && slots[p].done > before[size_t(p)] + 1;
            usleep(200);
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - killedAt).count();
        std::printf("killed process %d while it held the mutex; the others went on after %.0f ms\n", killed, ms);
    }
    bool failed = false;
    for (int p = 0; p < processes; ++p) {
        int status = 0;
        waitpid(pids[size_t(p)], &status, 0);
        // The killed process's exit status is not checked.
        if (p != killed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
            failed = true;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    int error = 0;
    bdb_handle *h = openFile(path, mode, &error);
    if (h == nullptr) {
        std::fprintf(stderr, "btctl: %s: %s (0x%x)\n", path, bdbstrerr(error), unsigned(error));
        return 1;
    }
    std::map<std::string, std::string> all;
    bool read = readAll(h, all);
    // Every survivor's keys with their values; the killed one's, where present, right.
    long found = 0, wrong = 0;
    for (int p = 0; p < processes; ++p) {
        for (long n = 0; n < keys; ++n) {
            // A missing key counts as wrong except for the killed process; any key present must
            // hold its value.
            auto it = all.find(stressKey(p, n));
            if (it == all.end()) {
                wrong += p != killed;
                continue;
            }
            ++found;
            wrong += it->second != stressValue(n);
        }
    }
    // found equal to the file's record count means the file holds no record outside the keys
    // expected.
    bool ok = read && clean(h, path) && !failed && wrong == 0 && found == long(all.size());
    bdb_close(h);
    std::printf("%s: %d processes, %ld keys in %.1f s; %zu keys in the file, %s\n", path, processes, keys, seconds,
                all.size(), ok ? "check clean" : "FAILED");
    return ok ? 0 : 1;
}

// ---- crash ------------------------------------------------------------------

namespace {

// Each writer's own element, written by the writer and read by the parent after the kill.
struct Progress {
    std::atomic<int> opened;
    std::atomic<int> failed;   // the code of an unexpected failure
    std::atomic<long> done;    // changes made
    std::atomic<long> syncing; // the change count at the sync under way
    std::atomic<long> synced;  // the change count at the last completed sync
};

// Each writer changes only 48 keys, numbered 00 to 47 in its key names.
constexpr int kKeysPerWriter = 48;

struct Change {
    bool remove;
    int key;
    std::string value;
    bool sync;
};

// The writer's changes, the same for the writer and for the harness that
// checks what it left.
class Changes {
  public:
    // Seeded from the seed, the round and the writer, so the harness produces exactly the writer's
    // sequence when it calls next as often.
    Changes(uint64_t seed, int round, int writer)
        : rng_(seed * 0x9e3779b97f4a7c15ULL + uint64_t(round) * 7919 + uint64_t(writer)), round_(round) {}
    Change next() {
        uint64_t r = rng_();
        Change c;
        // One random number makes the whole change: the key from the low bits, a delete one time
        // in five, a sync one time in twelve, and a length that is below 200 six times in ten, 200
        // to 1699 three times in ten and 1024 to 9023 once in ten.
        c.key = int(r % kKeysPerWriter);
        c.remove = (r >> 8) % 5 == 0;
        c.sync = (r >> 12) % 12 == 0;
        uint64_t size = (r >> 16) % 10, n = r >> 24;
        size_t length = size < 6 ? n % 200 : size < 9 ? 200 + n % 1500 : 1024 + n % 8000;
        // Each change's value is its own, so an older state never passes for a newer one.
        c.value = std::to_string(round_) + ":" + std::to_string(count_++) + ":";
        // The value is padded with one letter to its length, but never cut below its prefix: round
        // 3, change 17 begins with "3:17:".
        c.value.resize(std::max(length, c.value.size()), char('a' + (r >> 56) % 26));
        return c;
    }

  private:
    std::mt19937_64 rng_;
    int round_;
    long count_ = 0;
};

// Writer 2 and key 7 give "w2-k07".
std::string crashKey(int writer, int key) {
    char text[32];
    std::snprintf(text, sizeof text, "w%d-k%02d", writer, key);
    return text;
}

// Does to the expected records what the writer did to the file; deleting an absent key changes
// nothing, as the writer also ignores key-not-found.
void apply(std::map<std::string, std::string> &state, int writer, const Change &c) {
    if (c.remove)
        state.erase(crashKey(writer, c.key));
    else
        state[crashKey(writer, c.key)] = c.value;
}

// Never returns: it changes the file until killed, or exits with 3 when the open fails, 4 when a
// change fails and 5 when a sync fails, leaving the code in failed.
[[noreturn]] void crashWriter(const char *path, int mode, uint64_t seed, int round, int writer, Progress *p) {
    int error = 0;
    bdb_handle *h = openFile(path, mode, &error);
    if (h == nullptr) {
        p->failed = error;
        _exit(3);
    }
    p->opened = 1;
    Changes changes(seed, round, writer);
    for (long j = 0;; ++j) {
        Change c = changes.next();
        std::string key = crashKey(writer, c.key);
        bdb_datum k{key.data(), int32_t(key.size())};
        if (c.remove) {
            if (bdb_delete(h, &k) < 0 && bdb_error(h) != BDB_ERR_KEY_NOT_FOUND) {
                p->failed = bdb_error(h);
                _exit(4);
            }
        } else if (replace(h, key, c.value) < 0) {
            p->failed = bdb_error(h);
            _exit(4);
        }
        // done is set after each change, syncing before a sync and synced after it, so syncing
        // above synced means the kill came during a sync.
        p->done = j + 1;
        if (c.sync) {
            p->syncing = j + 1;
            if (bdb_sync(h) < 0) {
                p->failed = bdb_error(h);
                _exit(5);
            }
            p->synced = j + 1;
        }
    }
}

int crashUsage() {
    std::fputs("usage: btctl [--shared] crash FILE [--rounds N] [--writers N] [--seed N]\n"
               "  Each round N writers (1 private, 3 shared) change the file at random and sync\n"
               "  now and then until they are stopped and killed with SIGKILL at a random\n"
               "  moment; the file must then open, check clean and hold, for each writer, its\n"
               "  records as they stood at its last completed sync (private) or at a moment\n"
               "  no earlier (shared). Rounds: 100.\n",
               stderr);
    return 2;
}

// Gone only when shm_open fails with ENOENT; any other failure counts as still present.
bool objectGone(const std::string &name) {
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ENOENT;
}

} // namespace

int btctlCrash(int argc, char **argv, int mode) {
    Options options;
    if (argc < 1 || !parse(argc, argv, {}, options))
        return crashUsage();
    const char *path = argv[0];
    long rounds = options.number("rounds", 100);
    // Default writers: 3 shared, 1 private; a private file allows exactly one writer.
    int writers = int(options.number("writers", mode == BDB_SHARED ? 3 : 1));
    uint64_t seed = uint64_t(options.number("seed", 1));
    if (rounds < 1 || writers < 1 || writers > 16 || (mode == BDB_PRIVATE && writers != 1))
        return crashUsage();
    if (ensureFile(path, mode) < 0)
        return 1;
    std::mt19937 rng(static_cast<unsigned>(seed));
    // Each writer's records as found after the previous round; the next round's replay starts from
    // them.
    std::vector<std::map<std::string, std::string>> base(static_cast<size_t>(writers));
    long journals = 0, midSync = 0, changesMade = 0;
    auto start = Clock::now();
    for (long round = 0; round < rounds; ++round) {
        // A fresh shared Progress array each round, unmapped when the round has passed.
        Progress *progress = sharedArray<Progress>(size_t(writers));
        std::vector<pid_t> pids;
        for (int w = 0; w < writers; ++w) {
            pid_t pid = fork();
            if (pid == 0) {
                // Both child and parent set the process group, so it is set whichever runs first;
                // the first writer leads it, and kill on its negated pid reaches every writer.
                setpgid(0, pids.empty() ? 0 : pids[0]);
                crashWriter(path, mode, seed, int(round), w, &progress[w]);
            }
            setpgid(pid, pids.empty() ? pid : pids[0]);
            pids.push_back(pid);
        }
        auto opened = [&] {
            for (int w = 0; w < writers; ++w)
                if (!progress[w].opened && !progress[w].failed)
                    return false;
            return true;
        };
        auto until = Clock::now() + std::chrono::seconds(10);
        // Waits up to 10 s until each writer has opened or failed, then 0 to 20 ms more so the
        // kill lands at a random moment.
        while (!opened() && Clock::now() < until)
            usleep(200);
        usleep(useconds_t(rng() % 20000));
        // Stopped first, so that no writer goes on while the others die.
        kill(-pids[0], SIGSTOP);
        kill(-pids[0], SIGKILL);
        for (pid_t pid : pids)
            waitpid(pid, nullptr, 0);
        for (int w = 0; w < writers; ++w) {
            if (progress[w].failed || !progress[w].opened) {
                std::printf("round %ld: writer %d failed: %s (0x%x)\n", round, w, bdbstrerr(progress[w].failed),
                            unsigned(progress[w].failed));
                return 1;
            }
        }

        std::string journal = std::string(path) + "-journal";
        struct stat st;
        // Counts rounds that leave a non-empty journal file beside the data file.
        journals += stat(journal.c_str(), &st) == 0 && st.st_size > 0;
        int error = 0;
        bdb_handle *h = openFile(path, mode, &error);
        if (h == nullptr) {
            std::printf("round %ld: the file does not open: %s (0x%x)\n", round, bdbstrerr(error), unsigned(error));
            return 1;
        }
        std::map<std::string, std::string> all;
        if (!readAll(h, all) || !clean(h, path)) {
            std::printf("round %ld: the file is damaged\n", round);
            return 1;
        }
        for (int w = 0; w < writers; ++w) {
            Progress &p = progress[w];
            long done = p.done, synced = p.synced, syncing = p.syncing;
            midSync += syncing > synced;
            changesMade += done;
            std::map<std::string, std::string> found;
            // Writer 2's prefix is "w2-"; writer 1's "w1-" does not match "w10-k00", since the
            // dash follows the whole number.
            std::string prefix = crashKey(w, 0).substr(0, crashKey(w, 0).find('-') + 1);
            for (const auto &[key, value] : all)
                if (key.rfind(prefix, 0) == 0)
                    found[key] = value;
            // j is the count of changes applied. Private: exactly the last completed sync, or the
            // sync under way. Shared: anything from the last completed sync to done + 1, the extra
            // one covering a change that reached the file before done was updated.
            auto acceptable = [&](long j) {
                if (mode == BDB_SHARED)
                    return j >= synced && j <= done + 1;
                return j == synced || (syncing > synced && j == syncing);
            };
            std::map<std::string, std::string> state = base[size_t(w)];
            Changes changes(seed, int(round), w);
            bool match = false;
            // Replays the changes from the base, checking each state from 0 to done + 1: with done
            // 30 and synced 24, a shared writer may match at 24 to 31.
            for (long j = 0; j <= done + 1 && !match; ++j) {
                if (j > 0)
                    apply(state, w, changes.next());
                match = acceptable(j) && state == found;
            }
            if (!match) {
                std::printf("round %ld: writer %d: the file holds no state it may hold (changes %ld, last sync "
                            "at %ld, sync begun at %ld)\n",
                            round, w, done, synced, syncing);
                return 1;
            }
            // What was found becomes the base the next round's replay starts from.
            base[size_t(w)] = found;
        }
        // The hash is read before closing; after this last close neither the shared segment nor
        // the mutex object named from it may remain.
        uint32_t hash = h->pathHash;
        if (bdb_close(h) < 0) {
            std::printf("round %ld: close failed\n", round);
            return 1;
        }
        if (!objectGone(objectName(hash, ".shm")) || !objectGone(objectName(hash, ".sem"))) {
            std::printf("round %ld: a segment or mutex object is left after the last close\n", round);
            return 1;
        }
        munmap(progress, sizeof(Progress) * size_t(writers));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: %ld rounds in %.1f s, %ld changes; a journal was left in %ld rounds, a sync was under way in "
                "%ld; every round opened, checked clean and held a synced state\n",
                path, rounds, seconds, changesMade, journals, midSync);
    return 0;
}
