// The class API shared with the C binding: the class-creation procedure
// (answering the metaclass), ClassData and CClassData, the introduced-data
// accessors and the class-object and method-token macros.
#include "xhemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqxh {

namespace {

void writeCreationProcedure(ClassFile *cf) {
    FILE *out = cf->out;
    veqtfullComment(out, "A function to create the %s class object...", cf->name);
    vequputf(out, "VEQEXTERN %s %s * VEQLINK %sNewClass(\n", cf->run->linkage, cf->metaName, cf->name);
    vequputs("\t\tinteger4 majorVersion,\n\t\tinteger4 minorVersion);\n\n", out);
}

void writeClassStructures(ClassFile *cf) {
    FILE *out = cf->out;
    const char *k = cf->name;
    veqtfullComment(out, "%s", "The API 2 ClassData Structures...");
    if (std::strcmp(cf->metaName, "VEQClass") != 0)
        vequputf(out, "class %s;\n", cf->metaName);
    vequputf(out, "VEQEXTERN struct %sClassDataStructure {\n", k);
    vequputf(out, "\t%s *classObject;\n", cf->metaName);
    veqtemitClassDataTokens(out, cf->cls);
    vequputf(out, "} VEQDLINK %s %sClassData;\n", cf->run->linkage, k);
    vequputf(out, "VEQEXTERN struct %sCClassDataStructure {\n", k);
    vequputs("\tveq3ClassDetailsPtr    parentMtab;\n", out);
    vequputs("\tveqDToken              instanceDataToken;\n", out);
    vequputf(out, "} VEQDLINK %s %sCClassData;\n\n", cf->run->linkage, k);
}

void writeTokenMacros(ClassFile *cf) {
    FILE *out = cf->out;
    const char *k = cf->name;
    veqtfullComment(out, "%s", "Class Object and Method Token Macros");
    vequputf(out, "#define _VEQCLASS_%s ", k);
    vequputf(out, "(%sClassData.classObject)\n", k);
    veqtshortDefine(out, cf->cls, "_VEQCLASS_%s", k);
    vequputf(out, "#define %s_classObj _VEQCLASS_%s\n", k, k);
    vequputf(out, "#define _VEQMTOKEN_%s(method) ", k);
    vequputf(out, "((veqMToken)%sClassData.method)\n", k);
}

} // namespace

void writeClassData(ClassFile *cf) {
    writeCreationProcedure(cf);
    // Every class has the one class-data layout of ABI style 1.
    writeClassStructures(cf);
    veqemitWriteIntroducedData(cf->out, cf->cls, cf->name);
    writeTokenMacros(cf);
}

} // namespace veqxh
