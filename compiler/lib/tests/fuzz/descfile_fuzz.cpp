// Fuzz target: descriptor files are outside input read line by line. The
// reader's warnings go to standard error with the fuzzer's own reports.
#include "veqc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/veqc-descfile-fuzz-" + std::to_string(getpid());
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    veqtInitialiseVeqc();
    veqtinitMalloc(1);
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "dscwarn");
    Stab table;
    std::memset(&table, 0, sizeof table);
    veqtcreateStab(&table, 167, static_cast<int32_t>(sizeof(VEQTDescRecord)));
    veqtsetDefaultDesc(&table);
    veqtreadDescFile(&table, path.c_str());
    veqtfreeWorld();
    std::remove(path.c_str());
    return 0;
}
