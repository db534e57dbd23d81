// A test library that carries the configuration reader bound inside
// itself, the way veqir does, and lets the tests reach that copy.
#include "vequtenv.h"

extern "C" char *carrierGetenv(const char *key, const char *section) {
    return vequtgetenv(key, section);
}

extern "C" void carrierResetenv(const char *path) {
    vequtresetenv(path);
}
