// Operations: parameters with their directions and declaration texts,
// raises and context clauses, the prototype texts and checks of a method,
// and the finishing of a method as an export of its interface.
#include "front.h"

#include <cctype>
#include <cstring>

namespace veqfront {

namespace {

bool startsWithUnderscore(const char *name) { return name != nullptr && name[0] == '_'; }

bool isOperation(const Entry *e) {
    return e != nullptr &&
           (e->type == VEQTNewMethodE || e->type == VEQTOverrideMethodE || e->type == VEQTOverriddenMethodE);
}

// The method of that name that a direct parent of the interface has.
const Entry *parentWithMethod(const Entry *interface, const char *name) {
    // Only direct bases are searched, and a base whose parent is not a class is skipped. The
    // parent is returned, not the method.
    for (const Mlist *b = interface->u.cls.bases; b != nullptr; b = b->next) {
        const Entry *parent = b->entry != nullptr ? b->entry->u.base.parentClass : nullptr;
        if (parent == nullptr || parent->type != VEQTClassE)
            continue;
        for (const Entry *m = parent->u.cls.methods; m != nullptr; m = m->u.method.next)
            if (isOperation(m) && sameName(m->name, name))
                return parent;
    }
    return nullptr;
}

// A context string literal: an ASCII letter, then at least one letter,
// digit, '.' or '_', and an optional final '*'.
bool validContextString(const char *text) {
    // For example, "a.b*" is checked as "a.b" and passes, while "a*" leaves one character and
    // fails. The explicit check for values above 127 keeps locale-dependent letters out.
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '*')
        --length;
    if (length < 2 || !std::isalpha(static_cast<unsigned char>(text[0])) || static_cast<unsigned char>(text[0]) > 127)
        return false;
    for (size_t i = 1; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c > 127 || !(std::isalnum(c) || c == '.' || c == '_'))
            return false;
    }
    return true;
}

} // namespace

// ---- parameters ----

Entry *makeParameter(int direction, Entry *type, Entry *declarator) {
    // The declarator itself becomes the parameter. A type named exactly "va_list" marks it, and
    // parse.vaList stays set until makeOperation clears it.
    declarator->type = VEQTArgumentE;
    declarator->u.decl.direction = static_cast<unsigned char>(direction);
    declarator->u.decl.typeEntry = type;
    if (type != nullptr && type->name != nullptr && std::strcmp(type->name, "va_list") == 0) {
        declarator->u.decl.isVaList = 1;
        parse.vaList = true;
    }
    veqtsetTypeDefn(type, declarator, declarator->u.decl.stars, declarator);
    return declarator;
}

Entry *parameterList(Entry *list, Entry *parameter, const char *comments) {
    // A repeated name is reported but the parameter is still appended. The comments belong to the
    // previous last parameter, which the new one follows.
    if (list == nullptr)
        return parameter;
    Entry *end = list;
    for (Entry *p = list; p != nullptr; p = p->u.decl.next) {
        if (parameter != nullptr && sameName(p->name, parameter->name))
            veqtmrierror(lex.currentFile, lex.line, kMsgParameterTwice, parameter->name);
        end = p;
    }
    setComment(end, comments);
    end->u.decl.next = parameter;
    return list;
}

// Attaches trailing comments to the final parameter; with an empty list, setComment receives null.
Entry *lastParameterComments(Entry *list, const char *comments) {
    Entry *end = list;
    while (end != nullptr && end->u.decl.next != nullptr)
        end = end->u.decl.next;
    setComment(end, comments);
    return list;
}

// ---- raises and contexts ----

Mlist *checkRaises(Mlist *raises) {
    // Null entries are skipped. Errors are reported for items that are not exceptions, but the
    // list is returned unchanged.
    for (Mlist *node = raises; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        if (e == nullptr || (e->type == VEQTStructE && e->u.strct.isException))
            continue;
        char *text = scopeText(e->scopedName, componentCount(e->scopedName));
        veqtmrierror(lex.currentFile, lex.line, kMsgNotAnException, text);
        veqtvqfree(text, nullptr);
    }
    return raises;
}

char **contextList(char **list, const char *name) {
    // The count walk needs a null-terminated array. There are n+2 slots: the old names, the new
    // one, and a final slot that is not written here, so the terminator comes from the allocation.
    // The old array is freed, but its names are moved over.
    int n = 0;
    while (list != nullptr && list[n] != nullptr)
        ++n;
    auto **grown = static_cast<char **>(veqtvqalloc(sizeof(char *) * static_cast<size_t>(n + 2), 1));
    for (int i = 0; i < n; ++i)
        grown[i] = list[i];
    grown[n] = intern(name);
    if (list != nullptr)
        veqtvqfree(list, nullptr);
    return grown;
}

// With a star the result is a new joined text; without one it is the caller's own pointer.
char *contextName(const char *name, bool star) {
    return star ? joinTexts(name, "*") : const_cast<char *>(name);
}

char *contextString(const char *text) {
    // A null text is treated as empty. The copy is returned after either report.
    const char *shown = text != nullptr ? text : "";
    if (shown[0] == '\0')
        rejectAsSyntaxError("context (\"\")");
    else if (!validContextString(shown))
        syntaxError("syntax error");
    return copyText(shown);
}

// ---- operations ----

void operationNamed(const char *name) { pushName(&parse.scope, intern(name)); }

// For example, return type "long" with star "*", name "foo" and parameters "long a" and "char *b"
// give "long * foo(long a, char *b)". The return text is interned because the buffer is on the
// stack.
void setPrototype(Entry *op) {
    char buffer[VEQT_TYPETEXT_SIZE];
    op->u.method.returnText = intern(veqtarrayToPtr(op->u.method.returnType, op->u.method.stars, buffer));
    Text text = {};
    textAppend(&text, op->u.method.returnText, std::strlen(op->u.method.returnText));
    textAppend(&text, " ", 1);
    textAppend(&text, op->name, std::strlen(op->name));
    textAppend(&text, "(", 1);
    for (Entry *p = op->u.method.args; p != nullptr; p = p->u.decl.next) {
        const char *declaration = p->u.decl.declText != nullptr ? p->u.decl.declText : "";
        textAppend(&text, declaration, std::strlen(declaration));
        if (p->u.decl.next != nullptr)
            textAppend(&text, ", ", 2);
    }
    textAppend(&text, ")", 1);
    // Nearly every prototype is a text of its own: it is kept as made, not interned.
    op->u.method.declText = text.data;
}

void checkMethod(Entry *op) {
    // Only an operation of an interface being parsed is checked: its name must differ from the
    // interface's and from any method of a direct parent.
    Entry *interface = parse.currentInterface;
    if (interface == nullptr)
        return;
    if (sameName(op->name, interface->name))
        veqtmrierror(lex.currentFile, lex.line, kMsgNamedLikeInterface, op->name);
    if (const Entry *parent = parentWithMethod(interface, op->name))
        veqtmrierror(lex.currentFile, lex.line, kMsgRedefined, op->name, parent->name);
}

Entry *makeOperation(bool oneway, Entry *type, const char *stars, const char *name, Entry *parameters, Mlist *raises,
                     char **contexts) {
    popName(&parse.scope);
    Entry *op = makeTableEntry(name, VEQTNewMethodE, nullptr);
    op->u.method.returnType = type;
    op->u.method.stars = stars != nullptr ? intern(stars) : nullptr;
    op->u.method.oneway = oneway ? 1 : 0;
    op->u.method.args = parameters;
    op->u.method.raises = raises;
    op->u.method.contexts = contexts;
    op->u.method.ownerClass = parse.currentInterface;
    Entry *last = nullptr;
    // argCount is counted up from the value the new entry starts with. A va_list mark survives
    // only on the final parameter.
    for (Entry *p = parameters; p != nullptr; p = p->u.decl.next) {
        ++op->u.method.argCount;
        if (p->u.decl.next != nullptr)
            p->u.decl.isVaList = 0; // only a last parameter can be the va_list
        last = p;
    }
    op->u.method.isVaList = last != nullptr && last->u.decl.isVaList ? 1 : 0;
    // A method whose only parameter is a va_list is an error.
    if (op->u.method.argCount == 1 && op->u.method.isVaList)
        veqtmrierror(lex.currentFile, lex.line, kMsgOnlyVaList, op->name, "va_list");
    parse.vaList = false;
    setPrototype(op);
    checkMethod(op);
    // Names starting with an underscore are left out of the current method group.
    if (!startsWithUnderscore(op->name))
        op->u.method.group = parse.methodGroup;
    return op;
}

Entry *finishOperationExport(Entry *op) {
    if (op == nullptr)
        return op;
    // Each finished export adds one to its interface's method count.
    if (parse.currentInterface != nullptr)
        ++parse.currentInterface->u.cls.methodCount;
    if (op->scopedName != nullptr && veqtgetatt(op, "descriptor") == nullptr) {
        // Made here rather than by veqtattalloc: every descriptor is a new
        // text, and interning each one costs a walk of the arena's index.
        auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
        node->name = intern("descriptor");
        node->value = scopeText(op->scopedName, componentCount(op->scopedName));
        veqtattjoin(&op->modifiers, node);
    }
    return op;
}

} // namespace veqfront
