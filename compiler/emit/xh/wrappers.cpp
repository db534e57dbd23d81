// One wrapper member of the C++ class: calls the method through its token
// (a procedure through its slot); with a va_list also a "..." member;
// optionally copies arguments passed by copy and checks for exceptions.
#include "xhemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqxh {

namespace {

const char *const kCheckBlock = "#ifdef VEQCHKEXCEPT\n   if ( ev->_major != NO_EXCEPTION )\n      VEQCHKEXCEPT;\n#endif\n";
const char *const kCheckReturn = "   if ( ev->_major != NO_EXCEPTION )\n      VEQCHKEXCEPT;\n   return __veqResult;\n#else\n";

struct Wrapper {
    ClassFile *cf;
    Entry *w;
    const char *name; // W
    const char *q;    // the class whose token or slot is called
    const char *t;    // the class whose procedure type is called
    bool procedure;
    bool isVoid;
    bool check;
    bool noself;
    bool copy;
    char *callList;
    char *cast;
    char *target;
};

char *appended(char *text, const char *more) {
    char *longer = veqtstringFmt("%s%s", text, more);
    veqtvqfree(text, nullptr);
    return longer;
}

// The explicit argument names of the call; with copies, the copies of the
// arguments passed by copy in their place.
char *explicitNames(const Wrapper &wr) {
    if (!wr.copy)
        return veqtshortArgListNew(wr.w, ",", 0, 0);
    char *names = veqtstringFmt("%s", "");
    for (Entry *a = wr.w->u.method.args; a != nullptr; a = a->u.decl.next) {
        const char *comma = a == wr.w->u.method.args ? "" : ",";
        char *name = !passesByCopy(wr.w, a) ? veqtstringFmt("%s%s", comma, orEmpty(a->name))
                                            : veqtstringFmt("%s%s__veqcopyof_%s", comma,
                                                            isClassArgument(a) ? "" : "&", orEmpty(a->name));
        names = appended(names, name);
        veqtvqfree(name, nullptr);
    }
    return names;
}

char *callListOf(const Wrapper &wr) {
    const char *receiver = "";
    char *ownReceiver = nullptr;
    if (!wr.noself) {
        ownReceiver = veqtstringFmt(wr.procedure ? "((%s *)((void *)veqSelf))" : "((%s *)((void *)this))", wr.t);
        receiver = ownReceiver;
    }
    const char *implicit = veqtimplicitArgs(wr.w);
    if (wr.noself) {
        const char *comma = std::strchr(implicit, ',');
        implicit = comma != nullptr ? comma + 1 : "";
    }
    bool withArguments = wr.w->u.method.args != nullptr;
    const char *comma = (receiver[0] != '\0' || implicit[0] != '\0') && withArguments ? "," : "";
    char *names = explicitNames(wr);
    char *list = veqtstringFmt("(%s%s%s%s)", receiver, implicit, comma, names);
    veqtvqfree(names, ownReceiver, nullptr);
    return list;
}

void setCastAndTarget(Wrapper &wr) {
    if (wr.procedure) {
        wr.cast = veqtstringFmt("(veqTD_%s_%s)", wr.t, wr.name);
        wr.target = veqtstringFmt("%sClassData.%s", wr.q, wr.name);
    } else if (veqtgetgatt("nothunks") != nullptr) {
        // The token is not callable: the kernel resolves it for the object.
        wr.cast = veqtstringFmt("(veqTD_%s_%s)", wr.t, wr.name);
        wr.target = veqtstringFmt("veqResolve((VEQObject *)((void *)this), _VEQMTOKEN_%s(%s))", wr.q, wr.name);
    } else {
        wr.cast = veqtstringFmt("(veqTD_%s_%s)", wr.t, wr.name);
        wr.target = veqtstringFmt("(%sClassData.%s)", wr.q, wr.name);
    }
}

// The call statement after the lead-in; a NULL lead-in writes the form
// without one.
void writeCall(const Wrapper &wr, const char *leadIn) {
    FILE *out = wr.cf->out;
    if (wr.procedure) {
        if (leadIn != nullptr)
            vequputf(out, "%s (%s%s)%s;\n", leadIn, wr.cast, wr.target, wr.callList);
        else
            vequputf(out, "(%s%s)%s;\n", wr.cast, wr.target, wr.callList);
        return;
    }
    vequputf(out, "%s\t(\n\t VEQ_TestCls(this,_VEQCLASS_%s),\n\t (%s%s)%s\n\t);\n", leadIn != nullptr ? leadIn : "",
             wr.q, wr.cast, wr.target, wr.callList);
}

void removeWord(char *text, const char *word) {
    char *at = veqtfindMethodName(text, word);
    if (at != nullptr)
        std::memmove(at, at + std::strlen(word), std::strlen(at + std::strlen(word)) + 1);
}

// The member's declaration: the method's prototype without the linkage
// macro and (but for a procedure that takes it) the receiver; a special
// method returns the class's own pointer type.
char *headerOf(const Wrapper &wr, int dots) {
    char *h = veqtfullPrototypeNew(wr.w, ", %s%s%s\n\t\t", dots);
    if (const char *x = specialResult(wr.cf, wr.w)) {
        const char *result = orEmpty(wr.w->u.method.returnText);
        size_t length = std::strlen(result);
        if (std::strncmp(h, result, length) == 0 && h[length] == ' ') {
            char *special = veqtstringFmt("%s*%s", x, h + length + 1);
            veqtvqfree(h, nullptr);
            h = special;
        }
    }
    removeWord(h, "VEQLINK");
    if (!wr.procedure || wr.noself)
        veqtrmSelf(h);
    return h;
}

// The result declaration and the copies of the arguments passed by copy.
void writeCopies(const Wrapper &wr) {
    FILE *out = wr.cf->out;
    if (!wr.isVoid)
        vequputf(out, "    %s __veqResult;\n", orEmpty(wr.w->u.method.returnText));
    for (Entry *a = wr.w->u.method.args; a != nullptr; a = a->u.decl.next) {
        if (!passesByCopy(wr.w, a))
            continue;
        const char *name = orEmpty(a->name);
        if (isClassArgument(a)) {
            const char *type = orEmpty(a->u.decl.typeEntry->name);
            vequputf(out, "    %s *__veqcopyof_%s = new %s(%s);\n", type, name, type, name);
        } else {
            char type[VEQT_TYPETEXT_SIZE];
            vequputf(out, "    %s __veqcopyof_%s = *%s;\n", veqteptotype(a->u.decl.typeEntry, a->u.decl.stars, type),
                     name, name);
        }
    }
}

void writeDeletes(const Wrapper &wr, const char *comment) {
    vequputs(comment, wr.cf->out);
    for (Entry *a = wr.w->u.method.args; a != nullptr; a = a->u.decl.next)
        if (passesByCopy(wr.w, a) && isClassArgument(a))
            vequputf(wr.cf->out, "    delete __veqcopyof_%s;\n", orEmpty(a->name));
}

// After the call: the exception check and the return of the result, of a
// form whose result was kept in __veqResult (copy or check).
void writeCheckAndReturn(const Wrapper &wr) {
    FILE *out = wr.cf->out;
    if (wr.isVoid) {
        if (wr.check)
            vequputs(kCheckBlock, out);
        return;
    }
    if (wr.check && wr.copy) {
        vequputs(kCheckBlock, out);
        vequputs("\n    return __veqResult;\n", out);
    } else if (wr.check) {
        vequputs(kCheckReturn, out);
        vequputs("   return ", out);
        writeCall(wr, nullptr);
        vequputs("#endif\n", out);
    } else if (wr.copy) {
        vequputs("\n    return __veqResult;\n", out);
    }
}

char *checkLeadIn(const Wrapper &wr) {
    return veqtstringFmt("#ifdef VEQCHKEXCEPT\n   %s __veqResult = \n      ", orEmpty(wr.w->u.method.returnText));
}

// The member that takes the va_list itself, named <Q>_<W>.
void writeVaListForm(const Wrapper &wr) {
    FILE *out = wr.cf->out;
    if (wr.procedure)
        vequputs("static ", out);
    char *h = headerOf(wr, 0);
    writeComment(out, wr.w->comment);
    vequputs("/* the va_list invocation form */\n", out);
    char *at = veqtfindMethodName(h, wr.name);
    if (at != nullptr)
        vequputf(out, "%.*s%s_%s\n{", static_cast<int>(at - h), h, wr.q, at);
    else
        vequputf(out, "%s\n{", h);
    veqtvqfree(h, nullptr);

    char *leadIn = nullptr;
    if (wr.copy) {
        writeCopies(wr);
        vequputs("\n", out);
        leadIn = veqtstringFmt("%s", wr.isVoid ? "   " : "    __veqResult = \n    ");
    } else if (!wr.isVoid && wr.check) {
        // The lead-in opens with a directive, which needs a line of its own.
        vequputs("\n", out);
        leadIn = checkLeadIn(wr);
    } else {
        leadIn = veqtstringFmt("%s", wr.isVoid ? "   " : "   return ");
    }
    writeCall(wr, leadIn);
    veqtvqfree(leadIn, nullptr);
    if (wr.copy) {
        writeDeletes(wr, "\n    /* free args passed by copy */\n");
        vequputs("\n", out);
    }
    writeCheckAndReturn(wr);
    vequputs("}\n\n", out);
}

// The member that takes "..." in place of the va_list (the only form of a
// method without one).
void writeVarargsForm(const Wrapper &wr, const char *start) {
    FILE *out = wr.cf->out;
    Entry *va = vaListArgument(wr.w);
    if (va != nullptr)
        vequputs("/* the varargs invocation form */\n", out);
    if (wr.procedure)
        vequputs("static ", out);
    char *h = headerOf(wr, 1);
    vequputf(out, "%s\n{", h);
    veqtvqfree(h, nullptr);
    writeComment(out, wr.w->comment);
    if (wr.copy)
        writeCopies(wr);
    if (va != nullptr) {
        vequputf(out, "   va_list %s;\n", orEmpty(va->name));
        vequputf(out, "   va_start(%s, %s);\n", orEmpty(va->name), start);
    }
    char *leadIn;
    if (wr.isVoid)
        leadIn = veqtstringFmt("%s", "   ");
    else if (wr.copy)
        leadIn = veqtstringFmt("%s", "\n    __veqResult = \n    ");
    else if (va != nullptr)
        leadIn = veqtstringFmt("   %s __veqResult = \n      ", orEmpty(wr.w->u.method.returnText));
    else if (wr.check)
        leadIn = checkLeadIn(wr);
    else
        leadIn = veqtstringFmt("%s", "   return ");
    writeCall(wr, leadIn);
    veqtvqfree(leadIn, nullptr);
    if (wr.copy)
        writeDeletes(wr, "\n    /* free args passed by value */\n");
    if (va != nullptr) {
        vequputf(out, "   va_end(%s);\n", orEmpty(va->name));
        if (wr.check)
            vequputs(kCheckBlock, out);
        if (!wr.isVoid)
            vequputs("   return __veqResult;\n", out);
    } else {
        writeCheckAndReturn(wr);
    }
    vequputs("}\n\n", out);
}

// "chkexcept" checks the Environment after calls that pass one.
bool checksExceptions(Entry *w) {
    return veqtgetgatt("chkexcept") != nullptr && std::strstr(veqtimplicitArgs(w), ", ev") != nullptr;
}

} // namespace

const char *lastNamedParameter(Entry *m, bool withSelf, char *buffer) {
    Entry *va = vaListArgument(m);
    const char *before = nullptr;
    for (Entry *a = m->u.method.args; a != nullptr && a != va; a = a->u.decl.next)
        before = orEmpty(a->name);
    if (before != nullptr)
        return before;
    veqtimplicit(m, 1, buffer);
    const char *comma = std::strrchr(buffer, ',');
    if (comma != nullptr)
        return comma + 1;
    return withSelf && buffer[0] != '\0' ? buffer : nullptr;
}

void writeWrapper(ClassFile *cf, Entry *w, const char *owner) {
    FILE *out = cf->out;
    Wrapper wr{};
    wr.cf = cf;
    wr.w = w;
    wr.name = orEmpty(w->name);
    wr.q = owner != nullptr ? owner : veqemitOwnerName(w);
    wr.t = owner != nullptr ? cf->name : wr.q;
    wr.procedure = has(w, "procedure");
    wr.isVoid = returnsVoid(w);
    wr.check = checksExceptions(w);
    wr.noself = has(w, "noself");
    wr.copy = needsCopy(w);
    vequputf(out, "\n/* %s%s%s%s%s%s%s: %s */\n", has(w, "reintroduce") ? "reintroduced " : "",
             has(w, "nonstatic") ? "nonstatic " : "", wr.noself ? "noself " : "", has(w, "noenv") ? "noenv  " : "",
             w->u.method.isVaList ? "va_list " : "", has(w, "init") ? "initializer " : "",
             wr.procedure ? "procedure" : "method", wr.name);
    wr.callList = callListOf(wr);
    setCastAndTarget(wr);
    char implicit[VEQT_IMPLICIT_SIZE];
    const char *start = lastNamedParameter(w, wr.procedure && !wr.noself, implicit);
    if (w->u.method.isVaList)
        writeVaListForm(wr);
    // Without a named parameter before the "..." no va_list can be started.
    if (!w->u.method.isVaList || (!cf->novarargs && start != nullptr))
        writeVarargsForm(wr, orEmpty(start));
    veqtvqfree(wr.callList, wr.cast, wr.target, nullptr);
}

} // namespace veqxh
