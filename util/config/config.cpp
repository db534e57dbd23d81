// The central configuration: read once per process, on the first lookup,
// from the list in VEQENV or else the one default file under VEQBASE, into
// an INI object whose values lose their final blank as they are read, so
// that lookups never write.
#include "vequtenv.h"
#include "vequtini.h"
#include "configmsg.h"
#include "iniobject.h"
#include "iniparse.h"
#include "settings.h"
#include "stab.h"

#include "veq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef VEQ_INSTALL_PREFIX
#error "VEQ_INSTALL_PREFIX names the default installation directory"
#endif

using vequt::append;
using vequt::installBase;
using vequt::setting;

namespace {

// Each carrier of the reader keeps its own configuration.
VequtStab g_config;
bool g_initialised = false;
bool g_available = false;
// The "VEQENV=" text last put into the environment, which keeps the block
// itself until the next one replaces it.
char *g_environmentText = nullptr;

constexpr int32_t kConfigBuckets = 23;
constexpr size_t kHeaderBuffer = 260;

// The blank after "=" stays for the lookup to step over; the blank that
// ended the line goes now.
void dropFinalBlanks(VequtStab *config) {
    vequt::stabScan(config, [](void *entry) {
        vequt::stabScan(&static_cast<IniSection *>(entry)->keys, [](void *symbolEntry) {
            char *value = static_cast<IniSymbol *>(symbolEntry)->value;
            const char *result = value[0] == ' ' ? value + 1 : value;
            size_t length = std::strlen(result);
            if (length > 0 && result[length - 1] == ' ')
                value[result - value + length - 1] = '\0';
            return false;
        });
        return false;
    });
}

void readConfiguration() {
    g_initialised = true;
    g_available = false;
    const char *list = setting("VEQENV");
    char *defaultPath = nullptr;
    if (list == nullptr) {
        const char *base = installBase();
        size_t size = std::strlen(base) + sizeof "/etc/veqenv.ini";
        defaultPath = static_cast<char *>(VEQMalloc(size));
        if (defaultPath == nullptr)
            return;
        std::snprintf(defaultPath, size, "%s%setc%s%s", base, "/", "/", "veqenv.ini");
        if (!vequtfexists(defaultPath)) {
            vequt::configMessage(vequt::kNoDefaultFile, defaultPath);
            VEQFree(defaultPath);
            return;
        }
    }
    // Repeated headers continue their section; the first value of a repeated key wins.
    vequtSetINIFlags(vequtGetINIFlags() | VEQUT_INI_KEEPFIRST);
    if (vequtcreateIni(&g_config, kConfigBuckets) != nullptr) {
        int result = defaultPath != nullptr ? vequt::parseFiles(&g_config, defaultPath, true, nullptr)
                                            : vequt::parseFiles(&g_config, list, false, nullptr);
        g_available = result == 0;
        if (g_available)
            dropFinalBlanks(&g_config);
    }
    if (defaultPath != nullptr)
        VEQFree(defaultPath);
}

} // namespace

namespace vequt {

const char *setting(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

const char *installBase() {
    const char *base = setting("VEQBASE");
    return base != nullptr ? base : VEQ_INSTALL_PREFIX;
}

bool append(char *buffer, size_t *length, size_t size, const char *text) {
    size_t add = std::strlen(text);
    if (*length + add + 1 > size)
        return false;
    std::memcpy(buffer + *length, text, add + 1);
    *length += add;
    return true;
}

} // namespace vequt

char *vequtgetenv(const char *key, const char *section) {
    if (!g_initialised)
        readConfiguration();
    if (!g_available || section == nullptr || *section == '\0' || key == nullptr)
        return nullptr;
    char header[kHeaderBuffer];
    size_t length = 0;
    bool fits = section[0] == '[' ? append(header, &length, sizeof header, section)
                                  : append(header, &length, sizeof header, "[") &&
                                        append(header, &length, sizeof header, section) &&
                                        append(header, &length, sizeof header, "]");
    if (!fits)
        return nullptr;
    char *value = vequtgetValueFromSection(&g_config, header, key);
    if (value != nullptr && value[0] == ' ')
        ++value;
    return value;
}

char *vequtgetshellenv(const char *name, const char *section) {
    if (name != nullptr) {
        if (const char *value = setting(name))
            return const_cast<char *>(value);
    }
    return vequtgetenv(name, section);
}

void vequtresetenv(const char *path) {
    g_initialised = false;
    g_available = false;
    vequt::freeIni(&g_config);
    if (path == nullptr)
        return;
    size_t size = std::strlen(path) + sizeof "VEQENV=";
    auto *text = static_cast<char *>(VEQMalloc(size));
    if (text == nullptr)
        return;
    std::snprintf(text, size, "VEQENV=%s", path);
    if (putenv(text) != 0) {
        VEQFree(text);
        return;
    }
    if (g_environmentText != nullptr)
        VEQFree(g_environmentText);
    g_environmentText = text;
}
