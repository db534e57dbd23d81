// veqnmflt as a class library: loading it registers it with the kernel,
// whose call of the initialisation routine creates the filter classes in
// this order (a class's parents and metaclass first, wherever they live).
#include "nmfilter.xh"

namespace {

void VEQLINK createClasses() {
    BaseFilterableNewClass(BaseFilterable_MajorVersion, BaseFilterable_MinorVersion);
    FilterableNewClass(Filterable_MajorVersion, Filterable_MinorVersion);
    m_filterableNewClass(m_filterable_MajorVersion, m_filterable_MinorVersion);
}

__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
