// TypeCodes for the test host, built as plain records (version 1, no flags)
// the way generated code declares its TypeCode constants.
#include "csrhost.h"

#include <cstdlib>
#include <cstring>

namespace csrhost {

// Builds TypeCode records in zeroed heap blocks and keeps each block in blocks_, so every returned
// TypeCode, and every string or table it points to, lives as long as the TypeCodes object. make
// allocates one zeroed record of the requested record type and stamps its kind and version 1,
// leaving flags zero. keep copies a C string into a block of its own, and each builder fills the
// fields for its kind before casting the record to TypeCode. Enum, struct and union tables get one
// zeroed slot after their counted entries. Element, member and discriminator TypeCodes are stored
// as given, so they must outlive this arena or belong to it.
template <typename Rec> Rec *TypeCodes::make(TCKind kind) {
    auto block = std::shared_ptr<void>(std::calloc(1, sizeof(Rec)), std::free);
    blocks_.push_back(block);
    auto *rec = static_cast<Rec *>(block.get());
    rec->tag = kind;
    rec->version = 1;
    return rec;
}

// A null name stays null instead of being copied; otherwise the copy includes the terminator, so
// "abc" takes a 4-byte block.
const char *TypeCodes::keep(const char *text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto block = std::shared_ptr<void>(std::malloc(n), std::free);
    std::memcpy(block.get(), text, n);
    blocks_.push_back(block);
    return static_cast<const char *>(block.get());
}

// A record that is only the header: kind, version 1 and zero flags, for kinds that carry no
// further fields.
TypeCode TypeCodes::basic(TCKind kind) {
    return reinterpret_cast<TypeCode>(make<TypeCodeHeader>(kind));
}

TypeCode TypeCodes::objref(const char *interfaceId) {
    auto *rec = make<TCObjrefRec>(tk_objref);
    rec->interfaceId = const_cast<char *>(keep(interfaceId));
    return reinterpret_cast<TypeCode>(rec);
}

TypeCode TypeCodes::string(long bound) {
    auto *rec = make<TCStringRec>(tk_string);
    rec->maxBound = bound;
    return reinterpret_cast<TypeCode>(rec);
}

// rptCount counts only the given ids, while the table has ids.size()+1 slots, so the last entry
// stays null from calloc: {"red", "green"} gives count 2 and three slots.
TypeCode TypeCodes::enumeration(const char *name, std::vector<const char *> ids, bool zeroOrigin) {
    auto *rec = make<TCEnumRec>(tk_enum);
    rec->enumName = const_cast<char *>(keep(name));
    rec->rptCount = static_cast<long>(ids.size());
    auto array = std::shared_ptr<void>(std::calloc(ids.size() + 1, sizeof(char *)), std::free);
    blocks_.push_back(array);
    rec->enumId = static_cast<char **>(array.get());
    for (size_t i = 0; i < ids.size(); ++i)
        rec->enumId[i] = const_cast<char *>(keep(ids[i]));
    // Only a true zeroOrigin sets a flag; otherwise flags keep the zero that make left.
    if (zeroOrigin) rec->flags |= TCF_ZERO_ORIGIN;
    return reinterpret_cast<TypeCode>(rec);
}

TypeCode TypeCodes::sequence(TypeCode element, long bound) {
    auto *rec = make<TCSequenceRec>(tk_sequence);
    rec->tc = element;
    rec->maxBound = bound;
    return reinterpret_cast<TypeCode>(rec);
}

// Shares the sequence record layout: the element count goes into maxBound, and only the tk_array
// tag tells it apart from a sequence.
TypeCode TypeCodes::array(TypeCode element, long count) {
    auto *rec = make<TCSequenceRec>(tk_array);
    rec->tc = element;
    rec->maxBound = count;
    return reinterpret_cast<TypeCode>(rec);
}

TypeCode TypeCodes::pointer(TypeCode target) {
    auto *rec = make<TCPointerRec>(tk_pointer);
    rec->tc = target;
    return reinterpret_cast<TypeCode>(rec);
}

TypeCode TypeCodes::self(const char *name) {
    auto *rec = make<TCSelfRec>(tk_self);
    rec->selfName = const_cast<char *>(keep(name));
    return reinterpret_cast<TypeCode>(rec);
}

// An align of 0 records no alignment: TCF_ALIGNED and align are set only for a nonzero value.
TypeCode TypeCodes::foreign(const char *name, const char *context, long length, short align) {
    auto *rec = make<TCForeignRec>(tk_foreign);
    rec->typeName = const_cast<char *>(keep(name));
    rec->context = const_cast<char *>(keep(context));
    rec->length = length;
    if (align) {
        rec->align = align;
        rec->flags |= TCF_ALIGNED;
    }
    return reinterpret_cast<TypeCode>(rec);
}

// Each member is copied as a kept name plus the given TypeCode; the table has one zeroed member
// after the last.
TypeCode TypeCodes::structure(const char *name, std::vector<std::pair<const char *, TypeCode>> members) {
    auto *rec = make<TCStructRec>(tk_struct);
    rec->structName = const_cast<char *>(keep(name));
    rec->rptCount = static_cast<long>(members.size());
    auto array = std::shared_ptr<void>(std::calloc(members.size() + 1, sizeof(TCStructMember)), std::free);
    blocks_.push_back(array);
    rec->mbrs = static_cast<TCStructMember *>(array.get());
    for (size_t i = 0; i < members.size(); ++i)
        rec->mbrs[i] = {const_cast<char *>(keep(members[i].first)), members[i].second};
    return reinterpret_cast<TypeCode>(rec);
}

TypeCode TypeCodes::unionType(const char *name, TypeCode discriminator, std::vector<Case> cases) {
    auto *rec = make<TCUnionRec>(tk_union);
    rec->unionName = const_cast<char *>(keep(name));
    rec->swTc = discriminator;
    rec->rptCount = static_cast<long>(cases.size());
    auto array = std::shared_ptr<void>(std::calloc(cases.size() + 1, sizeof(TCUnionMember)), std::free);
    blocks_.push_back(array);
    rec->mbrs = static_cast<TCUnionMember *>(array.get());
    // A null discriminator is treated as tk_long, so its labels are stored at long width.
    TCKind kind = discriminator ? discriminator->tag : tk_long;
    for (size_t i = 0; i < cases.size(); ++i) {
        TCUnionMember &m = rec->mbrs[i];
        m.labelFlag = cases[i].flag;
        // Only regular cases store their label; default cases keep label 0.
        m.labelValue.l = 0;
        // For example, label 1 under a tk_char discriminator is written as a char, and under
        // tk_short as an unsigned short.
        if (cases[i].flag == TCREGULAR_CASE) {
            // Stored in the discriminator's width, as the TypeCode library does.
            if (kind == tk_boolean || kind == tk_char)
                m.labelValue.c = static_cast<char>(cases[i].label);
            else if (kind == tk_short || kind == tk_ushort)
                m.labelValue.s = static_cast<unsigned short>(cases[i].label);
            else
                m.labelValue.l = static_cast<unsigned long>(cases[i].label);
        }
        m.mbrName = const_cast<char *>(keep(cases[i].name));
        m.mbrTc = cases[i].type;
    }
    return reinterpret_cast<TypeCode>(rec);
}

} // namespace csrhost
