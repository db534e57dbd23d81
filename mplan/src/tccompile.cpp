// The TypeCode compiler: appends the TDC of a TypeCode to the compile buffer
// (one table of kinds, recursing into members, elements and targets), builds
// union case tables, resolves SELF against the type stack, and offers the
// stand-alone entry point csrCompileTypeCode.
#include "csrstate.h"

#include "veqtc.h"

#include <cstring>

namespace csr {
namespace {

// Declared ahead because struct members, union discriminators, sequence elements and pointer
// targets all recurse back into it.
void appendType(State *s, TypeCode tc);

// A TypeCode long read as a varlen value; negative values cannot be encoded.
uint64_t varlenOf(long value) {
    // Every negative value maps to the same UINT64_MAX rather than wrapping through the cast, so a
    // bound of -1 and one of -5 both reach appendVarlen as UINT64_MAX.
    return value < 0 ? UINT64_MAX : static_cast<uint64_t>(value);
}

// Elements of sequences and targets of pointers are reached through a
// pointer: a SELF inside them may name any enclosing type.
void appendIndirect(State *s, TypeCode element) {
    // indirectBase is the stack depth at which the innermost sequence or pointer began, and
    // appendSelf rejects any SELF whose target sits at or above it.
    uint32_t saved = s->indirectBase;
    // Raising the base to the current count makes every entry already on the stack a legal SELF
    // target while the element compiles.
    s->indirectBase = s->typeStack.count;
    appendType(s, element);
    // Restored so that later siblings outside this sequence or pointer are judged against the
    // outer base again; nested indirections save and restore in turn.
    s->indirectBase = saved;
}

void appendStruct(State *s, const TCStructRec *rec) {
    append(s, CSR_OP_STRUCT);
    // A one-byte zero stands in for the body length until the members have been appended.
    size_t placeholder = offsetOf(s);
    append(s, 0);
    // The entry holds the struct's name in place of TDC bytes, so appendSelf can find it by strcmp
    // while the members compile.
    tdcStackPush(&s->typeStack, reinterpret_cast<const unsigned char *>(rec->structName), 0);
    for (long i = 0; i < rec->rptCount; ++i)
        appendType(s, rec->mbrs[i].mbrTc);
    tdcStackPop(&s->typeStack);
    // The length counts the bytes after the placeholder: a placeholder at offset 10 with members
    // ending at 17 gives 17 - 10 - 1 = 6.
    patchVarlen(s, placeholder, offsetOf(s) - placeholder - 1);
}

// A regular label read in the discriminator's width, zero-extended.
int32_t labelOf(const TCLabel &label, TypeCode discriminator) {
    // A null discriminator takes the default branch and reads the label as a long.
    switch (discriminator ? discriminator->tag : tk_null) {
    case tk_boolean:
    case tk_char:
        // Boolean and char labels pass through unsigned char, so a char label of -1 yields 255.
        return static_cast<unsigned char>(label.c);
    case tk_short:
    case tk_ushort:
        return label.s;
    default:
        // All other kinds keep the low 32 bits of the long, reinterpreted as int32_t.
        return static_cast<int32_t>(static_cast<uint32_t>(label.l));
    }
}

void appendUnion(State *s, const TCUnionRec *rec) {
    // A negative case count is rejected before it can become an allocation size.
    if (rec->rptCount < 0) abandon(s, CSR_BAD_TYPECODE);
    auto *table = static_cast<veqcsr_Union_Attributes *>(allocZero(s, sizeof(veqcsr_Union_Attributes)));
    // -1 means no default case has been seen yet.
    table->defaultIndex = -1;
    // The table stays registered as pending with freeUnionAttributes while the cases compile;
    // popPending drops that registration just before addItem takes the table.
    pushPending(s, table, freeUnionAttributes);
    table->cases = static_cast<veqcsr_union_case *>(
        allocArray(s, static_cast<uint64_t>(rec->rptCount), sizeof(veqcsr_union_case)));
    table->count = static_cast<int32_t>(rec->rptCount);
    // The union's name is pushed only for the cases, so a SELF inside a case can name the union;
    // the discriminator is compiled after the pop.
    tdcStackPush(&s->typeStack, reinterpret_cast<const unsigned char *>(rec->unionName), 0);
    for (int32_t i = 0; i < table->count; ++i) {
        const TCUnionMember &member = rec->mbrs[i];
        veqcsr_union_case &cs = table->cases[i];
        if (member.labelFlag == TCDEFAULT_CASE) {
            // A second default case prints a warning and abandons the whole compile.
            if (table->defaultIndex != -1) {
                csrServices.print("Warning: TypeCode %d has multiple default cases.\n",
                                  static_cast<int>(tk_union));
                abandon(s, CSR_BAD_TYPECODE);
            }
            table->defaultIndex = i;
            // A default case stores label 0; only defaultIndex marks it as the default.
            cs.label = 0;
        } else {
            cs.label = labelOf(member.labelValue, rec->swTc);
        }
        int32_t length = 0;
        // Each case type becomes its own byte string held by the table rather than inline in the
        // main buffer.
        cs.tdc.bytes = compileSide(s, member.mbrTc, nullptr, 0, &length);
        cs.tdc.length = length;
    }
    tdcStackPop(&s->typeStack);
    popPending(s);
    // The opcode refers to the table by the index addItem returns, and the discriminator type
    // follows inline.
    uint32_t index = addItem(s, table, freeUnionAttributes, CSR_ITEM_UNION);
    append(s, CSR_OP_UNION);
    appendVarlen(s, index);
    appendType(s, rec->swTc);
}

// SELF counts enclosing struct and union entries from the top down to the one
// of that name. A value cannot contain itself: the reference must pass
// through a sequence or pointer entered after that entry.
void appendSelf(State *s, const TCSelfRec *rec) {
    const TdcTypeStack &stack = s->typeStack;
    // The search counts from the top, so the nearest enclosing entry of that name wins: with stack
    // [A, B, A], SELF A matches at levels 1.
    for (uint32_t levels = 1; levels <= stack.count; ++levels) {
        const auto *name = reinterpret_cast<const char *>(stack.entries[stack.count - levels].tdc);
        if (!name || !rec->selfName || std::strcmp(name, rec->selfName) != 0) continue;
        // With count 3 and indirectBase 2, a match at levels 1 is index 2 >= 2, a by-value
        // self-reference, and abandons; a match at levels 2 is index 1 and is accepted.
        if (stack.count - levels >= s->indirectBase) abandon(s, CSR_BAD_TYPECODE);
        append(s, CSR_OP_SELF);
        appendVarlen(s, levels);
        return;
    }
    // Reached when no entry matches, including when selfName is null.
    abandon(s, CSR_BAD_TYPECODE);
}

// Answers 0 for kinds that need more than one opcode byte, so none of the listed opcodes may
// itself be 0.
unsigned char basicOpcode(TCKind kind) {
    switch (kind) {
    case tk_short:
        return CSR_OP_SHORT;
    case tk_ushort:
        return CSR_OP_USHORT;
    case tk_long:
        return CSR_OP_LONG;
    case tk_ulong:
        return CSR_OP_ULONG;
    case tk_float:
        return CSR_OP_FLOAT;
    case tk_double:
        return CSR_OP_DOUBLE;
    case tk_boolean:
        return CSR_OP_BOOLEAN;
    case tk_char:
        return CSR_OP_CHAR;
    case tk_octet:
        return CSR_OP_OCTET;
    case tk_any:
    case tk_Principal:
        return CSR_OP_ANY;
    case tk_TypeCode:
        return CSR_OP_TYPECODE;
    case tk_string:
        return CSR_OP_STRING;
    default:
        return 0;
    }
}

void appendType(State *s, TypeCode tc) {
    // A null TypeCode abandons before any field is read.
    if (!tc) abandon(s, CSR_BAD_TYPECODE);
    if (unsigned char op = basicOpcode(tc->tag)) {
        append(s, op);
        return;
    }
    static const unsigned char objrefOps[] = {CSR_OP_OBJREF, CSR_OP_OBJCOPY, CSR_OP_OBJOPTI};
    switch (tc->tag) {
    case tk_void:
        abandon(s, CSR_VOID_VALUE);
    case tk_objref:
        // objrefMode picks one of three opcodes; the modulo keeps any mode in range, e.g. mode 4
        // picks CSR_OP_OBJCOPY.
        append(s, objrefOps[s->objrefMode % 3]);
        return;
    case tk_enum:
        // Enums flagged zero-origin compile as a plain ULONG.
        append(s, (tc->flags & TCF_ZERO_ORIGIN) ? CSR_OP_ULONG : CSR_OP_ENUM);
        return;
    case tk_sequence: {
        auto *rec = reinterpret_cast<const TCSequenceRec *>(tc);
        // A nonzero maxBound marks a bounded sequence and is written after the opcode; zero means
        // unbounded.
        if (rec->maxBound != 0) {
            append(s, CSR_OP_BNDSEQUENCE);
            appendVarlen(s, varlenOf(rec->maxBound));
        } else {
            append(s, CSR_OP_SEQUENCE);
        }
        appendIndirect(s, rec->tc);
        return;
    }
    case tk_array: {
        // Arrays reuse the sequence record, with maxBound read as the element count.
        auto *rec = reinterpret_cast<const TCSequenceRec *>(tc);
        append(s, CSR_OP_ARRAY);
        appendVarlen(s, varlenOf(rec->maxBound));
        // Appended without raising indirectBase, so a SELF in the element is judged as if it stood
        // directly in the enclosing type.
        appendType(s, rec->tc);
        return;
    }
    case tk_pointer:
        append(s, CSR_OP_OPTPTR);
        appendIndirect(s, reinterpret_cast<const TCPointerRec *>(tc)->tc);
        return;
    case tk_struct:
        appendStruct(s, reinterpret_cast<const TCStructRec *>(tc));
        return;
    case tk_union:
        appendUnion(s, reinterpret_cast<const TCUnionRec *>(tc));
        return;
    case tk_self:
        appendSelf(s, reinterpret_cast<const TCSelfRec *>(tc));
        return;
    case tk_foreign:
        compileForeign(s, tc);
        return;
    default: // tk_null and values that are no kind
        abandon(s, CSR_BAD_TYPECODE);
    }
}

// Carries the stand-alone compile's inputs through runGuarded's void pointer; compileStandAlone
// writes bodyOffset back.
struct TypeCodeJob {
    TypeCode tc;
    unsigned char requirePointer;
    unsigned char flags;
    size_t bodyOffset;
};

void compileStandAlone(State *s, void *arg) {
    auto *job = static_cast<TypeCodeJob *>(arg);
    // A call-type byte and a one-byte length placeholder at offset 1 put the first entry at offset
    // 2.
    append(s, CSR_CALLTYPE_FCN);
    append(s, 0);
    const size_t entry = 2;
    if (job->requirePointer) append(s, CSR_OP_REQPTR);
    compileOneType(s, job->tc);
    // flagEntry marks whatever byte is at offset 2: REQPTR when it was requested, otherwise the
    // type's first opcode.
    flagEntry(s, entry, job->flags);
    size_t lengthAt = 1;
    // Once any attribute item was registered, such as a union table, CSR_EXT_HEADER is set and a
    // CSR_HASATTR byte is inserted at offset 1, moving the length to offset 2.
    if (s->itemCount) {
        s->start[0] |= CSR_EXT_HEADER;
        insertGap(s, 1, 1);
        s->start[1] = CSR_HASATTR;
        lengthAt = 2;
    }
    size_t bodyLength = offsetOf(s) - lengthAt - 1;
    patchVarlen(s, lengthAt, bodyLength);
    // Assumes the patched length takes one byte below 0x80 and four otherwise: without items, a
    // length of 38 puts the body at offset 2, and a length of 200 puts it at offset 5.
    job->bodyOffset = lengthAt + (bodyLength < 0x80 ? 1 : 4);
}

} // namespace

void compileOneType(State *s, TypeCode tc) {
    size_t start = offsetOf(s);
    appendType(s, tc);
    // optimize covers only the bytes this call appended, from start onwards.
    optimize(s, start);
}

// Compiled at the end of the main buffer and copied out: the same bytes a
// separate buffer would get, and nothing to restore when the compile fails.
unsigned char *compileSide(State *s, TypeCode tc, const unsigned char *prefix, size_t prefixLength,
                           int32_t *length) {
    // Everything from mark onwards is copied out, so *length includes the prefix: a 2-byte prefix
    // and 5 type bytes give 7.
    size_t mark = offsetOf(s);
    for (size_t i = 0; i < prefixLength; ++i)
        append(s, prefix[i]);
    compileOneType(s, tc);
    size_t n = offsetOf(s) - mark;
    // The caller owns the returned block.
    auto *bytes = static_cast<unsigned char *>(csrServices.allocate(n));
    if (!bytes) abandonNoMemory(s, __LINE__);
    std::memcpy(bytes, s->start + mark, n);
    // Rewinding cur drops the copied bytes from the main buffer.
    s->cur = s->start + mark;
    *length = static_cast<int32_t>(n);
    return bytes;
}

void flagEntry(State *s, size_t offset, unsigned char flags) {
    unsigned char op = s->start[offset];
    // Opcodes up to 30 take the flags in their own byte; a larger opcode, e.g. 40, moves one byte
    // right behind an inserted escape byte, and the flags go into the escape.
    if (op > 30) {
        insertGap(s, offset, 1);
        s->start[offset] = CSR_OP_ESCAPE;
    }
    s->start[offset] |= flags;
}

} // namespace csr

extern "C" int32_t csrCompileTypeCode(TypeCode tc, Environment *ev, unsigned char requirePointer,
                                      unsigned char flags, StorFreeChain *chain, CsrCompiled **result) {
    // On a null state nothing was compiled and *result is left unchanged.
    csr::State *s = csr::createState(ev, 1, chain);
    if (!s) return CSR_NO_MEMORY;
    csr::TypeCodeJob job{tc, requirePointer, flags, 0};
    // runGuarded answers a nonzero minor code when the compile abandoned; the state is freed and
    // that code is returned.
    if (int32_t minor = csr::runGuarded(s, csr::compileStandAlone, &job)) {
        csr::freeState(s);
        return minor;
    }
    // The compiled result is taken with its body starting at the offset compileStandAlone
    // recorded.
    CsrCompiled *compiled = csr::takeCompiled(s, job.bodyOffset, 0);
    if (!compiled) return CSR_NO_MEMORY;
    *result = compiled;
    return CSR_OK;
}
