// VEQDObject in the distributed-core stand-in: no object is remote here, so
// the reference a stream keeps for an object is the object itself. A
// reference keeps its object key; the client proxies answer the rest.
#define VEQ_SourceUnit "veqdobj"
#define VEQDObject_Class_Source
#include "veqdobj.xih"

#include <cstring>

// The key buffer is freed and the sequence emptied before the parent's uninit runs.
VEQ_Scope void VEQLINK veqUninit(VEQDObject *veqSelf)
{
    VEQDObjectMethodDebug("VEQDObject", "veqUninit");
    _IDL_SEQUENCE_octet &key = VEQDObjectGetData(veqSelf)->object_key;
    VEQFree(key._buffer);
    key = {0, 0, nullptr};
    VEQDObject_parent_VEQObject_veqUninit(veqSelf);
}

// Returns FALSE for every instance.
VEQ_Scope boolean VEQLINK is_nil(VEQDObject *veqSelf, Environment *)
{
    VEQDObjectMethodDebug("VEQDObject", "is_nil");
    return FALSE;
}

VEQ_Scope boolean VEQLINK is_proxy(VEQDObject *veqSelf, Environment *)
{
    VEQDObjectMethodDebug("VEQDObject", "is_proxy");
    return FALSE;
}

// The object serves as its own stream reference; no count is taken for it.
VEQ_Scope VEQObject *VEQLINK stream_reference(VEQDObject *veqSelf, Environment *)
{
    VEQDObjectMethodDebug("VEQDObject", "stream_reference");
    return veqSelf;
}

// Releasing the reference frees the object itself.
VEQ_Scope void VEQLINK release(VEQDObject *veqSelf, Environment *)
{
    VEQDObjectMethodDebug("VEQDObject", "release");
    veqSelf->veqFree();
}

// The returned sequence shares the object's buffer. The caller must not free it, and it is no
// longer valid after set_object_key or veqUninit.
VEQ_Scope _IDL_SEQUENCE_octet VEQLINK get_object_key(VEQDObject *veqSelf, Environment *)
{
    VEQDObjectMethodDebug("VEQDObject", "get_object_key");
    return VEQDObjectGetData(veqSelf)->object_key;
}

// A NULL key or NULL buffer leaves an empty key. The copy is made before the old buffer is freed,
// so a failed allocation keeps the old key, and passing the object's own key works.
VEQ_Scope void VEQLINK set_object_key(VEQDObject *veqSelf, Environment *ev, _IDL_SEQUENCE_octet *key)
{
    VEQDObjectMethodDebug("VEQDObject", "set_object_key");
    unsigned long length = key != nullptr && key->_buffer != nullptr ? key->_length : 0;
    octet *copy = nullptr;
    if (length > 0) {
        copy = static_cast<octet *>(VEQMalloc(length));
        if (copy == nullptr) {
            veqSetException(ev, SYSTEM_EXCEPTION, "::StExcep::NO_MEMORY", nullptr);
            return;
        }
        std::memcpy(copy, key->_buffer, length);
    }
    _IDL_SEQUENCE_octet &own = VEQDObjectGetData(veqSelf)->object_key;
    VEQFree(own._buffer);
    own = {length, length, copy};
}

// Returns NULL; no type id is kept here.
VEQ_Scope string VEQLINK repository_id(VEQDObject *veqSelf, Environment *)
{
    VEQDObjectMethodDebug("VEQDObject", "repository_id");
    return nullptr;
}
