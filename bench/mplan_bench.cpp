// Plan compilation per method: compiles each sample signature of the
// marshal-plan compiler's test host (and a wide struct) and reports the time
// per compile, with Google Benchmark when it is installed, else with a plain
// timing loop.
#include "csrhost.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Case {
    std::string name;
    const csrhost::Method *method;
};

// The samples, plus a method whose struct parameter has many members, which
// exercises buffer growth and struct layout.
const std::vector<Case> &cases() {
    static csrhost::TypeCodes t;
    static csrhost::Method wide = [] {
        csrhost::Method m;
        m.name = "wide";
        m.result = t.basic(tk_void);
        std::vector<std::pair<const char *, TypeCode>> members;
        for (int i = 0; i < 200; ++i)
            members.push_back({"m", i % 2 ? t.basic(tk_double) : t.sequence(t.basic(tk_char))});
        m.params = {{"w", t.structure("Wide", members), 0}};
        return m;
    }();
    static std::vector<Case> all = [] {
        std::vector<Case> v;
        for (const auto &sample : csrhost::samples())
            v.push_back({sample.name, &sample.method});
        v.push_back({"wideStruct", &wide});
        return v;
    }();
    return all;
}

// One compile and free, through a local free chain as the interpreter's
// callers keep one.
bool compileOnce(const csrhost::Method &method, StorFreeChain *chain) {
    CsrCompiled *compiled = nullptr;
    if (csrhost::compile(method, &compiled, chain) != CSR_OK) return false;
    csrFreeCompiled(compiled);
    return true;
}

} // namespace

#ifdef VEQ_HAVE_BENCHMARK
#include <benchmark/benchmark.h>

int main(int argc, char **argv) {
    static StorFreeChain chain{};
    for (const Case &c : cases())
        benchmark::RegisterBenchmark(("compile/" + c.name).c_str(), [&c](benchmark::State &state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(compileOnce(*c.method, &chain));
        });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    csrhost::releaseChain(chain);
    return 0;
}

#else

int main() {
    StorFreeChain chain{};
    for (const Case &c : cases()) {
        const int rounds = 20000;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            if (!compileOnce(*c.method, &chain)) {
                std::fprintf(stderr, "%s does not compile\n", c.name.c_str());
                return 1;
            }
        std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("compile/%-24s %10.0f ns per method\n", c.name.c_str(), elapsed.count() / rounds);
    }
    csrhost::releaseChain(chain);
    return 0;
}

#endif
