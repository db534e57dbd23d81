// Lookup tables beside their peers: time per insert, find (every key, in a
// new random order) and remove, for integer keys in one list and in 256
// hashed lists, and for text keys compared as the call-stream table compares
// them (host name and decimal port, one list, strcmp). Peers: std::map,
// std::unordered_map and, when the build found glib, GHashTable. Each figure
// is the median of several runs.
//
//   lookup_bench [entries...]     (default 1000 100000)
#include "vequlkup.h"

#ifdef VEQ_HAVE_GLIB
#include <glib.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kRuns = 7;

using Clock = std::chrono::steady_clock;

struct Figures {
    double insert, find, remove; // nanoseconds per operation
};

uintptr_t g_sink = 0; // keeps results alive

// Runs one structure kRuns times over keys; each run builds, finds every key
// in another order and removes every key.
template <typename Make, typename Insert, typename Find, typename Remove, typename Drop>
Figures measure(const std::vector<uintptr_t> &keys, Make make, Insert insert, Find find, Remove remove,
                Drop drop) {
    std::vector<uintptr_t> order = keys;
    std::mt19937 rng(7);
    std::vector<double> ins, fnd, rem;
    for (int run = 0; run < kRuns; ++run) {
        std::shuffle(order.begin(), order.end(), rng);
        auto s = make();
        auto t0 = Clock::now();
        for (uintptr_t k : keys)
            insert(s, k, k | 1);
        auto t1 = Clock::now();
        for (uintptr_t k : order)
            g_sink += find(s, k);
        auto t2 = Clock::now();
        for (uintptr_t k : keys)
            g_sink += remove(s, k);
        auto t3 = Clock::now();
        drop(s);
        double n = static_cast<double>(keys.size());
        ins.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / n);
        fnd.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / n);
        rem.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count() / n);
    }
    auto median = [](std::vector<double> &v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return {median(ins), median(fnd), median(rem)};
}

void print(const char *name, const Figures &f) {
    std::printf("  %-34s %9.1f %9.1f %9.1f\n", name, f.insert, f.find, f.remove);
}

// ---- the structures ----

Figures lookupTable(const std::vector<uintptr_t> &keys, veqLookupKeyCompare compare, veqLookupHash hash,
                    int bits) {
    return measure(
        keys, [&] { return veqCreateLookupTable(compare, hash, bits, nullptr, 0, 0, 0, 0); },
        [](veqLookupTable *t, uintptr_t k, uintptr_t v) { veqInsertIntoLookupTable(t, k, v); },
        [](veqLookupTable *t, uintptr_t k) { return veqFindElementInLookupTable(t, k); },
        [](veqLookupTable *t, uintptr_t k) { return veqRemoveElementFromLookupTable(t, k); },
        [](veqLookupTable *t) { veqDeleteLookupTable(t); });
}

// A standard container keyed by what asKey makes of a key word.
template <typename Map, typename AsKey>
Figures container(const std::vector<uintptr_t> &keys, AsKey asKey) {
    return measure(
        keys, [] { return new Map; }, [&](Map *m, uintptr_t k, uintptr_t v) { (*m)[asKey(k)] = v; },
        [&](Map *m, uintptr_t k) {
            auto it = m->find(asKey(k));
            return it == m->end() ? uintptr_t{0} : it->second;
        },
        [&](Map *m, uintptr_t k) { return static_cast<uintptr_t>(m->erase(asKey(k))); }, [](Map *m) { delete m; });
}

#ifdef VEQ_HAVE_GLIB
Figures hashTable(const std::vector<uintptr_t> &keys, GHashFunc hash, GEqualFunc equal) {
    return measure(
        keys, [&] { return g_hash_table_new(hash, equal); },
        [](GHashTable *h, uintptr_t k, uintptr_t v) { g_hash_table_insert(h, (gpointer)k, (gpointer)v); },
        [](GHashTable *h, uintptr_t k) { return (uintptr_t)g_hash_table_lookup(h, (gconstpointer)k); },
        [](GHashTable *h, uintptr_t k) { return static_cast<uintptr_t>(g_hash_table_remove(h, (gconstpointer)k)); },
        [](GHashTable *h) { g_hash_table_destroy(h); });
}
#endif

void heading(const char *what, size_t n) {
    std::printf("%s, %zu entries (ns per operation)\n", what, n);
    std::printf("  %-34s %9s %9s %9s\n", "", "insert", "find", "remove");
}

// ---- integer keys ----

int compareWords(uintptr_t a, uintptr_t b) { return a < b ? -1 : a > b ? 1 : 0; }
uint32_t hashWord(uintptr_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ULL) >> 32); }

void integerKeys(size_t n) {
    std::vector<uintptr_t> keys(n);
    std::mt19937_64 rng(n);
    for (uintptr_t &k : keys)
        k = rng() | 1;
    auto word = [](uintptr_t k) { return k; };
    heading("integer keys", n);
    print("lookup table, one list", lookupTable(keys, compareWords, nullptr, 0));
    print("lookup table, 8 bits + hash", lookupTable(keys, compareWords, hashWord, 8));
    print("std::map", container<std::map<uintptr_t, uintptr_t>>(keys, word));
    print("std::unordered_map", container<std::unordered_map<uintptr_t, uintptr_t>>(keys, word));
#ifdef VEQ_HAVE_GLIB
    print("GHashTable", hashTable(keys, g_direct_hash, g_direct_equal));
#endif
}

// ---- text keys, as the call-stream table keys its streams ----

int compareTexts(uintptr_t a, uintptr_t b) {
    return std::strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}

struct TextLess {
    bool operator()(const char *a, const char *b) const { return std::strcmp(a, b) < 0; }
};

void textKeys(size_t n) {
    // A host name followed by the decimal port; the keys stay the caller's.
    std::vector<std::string> texts;
    std::mt19937 rng(n);
    for (size_t i = 0; i < n; ++i)
        texts.push_back("node" + std::to_string(rng() % 100000) + ".cluster.example" +
                        std::to_string(1024 + rng() % 60000) + "#" + std::to_string(i));
    std::vector<uintptr_t> keys;
    for (const std::string &t : texts)
        keys.push_back(reinterpret_cast<uintptr_t>(t.c_str()));
    auto text = [](uintptr_t k) { return reinterpret_cast<const char *>(k); };
    auto view = [](uintptr_t k) { return std::string_view(reinterpret_cast<const char *>(k)); };

    heading("text keys (host name and port)", n);
    print("lookup table, one list, strcmp", lookupTable(keys, compareTexts, nullptr, 0));
    print("std::map, strcmp", container<std::map<const char *, uintptr_t, TextLess>>(keys, text));
    print("std::unordered_map<string_view>", container<std::unordered_map<std::string_view, uintptr_t>>(keys, view));
#ifdef VEQ_HAVE_GLIB
    print("GHashTable, g_str_hash", hashTable(keys, g_str_hash, g_str_equal));
#endif
}

} // namespace

int main(int argc, char **argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {1000, 100000};
#ifndef VEQ_HAVE_GLIB
    std::printf("(built without glib: no GHashTable figures)\n");
#endif
    for (size_t n : sizes) {
        integerKeys(n);
        textKeys(n);
    }
    return g_sink == 42 ? 1 : 0;
}
