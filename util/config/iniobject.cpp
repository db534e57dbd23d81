// INI objects: a table of sections, each with a table of keys, filled under
// the process-wide INI flags that decide what a repeated section or key does.
#include "iniobject.h"
#include "stab.h"

#include "veq.h"

namespace {

// Read and written without a lock, as one parse runs at a time.
uint32_t g_iniFlags = 0;

// Used by vequtcreateIni when it is given a bucket count of zero or less.
constexpr uint32_t kDefaultBuckets = 23;
// The bucket count of each section's own key table.
constexpr uint32_t kKeyBuckets = 23;

// Either flag makes a repeated header reuse its section and makes addSymbol look for an existing
// key first. With neither flag set, each header and key goes straight to stabAdd.
bool continuesSections() {
    return (g_iniFlags & (VEQUT_INI_REPLACE | VEQUT_INI_KEEPFIRST)) != 0;
}

} // namespace

namespace vequt {

// header is always consumed: it is freed when an existing section is reused or when memory fails,
// and otherwise it stays with the new entry, which freeIni frees as the section's name.
IniSection *openSection(VequtStab *ini, char *header) {
    if (continuesSections()) {
        auto *found = static_cast<IniSection *>(stabFind(ini, header));
        if (found != nullptr) {
            VEQFree(header);
            return found;
        }
    }
    // The key table is built in a template before the entry is added, so a failed stabAdd must
    // release that table here.
    IniSection templ{};
    if (!stabInit(&templ.keys, kKeyBuckets, sizeof(IniSymbol))) {
        VEQFree(header);
        return nullptr;
    }
    auto *section = static_cast<IniSection *>(stabAdd(ini, header, &templ));
    if (section == nullptr) {
        stabRelease(&templ.keys, false);
        VEQFree(header);
    }
    return section;
}

// With REPLACE set and the key present, the old value is freed and the new one is stored, giving
// {false, true}, and the caller frees key. With only KEEPFIRST set and the key present, the result
// is {false, false}, so the first value wins. A new key gives {true, true}.
Kept addSymbol(IniSection *section, char *key, char *value, bool *ok) {
    *ok = true;
    if (continuesSections()) {
        auto *existing = static_cast<IniSymbol *>(stabFind(&section->keys, key));
        if (existing != nullptr && (g_iniFlags & VEQUT_INI_REPLACE) != 0) {
            VEQFree(existing->value);
            existing->value = value;
            return {false, true};
        }
        if (existing != nullptr)
            return {false, false};
    }
    IniSymbol templ{nullptr, value, section};
    if (stabAdd(&section->keys, key, &templ) == nullptr) {
        *ok = false;
        return {false, false};
    }
    return {true, true};
}

// Each symbol's name and value are freed first, then its key table, then the section's name, and
// last the outer table.
void freeIni(VequtStab *ini) {
    stabScan(ini, [](void *entry) {
        auto *section = static_cast<IniSection *>(entry);
        stabScan(&section->keys, [](void *symbolEntry) {
            auto *symbol = static_cast<IniSymbol *>(symbolEntry);
            VEQFree(symbol->name);
            VEQFree(symbol->value);
            return false;
        });
        stabRelease(&section->keys, true);
        VEQFree(section->name);
        return false;
    });
    stabRelease(ini, true);
}

} // namespace vequt

using namespace vequt;

VequtStab *vequtcreateIni(VequtStab *ini, int32_t bucketCount) {
    if (ini == nullptr)
        return nullptr;
    // For example, -5 gives 23 buckets and 7 gives 7.
    uint32_t count = bucketCount > 0 ? static_cast<uint32_t>(bucketCount) : kDefaultBuckets;
    if (!stabInit(ini, count, sizeof(IniSection)))
        return nullptr;
    return ini;
}

// section must match the stored header, brackets included (vequtgetenv builds "[name]"). The value
// answered belongs to ini.
char *vequtgetValueFromSection(VequtStab *ini, const char *section, const char *key) {
    if (ini == nullptr || section == nullptr || key == nullptr)
        return nullptr;
    auto *found = static_cast<IniSection *>(stabFind(ini, section));
    if (found == nullptr)
        return nullptr;
    auto *symbol = static_cast<IniSymbol *>(stabFind(&found->keys, key));
    return symbol != nullptr ? symbol->value : nullptr;
}

char *vequtgetValue(VequtStab *ini, const char *key) {
    if (ini == nullptr || key == nullptr)
        return nullptr;
    IniSymbol *symbol = nullptr;
    // Sections are visited in scan order, and the scan stops at the first one holding key.
    stabScan(ini, [&](void *entry) {
        symbol = static_cast<IniSymbol *>(stabFind(&static_cast<IniSection *>(entry)->keys, key));
        return symbol != nullptr;
    });
    return symbol != nullptr ? symbol->value : nullptr;
}

void vequtaddSymbolToSection(VequtStab *ini, const char *section, char *key, char *value) {
    if (ini == nullptr || section == nullptr || key == nullptr)
        return;
    auto *found = static_cast<IniSection *>(stabFind(ini, section));
    if (found == nullptr)
        return;
    bool ok;
    // Neither ok nor the Kept result reaches the caller, who cannot tell which texts the object
    // took.
    addSymbol(found, key, value, &ok);
}

// These flags are process-wide and are read by openSection and addSymbol while a parse runs, so a
// change applies to the next parse.
uint32_t vequtGetINIFlags(void) {
    return g_iniFlags;
}

void vequtSetINIFlags(uint32_t flags) {
    g_iniFlags = flags;
}
