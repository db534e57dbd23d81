// Any values: construction, deep copy and release, all driven by the
// TypeCode. Every any owns its TypeCode (predefined constants are shared,
// as releasing them does nothing) and a zeroed value block one byte longer
// than its value; strings, nested anys, sequence buffers and pointer
// targets inside a value belong to the any as well, objects do not.
#define VEQ_SourceUnit "anyvalue"
#include "anyimpl.h"

#include "nmlog.h"

#include "veq.h"

#include <algorithm>
#include <iterator>
#include <cstring>

namespace nmflt {

namespace {

// The TypeCode library's predefined constants: static, never freed.
bool isPredefined(TypeCode tc) {
    // Compared by pointer identity; ownType shares these and freeType skips them.
    static const TypeCode kConstants[] = {TC_null,    TC_void,    TC_short, TC_long,     TC_ushort,
                                          TC_ulong,   TC_float,   TC_double, TC_boolean, TC_char,
                                          TC_octet,   TC_any,     TC_TypeCode, TC_Principal, TC_Object,
                                          TC_string};
    return std::find(std::begin(kConstants), std::end(kConstants), tc) != std::end(kConstants);
}

// Reads or writes a value's storage as T.
template <typename T> const T &at(const void *value) { return *static_cast<const T *>(value); }
template <typename T> T &at(void *value) { return *static_cast<T *>(value); }

const void *offset(const void *base, long bytes) { return static_cast<const char *>(base) + bytes; }
void *offset(void *base, long bytes) { return static_cast<char *>(base) + bytes; }

// A bounded string keeps at most its bound of characters; the copy stops at
// the text's end too, so a shorter text is never read past.
char *copyString(TypeCode tc, const char *text) {
    if (text == nullptr)
        return nullptr;
    long bound = stringBound(tc);
    size_t length = bound > 0 ? strnlen(text, static_cast<size_t>(bound)) : std::strlen(text);
    size_t room = bound > 0 ? static_cast<size_t>(bound) + 1 : length + 1;
    auto *copy = static_cast<char *>(VEQCalloc(room, 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

// Same offset walk as formatStruct; each member is deep-copied in place.
void copyStruct(TypeCode tc, const void *from, void *to) {
    const auto *rec = reinterpret_cast<const TCStructRec *>(tc);
    long at = 0;
    for (long i = 0; i < rec->rptCount; ++i) {
        TypeCode member = rec->mbrs[i].mbrTc;
        at = roundUp(at, alignOf(member));
        copyValue(member, offset(from, at), offset(to, at));
        at += sizeOf(member);
    }
}

void releaseStruct(TypeCode tc, void *value) {
    const auto *rec = reinterpret_cast<const TCStructRec *>(tc);
    long at = 0;
    for (long i = 0; i < rec->rptCount; ++i) {
        TypeCode member = rec->mbrs[i].mbrTc;
        at = roundUp(at, alignOf(member));
        releaseValue(member, offset(value, at));
        at += sizeOf(member);
    }
}

// The discriminator bytes are copied as they are, then the member is chosen from the source. With
// no member selected only the discriminator is copied and the rest stays zeroed.
void copyUnion(TypeCode tc, const void *from, void *to) {
    const auto *rec = reinterpret_cast<const TCUnionRec *>(tc);
    std::memcpy(to, from, static_cast<size_t>(sizeOf(rec->swTc)));
    const TCUnionMember *member = unionSelected(tc, from);
    if (member == nullptr)
        return;
    long at = unionValueOffset(tc);
    copyValue(member->mbrTc, offset(from, at), offset(to, at));
}

// The member is chosen from this value's own discriminator, so the discriminator must be intact
// when this runs.
void releaseUnion(TypeCode tc, void *value) {
    const TCUnionMember *member = unionSelected(tc, value);
    if (member != nullptr)
        releaseValue(member->mbrTc, offset(value, unionValueOffset(tc)));
}

// The element TypeCode of a sequence or an array, a self element resolved;
// *resolved holds what the caller frees.
TypeCode elementOf(TypeCode tc, TypeCode *resolved) {
    // With a self element, *resolved holds the same copy as the return value; otherwise it is
    // null, which freeType ignores.
    TypeCode element = reinterpret_cast<const TCSequenceRec *>(tc)->tc;
    *resolved = nullptr;
    if (kindOf(element) == tk_self)
        element = *resolved = resolveSelf(element);
    return element;
}

// The buffer holds max(_maximum, _length) elements, each at least one byte so the allocation size
// is never 0. The counts are copied even when the buffer stays null (no room or an unresolved
// element). If the allocation fails the target is left as it was.
void copySequence(TypeCode tc, const void *from, void *to) {
    const auto &source = at<veqSequence>(from);
    auto &target = at<veqSequence>(to);
    TypeCode resolved;
    TypeCode element = elementOf(tc, &resolved);
    unsigned long room = std::max(source._maximum, source._length);
    long stride = strideOf(element);
    if (room > 0 && element != nullptr) {
        target._buffer = VEQCalloc(room, static_cast<size_t>(std::max(stride, 1L)));
        if (target._buffer == nullptr) {
            freeType(resolved);
            return;
        }
    }
    target._maximum = source._maximum;
    target._length = source._length;
    if (target._buffer != nullptr && source._buffer != nullptr)
        for (unsigned long i = 0; i < source._length; ++i)
            copyValue(element, offset(source._buffer, static_cast<long>(i) * stride),
                      offset(target._buffer, static_cast<long>(i) * stride));
    freeType(resolved);
}

void releaseSequence(TypeCode tc, void *value) {
    auto &sequence = at<veqSequence>(value);
    if (sequence._buffer == nullptr)
        return;
    TypeCode resolved;
    TypeCode element = elementOf(tc, &resolved);
    long stride = strideOf(element);
    if (element != nullptr)
        for (unsigned long i = 0; i < sequence._length; ++i)
            releaseValue(element, offset(sequence._buffer, static_cast<long>(i) * stride));
    freeType(resolved);
    VEQFree(sequence._buffer);
    // Left zeroed, so releasing it again stops at the null-buffer check.
    sequence = {0, 0, nullptr};
}

// Elements lie inline; a zero-size element is logged and nothing is copied.
void copyArray(TypeCode tc, const void *from, void *to) {
    const auto *rec = reinterpret_cast<const TCSequenceRec *>(tc);
    if (sizeOf(rec->tc) == 0) {
        NM_LOG(kAnyInternalError, kMsgZeroElement);
        return;
    }
    long stride = strideOf(rec->tc);
    for (long i = 0; i < rec->maxBound; ++i)
        copyValue(rec->tc, offset(from, i * stride), offset(to, i * stride));
}

void releaseArray(TypeCode tc, void *value) {
    const auto *rec = reinterpret_cast<const TCSequenceRec *>(tc);
    if (sizeOf(rec->tc) == 0)
        return;
    long stride = strideOf(rec->tc);
    for (long i = 0; i < rec->maxBound; ++i)
        releaseValue(rec->tc, offset(value, i * stride));
}

// The pointee gets its own zeroed block, one byte longer than its value, and is deep-copied into
// it. A null source pointer or a failed allocation leaves the target pointer as it was.
void copyPointer(TypeCode tc, const void *from, void *to) {
    const void *target = at<void *>(from);
    if (target == nullptr)
        return;
    TypeCode pointee = reinterpret_cast<const TCPointerRec *>(tc)->tc;
    void *block = newValueBlock(pointee);
    if (block == nullptr)
        return;
    copyValue(pointee, target, block);
    at<void *>(to) = block;
}

// The pointee's contents are released before its block is freed; the pointer is then nulled so a
// second release does nothing.
void releasePointer(TypeCode tc, void *value) {
    void *&target = at<void *>(value);
    if (target == nullptr)
        return;
    releaseValue(reinterpret_cast<const TCPointerRec *>(tc)->tc, target);
    VEQFree(target);
    target = nullptr;
}

// The nested any gets its own TypeCode and value block, independent of the source.
void copyInnerAny(const any &from, any &to) {
    to = newAny(ownType(from._type));
    if (from._value != nullptr && to._value != nullptr)
        copyValue(to._type, from._value, to._value);
}

} // namespace

Environment *anyEnv() { return veqGetGlobalEnvironment(); }

// The environment is shared, so a leftover exception is logged with the caller's unit and line,
// then freed.
void checkAnyEnv(const char *unit, int line) {
    Environment *ev = anyEnv();
    if (ev->_major == NO_EXCEPTION)
        return;
    logRecord(kAnyInternalError, kMsgTypeCodeException, unit, line);
    veqExceptionFree(ev);
}

bool isNumeric(TCKind kind) {
    switch (kind) {
    case tk_short:
    case tk_long:
    case tk_ushort:
    case tk_ulong:
    case tk_float:
    case tk_double: return true;
    default: return false;
    }
}

// A null TypeCode has size 0.
long sizeOf(TypeCode tc) { return tc == nullptr ? 0 : tcSize(tc, anyEnv()); }

// At least 1, so roundUp never divides by zero.
long alignOf(TypeCode tc) { return tc == nullptr ? 1 : std::max<long>(1, tcAlignment(tc, anyEnv())); }

// E.g. 5 rounded to 4 gives 8; 8 stays 8.
long roundUp(long x, long alignment) {
    return alignment <= 1 ? x : (x + alignment - 1) / alignment * alignment;
}

long strideOf(TypeCode element) { return roundUp(sizeOf(element), alignOf(element)); }

// Non-string kinds give 0.
long stringBound(TypeCode tc) {
    return kindOf(tc) == tk_string ? reinterpret_cast<const TCStringRec *>(tc)->maxBound : 0;
}

// E.g. a 2-byte discriminator with members aligned up to 8 puts the member at 8.
long unionValueOffset(TypeCode tc) {
    const auto *rec = reinterpret_cast<const TCUnionRec *>(tc);
    long alignment = 1;
    for (long i = 0; i < rec->rptCount; ++i)
        alignment = std::max(alignment, alignOf(rec->mbrs[i].mbrTc));
    return roundUp(sizeOf(rec->swTc), alignment);
}

// Chosen by the discriminator's size: one byte is sign-extended for char and read unsigned
// otherwise; two bytes signed for short, unsigned otherwise; any other size is read as long.
long unionDiscriminator(TypeCode tc, const void *value) {
    TypeCode sw = reinterpret_cast<const TCUnionRec *>(tc)->swTc;
    switch (sizeOf(sw)) {
    case 1: return kindOf(sw) == tk_char ? at<signed char>(value) : at<unsigned char>(value);
    case 2: return kindOf(sw) == tk_short ? at<short>(value) : at<unsigned short>(value);
    default: return at<long>(value);
    }
}

// Up to sizeof(TCLabel) discriminator bytes go into a zeroed label, which is compared byte for
// byte with each member's labelValue. The first match wins; a default member is returned only if
// none matches, and with neither the result is null.
const TCUnionMember *unionSelected(TypeCode tc, const void *value) {
    const auto *rec = reinterpret_cast<const TCUnionRec *>(tc);
    TCLabel discriminator{};
    size_t width = std::min(sizeof discriminator, static_cast<size_t>(sizeOf(rec->swTc)));
    std::memcpy(&discriminator, value, width);
    const TCUnionMember *fallback = nullptr;
    for (long i = 0; i < rec->rptCount; ++i) {
        const TCUnionMember &m = rec->mbrs[i];
        if (m.labelFlag == TCDEFAULT_CASE)
            fallback = &m;
        else if (std::memcmp(&m.labelValue, &discriminator, sizeof discriminator) == 0)
            return &m;
    }
    return fallback;
}

TypeCode resolveSelf(TypeCode self) {
    return nmResolveTypeName(reinterpret_cast<const TCSelfRec *>(self)->selfName, "TypeDef");
}

// Null becomes TC_null, so an any never holds a null TypeCode.
TypeCode ownType(TypeCode tc) {
    if (tc == nullptr)
        return TC_null;
    return isPredefined(tc) ? tc : tcCopy(tc, anyEnv());
}

void freeType(TypeCode tc) {
    if (tc != nullptr && !isPredefined(tc))
        tcFree(tc, anyEnv());
}

// One extra byte, so even a size of 0 asks for one byte.
void *newValueBlock(TypeCode tc) { return VEQCalloc(static_cast<size_t>(sizeOf(tc)) + 1, 1); }

char *copyText(const char *text) {
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    auto *copy = static_cast<char *>(VEQMalloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// Takes ownership of owned; if the block cannot be allocated, owned is freed and a TC_null any
// with a null value is returned.
any newAny(TypeCode owned) {
    if (owned == nullptr)
        owned = TC_null;
    void *value = newValueBlock(owned);
    if (value == nullptr) {
        freeType(owned);
        return {TC_null, nullptr};
    }
    return {owned, value};
}

// Expects zeroed storage at to, because several cases leave the target untouched on failure. Short
// and ushort share a 2-byte copy; long, ulong and enum share an unsigned long copy. Objects are
// copied as bare references and not owned. Kinds without a case are logged.
void copyValue(TypeCode tc, const void *from, void *to) {
    TCKind kind = kindOf(tc);
    switch (kind) {
    case tk_null:
    case tk_void: return;
    case tk_short:
    case tk_ushort: at<unsigned short>(to) = at<unsigned short>(from); return;
    case tk_long:
    case tk_ulong:
    case tk_enum: at<unsigned long>(to) = at<unsigned long>(from); return;
    case tk_float: at<float>(to) = at<float>(from); return;
    case tk_double: at<double>(to) = at<double>(from); return;
    case tk_boolean: at<boolean>(to) = at<boolean>(from); return;
    case tk_any: copyInnerAny(at<any>(from), at<any>(to)); return;
    // The TypeCode a value holds is copied with tcCopy.
    case tk_TypeCode: at<TypeCode>(to) = tcCopy(at<TypeCode>(from), anyEnv()); return;
    case tk_objref: at<void *>(to) = at<void *>(from); return;
    case tk_string: at<char *>(to) = copyString(tc, at<char *>(from)); return;
    case tk_struct: copyStruct(tc, from, to); return;
    case tk_union: copyUnion(tc, from, to); return;
    case tk_sequence: copySequence(tc, from, to); return;
    case tk_array: copyArray(tc, from, to); return;
    case tk_pointer: copyPointer(tc, from, to); return;
    // A self kind is resolved for this call only and freed after.
    case tk_self: {
        TypeCode resolved = resolveSelf(tc);
        if (resolved != nullptr)
            copyValue(resolved, from, to);
        freeType(resolved);
        return;
    }
    default: NM_LOG_LONG(kAnyInternalError, kMsgUnhandledKind, static_cast<long>(kind)); return;
    }
}

// Scalars and object references hold nothing to release. Released slots are nulled so a second
// release does nothing.
void releaseValue(TypeCode tc, void *value) {
    TCKind kind = kindOf(tc);
    switch (kind) {
    case tk_null:
    case tk_void:
    case tk_short:
    case tk_ushort:
    case tk_long:
    case tk_ulong:
    case tk_enum:
    case tk_float:
    case tk_double:
    case tk_boolean:
    case tk_objref: return;
    case tk_any: nmAnyFree(&at<any>(value)); return;
    case tk_TypeCode:
        // Freed directly with tcFree, matching the tcCopy in copyValue.
        tcFree(at<TypeCode>(value), anyEnv());
        at<TypeCode>(value) = nullptr;
        return;
    case tk_string:
        VEQFree(at<char *>(value));
        at<char *>(value) = nullptr;
        return;
    case tk_struct: releaseStruct(tc, value); return;
    case tk_union: releaseUnion(tc, value); return;
    case tk_sequence: releaseSequence(tc, value); return;
    case tk_array: releaseArray(tc, value); return;
    case tk_pointer: releasePointer(tc, value); return;
    case tk_self: {
        TypeCode resolved = resolveSelf(tc);
        if (resolved != nullptr)
            releaseValue(resolved, value);
        freeType(resolved);
        return;
    }
    default: NM_LOG_LONG(kAnyInternalError, kMsgUnhandledKind, static_cast<long>(kind)); return;
    }
}

} // namespace nmflt

using namespace nmflt;

namespace {

// Stores only when the block exists and the type is still tc; on failure newAny gives a TC_null
// any, which is returned as it is.
template <typename T> any plainAny(TypeCode tc, T value) {
    any a = newAny(tc);
    if (a._value != nullptr && a._type == tc)
        *static_cast<T *>(a._value) = value;
    return a;
}

} // namespace

extern "C" {

any nmAnyNull(void) { return newAny(TC_null); }
any nmAnyShort(short value) { return plainAny(TC_short, value); }
any nmAnyUShort(unsigned short value) { return plainAny(TC_ushort, value); }
// Widened because values of long kind are stored as long.
any nmAnyLong(int32_t value) { return plainAny(TC_long, static_cast<long>(value)); }
any nmAnyULong(uint32_t value) { return plainAny(TC_ulong, static_cast<unsigned long>(value)); }
any nmAnyFloat(float value) { return plainAny(TC_float, value); }
any nmAnyDouble(double value) { return plainAny(TC_double, value); }
// Any nonzero input is stored as 1.
any nmAnyBoolean(boolean value) { return plainAny(TC_boolean, static_cast<boolean>(value ? 1 : 0)); }
any nmAnyObject(void *object) { return plainAny(TC_Object, object); }

// The text is copied; a null text stays null.
any nmAnyString(const char *text) {
    any a = newAny(TC_string);
    if (a._value != nullptr && a._type == TC_string)
        *static_cast<char **>(a._value) = copyText(text);
    return a;
}

// The name must resolve to an enum; otherwise what was resolved is freed and a null any is
// returned.
any nmAnyEnum(unsigned long value, const char *typeName) {
    TypeCode tc = nmResolveTypeName(typeName, "TypeDef");
    if (kindOf(tc) != tk_enum) {
        freeType(tc);
        return nmAnyNull();
    }
    any a = newAny(tc);
    if (a._value != nullptr && kindOf(a._type) == tk_enum)
        *static_cast<unsigned long *>(a._value) = value;
    return a;
}

// Wraps the caller's value in a temporary any that owns nothing and deep-copies it; the caller
// keeps tc and value.
any nmAnyFromType(TypeCode tc, const void *value) {
    any from{tc, const_cast<void *>(value)};
    return nmAnyCopy(&from);
}

any nmAnyFromTypeName(const char *typeName, const void *value) {
    TypeCode tc = nmResolveTypeName(typeName, "TypeDef");
    if (tc == nullptr)
        return nmAnyNull();
    any a = nmAnyFromType(tc, value);
    // Freed here because nmAnyCopy took its own copy through ownType.
    freeType(tc);
    return a;
}

any nmAnyCopy(const any *a) {
    // Checked before to drop any stale exception, and after to log one raised during the copy.
    checkAnyEnv(VEQ_SourceUnit, __LINE__);
    if (a == nullptr)
        return nmAnyNull();
    any copy = newAny(ownType(a->_type));
    if (a->_value != nullptr && copy._value != nullptr)
        copyValue(copy._type, a->_value, copy._value);
    checkAnyEnv(VEQ_SourceUnit, __LINE__);
    return copy;
}

void nmAnyCopyInto(any *to, const any *from) {
    // Guards against self-copy, since freeing to first would destroy the source.
    if (to == nullptr || to == from)
        return;
    nmAnyFree(to);
    *to = nmAnyCopy(from);
}

// Releases the value's contents, frees its block, frees the TypeCode unless it is predefined, and
// leaves the any as {null, null}.
void nmAnyFree(any *a) {
    if (a == nullptr)
        return;
    if (a->_value != nullptr) {
        releaseValue(a->_type, a->_value);
        VEQFree(a->_value);
    }
    freeType(a->_type);
    *a = {nullptr, nullptr};
}

} // extern "C"
