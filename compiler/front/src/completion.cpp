// Class completion after parsing: every class gets its file-stem modifier,
// its instance-data statements flattened into a chain of data items, and
// its attribute data items in front of them.
#include "front.h"

#include <cstring>

namespace veqfront {

namespace {

// The path's last component without its extension.
char *stemOf(const char *path) {
    const char *start = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            start = p + 1;
    const char *dot = std::strrchr(start, '.');
    size_t length = dot != nullptr ? static_cast<size_t>(dot - start) : std::strlen(start);
    auto *stem = static_cast<char *>(veqtvqalloc(length + 1, 0));
    std::memcpy(stem, start, length);
    stem[length] = '\0';
    char *interned = intern(stem);
    veqtvqfree(stem, nullptr);
    return interned;
}

void addFileStem(Entry *cls) {
    const char *name = veqtext[9];
    if (name == nullptr || veqtgetap(cls->modifiers, name) != nullptr)
        return;
    const char *path = cls->u.cls.fileStem != nullptr ? cls->u.cls.fileStem : lex.currentFile;
    veqtattjoin(&cls->modifiers, veqtattalloc(veqtstab->arena, name, stemOf(path)));
}

// The statements linked through nextStatement become their declarators in order.
void flattenData(Entry *cls) {
    Entry *statement = cls->u.cls.data;
    if (statement == nullptr || (statement->type != VEQTTyDclE && statement->type != VEQTTypedefE))
        return;
    Entry *head = nullptr;
    Entry *tail = nullptr;
    for (; statement != nullptr; statement = statement->u.tydcl.nextStatement) {
        Entry *type = statement->u.tydcl.baseType;
        for (Mlist *d = statement->u.tydcl.declarators; d != nullptr; d = d->next) {
            Entry *item = d->entry;
            if (item == nullptr)
                continue;
            veqtsetTypeDefn(type, item, item->u.decl.stars, item);
            item->u.decl.next = nullptr;
            if (tail == nullptr)
                head = item;
            else
                tail->u.decl.next = item;
            tail = item;
        }
    }
    cls->u.cls.data = head;
}

} // namespace

void completeClasses(Stab *table) {
    // Gathered first: completion must not run inside the table's one iteration.
    Mlist *classes = nullptr;
    Mlist **end = &classes;
    for (auto *e = static_cast<Entry *>(veqtstabFirst(table, nullptr)); e != nullptr;
         e = static_cast<Entry *>(veqtstabNext(table, nullptr)))
        if (e->type == VEQTClassE) {
            *end = veqtallocMlist(e);
            end = &(*end)->next;
        }
    for (Mlist *node = classes; node != nullptr; node = node->next) {
        Entry *cls = node->entry;
        addFileStem(cls);
        flattenData(cls);
        completeAccessors(cls, 1);
    }
    veqtfreeMlist(classes);
}

} // namespace veqfront
