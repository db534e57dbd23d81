// TypecodeDataManipulator: values described by TypeCodes as typed-value
// buffers and back, with copies, comparisons and freeing built on them.
//
// Every value has a place of tcSize bytes: a number's bytes, a cell holding
// a string, object or TypeCode pointer, an any record, a sequence record,
// a struct's or union's members, an array's elements. Walks take the place,
// so a string at the top, inside an any or inside a struct is read the same
// way.
#define VEQ_SourceUnit "tdm"
#define TypecodeDataManipulator_Class_Source
#include "vequ2.xih"

#include "veqdcore.xh"
#include "veqd.h"
#include "veqtc.h"
#include "vequexcp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The most a decoded sequence's element buffer, or the value of an any read
// from the buffer, may take.
constexpr unsigned long kMaxDecodedBuffer = 64ul << 20;
// The text written for a NULL object reference and recognised when decoding. sizeof counts its
// NUL, so the terminator is written too.
constexpr char kNullObjref[] = "null_objref";
// How deep values may nest in a buffer being decoded (anys inside anys can
// nest as deep as the buffer is long).
constexpr int kMaxDepth = 256;

using Data = TypecodeDataManipulatorData;

// Only the first error reaches ev: a raise after ev has failed is dropped, so the caller sees the
// earliest cause. The line goes into the error record.
void raiseAt(Environment *ev, const char *name, long line) {
    if (!failed(ev))
        veqdError(ev, name, 0, VEQD_COMPLETED_NO, VEQ_SourceUnit, line, 0, 0, 0);
}
#define RAISE(ev, name) raiseAt((ev), (name), __LINE__)

// Holds the instance mutex for a scope when it can be taken.
class Hold {
  public:
    // With no mutex (creation failed in the initializer), or when the request fails, the scope
    // runs without the lock and the destructor releases nothing.
    explicit Hold(Data *d) : sem_(d->tdm_mutex) {
        held_ = sem_ != 0 && VEQRequestMutexSem(sem_) == 0;
    }
    ~Hold() {
        if (held_)
            VEQReleaseMutexSem(sem_);
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

  private:
    veqMutexSem sem_;
    bool held_;
};

// tcKind runs on a scratch environment, so its own exception never reaches ev. A NULL or
// unreadable TypeCode raises BAD_TYPECODE instead and returns tk_void, which callers ignore once
// they see ev has failed.
TCKind kindOf(TypeCode tc, Environment *ev) {
    Environment scratch{};
    TCKind kind = tc != nullptr ? tcKind(tc, &scratch) : tk_null;
    if (tc == nullptr || failed(&scratch)) {
        veqExceptionFree(&scratch);
        RAISE(ev, "BAD_TYPECODE");
        return tk_void;
    }
    return kind;
}

// An error or a non-positive size reads as 0, so such a type takes no storage in offset and
// element arithmetic.
unsigned long sizeOf(TypeCode tc) {
    if (tc == nullptr)
        return 0;
    Environment scratch{};
    long size = tcSize(tc, &scratch);
    veqExceptionFree(&scratch);
    return size > 0 ? static_cast<unsigned long>(size) : 0;
}

// Errors read as alignment 1, so roundUp never divides by zero.
unsigned long alignOf(TypeCode tc) {
    if (tc == nullptr)
        return 1;
    Environment scratch{};
    short align = tcAlignment(tc, &scratch);
    veqExceptionFree(&scratch);
    return align > 0 ? static_cast<unsigned long>(align) : 1;
}

// Rounds up to a multiple of align: n 5 with align 4 gives 8, and n 8 stays 8.
unsigned long roundUp(unsigned long n, unsigned long align) { return (n + align - 1) / align * align; }

// The discriminator (or a union label) of a switch kind as a 32-bit number;
// false for a kind that cannot switch a union.
bool readSwitch(TCKind kind, const void *place, uint32_t &value) {
    // A short is sign-extended to 32 bits, so a short of -1 and a long of -1 both give 0xFFFFFFFF.
    // labelValue converts labels the same way, so a discriminator and a label compare equal
    // whatever the switch type's width.
    switch (kind) {
    case tk_long:
    case tk_ulong: value = static_cast<uint32_t>(*static_cast<const unsigned long *>(place)); return true;
    case tk_short: value = static_cast<uint32_t>(static_cast<int32_t>(*static_cast<const short *>(place))); return true;
    case tk_ushort: value = *static_cast<const unsigned short *>(place); return true;
    case tk_char:
    case tk_boolean:
    case tk_octet: value = *static_cast<const unsigned char *>(place); return true;
    default: return false;
    }
}

// Stores a decoded discriminator at the start of the union in the switch kind's own width,
// truncating a long that does not fit.
bool writeSwitch(TCKind kind, void *place, long value) {
    switch (kind) {
    case tk_long: *static_cast<long *>(place) = value; return true;
    case tk_ulong: *static_cast<unsigned long *>(place) = static_cast<unsigned long>(value); return true;
    case tk_short: *static_cast<short *>(place) = static_cast<short>(value); return true;
    case tk_ushort: *static_cast<unsigned short *>(place) = static_cast<unsigned short>(value); return true;
    case tk_char:
    case tk_boolean:
    case tk_octet: *static_cast<unsigned char *>(place) = static_cast<unsigned char>(value); return true;
    default: return false;
    }
}

bool labelValue(TCKind kind, const TCLabel &label, uint32_t &value) {
    switch (kind) {
    case tk_long:
    case tk_ulong: value = static_cast<uint32_t>(label.l); return true;
    case tk_short: value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<short>(label.s))); return true;
    case tk_ushort: value = label.s; return true;
    case tk_char:
    case tk_boolean:
    case tk_octet: value = static_cast<unsigned char>(label.c); return true;
    default: return false;
    }
}

// The arm whose label equals the discriminator, else the last arm; NULL for
// a union without arms.
const TCUnionMember *selectArm(const TCUnionRec *u, TCKind switchKind, uint32_t discriminator) {
    // Default-case arms are never matched by label. The last arm is the fallback whether or not it
    // is the default, so with labels 1 and 2 and a default last, discriminator 5 selects that last
    // arm.
    if (u->rptCount <= 0)
        return nullptr;
    for (long i = 0; i < u->rptCount; ++i) {
        uint32_t label = 0;
        if (u->mbrs[i].labelFlag != TCDEFAULT_CASE && labelValue(switchKind, u->mbrs[i].labelValue, label) &&
            label == discriminator)
            return &u->mbrs[i];
    }
    return &u->mbrs[u->rptCount - 1];
}

// Where a union's selected member lies.
unsigned long armOffset(const TCUnionRec *u, const TCUnionMember *arm) {
    // The member follows the discriminator, rounded up to the member's alignment. A discriminator
    // of 2 bytes and a member aligned to 8 put the member at offset 8.
    return roundUp(sizeOf(u->swTc), alignOf(arm->mbrTc));
}

// --- Encoding --------------------------------------------------------------

class Encoder {
  public:
    Encoder(Data *d, Environment *ev) : d_(d), ev_(ev) {}

    void value(TypeCode tc, const void *place);

  private:
    void put(const void *bytes, unsigned long length);
    void text(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void typeCode(TypeCode tc);
    void objref(VEQObject *object);

    Data *d_;
    Environment *ev_;
};

// byte_count grows before any check, so the sizing pass counts exactly what the writing pass
// writes. A write longer than the room left, or of zero bytes, raises BAD_PARAM instead of
// writing.
void Encoder::put(const void *bytes, unsigned long length) {
    d_->byte_count += length;
    if (d_->sizing)
        return;
    if (d_->freeing) {
        RAISE(ev_, "BAD_OPERATION");
        return;
    }
    if (bytes == nullptr || length == 0 || length > d_->room) {
        RAISE(ev_, "BAD_PARAM");
        return;
    }
    std::memcpy(d_->cursor, bytes, length);
    d_->cursor = static_cast<char *>(d_->cursor) + length;
    d_->room -= length;
}

// Each number becomes a NUL-terminated text item. For example, 42 under "%ld " is written as "42 "
// plus its NUL, 4 bytes in all. An item that needs 64 or more characters raises DATA_CONVERSION.
void Encoder::text(const char *format, ...) {
    char item[64];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(item, sizeof item, format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) >= sizeof item) {
        RAISE(ev_, "DATA_CONVERSION");
        return;
    }
    put(item, static_cast<unsigned long>(length) + 1);
}

// The TypeCode's buffer size counts in both passes; in the writing pass it is checked against the
// room before putTypeCodeInBuf writes.
void Encoder::typeCode(TypeCode tc) {
    auto length = static_cast<unsigned long>(getTypeCodeBufSize(tc));
    d_->byte_count += length;
    if (d_->sizing)
        return;
    if (length > d_->room) {
        RAISE(ev_, "DATA_CONVERSION");
        return;
    }
    putTypeCodeInBuf(static_cast<char *>(d_->cursor), tc);
    d_->cursor = static_cast<char *>(d_->cursor) + length;
    d_->room -= length;
}

// A NULL object writes the null marker. A live object of the core's object class is turned into
// text directly; any other object first gets a reference from the server, which is released once
// its text is made. The text is written with its NUL and then freed.
void Encoder::objref(VEQObject *object) {
    if (object == nullptr) {
        put(kNullObjref, sizeof kNullObjref);
        return;
    }
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    auto *server = static_cast<VEQDServer *>(VEQD_ServerObject);
    if (VEQD_ObjectMgr == nullptr || orb == nullptr || server == nullptr) {
        RAISE(ev_, "BAD_PARAM");
        return;
    }
    char *reference = nullptr;
    if (veqIsObj(object) && _VEQDObject != nullptr && object->veqIsA(_VEQDObject) &&
        !static_cast<VEQDObject *>(object)->is_nil(ev_)) {
        reference = orb->object_to_string(ev_, object);
    } else if (!failed(ev_)) {
        VEQObject *made = server->get_reference(ev_, object);
        if (made != nullptr) {
            if (!failed(ev_))
                reference = orb->object_to_string(ev_, made);
            Environment scratch{};
            static_cast<VEQDObject *>(made)->release(&scratch);
            veqExceptionFree(&scratch);
        }
    }
    if (reference != nullptr && !failed(ev_))
        put(reference, std::strlen(reference) + 1);
    else
        RAISE(ev_, "BAD_PARAM");
    VEQFree(reference);
}

// Each case writes its tokens in exactly the order Decoder::valueAt reads them back. Only tk_null
// may come with a NULL place.
void Encoder::value(TypeCode tc, const void *place) {
    TCKind kind = kindOf(tc, ev_);
    if (failed(ev_))
        return;
    if (place == nullptr && kind != tk_null) {
        RAISE(ev_, "BAD_PARAM");
        return;
    }
    const auto *bytes = static_cast<const char *>(place);
    switch (kind) {
    case tk_null:
    case tk_void: return;
    case tk_short: text("%hd ", *static_cast<const short *>(place)); return;
    case tk_ushort: text("%hu ", *static_cast<const unsigned short *>(place)); return;
    case tk_long:
    case tk_enum: text("%ld ", *static_cast<const long *>(place)); return;
    case tk_ulong: text("%lu ", *static_cast<const unsigned long *>(place)); return;
    // A float is widened to double and printed in exponent form with 17 digits after the point;
    // Decoder reads it back with "%f", which accepts that form.
    case tk_float: text("%.17e ", static_cast<double>(*static_cast<const float *>(place))); return;
    case tk_double: text("%.17e ", *static_cast<const double *>(place)); return;
    case tk_boolean:
    case tk_octet: text("%d ", *static_cast<const unsigned char *>(place)); return;
    // A char is one raw byte, not a text item, so the decoder takes exactly one byte.
    case tk_char: put(place, 1); return;
    case tk_string: {
        const char *s = *static_cast<char *const *>(place);
        // A NULL string is written as the empty string, so it decodes to "" and not to NULL.
        put(s != nullptr ? s : "", s != nullptr ? std::strlen(s) + 1 : 1);
        return;
    }
    case tk_objref: objref(*static_cast<VEQObject *const *>(place)); return;
    case tk_TypeCode: typeCode(*static_cast<const TypeCode *>(place)); return;
    // The any's own TypeCode is written before the value, so the decoder learns the value's type
    // from the buffer.
    case tk_any: {
        const auto *a = static_cast<const any *>(place);
        typeCode(a->_type);
        if (!failed(ev_))
            value(a->_type, a->_value);
        return;
    }
    // Written as a count of 0, which the decoder reads as a struct without members.
    case tk_Principal: text("%ld ", 0L); return;
    // Writes the member count, then each member's kind number and value. Offsets follow alignment:
    // a 2-byte member followed by one aligned to 4 puts the second member at offset 4.
    case tk_struct: {
        const auto *s = reinterpret_cast<const TCStructRec *>(tc);
        text("%ld ", s->rptCount);
        unsigned long offset = 0;
        for (long i = 0; i < s->rptCount && !failed(ev_); ++i) {
            TypeCode member = s->mbrs[i].mbrTc;
            offset = roundUp(offset, alignOf(member));
            text("%ld ", static_cast<long>(kindOf(member, ev_)));
            if (!failed(ev_))
                value(member, bytes + offset);
            offset += sizeOf(member);
        }
        return;
    }
    // Writes the switch kind, the discriminator as a signed 32-bit number, the selected arm's kind
    // and that arm's value. An unreadable switch kind, or a union without arms, raises
    // BAD_TYPECODE.
    case tk_union: {
        const auto *u = reinterpret_cast<const TCUnionRec *>(tc);
        TCKind switchKind = kindOf(u->swTc, ev_);
        uint32_t discriminator = 0;
        const TCUnionMember *arm = nullptr;
        if (failed(ev_) || !readSwitch(switchKind, place, discriminator) ||
            (arm = selectArm(u, switchKind, discriminator)) == nullptr) {
            RAISE(ev_, "BAD_TYPECODE");
            return;
        }
        text("%ld ", static_cast<long>(switchKind));
        text("%ld ", static_cast<long>(static_cast<int32_t>(discriminator)));
        text("%ld ", static_cast<long>(kindOf(arm->mbrTc, ev_)));
        if (!failed(ev_))
            value(arm->mbrTc, bytes + armOffset(u, arm));
        return;
    }
    // Writes the element kind, maximum and length, then the length elements; elements past the
    // length are not written. A bounded sequence longer than its bound raises DATA_CONVERSION.
    case tk_sequence: {
        const auto *s = reinterpret_cast<const TCSequenceRec *>(tc);
        const auto *record = static_cast<const veqSequence *>(place);
        if (s->maxBound > 0 && record->_length > static_cast<unsigned long>(s->maxBound)) {
            RAISE(ev_, "DATA_CONVERSION");
            return;
        }
        if (record->_length > 0 && record->_buffer == nullptr) {
            RAISE(ev_, "BAD_PARAM");
            return;
        }
        text("%ld ", static_cast<long>(kindOf(s->tc, ev_)));
        text("%lu ", record->_maximum);
        text("%lu ", record->_length);
        unsigned long size = sizeOf(s->tc);
        const auto *elements = static_cast<const char *>(record->_buffer);
        for (unsigned long i = 0; i < record->_length && !failed(ev_); ++i)
            value(s->tc, elements + i * size);
        return;
    }
    // The array's elements lie in place, with the TypeCode's bound as the count, which is written
    // so the decoder can check it.
    case tk_array: {
        const auto *a = reinterpret_cast<const TCSequenceRec *>(tc);
        text("%ld ", static_cast<long>(kindOf(a->tc, ev_)));
        text("%lu ", static_cast<unsigned long>(a->maxBound));
        unsigned long size = sizeOf(a->tc);
        for (long i = 0; i < a->maxBound && !failed(ev_); ++i)
            value(a->tc, bytes + i * size);
        return;
    }
    default: RAISE(ev_, "BAD_TYPECODE"); return;
    }
}

// --- Freeing ---------------------------------------------------------------

// Whether a value of tc refers to storage of its own (strings, objects,
// TypeCodes, anys, sequence buffers), so that freeing has to walk it.
bool ownsParts(TypeCode tc) {
    // Recurses through struct and union members and array elements, so a struct of plain numbers
    // lets releaseParts skip every element of a sequence of them.
    if (tc == nullptr)
        return false;
    Environment scratch{};
    TCKind kind = tcKind(tc, &scratch);
    veqExceptionFree(&scratch);
    switch (kind) {
    case tk_string:
    case tk_objref:
    case tk_TypeCode:
    case tk_any:
    case tk_sequence: return true;
    case tk_struct: {
        const auto *s = reinterpret_cast<const TCStructRec *>(tc);
        for (long i = 0; i < s->rptCount; ++i)
            if (ownsParts(s->mbrs[i].mbrTc))
                return true;
        return false;
    }
    case tk_union: {
        const auto *u = reinterpret_cast<const TCUnionRec *>(tc);
        for (long i = 0; i < u->rptCount; ++i)
            if (ownsParts(u->mbrs[i].mbrTc))
                return true;
        return false;
    }
    case tk_array: return ownsParts(reinterpret_cast<const TCSequenceRec *>(tc)->tc);
    default: return false;
    }
}

// Whether size bytes at place are all zero: such a value (NULL pointers,
// empty sequences, anys without type) owns nothing, and the elements of a
// value made in part are skipped at memory speed.
bool allZero(const char *place, unsigned long size) {
    // Compares each byte with the next, so the bytes are all equal to the first, which must be
    // zero. Four zero bytes give true, and a size of 0 is always true.
    return size == 0 || (place[0] == 0 && std::memcmp(place, place + 1, size - 1) == 0);
}

// Frees what the value at place refers to; place itself stays.
void releaseParts(TypeCode tc, void *place) {
    // Errors from the TypeCode calls are dropped. Each owning cell is reset to NULL after freeing,
    // so releasing the same place twice frees nothing the second time.
    Environment scratch{};
    TCKind kind = tc != nullptr ? tcKind(tc, &scratch) : tk_null;
    veqExceptionFree(&scratch);
    char *bytes = static_cast<char *>(place);
    switch (kind) {
    case tk_string: {
        auto **cell = static_cast<char **>(place);
        VEQFree(*cell);
        *cell = nullptr;
        return;
    }
    case tk_objref: {
        auto **cell = static_cast<VEQObject **>(place);
        VEQObject *object = *cell;
        *cell = nullptr;
        // Only a non-nil object of the core's object class is released; the cell is cleared for
        // any object.
        if (object != nullptr && veqIsObj(object) && _VEQDObject != nullptr && object->veqIsA(_VEQDObject) &&
            !static_cast<VEQDObject *>(object)->is_nil(&scratch))
            static_cast<VEQDObject *>(object)->release(&scratch);
        veqExceptionFree(&scratch);
        return;
    }
    case tk_TypeCode: {
        auto *cell = static_cast<TypeCode *>(place);
        if (*cell != nullptr)
            tcFree(*cell, &scratch);
        veqExceptionFree(&scratch);
        *cell = nullptr;
        return;
    }
    case tk_any: {
        auto *a = static_cast<any *>(place);
        // Frees the value's parts, then its storage, then the TypeCode, and leaves the any as a
        // NULL pair.
        if (a->_value != nullptr) {
            releaseParts(a->_type, a->_value);
            VEQFree(a->_value);
        }
        if (a->_type != nullptr)
            tcFree(a->_type, &scratch);
        veqExceptionFree(&scratch);
        *a = {nullptr, nullptr};
        return;
    }
    // Offsets are computed the same way Encoder::value computes them, so each member is released
    // at the place it was written.
    case tk_struct: {
        const auto *s = reinterpret_cast<const TCStructRec *>(tc);
        unsigned long offset = 0;
        for (long i = 0; i < s->rptCount; ++i) {
            TypeCode member = s->mbrs[i].mbrTc;
            offset = roundUp(offset, alignOf(member));
            releaseParts(member, bytes + offset);
            offset += sizeOf(member);
        }
        return;
    }
    // The arm is chosen from the discriminator stored in the value; when the switch kind cannot be
    // read, nothing in the union is freed.
    case tk_union: {
        const auto *u = reinterpret_cast<const TCUnionRec *>(tc);
        TCKind switchKind = u->swTc != nullptr ? tcKind(u->swTc, &scratch) : tk_null;
        veqExceptionFree(&scratch);
        uint32_t discriminator = 0;
        const TCUnionMember *arm = nullptr;
        if (readSwitch(switchKind, place, discriminator) &&
            (arm = selectArm(u, switchKind, discriminator)) != nullptr)
            releaseParts(arm->mbrTc, bytes + armOffset(u, arm));
        return;
    }
    // Only elements up to the length are walked, not up to the maximum; all-zero elements are
    // skipped. The buffer is then freed and the record zeroed.
    case tk_sequence: {
        const auto *s = reinterpret_cast<const TCSequenceRec *>(tc);
        auto *record = static_cast<veqSequence *>(place);
        unsigned long size = sizeOf(s->tc);
        auto *elements = static_cast<char *>(record->_buffer);
        // An element without storage holds nothing to free.
        bool walk = elements != nullptr && size > 0 && ownsParts(s->tc);
        for (unsigned long i = 0; walk && i < record->_length; ++i)
            if (!allZero(elements + i * size, size))
                releaseParts(s->tc, elements + i * size);
        VEQFree(elements);
        *record = {0, 0, nullptr};
        return;
    }
    // The elements lie inside the value, so only their parts are freed and no storage goes.
    case tk_array: {
        const auto *a = reinterpret_cast<const TCSequenceRec *>(tc);
        unsigned long size = sizeOf(a->tc);
        bool walk = size > 0 && ownsParts(a->tc);
        for (long i = 0; walk && i < a->maxBound; ++i)
            if (!allZero(bytes + i * size, size))
                releaseParts(a->tc, bytes + i * size);
        return;
    }
    default: return;
    }
}

// --- Decoding --------------------------------------------------------------

class Decoder {
  public:
    Decoder(Data *d, Environment *ev) : d_(d), ev_(ev) {}

    // Decodes a value of tc into its place (zero-filled, tcSize bytes). On
    // failure what it made there is freed again, and only that: the work of
    // a decoding and of its undoing stays bounded by the bytes it read,
    // whatever counts the TypeCode or the buffer claim.
    void value(TypeCode tc, void *place);

  private:
    const char *text();
    template <typename T> bool number(const char *format, T &out);
    long kindNumber();
    bool expectKind(TypeCode tc);
    void objref(VEQObject **cell);

    void valueAt(TypeCode tc, void *place);
    void anyValue(any *a);
    void structValue(const TCStructRec *s, char *bytes);
    void elements(TypeCode tc, char *first, unsigned long count, veqSequence *record);

    Data *d_;
    Environment *ev_;
    // How many value calls are open at once; anys nested inside anys raise it by two per level.
    int depth_ = 0;
};

// The NUL-terminated text at the cursor, which then passes the NUL; NULL
// (BAD_PARAM) when the bytes left hold no NUL.
const char *Decoder::text() {
    // memchr is bounded by the room left, so an item without a NUL never reads past the buffer.
    const auto *at = static_cast<const char *>(d_->cursor);
    const void *nul = d_->room > 0 ? std::memchr(at, '\0', d_->room) : nullptr;
    if (nul == nullptr) {
        RAISE(ev_, "BAD_PARAM");
        return nullptr;
    }
    unsigned long length = static_cast<unsigned long>(static_cast<const char *>(nul) - at) + 1;
    d_->cursor = const_cast<char *>(at + length);
    d_->room -= length;
    return at;
}

// The trailing space in formats such as "%ld " matches the space the encoder writes. An item
// sscanf cannot read raises BAD_PARAM.
template <typename T> bool Decoder::number(const char *format, T &out) {
    const char *item = text();
    if (item == nullptr)
        return false;
    if (std::sscanf(item, format, &out) != 1) {
        RAISE(ev_, "BAD_PARAM");
        return false;
    }
    return true;
}

// Returns 0 when the item cannot be read; ev has then failed, which callers check.
long Decoder::kindNumber() {
    long kind = 0;
    number("%ld ", kind);
    return kind;
}

// Reads a kind number and checks it against tc's kind (BAD_TYPECODE).
bool Decoder::expectKind(TypeCode tc) {
    long read = kindNumber();
    if (failed(ev_))
        return false;
    TCKind kind = kindOf(tc, ev_);
    if (!failed(ev_) && read != static_cast<long>(kind))
        RAISE(ev_, "BAD_TYPECODE");
    return !failed(ev_);
}

// The null marker leaves the cell as it was, NULL in zero-filled storage. When the server has a
// local object for the reference, that object is kept and the one made from the text is released.
void Decoder::objref(VEQObject **cell) {
    const char *reference = text();
    if (reference == nullptr)
        return;
    if (std::strcmp(reference, kNullObjref) == 0)
        return;
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    auto *server = static_cast<VEQDServer *>(VEQD_ServerObject);
    if (VEQD_ObjectMgr == nullptr || orb == nullptr || server == nullptr) {
        RAISE(ev_, "BAD_PARAM");
        return;
    }
    // A text the core cannot read is no reference: the value is NULL and
    // nothing is reported.
    Environment scratch{};
    VEQObject *object = orb->string_to_object(&scratch, const_cast<char *>(reference));
    if (failed(&scratch) || object == nullptr) {
        veqExceptionFree(&scratch);
        return;
    }
    VEQObject *local = server->get_local_object(&scratch, object);
    if (local != nullptr && !failed(&scratch)) {
        static_cast<VEQDObject *>(object)->release(&scratch);
        object = local;
    }
    veqExceptionFree(&scratch);
    *cell = object;
}

// Every nested value passes through here. The 257th level raises DATA_CONVERSION before reading,
// so a buffer of deeply nested anys ends there and not in the stack.
void Decoder::value(TypeCode tc, void *place) {
    if (depth_ >= kMaxDepth) {
        RAISE(ev_, "DATA_CONVERSION");
        return;
    }
    ++depth_;
    valueAt(tc, place);
    --depth_;
}

void Decoder::valueAt(TypeCode tc, void *place) {
    TCKind kind = kindOf(tc, ev_);
    if (failed(ev_))
        return;
    if (kind == tk_null)
        return;
    // Every kind but tk_null needs at least one byte, which also keeps the raw read of a char
    // inside the buffer.
    if (d_->room == 0) {
        RAISE(ev_, "BAD_PARAM");
        return;
    }
    char *bytes = static_cast<char *>(place);
    switch (kind) {
    case tk_short: number("%hd ", *static_cast<short *>(place)); return;
    case tk_ushort: number("%hu ", *static_cast<unsigned short *>(place)); return;
    case tk_long:
    case tk_enum: number("%ld ", *static_cast<long *>(place)); return;
    case tk_ulong: number("%lu ", *static_cast<unsigned long *>(place)); return;
    case tk_float: number("%f", *static_cast<float *>(place)); return;
    case tk_double: number("%lf", *static_cast<double *>(place)); return;
    case tk_boolean:
    case tk_octet: {
        int byte = 0;
        if (number("%d ", byte))
            *static_cast<unsigned char *>(place) = static_cast<unsigned char>(byte);
        return;
    }
    case tk_char:
        *bytes = *static_cast<const char *>(d_->cursor);
        d_->cursor = static_cast<char *>(d_->cursor) + 1;
        d_->room -= 1;
        return;
    // The string is copied out of the buffer into storage of its own, so the decoded value does
    // not depend on the buffer once decoding ends.
    case tk_string: {
        const char *s = text();
        if (s == nullptr)
            return;
        size_t size = std::strlen(s) + 1;
        auto *copy = static_cast<char *>(VEQMalloc(size));
        if (copy == nullptr) {
            RAISE(ev_, "NO_MEMORY");
            return;
        }
        std::memcpy(copy, s, size);
        *static_cast<char **>(place) = copy;
        return;
    }
    case tk_objref: objref(static_cast<VEQObject **>(place)); return;
    // The TypeCode is read no further than the end of the buffer, and the cursor moves past
    // exactly the bytes it used.
    case tk_TypeCode: {
        auto *at = static_cast<char *>(d_->cursor);
        TypeCode read = nullptr;
        char *end = getTypeCodeFromBufBounded(at, at + d_->room, &read);
        if (end == nullptr || read == nullptr) {
            RAISE(ev_, "DATA_CONVERSION");
            return;
        }
        *static_cast<TypeCode *>(place) = read;
        d_->room -= static_cast<unsigned long>(end - at);
        d_->cursor = end;
        return;
    }
    case tk_any: anyValue(static_cast<any *>(place)); return;
    // A Principal goes through structValue without a record, so its count must be 0.
    case tk_Principal:
    case tk_struct: structValue(kind == tk_struct ? reinterpret_cast<const TCStructRec *>(tc) : nullptr, bytes); return;
    // Reads the switch kind and checks it against the TypeCode, then the discriminator, then the
    // selected arm's kind. The discriminator is stored only after these checks succeed, and the
    // arm's value is decoded after it, at the same offset the encoder used.
    case tk_union: {
        const auto *u = reinterpret_cast<const TCUnionRec *>(tc);
        if (!expectKind(u->swTc))
            return;
        TCKind switchKind = kindOf(u->swTc, ev_);
        long discriminator = 0;
        if (!number("%ld ", discriminator))
            return;
        const TCUnionMember *arm = selectArm(u, switchKind, static_cast<uint32_t>(discriminator));
        if (arm == nullptr) {
            RAISE(ev_, "BAD_TYPECODE");
            return;
        }
        if (!expectKind(arm->mbrTc))
            return;
        if (!writeSwitch(switchKind, place, discriminator)) {
            RAISE(ev_, "BAD_TYPECODE");
            return;
        }
        value(arm->mbrTc, bytes + armOffset(u, arm));
        return;
    }
    case tk_sequence: {
        const auto *s = reinterpret_cast<const TCSequenceRec *>(tc);
        unsigned long maximum = 0, length = 0;
        if (!expectKind(s->tc) || !number("%lu ", maximum) || !number("%lu ", length))
            return;
        // Elements without storage (tk_null) would be counted without end.
        unsigned long size = sizeOf(s->tc);
        // The buffer is sized by maximum, not by length, so maximum is bounded. With 8-byte
        // elements it may be at most 8388608, keeping the allocation within kMaxDecodedBuffer. A
        // maximum below the length is rejected too.
        if ((s->maxBound > 0 && length > static_cast<unsigned long>(s->maxBound)) || length > maximum ||
            (maximum > 0 && size == 0) || (size > 0 && maximum > kMaxDecodedBuffer / size)) {
            RAISE(ev_, "DATA_CONVERSION");
            return;
        }
        auto *record = static_cast<veqSequence *>(place);
        char *buffer = nullptr;
        // The buffer is zero-filled, so elements past the length stay all zero and are skipped
        // when freed.
        if (maximum > 0 && (buffer = static_cast<char *>(VEQCalloc(maximum, size > 0 ? size : 1))) == nullptr) {
            RAISE(ev_, "NO_MEMORY");
            return;
        }
        *record = {maximum, length, buffer};
        elements(s->tc, buffer, length, record);
        return;
    }
    case tk_array: {
        const auto *a = reinterpret_cast<const TCSequenceRec *>(tc);
        unsigned long count = 0;
        if (!expectKind(a->tc) || !number("%lu ", count))
            return;
        unsigned long size = sizeOf(a->tc);
        // The count must equal the TypeCode's bound exactly, since the elements fill storage of
        // fixed size.
        if (a->maxBound < 0 || count != static_cast<unsigned long>(a->maxBound) || (count > 0 && size == 0) ||
            (size > 0 && count > kMaxDecodedBuffer / size)) {
            RAISE(ev_, "DATA_CONVERSION");
            return;
        }
        elements(a->tc, bytes, count, nullptr);
        return;
    }
    default: RAISE(ev_, "BAD_TYPECODE"); return;
    }
}

// The TypeCode comes first, then the value's storage is made unless the any already has some. On
// failure both the storage made here and the TypeCode go, leaving the any as a NULL pair.
void Decoder::anyValue(any *a) {
    value(TC_TypeCode, &a->_type);
    if (failed(ev_))
        return;
    TCKind valueKind = kindOf(a->_type, ev_);
    unsigned long size = sizeOf(a->_type);
    if (failed(ev_) || valueKind == tk_null)
        return;
    // True only when the storage was made here, so storage the any already had is never freed by
    // the undo.
    bool allocated = false;
    // The TypeCode came from the buffer: its value may not claim more
    // storage than a decoded buffer may.
    if (size > kMaxDecodedBuffer)
        RAISE(ev_, "DATA_CONVERSION");
    else if (a->_value == nullptr && !(allocated = (a->_value = VEQCalloc(1, size > 0 ? size : 1)) != nullptr))
        RAISE(ev_, "NO_MEMORY");
    else
        value(a->_type, a->_value);
    if (!failed(ev_))
        return;
    // The value freed what it made; storage made for it and the TypeCode
    // go too.
    if (allocated) {
        VEQFree(a->_value);
        a->_value = nullptr;
    }
    Environment scratch{};
    tcFree(a->_type, &scratch);
    veqExceptionFree(&scratch);
    a->_type = nullptr;
}

// A struct's members (a Principal has none); on failure the members made
// before the one that failed are freed.
void Decoder::structValue(const TCStructRec *s, char *bytes) {
    // The count read must equal the TypeCode's member count, and each member's kind number is
    // checked before its value is read. The undo stops before the member that failed, because that
    // member freed its own parts.
    long count = 0;
    if (!number("%ld ", count))
        return;
    long expected = s != nullptr ? s->rptCount : 0;
    if (count != expected) {
        RAISE(ev_, "DATA_CONVERSION");
        return;
    }
    unsigned long offset = 0;
    long made = 0;
    for (; made < expected; ++made) {
        TypeCode member = s->mbrs[made].mbrTc;
        offset = roundUp(offset, alignOf(member));
        if (expectKind(member))
            value(member, bytes + offset);
        if (failed(ev_))
            break;
        offset += sizeOf(member);
    }
    if (!failed(ev_))
        return;
    offset = 0;
    for (long i = 0; i < made; ++i) {
        TypeCode member = s->mbrs[i].mbrTc;
        offset = roundUp(offset, alignOf(member));
        releaseParts(member, bytes + offset);
        offset += sizeOf(member);
    }
}

// count elements of tc laid out from first (a sequence's when record is
// given); on failure the elements made are freed, and with them the
// sequence's buffer.
void Decoder::elements(TypeCode tc, char *first, unsigned long count, veqSequence *record) {
    // Only fully made elements are released; the one that failed has already undone itself.
    // Without a record, as for arrays, the elements' storage belongs to the caller.
    unsigned long size = sizeOf(tc);
    unsigned long made = 0;
    while (made < count) {
        value(tc, first + made * size);
        if (failed(ev_))
            break;
        ++made;
    }
    if (!failed(ev_))
        return;
    for (unsigned long i = 0; i < made; ++i)
        releaseParts(tc, first + i * size);
    if (record != nullptr) {
        VEQFree(record->_buffer);
        *record = {0, 0, nullptr};
    }
}

// The storage a decoded value of tc takes at the top: its whole size, at
// least one byte.
unsigned long placeSize(TypeCode tc) {
    unsigned long size = sizeOf(tc);
    return size > 0 ? size : 1;
}

// Runs the walk twice: a sizing pass counts bytes without writing, then a block of exactly that
// size is written. If the two counts differ, DATA_CONVERSION is raised. An empty encoding (tk_null
// or tk_void) returns 0 with *buffer NULL and no error; the caller frees a non-empty buffer with
// VEQFree.
unsigned long encode(Data *d, Environment *ev, TypeCode tc, void *value, void **buffer) {
    Hold hold(d);
    if (buffer == nullptr) {
        RAISE(ev, "BAD_PARAM");
        return 0;
    }
    *buffer = nullptr;
    Encoder encoder(d, ev);
    // Cleared so that put does not reject writes with BAD_OPERATION.
    d->freeing = FALSE;
    d->sizing = TRUE;
    d->byte_count = 0;
    encoder.value(tc, value);
    d->sizing = FALSE;
    unsigned long length = d->byte_count;
    if (failed(ev) || length == 0)
        return 0;
    void *block = VEQCalloc(1, length);
    if (block == nullptr) {
        RAISE(ev, "NO_MEMORY");
        return 0;
    }
    d->buf_start = d->cursor = block;
    d->room = length;
    d->byte_count = 0;
    encoder.value(tc, value);
    if (!failed(ev) && d->byte_count != length)
        RAISE(ev, "DATA_CONVERSION");
    if (failed(ev)) {
        VEQFree(block);
        return 0;
    }
    *buffer = block;
    return length;
}

// Decodes into place (zero-filled storage of the value); on failure what
// was decoded there is freed again.
unsigned long decodeInto(Data *d, Environment *ev, TypeCode tc, void *data, unsigned long length, void *place) {
    // Returns the bytes used. With length 10 and 3 bytes left after the value it returns 7; bytes
    // left over are not an error.
    d->freeing = FALSE;
    d->buf_start = d->cursor = data;
    d->byte_count = d->room = length;
    Decoder(d, ev).value(tc, place);
    return failed(ev) ? 0 : length - d->room;
}

// Allocates the value's storage itself. On failure the decoder has already undone the value's
// parts, so only that storage is freed. A tk_null TypeCode returns 0 with *out NULL and no error.
unsigned long decode(Data *d, Environment *ev, TypeCode tc, void *data, unsigned long length, void **out) {
    Hold hold(d);
    if (out != nullptr)
        *out = nullptr;
    if (data == nullptr || length == 0 || out == nullptr) {
        RAISE(ev, "BAD_PARAM");
        return 0;
    }
    TCKind kind = kindOf(tc, ev);
    if (failed(ev) || kind == tk_null)
        return 0;
    void *place = VEQCalloc(1, placeSize(tc));
    if (place == nullptr) {
        RAISE(ev, "NO_MEMORY");
        return 0;
    }
    unsigned long consumed = decodeInto(d, ev, tc, data, length, place);
    if (failed(ev)) {
        VEQFree(place);
        return 0;
    }
    *out = place;
    return consumed;
}

// Decodes into storage the caller supplies and owns; like decodeInto, it expects that storage
// zero-filled.
unsigned long decodeContents(Data *d, Environment *ev, TypeCode tc, void *data, unsigned long length,
                             void *place) {
    Hold hold(d);
    if (data == nullptr || length == 0 || place == nullptr) {
        RAISE(ev, "BAD_PARAM");
        return 0;
    }
    return decodeInto(d, ev, tc, data, length, place);
}

} // namespace

VEQ_Scope void VEQLINK tdm_veqDefaultInit(TypecodeDataManipulator *veqSelf, veqInitCtrl *ctrl)
{
    TypecodeDataManipulatorData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    TypecodeDataManipulator_BeginInitializer_veqDefaultInit;
    TypecodeDataManipulator_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    // Zero stands for no mutex, and Hold then runs without locking; the destructor destroys the
    // mutex only when one was made.
    veqThis->tdm_mutex = 0;
    veqMutexSem sem = 0;
    if (VEQCreateMutexSem(&sem) == 0)
        veqThis->tdm_mutex = sem;
}

VEQ_Scope void VEQLINK tdm_veqDestruct(TypecodeDataManipulator *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    TypecodeDataManipulatorData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    TypecodeDataManipulator_BeginDestructor;
    if (veqThis->tdm_mutex != 0)
        VEQDestroyMutexSem(veqThis->tdm_mutex);
    veqThis->tdm_mutex = 0;
    TypecodeDataManipulator_EndDestructor;
}

VEQ_Scope unsigned long VEQLINK tdm_tc_encode(TypecodeDataManipulator *veqSelf, Environment *ev, TypeCode tc,
                                              void *value, void **buffer)
{
    return encode(TypecodeDataManipulatorGetData(veqSelf), ev, tc, value, buffer);
}

VEQ_Scope unsigned long VEQLINK tdm_tc_decode(TypecodeDataManipulator *veqSelf, Environment *ev, TypeCode tc,
                                              void *buffer, unsigned long length, void **value)
{
    return decode(TypecodeDataManipulatorGetData(veqSelf), ev, tc, buffer, length, value);
}

VEQ_Scope unsigned long VEQLINK tdm_tc_decode_contents(TypecodeDataManipulator *veqSelf, Environment *ev,
                                                       TypeCode tc, void *buffer, unsigned long length, void *value)
{
    return decodeContents(TypecodeDataManipulatorGetData(veqSelf), ev, tc, buffer, length, value);
}

// Copies by encoding and then decoding into new storage, so the copy shares no strings, buffers or
// TypeCodes with the value. When encoding yields nothing, *copy stays NULL. The buffer is freed in
// every case.
VEQ_Scope void VEQLINK tdm_tc_copy(TypecodeDataManipulator *veqSelf, Environment *ev, TypeCode tc, void *value,
                                   void **copy)
{
    if (copy != nullptr)
        *copy = nullptr;
    Data *d = TypecodeDataManipulatorGetData(veqSelf);
    void *buffer = nullptr;
    unsigned long length = encode(d, ev, tc, value, &buffer);
    if (length > 0)
        decode(d, ev, tc, buffer, length, copy);
    VEQFree(buffer);
}

// The decoded parts go into target, which, as for decodeContents, should be zero-filled storage of
// the value.
VEQ_Scope void VEQLINK tdm_tc_copy_contents(TypecodeDataManipulator *veqSelf, Environment *ev, TypeCode tc,
                                            void *value, void *target)
{
    Data *d = TypecodeDataManipulatorGetData(veqSelf);
    void *buffer = nullptr;
    unsigned long length = encode(d, ev, tc, value, &buffer);
    if (length > 0)
        decodeContents(d, ev, tc, buffer, length, target);
    VEQFree(buffer);
}

// Equality means identical encodings. Two strings "ab" are equal, and a NULL string equals "",
// since both encode as "". A failed or empty first encoding makes the result FALSE without
// encoding the second.
VEQ_Scope boolean VEQLINK tdm_tc_equal(TypecodeDataManipulator *veqSelf, Environment *ev, TypeCode tc,
                                       void *first, void *second)
{
    Data *d = TypecodeDataManipulatorGetData(veqSelf);
    void *one = nullptr, *two = nullptr;
    unsigned long length = encode(d, ev, tc, first, &one);
    unsigned long other = length > 0 ? encode(d, ev, tc, second, &two) : 0;
    boolean equal = length > 0 && length == other && std::memcmp(one, two, length) == 0;
    VEQFree(one);
    VEQFree(two);
    return equal;
}

// Frees the value's parts and then the value's own storage with VEQFree, so value must be a single
// heap block, such as one tdm_tc_decode returns.
VEQ_Scope void VEQLINK tdm_tc_free(TypecodeDataManipulator *veqSelf, Environment *ev, TypeCode tc, void *value)
{
    Data *d = TypecodeDataManipulatorGetData(veqSelf);
    Hold hold(d);
    if (value == nullptr) {
        RAISE(ev, "BAD_PARAM");
        return;
    }
    d->freeing = TRUE;
    releaseParts(tc, value);
    VEQFree(value);
    d->freeing = FALSE;
}

// Strings and arrays go to tdm_tc_free, which also frees value itself. Numbers, enums and
// TypeCodes free nothing. The other kinds have their parts released while value itself stays.
VEQ_Scope void VEQLINK tdm_tc_free_contents(TypecodeDataManipulator *veqSelf, Environment *ev, TypeCode tc,
                                            void *value)
{
    if (value == nullptr)
        return;
    TCKind kind = kindOf(tc, ev);
    if (failed(ev))
        return;
    switch (kind) {
    case tk_string:
    case tk_array: tdm_tc_free(veqSelf, ev, tc, value); return;
    case tk_short:
    case tk_ushort:
    case tk_long:
    case tk_ulong:
    case tk_float:
    case tk_double:
    case tk_char:
    case tk_boolean:
    case tk_octet:
    case tk_enum:
    case tk_null:
    case tk_void:
    case tk_TypeCode: return;
    case tk_any:
    case tk_objref:
    case tk_sequence:
    case tk_struct:
    case tk_Principal:
    case tk_union: {
        Data *d = TypecodeDataManipulatorGetData(veqSelf);
        d->freeing = TRUE;
        releaseParts(tc, value);
        d->freeing = FALSE;
        return;
    }
    default: RAISE(ev, "BAD_TYPECODE"); return;
    }
}

VEQ_Scope void VEQLINK tdm_tc_init(TypecodeDataManipulator *veqSelf, Environment *ev)
{
    // Resets only the byte count; the mutex and the cursor fields are left as they are.
    TypecodeDataManipulatorGetData(veqSelf)->byte_count = 0;
}

VEQ_Scope void VEQLINK tdm_tc_test(TypecodeDataManipulator *veqSelf, Environment *ev, void *first, void *second)
{
}
