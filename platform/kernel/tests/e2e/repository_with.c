/* A library in the place of the Interface Repository's, which makes a
   class named Repository as it loads; each instance counts itself. */
#define VEQ_Module_repository_Source
#include "repository.ih"

static long g_made = 0;

VEQ_Scope long VEQLINK opened(Repository veqSelf, Environment *ev)
{
    RepositoryData *veqThis = RepositoryGetData(veqSelf);
    VEQ_IgnoreWarning(ev);
    if (_serial == 0)
        _serial = ++g_made;
    return _serial;
}

static void VEQLINK createClasses(void)
{
    RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion);
}

__attribute__((constructor)) static void announce(void)
{
    veqRegisterClassLibrary("libveqir.so", createClasses);
}
