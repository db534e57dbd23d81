// Declarations of the methods a class overrides, with the macros through
// which their bodies call the parents' implementations and the resolver
// procedures that find those implementations at the first call.
#include "ih.h"

#include <cstring>

namespace veqih {
namespace {

// The pending text of a "parents" macro, grown as parents are appended.
struct Pending {
    // Heap buffer owned by the Pending; it stays null until the first append and is nul-terminated
    // after it.
    char *text;
    // Characters held, not counting the terminator.
    size_t length;
    // Bytes allocated for text; zero while text is null.
    size_t room;
};

// Appends piece and grows text to twice the needed size when piece plus its terminator does not
// fit. For example, length 10, room 12 and a 5-character piece need 16 bytes, so room becomes 32.
// The first append always allocates, because room starts at zero.
void appendPending(Pending *p, const char *piece) {
    size_t add = std::strlen(piece);
    if (p->length + add + 1 > p->room) {
        size_t room = (p->length + add + 1) * 2;
        auto *grown = static_cast<char *>(veqtvqalloc(room, 0));
        // Only the old characters are copied, and none when length is zero (text may still be
        // null); the copy of piece below writes the terminator.
        if (p->length > 0)
            std::memcpy(grown, p->text, p->length);
        veqtvqfree(p->text, nullptr);
        p->text = grown;
        p->room = room;
    }
    // Copying add+1 bytes carries piece's terminator, so text stays a C string after every append.
    std::memcpy(p->text + p->length, piece, add + 1);
    p->length += add;
}

// These two names get empty parent-call macros (writeTurnedOff) instead of resolved ones, and no
// pending class-init record.
bool isInitOrUninit(const char *name) {
    return sameText(name, "veqInit") || sameText(name, "veqUninit");
}

// Prepends a record of the override and its introducing class to the class state's list; tearDown
// frees the records.
void pushPendingInit(ClassState *s, const char *introducer, Entry *m) {
    auto *record = static_cast<PendingInit *>(veqtvqalloc(sizeof(PendingInit), 1));
    record->cls = s->cls;
    record->introducer = introducer;
    record->override = m;
    record->next = s->pendingClassInits;
    s->pendingClassInits = record;
}

// If the short name parent_<p>_<n> is still free, it is mapped to this class's
// <class>_parent_<p>_<n>. If another header already defined it, it is undefined and the guard
// macro is set, so no later header defines it again. The short name therefore survives only while
// a single header defines it.
void writeParentGuard(ClassState *s, const char *p, const char *n) {
    // The C and C++ forms differ only in the guard macro's name and its layout.
    if (s->dialect->cxx) {
        put(s, "#ifndef VEQGD_pmc_parent_%s_%s\n", p, n);
        put(s, "  #ifdef parent_%s_%s\n", p, n);
        put(s, "    #define VEQGD_pmc_parent_%s_%s\n", p, n);
        put(s, "    #undef parent_%s_%s\n", p, n);
        put(s, "  #else\n");
        put(s, "    #define parent_%s_%s %s_parent_%s_%s\n", p, n, s->className, p, n);
        put(s, "  #endif\n");
        put(s, "#endif\n");
        return;
    }
    put(s, "#ifndef VEQGD_pmc_%s_%s\n", p, n);
    put(s, "  #ifdef parent_%s_%s\n", p, n);
    put(s, "     #define VEQGD_pmc_%s_%s 1\n", p, n);
    put(s, "     #undef parent_%s_%s\n", p, n);
    put(s, "  #else\n");
    put(s, "     #define parent_%s_%s %s_parent_%s_%s\n", p, n, s->className, p, n);
    put(s, "  #endif /* parent_%s_%s */\n", p, n);
    put(s, "#endif /* VEQGD_pmc_%s_%s */\n", p, n);
}

// Every parent-call name for veqInit/veqUninit expands to nothing, so such calls in those bodies
// produce no code.
void writeTurnedOff(ClassState *s, const char *p, const char *n) {
    put(s, "/* pcalls for veqInit/veqUninit are turned off */\n");
    put(s, "#define %s_parent_%s_%s(__veqSelf) \n", s->className, p, n);
    put(s, "#ifndef parent_%s_%s\n", p, n);
    put(s, "   #define parent_%s_%s(__veqSelf) \n", p, n);
    put(s, "#endif\n");
    put(s, "#ifndef parent_%s\n", n);
    put(s, "   #define parent_%s(__veqSelf) \n", n);
    put(s, "#endif\n");
    put(s, "#define %s_parents_%s(__veqSelf) \n", s->className, n);
}

// The C++ resolver passes the receiver as the introducing class.
void writeCxxResolverCall(ClassState *s, Entry *m, const char *introducer, const char *args) {
    // args holds the receiver and then the other arguments. Only the receiver is replaced, by
    // veqSelf cast to the introducer; the text after the first comma passes through unchanged. For
    // example, "veqSelf,a,b" ends as "(((I*)(void*)veqSelf),a,b)".
    const char *comma = std::strchr(args, ',');
    put(s, "%s((veqTD_%s_%s) \n      veqPCallResolve(((VEQObject*)(void*)veqSelf), ((VEQClass*)(void*)_%s), "
           "_VEQMTOKEN_%s(%s)))\\\n\t(((%s*)(void*)veqSelf)%s%s);\n",
        isVoidResult(m) ? "   " : "   return ", introducer, nameOf(m), s->className, introducer, nameOf(m), introducer,
        comma != nullptr ? "," : "", comma != nullptr ? comma + 1 : "");
}

// The C++ parent call passes its receiver as the resolver does: the class
// need not convert to the introducing class (a later parent's, say).
void writeCxxPcallArguments(ClassState *s, const char *introducer, const char *args) {
    const char *comma = std::strchr(args, ',');
    // The receiver is the text before the first comma, or all of args when there is no comma:
    // "self,x" gives 4.
    int receiverLength =
        static_cast<int>(comma != nullptr ? comma - args : static_cast<long>(std::strlen(args)));
    put(s, "(((%s*)(void*)%.*s)%s%s)", introducer, receiverLength, args, comma != nullptr ? "," : "",
        comma != nullptr ? comma + 1 : "");
}

// Writes a static function <class>_pcallResolve_<method> with the override's prototype. Its body
// resolves the method through veqPCallResolve for this class, calls it with args, and returns the
// result unless the method returns void.
void writeResolver(ClassState *s, Entry *m, const char *introducer, const char *args) {
    const char *k = s->className;
    const char *n = nameOf(m);
    char *resolverPrefix = veqtstringFmt("%s_pcallResolve_", k);
    char *prototype = veqtprefixedPrototypeNew(m, ",\n\t\t", 0, resolverPrefix);
    put(s, "static %s\n", prototype);
    put(s, "{\n");
    if (s->dialect->cxx)
        writeCxxResolverCall(s, m, introducer, args);
    else
        put(s, isVoidResult(m) ? "   ((veqTD_%s_%s) \n      veqPCallResolve(veqSelf, _%s, _VEQMTOKEN_%s(%s)))(%s);\n"
                               : "   return ((veqTD_%s_%s) \n      veqPCallResolve(veqSelf, _%s, _VEQMTOKEN_%s(%s)))(%s);\n",
            introducer, n, k, introducer, n, args);
    put(s, "}\n\n");
    veqtvqfree(prototype, nullptr);
    veqtvqfree(resolverPrefix, nullptr);
}

// The C++ parent calls go through a procedure type of their own that takes
// the class itself as receiver: veqTD_xih_<class>_<method>.
void writeCxxParentTypedef(ClassState *s, Entry *m) {
    // The class entry is renamed xih_<class> only while veqtfullTypedefNew builds the typedef, and
    // its own name is put back right after.
    char *saved = s->cls->name;
    s->cls->name = veqtstringFmt("xih_%s", s->className);
    char *text = veqtfullTypedefNew(s->cls, m);
    veqtvqfree(s->cls->name, nullptr);
    s->cls->name = saved;
    put(s, "typedef %s;\n", text);
    veqtvqfree(text, nullptr);
}

// The parent-call macros of override m (introduced by introducer, call
// arguments args).
void writeParentCalls(ClassState *s, Entry *m, const char *introducer, const char *args) {
    const char *k = s->className;
    const char *n = nameOf(m);
    bool anyHas = false;
    const char *first = nullptr;
    Pending pending = {nullptr, 0, 0};
    int i = 1;
    // i is the 1-based position of the base; bit i-1 of directMask selects it.
    for (Mlist *base = s->cls->u.cls.bases; base != nullptr; base = base->next, ++i) {
        Entry *parent = parentOf(base);
        // A base without the method is skipped; anyHas records whether any base has it at all.
        if (!parentHas(parent, n))
            continue;
        anyHas = true;
        // Only the first 32 bases can be selected. The base at position 3, for example, is used
        // only when the bit of value 4 is set.
        if (i > 32 || (s->directMask & (static_cast<uint32_t>(1) << (i - 1))) == 0)
            continue;
        const char *p = nameOf(parent);
        // The first selected parent triggers the one-time setup: the pending record, the C++
        // typedef and the head of the <class>_parents_<n> macro.
        if (first == nullptr) {
            if (!isInitOrUninit(n))
                pushPendingInit(s, introducer, m);
            first = p;
            if (s->dialect->cxx)
                writeCxxParentTypedef(s, m);
            char *head = veqtstringFmt("#define %s_parents_%s(%s) (\\\n", k, n, args);
            appendPending(&pending, head);
            veqtvqfree(head, nullptr);
        }
        // For veqInit/veqUninit each parent gets empty macros and adds nothing to the pending
        // list.
        if (isInitOrUninit(n)) {
            writeTurnedOff(s, p, n);
            continue;
        }
        // The macro calls through this static pointer, cast to the parent-call procedure type.
        put(s, "static veqMethodProc* %s_parent_%s_%s_resolved;\n", k, p, n);
        put(s, "#define %s_parent_%s_%s(%s) \\\n", k, p, n, args);
        if (s->dialect->cxx) {
            put(s, "  (( veqTD_xih_%s_%s ) \\\n", k, n);
            put(s, "      %s_parent_%s_%s_resolved)(%s)\n", k, p, n, args);
        } else {
            put(s, "  ((( veqTD_%s_%s ) \\\n", introducer, n);
            put(s, "    %s_parent_%s_%s_resolved)(%s))\n", k, p, n, args);
        }
        // Each selected parent adds one call line ending in ",\\\n" to the list macro.
        char *piece = veqtstringFmt("   %s_parent_%s_%s(%s),\\\n", k, p, n, args);
        appendPending(&pending, piece);
        veqtvqfree(piece, nullptr);
        writeParentGuard(s, p, n);
    }
    // No base has the method: the pending text is freed and the case is reported.
    if (!anyHas) {
        veqtvqfree(pending.text, nullptr);
        veqtmriinternal(s->fileStem, static_cast<long>(m->line), kMsgNoParentHasMethod, k, n);
    }
    // Nothing more is written when no parent was selected, or for init/assign methods and
    // veqInit/veqUninit.
    if (first == nullptr || isInitOrAssignMethod(m) || isInitOrUninit(n)) {
        veqtvqfree(pending.text, nullptr);
        return;
    }
    // The same guard pattern as writeParentGuard, applied to parent_<n> and bound to the first
    // selected parent.
    put(s, "#ifndef VEQGD_pmc_parent_%s\n", n);
    put(s, "  #ifdef parent_%s\n", n);
    put(s, "    #define VEQGD_pmc_parent_%s\n", n);
    put(s, "    #undef parent_%s\n", n);
    put(s, "  #else\n");
    put(s, "#define parent_%s %s_parent_%s_%s\n", n, k, first, n);
    put(s, "  #endif\n");
    put(s, "#endif\n");
    // The text ends in ",\\\n" after the last parent; the list closes there.
    pending.text[pending.length - 3] = '\0';
    put(s, "%s)\n", pending.text);
    veqtvqfree(pending.text, nullptr);
    put(s, "#define VEQPCALL%s_%s\n", k, n);
    put(s, "static veqMethodProc* %s_pcall_%s_resolved;\n", k, n);
    // The pcall macro casts <class>_pcall_<n>_resolved to the introducer's procedure type, in both
    // dialects.
    put(s, "#define %s_pcall_%s(%s) \\\n", k, n, args);
    put(s, "  ((( veqTD_%s_%s ) \\\n", introducer, n);
    if (s->dialect->cxx) {
        put(s, "    %s_pcall_%s_resolved)", k, n);
        writeCxxPcallArguments(s, introducer, args);
        put(s, ")\n");
    } else {
        put(s, "    %s_pcall_%s_resolved)(%s))\n", k, n, args);
    }
    writeResolver(s, m, introducer, args);
}

// Linear search for the first node whose method carries name; nodes without a method are skipped,
// and the result is null when none matches.
InheritedMethodNode *inheritedNode(ClassState *s, const char *name) {
    for (InheritedMethodNode *node = s->inherited; node != nullptr; node = node->next)
        if (node->method != nullptr && sameText(node->method->name, name))
            return node;
    return nullptr;
}

} // namespace

void writeOverrideDeclarations(ClassState *s) {
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        if (!isOverrideMethod(m))
            continue;
        // The front end's checks leave no override without an inherited
        // method; should one slip through, no parent has it either.
        InheritedMethodNode *node = inheritedNode(s, nameOf(m));
        if (node == nullptr)
            veqtmriinternal(s->fileStem, static_cast<long>(m->line), kMsgNoParentHasMethod, s->className, nameOf(m));
        Entry *introducing = node->method;
        // An empty introducer is used when the node has no owner name.
        const char *introducer = node->ownerName != nullptr ? node->ownerName : "";
        // Overriding a method marked procedure, nonstatic or nonstaticaccessors is an error; the
        // declaration and macros are skipped for that method.
        if (has(introducing, "procedure") || has(introducing, "nonstatic") || has(introducing, "nonstaticaccessors")) {
            veqtmrierror(s->fileStem, static_cast<long>(m->line), kMsgOverrideProcedure, nameOf(introducing));
            continue;
        }
        // The argument list is shared by the parent-call macros and freed at the end of each
        // iteration.
        char *args = veqtshortArgListNew(m, ",", 0, 1);
        veqtfullComment(s->out, has(introducing, "namelookup") ? "Overridden name lookup method: %s"
                                                               : "Overridden method: %s",
                        nameOf(introducing));
        char *prototype = veqtprefixedPrototypeNew(m, ",\n\t\t", 0, s->prefix);
        // The C++ assignment operators answer the class itself.
        const char *root = s->dialect->cxx && isAssignmentMethod(m) ? std::strstr(prototype, "VEQObject") : nullptr;
        if (root != nullptr)
            put(s, "%s %.*s%s%s;\n", "VEQ_Scope", static_cast<int>(root - prototype), prototype, s->className,
                root + std::strlen("VEQObject"));
        else
            put(s, "%s %s;\n", "VEQ_Scope", prototype);
        veqtvqfree(prototype, nullptr);
        // No parent-call macros for methods marked select, or for initializer and assignment
        // methods.
        if (!has(m, "select") && !isInitOrAssignMethod(m))
            writeParentCalls(s, m, introducer, args);
        veqtvqfree(args, nullptr);
    }
}

} // namespace veqih
