// The accessor functions of a class's attributes: each "_get_" and "_set_"
// method that the front end made for an attribute reads or writes the item
// of instance (or class) data that holds it.
#include "ih.h"

#include <cstring>

namespace veqih {
namespace {

// The setter dereferences its argument when the value is one of these types, unless the declarator
// carries stars.
bool isStructLike(const Entry *type) {
    if (type == nullptr)
        return false;
    switch (type->type) {
    case VEQTStructE:
    case VEQTUnionE:
    case VEQTSequenceE:
    case VEQTAnyBE:
        return true;
    default:
        return false;
    }
}

// An array typedef cannot be assigned, so its setter copies the value with memcpy, sized by the
// target.
bool isArrayTypedef(const Entry *type) {
    return type != nullptr && type->type == VEQTTypedefBE && type->u.decl.arrayDims != nullptr;
}

// Only methods the front end marked attribute, without nodata, named with a _get_ or _set_ prefix
// and not turned off by noget or noset.
bool isAccessor(Entry *m) {
    if (!has(m, "attribute") || has(m, "nodata"))
        return false;
    const char *n = nameOf(m);
    if (std::strncmp(n, "_get_", 5) == 0)
        return !has(m, "noget");
    if (std::strncmp(n, "_set_", 5) == 0)
        return !has(m, "noset");
    return false;
}

void writeAccessor(ClassState *s, Entry *m) {
    const char *k = s->className;
    // The attribute's name follows the five-character prefix, so "_get_size" gives "size".
    const char *a = nameOf(m) + 5;
    bool setter = std::strncmp(nameOf(m), "_set_", 5) == 0;
    char *prototype = veqtprefixedPrototypeNew(m, ",\n\t\t", 0, s->prefix);
    put(s, "VEQ_Scope %s{\n", prototype);
    veqtvqfree(prototype, nullptr);

    char *target;
    // Static data is reached through a pointer in the class data; instance data goes through
    // GetData, and when the class has both public and private data the public modifier picks the
    // sub-structure.
    if (has(m, "staticdata")) {
        target = veqtstringFmt("(*(%sClassData.%s))", k, a);
    } else {
        put(s, "    %sData *veqThis = %sGetData(veqSelf);\n", k, k);
        if (s->hasPublic && s->hasPrivate)
            target = veqtstringFmt(has(m, "public") ? "(veqThis->veqPublicData.%s)"
                                                    : "(veqThis->veqProtectedPrivateData.%s)",
                                   a);
        else
            target = veqtstringFmt("(veqThis->%s)", a);
    }
    if (usesIdlCallStyle(m))
        put(s, "    VEQ_IgnoreWarning(ev);\n");

    const char *dereference = "";
    const char *address = "";
    // indirect: the setter assigns through the argument and the getter returns the data's address.
    if (has(m, "indirect")) {
        dereference = "*";
        address = "&";
    } else if (setter) {
        Entry *first = m->u.method.args;
        Entry *declarator = m->u.method.group;
        if (declarator != nullptr && declarator->type != VEQTDataE)
            declarator = nullptr;
        Entry *valueType = first != nullptr ? veqtfindBaseEp(first->u.decl.typeEntry) : nullptr;
        if (isArrayTypedef(valueType)) {
            // The source is the argument, which bears the attribute's name.
            put(s, "\n    memcpy(%s, %s%s, sizeof(%s));\n}\n", target, "", a, target);
            veqtvqfree(target, nullptr);
            return;
        }
        bool pointer = declarator != nullptr && declarator->u.decl.stars != nullptr && declarator->u.decl.stars[0] != '\0';
        Entry *base = declarator != nullptr ? veqtfindBaseEp(declarator->u.decl.typeEntry) : valueType;
        if (!pointer && isStructLike(base))
            dereference = "*";
    }
    if (setter)
        put(s, "\n    %s = %s%s;\n}\n", target, dereference, a);
    else
        put(s, "\n    return %s %s;\n}\n", address, target);
    veqtvqfree(target, nullptr);
}

} // namespace

void writeAttributeFunctions(ClassState *s) {
    veqtfullComment(s->out, "Functions for attributes.");
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isAccessor(m))
            writeAccessor(s, m);
}

} // namespace veqih
