// Template types: sequences, each with its typedef twin placed once in the
// definition list of its scope, and bounded strings.
#include "front.h"

#include <cstring>

namespace veqfront {

namespace {

bool fromMainFile() { return std::strcmp(baseName(veqtfilePath), baseName(lex.currentFile)) == 0; }

enum class Placement { None, Interface, EmitTypes, Module };

struct Place {
    Placement kind;
    Mlist **list;
};

Place placementList() {
    if (parse.insideInterface && parse.currentInterface != nullptr)
        return {Placement::Interface, &parse.currentInterface->u.cls.nested};
    if (parse.emitTypes)
        return {Placement::EmitTypes, &veqtg_f.mainFileDefs};
    // A member of a struct, union or exception of a module: its twin goes
    // to the module, ahead of the definition that uses it, since no other
    // list writes it.
    Entry *scope = currentScopeEntry(true);
    if (scope != nullptr && scope->type == VEQTModuleE)
        return {Placement::Module, &scope->u.module.contents};
    return {Placement::None, nullptr};
}

Entry *twinIn(Mlist *list, const char *name) {
    for (; list != nullptr; list = list->next)
        if (list->entry != nullptr && list->entry->type == VEQTSequenceTDE && list->entry->name == name)
            return list->entry;
    return nullptr;
}

// The sequence entry of the table that owns twin, else the first of that name.
Entry *sequenceOfTwin(const char *name, const Entry *twin) {
    Entry *first = nullptr;
    for (auto *e = static_cast<Entry *>(veqtstabFirstName(veqtstab, name, nullptr)); e != nullptr;
         e = static_cast<Entry *>(veqtstabNextName(veqtstab, nullptr))) {
        if (e->type != VEQTSequenceE)
            continue;
        if (e->u.seq.twin == twin)
            return e;
        if (first == nullptr)
            first = e;
    }
    return first;
}

// A sequence of that name declared in the current scope already.
Entry *sequenceInScope(const char *name) {
    pushName(&parse.scope, name + VEQT_SEQ_PREFIX_LENGTH);
    Entry *e = scopedLookup(name, parse.scope.names, parse.scope.depth);
    popName(&parse.scope);
    return e != nullptr && e->type == VEQTSequenceE ? e : nullptr;
}

void place(const Place &where, Entry *twin) {
    switch (where.kind) {
    case Placement::Interface:
        attachExport(twin);
        break;
    case Placement::EmitTypes:
        if (fromMainFile())
            appendToEmitTypes(twin);
        break;
    case Placement::Module: {
        Mlist *node = veqtallocMlist(twin);
        Mlist **end = where.list;
        while (*end != nullptr)
            end = &(*end)->next;
        *end = node;
        break;
    }
    case Placement::None:
        break;
    }
}

} // namespace

Entry *sequenceType(Entry *element, const char *stars, ConstValue *bound) {
    if ((stars != nullptr && stars[0] != '\0') || (element != nullptr && element->type == VEQTVoidPtrBE))
        veqtmrierror(lex.currentFile, lex.line, kMsgPointerElement);
    long limit = bound != nullptr && bound->literalKind != VEQTBadEntryE ? static_cast<long>(constWord(*bound)) : 0;
    char buffer[VEQT_TYPETEXT_SIZE];
    Entry *base = element != nullptr ? veqtfindBaseEpNonPtr(element) : parse.builtinLong;
    veqtgenSeqName(static_cast<int>(limit), base, buffer, (veqtg_f.parseOptions & VEQT_PARSE_QUALIFY) != 0);
    char *name = intern(buffer);

    Place where = placementList();
    if (where.list != nullptr && veqtgetEntry(veqtstab, name) != nullptr)
        if (Entry *twin = twinIn(*where.list, name))
            if (Entry *existing = sequenceOfTwin(name, twin))
                return existing;
    // The same sequence type written twice in one scope is one type, not a
    // redefinition (a struct may well hold two members of it).
    if (Entry *existing = sequenceInScope(name))
        return existing;

    Entry *s = makeTableEntry(name, VEQTSequenceE, nullptr);
    s->u.seq.elementType = element;
    s->u.seq.bound = limit;
    auto *twin = static_cast<Entry *>(veqtvqalloc(static_cast<size_t>(veqtsizeofEntry(VEQTSequenceTDE)), 0));
    std::memcpy(twin, s, static_cast<size_t>(veqtsizeofEntry(VEQTSequenceE)));
    twin->type = VEQTSequenceTDE;
    s->u.seq.twin = twin;
    place(where, twin);
    return s;
}

Entry *boundedString(ConstValue bound, const char *stars) {
    if (stars != nullptr && stars[0] != '\0')
        veqtmrierror(lex.currentFile, lex.line, kMsgStarsAfterBound);
    Entry *s = makeFreeEntry("string", VEQTStringE, nullptr);
    s->u.str.bound = bound.literalKind != VEQTBadEntryE ? static_cast<long>(constWord(bound)) : 0;
    s->scopedName = copyScope(&s->name, 1);
    return s;
}

} // namespace veqfront
