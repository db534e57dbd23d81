/* A source that names its own unit for trace lines, as a class library's
   sources do before they include their binding. */
#define VEQ_SourceUnit "veqbuf"
#include "veq.h"

int traceFromNamedUnit(void) {
    VEQMethodDebug("VEQBuf", "veqbfInitSize");
    return __LINE__ - 1;
}
