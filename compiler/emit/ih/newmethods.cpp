// Declarations of the methods a class introduces (and reintroduces): the
// procedure the implementor writes, the method identifier, and either the
// method information with its marshal plan or, for the kernel's own
// classes ("veqboot"), the redispatch and apply stubs.
#include "ih.h"

#include <cstring>

namespace veqih {
namespace {

// Calls fn for each new method: the methods chain, then the reintroduced ones.
template <typename Fn> void forEachNewMethod(ClassState *s, Fn fn) {
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (m->type == VEQTNewMethodE)
            fn(m);
    for (unsigned long i = 0; i < s->reintroduced._length; ++i) {
        Entry *m = s->reintroduced._buffer[i];
        if (m != nullptr && m->type == VEQTNewMethodE)
            fn(m);
    }
}

void commentOrNewline(ClassState *s, Entry *m) {
    if (m->comment != nullptr && m->comment[0] != '\0')
        veqtoidlComment(s->out, 0, 0, 'c', m->comment);
    else
        put(s, "\n");
}

// The explicit arguments of a call after a receiver: ",a,b)" or ")".
char *callArguments(Entry *m) {
    char *list = veqtshortArgListNew(m, ",", 0, 0);
    char *text = veqtstringFmt("%s%s)", list[0] != '\0' ? "," : "", list);
    veqtvqfree(list, nullptr);
    return text;
}

// The apply stub's head up to its closing parenthesis, then end.
void writeApplyStubHead(ClassState *s, Entry *m, const char *stub, const char *end) {
    const char *result = m->u.method.returnText != nullptr ? m->u.method.returnText : "void";
    put(s, "%s void VEQLINK %s(%s %sveqSelf,\n", has(m, "generateapply") ? "VEQEXTERN" : "static", stub,
        s->className, star());
    put(s, "\t\t%s *__retVal,\n", result);
    put(s, "\t\tveqMethodProc *__methodPtr,\n");
    put(s, "\t\tva_list __ap)%s", end);
}

void writeRedispatchStub(ClassState *s, Entry *m, const char *callArgs) {
    const char *n = nameOf(m);
    char *stubPrefix = veqtstringFmt("veqRD_%s", s->prefix);
    char *prototype = veqtprefixedPrototypeNew(m, ",\n\t\t", 0, stubPrefix);
    put(s, "static %s\n{\n", prototype);
    if (isVoidResult(m))
        put(s, "\tvoid* __retVal;\n\n");
    else
        put(s, "\t%s __retVal;\n\n", m->u.method.returnText != nullptr ? m->u.method.returnText : "");
    put(s, s->dialect->cxx ? "\tveqSelf->veqDispatch((void **)&__retVal, veqId_%s, veqSelf %s\n"
                           : "\tveqva_VEQObject_veqDispatch(veqSelf, (void **)&__retVal, veqId_%s, veqSelf %s\n",
        n, veqtimplicitArgs(m));
    put(s, "\t\t%s;\n", callArgs);
    if (!isVoidResult(m))
        put(s, "\treturn __retVal;\n");
    put(s, "}\n");
    if (veqtreturnsStruct(m)) {
        // The apply stubs come after every new method; this record names
        // one already.
        char *stub = veqtstringFmt("veqAP_%s%s", s->prefix, n);
        put(s, "\n");
        writeApplyStubHead(s, m, stub, ";\n");
        veqtvqfree(stub, nullptr);
        put(s, "\nstatic veqApRdInfo %sStubs = \n", n);
        put(s, "{(veqMethodProc *)veqRD_%s%s,\n (veqMethodProc *)veqAP_%s%s, 0};\n", s->prefix, n, s->prefix, n);
    }
    veqtvqfree(prototype, nullptr);
    veqtvqfree(stubPrefix, nullptr);
}

void writeNewMethod(ClassState *s, Entry *m) {
    const char *n = nameOf(m);
    bool procedure = isProcedure(m);
    if (procedure)
        veqtfullComment(s->out, "New Direct Call Procedure: %s", n);
    else
        veqtfullComment(s->out, has(m, "namelookup") ? "New Name Lookup Method: %s" : "New Method: %s", n);
    char *callArgs = callArguments(m);
    char *prototype = veqtprefixedPrototypeNew(m, ",%s%s%s\n\t\t", 0, s->prefix);
    if (procedure && has(m, "noself"))
        veqtrmSelf(prototype);
    put(s, "%s %s;", "VEQ_Scope", prototype);
    commentOrNewline(s, m);
    veqtvqfree(prototype, nullptr);
    if (procedure) {
        veqtvqfree(callArgs, nullptr);
        return;
    }
    put(s, "#ifndef veqId_%s\n", n);
    put(s, "#define veqId_%s ((veqId)&(__veqC_%s%s[", n, s->className, "_regIdsArray");
    put(s, "__veqC_%s_regIds_%s", s->className, n);
    put(s, "]))\n");
    put(s, "#endif\n");
    if (s->kernelBoot) {
        writeRedispatchStub(s, m, callArgs);
        // The row's plan slots hold the apply stub and no method
        // information, so no plan flag may be set.
        put(s, "#define %s%s_veqHasMPlan 0\n", s->prefix, n);
    } else
        writeMethodInformation(s, m);
    veqtvqfree(callArgs, nullptr);
}

// The arguments of the call in an apply stub; an array travels as a
// pointer to its array type.
char *applyCallArguments(Entry *m) {
    char *text = veqtstringFmt("%s", "");
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next) {
        const char *decl = a->u.decl.declText != nullptr ? a->u.decl.declText : "";
        const char *separator = text[0] != '\0' ? ", " : "";
        char *piece;
        if (std::strchr(decl, '[') == nullptr) {
            piece = veqtstringFmt("%s%s%s", text, separator, nameOf(a));
        } else {
            char *type = veqtreplaceDataName(static_cast<char *>(veqtvqalloc(VEQT_EMIT_TEXT_SIZE, 1)), a, "(*)");
            char *open = std::strchr(type, '[');
            for (char *p = open; p != nullptr && *p != '\0'; ++p) {
                bool last = *p == ']';
                *p = ' ';
                if (last)
                    break;
            }
            piece = veqtstringFmt("%s%s(%s)%s", text, separator, type, nameOf(a));
            veqtvqfree(type, nullptr);
        }
        veqtvqfree(text, nullptr);
        text = piece;
    }
    return text;
}

void writeApplyStub(ClassState *s, Entry *m) {
    const char *k = s->className;
    const char *n = nameOf(m);
    char *stub = veqtstringFmt("veqAP_%s%s", s->prefix, n);
    if (has(m, "generateapply"))
        put(s, "#define %sD 1\n", stub);
    writeApplyStubHead(s, m, stub, "\n");
    put(s, "{\n");
    put(s, "\t%s%s __veqSelf = va_arg(__ap, %s%s);\n", k, star(), k, star());
    veqtdeclareIdlVarargs(s->out, m);
    if (m->u.method.args == nullptr)
        put(s, "\tVEQ_IgnoreWarning(__ap);\n");
    if (isVoidResult(m))
        put(s, "\tVEQ_IgnoreWarning(__retVal);\n");
    char *args = applyCallArguments(m);
    put(s, isVoidResult(m) ? "\n\t((veqTD_%s_%s) __methodPtr) (__veqSelf%s%s%s);\n"
                           : "\n\t*__retVal = ((veqTD_%s_%s) __methodPtr) (__veqSelf%s%s%s);\n",
        k, n, veqtimplicitArgs(m), m->u.method.args != nullptr ? ", " : "", args);
    put(s, "}\n\n");
    veqtvqfree(args, nullptr);
    veqtvqfree(stub, nullptr);
}

} // namespace

void writeNewMethodDeclarations(ClassState *s) {
    forEachNewMethod(s, [s](Entry *m) { writeNewMethod(s, m); });
}

void writeApplyStubs(ClassState *s) {
    bool first = true;
    forEachNewMethod(s, [s, &first](Entry *m) {
        if (isProcedure(m))
            return;
        if (first)
            veqtfullComment(s->out, "-- Apply Stubs for New Methods");
        first = false;
        writeApplyStub(s, m);
    });
}

} // namespace veqih
