// Macro definition: the #define handler and the token nodes that stored
// replacement lists and pushed-back tokens are made of.
// STUB: #define enters the name and marks it defined, without storing a
// parameter or replacement list; the rest of the line is discarded.
#include "ppengine.h"

namespace {

constexpr int kNodesPerRefill = 256;

void discardRest(PPToken *t) {
    if (t->code != PP_TK_NEWLINE && t->code != PP_TK_END)
        ppDiscardLine(t);
}

}  // namespace

PPTokenNode *ppNewTokenNode() {
    if (ppEng.freeNodes == nullptr) {
        auto *block = static_cast<PPTokenNode *>(ppPoolGet(&ppEng.pool, kNodesPerRefill * sizeof(PPTokenNode)));
        for (int i = 0; i < kNodesPerRefill; ++i) {
            block[i].next = ppEng.freeNodes;
            ppEng.freeNodes = &block[i];
        }
    }
    PPTokenNode *node = ppEng.freeNodes;
    ppEng.freeNodes = node->next;
    node->next = nullptr;
    node->flags = 0;
    return node;
}

void ppFreeTokenNode(PPTokenNode *node) {
    node->next = ppEng.freeNodes;
    ppEng.freeNodes = node;
}

PPDictEntry *ppDefineDirective(PPToken *t) {
    ppRetractDirectiveLine();
    ppEng.macroExpansion = false;
    ppGetToken(t);
    if (t->code != PP_TK_IDENT) {
        PPText directive{6, "define"};
        PPText found = t->code == PP_TK_NEWLINE ? PPText{0, ""} : ppTokenSpelling(*t);
        ppMessage(PP_MSG_EXPECT_MACRO_NAME, &t->pos, &directive, &found);
        discardRest(t);
        return nullptr;
    }
    uint32_t hash = t->kind == PP_VK_IDENT ? t->value.hash : ppHash(t->length, t->text);
    bool existed = false;
    PPDictEntry *entry = ppFindName(t->length, t->text, hash, &existed);
    if (existed && entry->kind == PP_KIND_PROTECTED) {
        PPText name{t->length, t->text};
        ppMessage(PP_MSG_MAY_NOT_DEFINE, &t->pos, &name);
        ppGetToken(t);
        discardRest(t);
        return nullptr;
    }
    entry->flags |= PP_NAME_DEFINED;
    ppGetToken(t);
    discardRest(t);
    return entry;
}
