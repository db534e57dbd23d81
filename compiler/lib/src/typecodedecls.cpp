// The TypeCode constants of a definition list, written after its
// declarations: the TypeCodes are made first, then each definition's
// constant, sharing one list of written anonymous TypeCodes per call.
#include "internal.h"
#include "typedecls.h"
#include "vequputf.h"

#include <cstdio>
#include <cstring>

namespace {

bool isForeignName(const char *name) {
    return name != nullptr && std::strcmp(name, "VEQFOREIGN") == 0;
}

TypeCode *writeConstant(FILE *out, Entry *e, TypeCode *written) {
    // Entries left without a TypeCode (mutual recursion, sequence twins)
    // and nameless ones have no constant.
    if (e->typeCode == nullptr || e->name == nullptr) return written;
    char name[VEQT_TYPETEXT_SIZE];
    return veqtemitTcConstant(e->typeCode, out, veqtepname(e, name, 1), written);
}

TypeCode *walk(FILE *out, Mlist *list, TypeCode *written) {
    for (Mlist *node = list; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        if (e == nullptr || e->type == VEQTAttE) continue;
        if (e->type == VEQTClassE && (e->u.cls.forwardOnly || e->referenceOnly)) continue;
        if (e->type == VEQTTypedefE) {
            Mlist *declarators = e->u.tydcl.declarators;
            Entry *first = declarators != nullptr ? declarators->entry : nullptr;
            if (e->u.tydcl.baseType != nullptr && isForeignName(e->u.tydcl.baseType->name)) {
                if (first != nullptr) written = writeConstant(out, first, written);
            } else if (first == nullptr || !isForeignName(first->name)) {
                written = walk(out, declarators, written);
            }
            continue;
        }
        if (e->type == VEQTTyDclE) {
            written = walk(out, e->u.tydcl.declarators, written);
            continue;
        }
        written = writeConstant(out, e, written);
    }
    return written;
}

} // namespace

namespace veqcimpl {

void writeTypeCodeConstants(FILE *out, Mlist *list, Stab *table, bool mainFileDefs) {
    veqtcreateTypeCodes(table);
    veqtfullComment(out, "%s", "Start of TypeCode constants for IDL types.");
    vequputs("#include <veqtcnst.h>\n", out);
    TypeCode *written = nullptr;
    if (mainFileDefs) written = walk(out, veqtg_f.mainFileDefs, written);
    // The class being emitted, when the call is for one: the file-globals
    // call has neither a table nor a class name.
    if (veqtmodule == nullptr && veqtstab != nullptr && veqtclassName != nullptr && *veqtclassName != '\0') {
        Mlist cls = {veqtgetType(veqtclassName, VEQTClassE), nullptr};
        if (cls.entry != nullptr) written = walk(out, &cls, written);
    }
    written = walk(out, list, written);
    if (written != nullptr) TCFree(written);
}

} // namespace veqcimpl
