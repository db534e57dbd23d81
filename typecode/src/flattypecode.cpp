// TypeCodes in the flat buffer: a 16-byte head (tag, align, version, enum
// origin) and the kind's body. One reader serves the plain and the Bounded
// functions, building or only skipping, so every reader agrees on positions.
#include "bufcursor.h"
#include "tcrecord.h"
#include "vabufslots.h"

using namespace veqtc;

namespace {

// Deeper nesting in a bounded read is taken for a malformed buffer.
constexpr int kMaxDepth = 64;

constexpr int32_t kRegularFlag = 1;
constexpr int32_t kDefaultFlag = 2;

long encodedSize(TypeCode tc) {
    if (!tc)
        return 4;
    switch (tc->tag) {
    case tk_objref: return 16 + getStringBufSize(as<TCObjrefRec>(tc)->interfaceId);
    case tk_self: return 16 + getStringBufSize(as<TCSelfRec>(tc)->selfName);
    case tk_string: return 20;
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        long size = 20 + getStringBufSize(rec->structName);
        for (long i = 0; i < rec->rptCount; ++i)
            size += getStringBufSize(rec->mbrs[i].mbrName) + encodedSize(rec->mbrs[i].mbrTc);
        return size;
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        long size = 20 + getStringBufSize(rec->unionName) + encodedSize(rec->swTc);
        for (long i = 0; i < rec->rptCount; ++i) {
            const TCUnionMember &member = rec->mbrs[i];
            size += getStringBufSize(member.mbrName) + encodedSize(member.mbrTc) +
                    (member.labelFlag == TCDEFAULT_CASE ? 4 : 8);
        }
        return size;
    }
    case tk_enum: {
        auto *rec = as<TCEnumRec>(tc);
        long size = 20 + getStringBufSize(rec->enumName);
        for (long i = 0; i < rec->rptCount; ++i)
            size += getStringBufSize(rec->enumId[i]);
        return size;
    }
    case tk_sequence:
    case tk_array: return 20 + encodedSize(as<TCSequenceRec>(tc)->tc);
    case tk_pointer: return 16 + encodedSize(as<TCPointerRec>(tc)->tc);
    case tk_foreign: {
        auto *rec = as<TCForeignRec>(tc);
        return 20 + getStringBufSize(rec->typeName) + getStringBufSize(rec->context);
    }
    default: return 16;
    }
}

char *writeTypeCode(char *buf, TypeCode tc) {
    if (!tc)
        return putIntInBuf(buf, -1);
    buf = putIntInBuf(buf, tc->tag);
    buf = putIntInBuf(buf, tc->align);
    buf = putIntInBuf(buf, tc->version);
    buf = putIntInBuf(buf, tc->flags & TCF_ZERO_ORIGIN);
    switch (tc->tag) {
    case tk_objref: return putStringInBuf(buf, as<TCObjrefRec>(tc)->interfaceId);
    case tk_self: return putStringInBuf(buf, as<TCSelfRec>(tc)->selfName);
    case tk_string: return putIntInBuf(buf, static_cast<int32_t>(as<TCStringRec>(tc)->maxBound));
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        buf = putStringInBuf(buf, rec->structName);
        buf = putIntInBuf(buf, static_cast<int32_t>(rec->rptCount));
        for (long i = 0; i < rec->rptCount; ++i) {
            buf = putStringInBuf(buf, rec->mbrs[i].mbrName);
            buf = writeTypeCode(buf, rec->mbrs[i].mbrTc);
        }
        return buf;
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        TCKind discriminator = tcKind(rec->swTc, nullptr);
        buf = putStringInBuf(buf, rec->unionName);
        buf = writeTypeCode(buf, rec->swTc);
        buf = putIntInBuf(buf, static_cast<int32_t>(rec->rptCount));
        for (long i = 0; i < rec->rptCount; ++i) {
            const TCUnionMember &member = rec->mbrs[i];
            if (member.labelFlag == TCDEFAULT_CASE) {
                buf = putIntInBuf(buf, kDefaultFlag);
            } else {
                buf = putIntInBuf(buf, kRegularFlag);
                buf = putIntInBuf(buf, static_cast<int32_t>(labelWord(member.labelValue, discriminator)));
            }
            buf = putStringInBuf(buf, member.mbrName);
            buf = writeTypeCode(buf, member.mbrTc);
        }
        return buf;
    }
    case tk_enum: {
        auto *rec = as<TCEnumRec>(tc);
        buf = putStringInBuf(buf, rec->enumName);
        buf = putIntInBuf(buf, static_cast<int32_t>(rec->rptCount));
        for (long i = 0; i < rec->rptCount; ++i)
            buf = putStringInBuf(buf, rec->enumId[i]);
        return buf;
    }
    case tk_sequence:
    case tk_array: {
        auto *rec = as<TCSequenceRec>(tc);
        buf = writeTypeCode(buf, rec->tc);
        return putIntInBuf(buf, static_cast<int32_t>(rec->maxBound));
    }
    case tk_pointer: return writeTypeCode(buf, as<TCPointerRec>(tc)->tc);
    case tk_foreign: {
        auto *rec = as<TCForeignRec>(tc);
        buf = putStringInBuf(buf, rec->typeName);
        buf = putStringInBuf(buf, rec->context);
        return putIntInBuf(buf, static_cast<int32_t>(rec->length));
    }
    default: return buf;
    }
}

// The argument list of a struct, union or enum being read, gathered with the
// builder for tcNewVL. It owns the member TypeCodes listed until tcNewVL takes
// them; abandoning the build (memory, a rejected member) releases them, and
// reading then goes on without building, to find the end of the encoding.
class MemberList {
public:
    MemberList(TCKind kind, bool build) : kind_(kind), builder_(build ? veqVaBuf_create(nullptr, 0) : nullptr) {}
    MemberList(const MemberList &) = delete;
    MemberList &operator=(const MemberList &) = delete;
    ~MemberList() { abandon(); }

    bool building() const { return builder_ != nullptr; }

    void addWord(int32_t value) {
        long word = value;
        add(&word, tk_long);
    }

    void addName(char *name) { add(&name, tk_pointer); }

    void addTypeCode(TypeCode tc) {
        if (!building() || !veqVaBuf_add(builder_, &tc, tk_pointer)) {
            tcFree(tc, nullptr);
            abandon();
        }
    }

    void abandon() {
        if (!builder_)
            return;
        releaseListed();
        veqVaBuf_destroy(builder_);
        builder_ = nullptr;
    }

    // The new TypeCode, or NULL when not building or tcNewVL rejects it.
    TypeCode create() {
        if (!building())
            return nullptr;
        long end = 0;
        add(&end, tk_long);
        if (!building())
            return nullptr;
        va_list args;
        veqVaBuf_get_valist(builder_, &args);
        TypeCode tc = tcNewVL(kind_, args);
        if (tc) {
            veqVaBuf_destroy(builder_);
            builder_ = nullptr;
        }
        return tc;
    }

private:
    void add(const void *value, TCKind kind) {
        if (building() && !veqVaBuf_add(builder_, value, kind))
            abandon();
    }

    // Struct slots: name, then (member name, TypeCode) pairs. Union slots:
    // name, discriminator, then (flag, label, member name, TypeCode).
    void releaseListed() {
        size_t first = 0, stride = 0;
        if (kind_ == tk_struct) {
            first = 2;
            stride = 2;
        } else if (kind_ == tk_union) {
            first = 1;
            stride = 4;
        } else {
            return;
        }
        for (size_t slot = first; slot < vaBufSlotCount(builder_); slot += stride)
            tcFree(static_cast<TypeCode>(vaBufSlotPointer(builder_, slot)), nullptr);
    }

    TCKind kind_;
    VaBuf *builder_;
};

TypeCode readTypeCode(BufCursor &cur, int depth, bool build, bool &lost);

// A bounded reader refuses negative counts and counts beyond the bytes left.
bool plausibleCount(BufCursor &cur, int32_t count) {
    if (cur.bounded() && (count < 0 || static_cast<size_t>(count) > cur.remaining()))
        cur.fail();
    return !cur.bad;
}

// The member TypeCode just read joins the list, unless the member is unusable:
// a NULL name would end tcNewVL's list early, a lost TypeCode would leave a
// hole; both make the whole TypeCode unusable.
void listMember(MemberList &list, char *name, TypeCode tc, bool lost) {
    if (!name || lost) {
        tcFree(tc, nullptr);
        list.abandon();
        return;
    }
    list.addName(name);
    list.addTypeCode(tc);
}

TypeCode readStruct(BufCursor &cur, int depth, bool build) {
    char *name = cur.readString();
    int32_t count = cur.readInt();
    if (!plausibleCount(cur, count))
        return nullptr;
    MemberList list(tk_struct, build && name);
    list.addName(name);
    for (int32_t i = 0; i < count; ++i) {
        char *memberName = cur.readString();
        bool lost;
        TypeCode member = readTypeCode(cur, depth + 1, list.building(), lost);
        if (cur.bad)
            return nullptr;
        listMember(list, memberName, member, lost);
    }
    return list.create();
}

TypeCode readUnion(BufCursor &cur, int depth, bool build) {
    char *name = cur.readString();
    MemberList list(tk_union, build && name);
    list.addName(name);
    bool lost;
    TypeCode discriminator = readTypeCode(cur, depth + 1, list.building(), lost);
    if (lost)
        list.abandon();
    list.addTypeCode(discriminator);
    int32_t count = cur.readInt();
    if (!plausibleCount(cur, count))
        return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        int32_t flag = cur.readInt();
        int32_t label = flag == kRegularFlag ? cur.readInt() : 0;
        char *memberName = cur.readString();
        TypeCode member = readTypeCode(cur, depth + 1, list.building(), lost);
        if (cur.bad)
            return nullptr;
        // Another flag would end or garble tcNewVL's list.
        if (flag != kRegularFlag && flag != kDefaultFlag)
            list.abandon();
        list.addWord(flag);
        list.addWord(label);
        listMember(list, memberName, member, lost);
    }
    return list.create();
}

TypeCode readEnum(BufCursor &cur, bool build) {
    char *name = cur.readString();
    int32_t count = cur.readInt();
    if (!plausibleCount(cur, count))
        return nullptr;
    MemberList list(tk_enum, build && name);
    list.addName(name);
    for (int32_t i = 0; i < count; ++i) {
        char *enumerator = cur.readString();
        if (cur.bad)
            return nullptr;
        if (!enumerator)
            list.abandon();
        list.addName(enumerator);
    }
    return list.create();
}

// An element or target TypeCode, then the new record that takes it over.
TypeCode readWrapper(BufCursor &cur, TCKind kind, int depth, bool build) {
    bool lost;
    TypeCode inner = readTypeCode(cur, depth + 1, build, lost);
    int32_t bound = kind == tk_pointer ? 0 : cur.readInt();
    if (cur.bad || !build || lost) {
        tcFree(inner, nullptr);
        return nullptr;
    }
    TypeCode tc = kind == tk_pointer ? tcNew(kind, inner) : tcNew(kind, inner, static_cast<int>(bound));
    if (!tc)
        tcFree(inner, nullptr);
    return tc;
}

TypeCode readBody(BufCursor &cur, TCKind kind, int depth, bool build) {
    switch (kind) {
    case tk_objref:
    case tk_self: {
        char *name = cur.readString();
        return !cur.bad && build && name ? tcNew(kind, name) : nullptr;
    }
    case tk_string: {
        int32_t bound = cur.readInt();
        return !cur.bad && build ? tcNew(kind, static_cast<int>(bound)) : nullptr;
    }
    case tk_struct: return readStruct(cur, depth, build);
    case tk_union: return readUnion(cur, depth, build);
    case tk_enum: return readEnum(cur, build);
    case tk_sequence:
    case tk_array:
    case tk_pointer: return readWrapper(cur, kind, depth, build);
    case tk_foreign: {
        char *typeName = cur.readString();
        char *context = cur.readString();
        int32_t length = cur.readInt();
        if (cur.bad || !build || !typeName || !context)
            return nullptr;
        return tcNew(kind, typeName, context, static_cast<int>(length));
    }
    default: return build ? tcNew(kind) : nullptr;
    }
}

// Reads one encoding. Building, it returns the new TypeCode; lost tells that
// the encoding was not the NULL TypeCode yet gave none (rejected by tcNewVL,
// unusable, or memory ran out). On a malformed bounded buffer the cursor goes
// bad and everything built is released.
TypeCode readTypeCode(BufCursor &cur, int depth, bool build, bool &lost) {
    lost = false;
    int32_t tag = cur.readInt();
    if (cur.bad || tag == -1)
        return nullptr;
    if (cur.bounded() && depth >= kMaxDepth) {
        cur.fail();
        return nullptr;
    }
    int32_t align = cur.readInt();
    cur.readInt(); // the version; a TypeCode read back gets version 1
    int32_t zeroOrigin = cur.readInt();
    if (cur.bad)
        return nullptr;
    TypeCode tc = readBody(cur, static_cast<TCKind>(tag), depth, build);
    if (cur.bad) {
        tcFree(tc, nullptr);
        return nullptr;
    }
    if (tc) {
        if (tc->tag == tk_enum && zeroOrigin)
            tcSetZeroOriginEnum(tc, nullptr, 1);
        tcSetAlignment(tc, nullptr, static_cast<short>(align));
    }
    lost = build && !tc;
    return tc;
}

char *readFrom(char *buf, const char *end, TypeCode *tc) {
    BufCursor cur{buf, end};
    bool lost;
    TypeCode read = readTypeCode(cur, 0, tc != nullptr, lost);
    if (tc)
        *tc = read;
    return cur.bad ? nullptr : cur.pos;
}

} // namespace

extern "C" long getTypeCodeBufSize(TypeCode tc) { return encodedSize(tc); }

extern "C" char *putTypeCodeInBuf(char *buf, TypeCode tc) { return writeTypeCode(buf, tc); }

extern "C" char *skipTypeCodeInBuf(char *buf) { return readFrom(buf, nullptr, nullptr); }

extern "C" char *getTypeCodeFromBuf(char *buf, TypeCode *tc) { return readFrom(buf, nullptr, tc); }

extern "C" char *skipTypeCodeInBufBounded(char *buf, const char *end) { return end ? readFrom(buf, end, nullptr) : nullptr; }

extern "C" char *getTypeCodeFromBufBounded(char *buf, const char *end, TypeCode *tc) {
    *tc = nullptr;
    return end ? readFrom(buf, end, tc) : nullptr;
}
