// What the proxy fixtures (proxy.cpp, and proxyc.c in C) offer the tests.
#ifndef VEQU_TESTS_PROXYAPI_H
#define VEQU_TESTS_PROXYAPI_H

#ifdef __cplusplus
#include "proxy.xh"

#include <string>

// Foo's destructions so far.
extern long fooDestructs;
// Each call NoteProxy carried: "<method>;", for add "add <a> <b>;" as read
// from the list it was given.
extern std::string proxyNotes;

extern "C" {
#endif

/* Foo's add(a, b) carried by proxy (md holds add's method data) through the
   C usage binding's varargs stub of veqmProxyDispatch: the stub's answer,
   add's result stored at result. */
boolean proxyAddFromC(void *proxy, struct veqMethodData *md, long a, long b, long *result);

#ifdef __cplusplus
}
#endif

#endif
