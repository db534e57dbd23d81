// The remote "_is_a": an id (veqId) travels as its text through a foreign
// marshaler, so the plan of veqRespondsTo carries the operation both ways,
// and a server answers it from its object's class rather than through a
// method of the object.
#define VEQ_SourceUnit "isa"
#define VEQDMarshalRI_VEQDForeignIdMarshaler_Class_Source
#include "calls.h"

#include "guards.h"
#include "interp.h"

#include <cstring>

namespace {

using namespace calls;
using Stream = VEQDTrans_OptimizedStreamIO;

constexpr char kIsA[] = "_is_a";
// Every object is one, whatever its class.
constexpr char kObjectTypeId[] = "IDL:omg.org/CORBA/Object:1.0";

// The id's text as a string of the wire: its length with the zero byte,
// then the characters; a NULL id is the length 0.
void writeId(Stream *stream, Environment *ev, veqId id) {
    char *text = veqStringFromId(id);
    unsigned long length = text != nullptr ? std::strlen(text) + 1 : 0;
    stream->write_ulongs(ev, &length, 1);
    if (length != 0 && !failed(ev))
        stream->write_chars(ev, text, length);
}

// A new id from a string of the wire; NULL for the length 0, or with the
// error in ev. A length is trusted only as far as the stream holds bytes.
veqId readId(Stream *stream, Environment *ev) {
    unsigned long length = 0;
    stream->read_ulongs(ev, &length, 1);
    if (failed(ev) || length == 0)
        return nullptr;
    BytesLeftCheck holds = dcomm::bytesLeftCheck(stream);
    if (holds != nullptr && !holds(stream, ev, length))
        return nullptr;
    auto *text = static_cast<char *>(VEQMalloc(length));
    if (text == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    stream->read_chars(ev, text, length);
    veqId id = nullptr;
    if (!failed(ev)) {
        if (text[length - 1] != '\0')
            DCOMM_RAISE(ev, "MARSHAL", kBadData);
        else if ((id = veqIdFromString(text)) == nullptr)
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
    }
    VEQFree(text);
    return id;
}

// Whether cls or one of its ancestors has the type id typeId, by the
// mapping of class names to type ids that references use.
bool hasTypeId(VEQClass *cls, const char *typeId) {
    ScratchEnv scratch;
    char *own = veqdTypeIdFromRepId(&scratch.ev, cls->veqGetName(), VEQD_REPID_CLASS);
    bool same = own != nullptr && std::strcmp(own, typeId) == 0;
    VEQFree(own);
    if (same)
        return true;
    veqClasses parents = cls->veqGetParents();
    for (unsigned long i = 0; i < parents._length && !same; ++i)
        same = parents._buffer[i] != nullptr && hasTypeId(parents._buffer[i], typeId);
    VEQFree(parents._buffer);
    return same;
}

} // namespace

VEQ_Scope void VEQLINK ids_marshal(VEQDMarshalRI_VEQDForeignIdMarshaler *veqSelf, Environment *ev, string,
                                   void *value, long, long function, VEQDTrans_OptimizedStreamIO *stream) {
    VEQDMarshalRI_VEQDForeignIdMarshalerMethodDebug("VEQDMarshalRI_VEQDForeignIdMarshaler", "marshal");
    auto *slot = static_cast<veqId *>(value);
    switch (function) {
    case INTERP_MARSHAL:
        writeId(stream, ev, *slot);
        break;
    case INTERP_DEMARSHAL:
        *slot = readId(stream, ev);
        break;
    case INTERP_FREE:
        VEQFree(*slot);
        *slot = nullptr;
        break;
    default:
        break;
    }
}

namespace calls {

bool answerIsA(VEQObject *target, veqId method, void *result, va_list args) {
    const char *name = veqStringFromId(method);
    // Asked of every request: the first character settles nearly all.
    if (name == nullptr || name[0] != kIsA[0] || std::strcmp(name, kIsA) != 0)
        return false;
    va_list list;
    va_copy(list, args);
    (void)va_arg(list, VEQObject *);
    const char *typeId = veqStringFromId(va_arg(list, veqId));
    va_end(list);
    boolean answer = typeId != nullptr &&
                     (std::strcmp(typeId, kObjectTypeId) == 0 || hasTypeId(target->veqGetClass(), typeId));
    if (result != nullptr)
        *static_cast<boolean *>(result) = answer;
    return true;
}

} // namespace calls
