// Loading and unloading of emitter plug-ins (shared objects named prefix +
// key + ".so") and the lookup of their entry, "emitVL" or the older "emit".
#include "internal.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

// A name without a directory means the file in the current directory, never
// one the dynamic loader would find elsewhere.
bool loadable(const char *library, char *path, size_t size) {
    const char *prefix = std::strchr(library, '/') == nullptr ? "./" : "";
    return static_cast<size_t>(std::snprintf(path, size, "%s%s", prefix, library)) < size;
}

} // namespace

void *veqtload(const char *library, const char *entryName, void **handle) {
    *handle = nullptr;
    char path[4096];
    if (library == nullptr || !loadable(library, path, sizeof path))
        return nullptr;
    void *opened = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr)
        return nullptr;
    void *entry = dlsym(opened, entryName);
    if (entry == nullptr) {
        dlclose(opened);
        return nullptr;
    }
    *handle = opened;
    return entry;
}

int veqtunload(void *handle) {
    // What the plug-in appended is in its files when it is gone.
    veqcimpl::finishAppending();
    return handle != nullptr && dlclose(handle) == 0 ? 1 : 0;
}

VEQTEmitFn veqtloadEmitter(const char *library, void **handle, long line) {
    // On this host both entries have the same calling convention, so an
    // older "emit" entry needs no adapter.
    void *entry = veqtload(library, "emitVL", handle);
    if (entry == nullptr)
        entry = veqtload(library, "emit", handle);
    if (entry == nullptr)
        veqtmrifatal(veqtfilePath, line, veqcimpl::kMsgNoEmitterEntry, library);
    return reinterpret_cast<VEQTEmitFn>(entry);
}
