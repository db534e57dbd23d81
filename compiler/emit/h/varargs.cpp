// The vararg stubs of a method whose last argument is a va_list: a legacy
// stub without the linkage macro and the normal stub, each taking "..." in
// place of the va_list and passing it on to the method's call macro.
#include "hemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqh {

namespace {

const char *const kLegacyComment = "legacy support for non-system-linkage vararg stub\n"
                                   "use -mnolegacy to avoid generating this stub.";

Entry *lastArgument(Entry *m) {
    Entry *last = m->u.method.args;
    while (last != nullptr && last->u.decl.next != nullptr)
        last = last->u.decl.next;
    return last;
}

// The parameter that va_start needs: the last named one of the stub's
// prototype, that is the explicit argument before the va_list, or else the
// last implicit parameter (the Context, the Environment or the receiver).
const char *vaStartParameter(Entry *m, char *buffer) {
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next)
        if (a->u.decl.next != nullptr && a->u.decl.next->u.decl.next == nullptr)
            return orEmpty(a->name);
    veqtimplicit(m, 1, buffer);
    const char *comma = std::strrchr(buffer, ',');
    return comma != nullptr ? comma + 1 : buffer;
}

bool identifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The receiver "veqSelf" as a whole word in text, from start on.
char *findSelf(char *text) {
    for (char *p = std::strstr(text, "veqSelf"); p != nullptr; p = std::strstr(p + 1, "veqSelf"))
        if ((p == text || !identifierByte(p[-1])) && !identifierByte(p[7]))
            return p;
    return nullptr;
}

void blank(char *from, char *to) {
    for (char *p = from; p < to; ++p)
        *p = ' ';
}

// "noself": the call list loses "veqSelf" and the comma after it.
void blankSelfInCall(char *list) {
    char *self = findSelf(list);
    if (self == nullptr)
        return;
    blank(self, self + 7);
    if (char *comma = std::strchr(self + 7, ','))
        *comma = ' ';
}

// "noself": the prototype loses everything from after its opening
// parenthesis through the comma after "veqSelf".
void blankSelfInPrototype(char *prototype, const char *name) {
    char *at = veqtfindMethodName(prototype, name);
    char *open = std::strchr(at != nullptr ? at : prototype, '(');
    char *self = open != nullptr ? findSelf(open) : nullptr;
    if (self == nullptr)
        return;
    char *comma = std::strchr(self + 7, ',');
    blank(open + 1, comma != nullptr ? comma + 1 : self + 7);
}

// The stub's locals: the va_list, under the method's own name for it, and
// the result, under a name reserved to the implementation, so that no
// argument's name (result, say) clashes with them.
void writeBody(ClassFile *cf, Entry *m, const char *callee, const char *list, const char *start) {
    FILE *out = cf->out;
    const char *n = orEmpty(m->name);
    const char *ap = orEmpty(lastArgument(m) != nullptr ? lastArgument(m)->name : nullptr);
    vequputs("{\n", out);
    bool isVoid = veqtisvoid(nullptr, m->u.method.returnText) != 0;
    if (!isVoid)
        vequputf(out, "    %s __veqResult;\n", orEmpty(m->u.method.returnText));
    vequputf(out, "    va_list %s;\n", ap);
    vequputf(out, "    va_start(%s, %s);\n", ap, start);
    vequputf(out, isVoid ? "    %s_%s(%s);\n" : "    __veqResult = %s_%s(%s);\n", callee, n, list);
    vequputf(out, "    va_end(%s);\n", ap);
    if (!isVoid)
        vequputs("    return (__veqResult);\n", out);
    vequputs("}    \n", out);
}

struct Stub {
    char *list;      // T: the call's argument names
    char *prototype; // H: the stub's prototype, "..." for the va_list
};

Stub makeStub(ClassFile *cf, Entry *m, const char *prefix) {
    char *fullPrefix = veqtstringFmt("%s%s_", prefix, cf->name);
    Stub stub{veqtshortArgListNew(m, ",", 0, 1), veqtprefixedPrototypeNew(m, ",\n\t\t", 1, fullPrefix)};
    veqtvqfree(fullPrefix, nullptr);
    if (has(m, "noself")) {
        blankSelfInCall(stub.list);
        blankSelfInPrototype(stub.prototype, orEmpty(m->name));
    }
    return stub;
}

void writeStorageClass(FILE *out, const char *k, const char *pragmaName) {
    vequputf(out, "#ifdef %s_VA_EXTERN\n", k);
    if (pragmaName != nullptr)
        vequputf(out, "#pragma linkage(%s, system)\n", pragmaName);
    vequputs("    VEQEXTERN\n", out);
    vequputs("#else\n", out);
    vequputs("    static\n", out);
    vequputs("#endif\n", out);
}

void writeStubEnd(FILE *out) {
    vequputs("#else\n", out);
    vequputs("    ;\n", out);
    vequputs("#endif\n", out);
}

void writeLegacyStub(ClassFile *cf, Entry *m, const char *callee, const char *start) {
    FILE *out = cf->out;
    const char *k = cf->name;
    char *linkage = veqtg_veqlink;
    veqtg_veqlink = const_cast<char *>("");
    veqtfullComment(out, "%s", kLegacyComment);
    Stub stub = makeStub(cf, m, "va_");
    veqtg_veqlink = linkage;
    writeStorageClass(out, k, nullptr);
    vequputf(out, "%s\n", stub.prototype);
    vequputf(out, "#if (defined(%s_VA_STUBS)||!defined(%s_VA_EXTERN))\n", k, k);
    writeBody(cf, m, callee, stub.list, start);
    writeStubEnd(out);
    veqtvqfree(stub.list, stub.prototype, nullptr);
}

void writeNormalStub(ClassFile *cf, Entry *m, const char *callee, const char *start) {
    FILE *out = cf->out;
    const char *k = cf->name;
    const char *n = orEmpty(m->name);
    veqtfullComment(out, "%s", "normal vararg stubs");
    if (!has(m, "namelookup")) {
        writeVaShortName(cf, m, "veqva_");
        veqtshortDefine(out, m, "veqva_%s_%s", k, n);
    }
    Stub stub = makeStub(cf, m, "veqva_");
    char *pragmaName = veqtgetgatt("kruc") != nullptr ? veqtstringFmt("veqva_%s_%s", k, n) : nullptr;
    writeStorageClass(out, k, pragmaName);
    vequputf(out, "%s\n", stub.prototype);
    if (cf->run->novarargs)
        vequputs("#if 0 /* no generated vararg stubs */\n", out);
    else
        vequputf(out, "#if (defined(%s_VA_STUBS)||!defined(%s_VA_EXTERN))\n", k, k);
    writeBody(cf, m, callee, stub.list, start);
    writeStubEnd(out);
    veqtvqfree(stub.list, stub.prototype, pragmaName, nullptr);
}

} // namespace

void writeVarargStubs(ClassFile *cf, Entry *m) {
    const char *callee = has(m, "namelookup") ? "lookup" : cf->name;
    char implicit[VEQT_IMPLICIT_SIZE];
    const char *start = vaStartParameter(m, implicit);
    if (veqtgetgatt("nolegacy") == nullptr)
        writeLegacyStub(cf, m, callee, start);
    writeNormalStub(cf, m, callee, start);
}

} // namespace veqh
