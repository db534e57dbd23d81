// The configuration reader's messages where it is bound inside a library
// other than vequ: always the built-in texts, never a message file.
#include "configmsg.h"

namespace vequt {

const char *messageFormat(int, const char *builtin) {
    return builtin;
}

} // namespace vequt
