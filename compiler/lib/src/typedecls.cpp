// C and C++ declarations of the IDL types of a definition list: typedefs,
// structs, unions with their discriminators, enums as unsigned longs with a
// macro per enumerator, sequences as counted buffers, constants and
// exception names as macros, forward classes and include lines for types
// from other files. Every binding emitter writes its types through here.
#include "typedecls.h"
#include "internal.h"
#include "vequputf.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

using veqcimpl::withoutSeqPrefix;

// Size of every local type and name buffer handed to the veqt naming helpers.
constexpr size_t kSize = VEQT_TYPETEXT_SIZE;

// What a writer leaves behind: a whole statement (or nothing), or a
// declaration that its caller ends with a separator.
enum class Result { Complete, Open };

// A modifier counts as present whenever veqtgetatt finds it on the entry, whatever its value.
bool hasModifier(Entry *e, const char *name) {
    return veqtgetatt(e, name) != nullptr;
}

bool hasText(const char *text) {
    return text != nullptr && *text != '\0';
}

bool isOneOf(int type, std::initializer_list<int> types) {
    for (int t : types)
        if (t == type) return true;
    return false;
}

const char *nameOf(Entry *e, char *buffer) {
    return veqtepname(e, buffer, 0);
}

Result typeWriter(FILE *out, Entry *e, bool typedefFlag);
void listWriter(FILE *out, Entry *parent, Mlist *list, const char *separator, bool lastOpen);

// Ends an open declaration with the separator, then the entry's own comment if it has one, then a
// newline.
void endDeclaration(FILE *out, Entry *e, const char *separator) {
    vequputs(separator, out);
    if (e->comment != nullptr) veqtoidlComment(out, 0, 0, 'c', e->comment);
    vequputs("\n", out);
}

void writeComment(FILE *out, Entry *e) {
    if (e != nullptr && e->comment != nullptr) veqtoidlComment(out, 0, 0, 'c', e->comment);
}

// "<type> <name><bounds>" of a declarator. A struct or union stands here for
// a member statement of its own body (a member that points to the struct
// being declared): it is named with its tag.
void declaratorWriter(FILE *out, Entry *e, bool qualified) {
    char typeBuffer[kSize];
    char nameBuffer[kSize];
    // Example: a member that points back to struct Node is written as "struct Node " ahead of its
    // declarators.
    if (isOneOf(e->type, {VEQTStructE, VEQTStructPE, VEQTUnionE, VEQTUnionPE, VEQTUnionSE})) {
        vequputf(out, "struct %s ", veqtepname(e, nameBuffer, 1));
        return;
    }
    const char *type = "";
    // Data entries, and declarators without a type entry, take their stars text alone as the type;
    // others build it from the type entry and the stars.
    if (e->type != VEQTDataE && e->u.decl.typeEntry != nullptr)
        type = veqteptotype(e->u.decl.typeEntry, e->u.decl.stars, typeBuffer);
    else if (e->u.decl.stars != nullptr)
        type = e->u.decl.stars;
    // A qualified name comes from veqtepname; otherwise the entry's own name is used with its
    // sequence prefix removed. Any array bounds follow the name.
    const char *name = qualified ? veqtepname(e, nameBuffer, 1) : withoutSeqPrefix(e->name);
    vequputf(out, "%s %s%s", type, name, e->u.decl.arrayText != nullptr ? e->u.decl.arrayText : "");
}

void typedefLineWriter(FILE *out, Entry *declarator, Entry *base, bool qualified) {
    char typeBuffer[kSize];
    char nameBuffer[kSize];
    const char *type = veqteptotype(base, declarator->u.decl.stars, typeBuffer);
    const char *name = qualified ? veqtepname(declarator, nameBuffer, 1) : withoutSeqPrefix(declarator->name);
    vequputf(out, "typedef %s %s%s;\n", type, name,
             declarator->u.decl.arrayText != nullptr ? declarator->u.decl.arrayText : "");
}

// Example: an enumerator of value 2 gives "#define <macro> 2UL". The macro is built from the
// scoped name through veqtsatos with "_" when the enumerator has one, else from its bare name.
void enumWriter(FILE *out, Entry *e, bool typedefFlag) {
    char nameBuffer[kSize];
    vequputf(out, "%sunsigned long %s;", typedefFlag ? "typedef " : "", nameOf(e, nameBuffer));
    writeComment(out, e);
    vequputs("\n", out);
    for (Mlist *node = e->u.enm.enumerators; node != nullptr; node = node->next) {
        Entry *enumerator = node->entry;
        if (enumerator == nullptr) continue;
        char macro[kSize];
        if (enumerator->scopedName != nullptr)
            veqtsatos(enumerator->scopedName, "_", macro);
        else
            std::snprintf(macro, sizeof macro, "%s", withoutSeqPrefix(enumerator->name));
        vequputf(out, "#define %s %uUL", macro, enumerator->u.enumerator.value);
        writeComment(out, enumerator);
        vequputs("\n", out);
    }
}

// C++ gets a forward class declaration. C gets a guarded macro that makes the class name stand for
// VEQObject, so an earlier definition wins; VEQObject itself gets none.
void forwardClassWriter(FILE *out, Entry *cls) {
    char nameBuffer[kSize];
    const char *name = nameOf(cls, nameBuffer);
    if (veqtCPP)
        vequputf(out, "class %s;\n", name);
    else if (std::strcmp(name, "VEQObject") != 0)
        vequputf(out, "#ifndef %s\n    #define %s VEQObject\n#endif /* %s */\n", name, name, name);
}

// A sequence element declared elsewhere or not yet: its buffer names the tag.
bool needsForwardTag(const Entry *e) {
    // Struct and union entries need the tag only when they are reference-only; StructPE and
    // UnionPE entries always need it.
    return isOneOf(e->type, {VEQTStructE, VEQTUnionE}) ? e->referenceOnly != 0
                                                       : isOneOf(e->type, {VEQTStructPE, VEQTUnionPE});
}

// Example: a sequence Longs of long gives a typedef struct Longs with _maximum, _length and "long
// *_buffer", guarded by Longs_defined so a repeat drops out. An element that needs a tag is
// declared first and named with struct; a class element gets an extra star when veqtaddstar is on.
void sequenceWriter(FILE *out, Entry *e) {
    Entry *element = e->u.seq.elementType;
    char typeBuffer[kSize];
    bool forward = element != nullptr && needsForwardTag(element);
    if (forward) vequputf(out, "struct %s;\n", veqteptotype(element, nullptr, typeBuffer));
    const char *n = withoutSeqPrefix(e->name);
    char elementBuffer[kSize];
    const char *elementName = "";
    const char *star = "";
    if (element != nullptr) {
        elementName = veqtepname(veqtfindBaseEpNonPtr(element), elementBuffer, 0);
        Entry *base = veqtfindBaseEp(element);
        if (base != nullptr && base->type == VEQTClassE && veqtaddstar) star = "*";
    }
    vequputf(out, "#ifndef %s_defined\n", n);
    vequputf(out, "#define %s_defined\n", n);
    vequputs("typedef struct {\n", out);
    vequputs("    unsigned long _maximum;\n", out);
    vequputs("    unsigned long _length;\n", out);
    vequputf(out, "    %s%s %s*_buffer;\n", forward ? "struct " : "", elementName, star);
    vequputf(out, "} %s;\n", n);
    vequputf(out, "#endif /* %s_defined */ \n", n);
}

void constantWriter(FILE *out, Entry *e) {
    ConstValue value{e->u.cnst.typeEntry, e->u.cnst.valueText, e->u.cnst.literalKind, e->u.cnst.intValue};
    char valueBuffer[kSize];
    char *text = veqtctos(&value, valueBuffer);
    char nameBuffer[kSize];
    const char *name = nameOf(e, nameBuffer);
    // Char and string constants are written as their text alone; every other constant also carries
    // its valueText in a trailing C comment.
    if (value.literalKind == VEQTCharBE || value.literalKind == VEQTStringBE)
        vequputf(out, "#define %s %s", name, text);
    else
        vequputf(out, "#define %s %s /* %s */", name, text,
                 value.valueText != nullptr ? value.valueText : "");
    writeComment(out, e);
    vequputs("\n", out);
    // veqtctos may return a block of its own instead of valueBuffer, and only such a block is
    // freed.
    if (text != valueBuffer) veqtvqfree(text, nullptr);
}

// Exceptions also get an ex_<name> macro holding the scoped name joined with "::". An exception
// without members becomes a macro for NULL with no struct, which is a complete statement.
Result structWriter(FILE *out, Entry *e, bool typedefFlag) {
    char nameBuffer[kSize];
    const char *name = nameOf(e, nameBuffer);
    if (e->u.strct.isException) {
        char scoped[kSize];
        vequputf(out, "#define ex_%s ", name);
        vequputf(out, "\"%s\"\n", veqtsatos(e->scopedName, "::", scoped));
        if (e->u.strct.members == nullptr) {
            vequputf(out, "#define %s NULL\n", name);
            return Result::Complete;
        }
    }
    vequputf(out, "%sstruct %s {\n", typedefFlag ? "typedef\n" : "", name);
    listWriter(out, e, e->u.strct.members, ";", false);
    // Returns Open so the caller ends "} name" with its separator and comment.
    vequputf(out, "} %s%s", name, typedefFlag ? "" : ",");
    return Result::Open;
}

// An enum discriminator that is not reference-only is written before the struct. The struct holds
// _d of the discriminator's type and a union _u with one member per case; each member is written
// through typeWriter and ended with ";".
Result unionWriter(FILE *out, Entry *e, bool typedefFlag) {
    Entry *discriminator = e->u.unn.switchType;
    if (discriminator != nullptr && discriminator->type == VEQTEnumE && !discriminator->referenceOnly)
        enumWriter(out, discriminator, typedefFlag);
    char nameBuffer[kSize];
    const char *name = nameOf(e, nameBuffer);
    char switchBuffer[kSize];
    vequputf(out, "%sstruct %s {\n", typedefFlag ? "typedef\n" : "", name);
    vequputf(out, "%s _d;\nunion {\n",
             discriminator != nullptr ? nameOf(discriminator, switchBuffer) : "");
    for (VEQTCaseNode *node = e->u.unn.cases; node != nullptr; node = node->next) {
        UnionCase *c = node->unionCase;
        if (c == nullptr) continue;
        if (c->typeEntry != nullptr) typeWriter(out, c->typeEntry, true);
        if (c->declarator != nullptr) typeWriter(out, c->declarator, true);
        vequputs(";", out);
        writeComment(out, c->declarator);
        vequputs("\n", out);
    }
    vequputs("} _u;\n", out);
    vequputf(out, "} %s%s", name, typedefFlag ? "" : ",");
    return Result::Open;
}

// Declarators of a typedef of a class: a pointer or array declarator gets
// the class's own star in front.
void classDeclaratorWriter(FILE *out, Mlist *declarators, const char *separator, bool lastOpen) {
    // With lastOpen set, the final declarator is left open for the caller to end.
    for (Mlist *node = declarators; node != nullptr; node = node->next) {
        Entry *d = node->entry;
        if (d == nullptr) continue;
        if ((hasText(d->u.decl.stars) || hasText(d->u.decl.arrayText)) && veqtaddstar) vequputs("*", out);
        if (typeWriter(out, d, true) == Result::Open && (!lastOpen || node->next != nullptr))
            endDeclaration(out, d, separator);
    }
}

// The file a type from elsewhere is declared in: its "file" modifier, its
// typedef's, or a class's file stem.
const char *fileOf(Entry *type) {
    // A typedef declarator falls back to its owner class's "file" modifier, and a class to its
    // file stem. A missing, no-value or empty result gives null.
    const char *file = veqtgetatt(type, "file");
    if (file == nullptr && type->type == VEQTTypedefBE && type->u.decl.ownerClass != nullptr)
        file = veqtgetatt(type->u.decl.ownerClass, "file");
    if (file == nullptr && type->type == VEQTClassE) file = type->u.cls.fileStem;
    return file != nullptr && !VEQT_NOVALUE(file) && *file != '\0' ? file : nullptr;
}

// The include line for a type that another IDL file declares.
void includeWriter(FILE *out, Entry *type) {
    // A file not ending in .idl is included by its base name as it stands. An .idl file with the
    // same stem as the file being compiled gives no include. Any other gives its stem with the
    // output path's extension, or xh for C++ and h otherwise when the path has no dot. Example:
    // "idl/shapes.idl" with output "x.ih" gives #include <shapes.ih>.
    const char *file = fileOf(type);
    if (file == nullptr) return;
    char base[VEQT_PATH_SIZE];
    char stem[VEQT_PATH_SIZE];
    std::snprintf(base, sizeof base, "%s", veqtbasename(file));
    if (!veqtremoveExt(base, "idl", stem)) {
        vequputf(out, "#include <%s>\n", base);
        return;
    }
    char own[VEQT_PATH_SIZE];
    char ownStem[VEQT_PATH_SIZE];
    std::snprintf(own, sizeof own, "%s", veqtbasename(veqtfilePath));
    veqtremoveExt(own, "idl", ownStem);
    if (std::strcmp(stem, ownStem) == 0) return;
    const char *dot = std::strrchr(veqtoutPath, '.');
    const char *extension = dot != nullptr ? dot + 1 : (veqtCPP ? "xh" : "h");
    vequputf(out, "#include <%s.%s>\n", stem, extension);
}

Result typedefWriter(FILE *out, Entry *e) {
    Entry *base = e->u.tydcl.baseType;
    Mlist *declarators = e->u.tydcl.declarators;
    // A typedef without a base or declarators, or whose first declarator carries impctx, writes
    // nothing.
    if (base == nullptr || declarators == nullptr || declarators->entry == nullptr ||
        hasModifier(declarators->entry, "impctx"))
        return Result::Complete;
    Entry *kind = veqtfindBaseEp(base);
    // A class base, unless itdlegacy is set, is written without veqtaddstar's star;
    // classDeclaratorWriter then adds a star per declarator instead.
    bool classBase = kind != nullptr && kind->type == VEQTClassE && veqtgetgatt("itdlegacy") == nullptr;
    bool inlineEnum = base->type == VEQTEnumE && !base->referenceOnly;
    if (!inlineEnum) {
        if (base->referenceOnly) includeWriter(out, base);
        vequputs("typedef\n", out);
    }
    unsigned char addstar = veqtaddstar;
    // veqtaddstar is global, so it is cleared only while the base is written and restored right
    // after.
    if (classBase) veqtaddstar = 0;
    typeWriter(out, base, false);
    veqtaddstar = addstar;
    // An inline enum has already written its own typedef through enumWriter. Each declarator named
    // differently from the enum gets one more typedef line, which leaves the statement complete.
    if (inlineEnum) {
        for (Mlist *node = declarators; node != nullptr; node = node->next) {
            Entry *d = node->entry;
            if (d != nullptr &&
                !(d->name != nullptr && base->name != nullptr && std::strcmp(d->name, base->name) == 0))
                typedefLineWriter(out, d, base, true);
        }
        return Result::Complete;
    }
    if (classBase)
        classDeclaratorWriter(out, declarators, ", ", true);
    else
        listWriter(out, e, declarators, ", ", true);
    return Result::Open;
}

Result statementWriter(FILE *out, Entry *e, bool typedefFlag) {
    Mlist *declarators = e->u.tydcl.declarators;
    if (declarators == nullptr || declarators->entry == nullptr || hasModifier(declarators->entry, "impctx"))
        return Result::Complete;
    Entry *base = e->u.tydcl.baseType;
    if (base != nullptr) typeWriter(out, base, typedefFlag);
    bool classBase = base != nullptr && base->type == VEQTClassE && veqtaddstar;
    // With a class base and veqtaddstar on, each declarator after the first is preceded by ", *".
    listWriter(out, e, declarators, classBase ? ", *" : ", ", true);
    return Result::Open;
}

struct FailedType {
    int type;
    const char *text;
};

// Entry types that have no declaration of their own.
const FailedType kFailed[] = {
    {VEQTCaseEntryE, "/* Emit failed: VEQTCaseEntryE [%d] */\n"},
    {VEQTCaseListE, "/* Emit failed: VEQTCaseListE [%d] */\n"},
    {VEQTCaseSTME, "/* Emit failed: VQCASESTMY_TYPE [%d] */\n"},
    {VEQTDclListE, "/* Emit failed: VEQTDclListE [%d] */\n"},
    {VEQTDefaultE, "/* Emit failed: VEQTDefaultE [%d] */\n"},
    {VEQTEBaseE, "/* Emit failed: VEQTEBaseE [%d] */\n"},
    {VEQTEnumPE, "/* Emit failed: VEQTEnumPE [%d] */\n"},
    {VEQTStructSE, "/* Emit failed: VEQTStructSE [%d] */\n"},
};

Result typeWriter(FILE *out, Entry *e, bool typedefFlag) {
    char buffer[kSize];
    // Reference-only entries write just their type name, with struct before struct and union
    // kinds, and leave the declaration open.
    if (e->referenceOnly) {
        if (isOneOf(e->type, {VEQTStructE, VEQTStructPE, VEQTUnionE, VEQTUnionPE}))
            vequputs("struct ", out);
        vequputf(out, "%s", veqteptotype(e, nullptr, buffer));
        return Result::Open;
    }
    // Entries marked impctx write nothing.
    if (hasModifier(e, "impctx")) return Result::Complete;
    switch (e->type) {
    case VEQTAnyBE:
    case VEQTBooleanBE:
    case VEQTCharBE:
    case VEQTDoubleBE:
    case VEQTEEnumE:
    case VEQTEnumBE:
    case VEQTFloatBE:
    case VEQTLongBE:
    case VEQTOctetBE:
    case VEQTShortBE:
    case VEQTStringBE:
    case VEQTStringE:
    case VEQTTypeCodeBE:
    case VEQTUnsignedLongBE:
    case VEQTUnsignedShortBE:
    case VEQTVoidBE:
    case VEQTVoidPtrBE:
        vequputf(out, "%s ", e->name != nullptr ? e->name : "");
        return Result::Open;
    case VEQTClassE:
        if (e->u.cls.forwardOnly) {
            forwardClassWriter(out, e);
            return Result::Complete;
        }
        vequputf(out, "%s ", e->name != nullptr ? e->name : "");
        return Result::Open;
    case VEQTSequenceE:
        vequputf(out, "%s", withoutSeqPrefix(e->name));
        return Result::Open;
    case VEQTSequenceTDE:
        sequenceWriter(out, e);
        return Result::Complete;
    case VEQTConstE:
        constantWriter(out, e);
        return Result::Complete;
    case VEQTArgumentE:
    case VEQTDataE:
        declaratorWriter(out, e, false);
        return Result::Open;
    case VEQTTypedefBE:
        declaratorWriter(out, e, true);
        return Result::Open;
    case VEQTStructE:
        return structWriter(out, e, typedefFlag);
    case VEQTStructPE:
    case VEQTUnionPE:
        vequputf(out, "struct %s", veqteptotype(e, nullptr, buffer));
        return Result::Open;
    case VEQTEnumE:
        enumWriter(out, e, true);
        return Result::Complete;
    case VEQTUnionE:
    case VEQTUnionSE:
        return unionWriter(out, e, typedefFlag);
    case VEQTTyDclE:
        return statementWriter(out, e, typedefFlag);
    case VEQTTypedefE:
        return typedefWriter(out, e);
    case VEQTAttE:
    case VEQTBaseE:
    case VEQTCopyrightE:
    case VEQTGroupE:
    case VEQTMetaE:
    case VEQTModuleE:
    case VEQTNegativeBE:
    case VEQTNewMethodE:
    case VEQTOverriddenMethodE:
    case VEQTOverrideMethodE:
    case VEQTPassthruE:
        return Result::Complete;
    default:
        break;
    }
    // Types listed in kFailed leave a C comment that names them. Any other unhandled type is
    // reported on stderr and writes nothing.
    for (const FailedType &f : kFailed) {
        if (f.type == e->type) {
            vequputf(out, f.text, e->type);
            return Result::Complete;
        }
    }
    std::fprintf(stderr, "\"%s\": %d [%d]. \"%s\"\n", "vqtypes", 513, e->type,
                 e->name != nullptr ? e->name : "");
    return Result::Complete;
}

void listWriter(FILE *out, Entry *parent, Mlist *list, const char *separator, bool lastOpen) {
    // The separator follows each open declaration except, with lastOpen set, the last one, which
    // the caller ends.
    for (Mlist *node = list; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        if (e == nullptr || hasModifier(e, "impctx")) continue;
        Result result;
        // A module's contents go through veqtemitTypes inside a guard named after the module, so
        // they are declared once per translation unit.
        if (e->type == VEQTModuleE) {
            char nameBuffer[kSize];
            const char *name = nameOf(e, nameBuffer);
            vequputf(out, "#ifndef VEQ_Module_%s_defined\n", name);
            vequputf(out, "#define VEQ_Module_%s_defined 1\n", name);
            veqtemitTypes(out, e->u.module.contents, veqtstab);
            vequputf(out, "#endif /* VEQ_Module_%s_defined */\n", name);
            result = Result::Complete;
        } else if (e->type == VEQTClassE && !e->u.cls.forwardOnly && !e->referenceOnly) {
            result = Result::Complete;
        } else if (e->type == VEQTTyDclE && parent != nullptr && e->u.tydcl.baseType == parent) {
            declaratorWriter(out, parent, true);
            listWriter(out, e, e->u.tydcl.declarators, ", ", true);
            result = Result::Open;
        } else {
            result = typeWriter(out, e, true);
        }
        if (result == Result::Open && (!lastOpen || node->next != nullptr)) endDeclaration(out, e, separator);
    }
}

// Set once the predefined block has been written, so it appears only once until
// resetPredefinedBlock clears it.
bool predefinedWritten = false;

} // namespace

namespace veqcimpl {

void resetPredefinedBlock() {
    predefinedWritten = false;
}

} // namespace veqcimpl

// The predefined block: made at build time by the constant writer.
static const char kPredefinedBlock[] =
#include "predefblock.inc"
    ;

void veqtemitPredefinedTypeCode(FILE *stream) {
    // Only written when the tcconsts global modifier is set.
    if (predefinedWritten || veqtgetgatt("tcconsts") == nullptr) return;
    vequputs("/* Start of Predefined TypeCode*/\n", stream);
    vequputs("#include <veqtcnst.h>\n", stream);
    vequputs(kPredefinedBlock, stream);
    vequputs("/* End of Predefined TypeCode*/\n\n", stream);
    predefinedWritten = true;
}

// Writes the predefined block first, then the main file's definitions unless appending, then the
// list, then short names when qualified and short names are both on, then the TypeCode constants
// when tcconsts is set. veqtstab is set before any of this, so module recursion and the constants
// writer see the table.
void veqtemitTypes(FILE *stream, Mlist *list, Stab *table) {
    veqtemitPredefinedTypeCode(stream);
    veqtfullComment(stream, "%s", "Start of bindings for IDL types");
    vequputs("\n", stream);
    veqtstab = table;
    bool mainFileDefs = veqtg_f.mainFileDefs != nullptr && (veqtg_f.emitOptions & VEQT_EMIT_APPEND) == 0;
    if (mainFileDefs) listWriter(stream, nullptr, veqtg_f.mainFileDefs, ";\n", false);
    listWriter(stream, nullptr, list, ";", false);
    if ((veqtg_f.parseOptions & VEQT_PARSE_QUALIFY) && (veqtg_f.useOptions & VEQT_USE_SHORT))
        veqcimpl::writeShortNames(stream, list);
    if (veqtgetgatt("tcconsts") != nullptr)
        veqcimpl::writeTypeCodeConstants(stream, list, table, mainFileDefs);
    veqtfullComment(stream, "%s", "End of bindings for IDL types.");
}
