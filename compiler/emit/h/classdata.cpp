// The class-creation procedure, the ClassData and CClassData structures
// (tokens in release order; the va_list stubs' procedure slots) and the
// typedefs and macros that reach a class's public and protected data.
#include "hemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqh {

namespace {

// The release order of a class: the head and the later nodes share the
// shape {name, entry, next}; the walk stops at a node with neither.
template <typename Visit> void eachReleaseNode(Entry *cls, Visit visit) {
    ReleaseOrderHead *head = cls->u.cls.releaseOrder;
    if (head == nullptr)
        return;
    char *name = head->name;
    Entry *entry = head->entry;
    AttNode *next = head->next;
    while (name != nullptr || entry != nullptr) {
        visit(name, entry);
        if (next == nullptr)
            return;
        name = next->name;
        entry = reinterpret_cast<Entry *>(next->value);
        next = next->next;
    }
}

Entry *reintroducedNamed(const VEQTEntrySequence &r, const char *name) {
    for (unsigned long i = 0; i < r._length; ++i) {
        Entry *m = r._buffer[i];
        if (m != nullptr && m->name != nullptr && std::strcmp(m->name, name) == 0)
            return m;
    }
    return nullptr;
}

void writeCreationProcedure(ClassFile *cf) {
    FILE *out = cf->out;
    veqtfullComment(out, "%s", "Declare the class creation procedure");
    vequputf(out,
             "VEQEXTERN %s VEQClass %s VEQLINK %sNewClass(integer4 veqtmajorVersion,\n"
             "\t\tinteger4 veqtminorVersion);\n",
             cf->run->linkage, starText(), cf->name);
    if (veqtgetgatt("kruc") != nullptr)
        vequputf(out, "#pragma linkage(%sNewClass, system)\n", cf->name);
}

// The procedure slots that the vararg stubs' callers find in CClassData.
void writeVaSlots(ClassFile *cf) {
    eachReleaseNode(cf->cls, [cf](const char *name, Entry *entry) {
        if (name == nullptr)
            return;
        if (entry != nullptr) {
            if (has(entry, "class") == (veqtmeta != 0) && isMethodEntry(entry) && entry->u.method.isVaList)
                vequputf(cf->out, "\tveqMethodProc *%s;\n", orEmpty(entry->name));
            return;
        }
        Entry *m = reintroducedNamed(cf->reintroduced, name);
        if (isMethodEntry(m) && m->u.method.isVaList)
            vequputf(cf->out, "\tveqMethodProc *%s;\n", orEmpty(m->name));
    });
}

void writeClassStructures(ClassFile *cf) {
    FILE *out = cf->out;
    const char *k = cf->name;
    veqtfullComment(out, "%s", "Declare the ABI 2 ClassData structure");
    vequputf(out, "VEQEXTERN struct %sClassDataStructure {\n", k);
    vequputf(out, "\tVEQClass %sclassObject;\n", starText());
    veqtemitClassDataTokens(out, cf->cls);
    vequputf(out, "} %s VEQDLINK %sClassData;\n", cf->run->linkage, k);
    veqtfullComment(out, "%s", "Declare the ABI 2 CClassData structure");
    vequputf(out, "VEQEXTERN struct %sCClassDataStructure {\n", k);
    vequputs("\tveqMethodTabs parentMtab;\n", out);
    vequputs("\tveqDToken instanceDataToken;\n", out);
    writeVaSlots(cf);
    vequputf(out, "} %s VEQDLINK %sCClassData;\n", cf->run->linkage, k);
}

} // namespace

void writeClassData(ClassFile *cf) {
    writeCreationProcedure(cf);
    // Every class has the one class-data layout of ABI style 1.
    writeClassStructures(cf);
    veqemitWriteIntroducedData(cf->out, cf->cls, cf->name);
}

} // namespace veqh
