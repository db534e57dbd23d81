// Introduced data: the typedefs and accessor macros of a class's public and
// protected instance data, alike in the C and the C++ usage binding.
#include "methodlists.h"
#include "vequputf.h"

#include <cstdio>
#include <cstring>

namespace {

// The data item of the class named so (interned names compare by pointer).
Entry *dataItem(Entry *cls, const char *name) {
    for (Entry *item = cls->u.cls.data; item != nullptr; item = item->u.decl.next)
        if (item->name == name ||
            (item->name != nullptr && item->name[0] == name[0] && std::strcmp(item->name, name) == 0))
            return item;
    return nullptr;
}

struct DataAccess {
    const char *comment;
    const char *kind;  // "Public" or "Protected"
    const char *macro; // the accessor macro's name part
    const char *token; // where CClassData keeps the data token
};

const DataAccess kPublic = {"Public Introduced Data", "Public", "PUBLIC", "instanceDataToken"};
const DataAccess kProtected = {"Protected Introduced Data", "Protected", "PROTECTED",
                               "parentMtab->protectedDataToken"};

void writeDataAccess(FILE *out, Entry *cls, const char *k, AttNode *names, const DataAccess &access) {
    if (names == nullptr)
        return;
    veqtfullComment(out, "%s", access.comment);
    vequputs("typedef struct {\n", out);
    bool first = true;
    for (AttNode *node = names; node != nullptr; node = node->next) {
        Entry *item = node->name != nullptr ? dataItem(cls, node->name) : nullptr;
        if (item == nullptr)
            continue;
        vequputf(out, "%s%s", first ? "" : ";\n", item->u.decl.declText != nullptr ? item->u.decl.declText : "");
        first = false;
    }
    vequputf(out, ";\n} veqTPD_%s_%sData;\n", k, access.kind);
    vequputf(out, "typedef veqTPD_%s_%sData* VEQLINK veqTPD_%s_veqGet%sData(void*);\n", k, access.kind, k,
             access.kind);
    vequputf(out, "typedef veqTPD_%s_veqGet%sData *veqTDD_%s_veqGet%sData;\n", k, access.kind, k,
             access.kind);
    vequputf(out, "#define _VEQ%s_%s(obj) \\\n(((veqTDD_%s_veqGet%sData)(%sCClassData.%s))(obj))\n", access.macro, k,
             k, access.kind, k, access.token);
}

} // namespace

extern "C" void veqemitWriteIntroducedData(FILE *out, Entry *cls, const char *className) {
    ReleaseOrderHead *head = cls->u.cls.releaseOrder;
    if (head == nullptr)
        return;
    writeDataAccess(out, cls, className, head->publicDataNames, kPublic);
    writeDataAccess(out, cls, className, head->protectedDataNames, kProtected);
}
