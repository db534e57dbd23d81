// Test-only emitter plug-in "dump": on the begin call it lists every entry of
// the symbol table (type, scoped name, line, flags, modifiers, comment), the
// global definitions, the emit-types list and the pragma modifiers; each
// entry call prints the entry handed to it. With the global modifier
// dumpfail it also writes an emit file ".fail" and counts an error.
#include "veqc.h"

#include <cstdio>
#include <cstring>

namespace {

// An entry's name; a typedef statement is shown by its first declarator.
const char *shownName(const Entry *e) {
    if (e == nullptr)
        return "(none)";
    if (e->name == nullptr && (e->type == VEQTTypedefE || e->type == VEQTTyDclE) && e->u.tydcl.declarators != nullptr)
        return e->u.tydcl.declarators->entry->name;
    return e->name != nullptr ? e->name : "(anonymous)";
}

void printText(const char *text) {
    std::putchar('"');
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            std::fputs("\\n", stdout);
        else if (*p == '\1')
            std::fputs("\\1", stdout);
        else
            std::putchar(*p);
    }
    std::putchar('"');
}

void printName(const Entry *e) {
    if (e->scopedName == nullptr) {
        std::fputs(e->name != nullptr ? e->name : "(anonymous)", stdout);
        return;
    }
    for (int i = 0; e->scopedName[i] != nullptr; ++i)
        std::printf("%s%s", i > 0 ? "::" : "", e->scopedName[i]);
}

void printModifiers(const AttNode *m) {
    if (m == nullptr)
        return;
    std::fputs(" mods={", stdout);
    for (; m != nullptr; m = m->next) {
        std::fputs(m->name, stdout);
        if (m->value != nullptr) {
            std::putchar('=');
            printText(m->value);
        }
        if (m->next != nullptr)
            std::putchar(',');
    }
    std::putchar('}');
}

void printEntry(const Entry *e) {
    const char *type = veqttype(e->type);
    std::printf("%s ", type != nullptr ? type : "?");
    printName(e);
    std::printf(" line=%u", e->line);
    if (e->referenceOnly)
        std::fputs(" ref", stdout);
    if (e->type == VEQTClassE) {
        if (e->u.cls.forwardOnly)
            std::fputs(" fwd", stdout);
        if (e->u.cls.fileStem != nullptr)
            std::printf(" stem=%s", e->u.cls.fileStem);
        for (const Mlist *b = e->u.cls.bases; b != nullptr; b = b->next)
            std::printf(" base=%s", b->entry->name);
        for (const Entry *m = e->u.cls.methods; m != nullptr; m = m->u.method.next)
            std::printf(" method=%s", m->name);
        for (const Mlist *n = e->u.cls.nested; n != nullptr; n = n->next)
            std::printf(" nested=%s", shownName(n->entry));
    }
    if (e->type == VEQTModuleE) {
        for (const Mlist *n = e->u.module.contents; n != nullptr; n = n->next)
            std::printf(" contains=%s", shownName(n->entry));
    }
    printModifiers(e->modifiers);
    if (e->comment != nullptr) {
        std::fputs(" comment=", stdout);
        printText(e->comment);
    }
    std::putchar('\n');
}

void printList(const char *title, const Mlist *list) {
    std::printf("%s:", title);
    for (; list != nullptr; list = list->next)
        std::printf(" %s", shownName(list->entry));
    std::putchar('\n');
}

void dumpTable(Stab *table) {
    for (auto *e = static_cast<Entry *>(veqtstabFirst(table, nullptr)); e != nullptr;
         e = static_cast<Entry *>(veqtstabNext(table, nullptr)))
        printEntry(e);
    printList("globals", veqtglbdefs);
    printList("emittypes", veqtg_f.mainFileDefs);
    std::fputs("pragmas:", stdout);
    for (const AttNode *m = veqtg_f.pragmaModifiers; m != nullptr; m = m->next)
        std::printf(" %s=\"%s\"", m->name, m->value != nullptr ? m->value : "");
    std::putchar('\n');
}

} // namespace

extern "C" FILE *emitVL(char *base, Entry *entry, Stab *table) {
    switch (entry->type) {
    case VEQTEmitBeginE:
        dumpTable(table);
        return nullptr;
    case VEQTEmitEndE:
        std::fputs("end\n", stdout);
        std::fflush(stdout);
        return nullptr;
    default:
        break;
    }
    std::printf("emit: %s %s\n", veqttype(entry->type), entry->name != nullptr ? entry->name : "(globals)");
    if (veqtgetgatt("dumpfail") == nullptr)
        return nullptr;
    FILE *out = veqtopenEmitFileVL(base, "fail");
    std::fputs("written by the dump plug-in\n", out);
    veqterror(veqtfilePath, 0, "the dump plug-in was asked to fail\n");
    return out;
}
