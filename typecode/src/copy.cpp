// One-block copies of TypeCode trees and the imposing of an explicit alignment
// on a tree. A copy holds every inner record and string in the block; only
// its top record is marked allocated, so one tcFree releases it all.
#include "tcrecord.h"

#include <cstring>

using namespace veqtc;

namespace {

// Sizes in copyLength and addresses in copyInto are both rounded with kCopyAlign. The two agree
// only when the block itself starts on a kCopyAlign boundary, which is what keeps the written copy
// within the length reported.
size_t roundCopy(size_t n) { return roundUp(n, kCopyAlign); }

// A missing name takes no room, matching copyName, which writes nothing for it.
size_t nameRoom(const char *name) { return name ? std::strlen(name) + 1 : 0; }

// Copies a name to the cursor and advances it; a missing name stays missing.
char *copyName(const char *name, char *&cursor) {
    if (!name)
        return nullptr;
    size_t n = std::strlen(name) + 1;
    std::memcpy(cursor, name, n);
    char *copy = cursor;
    cursor += n;
    return copy;
}

char *alignCursor(char *cursor) {
    return reinterpret_cast<char *>(roundCopy(reinterpret_cast<uintptr_t>(cursor)));
}

// Mirrors copyInto step by step, so the two must change together. For example, an enum named "E"
// with ids "X" and "YZ" needs sizeof(TCEnumRec) + 2 pointers + 2 + 2 + 3 bytes, rounded once at
// the end, since only characters follow the pointer array. A null tc counts as a bare header,
// because copyInto writes TC_null in its place.
size_t copyLength(TypeCode tc) {
    if (!tc)
        return roundCopy(kHeaderSize);
    switch (tc->tag) {
    case tk_objref: return roundCopy(sizeof(TCObjrefRec) + nameRoom(as<TCObjrefRec>(tc)->interfaceId));
    case tk_self: return roundCopy(sizeof(TCSelfRec) + nameRoom(as<TCSelfRec>(tc)->selfName));
    case tk_string: return roundCopy(sizeof(TCStringRec));
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        size_t n = static_cast<size_t>(rec->rptCount);
        // Record, member array and struct name come first; after each member name the length is
        // rounded so that the member's own copy starts aligned.
        size_t length = roundCopy(sizeof(TCStructRec) + n * sizeof(TCStructMember) + nameRoom(rec->structName));
        for (size_t i = 0; i < n; ++i)
            length = roundCopy(length + nameRoom(rec->mbrs[i].mbrName)) + copyLength(rec->mbrs[i].mbrTc);
        return roundCopy(length);
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        size_t n = static_cast<size_t>(rec->rptCount);
        // The discriminator's copy follows the union name and precedes the first member, the same
        // order copyInto writes.
        size_t length = roundCopy(sizeof(TCUnionRec) + n * sizeof(TCUnionMember) + nameRoom(rec->unionName)) +
                        copyLength(rec->swTc);
        for (size_t i = 0; i < n; ++i)
            length = roundCopy(length + nameRoom(rec->mbrs[i].mbrName)) + copyLength(rec->mbrs[i].mbrTc);
        return roundCopy(length);
    }
    case tk_enum: {
        auto *rec = as<TCEnumRec>(tc);
        size_t n = static_cast<size_t>(rec->rptCount);
        size_t length = sizeof(TCEnumRec) + n * sizeof(char *) + nameRoom(rec->enumName);
        for (size_t i = 0; i < n; ++i)
            length += nameRoom(rec->enumId[i]);
        return roundCopy(length);
    }
    case tk_sequence:
    // Element and pointer target copies start right after the rounded record, so nested sequences
    // add their lengths in a chain.
    case tk_array: return roundCopy(sizeof(TCSequenceRec)) + copyLength(as<TCSequenceRec>(tc)->tc);
    case tk_pointer: return roundCopy(sizeof(TCPointerRec)) + copyLength(as<TCPointerRec>(tc)->tc);
    case tk_foreign: {
        auto *rec = as<TCForeignRec>(tc);
        return roundCopy(sizeof(TCForeignRec) + nameRoom(rec->typeName) + nameRoom(rec->context));
    }
    default: return roundCopy(kHeaderSize);
    }
}

// Returns the aligned address just past everything it wrote, which callers use as the next free
// place.
char *copyInto(TypeCode tc, char *d, bool markAllocated);

// Copies an inner TypeCode at the cursor, stores where, and moves past it.
TypeCode copyInner(TypeCode tc, char *&cursor) {
    // The copy starts exactly at the cursor, so the cursor must already be aligned when this is
    // called.
    TypeCode copy = asTc(cursor);
    cursor = copyInto(tc, cursor, false);
    return copy;
}

char *copyInto(TypeCode tc, char *d, bool markAllocated) {
    if (!tc)
        tc = TC_null;
    auto *header = reinterpret_cast<TypeCodeHeader *>(d);
    header->tag = tc->tag;
    header->align = tc->align;
    header->version = tc->version;
    // Every flag except the allocated mark is carried over. Inner records are written with false,
    // so only the block start can later be passed to TCFree.
    header->flags = static_cast<unsigned char>((tc->flags & ~TCF_ALLOCATED) | (markAllocated ? TCF_ALLOCATED : 0));
    TypeCode out = asTc(d);
    char *cursor;
    switch (tc->tag) {
    case tk_objref:
        cursor = d + sizeof(TCObjrefRec);
        as<TCObjrefRec>(out)->interfaceId = copyName(as<TCObjrefRec>(tc)->interfaceId, cursor);
        break;
    case tk_self:
        cursor = d + sizeof(TCSelfRec);
        as<TCSelfRec>(out)->selfName = copyName(as<TCSelfRec>(tc)->selfName, cursor);
        break;
    case tk_string:
        as<TCStringRec>(out)->maxBound = as<TCStringRec>(tc)->maxBound;
        cursor = d + sizeof(TCStringRec);
        break;
    case tk_struct: {
        auto *from = as<TCStructRec>(tc);
        auto *to = as<TCStructRec>(out);
        size_t n = static_cast<size_t>(from->rptCount);
        to->rptCount = from->rptCount;
        // The member array sits directly after the record, and the struct name directly after the
        // array.
        to->mbrs = reinterpret_cast<TCStructMember *>(d + sizeof(TCStructRec));
        cursor = reinterpret_cast<char *>(to->mbrs + n);
        to->structName = copyName(from->structName, cursor);
        // Names are byte strings of any length, so the cursor is realigned before each member's
        // TypeCode copy.
        cursor = alignCursor(cursor);
        for (size_t i = 0; i < n; ++i) {
            to->mbrs[i].mbrName = copyName(from->mbrs[i].mbrName, cursor);
            cursor = alignCursor(cursor);
            to->mbrs[i].mbrTc = copyInner(from->mbrs[i].mbrTc, cursor);
        }
        break;
    }
    case tk_union: {
        auto *from = as<TCUnionRec>(tc);
        auto *to = as<TCUnionRec>(out);
        size_t n = static_cast<size_t>(from->rptCount);
        to->rptCount = from->rptCount;
        to->mbrs = reinterpret_cast<TCUnionMember *>(d + sizeof(TCUnionRec));
        cursor = reinterpret_cast<char *>(to->mbrs + n);
        to->unionName = copyName(from->unionName, cursor);
        cursor = alignCursor(cursor);
        to->swTc = copyInner(from->swTc, cursor);
        for (size_t i = 0; i < n; ++i) {
            to->mbrs[i].labelFlag = from->mbrs[i].labelFlag;
            to->mbrs[i].labelValue = from->mbrs[i].labelValue;
            to->mbrs[i].mbrName = copyName(from->mbrs[i].mbrName, cursor);
            cursor = alignCursor(cursor);
            to->mbrs[i].mbrTc = copyInner(from->mbrs[i].mbrTc, cursor);
        }
        break;
    }
    case tk_enum: {
        auto *from = as<TCEnumRec>(tc);
        auto *to = as<TCEnumRec>(out);
        size_t n = static_cast<size_t>(from->rptCount);
        to->rptCount = from->rptCount;
        to->enumId = reinterpret_cast<char **>(d + sizeof(TCEnumRec));
        cursor = reinterpret_cast<char *>(to->enumId + n);
        to->enumName = copyName(from->enumName, cursor);
        // Enum ids are written back to back without realigning, since no record follows them
        // inside this enum.
        for (size_t i = 0; i < n; ++i)
            to->enumId[i] = copyName(from->enumId[i], cursor);
        break;
    }
    case tk_sequence:
    case tk_array: {
        auto *from = as<TCSequenceRec>(tc);
        auto *to = as<TCSequenceRec>(out);
        to->maxBound = from->maxBound;
        cursor = alignCursor(d + sizeof(TCSequenceRec));
        to->tc = copyInner(from->tc, cursor);
        break;
    }
    case tk_pointer:
        cursor = alignCursor(d + sizeof(TCPointerRec));
        as<TCPointerRec>(out)->tc = copyInner(as<TCPointerRec>(tc)->tc, cursor);
        break;
    case tk_foreign: {
        auto *from = as<TCForeignRec>(tc);
        auto *to = as<TCForeignRec>(out);
        to->length = from->length;
        cursor = d + sizeof(TCForeignRec);
        to->typeName = copyName(from->typeName, cursor);
        to->context = copyName(from->context, cursor);
        break;
    }
    // Kinds without parameters occupy only the header, as copyLength counts them.
    default: cursor = d + kHeaderSize; break;
    }
    return alignCursor(cursor);
}

// One step of imposing alignment a; returns what replaces the reference to tc.
TypeCode imposeAlignment(TypeCode tc, short a) {
    if (!tc)
        return tc;
    // Clearing the alignment of a record that is not allocated is skipped, which avoids copying it
    // only to remove an alignment.
    if (a == 0 && !isAllocated(tc))
        return tc;
    if (a == tcAlignment(tc, nullptr))
        return tc;
    TypeCode target = tc;
    // A record that is not allocated, such as a constant, is never modified. A copy takes the new
    // alignment instead, and the caller stores the returned copy in place of the old reference.
    if (!isAllocated(tc)) {
        target = tcCopy(tc, nullptr);
        if (!target)
            return tc; // out of memory: the old reference stays
    }
    if (a == 0) {
        target->flags &= static_cast<unsigned char>(~TCF_ALIGNED);
        target->align = 0;
    } else {
        target->flags |= TCF_ALIGNED;
        // A record already aligned below a is only raised and its members are left alone. For
        // example, align 4 with a = 8 becomes 8 without descent, while align 0 with a = 8 becomes
        // 8 and the members are visited.
        bool raiseOnly = target->align >= 1 && target->align < a;
        target->align = a;
        if (raiseOnly)
            return target;
    }
    // Descent covers struct members, the union discriminator and members, and array elements.
    // Sequences and pointers keep their inner TypeCodes as they are.
    switch (target->tag) {
    case tk_struct: {
        auto *rec = as<TCStructRec>(target);
        for (long i = 0; i < rec->rptCount; ++i)
            rec->mbrs[i].mbrTc = imposeAlignment(rec->mbrs[i].mbrTc, a);
        break;
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(target);
        rec->swTc = imposeAlignment(rec->swTc, a);
        for (long i = 0; i < rec->rptCount; ++i)
            rec->mbrs[i].mbrTc = imposeAlignment(rec->mbrs[i].mbrTc, a);
        break;
    }
    case tk_array: {
        auto *rec = as<TCSequenceRec>(target);
        rec->tc = imposeAlignment(rec->tc, a);
        break;
    }
    default: break;
    }
    return target;
}

} // namespace

// The byte count a caller must provide to tcCopyToBuffer for the same tree.
extern "C" long tcBufferLength(TypeCode tc) { return static_cast<long>(copyLength(tc)); }

extern "C" void *tcCopyToBuffer(TypeCode tc, void *buffer, boolean markAllocated) {
    if (!buffer)
        return nullptr;
    // The result is the aligned end of the copy, not its start; the copy itself begins at buffer.
    return copyInto(tc, static_cast<char *>(buffer), markAllocated != 0);
}

extern "C" TypeCode tcCopy(TypeCode tc, Environment *) {
    if (!tc)
        return nullptr;
    void *block = TCMalloc(copyLength(tc));
    if (!block)
        return nullptr;
    // Only the top record is marked allocated, since markAllocated is true here alone.
    copyInto(tc, static_cast<char *>(block), true);
    return asTc(block);
}

extern "C" void tcSetAlignment(TypeCode tc, Environment *, short alignment) {
    // For an allocated tc, imposeAlignment works on tc itself and returns it, so the result can be
    // dropped. Records that are not allocated are left unchanged.
    if (!isAllocated(tc))
        return;
    imposeAlignment(tc, alignment);
}
