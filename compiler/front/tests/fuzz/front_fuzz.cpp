// Fuzz target of the front end: the input is compiled from memory as
// preprocessed IDL in process; every run must end cleanly with its code.
#include "veqc.h"
#include "veqfront.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char program[] = "veqipc";
    char nopp[] = "-mnopp";
    char *argv[] = {program, nopp, nullptr};
    int code = veqfrontCompileMemory(reinterpret_cast<const char *>(data), size, "fuzz.idl", 2, argv);
    // 6 comes only from the error-signal handler: a crash the traps caught.
    if (code == 6)
        std::abort();
    return 0;
}
