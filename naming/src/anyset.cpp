// Sets of anys: sequences of anys in insertion order, duplicates allowed.
// A set grows to room for 10, then to the next multiple of 10 above its
// room; unused slots stay zeroed.
#define VEQ_SourceUnit "anyset"
#include "anyimpl.h"

#include "nmlog.h"

#include "veq.h"

#include <cstring>

using namespace nmflt;

namespace {

// Name nmSetToAny resolves; the TypeCode found must be a sequence of anys.
constexpr char kSetTypeName[] = "::bhfilt::set_of_any";

// New room is the next multiple of 10 above _maximum: 0 gives 10, 10 gives 20, 15 gives 20.
// Existing anys are moved bytewise, so their ownership passes to the new zeroed buffer before the
// old one is freed. On failure the set is unchanged.
bool grow(bhfilt_set_of_any &set) {
    unsigned long room = set._maximum / 10 * 10 + 10;
    auto *buffer = static_cast<any *>(VEQCalloc(room, sizeof(any)));
    if (buffer == nullptr)
        return false;
    if (set._buffer != nullptr) {
        std::memcpy(buffer, set._buffer, set._length * sizeof(any));
        VEQFree(set._buffer);
    }
    set._buffer = buffer;
    set._maximum = room;
    return true;
}

// Frees every element but keeps the buffer and _maximum, so a cleared set reuses its room.
void releaseElements(bhfilt_set_of_any &set) {
    for (unsigned long i = 0; set._buffer != nullptr && i < set._length; ++i)
        nmAnyFree(&set._buffer[i]);
    set._length = 0;
}

// Whether tc describes a set: a sequence of anys.
bool isSetType(TypeCode tc) {
    return kindOf(tc) == tk_sequence && kindOf(reinterpret_cast<const TCSequenceRec *>(tc)->tc) == tk_any;
}

} // namespace

extern "C" {

void nmSetClear(bhfilt_set_of_any *set) {
    if (set != nullptr)
        releaseElements(*set);
}

// Room is at least the length; each element is deep-copied with nmAnyCopy. A null or bufferless
// set, or a failed allocation, gives an empty set.
bhfilt_set_of_any nmSetCopy(const bhfilt_set_of_any *set) {
    bhfilt_set_of_any copy{0, 0, nullptr};
    if (set == nullptr || set->_buffer == nullptr)
        return copy;
    unsigned long room = set->_maximum > set->_length ? set->_maximum : set->_length;
    copy._buffer = static_cast<any *>(VEQCalloc(room, sizeof(any)));
    if (copy._buffer == nullptr)
        return copy;
    copy._maximum = room;
    for (unsigned long i = 0; i < set->_length; ++i)
        copy._buffer[i] = nmAnyCopy(&set->_buffer[i]);
    copy._length = set->_length;
    return copy;
}

void nmSetFree(bhfilt_set_of_any *set) {
    if (set == nullptr)
        return;
    releaseElements(*set);
    VEQFree(set->_buffer);
    *set = {0, 0, nullptr};
}

// Grows only when full; if growing fails the element is dropped. The set stores its own copy, so
// the caller keeps element.
void nmSetAdd(bhfilt_set_of_any *set, const any *element) {
    if (set == nullptr || (set->_length >= set->_maximum && !grow(*set)))
        return;
    set->_buffer[set->_length++] = nmAnyCopy(element);
}

// Left is copied, then right's elements are appended in order; duplicates stay.
bhfilt_set_of_any nmSetJoin(const bhfilt_set_of_any *left, const bhfilt_set_of_any *right) {
    bhfilt_set_of_any joined = nmSetCopy(left);
    for (unsigned long i = 0; right != nullptr && right->_buffer != nullptr && i < right->_length; ++i)
        nmSetAdd(&joined, &right->_buffer[i]);
    return joined;
}

// newAny takes ownership of tc and on failure frees it and returns a TC_null any, which the second
// isSetType check skips. The set is deep-copied into the zeroed value block.
any nmSetToAny(const bhfilt_set_of_any *set) {
    TypeCode tc = nmResolveTypeName(kSetTypeName, "TypeDef");
    if (tc == nullptr)
        return nmAnyNull();
    if (!isSetType(tc)) {
        freeType(tc);
        NM_LOG(kAnyInternalError, kMsgUnresolvedType);
        return nmAnyNull();
    }
    any a = newAny(tc);
    if (a._value != nullptr && isSetType(a._type))
        *static_cast<bhfilt_set_of_any *>(a._value) = nmSetCopy(set);
    return a;
}

} // extern "C"
