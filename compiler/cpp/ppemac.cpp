// Macro invocation and the replay of token lists pushed in front of a source.
// STUB: no macro is expanded yet, and the replay delivers only plain
// pushed-back tokens (control tokens of replacement lists do not occur yet).
#include "ppengine.h"

bool ppInvokeMacro(PPDictEntry * /*entry*/, PPToken * /*t*/) { return false; }

int ppReplay(PPToken *t) {
    PPInputSource *s = ppTop();
    PPTokenNode *node = s->pushed;
    if (node == nullptr)
        return 0;
    s->pushed = node->next;
    *t = node->tok;
    if (!ppEng.rawMode) {
        if (t->kind == PP_VK_NONE && t->code >= PP_TK_CHAR && t->code <= PP_TK_OPEN_WSTRING)
            ppGetTokenValue(t);
        int32_t mapped = ppTokenTable[t->code].mapped;
        if (mapped >= 0)
            t->code = static_cast<uint32_t>(mapped);
    }
    if (node->flags & PP_NODE_PUSHED_BACK)
        ppFreeTokenNode(node);
    ppEng.atLineStart = false;
    return 1;
}
