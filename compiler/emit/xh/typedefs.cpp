// The procedure typedefs of the class API, with C linkage: the class's new
// and reintroduced methods, then the inherited methods that get wrappers,
// called with the class as receiver (special ones answering the class).
#include "xhemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqxh {

namespace {

char *typedefText(ClassFile *cf, Entry *m) {
    char *text = veqtfullTypedefNew(cf->cls, m);
    if (has(m, "noself"))
        veqtrmSelf(text);
    return text;
}

void writeOwnTypedef(ClassFile *cf, Entry *m) {
    char *text = typedefText(cf, m);
    vequputf(cf->out, "typedef %s;\n", text);
    veqtvqfree(text, nullptr);
}

// The typedef text starts with the result text and a blank; a special
// method's wrapper typedef puts the class's pointer type in their place.
void writeWrapperTypedef(ClassFile *cf, Entry *m) {
    char *text = typedefText(cf, m);
    const char *result = orEmpty(m->u.method.returnText);
    size_t cut = std::strlen(result) + 1;
    const char *rest = std::strlen(text) >= cut ? text + cut : "";
    if (const char *x = specialResult(cf, m))
        vequputf(cf->out, "typedef %s* %s;\n", x, rest);
    else
        vequputf(cf->out, "typedef %s %s;\n", result, rest);
    veqtvqfree(text, nullptr);
}

} // namespace

void writeProcedureTypedefs(ClassFile *cf) {
    FILE *out = cf->out;
    veqtfullComment(out, "-- Typedefs for %s Method Procedures", cf->name);
    vequputs("VEQEXTERN {\n", out);
    for (Entry *m = cf->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (m->type == VEQTNewMethodE && has(m, "class") == (veqtmeta != 0))
            writeOwnTypedef(cf, m);
    for (unsigned long i = 0; i < cf->reintroduced._length; ++i)
        if (Entry *m = cf->reintroduced._buffer[i])
            writeOwnTypedef(cf, m);
    bool first = true;
    for (InheritedMethodNode *node = cf->inherited; node != nullptr; node = node->next) {
        if (!getsWrapper(cf, node))
            continue;
        if (first)
            veqtfullComment(out, "%s", "-- Typedefs for Reintroduced Wrapper Methods");
        first = false;
        writeWrapperTypedef(cf, node->method);
    }
    vequputs("}\n", out);
    vequputf(out, "\n#endif /* %s_API */\n\n", cf->name);
}

} // namespace veqxh
