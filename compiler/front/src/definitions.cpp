// Definitions, modules and interfaces: definition lists and their
// registration, modules, interfaces with parents and forward declarations,
// exports, the placing of comments, the emit-types list and the end of input.
#include "front.h"

#include <cstring>

namespace veqfront {

namespace {

// interfaceEnd completes accessors only while this sum is zero.
int countedProblems() { return veqtg_f.errorCount + veqtg_f.fatalCount + veqtg_f.internalCount; }

// attachExport links these three method kinds into an interface's method chain; every other export
// goes to its nested list.
bool isOperation(const Entry *e) {
    return e->type == VEQTNewMethodE || e->type == VEQTOverrideMethodE || e->type == VEQTOverriddenMethodE;
}

// Only base names are compared, so a file of the same name in another directory counts as the main
// file.
bool fromMainFile() { return std::strcmp(baseName(veqtfilePath), baseName(lex.currentFile)) == 0; }

Mlist *lastNode(Mlist *list) {
    while (list != nullptr && list->next != nullptr)
        list = list->next;
    return list;
}

bool listHolds(const Mlist *list, const Entry *e) {
    for (; list != nullptr; list = list->next)
        if (list->entry == e)
            return true;
    return false;
}

// Puts a node of e after the list's tail, registering a list that gets its first node.
void appendNode(Value *list, Entry *e) {
    Mlist *node = veqtallocMlist(e);
    if (list->list == nullptr) {
        list->list = node;
        list->tail = node;
        // The module's own definition is kept out of its own contents.
        bool insideModule = veqtmodule != nullptr && parse.scope.depth > 0 && e != veqtmodule;
        if (insideModule) {
            Mlist *end = lastNode(veqtmodule->u.module.contents);
            if (end == nullptr)
                veqtmodule->u.module.contents = node;
            else
                end->next = node;
        } else if (veqtglbdefs == nullptr) {
            veqtglbdefs = node;
        }
        return;
    }
    // Sequence twins may have joined a module's contents after the tail.
    while (list->tail->next != nullptr)
        list->tail = list->tail->next;
    list->tail->next = node;
    list->tail = node;
}

// Whether the twin is already in the definitions of the current scope.
bool twinPlaced(const Value *list, const Entry *twin) {
    // A twin already placed by an earlier typedef, either in this list or in the current module,
    // is not placed again.
    if (listHolds(list->list, twin))
        return true;
    Entry *scope = currentScopeEntry(false);
    return scope != nullptr && scope->type == VEQTModuleE && listHolds(scope->u.module.contents, twin);
}

void addDefinition(Value *list, Entry *definition) {
    if (definition == nullptr)
        return;
    // A typedef of a sequence that has a twin puts the twin in the list first, once, ahead of the
    // typedef.
    if (definition->type == VEQTTypedefE) {
        Entry *base = definition->u.tydcl.baseType;
        if (base != nullptr && base->type == VEQTSequenceE && base->u.seq.twin != nullptr &&
            !twinPlaced(list, base->u.seq.twin))
            appendNode(list, base->u.seq.twin);
    }
    appendNode(list, definition);
}

// Looked up again only when the file or the set of such entries changed.
Entry *copyrightOfCurrentFile() {
    if (parse.copyrightsSeen == lex.copyrights + 1 && std::strcmp(parse.copyrightFile, lex.currentFile) == 0)
        return parse.copyright;
    parse.copyright = nullptr;
    for (auto *e = static_cast<Entry *>(veqtstabFirstName(veqtstab, lex.currentFile, nullptr)); e != nullptr;
         e = static_cast<Entry *>(veqtstabNextName(veqtstab, nullptr)))
        if (e->type == VEQTCopyrightE) {
            parse.copyright = e;
            break;
        }
    std::memcpy(parse.copyrightFile, lex.currentFile, sizeof parse.copyrightFile);
    parse.copyrightsSeen = lex.copyrights + 1;
    return parse.copyright;
}

Entry *newInterface(const char *name, char **presetScopedName) {
    Entry *i = makeTableEntry(name, VEQTClassE, nullptr, presetScopedName);
    // Stays forward-only until interfaceHeader clears it, so makeOrReopenInterface can reopen it
    // until then.
    i->u.cls.forwardOnly = 1;
    if (Entry *copyright = copyrightOfCurrentFile())
        i->modifiers = veqtattalloc(veqtstab->arena, "veqcopyright", copyright->comment);
    parse.currentInterface = i;
    return i;
}

Entry *methodChainEnd(Entry *i) {
    Entry *m = i->u.cls.methods;
    while (m != nullptr && m->u.method.next != nullptr)
        m = m->u.method.next;
    return m;
}

} // namespace

// ---- comments ----

char *appendComments(char *text, const char *more) {
    // Empty additions leave text as it is, and a missing text gets a copy. A combined length that
    // reaches the buffer size is fatal.
    if (more == nullptr || more[0] == '\0')
        return text;
    if (text == nullptr)
        return copyText(more);
    if (std::strlen(text) + std::strlen(more) + 1 >= veqtg_f.bufferSize)
        veqtmrifatal(lex.currentFile, lex.line, kMsgCommentTooLong);
    return joinTexts(text, more);
}

void setComment(Entry *e, const char *text) {
    if (e != nullptr)
        e->comment = text != nullptr && text[0] != '\0' ? const_cast<char *>(text) : nullptr;
}

void addComment(Entry *e, const char *text) {
    if (e == nullptr || text == nullptr || text[0] == '\0')
        return;
    e->comment = appendComments(e->comment, text);
}

// ---- definition lists ----

void startDefinitionList(Value *list, Entry *definition) { addDefinition(list, definition); }

void appendDefinition(Value *list, Entry *definition) { addDefinition(list, definition); }

// The entry is appended to the main file's emit list, and a class records whether emitting was on
// when it was listed.
void appendToEmitTypes(Entry *e) {
    Mlist *node = veqtallocMlist(e);
    Mlist *end = lastNode(veqtg_f.mainFileDefs);
    if (end == nullptr)
        veqtg_f.mainFileDefs = node;
    else
        end->next = node;
    if (e->type == VEQTClassE)
        e->u.cls.emitTypes = parse.emitTypes ? 1 : 0;
}

Entry *typeOrConstDefinition(Entry *e, const char *comments) {
    if (e == nullptr)
        return nullptr;
    addComment(e, comments);
    // Listed only for definitions from the main file, and only while emit-types is on.
    if (parse.emitTypes && fromMainFile())
        appendToEmitTypes(e);
    return e;
}

Entry *interfaceDefinition(Entry *e, const char *comments) {
    if (e == nullptr)
        return nullptr;
    Entry *value = e;
    // A forward-only interface is listed as a reference copy, and that copy is what is returned
    // and commented.
    if (e->u.cls.forwardOnly) {
        value = referenceCopy(e);
        appendToEmitTypes(value);
    }
    value->referenceOnly = 0;
    addComment(value, comments);
    return value;
}

Entry *moduleDefinition(Entry *module, const char *comments) {
    veqtmodule = module;
    addComment(module, comments);
    return module;
}

void setEmitTypes(bool on) { parse.emitTypes = on; }

// ---- modules ----

Entry *moduleBegin(const char *name) {
    // The scope is read before the module's name is pushed, so enclosing is the outer scope.
    Entry *enclosing = currentScopeEntry(false);
    Entry *module = makeTableEntry(name, VEQTModuleE, nullptr);
    module->u.module.enclosing = enclosing;
    module->u.module.fileStem = intern(baseName(lex.currentFile));
    pushName(&parse.scope, module->name);
    // recoverDefinition closes scopes down to this count of open modules.
    ++parse.openModules;
    veqtmodule = module;
    return module;
}

Entry *moduleEnd(Entry *module, const char *before, const char *after, Mlist *contents) {
    popName(&parse.scope);
    if (parse.openModules > 0)
        --parse.openModules;
    // The grammar's list is used only when appendNode gathered no contents during the body.
    if (module->u.module.contents == nullptr)
        module->u.module.contents = contents;
    // The comment before the module replaces any earlier one; the comment after it is appended.
    setComment(module, before);
    addComment(module, after);
    return module;
}

// ---- interfaces ----

Entry *makeOrReopenInterface(const char *name) {
    parse.insideInterface = true;
    char *interned = intern(name);
    // The name is pushed only for the lookup, so the search sees the scoped name that the new
    // interface would have.
    pushName(&parse.scope, interned);
    Entry *existing = scopedLookup(interned, parse.scope.names, parse.scope.depth);
    popName(&parse.scope);
    Entry *i;
    // Only a forward-only interface is reopened; any other entry of that name gets a new
    // interface.
    if (existing != nullptr && existing->type == VEQTClassE && existing->u.cls.forwardOnly) {
        i = existing;
        parse.currentInterface = i;
    } else {
        i = newInterface(interned, nullptr);
    }
    i->u.cls.enclosing = currentScopeEntry(false);
    parse.typeUnderDefinition = i;
    return i;
}

Entry *forwardDeclaration(const char *name) {
    char *interned = intern(name);
    pushName(&parse.scope, interned);
    Entry *existing = scopedLookup(interned, parse.scope.names, parse.scope.depth);
    popName(&parse.scope);
    // An existing entry of any kind makes the declaration give nothing, with no message.
    if (existing != nullptr)
        return nullptr;
    return makeOrReopenInterface(interned);
}

Entry *forwardDeclarationScoped(const char *name) {
    NameStack *names = &parse.names;
    char *interned = intern(name);
    int depth = names->depth;
    char **full = copyScope(names->names, depth + 1);
    full[depth] = interned;
    Entry *existing = scopedLookup(interned, full, depth + 1);
    if (existing != nullptr) {
        // Only an interface can stand for the interface declared: any
        // other entry of that name is a redefinition, and no value.
        if (existing->type != VEQTClassE) {
            char *enclosing = scopeText(full, depth);
            veqtmrierror(lex.currentFile, lex.line, kMsgRedefined, interned, enclosing);
            veqtvqfree(enclosing, nullptr);
            existing = nullptr;
        }
        veqtvqfree(full, nullptr);
        resetNameStack(names);
        return existing;
    }
    // The longest prefix that names an entry; the modules after it are made.
    int known = depth;
    Entry *enclosing = nullptr;
    // With scope A, B where only A exists, known becomes 1 and the loop below makes module B with
    // A as its enclosing entry.
    for (; known > 0; --known) {
        enclosing = scopedLookup(names->names[known - 1], names->names, known);
        if (enclosing != nullptr)
            break;
    }
    for (int level = known + 1; level <= depth; ++level) {
        Entry *module =
            makeTableEntry(names->names[level - 1], VEQTModuleE, nullptr, copyScope(names->names, level));
        // Modules made here are reference-only: they exist only so that the interface has an
        // enclosing chain.
        module->referenceOnly = 1;
        module->u.module.enclosing = enclosing;
        enclosing = module;
    }
    parse.insideInterface = true;
    // full is handed on as the interface's scoped name and is not freed on this path.
    Entry *i = newInterface(interned, full);
    i->u.cls.enclosing = enclosing;
    parse.typeUnderDefinition = i;
    resetNameStack(names);
    return i;
}

Mlist *addParent(Mlist *parents, Entry *parent) {
    if (parent == nullptr)
        return parents;
    // A parent must be an interface: later stages read parentClass as one.
    if (parent->type != VEQTClassE) {
        veqtmrierror(lex.currentFile, lex.line, kMsgUndefinedParent, parent->name);
    } else if (parent->u.cls.forwardOnly) {
        // Not linked: a forward-only parent may be the interface itself, or
        // be defined later with this one as its parent, and ancestor walks
        // would never end.
        veqtmrierror(lex.currentFile, lex.line, kMsgParentForwardOnly, parent->name);
        return parents;
    }
    // The same parent entry, or a parent of the same name, is reported once, and the list is left
    // unchanged.
    for (Mlist *node = parents; node != nullptr; node = node->next)
        if (node->entry->u.base.parentClass == parent || sameName(node->entry->name, parent->name)) {
            veqtmrierror(lex.currentFile, lex.line, kMsgParentTwice, parent->name);
            return parents;
        }
    // Each parent is wrapped in a base entry that points to it. The list's head is returned, which
    // is the new node when the list was empty.
    Entry *base = makeTableEntry(parent->name, VEQTBaseE, nullptr);
    base->u.base.parentClass = parent;
    Mlist *node = veqtallocMlist(base);
    Mlist *end = lastNode(parents);
    if (end == nullptr)
        return node;
    end->next = node;
    return parents;
}

void interfaceHeader(Entry *i, Mlist *parents) {
    i->line = static_cast<uint32_t>(lex.line);
    // Clearing forwardOnly stops makeOrReopenInterface from reopening it and lets addParent accept
    // it as a parent.
    i->u.cls.forwardOnly = 0;
    i->u.cls.releaseOrder = nullptr;
    i->u.cls.bases = parents;
    i->u.cls.firstBase = parents != nullptr ? parents->entry : nullptr;
    if (i->u.cls.fileStem == nullptr)
        i->u.cls.fileStem = intern(baseName(lex.currentFile));
}

void interfaceBodyStart(Entry *i, const char *before, const char *after) {
    pushName(&parse.scope, i->name);
    // recoverExport returns to this depth after a bad export.
    parse.interfaceDepth = parse.scope.depth;
    setComment(i, before);
    addComment(i, after);
    parse.firstData = true;
    parse.implementationSeen = false;
    // Resuming at the ends of the existing chains lets a reopened interface append to them.
    parse.lastMethod = methodChainEnd(i);
    parse.lastNested = lastNode(i->u.cls.nested);
}

void interfaceEnd(Entry *i, const char *after) {
    if (countedProblems() == 0)
        completeAccessors(i, 0);
    addComment(i, after);
    popName(&parse.scope);
    parse.interfaceDepth = 0;
    parse.typeUnderDefinition = nullptr;
}

void leaveInterfaceContext() { parse.insideInterface = false; }

namespace {

void closeScopesTo(int depth) {
    // Resets nesting and the type under definition as well, so parsing resumes outside any type.
    while (parse.scope.depth > depth)
        popName(&parse.scope);
    parse.nesting = 0;
    parse.typeUnderDefinition = nullptr;
}

} // namespace

void recoverExport() {
    if (parse.interfaceDepth > 0)
        closeScopesTo(parse.interfaceDepth);
}

void recoverDefinition() {
    // One scope name remains per open module.
    closeScopesTo(parse.openModules);
    // The interface's scope has been closed, so the parser leaves the interface.
    if (parse.interfaceDepth > parse.scope.depth) {
        parse.interfaceDepth = 0;
        parse.insideInterface = false;
    }
}

void attachExport(Entry *e) {
    Entry *i = parse.currentInterface;
    if (e == nullptr || i == nullptr)
        return;
    // An empty comment becomes null, as setComment does.
    if (e->comment != nullptr && e->comment[0] == '\0')
        e->comment = nullptr;
    if (!isOperation(e)) {
        Mlist *node = veqtallocMlist(e);
        if (parse.lastNested == nullptr)
            i->u.cls.nested = node;
        else
            parse.lastNested->next = node;
        parse.lastNested = node;
        return;
    }
    if (parse.lastMethod == nullptr)
        i->u.cls.methods = e;
    else
        parse.lastMethod->u.method.next = e;
    parse.lastMethod = e;
    // The private attribute sets the flag that later stages read; giving both prefix attributes
    // only warns.
    if (veqtgetatt(e, "private") != nullptr)
        e->u.method.isPrivate = 1;
    if (veqtgetatt(e, "functionprefix") != nullptr && veqtgetatt(e, "externalprefix") != nullptr)
        veqtmriwarn(lex.currentFile, lex.line, kMsgBothPrefixes);
}

Entry *exportAdded(Entry *e, const char *comments) {
    addComment(e, comments);
    return e;
}

Entry *exportSet(Entry *e, const char *comments) {
    setComment(e, comments);
    return e;
}

// ---- end of input ----

void endOfInput(Mlist *definitions) {
    // The final definition list replaces any global list that appendNode set up.
    veqtglbdefs = definitions;
    Mlist *last = lastNode(definitions);
    if (last != nullptr && last->entry != nullptr && last->entry->type == VEQTClassE)
        veqtmodule = nullptr;
    // Pending references are resolved before the reference table is freed.
    resolvePending();
    if (parse.refTable != nullptr) {
        // Emptying the table leaves its head array to the caller.
        StabBucket *heads = parse.refTable->bucketBlock;
        veqtfreeStab(parse.refTable, 0);
        veqtvqfree(heads, nullptr);
    }
}

} // namespace veqfront
