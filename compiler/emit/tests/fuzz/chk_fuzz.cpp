// Fuzz target of the check emitter: the input is compiled from memory as
// preprocessed IDL and the check emitter runs over what it defines, so its
// reading of modifier values meets any text a source can hold.
#include "veqc.h"
#include "veqfront.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The emit loop loads and unloads the plug-in for every input; held here
// for the whole process, it keeps its coverage counters mapped for the
// fuzzer, which reads them after each input.
const void *g_heldPlugin = dlopen(CHK_PLUGIN, RTLD_NOW | RTLD_NODELETE);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char program[] = "veqipc";
    char nopp[] = "-mnopp";
    char emitter[] = "-e";
    char plugin[] = CHK_PLUGIN;
    char *argv[] = {program, nopp, emitter, plugin, nullptr};
    int code = veqfrontCompileMemory(reinterpret_cast<const char *>(data), size, "fuzz.idl", 4, argv);
    // 6 comes only from the error-signal handlers: a crash the traps caught.
    if (code == 6)
        std::abort();
    return 0;
}
