/* A class library in miniature: loading it registers it with the kernel,
   which calls its initialisation routine; unloading unregisters it. */
#include "veq.h"

int fixtureInitCalls = 0;

static void VEQLINK createClasses(void) { ++fixtureInitCalls; }

__attribute__((constructor)) static void announce(void) {
    veqRegisterClassLibrary("veqtestclasslib", createClasses);
}

__attribute__((destructor)) static void withdraw(void) { veqUnregisterClassLibrary("veqtestclasslib"); }
