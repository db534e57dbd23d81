// The C++ wrapper class: its head over the parents' classes, the fixed
// members (new, delete, assignment, default and copy construction), the
// constructors made from initializers, and the wrappers of every method.
#include "xhemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqxh {

namespace {

bool isRoot(const ClassFile *cf) {
    return std::strcmp(cf->name, "VEQObject") == 0;
}

void writeHead(ClassFile *cf) {
    FILE *out = cf->out;
    veqtfullComment(out, "-- The C++ Wrapper Class for %s\n", cf->name);
    if (isRoot(cf)) {
        vequputs("// special veqclass api for use in VEQObject.xh\n", out);
        vequputs("#include \"veqcls.api\"\n", out);
    }
    if (cf->cls->u.cls.bases != nullptr) {
        // One base class only: every parent shares an ancestor (VEQObject at
        // least), and a second base would place its empty part one byte
        // into the object, so that a pointer converted to it would not be
        // the object's address.
        vequputf(out, "class %s :", cf->name);
        if (cf->cxxBase != nullptr)
            vequputf(out, " public %s", orEmpty(veqtpclsname(cf->cxxBase)));
        vequputs("\n{", out);
    } else if (isRoot(cf)) {
        vequputs("\nclass VEQObject\n{", out);
    } else {
        vequputf(out, "\nclass %s : public VEQObject\n{", cf->name);
    }
    writeComment(out, cf->cls->comment);
    vequputs("public:\n\n", out);
}

void writeFixedMembers(ClassFile *cf) {
    FILE *out = cf->out;
    const char *k = cf->name;
    const char *m = cf->parentMtab;
    vequputf(out,
             "// %s::new creates the class object if necessary, and then uses\n"
             "// veqNewNoInit to allocate memory and create the object.\n"
             "// Initialization is in ctors.\n",
             k);
    vequputs("void *operator new(size_t)\n{\n", out);
    vequputf(out, "   if (!_%s) %sNewClass(%s_MajorVersion,%s_MinorVersion);\n", k, k, k, k);
    vequputs("   return (void*)\n", out);
    vequputs("   (((veqTD_VEQClass_veqNewNoInit)(VEQClassClassData.veqNewNoInit))\n", out);
    vequputf(out, "         ((VEQClass *)((void*)_%s)));\n", k);
    vequputs("}\n\n", out);
    vequputf(out, "// %s::delete uses veqFree.\n", k);
    vequputs("void operator delete(void * obj)\n{\n   if (obj && *(void**)obj)\n      ((VEQObject*)obj)->veqFree();\n"
               "}\n\n",
               out);
    vequputf(out, "%s& operator=(%s& fromObj)\n", k, k);
    vequputs("{\n", out);
    vequputs("   this->veqDefaultAssign(0,(VEQObject*)((void*)&fromObj));\n", out);
    vequputs("   return *this;\n", out);
    vequputs("}\n\n", out);
    vequputf(out, "%s()\n", k);
    vequputs("{\n", out);
    if (!isRoot(cf))
        vequputf(out,
                 "   if (*(void**)this != %s->mtab)\n      return;\n"
                 "   ((VEQObject*)((void*)this))->veqDefaultInit(0);\n",
                 m);
    vequputs("}\n\n", out);
    vequputf(out, "%s(%s* fromObj)\n", k, k);
    vequputs("{\n", out);
    if (!isRoot(cf))
        vequputf(out,
                 "   if (*(void**)this != %s->mtab)\n      return;\n"
                 "   ((VEQObject*)((void*)this))->veqDefaultCopyInit(0,((VEQObject*)((void*)fromObj)));\n",
                 m);
    vequputs("}\n\n", out);
}

bool fromRoot(Entry *m) {
    if (!isOverrideMethod(m))
        return false;
    Entry *owner = m->u.method.ownerClass;
    return owner != nullptr && owner->name != nullptr && std::strcmp(owner->name, "VEQObject") == 0;
}

// A constructor that creates the object through the initializer j: it
// takes j's arguments after the control argument (and the Environment).
void writeConstructor(ClassFile *cf, Entry *j) {
    FILE *out = cf->out;
    bool idl = usesIdlCallStyle(j) != 0;
    char *prototype = veqtfullPrototypeNew(j, ",", 1);
    const char *ctrl = std::strstr(prototype, "veqInitCtrl*");
    if (ctrl == nullptr)
        ctrl = std::strstr(prototype, "veq3InitCtrl*");
    if (ctrl == nullptr) {
        veqtvqfree(prototype, nullptr);
        return;
    }
    const char *n = orEmpty(j->name);
    if (const char *comma = std::strchr(ctrl, ',')) {
        char *names = veqtshortArgListNew(j, ",", 0, 0);
        const char *first = std::strchr(names, ',');
        vequputf(out, "%s(%s%s ", cf->name, idl ? "Environment *ev," : "", comma + 1);
        vequputs("\n{\n", out);
        vequputf(out, "   %s(%s0,%s);\n}\n\n", n, idl ? "ev," : "", first != nullptr ? first + 1 : "");
        veqtvqfree(names, nullptr);
    } else {
        // The checks refuse such an initializer outside the IDL call style.
        vequputf(out, "%s(Environment *ev) ", cf->name);
        vequputs("\n{\n", out);
        vequputf(out, "   %s(ev,0);\n}\n\n", n);
    }
    veqtvqfree(prototype, nullptr);
}

void writeConstructors(ClassFile *cf) {
    if (isRoot(cf))
        return;
    for (Entry *m = cf->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isInitOrAssignMethod(m) && !fromRoot(m))
            writeConstructor(cf, m);
}

// The parents after the first, which the C++ class does not derive from:
// the object itself, seen as each of them.
void writeLaterParentConversions(ClassFile *cf) {
    if (!cf->laterParents)
        return;
    vequputs("// The parents after the first are reached through these conversions.\n", cf->out);
    for (Mlist *base = cf->cls->u.cls.bases; base != nullptr; base = base->next) {
        Entry *b = base->entry;
        if (b == cf->cxxBase || !isCxxParent(cf, b))
            continue;
        const char *p = orEmpty(veqtpclsname(b));
        vequputf(cf->out, "%s *veqAs_%s()\n{\n   return (%s*)(void*)this;\n}\n\n", p, p, p);
    }
}

void writeWrappers(ClassFile *cf) {
    for (Entry *m = cf->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (m->type == VEQTNewMethodE && has(m, "class") == (veqtmeta != 0))
            writeWrapper(cf, m, nullptr);
    for (unsigned long i = 0; i < cf->reintroduced._length; ++i)
        if (Entry *m = cf->reintroduced._buffer[i])
            writeWrapper(cf, m, nullptr);
    bool first = true;
    for (InheritedMethodNode *node = cf->inherited; node != nullptr; node = node->next) {
        if (!getsWrapper(cf, node))
            continue;
        if (first)
            veqtfullComment(cf->out, "%s", "Reintroduce inherited methods");
        first = false;
        writeWrapper(cf, node->method, orEmpty(node->ownerName));
    }
}

} // namespace

void writeWrapperClass(ClassFile *cf) {
    writeHead(cf);
    writeFixedMembers(cf);
    writeConstructors(cf);
    writeLaterParentConversions(cf);
    writeWrappers(cf);
    vequputf(cf->out, "\n\n};   /* %s */\n\n\n", cf->name);
}

} // namespace veqxh
