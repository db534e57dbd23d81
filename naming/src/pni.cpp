// The property-name index: plain records of property entries, value
// entries and names. Buffers start with room for 16 elements and grow by
// 16; texts and values are copied in, entries are never sorted.
#define VEQ_SourceUnit "pni"
#include "anyimpl.h"

#include "veq.h"

#include <algorithm>
#include <cstring>

using namespace nmflt;

namespace {

constexpr unsigned long kRoom = 16;

// Grows a sequence by 16 elements of size bytes when it is full, moving
// the elements over; false when memory runs out.
template <typename Sequence> bool makeRoom(Sequence &s) {
    // A record with no buffer gets one even when its length and maximum are both zero; only a full
    // one grows. For example, length 16 and maximum 16 give room 32, and the 16 elements are moved
    // over.
    if (s._length < s._maximum && s._buffer != nullptr)
        return true;
    using Element = std::remove_pointer_t<decltype(s._buffer)>;
    // Taking the larger of maximum and length still grows past every element in use if the
    // record's length exceeds its maximum.
    unsigned long room = std::max(s._maximum, s._length) + kRoom;
    auto *buffer = static_cast<Element *>(VEQCalloc(room, sizeof(Element)));
    if (buffer == nullptr)
        return false;
    if (s._buffer != nullptr) {
        // The elements are moved as plain bytes, so the pointers inside them now belong to the new
        // buffer. The old buffer is freed alone, without freeing anything its elements point to.
        std::memcpy(static_cast<void *>(buffer), s._buffer, s._length * sizeof(Element));
        VEQFree(s._buffer);
    }
    s._buffer = buffer;
    s._maximum = room;
    return true;
}

// A buffer for room elements (at least the length), zeroed.
template <typename Element> Element *newBuffer(unsigned long room) {
    // A room of 0 allocates nothing and returns NULL, so an empty sequence has no buffer.
    return room > 0 ? static_cast<Element *>(VEQCalloc(room, sizeof(Element))) : nullptr;
}

// A deep copy: every component's id and kind are copied with copyText. When the buffer cannot be
// made, or the source has none, the copy comes back with length and maximum 0.
filt_Name copyName(const filt_Name &name) {
    filt_Name copy{0, 0, nullptr};
    copy._buffer = newBuffer<filt_NameComponent>(name._length);
    if (copy._buffer == nullptr || name._buffer == nullptr)
        return copy;
    // The copy's maximum equals its length, so it has no spare room.
    copy._maximum = copy._length = name._length;
    for (unsigned long i = 0; i < name._length; ++i)
        copy._buffer[i] = {copyText(name._buffer[i].id), copyText(name._buffer[i].kind)};
    return copy;
}

// Each component's two texts are freed before the buffer. The record is then zeroed, so a second
// call frees nothing.
void freeName(filt_Name &name) {
    for (unsigned long i = 0; name._buffer != nullptr && i < name._length; ++i) {
        VEQFree(name._buffer[i].id);
        VEQFree(name._buffer[i].kind);
    }
    VEQFree(name._buffer);
    name = {0, 0, nullptr};
}

// The copy keeps the source's room, the larger of maximum and length, so later appends to it grow
// the buffer no sooner than they would in the source. Each name is deep-copied.
filt_NameList copyNames(const filt_NameList &names) {
    filt_NameList copy{0, 0, nullptr};
    unsigned long room = std::max(names._maximum, names._length);
    copy._buffer = newBuffer<filt_Name>(room);
    if (copy._buffer == nullptr || names._buffer == nullptr)
        return copy;
    copy._maximum = room;
    copy._length = names._length;
    for (unsigned long i = 0; i < names._length; ++i)
        copy._buffer[i] = copyName(names._buffer[i]);
    return copy;
}

void freeNames(filt_NameList &names) {
    for (unsigned long i = 0; names._buffer != nullptr && i < names._length; ++i)
        freeName(names._buffer[i]);
    VEQFree(names._buffer);
    names = {0, 0, nullptr};
}

} // namespace

extern "C" {

// Fills a caller-owned index record with an empty buffer of 16 entries. When that allocation
// fails, the buffer stays NULL with maximum 0, and the first insert makes one through makeRoom.
filt_PropNameIndex *create(filt_PropNameIndex *pni) {
    if (pni == nullptr)
        return nullptr;
    pni->_buffer = newBuffer<filt_PropEntry>(kRoom);
    pni->_maximum = pni->_buffer != nullptr ? kRoom : 0;
    pni->_length = 0;
    return pni;
}

// The entry is zeroed, so its name is NULL until insert_pni sets it; its value list starts with
// room for 16.
filt_PropEntry *create_pni_comp(void) {
    auto *entry = static_cast<filt_PropEntry *>(VEQCalloc(1, sizeof(filt_PropEntry)));
    if (entry == nullptr)
        return nullptr;
    entry->values._buffer = newBuffer<filt_ValueEntry>(kRoom);
    entry->values._maximum = entry->values._buffer != nullptr ? kRoom : 0;
    return entry;
}

// The name is copied, but the values record is stored exactly as given, without copying the buffer
// it points to. A NULL prop_name leaves the entry's name as it was.
filt_PropEntry *insert_pni(filt_PropEntry *entry, const char *prop_name, TCKind kind, unsigned long maximum,
                           unsigned long length, filt_ValueEntry *buffer) {
    if (entry == nullptr)
        return nullptr;
    if (prop_name != nullptr)
        entry->prop_name = copyText(prop_name);
    entry->kind = kind;
    entry->values = {maximum, length, buffer};
    return entry;
}

// The entry is copied field by field, so the index now refers to the same name text and value
// buffer as the caller's entry; freePropNameIndex frees those through the index. When memory runs
// out, the index is returned unchanged.
filt_PropNameIndex *insert(filt_PropNameIndex *pni, const filt_PropEntry *entry) {
    if (pni == nullptr || entry == nullptr || !makeRoom(*pni))
        return pni;
    pni->_buffer[pni->_length++] = *entry;
    return pni;
}

// Values are matched with nmAnyEqual in a linear scan. An equal value gets the name added to its
// list instead of a new entry, so each value appears once. makeRoom runs before the scan, so the
// buffer can grow even when no entry is added.
filt_ValueIndex *insert_value_name(filt_ValueIndex *vi, const filt_Name *name, const any *value) {
    if (vi == nullptr || name == nullptr || value == nullptr || !makeRoom(*vi))
        return vi;
    for (unsigned long i = 0; i < vi->_length; ++i)
        if (nmAnyEqual(&vi->_buffer[i].value, value)) {
            appendName(&vi->_buffer[i].names, name);
            return vi;
        }
    // A new value goes at the end as a copy made by nmAnyCopy, with a list holding only this name.
    filt_ValueEntry &entry = vi->_buffer[vi->_length];
    entry.names = {0, 0, nullptr};
    entry.value = nmAnyCopy(value);
    appendName(&entry.names, name);
    ++vi->_length;
    return vi;
}

// The name is deep-copied, so the caller keeps ownership of its own name.
void appendName(filt_NameList *names, const filt_Name *name) {
    if (names == nullptr || name == nullptr || !makeRoom(*names))
        return;
    names->_buffer[names->_length++] = copyName(*name);
}

// Returns the first entry whose kind and name both match, scanning in insertion order. out
// receives a deep copy of its values, which the caller owns and can release with freeValueIndex.
boolean search(const filt_PropNameIndex *pni, const char *prop_name, TCKind kind, filt_ValueIndex *out) {
    if (pni == nullptr || pni->_buffer == nullptr || prop_name == nullptr || out == nullptr)
        return FALSE;
    for (unsigned long i = 0; i < pni->_length; ++i) {
        const filt_PropEntry &entry = pni->_buffer[i];
        if (entry.kind == kind && entry.prop_name != nullptr && !std::strcmp(entry.prop_name, prop_name)) {
            copy_val_index(entry.values, out);
            return TRUE;
        }
    }
    return FALSE;
}

// Unlike search, out receives the stored name list itself, not a copy. That list still belongs to
// the index, must not be freed by the caller and is freed along with the index.
boolean search_pni(const filt_ValueIndex *vi, const any *value, filt_NameList *out) {
    if (vi == nullptr || vi->_buffer == nullptr || value == nullptr || out == nullptr)
        return FALSE;
    for (unsigned long i = 0; i < vi->_length; ++i)
        if (nmAnyEqual(&vi->_buffer[i].value, value)) {
            *out = vi->_buffer[i].names;
            return TRUE;
        }
    return FALSE;
}

// Always returns a new heap record, unless that allocation fails. It is empty when the source is
// NULL or has no buffer; otherwise every name, value and name list is deep-copied with the
// source's room.
filt_PropNameIndex *copy(const filt_PropNameIndex *pni) {
    auto *copy = static_cast<filt_PropNameIndex *>(VEQCalloc(1, sizeof(filt_PropNameIndex)));
    if (copy == nullptr || pni == nullptr || pni->_buffer == nullptr)
        return copy;
    unsigned long room = std::max(pni->_maximum, pni->_length);
    copy->_buffer = newBuffer<filt_PropEntry>(room);
    if (copy->_buffer == nullptr)
        return copy;
    copy->_maximum = room;
    copy->_length = pni->_length;
    for (unsigned long i = 0; i < pni->_length; ++i) {
        const filt_PropEntry &from = pni->_buffer[i];
        filt_PropEntry &to = copy->_buffer[i];
        to.prop_name = copyText(from.prop_name);
        to.kind = from.kind;
        copy_val_index(from.values, &to.values);
    }
    return copy;
}

// The source record is passed by value, but its buffer is still shared, so only the copy made here
// is new. out is overwritten without freeing what it held before.
void copy_val_index(filt_ValueIndex vi, filt_ValueIndex *out) {
    if (out == nullptr)
        return;
    *out = {0, 0, nullptr};
    unsigned long room = std::max(vi._maximum, vi._length);
    out->_buffer = newBuffer<filt_ValueEntry>(room);
    if (out->_buffer == nullptr || vi._buffer == nullptr)
        return;
    out->_maximum = room;
    out->_length = vi._length;
    for (unsigned long i = 0; i < vi._length; ++i) {
        out->_buffer[i].value = nmAnyCopy(&vi._buffer[i].value);
        out->_buffer[i].names = copyNames(vi._buffer[i].names);
    }
}

// The destination's old value is freed first when it has storage, then replaced with a copy of
// src's value; its names are replaced with a deep copy of src's.
void copy_val_index_comp(filt_ValueEntry *dst, filt_ValueEntry src) {
    if (dst == nullptr)
        return;
    if (dst->value._value != nullptr)
        nmAnyFree(&dst->value);
    dst->value = nmAnyCopy(&src.value);
    dst->names = copyNames(src.names);
}

// NULL texts print as empty strings. Name components are joined by ';' as [id/kind], so a
// two-component name prints as <[a/b];[c/d]> on its own indented line.
void print_tree(const filt_PropNameIndex *pni) {
    for (unsigned long i = 0; pni != nullptr && pni->_buffer != nullptr && i < pni->_length; ++i) {
        const filt_PropEntry &entry = pni->_buffer[i];
        veqPrintf("\nProp Name(type): %s(%d)", entry.prop_name != nullptr ? entry.prop_name : "",
                  static_cast<int>(entry.kind));
        for (unsigned long v = 0; entry.values._buffer != nullptr && v < entry.values._length; ++v) {
            const filt_ValueEntry &value = entry.values._buffer[v];
            char *text = nmAnyFormat(&value.value);
            veqPrintf("\n\tProp Value: %s ", text != nullptr ? text : "");
            VEQFree(text);
            for (unsigned long n = 0; value.names._buffer != nullptr && n < value.names._length; ++n) {
                const filt_Name &name = value.names._buffer[n];
                veqPrintf("\n\t\t<");
                for (unsigned long c = 0; name._buffer != nullptr && c < name._length; ++c) {
                    const filt_NameComponent &component = name._buffer[c];
                    veqPrintf("%s[%s/%s]", c > 0 ? ";" : "", component.id != nullptr ? component.id : "",
                              component.kind != nullptr ? component.kind : "");
                }
                veqPrintf(">");
            }
        }
    }
    veqPrintf("\n");
}

// Frees every entry's name and value list and the entry buffer, but not the record itself. The
// record is returned zeroed, so it can be filled again after create.
filt_PropNameIndex *freePropNameIndex(filt_PropNameIndex *pni) {
    if (pni == nullptr || pni->_buffer == nullptr)
        return pni;
    for (unsigned long i = 0; i < pni->_length; ++i) {
        VEQFree(pni->_buffer[i].prop_name);
        freeValueIndex(&pni->_buffer[i].values);
    }
    VEQFree(pni->_buffer);
    *pni = {0, 0, nullptr};
    return pni;
}

// Only the sequence's buffer is freed; whatever its elements point to stays.
void freeIdList(void *sequence) {
    auto *s = static_cast<veqSequence *>(sequence);
    if (s == nullptr || s->_buffer == nullptr)
        return;
    VEQFree(s->_buffer);
    *s = {0, 0, nullptr};
}

// Frees each value and its name list, then the buffer. The record ends zeroed, so calling this
// twice frees nothing more.
void freeValueIndex(filt_ValueIndex *vi) {
    if (vi == nullptr)
        return;
    for (unsigned long i = 0; vi->_buffer != nullptr && i < vi->_length; ++i) {
        nmAnyFree(&vi->_buffer[i].value);
        freeNames(vi->_buffer[i].names);
    }
    VEQFree(vi->_buffer);
    *vi = {0, 0, nullptr};
}

} // extern "C"
