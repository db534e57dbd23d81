// Test program: loads the run-time TypeCode library and the compiler
// support library into one process, in the order given, and shows that the
// TypeCode functions of each allocate through that library's own hooks.
//
// Usage: veqc_dualload <libveqtc.so> <libveqc.so> tc-first|c-first
// Prints "ok" and exits 0 when each copy kept its hooks.
#include "veqtc.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int g_runtimeCalls = 0;
int g_compilerCalls = 0;

void *runtimeMalloc(size_t size) {
    ++g_runtimeCalls;
    return std::malloc(size);
}

void *compilerMalloc(size_t size) {
    ++g_compilerCalls;
    return std::malloc(size);
}

void *open(const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return handle;
}

template <typename T> T symbol(void *handle, const char *name) {
    return reinterpret_cast<T>(dlsym(handle, name));
}

int fail(const char *what) {
    std::fprintf(stderr, "%s (runtime calls %d, compiler calls %d)\n", what, g_runtimeCalls, g_compilerCalls);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    bool runtimeFirst = std::strcmp(argv[3], "tc-first") == 0;
    void *first = open(runtimeFirst ? argv[1] : argv[2]);
    void *second = open(runtimeFirst ? argv[2] : argv[1]);
    if (first == nullptr || second == nullptr) return 1;
    void *runtime = runtimeFirst ? first : second;
    void *compiler = runtimeFirst ? second : first;

    using NewFn = TypeCode (*)(TCKind, ...);
    using FreeFn = void (*)(TypeCode, Environment *);
    using MallocVar = void *(*)(size_t);
    auto runtimeNew = symbol<NewFn>(runtime, "tcNew");
    auto compilerNew = symbol<NewFn>(compiler, "tcNew");
    auto runtimeFree = symbol<FreeFn>(runtime, "tcFree");
    auto compilerFree = symbol<FreeFn>(compiler, "tcFree");
    auto *runtimeHook = symbol<MallocVar *>(runtime, "TCMalloc");
    auto *compilerHook = symbol<MallocVar *>(compiler, "TCMalloc");
    auto *compilerAllocator = symbol<MallocVar *>(compiler, "veqtmalloc");
    if (!runtimeNew || !compilerNew || !runtimeFree || !compilerFree || !runtimeHook || !compilerHook ||
        !compilerAllocator)
        return fail("a symbol is missing");
    if (runtimeNew == compilerNew || runtimeHook == compilerHook)
        return fail("the two libraries share one copy");

    // The run time's hook variable is replaced; the compiler library's
    // TypeCode memory comes from its allocator.
    *runtimeHook = runtimeMalloc;
    *compilerAllocator = compilerMalloc;

    TypeCode a = compilerNew(tk_string, 5);
    if (a == nullptr || g_compilerCalls != 1 || g_runtimeCalls != 0)
        return fail("the compiler library's tcNew did not use its own hooks");
    TypeCode b = runtimeNew(tk_string, 5);
    if (b == nullptr || g_runtimeCalls != 1 || g_compilerCalls != 1)
        return fail("the run-time library's tcNew did not use its own hooks");
    compilerFree(a, nullptr);
    runtimeFree(b, nullptr);
    std::puts("ok");
    return 0;
}
