// The process's default principal, which the core keeps in its anchor
// block.
#include "objects.h"
#include "veqd.h"
#include "veqsecau.h"

extern "C" {

veqObjectRef get_default_principal(Environment *ev) {
    auto *held = reinterpret_cast<Principal *>(veqdGetAnchorBlock()->principal);
    return held != nullptr ? veqsec::copyPrincipal(ev, held) : nullptr;
}

void set_default_principal(Environment *, veqObjectRef principal) {
    veqObjectRef &held = veqdGetAnchorBlock()->principal;
    if (held == principal)
        return;
    veqsec::freeObject(held);
    held = principal;
}

} // extern "C"
