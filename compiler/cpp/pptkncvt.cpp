// Literal values: the conversion of literal tokens into the values they denote.
// STUB: no conversion is built yet; literals keep value kind 0.
#include "ppengine.h"

int ppGetTokenValue(PPToken *t) {
    t->kind = PP_VK_NONE;
    return 1;
}
