// Test-only emitter plug-in "dump": on the begin call it lists every entry of
// the symbol table (type, scoped name, line, flags, modifiers, comment, and
// on a second line the fields of its kind), the
// global definitions, the emit-types list and the pragma modifiers; each
// entry call prints the entry handed to it. With the global modifier
// dumpfail it also writes an emit file ".fail" and counts an error.
#include "veqc.h"
#include "veqttypes.h"

#include <cstdio>
#include <cstring>

namespace {

// An entry's name; a typedef statement is shown by its first declarator.
const char *shownName(const Entry *e) {
    // A null entry, such as a missing declarator target, prints as "(none)".
    if (e == nullptr)
        return "(none)";
    // A typedef statement has no name of its own, so it is shown by the name of its first
    // declarator when it has one.
    if (e->name == nullptr && (e->type == VEQTTypedefE || e->type == VEQTTyDclE) && e->u.tydcl.declarators != nullptr)
        return e->u.tydcl.declarators->entry->name;
    // Any other unnamed entry prints as "(anonymous)".
    return e->name != nullptr ? e->name : "(anonymous)";
}

// Writes text in double quotes, escaping only newlines and the byte 1; every other character, a
// quote included, is written as it is.
void printText(const char *text) {
    std::putchar('"');
    // Stops at the terminating zero, so text must not be null; printField checks that before
    // calling.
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

// With no scoped name the plain name is shown; otherwise the null-terminated parts are joined by
// "::", so the parts Shapes and Shape print as Shapes::Shape.
void printName(const Entry *e) {
    if (e->scopedName == nullptr) {
        std::fputs(e->name != nullptr ? e->name : "(anonymous)", stdout);
        return;
    }
    for (int i = 0; e->scopedName[i] != nullptr; ++i)
        std::printf("%s%s", i > 0 ? "::" : "", e->scopedName[i]);
}

// Writes nothing for an empty list; otherwise " mods={a=\"x\",b}", where a modifier without a
// value shows only its name, as the filestem and functionprefix modifiers of the tests show.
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

// Null prints "-", the same mark printReleaseName uses for a name with no entry.
const char *typeName(const Entry *e) {
    if (e == nullptr)
        return "-";
    if (e->name == nullptr)
        return "(anonymous)";
    // A name starting with '/' and at least VEQT_SEQ_PREFIX_LENGTH characters long is shown
    // without that prefix.
    if (e->name[0] == '/' && std::strlen(e->name) >= VEQT_SEQ_PREFIX_LENGTH)
        return e->name + VEQT_SEQ_PREFIX_LENGTH;
    return e->name;
}

// A null field is left out entirely, so optional texts only appear when set.
void printField(const char *label, const char *text) {
    if (text == nullptr)
        return;
    std::printf(" %s=", label);
    printText(text);
}

// Names are joined by commas with no spaces, as in "private=sides,name,cache".
void printNames(const char *label, const AttNode *list) {
    if (list == nullptr)
        return;
    std::printf(" %s=", label);
    for (; list != nullptr; list = list->next)
        std::printf("%s%s", list->name, list->next != nullptr ? "," : "");
}

void printDeclarator(const Entry *e) {
    const VEQTDeclaratorFields &d = e->u.decl;
    std::printf("  declarator type=%s", typeName(d.typeEntry));
    // A string type also shows its bound in angle brackets.
    if (d.typeEntry != nullptr && d.typeEntry->type == VEQTStringE)
        std::printf("<%ld>", d.typeEntry->u.str.bound);
    printField("stars", d.stars);
    printField("array", d.arrayText);
    printField("decl", d.declText);
    printField("typetext", d.typeText);
    // A direction of 0 is left out; any other is shown as its number.
    if (d.direction != 0)
        std::printf(" dir=%u", d.direction);
    if (d.selfReference)
        std::fputs(" self", stdout);
    if (d.isVaList)
        std::fputs(" valist", stdout);
    std::putchar('\n');
}

// Prints the method's detail line: declaration text, argument count, flags, owning class, group,
// overridden owner, raised exceptions and contexts.
void printMethod(const Entry *e) {
    const VEQTMethodFields &m = e->u.method;
    std::fputs("  method", stdout);
    printField("decl", m.declText);
    std::printf(" args=%u", m.argCount);
    if (m.oneway)
        std::fputs(" oneway", stdout);
    if (m.isVaList)
        std::fputs(" valist", stdout);
    if (m.isPrivate)
        std::fputs(" private", stdout);
    std::printf(" owner=%s group=%s", typeName(m.ownerClass), typeName(m.group));
    // For an override this names the class that owns the overridden method, not the method itself.
    if (m.overridden != nullptr)
        std::printf(" overridden=%s", typeName(m.overridden->u.method.ownerClass));
    for (const Mlist *r = m.raises; r != nullptr; r = r->next)
        std::printf(" raises=%s", typeName(r->entry));
    // contexts is a null-terminated array and may itself be null.
    for (int i = 0; m.contexts != nullptr && m.contexts[i] != nullptr; ++i)
        std::printf(" context=%s", m.contexts[i]);
    std::putchar('\n');
}

// A release-order name and the type of its entry; a data item also shows its declaration.
void printReleaseName(const char *name, const Entry *entry) {
    // A name with no entry prints as "name:-", as the release orders of the tests show for
    // unresolved names.
    std::printf("%s:%s", name != nullptr ? name : "(none)", entry != nullptr ? veqttype(entry->type) : "-");
    if (entry != nullptr && entry->type == VEQTDataE && entry->u.decl.declText != nullptr)
        std::printf("(%s)", entry->u.decl.declText);
}

// Prints the class line: method count, data declarations, release order with its access lists,
// passthrus, metaclass, parents and metaclass-for.
void printClass(const Entry *e) {
    const VEQTClassFields &c = e->u.cls;
    std::printf("  class methodcount=%u", c.methodCount);
    for (const Entry *d = c.data; d != nullptr; d = d->u.decl.next)
        printField("data", d->u.decl.declText != nullptr ? d->u.decl.declText : d->name);
    // The head of the release order carries its first name and entry itself and is printed only
    // when one of them is set; each further node follows after a comma.
    if (const ReleaseOrderHead *h = c.releaseOrder) {
        std::fputs(" release=", stdout);
        if (h->name != nullptr || h->entry != nullptr)
            printReleaseName(h->name, h->entry);
        for (const AttNode *n = h->next; n != nullptr; n = n->next) {
            std::putchar(',');
            // A release-order node keeps its entry in its value field, which is read back as an
            // entry pointer here.
            printReleaseName(n->name, reinterpret_cast<const Entry *>(n->value));
        }
        printNames("static", h->staticDataNames);
        printNames("protected", h->protectedDataNames);
        printNames("public", h->publicDataNames);
        printNames("private", h->privateDataNames);
    }
    for (const Entry *p = c.passthrus; p != nullptr; p = p->u.passthru.nextPassthru)
        std::printf(" passthru=%s", p->name);
    if (c.meta != nullptr)
        std::printf(" meta=%s", typeName(c.meta));
    // Parents are listed only when the class has a first base; each base entry names its parent
    // class.
    for (const Mlist *b = c.firstBase != nullptr ? c.bases : nullptr; b != nullptr; b = b->next)
        std::printf(" parent=%s", typeName(b->entry->u.base.parentClass));
    if (c.metaFor != nullptr)
        std::printf(" metafor=%s", typeName(c.metaFor));
    std::putchar('\n');
}

// For each member statement prints every declarator name, marking one that refers to its own type
// with "(self)".
void printMembers(const Mlist *statements) {
    for (; statements != nullptr; statements = statements->next)
        for (const Mlist *d = statements->entry->u.tydcl.declarators; d != nullptr; d = d->next)
            std::printf(" %s%s", d->entry->name, d->entry->u.decl.selfReference ? "(self)" : "");
}

// A second line with the fields of the entry's kind, when it has any.
void printDetails(const Entry *e) {
    // Kinds not listed in this switch get no second line.
    switch (e->type) {
    case VEQTConstE: {
        const VEQTConstFields &c = e->u.cnst;
        std::printf("  const type=%s kind=%s", typeName(c.typeEntry), veqttype(c.literalKind));
        printField("text", c.valueText);
        // Floating kinds show their value as text; every other kind shows the low 32 bits as an
        // unsigned word, so -2 prints as 4294967294.
        if (c.literalKind == VEQTFloatBE || c.literalKind == VEQTDoubleBE)
            printField("value", reinterpret_cast<const char *>(c.intValue));
        else
            std::printf(" word=%lu", static_cast<unsigned long>(static_cast<uint32_t>(c.intValue)));
        std::putchar('\n');
        break;
    }
    case VEQTEnumBE:
        std::printf("  enumerator value=%u enum=%s\n", e->u.enumerator.value, typeName(e->u.enumerator.enumEntry));
        break;
    case VEQTDataE:
    case VEQTArgumentE:
    case VEQTTypedefBE:
    case VEQTVoidPtrBE:
        printDeclarator(e);
        break;
    case VEQTNewMethodE:
    case VEQTOverrideMethodE:
    case VEQTOverriddenMethodE:
        printMethod(e);
        break;
    case VEQTClassE:
        printClass(e);
        break;
    case VEQTStructE:
        std::printf("  struct%s members:", e->u.strct.isException ? " exception" : "");
        printMembers(e->u.strct.members);
        std::putchar('\n');
        break;
    case VEQTUnionE:
        std::printf("  union switch=%s", typeName(e->u.unn.switchType));
        // Each case prints as "case[l1|l2]type:declarator", the labels in brackets separated by
        // "|", and "-" when there is no declarator.
        for (const VEQTCaseNode *n = e->u.unn.cases; n != nullptr; n = n->next) {
            std::fputs(" case", stdout);
            for (const VEQTCaseLabel *l = n->unionCase->labels; l != nullptr; l = l->next)
                std::printf("%s%s", l == n->unionCase->labels ? "[" : "|", l->label);
            const Entry *d = n->unionCase->declarator;
            std::printf("]%s:%s%s", typeName(n->unionCase->typeEntry), d != nullptr ? d->name : "-",
                        d != nullptr && d->u.decl.selfReference ? "(self)" : "");
        }
        std::putchar('\n');
        break;
    case VEQTSequenceE:
        std::printf("  sequence element=%s bound=%ld\n", typeName(e->u.seq.elementType), e->u.seq.bound);
        break;
    default:
        break;
    }
}

// Writes the entry's first line (type, scoped name, line, flags, class or module lists, modifiers,
// comment) and then its detail line.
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
    printDetails(e);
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

// The begin call dumps the whole table and the end call prints "end"; neither opens a file, so
// both return null.
extern "C" FILE *emitVL(char *base, Entry *entry, Stab *table) {
    switch (entry->type) {
    case VEQTEmitBeginE:
        dumpTable(table);
        return nullptr;
    case VEQTEmitEndE:
        std::fputs("end\n", stdout);
        // Flushes so everything printed so far reaches the output at the end call.
        std::fflush(stdout);
        return nullptr;
    default:
        break;
    }
    // Every other entry prints one "emit:" line; an entry without a name shows "(globals)".
    std::printf("emit: %s %s\n", veqttype(entry->type), entry->name != nullptr ? entry->name : "(globals)");
    // Without the global modifier dumpfail nothing more is done and no file is returned.
    if (veqtgetgatt("dumpfail") == nullptr)
        return nullptr;
    // Opens the emit file with the extension "fail", writes one line, counts one error through
    // veqterror and hands the open file to the caller, which this function does not close.
    FILE *out = veqtopenEmitFileVL(base, "fail");
    std::fputs("written by the dump plug-in\n", out);
    veqterror(veqtfilePath, 0, "the dump plug-in was asked to fail\n");
    return out;
}
