// Fuzz target of the configuration reader. The first byte chooses the INI
// flags (bits 0-1) and whether the central lookup reads the input too (bit
// 2); a byte 0x01 splits the rest into two files read as one list. Every
// parse must end with 0 or 1 and leave a whole object behind.
#include "iniobject.h"
#include "fuzz_memfile.h"
#include "stab.h"
#include "vequtenv.h"
#include "vequtini.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

void walk(VequtStab *ini) {
    for (void *s = vequtstabFirst(ini, nullptr); s != nullptr; s = vequtstabNext(ini, nullptr)) {
        auto *section = static_cast<IniSection *>(s);
        check(section->name[0] == '[');
        // Lookups reach the earliest section of a name only.
        bool earliest = vequt::stabFind(ini, section->name) == section;
        for (void *k = vequtstabFirst(&section->keys, nullptr); k != nullptr; k = vequtstabNext(&section->keys, nullptr)) {
            auto *symbol = static_cast<IniSymbol *>(k);
            check(symbol->section == section && symbol->value != nullptr && std::strlen(symbol->value) < 4096);
            check(!earliest || vequtgetValueFromSection(ini, section->name, symbol->name) != nullptr);
            check(vequtgetValue(ini, symbol->name) != nullptr);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    uint8_t control = data[0];
    const auto *text = reinterpret_cast<const char *>(data + 1);
    size_t length = size - 1;
    const void *split = std::memchr(text, '\x01', length);
    size_t first = split != nullptr ? static_cast<size_t>(static_cast<const char *>(split) - text) : length;
    MemFile a(text, first);
    MemFile b(text + first + (split != nullptr), length - first - (split != nullptr));
    std::string list = split != nullptr ? a.path() + " " + b.path() : a.path();

    vequtSetINIFlags(control & 3u);
    VequtStab ini{};
    vequtcreateIni(&ini, (control & 8u) != 0 ? 1 : 23);
    int result = vequtparseIni(&ini, list.c_str(), nullptr);
    check(result == 0 || result == 1);
    walk(&ini);
    vequt::freeIni(&ini);

    if ((control & 4u) != 0) {
        setenv("VEQENV", list.c_str(), 1);
        vequtresetenv(nullptr);
        char *value = vequtgetenv("k", "a");
        check(value == nullptr || value[0] != ' ');
        vequtresetenv(nullptr);
    }
    return 0;
}
