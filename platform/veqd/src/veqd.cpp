// The core's directory and settings, as the utility library finds them.
#include "veqd.h"

#include "vequtenv.h"

extern "C" {

char *veqdPathGet(Environment *, char *buffer) {
    vequtgetpath(buffer);
    return buffer;
}

char *veqdGetenv(const char *name) { return vequtgetshellenv(name, "[veqd]"); }

} // extern "C"
