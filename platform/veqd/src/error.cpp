// Standard exceptions raised for the communications, their trace switches
// and the code-page tables through which chars cross the wire.
#include "veq.h"
#include "veqd.h"
#include "vequexcp.h"

#include <cstddef>

// Callers read the value as veqd's own record.
static_assert(sizeof(veqdStExcep) == sizeof(vequStExcep) &&
              offsetof(veqdStExcep, completed) == offsetof(vequStExcep, completed));

namespace {

thread_local long tLastMessage = 0;

} // namespace

extern "C" {

int veqdCommDebugFlag = 0;
unsigned char veqdWireTranslationEnabled = 0;
unsigned char veqdToWireCodePageCache[256];
unsigned char veqdFromWireCodePageCache[256];

void veqdError(Environment *ev, const char *name, unsigned long minor, unsigned long completed, const char *,
               long, long, long, long msg, ...) {
    tLastMessage = msg;
    vequRaiseStandard(ev, name, minor, completed);
}

void veqdExceptionFree(Environment *ev) { veqExceptionFree(ev); }

long veqdLastErrorMessage(void) { return tLastMessage; }

} // extern "C"

namespace {

// The tables start as the identity, so enabling translation without
// loading a code page changes nothing.
__attribute__((constructor)) void identityCodePages() {
    for (int i = 0; i < 256; ++i)
        veqdToWireCodePageCache[i] = veqdFromWireCodePageCache[i] = static_cast<unsigned char>(i);
}

} // namespace
