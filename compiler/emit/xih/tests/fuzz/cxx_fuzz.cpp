// Fuzz target of the C++ binding emitters: the input is compiled from
// memory as preprocessed IDL with addstar, and the xh and xih emitters
// write their bindings of it into a scratch directory.
#include "veqfront.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// One scratch directory for the whole run, removed at exit.
const std::string &outputBase() {
    static std::string base = [] {
        char pattern[] = "/tmp/cxxfuzzXXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        static std::string dir = pattern;
        std::atexit([] { std::filesystem::remove_all(dir); });
        return dir + "/fuzz";
    }();
    return base;
}

// The front end loads and unloads each plug-in per compile; held here for
// the whole run, their code (and its coverage counters) stays mapped.
void holdPlugins() {
    static bool held = dlopen(XH_PLUGIN, RTLD_NOW | RTLD_NODELETE) != nullptr &&
                       dlopen(XIH_PLUGIN, RTLD_NOW | RTLD_NODELETE) != nullptr;
    if (!held)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    holdPlugins();
    std::string output = outputBase();
    char program[] = "veqipc";
    char nopp[] = "-mnopp";
    char addstar[] = "-maddstar";
    char outputFlag[] = "-o";
    char emitter[] = "-e";
    char xh[] = XH_PLUGIN;
    char emitter2[] = "-e";
    char xih[] = XIH_PLUGIN;
    char *argv[] = {program, nopp, addstar, outputFlag, output.data(), emitter, xh, emitter2, xih, nullptr};
    int code = veqfrontCompileMemory(reinterpret_cast<const char *>(data), size, "fuzz.idl", 9, argv);
    // 6 comes only from the error-signal handlers: a crash the traps caught.
    if (code == 6)
        std::abort();
    return 0;
}
