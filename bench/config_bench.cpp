// Configuration reading, through vequ as programs link it:
//  - the first vequtgetenv, which reads a generated file of 10,000 keys in
//    100 sections, against inih's ini_parse of the same file into a hash
//    map and into a handler that keeps nothing (when built with libinih);
//  - lookups of present and missing keys through vequtgetenv against
//    getenv of present and missing variables.
// The best of several runs is reported. Arguments: keys (10000), runs (5).
#include "vequtenv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#ifdef VEQ_HAVE_INIH
#include <ini.h>
#endif

// Declared here so the environment's variables can be counted for the getenv report line.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the callable the given number of times and returns the shortest wall time in seconds; with
// zero runs it returns the 1e30 starting value.
template <typename F>
double bestSeconds(int runs, F run) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Writes a comment line, then the given number of sections, each holding keys/sections keys; the
// division truncates, so 10,000 keys give 100 per section. Exits with status 2 if the temporary
// file cannot be made, and returns its path for the caller to unlink.
std::string writeConfiguration(int keys, int sections) {
    char path[] = "/tmp/config_bench.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        std::exit(2);
    FILE *out = fdopen(fd, "w");
    int perSection = keys / sections;
    std::fputs("; generated for config_bench\n", out);
    for (int s = 0; s < sections; ++s) {
        std::fprintf(out, "[section%d]\n", s);
        for (int k = 0; k < perSection; ++k)
            std::fprintf(out, "key%d = value number %d of section %d\n", k, k, s);
    }
    std::fclose(out);
    return path;
}

// Each timed loop stores its result here, and a store to a volatile cannot be dropped, so the work
// inside the timing is kept.
volatile size_t g_sink;

#ifdef VEQ_HAVE_INIH
// Keys the map by section, a 0x1f separator, then name; emplace keeps the first value if a key
// repeats. Returning 1 lets ini_parse go on.
int storeHandler(void *user, const char *section, const char *name, const char *value) {
    auto *map = static_cast<std::unordered_map<std::string, std::string> *>(user);
    std::string key = section;
    key += '\x1f';
    key += name;
    map->emplace(std::move(key), value);
    return 1;
}

int countHandler(void *user, const char *, const char *, const char *) {
    ++*static_cast<size_t *>(user);
    return 1;
}
#endif

} // namespace

int main(int argc, char **argv) {
    int keys = argc > 1 ? std::atoi(argv[1]) : 10000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int sections = 100;
    std::string file = writeConfiguration(keys, sections);
    // Overwrites any existing VEQENV with the generated file's path before the first vequtgetenv;
    // the check after the timing exits with 1 if section0's key0 is not found.
    setenv("VEQENV", file.c_str(), 1);

    // vequtresetenv runs before every timed lookup, so each run measures a first use again rather
    // than a lookup in data already read.
    double read = bestSeconds(runs, [] {
        vequtresetenv(nullptr);
        g_sink = vequtgetenv("key0", "section0") != nullptr;
    });
    if (vequtgetenv("key0", "section0") == nullptr) {
        std::fprintf(stderr, "config_bench: the generated file was not read\n");
        return 1;
    }
    std::printf("read %d keys: vequtgetenv (first use) %.2f ms\n", keys, read * 1e3);
#ifdef VEQ_HAVE_INIH
    double inihStore = bestSeconds(runs, [&] {
        std::unordered_map<std::string, std::string> map;
        ini_parse(file.c_str(), storeHandler, &map);
        g_sink = map.size();
    });
    double inihCount = bestSeconds(runs, [&] {
        size_t count = 0;
        ini_parse(file.c_str(), countHandler, &count);
        g_sink = count;
    });
    std::printf("read %d keys: inih ini_parse into a hash map %.2f ms, keeping nothing %.2f ms\n", keys,
                inihStore * 1e3, inihCount * 1e3);
#else
    std::printf("inih: not built (install libinih-dev and configure again)\n");
#endif

    // Names made up front, so the loops time the lookups only.
    const int lookups = 1000000;
    const int distinct = 1000;
    int perSection = keys / sections;
    std::vector<std::string> keyNames, sectionNames, missingKeys, variables, missingVariables;
    for (int i = 0; i < distinct; ++i) {
        // The key index is i*7 modulo the keys per section, which always names a key that was
        // written. For example, i = 15 with 100 per section gives key5 in section15.
        keyNames.push_back("key" + std::to_string(i * 7 % perSection));
        sectionNames.push_back("section" + std::to_string(i % sections));
        missingKeys.push_back("nokey" + std::to_string(i));
        // Cycles over VEQBENCH_0 to VEQBENCH_99, each set just below, so every getenv in the hit
        // loop finds its variable.
        variables.push_back("VEQBENCH_" + std::to_string(i % 100));
        missingVariables.push_back("VEQBENCH_MISSING_" + std::to_string(i));
    }
    for (int i = 0; i < 100; ++i)
        setenv(("VEQBENCH_" + std::to_string(i)).c_str(), "value", 1);
    // Counted after the VEQBENCH variables are added, so the printed total includes them.
    size_t environment = 0;
    for (char **e = environ; *e != nullptr; ++e)
        ++environment;

    // Turns the best run's seconds into nanoseconds per lookup: 0.02 s over 1,000,000 lookups
    // gives 20 ns. The index cycles through the 1,000 names made up front.
    auto perLookup = [&](auto lookup) {
        return bestSeconds(runs, [&] {
                   size_t found = 0;
                   for (int i = 0; i < lookups; ++i)
                       found += lookup(i % distinct) != nullptr;
                   g_sink = found;
               }) /
               lookups * 1e9;
    };
    double hit = perLookup([&](int i) { return vequtgetenv(keyNames[i].c_str(), sectionNames[i].c_str()); });
    double miss = perLookup([&](int i) { return vequtgetenv(missingKeys[i].c_str(), sectionNames[i].c_str()); });
    // The key names exist, but no section of that name was written, so every lookup misses.
    double missSection = perLookup([&](int i) { return vequtgetenv(keyNames[i].c_str(), "nosection"); });
    double envHit = perLookup([&](int i) { return std::getenv(variables[i].c_str()); });
    double envMiss = perLookup([&](int i) { return std::getenv(missingVariables[i].c_str()); });
    std::printf("lookup, %d keys in %d sections: vequtgetenv hit %.1f ns, missing key %.1f ns, missing section %.1f ns\n",
                keys, sections, hit, miss, missSection);
    std::printf("lookup, %zu environment variables: getenv hit %.1f ns, miss %.1f ns\n", environment, envHit, envMiss);
    unlink(file.c_str());
    return 0;
}
