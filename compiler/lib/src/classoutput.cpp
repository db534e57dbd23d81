// Class-level output shared by the emitters: the member lines of a class's
// class-data structure, the bodies of attribute accessors (or the "attfn"
// library's), and a module's type declarations in a guard.
#include "emitlib.h"
#include "internal.h"
#include "veqtemit.h"
#include "veqttc.h"
#include "veqttypes.h"
#include "vequputf.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

using veqcimpl::EmitText;

// The name given to a release-order node that has none.
char g_noName[] = "no_name";

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

bool hasText(const char *text) {
    return text != nullptr && text[0] != '\0';
}

bool has(Entry *entry, const char *modifier) {
    return veqtgetatt(entry, modifier) != nullptr;
}

bool startsWith(const char *text, const char *prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Names are compared as pointers, so a name matches only when it is the very string held in the
// list.
bool inNames(const AttNode *list, const char *name) {
    for (; list != nullptr; list = list->next)
        if (list->name == name) return true;
    return false;
}

// Instance-data names are not members of the class-data structure.
bool isDataName(const ReleaseOrderHead *head, const char *name) {
    return inNames(head->publicDataNames, name) || inNames(head->protectedDataNames, name) ||
           inNames(head->privateDataNames, name);
}

Entry *reintroducedNamed(const VEQTEntrySequence &reintroduced, const char *name) {
    for (unsigned long i = 0; i < reintroduced._length; ++i) {
        Entry *method = reintroduced._buffer[i];
        if (method != nullptr && method->name != nullptr && std::strcmp(method->name, name) == 0)
            return method;
    }
    return nullptr;
}

void freeReintroduced(VEQTEntrySequence &reintroduced) {
    for (unsigned long i = 0; i < reintroduced._length; ++i)
        veqtvqfree(reintroduced._buffer[i], nullptr);
    veqtvqfree(reintroduced._buffer, nullptr);
}

// Bytes from 192 up, other than 215 and 247, also count as identifier bytes. A name followed by
// such a byte is therefore not a whole occurrence.
bool identifierByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (c >= 192 && c != 215 && c != 247);
}

// The first occurrence of name after a blank that ends with the name;
// failing that, the first whole occurrence of the name.
const char *dataNameIn(const char *declaration, const char *name, bool *afterBlank) {
    // For "char buf[8]" and name "buf", the blank at 4 is followed by "buf" and then "[", which is
    // no identifier byte. The answer points at "buf[8]" with afterBlank set.
    size_t length = std::strlen(name);
    for (const char *p = std::strchr(declaration, ' '); p != nullptr; p = std::strchr(p + 1, ' ')) {
        if (std::strncmp(p + 1, name, length) == 0 &&
            !identifierByte(static_cast<unsigned char>(p[1 + length]))) {
            *afterBlank = true;
            return p + 1;
        }
    }
    *afterBlank = false;
    // With no blank before the name, the search is left to veqtfindMethodName.
    return veqtfindMethodName(declaration, name);
}

// "\t<type> *<name>;\n" for a static data item of the class-data structure.
void writeStaticData(FILE *stream, Entry *data) {
    // The type is the text before the name, and everything from the name on follows the star.
    // "char buf[8]" with name "buf" gives typeLength 4 and the line "\tchar *buf[8];".
    const char *declaration = orEmpty(data->u.decl.declText);
    bool afterBlank = false;
    const char *at = hasText(data->name) ? dataNameIn(declaration, data->name, &afterBlank) : nullptr;
    // When the name is not found, the whole declaration is written, followed by a starred name.
    if (at == nullptr) {
        vequputf(stream, "\t%s *%s;\n", declaration, orEmpty(data->name));
        return;
    }
    size_t typeLength = static_cast<size_t>(at - declaration);
    // Drops the blank that dataNameIn matched in front of the name. Without that blank, any
    // trailing blanks are trimmed instead.
    if (afterBlank) --typeLength;
    while (!afterBlank && typeLength > 0 && declaration[typeLength - 1] == ' ')
        --typeLength;
    vequputf(stream, "\t%.*s *%s;\n", static_cast<int>(typeLength), declaration, at);
}

void writeToken(FILE *stream, const char *name, Entry *entry, const VEQTEntrySequence &reintroduced) {
    if (entry == nullptr) {
        // A node without an entry takes its kind from the reintroduced method of the same name. If
        // there is none, it becomes a method token.
        Entry *method = reintroducedNamed(reintroduced, name);
        vequputf(stream,
                 method != nullptr && has(method, "procedure") ? "\tveqMethodProc *%s;\n"
                                                                   : "\tveqMToken %s;\n",
                 name);
        return;
    }
    // Entries marked "class" are written only in the meta-class pass, where veqtmeta is nonzero,
    // and all others only outside it.
    if (has(entry, "class") != (veqtmeta != 0)) return;
    if (entry->type == VEQTDataE) {
        if (has(entry, "staticdata"))
            writeStaticData(stream, entry);
        else
            vequputf(stream, "\tveqDToken %s;\n", name);
        return;
    }
    vequputf(stream, has(entry, "procedure") ? "\tveqMethodProc *%s;\n" : "\tveqMToken %s;\n", name);
}

// The library that "attfn" names, from the command line or the environment
// only: a #pragma in the source may not choose code for the compiler to run.
const char *attfnLibrary() {
    const char *value = veqtgetgatt("attfn");
    // An absent modifier, or one without a value, means no library. A value that did not come from
    // the command line or the environment is warned about and then ignored.
    if (value == nullptr || VEQT_NOVALUE(value)) return nullptr;
    if (veqtgetAtt(veqtg_f.globalModifiers, "attfn", nullptr) == nullptr) {
        veqtmriwarn(veqtfilePath, 0, veqcimpl::kMsgAttfnFromPragma, value);
        return nullptr;
    }
    return value;
}

// The attribute library's file: its name without a ".dll" or ".so"
// extension, then ".so".
void libraryFile(EmitText &out, const char *value) {
    // "attr.dll" and "attr.SO" both become "attr.so". Text with no such extension, such as "attr"
    // or "attr.v2", keeps all of it, giving "attr.so" and "attr.v2.so".
    const char *dot = veqtdbcsStrrchr(value, '.');
    size_t length = std::strlen(value);
    if (dot != nullptr && (strcasecmp(dot + 1, "dll") == 0 || strcasecmp(dot + 1, "so") == 0))
        length = static_cast<size_t>(dot - value);
    veqcimpl::textAppend(out, value, length);
    veqcimpl::textAppend(out, ".so");
}

void runAttributeLibrary(const char *value, FILE *stream, Entry *cls, const char *prefix,
                         const char *classPrefix) {
    char path[VEQT_EMIT_TEXT_SIZE];
    EmitText out;
    veqcimpl::textFixed(out, path, sizeof path, value, 0);
    libraryFile(out, value);
    void *handle = nullptr;
    // The "emitVL" entry is preferred and "emit" is the fallback. Having neither is fatal. The
    // library is unloaded as soon as its single call returns.
    void *entry = veqtload(path, "emitVL", &handle);
    if (entry == nullptr) entry = veqtload(path, "emit", &handle);
    if (entry == nullptr) veqtmrifatal(veqtfilePath, 0, veqcimpl::kMsgNoEmitterEntry, path);
    reinterpret_cast<VEQTAttFn>(entry)(veqtoutPath, cls, veqtstab, stream, prefix, classPrefix);
    veqtunload(handle);
}

// The base type of the attribute an accessor reads or writes.
Entry *attributeBase(Entry *method) {
    // A setter takes the type of its first argument. Otherwise the type comes from a data entry in
    // the group. Typedefs are followed down to the base type.
    Entry *argument = method->u.method.args;
    Entry *group = method->u.method.group;
    Entry *type = argument != nullptr                            ? argument->u.decl.typeEntry
                  : group != nullptr && group->type == VEQTDataE ? group->u.decl.typeEntry
                                                                 : nullptr;
    return type != nullptr ? veqtfindBaseEp(type) : nullptr;
}

bool isArrayTypedef(const Entry *type) {
    return type != nullptr && type->type == VEQTTypedefBE && type->u.decl.arrayDims != nullptr;
}

bool passedByAddress(const Entry *type) {
    if (type == nullptr) return false;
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

void writeAccessor(FILE *stream, Entry *cls, Entry *method, const char *prefix, const char *classPrefix) {
    const char *name = method->name;
    bool getter = startsWith(name, "_get_");
    // Both "_get_" and "_set_" are five bytes long, so "_set_size" gives "size". Callers pass only
    // methods with one of these prefixes.
    const char *attribute = name + 5;
    const char *scopePrefix = orEmpty(has(method, "class") ? classPrefix : prefix);
    const char *clsName = orEmpty(cls->name);
    bool staticData = has(method, "staticdata");

    char *prototype = veqtprefixedPrototypeNew(method, ",\n\t\t", 0, scopePrefix);
    vequputf(stream, "VEQ_Scope %s{\n", prototype);
    veqtvqfree(prototype, nullptr);
    // Static data lives in the class data, so no instance pointer is fetched for it.
    if (!staticData) vequputf(stream, "    %sData *veqThis = %sGetData(veqSelf);\n", clsName, clsName);
    vequputf(stream, "    %sMethodDebug(\"%s\",\"%s%s\");\n", clsName, clsName, scopePrefix, name);
    if (veqcimpl::idlCallStyle(method)) vequputs("    VEQ_IgnoreWarning(ev);\n", stream);

    const char *dereference = "";
    const char *address = "";
    Entry *base = attributeBase(method);
    Entry *group = method->u.method.group;
    // With "indirect", a getter returns the member's address and a setter copies through its
    // argument.
    if (has(method, "indirect")) {
        dereference = "*";
        address = "&";
    } else if (!getter && isArrayTypedef(base)) {
        vequputf(stream, "\n    memcpy(veqThis->%s, %s%s, sizeof(veqThis->%s));\n}\n", attribute, "",
                 attribute, attribute);
        return;
    } else if (!getter && !(group != nullptr && hasText(group->u.decl.stars)) && passedByAddress(base)) {
        dereference = "*";
    }

    // For class Foo and non-static "size", the getter body is "return (veqThis->size);" and the
    // setter body is "veqThis->size = size;".
    if (staticData && getter)
        vequputf(stream, "\n    return %s (*(%sClassData.%s));\n}\n", address, clsName, attribute);
    else if (staticData)
        vequputf(stream, "\n    *(%sClassData.%s) = %s%s;\n}\n", clsName, attribute, dereference,
                 attribute);
    else if (getter)
        vequputf(stream, "\n    return %s(veqThis->%s);\n}\n", address, attribute);
    else
        vequputf(stream, "\n    veqThis->%s = %s%s;\n}\n", attribute, dereference, attribute);
}

} // namespace

void veqtemitClassDataTokens(FILE *stream, Entry *cls) {
    ReleaseOrderHead *head = cls->u.cls.releaseOrder;
    if (head == nullptr) return;
    // Instance-data names are left out unless the global modifier "csc" is present.
    bool skipDataNames = veqtgetgatt("csc") == nullptr;
    VEQTEntrySequence reintroduced = veqtGetReintroducedMethods(cls);
    // The head and the later nodes share the shape {name, entry, next}.
    char **name = &head->name;
    Entry *entry = head->entry;
    AttNode *next = head->next;
    while (*name != nullptr || entry != nullptr) {
        // A nameless node is given "no_name" in place, so the node keeps that name after this
        // call.
        if (*name == nullptr) *name = g_noName;
        if (!(skipDataNames && isDataName(head, *name))) writeToken(stream, *name, entry, reintroduced);
        if (next == nullptr) break;
        name = &next->name;
        // In the nodes after the head, value holds the entry.
        entry = reinterpret_cast<Entry *>(next->value);
        next = next->next;
    }
    // Both the elements and the buffer of the reintroduced sequence are freed here, after the
    // walk.
    freeReintroduced(reintroduced);
}

void veqtgenAttStubs(FILE *stream, Entry *cls, const char *prefix, const char *classPrefix) {
    if (const char *library = attfnLibrary()) {
        // When a library is named, it writes all the accessors, and none are generated here.
        runAttributeLibrary(library, stream, cls, prefix, classPrefix);
        return;
    }
    veqtfullComment(stream, "%s", "Functions for attributes.");
    for (Entry *method = cls->u.cls.methods; method != nullptr; method = method->u.method.next) {
        if (!has(method, "attribute") || has(method, "nodata")) continue;
        bool getter = startsWith(method->name, "_get_");
        bool setter = startsWith(method->name, "_set_");
        // Attribute methods are skipped when they are neither a getter nor a setter, or when
        // "noget" or "noset" rules them out.
        if ((!getter && !setter) || (getter && has(method, "noget")) || (setter && has(method, "noset")))
            continue;
        writeAccessor(stream, cls, method, prefix, classPrefix);
    }
}

void veqtemitModuleTypes(FILE *stream, Entry *module, Stab *table) {
    // The file stem as an identifier: other bytes become two hex digits.
    char stem[2 * VEQT_PATH_SIZE];
    size_t used = 0;
    // The limit of used + 3 leaves room for two hex digits and the terminator. "my-file" becomes
    // "my2dfile".
    for (const char *p = veqtfileStem; *p != '\0' && used + 3 <= sizeof stem; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (identifierByte(c))
            stem[used++] = static_cast<char>(c);
        else
            used += static_cast<size_t>(std::snprintf(stem + used, sizeof stem - used, "%02x", c));
    }
    stem[used] = '\0';
    const char *name = orEmpty(module->name);
    // The guard holds both the stem and the module name, so equal module names from different
    // files get different guards.
    vequputf(stream, "\n#ifndef VEQ_Module_%s_%s_defined\n", stem, name);
    vequputf(stream, "#define VEQ_Module_%s_%s_defined 1\n", stem, name);
    veqtstrictidl(stream);
    vequputs(veqtCPP ? "#include <veq.xh>\n" : "#include <veq.h>\n", stream);
    veqtemitTypes(stream, module->u.module.contents, table);
    vequputf(stream, "#endif /* VEQ_Module_%s_%s_defined */\n", stem, name);
}
