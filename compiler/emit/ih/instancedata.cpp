// The instance data of a class: its data type with the public and the
// protected/private parts, the GetData macro and the access macros through
// which method bodies reach each item.
#include "ih.h"

namespace veqih {
namespace {

// Any item carrying the "staticdata" modifier lives in the class data rather than in each
// instance, so it is left out of the instance data type and reached through `<class>ClassData`
// instead.
bool isStatic(Entry *item) {
    return has(item, "staticdata");
}

// Linear search of the class's data chain; the first item with the name wins, and NULL lets
// writeMembersOf skip a release-order name that matches no item.
Entry *dataItem(ClassState *s, const char *name) {
    for (Entry *item = s->cls->u.cls.data; item != nullptr; item = item->u.decl.next)
        if (sameText(item->name, name))
            return item;
    return nullptr;
}

// One member line with the item's comment.
void writeMember(ClassState *s, Entry *item) {
    // A missing declaration text still writes a member line, as an empty "\t;".
    put(s, "\t%s;", item->u.decl.declText != nullptr ? item->u.decl.declText : "");
    if (item->comment != nullptr && item->comment[0] != '\0')
        veqtoidlComment(s->out, 8, 0, 'c', item->comment);
    else
        put(s, "\n");
}

void writeMembersOf(ClassState *s, AttNode *names) {
    for (AttNode *node = names; node != nullptr; node = node->next)
        if (Entry *item = dataItem(s, node->name))
            writeMember(s, item);
}

// Only the protected and private parts are defined here; the public part is named as
// veqTPD_<class>_PublicData. The hasPublic and hasPrivate flags set here later decide, in
// writeAccessMacros, whether each access path goes through a nested part.
void writeReleaseOrderedType(ClassState *s, ReleaseOrderHead *head) {
    const char *k = s->className;
    s->hasPublic = head->publicDataNames != nullptr;
    if (head->protectedDataNames != nullptr || head->privateDataNames != nullptr) {
        s->hasPrivate = 1;
        put(s, "typedef struct {\n");
        writeMembersOf(s, head->protectedDataNames);
        writeMembersOf(s, head->privateDataNames);
        put(s, "} __veqC_%s_ProtectedPrivateData;\n", k);
    }
    // Public only aliases the public type, both nest the two parts as veqPublicData and
    // veqProtectedPrivateData, and private only aliases the private struct; when the release order
    // lists neither, no Data type is written.
    if (s->hasPublic && !s->hasPrivate) {
        put(s, "typedef veqTPD_%s_PublicData %sData, *%sDataPtr;\n", k, k, k);
    } else if (s->hasPublic && s->hasPrivate) {
        put(s, "typedef struct {\n");
        put(s, "   veqTPD_%s_PublicData veqPublicData;\n", k);
        put(s, "   __veqC_%s_ProtectedPrivateData veqProtectedPrivateData;\n", k);
        put(s, "} %sData, *%sDataPtr;\n", k, k);
    } else if (s->hasPrivate) {
        put(s, "typedef __veqC_%s_ProtectedPrivateData %sData, *%sDataPtr;\n", k, k, k);
    }
}

void writeGetData(ClassState *s) {
    const char *k = s->className;
    veqtfullComment(s->out, s->dialect->cxx ? "-- GetData Macro" : "-- GetData macro");
    // The global "nothunks" or a kernel class resolves the data with VEQ_DataResolve on the
    // instance token; otherwise the token is cast to a data thunk and called with veqSelf.
    if (veqtgetgatt("nothunks") != nullptr || s->kernelBoot) {
        put(s, "#define %sGetData(veqSelf) \\\n", k);
        put(s, "    ((%sData *) \\\n", k);
        put(s, "        VEQ_DataResolve(((VEQObject %s)((void *)veqSelf)), %sCClassData.instanceDataToken))\n", star(),
            k);
        return;
    }
    put(s, "typedef %sDataPtr VEQLINK veqTP_%s_DataThunk(void*);\n", k, k);
    put(s, "typedef veqTP_%s_DataThunk *veqTD_%s_DataThunk;\n\n", k, k);
    put(s, "#define %sGetData(veqSelf) \\\n", k);
    put(s, "   (((veqTD_%s_DataThunk)(%sCClassData.instanceDataToken))(veqSelf))\n", k, k);
}

void writeAccessMacros(ClassState *s, ReleaseOrderHead *head) {
    const char *k = s->className;
    // Without a release order there is a single flat struct, so each instance item is
    // veqThis->name and each static item is read from the class data.
    if (head == nullptr) {
        for (Entry *item = s->cls->u.cls.data; item != nullptr; item = item->u.decl.next) {
            if (isStatic(item))
                put(s, "#define _%s (%sClassData.%s)\n", nameOf(item), k, nameOf(item));
            else
                put(s, "  #define _%s veqThis->%s\n", nameOf(item), nameOf(item));
        }
        return;
    }
    // The public part is nested only when a private part also exists, mirroring the struct shape
    // chosen in writeReleaseOrderedType.
    for (AttNode *node = head->publicDataNames; node != nullptr; node = node->next)
        put(s, s->hasPrivate ? "#define _%s veqThis->veqPublicData.%s\n" : "#define _%s veqThis->%s\n", node->name,
            node->name);
    AttNode *hidden[] = {head->protectedDataNames, head->privateDataNames};
    // Protected and private items sit under veqProtectedPrivateData only when a public part
    // exists; otherwise the private struct is the Data type itself.
    for (AttNode *names : hidden)
        for (AttNode *node = names; node != nullptr; node = node->next)
            put(s, s->hasPublic ? "#define _%s veqThis->veqProtectedPrivateData.%s\n" : "#define _%s veqThis->%s\n",
                node->name, node->name);
    for (AttNode *node = head->staticDataNames; node != nullptr; node = node->next)
        put(s, "#define _%s (%sClassData.%s)\n", node->name, k, node->name);
}

} // namespace

void writeInstanceData(ClassState *s) {
    const char *k = s->className;
    veqtfullComment(s->out, s->dialect->cxx ? "-- Instance Data" : "-- Instance data");
    s->hasData = 0;
    // Only non-static items count, so a class with nothing but static data takes the no-data path.
    for (Entry *item = s->cls->u.cls.data; item != nullptr; item = item->u.decl.next)
        if (!isStatic(item))
            s->hasData = 1;
    // This early return also skips writeAccessMacros, so no _name macros are written for static
    // items either.
    if (!s->hasData) {
        s->hasPrivate = 0;
        s->hasPublic = 0;
        put(s, "typedef void %sData;\n", k);
        put(s, "#define __veqC_%s_NODATA\n", k);
        veqtfullComment(s->out, "This class introduces no instance data, so no GetData macro is provided\n");
        return;
    }
    ReleaseOrderHead *head = s->cls->u.cls.releaseOrder;
    if (head != nullptr) {
        writeReleaseOrderedType(s, head);
    } else {
        put(s, "typedef struct {\n");
        for (Entry *item = s->cls->u.cls.data; item != nullptr; item = item->u.decl.next)
            if (!isStatic(item))
                writeMember(s, item);
        put(s, "} %sData, *%sDataPtr;\n", k, k);
    }
    writeGetData(s);
    // The C++ binding leaves the access macros to those who ask for them.
    if (s->dialect->cxx)
        put(s, "#ifdef VARIABLE_MACROS\n");
    writeAccessMacros(s, head);
    if (s->dialect->cxx)
        put(s, "#endif\n\n");
}

// Entries of the methods chain get a macro whatever their kind, including overrides and
// procedures.
void writeMethodMacros(ClassState *s) {
    veqtfullComment(s->out, "-- Method Macros for use in Method Procedures");
    put(s, "#ifdef METHOD_MACROS\n");
    for (Mlist *node = s->cls->u.cls.methodList; node != nullptr; node = node->next)
        if (node->entry != nullptr)
            put(s, "  #define _%s veqSelf->%s\n", nameOf(node->entry), nameOf(node->entry));
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        put(s, "  #define _%s veqSelf->%s\n", nameOf(m), nameOf(m));
    for (unsigned long i = 0; i < s->reintroduced._length; ++i)
        if (Entry *m = s->reintroduced._buffer[i])
            put(s, "  #define _%s veqSelf->%s\n", nameOf(m), nameOf(m));
    put(s, "#endif /* METHOD_MACROS */\n\n");
}

} // namespace veqih
