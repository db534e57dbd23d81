// The extended naming context of the naming stand-in, as far as the naming
// filter calls it: its property lookup answers from a property-name index
// that the user hands over, searched with the naming filter's own search,
// which the stand-in loads the way the naming library loads the filter.
#define VEQ_SourceUnit "fileenc"
#define FileXNaming_FileENC_Class_Source
#include "veqnmf.xih"

#include "veqtc.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// The filter's search over a property-name index (veqnmflt.h).
using SearchProc = boolean (*)(void *index, const char *propName, TCKind kind, void *values);

SearchProc filterSearch() {
    static SearchProc proc = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void *library = dlopen("libveqnmflt.so", RTLD_NOW);
        if (library != nullptr)
            proc = reinterpret_cast<SearchProc>(dlsym(library, "search"));
    });
    return proc;
}

} // namespace

VEQ_Scope void VEQLINK FileXNaming_FileENCset_property_index(FileXNaming_FileENC *veqSelf, Environment *,
                                                             void *index)
{
    FileXNaming_FileENCMethodDebug("FileXNaming_FileENC", "set_property_index");
    FileXNaming_FileENCGetData(veqSelf)->index = index;
}

VEQ_Scope void VEQLINK FileXNaming_FileENCget_property_values(FileXNaming_FileENC *veqSelf, Environment *ev,
                                                              string prop_name, TypeCode type, void *values)
{
    FileXNaming_FileENCMethodDebug("FileXNaming_FileENC", "get_property_values");
    void *index = FileXNaming_FileENCGetData(veqSelf)->index;
    if (index == nullptr || values == nullptr || prop_name == nullptr || type == nullptr)
        return;
    SearchProc search = filterSearch();
    if (search == nullptr) {
        veqSetException(ev, SYSTEM_EXCEPTION, "::StExcep::INTERNAL", nullptr);
        return;
    }
    search(index, prop_name, tcKind(type, nullptr), values);
}
