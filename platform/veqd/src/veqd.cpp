// The core's directory and settings, as the utility library finds them, and
// the process's anchor block.
#include "veq.h"
#include "veqd.h"

#include "vequtenv.h"

extern "C" {

char *veqdPathGet(Environment *, char *buffer) {
    vequtgetpath(buffer);
    return buffer;
}

char *veqdGetenv(const char *name) { return vequtgetshellenv(name, "[veqd]"); }

veqdAnchorBlock *veqdGetAnchorBlock(void) {
    static veqdAnchorBlock block;
    return &block;
}

} // extern "C"
