// The core's ImplementationDef in the stand-in: one server implementation's
// registration. Every text and the profile octets are the object's own
// copies; getters hand out new copies, which the caller frees.
#define VEQ_SourceUnit "impldef"
#define ImplementationDef_Class_Source
#include "veqdcore.xih"

#include "minors.h"
#include "veqd.h"
#include "veqdcopy.h"

#include <cstring>
#include <initializer_list>

namespace {

// A new copy of a field for a getter: the empty text for one never set,
// NULL with NO_MEMORY when there is no room.
string copyOut(Environment *ev, const char *text) {
    // A field that was never set is handed out as a new empty text, so a successful call always
    // gives the caller a buffer to free; only a failed allocation returns NULL, with NO_MEMORY in
    // ev.
    if (text == nullptr)
        text = "";
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(VEQMalloc(size));
    if (copy == nullptr) {
        veqdError(ev, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return nullptr;
    }
    std::memcpy(copy, text, size);
    return copy;
}

ImplementationDefData *dataOf(ImplementationDef *self) { return ImplementationDefGetData(self); }

} // namespace

VEQ_Scope void VEQLINK impldef_veqUninit(ImplementationDef *veqSelf)
{
    ImplementationDefMethodDebug("ImplementationDef", "veqUninit");
    ImplementationDefData *data = dataOf(veqSelf);
    // Each of the ten text fields is released by replacing it with NULL; the list matches the ten
    // attributes made by VEQD_TEXT_ATTRIBUTE below, so a field added to one belongs in the other.
    for (char **field : {&data->impl_id, &data->impl_alias, &data->impl_program, &data->impl_server_class,
                         &data->impl_refdata_file, &data->impl_refdata_bkup, &data->impl_hostname,
                         &data->impl_extra_setting, &data->impl_def_class, &data->impl_protocols})
        veqdcopy::replace(field, nullptr);
    // The profile octets are freed and the sequence zeroed, so a later uninit or getter sees
    // length 0 and no buffer.
    VEQFree(data->impl_profiles._buffer);
    data->impl_profiles = {0, 0, nullptr};
}

// Each text attribute: a setter that keeps a copy and a getter that hands
// one out.
#define VEQD_TEXT_ATTRIBUTE(name)                                                                       \
    VEQ_Scope void VEQLINK impldef__set_##name(ImplementationDef *veqSelf, Environment *ev, string value) \
    {                                                                                                   \
        ImplementationDefMethodDebug("ImplementationDef", "_set_" #name);                               \
        veqdcopy::set(ev, &dataOf(veqSelf)->name, value);                                               \
    }                                                                                                   \
    VEQ_Scope string VEQLINK impldef__get_##name(ImplementationDef *veqSelf, Environment *ev)             \
    {                                                                                                   \
        ImplementationDefMethodDebug("ImplementationDef", "_get_" #name);                               \
        return copyOut(ev, dataOf(veqSelf)->name);                                                      \
    }

VEQD_TEXT_ATTRIBUTE(impl_id)
VEQD_TEXT_ATTRIBUTE(impl_alias)
VEQD_TEXT_ATTRIBUTE(impl_program)
VEQD_TEXT_ATTRIBUTE(impl_server_class)
VEQD_TEXT_ATTRIBUTE(impl_refdata_file)
VEQD_TEXT_ATTRIBUTE(impl_refdata_bkup)
VEQD_TEXT_ATTRIBUTE(impl_hostname)
VEQD_TEXT_ATTRIBUTE(impl_extra_setting)
VEQD_TEXT_ATTRIBUTE(impl_def_class)
VEQD_TEXT_ATTRIBUTE(impl_protocols)

VEQ_Scope void VEQLINK impldef__set_impl_profiles(ImplementationDef *veqSelf, Environment *ev,
                                                  _IDL_SEQUENCE_octet *impl_profiles)
{
    ImplementationDefMethodDebug("ImplementationDef", "_set_impl_profiles");
    // A NULL sequence or one with no buffer counts as empty, so passing either clears the stored
    // profiles; for example {5, 5, NULL} stores length 0.
    unsigned long length =
        impl_profiles != nullptr && impl_profiles->_buffer != nullptr ? impl_profiles->_length : 0;
    octet *copy = nullptr;
    // The new copy is made before the old buffer is freed, so when memory runs out the object
    // keeps its previous profiles and only NO_MEMORY is raised.
    if (length > 0) {
        copy = static_cast<octet *>(VEQMalloc(length));
        if (copy == nullptr) {
            veqdError(ev, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
            return;
        }
        std::memcpy(copy, impl_profiles->_buffer, length);
    }
    _IDL_SEQUENCE_octet &own = dataOf(veqSelf)->impl_profiles;
    VEQFree(own._buffer);
    // Both _maximum and _length take the copied length; an empty input leaves the stored sequence
    // as {0, 0, NULL}.
    own = {length, length, copy};
}

VEQ_Scope _IDL_SEQUENCE_octet VEQLINK impldef__get_impl_profiles(ImplementationDef *veqSelf, Environment *ev)
{
    ImplementationDefMethodDebug("ImplementationDef", "_get_impl_profiles");
    const _IDL_SEQUENCE_octet &own = dataOf(veqSelf)->impl_profiles;
    _IDL_SEQUENCE_octet copy = {0, 0, nullptr};
    // An empty sequence is handed out as {0, 0, NULL} with no allocation and no exception, so
    // callers must accept a NULL buffer.
    if (own._length == 0)
        return copy;
    copy._buffer = static_cast<octet *>(VEQMalloc(own._length));
    // On allocation failure the caller gets the empty sequence with the exception in ev, and the
    // stored octets are untouched.
    if (copy._buffer == nullptr) {
        veqdError(ev, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return copy;
    }
    std::memcpy(copy._buffer, own._buffer, own._length);
    copy._maximum = copy._length = own._length;
    return copy;
}
