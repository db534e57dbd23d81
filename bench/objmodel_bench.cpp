// Method calls of the object model side by side with their peers: a method
// called through its binding's macro (a thunk, and with the modifier
// "nothunks" through veqResolve), a plain C call through a pointer, a C++
// virtual call, a call found by name (lookup_), calls by method id
// (veqDispatch), by method data (veqApply, beside a bare libffi call of the
// same procedure, its floor) and through a redispatch stub and, when GLib's
// development files were there at build time, a GObject class virtual
// function and a signal emitted by name. Each loop makes `calls` calls; the
// best of `runs` runs is printed in nanoseconds per call.
// Arguments: calls per run (default 20000000), runs (default 5).
#include "objmodel_bench.h"

#include <ffi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

volatile long g_sink;

double nanosecondsPerCall(const std::function<long(long)> &loop, long calls, int runs) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        g_sink = loop(calls);
        std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / static_cast<double>(calls));
    }
    return best;
}

void report(const char *what, double ns) {
    std::printf("%-46s %7.2f ns/call\n", what, ns);
}

// The method's procedure called through libffi with a prepared call
// interface, as veqApply calls it once it has the layout.
long ffiLoop(VEQAny *object, veqMethodPtr procedure, long iterations) {
    ffi_cif cif;
    ffi_type *arguments[] = {&ffi_type_pointer, &ffi_type_slong};
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 2, &ffi_type_slong, arguments) != FFI_OK)
        return 0;
    long sum = 0;
    for (long i = 0; i < iterations; ++i) {
        long n = i;
        void *values[] = {&object, &n};
        ffi_arg r;
        ffi_call(&cif, FFI_FN(procedure), &r, values);
        sum += static_cast<long>(r);
    }
    return sum;
}

} // namespace

int main(int argc, char **argv) {
    long calls = argc > 1 ? std::atol(argv[1]) : 20000000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    VEQAny *tick = TickMake();
    VEQAny *tickN = TickNMake();
    VEQAny *tickR = TickRMake();
    PlainObject plain{0};
    Bumper *bumper = makeBumper();

    report("C procedure through a pointer (floor)", nanosecondsPerCall([&](long n) { return plainLoop(&plain, n); }, calls, runs));
    report("C++ virtual function (peer)", nanosecondsPerCall([&](long n) {
               long sum = 0;
               for (long i = 0; i < n; ++i)
                   sum += bumper->bump(i);
               return sum;
           }, calls, runs));
    report("method macro, token as thunk", nanosecondsPerCall([&](long n) { return TickMacroLoop(tick, n); }, calls, runs));
    report("method macro, nothunks (veqResolve)", nanosecondsPerCall([&](long n) { return TickNMacroLoop(tickN, n); }, calls, runs));
    report("lookup_ macro (found by name)", nanosecondsPerCall([&](long n) { return TickLookupLoop(tick, n); }, calls / 10, runs));
    report("bare ffi_call of the procedure (floor)", nanosecondsPerCall([&](long n) { return ffiLoop(tick, TickProcedure(), n); }, calls / 10, runs));
    report("veqApply with the method data", nanosecondsPerCall([&](long n) { return TickApplyLoop(tick, n); }, calls / 10, runs));
    report("veqDispatch by method id", nanosecondsPerCall([&](long n) { return TickDispatchLoop(tick, n); }, calls / 10, runs));
    report("method macro, redispatched to veqDispatch", nanosecondsPerCall([&](long n) { return TickRMacroLoop(tickR, n); }, calls / 10, runs));
#ifdef VEQ_BENCH_GOBJECT
    void *gobject = gobjectMake();
    report("GObject class virtual function (peer)", nanosecondsPerCall([&](long n) { return gobjectVfuncLoop(gobject, n); }, calls, runs));
    report("GObject g_signal_emit_by_name (peer)", nanosecondsPerCall([&](long n) { return gobjectSignalLoop(gobject, n); }, calls / 20, runs));
    gobjectFree(gobject);
#else
    std::printf("(GObject peers left out: no GLib development files at build time)\n");
#endif
    delete bumper;
    auto release = reinterpret_cast<veqTD_VEQObject_veqFree>(VEQObjectClassData.veqFree);
    release(tick);
    release(tickN);
    release(tickR);
    return 0;
}
