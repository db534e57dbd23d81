/* A class library: loading it registers it with the kernel, whose call of
   its initialisation routine makes its class. */
#define VEQ_Module_plugin_Source
#include "plugin.ih"

#include <stdio.h>

VEQ_Scope void VEQLINK hello(Greeter veqSelf, Environment *ev, string whom)
{
    GreeterData *veqThis = GreeterGetData(veqSelf);
    VEQ_IgnoreWarning(ev);
    _calls += 1;
    printf("hello %s, call %ld\n", whom, _calls);
}

static void VEQLINK createClasses(void)
{
    GreeterNewClass(Greeter_MajorVersion, Greeter_MinorVersion);
}

__attribute__((constructor)) static void announce(void)
{
    veqRegisterClassLibrary("e2e_plugin", createClasses);
}

__attribute__((destructor)) static void withdraw(void)
{
    veqUnregisterClassLibrary("e2e_plugin");
}
