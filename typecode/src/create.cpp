// TypeCode creation, inspection and release. A created TypeCode is one block
// from TCMalloc holding its record, member array and copies of its strings;
// member, discriminator and element TypeCodes are referenced and owned.
#include "tcrecord.h"

#include <cassert>
#include <cstring>

using namespace veqtc;

namespace {

// Copies strings one after another into the string area of a block.
struct StringArea {
    // Each put copies at the cursor without checking room. The block must already reserve
    // stringRoom for every string put here.
    char *cursor;

    char *put(const char *text) {
        size_t n = std::strlen(text) + 1;
        std::memcpy(cursor, text, n);
        char *copy = cursor;
        cursor += n;
        return copy;
    }
};

// Counts the terminating NUL, the same number of bytes StringArea::put copies.
size_t stringRoom(const char *text) { return std::strlen(text) + 1; }

// One zeroed block with the header of a fresh allocated record.
void *newBlock(TCKind kind, size_t size) {
    void *block = TCMalloc(size);
    if (!block)
        return nullptr;
    std::memset(block, 0, size);
    auto *header = static_cast<TypeCodeHeader *>(block);
    header->tag = kind;
    header->align = 0;
    header->version = 1;
    header->flags = TCF_ALLOCATED;
    return block;
}

// Raises align to each candidate above it; flag 0x02 records that one did.
void raiseAlignment(TypeCode tc, short candidate) {
    if (candidate > tc->align) {
        tc->align = candidate;
        tc->flags |= TCF_ALIGNED;
    }
}

// raiseAlignment sets the flag only when a candidate beats the starting default. For example, with
// default 4 and members aligned 4 and 2, align ends at 0; with a member aligned 8, it stays at 8
// with the flag set.
void finishAlignment(TypeCode tc) {
    if (!(tc->flags & TCF_ALIGNED))
        tc->align = 0;
}

// A null TypeCode counts as not explicitly aligned.
bool explicitlyAligned(TypeCode tc) { return tc && (tc->flags & TCF_ALIGNED); }

// Objref and self records share one size, asserted below, so the name is always copied right after
// sizeof(TCObjrefRec) whichever kind is built.
TypeCode newNamed(TCKind kind, va_list args) {
    const char *name = va_arg(args, char *);
    assert(name);
    static_assert(sizeof(TCObjrefRec) == sizeof(TCSelfRec));
    void *block = newBlock(kind, sizeof(TCObjrefRec) + stringRoom(name));
    if (!block)
        return nullptr;
    TypeCode tc = asTc(block);
    StringArea area{static_cast<char *>(block) + sizeof(TCObjrefRec)};
    if (kind == tk_objref)
        as<TCObjrefRec>(tc)->interfaceId = area.put(name);
    else
        as<TCSelfRec>(tc)->selfName = area.put(name);
    return tc;
}

TypeCode newString(va_list args) {
    int bound = va_arg(args, int);
    auto *rec = static_cast<TCStringRec *>(newBlock(tk_string, sizeof(TCStringRec)));
    if (rec)
        rec->maxBound = bound;
    return asTc(rec);
}

// The element is referenced, not copied. Only an array of an explicitly aligned element gets an
// alignment here; a sequence keeps align 0.
TypeCode newSequence(TCKind kind, va_list args) {
    TypeCode element = va_arg(args, TypeCode);
    int bound = va_arg(args, int);
    auto *rec = static_cast<TCSequenceRec *>(newBlock(kind, sizeof(TCSequenceRec)));
    if (!rec)
        return nullptr;
    rec->tc = element;
    rec->maxBound = bound;
    if (kind == tk_array && explicitlyAligned(element)) {
        TypeCode tc = asTc(rec);
        tc->align = tcDefaultAlignment(tc);
        raiseAlignment(tc, element->align);
        finishAlignment(tc);
    }
    return asTc(rec);
}

TypeCode newPointer(va_list args) {
    TypeCode target = va_arg(args, TypeCode);
    auto *rec = static_cast<TCPointerRec *>(newBlock(tk_pointer, sizeof(TCPointerRec)));
    if (rec)
        rec->tc = target;
    return asTc(rec);
}

// Arguments are the type name, the context and an int length. Both strings are copied after the
// record, type name first.
TypeCode newForeign(va_list args) {
    const char *typeName = va_arg(args, char *);
    const char *context = va_arg(args, char *);
    int length = va_arg(args, int);
    assert(typeName && context);
    auto *rec = static_cast<TCForeignRec *>(
        newBlock(tk_foreign, sizeof(TCForeignRec) + stringRoom(typeName) + stringRoom(context)));
    if (!rec)
        return nullptr;
    StringArea area{reinterpret_cast<char *>(rec + 1)};
    rec->typeName = area.put(typeName);
    rec->context = area.put(context);
    rec->length = length;
    return asTc(rec);
}

bool nonEmptyName(const char *name) { return name && *name; }

// Arguments are the name, then pairs of member name and TypeCode, ending with a null member name.
// A counting pass over a va_copy sizes the block, and a second pass over the original list fills
// it. For example, ("P", "x", t, "y", t, NULL) counts 2 members and 2 + 2 + 2 string bytes.
TypeCode newStruct(va_list args) {
    va_list walk;
    va_copy(walk, args);
    const char *name = va_arg(walk, char *);
    assert(name);
    size_t count = 0, strings = stringRoom(name);
    bool valid = true;
    while (const char *member = va_arg(walk, char *)) {
        (void)va_arg(walk, TypeCode);
        if (!*member) {
            valid = false;
            break;
        }
        ++count;
        strings += stringRoom(member);
    }
    va_end(walk);
    // An empty member name or an empty member list yields no TypeCode, and nothing has been
    // allocated yet.
    if (!valid || count == 0)
        return nullptr;

    auto *rec = static_cast<TCStructRec *>(
        newBlock(tk_struct, sizeof(TCStructRec) + count * sizeof(TCStructMember) + strings));
    if (!rec)
        return nullptr;
    rec->rptCount = static_cast<long>(count);
    rec->mbrs = reinterpret_cast<TCStructMember *>(rec + 1);
    StringArea area{reinterpret_cast<char *>(rec->mbrs + count)};
    // The name is read again from args, because the counting pass consumed only its own copy of
    // the list.
    rec->structName = area.put(va_arg(args, char *));
    bool anyExplicit = false;
    for (size_t i = 0; i < count; ++i) {
        rec->mbrs[i].mbrName = area.put(va_arg(args, char *));
        rec->mbrs[i].mbrTc = va_arg(args, TypeCode);
        anyExplicit |= explicitlyAligned(rec->mbrs[i].mbrTc);
    }
    TypeCode tc = asTc(rec);
    // An alignment is only recorded when some member is explicitly aligned. It then starts at the
    // default for the struct and rises to the largest member alignment above it.
    if (anyExplicit) {
        tc->align = tcDefaultAlignment(tc);
        for (size_t i = 0; i < count; ++i)
            raiseAlignment(tc, tcAlignment(rec->mbrs[i].mbrTc, nullptr));
        finishAlignment(tc);
    }
    return tc;
}

// A null discriminator reads as tk_null through tcKind and is refused here, so newUnion can read
// discriminator->tag safely after validation.
bool acceptedDiscriminator(TCKind kind) {
    switch (kind) {
    case tk_boolean:
    case tk_char:
    case tk_enum:
    case tk_short:
    case tk_ushort:
    case tk_long:
    case tk_ulong: return true;
    default: return false;
    }
}

// Arguments are the name and the discriminator TypeCode, then for each member a label flag, an int
// label, a name and a TypeCode. A label flag of 0 ends the list, so no real member may use flag 0.
TypeCode newUnion(va_list args) {
    va_list walk;
    va_copy(walk, args);
    const char *name = va_arg(walk, char *);
    assert(name);
    TypeCode discriminator = va_arg(walk, TypeCode);
    size_t count = 0, strings = stringRoom(name);
    bool valid = acceptedDiscriminator(tcKind(discriminator, nullptr));
    while (valid) {
        int labelFlag = va_arg(walk, int);
        if (labelFlag == 0)
            break;
        (void)va_arg(walk, int);
        const char *member = va_arg(walk, char *);
        (void)va_arg(walk, TypeCode);
        // Unlike newStruct, a null member name inside the list is not a terminator here; it makes
        // the whole union invalid.
        if (!nonEmptyName(member)) {
            valid = false;
            break;
        }
        ++count;
        strings += stringRoom(member);
    }
    va_end(walk);
    if (!valid || count == 0)
        return nullptr;

    auto *rec = static_cast<TCUnionRec *>(
        newBlock(tk_union, sizeof(TCUnionRec) + count * sizeof(TCUnionMember) + strings));
    if (!rec)
        return nullptr;
    rec->rptCount = static_cast<long>(count);
    rec->mbrs = reinterpret_cast<TCUnionMember *>(rec + 1);
    StringArea area{reinterpret_cast<char *>(rec->mbrs + count)};
    rec->unionName = area.put(va_arg(args, char *));
    rec->swTc = va_arg(args, TypeCode);
    TCKind discriminatorKind = discriminator->tag;
    bool anyExplicit = false;
    for (size_t i = 0; i < count; ++i) {
        TCUnionMember &member = rec->mbrs[i];
        member.labelFlag = va_arg(args, int);
        // Each label arrives as an int whatever the discriminator kind, and is stored together
        // with that kind.
        storeLabel(member.labelValue, discriminatorKind, va_arg(args, int));
        member.mbrName = area.put(va_arg(args, char *));
        member.mbrTc = va_arg(args, TypeCode);
        anyExplicit |= explicitlyAligned(member.mbrTc);
    }
    TypeCode tc = asTc(rec);
    // As for structs, the discriminator's alignment also counts as a candidate.
    if (anyExplicit) {
        tc->align = tcDefaultAlignment(tc);
        raiseAlignment(tc, tcAlignment(rec->swTc, nullptr));
        for (size_t i = 0; i < count; ++i)
            raiseAlignment(tc, tcAlignment(rec->mbrs[i].mbrTc, nullptr));
        finishAlignment(tc);
    }
    return tc;
}

// Arguments are the enum name and then enumerator names, ending with a null; an empty enumerator
// rejects the enum.
TypeCode newEnum(va_list args) {
    va_list walk;
    va_copy(walk, args);
    const char *name = va_arg(walk, char *);
    assert(name);
    size_t count = 0, strings = stringRoom(name);
    bool valid = true;
    while (const char *enumerator = va_arg(walk, char *)) {
        if (!*enumerator) {
            valid = false;
            break;
        }
        ++count;
        strings += stringRoom(enumerator);
    }
    va_end(walk);
    if (!valid || count == 0)
        return nullptr;

    auto *rec = static_cast<TCEnumRec *>(newBlock(tk_enum, sizeof(TCEnumRec) + count * sizeof(char *) + strings));
    if (!rec)
        return nullptr;
    rec->rptCount = static_cast<long>(count);
    rec->enumId = reinterpret_cast<char **>(rec + 1);
    StringArea area{reinterpret_cast<char *>(rec->enumId + count)};
    rec->enumName = area.put(va_arg(args, char *));
    for (size_t i = 0; i < count; ++i)
        rec->enumId[i] = area.put(va_arg(args, char *));
    return asTc(rec);
}

// The any of one kind parameter: its TypeCode and the field's address.
any parameter(TypeCode type, const void *field) { return any{type, const_cast<void *>(field)}; }

// Enum discriminators, like long ones, report their labels as long.
TypeCode unionLabelType(TypeCode discriminator) {
    switch (tcKind(discriminator, nullptr)) {
    case tk_boolean: return TC_boolean;
    case tk_char: return TC_char;
    case tk_short: return TC_short;
    case tk_ushort: return TC_ushort;
    case tk_ulong: return TC_ulong;
    default: return TC_long;
    }
}

// A default case reports this octet 0 instead of its stored label value.
const octet kDefaultLabel = 0;

// {TC_null, NULL} when the index names no parameter of the kind.
any parameterAt(TypeCode tc, long index) {
    if (!tc || index < 0)
        return {nullptr, nullptr};
    switch (tc->tag) {
    case tk_objref:
        if (index == 0)
            return parameter(TC_string, &as<TCObjrefRec>(tc)->interfaceId);
        break;
    case tk_self:
        if (index == 0)
            return parameter(TC_string, &as<TCSelfRec>(tc)->selfName);
        break;
    case tk_string:
        if (index == 0)
            return parameter(TC_long, &as<TCStringRec>(tc)->maxBound);
        break;
    case tk_pointer:
        if (index == 0)
            return parameter(TC_TypeCode, &as<TCPointerRec>(tc)->tc);
        break;
    case tk_sequence:
    case tk_array: {
        auto *rec = as<TCSequenceRec>(tc);
        if (index == 0)
            return parameter(TC_TypeCode, &rec->tc);
        if (index == 1)
            return parameter(TC_long, &rec->maxBound);
        break;
    }
    case tk_foreign: {
        auto *rec = as<TCForeignRec>(tc);
        if (index == 0)
            return parameter(TC_string, &rec->typeName);
        if (index == 1)
            return parameter(TC_string, &rec->context);
        if (index == 2)
            return parameter(TC_long, &rec->length);
        break;
    }
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        if (index == 0)
            return parameter(TC_string, &rec->structName);
        long i = (index - 1) / 2;
        if (i >= rec->rptCount)
            break;
        TCStructMember &member = rec->mbrs[i];
        return index % 2 ? parameter(TC_string, &member.mbrName) : parameter(TC_TypeCode, &member.mbrTc);
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        if (index == 0)
            return parameter(TC_string, &rec->unionName);
        if (index == 1)
            return parameter(TC_TypeCode, &rec->swTc);
        long i = (index - 2) / 3;
        if (i >= rec->rptCount)
            break;
        TCUnionMember &member = rec->mbrs[i];
        switch ((index - 2) % 3) {
        case 0:
            if (member.labelFlag == TCDEFAULT_CASE)
                return parameter(TC_octet, &kDefaultLabel);
            return parameter(unionLabelType(rec->swTc), &member.labelValue);
        case 1: return parameter(TC_string, &member.mbrName);
        default: return parameter(TC_TypeCode, &member.mbrTc);
        }
    }
    case tk_enum: {
        auto *rec = as<TCEnumRec>(tc);
        if (index == 0)
            return parameter(TC_string, &rec->enumName);
        if (index <= rec->rptCount)
            return parameter(TC_string, &rec->enumId[index - 1]);
        break;
    }
    default: break;
    }
    return {nullptr, nullptr};
}

} // namespace

// Each creator reads its own argument layout from args. Any other kind gets a bare header block
// and reads no arguments.
extern "C" TypeCode tcNewVL(TCKind kind, va_list args) {
    switch (kind) {
    case tk_objref:
    case tk_self: return newNamed(kind, args);
    case tk_string: return newString(args);
    case tk_struct: return newStruct(args);
    case tk_union: return newUnion(args);
    case tk_enum: return newEnum(args);
    case tk_sequence:
    case tk_array: return newSequence(kind, args);
    case tk_pointer: return newPointer(args);
    case tk_foreign: return newForeign(args);
    default: return asTc(newBlock(kind, kHeaderSize));
    }
}

extern "C" TypeCode tcNew(TCKind kind, ...) {
    va_list args;
    // The kind is an int-sized enum; va_start only needs its place in the call.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(args, kind);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    TypeCode tc = tcNewVL(kind, args);
    va_end(args);
    return tc;
}

// A null TypeCode reports tk_null, which lets callers pass null wherever a kind is tested.
extern "C" TCKind tcKind(TypeCode tc, Environment *) { return tc ? tc->tag : tk_null; }

// Counts follow the index layout of parameterAt, so valid indexes run from 0 to this count minus
// one.
extern "C" long tcParmCount(TypeCode tc, Environment *) {
    switch (tcKind(tc, nullptr)) {
    case tk_objref:
    case tk_string:
    case tk_pointer:
    case tk_self: return 1;
    case tk_struct: return 2 * as<TCStructRec>(tc)->rptCount + 1;
    case tk_union: return 3 * as<TCUnionRec>(tc)->rptCount + 2;
    case tk_enum: return as<TCEnumRec>(tc)->rptCount + 1;
    case tk_sequence:
    case tk_array: return 2;
    case tk_foreign: return 3;
    default: return 0;
    }
}

// A null _type marks an index parameterAt refused. The caller then gets the user exception
// "Bounds" on ev and {TC_null, NULL}.
extern "C" any tcParameter(TypeCode tc, Environment *ev, long index) {
    any result = parameterAt(tc, index);
    if (result._type)
        return result;
    tciSetException(ev, USER_EXCEPTION, "Bounds", nullptr);
    return {TC_null, nullptr};
}

// Referenced TypeCodes are owned, so children are released before the record that points at them.
// Children that are not allocated, such as constants or the inner records of a one-block copy, are
// skipped by the check at the top.
extern "C" void tcFree(TypeCode tc, Environment *ev) {
    if (!isAllocated(tc))
        return;
    switch (tc->tag) {
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        for (long i = 0; i < rec->rptCount; ++i)
            tcFree(rec->mbrs[i].mbrTc, ev);
        break;
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        tcFree(rec->swTc, ev);
        for (long i = 0; i < rec->rptCount; ++i)
            tcFree(rec->mbrs[i].mbrTc, ev);
        break;
    }
    case tk_sequence:
    case tk_array: tcFree(as<TCSequenceRec>(tc)->tc, ev); break;
    case tk_pointer: tcFree(as<TCPointerRec>(tc)->tc, ev); break;
    default: break;
    }
    TCFree(tc);
}

// Works on any non-null TypeCode of any kind, constants included, and returns tc so the call can
// be chained.
extern "C" TypeCode tcSetZeroOriginEnum(TypeCode tc, Environment *, boolean flag) {
    if (!tc)
        return nullptr;
    if (flag)
        tc->flags |= TCF_ZERO_ORIGIN;
    else
        tc->flags &= static_cast<unsigned char>(~TCF_ZERO_ORIGIN);
    return tc;
}

extern "C" boolean tcGetZeroOriginEnum(TypeCode tc, Environment *) {
    // The masked bit is returned as it is, so a set flag gives a nonzero value that need not be 1.
    return tc ? static_cast<boolean>(tc->flags & TCF_ZERO_ORIGIN) : 0;
}
