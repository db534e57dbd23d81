// The identifier strings of a class: one string per name the kernel must
// register (the class, its methods, metaclass, parents, direct-init
// classes, overrides and migrated methods) and the array of them, whose
// indices the method macros name.
#include "ih.h"

#include <cstring>

namespace veqih {
namespace {

// One identifier string; the entries of the array are written afterwards in
// the same order.
struct RegId {
    const char *name;     // the method name for the indexed kinds, else NULL
};

struct RegIds {
    ClassState *s;
    RegId *ids;
    int count;
    int room;
};

void addString(RegIds *r, const char *text, const char *kind, const char *indexedName) {
    if (r->count == r->room) {
        int room = r->room * 2 + 16;
        auto *grown = static_cast<RegId *>(veqtvqalloc(sizeof(RegId) * static_cast<size_t>(room), 1));
        if (r->count > 0)
            std::memcpy(grown, r->ids, sizeof(RegId) * static_cast<size_t>(r->count));
        veqtvqfree(r->ids, nullptr);
        r->ids = grown;
        r->room = room;
    }
    put(r->s, "static char %s%s%d[] = {\"%s\"}; /* %s */\n", "__veqC_Strings_", r->s->className, r->count, text, kind);
    r->ids[r->count++].name = indexedName;
}

void addScoped(RegIds *r, Entry *entry, const char *kind) {
    char *text = scopedText(entry);
    addString(r, text, kind, nullptr);
    veqtvqfree(text, nullptr);
}

bool isNamedMethod(Entry *m) {
    return m->type != VEQTOverrideMethodE && !isProcedure(m);
}

// A method the class migrates: a class modifier of its name whose value
// mentions "migrate" but not "override".
bool migrates(ClassState *s, Entry *m) {
    const char *value = valueOf(s->cls, nameOf(m));
    return value != nullptr && std::strstr(value, "migrate") != nullptr && std::strstr(value, "override") == nullptr;
}

} // namespace

void writeIdentifiers(ClassState *s) {
    RegIds r = {s, nullptr, 0, 0};
    segmentPragma(s, kSegConstant);
    addScoped(&r, s->cls, "class name");
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isNamedMethod(m))
            addString(&r, nameOf(m), "method name", nameOf(m));
    for (unsigned long i = 0; i < s->reintroduced._length; ++i) {
        Entry *m = s->reintroduced._buffer[i];
        if (m != nullptr && isNamedMethod(m))
            addString(&r, nameOf(m), "method name", nameOf(m));
    }
    if (s->metaClass != nullptr)
        addScoped(&r, s->metaClass, "explicit metaclass name");
    for (Mlist *base = s->cls->u.cls.bases; base != nullptr; base = base->next)
        if (Entry *parent = parentOf(base))
            addScoped(&r, parent, "parent name");
    // A name that matches no ancestor still gets its string, written as
    // given, so that every entry of the array names a string.
    if (veqtgetatt(s->cls, "directinitclasses") != nullptr) {
        for (unsigned long i = 0; i < s->directInit._length; ++i) {
            if (Entry *ancestor = directInitAncestor(s, i))
                addScoped(&r, ancestor, "directinitclass name");
            else
                addString(&r, s->directInit._buffer[i], "directinitclass name", nullptr);
        }
    }
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (m->type == VEQTOverrideMethodE && !isProcedure(m))
            addString(&r, nameOf(m), "overridden method name", nameOf(m));
    for (Mlist *node = s->cls->u.cls.methodList; node != nullptr; node = node->next)
        if (node->entry != nullptr && migrates(s, node->entry))
            addString(&r, nameOf(node->entry), "migrated method name", nameOf(node->entry));

    segmentPragma(s, kSegMetadata);
    put(s, "static char * __veqC_%s%s[] = {\n", s->className, "_regIdsArray");
    for (int i = 0; i < r.count; ++i) {
        if (i > 0)
            put(s, ",\n");
        if (r.ids[i].name != nullptr)
            put(s, "#ifndef __veqC_%s_regIds_%s\n#define __veqC_%s_regIds_%s %d\n#endif\n", s->className,
                r.ids[i].name, s->className, r.ids[i].name, i);
        put(s, "\t%s%s%d", "__veqC_Strings_", s->className, i);
    }
    put(s, "\n};\n\n");
    s->numRegIds = r.count;
    veqtvqfree(r.ids, nullptr);
}

} // namespace veqih
