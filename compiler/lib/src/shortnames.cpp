// Short-name macros: for each scoped definition of a list, a guarded macro
// that maps its unqualified name to its qualified one (and for a type with
// "impctx" the other way round), unless VEQ_DONT_USE_SHORT_NAMES is defined.
#include "internal.h"
#include "typedecls.h"
#include "vequputf.h"

#include <cstdio>
#include <cstring>

namespace {

using veqcimpl::withoutSeqPrefix;

constexpr size_t kSize = VEQT_TYPETEXT_SIZE;

// Carries the output stream and whether the VEQ_DONT_USE_SHORT_NAMES guard has been opened yet.
// The guard is written lazily, so a list that yields no pairs writes nothing at all.
struct Block {
    FILE *out;
    bool opened;
};

// The scoped name joined with "_" (the name itself without a scoped name).
const char *qualified(Entry *e, char *buffer) {
    if (e->scopedName == nullptr) return withoutSeqPrefix(e->name);
    return veqtsatos(e->scopedName, "_", buffer);
}

// Counts the pointers in the null-terminated scopedName array; an entry with no scoped name has
// zero components.
int components(const Entry *e) {
    int n = 0;
    while (e->scopedName != nullptr && e->scopedName[n] != nullptr)
        ++n;
    return n;
}

// The first call opens the outer guard even if this pair is then skipped. The VEQTGD_ marker
// records that the short name was already a macro: the first time, it is undefined and marked, so
// every later guarded block for that name writes nothing. Names that are equal once the sequence
// prefix is stripped need no macro.
void pair(Block &b, const char *shortName, const char *longName) {
    if (!b.opened) {
        vequputs("\n#ifndef VEQ_DONT_USE_SHORT_NAMES\n", b.out);
        b.opened = true;
    }
    const char *s = withoutSeqPrefix(shortName);
    const char *l = withoutSeqPrefix(longName);
    if (std::strcmp(s, l) == 0) return;
    vequputf(b.out, "#ifndef VEQTGD_%s\n", s);
    vequputf(b.out, "    #ifdef %s\n", s);
    vequputf(b.out, "        #undef %s\n", s);
    vequputf(b.out, "        #define VEQTGD_%s 1\n", s);
    vequputs("    #else\n", b.out);
    vequputf(b.out, "        #define %s %s\n", s, l);
    vequputf(b.out, "    #endif /* %s */\n", s);
    vequputf(b.out, "#endif /* VEQTGD_%s */\n", s);
}

void pairWithQualified(Block &b, Entry *e) {
    char buffer[kSize];
    pair(b, e->name, qualified(e, buffer));
}

bool isOwnEnum(const Entry *e) {
    return e != nullptr && e->type == VEQTEnumE && !e->referenceOnly;
}

} // namespace

namespace veqcimpl {

void writeShortNames(FILE *out, Mlist *list) {
    Block b{out, false};
    char buffer[kSize];
    char other[kSize];
    for (Mlist *node = list; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        if (e == nullptr) continue;
        // An "impctx" entry maps the other way: its qualified name becomes a macro for its plain
        // name.
        if (veqtgetatt(e, "impctx") != nullptr) {
            pair(b, qualified(e, buffer), e->name);
            continue;
        }
        // A type declaration pairs an enum used as its base type, then recurses into its
        // declarators. The recursion has its own Block, so it opens and closes a guard section of
        // its own.
        if (e->type == VEQTTyDclE || e->type == VEQTTypedefE) {
            Entry *base = e->u.tydcl.baseType;
            if (base != nullptr && base->type == VEQTEnumE) pairWithQualified(b, base);
            writeShortNames(out, e->u.tydcl.declarators);
            continue;
        }
        // An entry with fewer than two name components has no scope to strip, so it gets no pair.
        if (components(e) < 2) continue;
        switch (e->type) {
        case VEQTSequenceTDE: {
            Entry *element = e->u.seq.elementType;
            if (element != nullptr)
                pair(b,
                     veqtgenSeqName(static_cast<int>(e->u.seq.bound), veqtfindBaseEpNonPtr(element), buffer,
                                    0),
                     e->name);
            break;
        }
        case VEQTStructE:
            // An exception also gets an "ex_" pair. longName has three extra bytes so the prefix
            // still fits when the qualified name fills the buffer.
            if (e->u.strct.isException) {
                std::snprintf(other, sizeof other, "ex_%s", withoutSeqPrefix(e->name));
                char longName[kSize + 3];
                std::snprintf(longName, sizeof longName, "ex_%s", qualified(e, buffer));
                pair(b, other, longName);
            }
            pairWithQualified(b, e);
            break;
        case VEQTConstE:
        case VEQTEnumE:
        case VEQTTypedefBE:
            pairWithQualified(b, e);
            break;
        case VEQTUnionE:
        case VEQTUnionSE:
            // A union's switch enum is paired only when the enum is defined here rather than only
            // referenced.
            if (isOwnEnum(e->u.unn.switchType)) pairWithQualified(b, e->u.unn.switchType);
            pairWithQualified(b, e);
            break;
        default:
            break;
        }
    }
    if (b.opened) vequputs("#endif /* VEQ_DONT_USE_SHORT_NAMES */\n", out);
}

} // namespace veqcimpl
