// The class API shared with the C binding: the class-creation procedure
// (answering the metaclass), ClassData and CClassData, the introduced-data
// accessors and the class-object and method-token macros.
#include "xhemit.h"

#include <cstring>

namespace veqxh {

namespace {

void writeCreationProcedure(ClassFile *cf) {
    FILE *out = cf->out;
    veqtfullComment(out, "A function to create the %s class object...", cf->name);
    std::fprintf(out, "VEQEXTERN %s %s * VEQLINK %sNewClass(\n", cf->run->linkage, cf->metaName, cf->name);
    std::fputs("\t\tinteger4 majorVersion,\n\t\tinteger4 minorVersion);\n\n", out);
}

void writeClassStructures(ClassFile *cf) {
    FILE *out = cf->out;
    const char *k = cf->name;
    veqtfullComment(out, "%s", "The API 2 ClassData Structures...");
    if (std::strcmp(cf->metaName, "VEQClass") != 0)
        std::fprintf(out, "class %s;\n", cf->metaName);
    std::fprintf(out, "VEQEXTERN struct %sClassDataStructure {\n", k);
    std::fprintf(out, "\t%s *classObject;\n", cf->metaName);
    veqtemitClassDataTokens(out, cf->cls);
    std::fprintf(out, "} VEQDLINK %s %sClassData;\n", cf->run->linkage, k);
    std::fprintf(out, "VEQEXTERN struct %sCClassDataStructure {\n", k);
    std::fputs("\tveq3ClassDetailsPtr    parentMtab;\n", out);
    std::fputs("\tveqDToken              instanceDataToken;\n", out);
    std::fprintf(out, "} VEQDLINK %s %sCClassData;\n\n", cf->run->linkage, k);
}

// The data item of the class named so (interned names compare by pointer).
Entry *dataItem(Entry *cls, const char *name) {
    for (Entry *item = cls->u.cls.data; item != nullptr; item = item->u.decl.next)
        if (item->name == name || (item->name != nullptr && std::strcmp(item->name, name) == 0))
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

void writeDataAccess(ClassFile *cf, AttNode *names, const DataAccess &access) {
    if (names == nullptr)
        return;
    FILE *out = cf->out;
    const char *k = cf->name;
    veqtfullComment(out, "%s", access.comment);
    std::fputs("typedef struct {\n", out);
    bool first = true;
    for (AttNode *node = names; node != nullptr; node = node->next) {
        Entry *item = node->name != nullptr ? dataItem(cf->cls, node->name) : nullptr;
        if (item == nullptr)
            continue;
        std::fprintf(out, "%s%s", first ? "" : ";\n", orEmpty(item->u.decl.declText));
        first = false;
    }
    std::fprintf(out, ";\n} veqTPD_%s_%sData;\n", k, access.kind);
    std::fprintf(out, "typedef veqTPD_%s_%sData* VEQLINK veqTPD_%s_veqGet%sData(void*);\n", k, access.kind, k,
                 access.kind);
    std::fprintf(out, "typedef veqTPD_%s_veqGet%sData *veqTDD_%s_veqGet%sData;\n", k, access.kind, k,
                 access.kind);
    std::fprintf(out, "#define _VEQ%s_%s(obj) \\\n(((veqTDD_%s_veqGet%sData)(%sCClassData.%s))(obj))\n", access.macro, k,
                 k, access.kind, k, access.token);
}

void writeTokenMacros(ClassFile *cf) {
    FILE *out = cf->out;
    const char *k = cf->name;
    veqtfullComment(out, "%s", "Class Object and Method Token Macros");
    std::fprintf(out, "#define _VEQCLASS_%s ", k);
    std::fprintf(out, "(%sClassData.classObject)\n", k);
    veqtshortDefine(out, cf->cls, "_VEQCLASS_%s", k);
    std::fprintf(out, "#define %s_classObj _VEQCLASS_%s\n", k, k);
    std::fprintf(out, "#define _VEQMTOKEN_%s(method) ", k);
    std::fprintf(out, "((veqMToken)%sClassData.method)\n", k);
}

} // namespace

void writeClassData(ClassFile *cf) {
    writeCreationProcedure(cf);
    // Every class has the one class-data layout of ABI style 1.
    writeClassStructures(cf);
    ReleaseOrderHead *head = cf->cls->u.cls.releaseOrder;
    if (head != nullptr) {
        writeDataAccess(cf, head->publicDataNames, kPublic);
        writeDataAccess(cf, head->protectedDataNames, kProtected);
    }
    writeTokenMacros(cf);
}

} // namespace veqxh
