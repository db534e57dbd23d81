// The remote "_is_a": an id (veqId) travels as its text through a foreign
// marshaler, so the plan of veqRespondsTo carries the operation both ways.
#define VEQ_SourceUnit "isa"
#define VEQDMarshalRI_VEQDForeignIdMarshaler_Class_Source
#include "calls.h"

#include "guards.h"
#include "interp.h"

#include <cstring>

namespace {

using namespace calls;
using Stream = VEQDTrans_OptimizedStreamIO;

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
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    stream->read_chars(ev, text, length);
    veqId id = nullptr;
    if (!failed(ev)) {
        if (text[length - 1] != '\0')
            CALLS_RAISE(ev, "MARSHAL", kBadData);
        else if ((id = veqIdFromString(text)) == nullptr)
            CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
    }
    VEQFree(text);
    return id;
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
