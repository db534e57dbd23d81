// What the proxy fixtures (proxy.cpp) note for the tests.
#ifndef VEQU_TESTS_PROXYAPI_H
#define VEQU_TESTS_PROXYAPI_H

#include "proxy.xh"

#include <string>

// Foo's destructions so far.
extern long fooDestructs;
// Each call NoteProxy carried: "<method>;", for add "add <a> <b>;" as read
// from the list it was given.
extern std::string proxyNotes;

#endif
