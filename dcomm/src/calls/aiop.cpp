// Calls as "AIOP" buffers: a 12-byte header ("AIOP", version 1.0, the
// body's byte order, the message type, the body size) and a CDR body. The
// marshaler writes a call into a request and reads its outcome from the
// response; the demarshaler executes a request on a local object. Request
// buffers may come from anywhere, so every length read from one is held
// against the bytes that remain before anything is allocated for it.
#define VEQ_SourceUnit "aiop"
#define VEQDAsynchRequest_Marshaler_Class_Source
#define VEQDAsynchRequest_Demarshaler_Class_Source
#include "calls.h"

#include "veqproxy.xh"

#include "veqdaiop.xih"

#include "encap.h"
#include "interp.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace calls;
using Marshaler = VEQDAsynchRequest_Marshaler;
using MarshalerData = VEQDAsynchRequest_MarshalerData;
using Demarshaler = VEQDAsynchRequest_Demarshaler;
using Encap = VEQDTrans_Encapsulation;
using CallRI = VEQDMarshalRI_RemoteCallRI;

// Each buffer starts with 12 bytes: "AIOP", the version bytes 1 and 0, the byte-order byte and the
// message-type byte, then the body size as an unsigned long at offset 8.
constexpr long kHeaderSize = 12;
// Kinds are stored on the wire less one: a request carries 0 in header byte 7 and a response
// carries 1, and beginRead adds the one back before comparing.
constexpr octet kRequest = 1;
constexpr octet kResponse = 2;
// A response whose status word is this value ends the call with COMM_FAILURE before any result is
// read.
constexpr long kForwardStatus = 3;
// The size of the stack buffer with which skipName passes over a name.
constexpr unsigned long kPiece = 128;

// Each marshaler and demarshaler gets its own encapsulation; NULL when the class cannot be made or
// instantiated, which the dispatch and execute paths check before use.
Encap *newEncapsulation() {
    VEQClass *cls =
        VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion, VEQDTrans_Encapsulation_MinorVersion);
    auto *enc = cls != nullptr ? static_cast<Encap *>(cls->veqNew()) : nullptr;
    if (enc != nullptr) {
        ScratchEnv scratch;
        // Any failure to set the stream's byte order is dropped with the scratch Environment, and
        // the encapsulation is still returned.
        enc->_set_byte_order_in_stream(&scratch.ev, FALSE);
    }
    return enc;
}

void writeHeader(Encap *enc, Environment *ev, octet kind) {
    // Byte 6 is the byte-order byte (1) that beginRead later hands to _set_byte_order; byte 7 is
    // kind - 1, so kRequest gives 0 and kResponse gives 1.
    octet header[8] = {'A', 'I', 'O', 'P', 1, 0, 1, static_cast<octet>(kind - 1)};
    enc->write_octets(ev, header, sizeof header);
    // A placeholder for the body size, which finishWrite overwrites once the whole buffer length
    // is known.
    enc->write_unsigned_long(ev, 0);
}

// Ends a write and sets the body size; the buffer is the caller's.
bool finishWrite(Encap *enc, Environment *ev, octet **buffer, long *length) {
    // On success *buffer is a new block that the caller owns and frees, including when this
    // function returns false.
    enc->end_write_size_unknown(ev, buffer, length);
    if (failed(ev) || *buffer == nullptr || *length < kHeaderSize)
        return false;
    // The size excludes the 12-byte header: a 100-byte buffer carries 88 at offset 8.
    uint32_t size = static_cast<uint32_t>(*length - kHeaderSize);
    std::memcpy(*buffer + 8, &size, sizeof size); // the writer's byte order: little endian
    return true;
}

// Checks the header of a buffer of kind and begins reading its body.
bool beginRead(Encap *enc, Environment *ev, const void *buffer, long length, octet kind) {
    // A NULL buffer, a buffer shorter than the header, a wrong magic or a version other than 1.0
    // is rejected before any reading starts.
    const auto *bytes = static_cast<const octet *>(buffer);
    if (bytes == nullptr || length < kHeaderSize || std::memcmp(bytes, "AIOP", 4) != 0 || bytes[4] != 1 ||
        bytes[5] != 0) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return false;
    }
    // The byte order comes from the buffer itself, so the size word and the whole body are read in
    // the order the writer declared.
    enc->_set_byte_order(ev, bytes[6]);
    // Reading starts at offset 8, so the first value read is the size word; the magic and version
    // bytes are checked above and never read through the stream.
    enc->begin_read_at_offset(ev, const_cast<octet *>(bytes) + 8, length - 8, 8);
    if (failed(ev))
        return false;
    unsigned long size = enc->read_unsigned_long(ev);
    // Example: a 40-byte request must carry size 28 and a type byte of 0, because 0 + 1 ==
    // kRequest.
    if (failed(ev) || bytes[7] + 1 != kind || size != static_cast<unsigned long>(length - kHeaderSize)) {
        // Any read error is discarded so that the caller sees only the COMM_FAILURE raised below,
        // and the read is ended so the encapsulation can be used again.
        veqExceptionFree(ev);
        ScratchEnv scratch;
        enc->end_read(&scratch.ev);
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return false;
    }
    return true;
}

// A length read from the buffer, held against the bytes it still holds.
bool readLength(Encap *enc, Environment *ev, unsigned long *length) {
    long value = enc->read_long(ev);
    if (failed(ev))
        return false;
    // A negative length, or one larger than the bytes still unread, is refused here, so that no
    // allocation ever follows from an untrusted length.
    if (value < 0 || !encapReadable(enc, ev, static_cast<unsigned long>(value))) {
        if (!failed(ev))
            DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return false;
    }
    *length = static_cast<unsigned long>(value);
    return true;
}

// A name: its length counts the zero byte that must end it. A new block.
char *readName(Encap *enc, Environment *ev) {
    // Example: the name "op" arrives as length 3 followed by 'o', 'p' and the zero byte.
    unsigned long length = 0;
    if (!readLength(enc, ev, &length))
        return nullptr;
    // A zero length is refused because there would be no room for the terminating zero byte that
    // must end every name.
    if (length == 0) {
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return nullptr;
    }
    auto *name = static_cast<char *>(VEQMalloc(length));
    if (name == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    enc->read_chars(ev, name, length);
    // The zero byte is checked rather than trusted, so the returned block is always a terminated
    // string.
    if (!failed(ev) && name[length - 1] != '\0')
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
    if (failed(ev)) {
        VEQFree(name);
        return nullptr;
    }
    return name;
}

void writeName(Encap *enc, Environment *ev, const char *name) {
    // NULL goes out as the empty name, with length 1 (just the zero byte).
    const char *text = name != nullptr ? name : "";
    unsigned long length = std::strlen(text) + 1;
    enc->write_long(ev, static_cast<long>(length));
    enc->write_chars(ev, const_cast<char *>(text), length);
}

// Passes over a name, piece by piece.
void skipName(Encap *enc, Environment *ev) {
    unsigned long length = 0;
    if (!readLength(enc, ev, &length))
        return;
    char piece[kPiece];
    while (length > 0 && !failed(ev)) {
        // Example: a 300-byte name is read as pieces of 128, 128 and 44 bytes; any read failure
        // stops the loop with the error left in ev.
        unsigned long n = length < kPiece ? length : kPiece;
        enc->read_chars(ev, piece, n);
        length -= n;
    }
}

// The key of obj: through the reference the server object makes for it
// when there is a server object, else obj's own.
bool objectKey(Environment *ev, VEQObject *obj, _IDL_SEQUENCE_octet *key) {
    *key = {};
    // No target object gives an empty key and success: the request then carries a key length of 0,
    // and the demarshaler maps the interface name instead.
    if (obj == nullptr)
        return true;
    VEQObject *ref = obj;
    bool made = false;
    // An object that is not yet a distributed reference gets one from the server object; that
    // reference is released again below.
    if (VEQD_ServerObject != nullptr && _VEQDObject != nullptr && !obj->veqIsA(_VEQDObject)) {
        ref = static_cast<VEQDServer *>(VEQD_ServerObject)->get_reference(ev, obj);
        if (failed(ev) || ref == nullptr)
            return false;
        made = true;
    }
    // Without the VEQDObject class, or when even the reference is not one, there is no key to
    // send.
    if (_VEQDObject == nullptr || !ref->veqIsA(_VEQDObject)) {
        DCOMM_RAISE(ev, "INV_OBJREF", kNotLocal);
        return false;
    }
    // The reference's own key: a copy outlives a reference made here.
    _IDL_SEQUENCE_octet own = static_cast<VEQDObject *>(ref)->get_object_key(ev);
    if (!failed(ev) && own._length != 0) {
        key->_buffer = static_cast<octet *>(VEQMalloc(own._length));
        if (key->_buffer == nullptr)
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        else
            std::memcpy(key->_buffer, own._buffer, own._length);
        // On a memory shortage the key stays empty while the NO_MEMORY error remains in ev, so the
        // function returns false.
        key->_maximum = key->_length = key->_buffer != nullptr ? own._length : 0;
    }
    if (made)
        static_cast<VEQDObject *>(ref)->release(ev);
    return !failed(ev);
}

void dropStorage(void **list, StorFreeChain *pool) {
    // veqdFlushNodes runs with a scratch Environment, so errors raised during the release are
    // dropped; the list is cleared afterwards so it is never flushed twice.
    if (*list == nullptr)
        return;
    ScratchEnv scratch;
    veqdFlushNodes(reinterpret_cast<LLStorageList *>(list), &scratch.ev, 0, 0, pool);
    *list = nullptr;
}

void resetMarshaler(MarshalerData *m) {
    // The request buffer belongs to the marshaler and is freed here; the response buffer and
    // obj_ref are only forgotten, because they were set by the caller.
    VEQFree(m->request_buffer);
    m->request_buffer = nullptr;
    m->request_length = 0;
    m->response_buffer = nullptr;
    m->response_length = 0;
    m->obj_ref = nullptr;
    // The next call expects a response again unless the caller turns this flag off; a oneway plan
    // overrides it either way.
    m->response_expected = TRUE;
    auto *pool = static_cast<StorFreeChain *>(m->array_pool);
    dropStorage(&m->storage_one, pool);
    dropStorage(&m->storage_two, pool);
}

// Ends whatever the encapsulation was doing, dropping its exceptions.
void abandon(Encap *enc, bool writing, bool reading) {
    // Errors raised while ending the write or the read go into the scratch Environment, so the
    // caller's error stays the one it sees.
    ScratchEnv scratch;
    if (writing) {
        octet *buffer = nullptr;
        long length = 0;
        // Ending a write hands back a buffer, which is freed here because nobody will send it.
        enc->end_write_size_unknown(&scratch.ev, &buffer, &length);
        VEQFree(buffer);
    }
    if (reading)
        enc->end_read(&scratch.ev);
}

} // namespace

// ---- Marshaler ---------------------------------------------------------------------------------------

VEQ_Scope void VEQLINK aiopm_veqDefaultInit(Marshaler *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    MarshalerData *veqThis;
    VEQDAsynchRequest_Marshaler_BeginInitializer_veqDefaultInit;
    VEQDAsynchRequest_Marshaler_Init_VEQMProxyForObject_veqDefaultInit(veqSelf, ctrl);
    VEQDAsynchRequest_Marshaler_Init_NVList_veqDefaultInit(veqSelf, ctrl);
    VEQDAsynchRequest_MarshalerMethodDebug("VEQDAsynchRequest_Marshaler", "veqDefaultInit");
    veqThis->obj_ref = nullptr;
    veqThis->response_expected = TRUE;
    veqThis->interface_name = nullptr;
    veqThis->request_buffer = veqThis->response_buffer = nullptr;
    veqThis->request_length = veqThis->response_length = 0;
    veqThis->storage_one = veqThis->storage_two = nullptr;
    // The pool that recycles the arrays of the storage nodes of every call this marshaler makes;
    // the destructor releases it after resetMarshaler.
    veqThis->array_pool = VEQCalloc(1, sizeof(StorFreeChain));
    // The name of the target's class: the proxy class's second parent.
    VEQClass *cls = veqSelf->veqGetClass();
    // The name sent as the interface comes from the second parent, parents._buffer[1]; with fewer
    // than two parents the target class and the name both stay NULL.
    veqClasses parents = cls->veqGetParents();
    veqThis->target_class = nullptr;
    if (parents._length > 1 && parents._buffer[1] != nullptr) {
        veqThis->target_class = parents._buffer[1];
        veqThis->interface_name = copyText(parents._buffer[1]->veqGetName());
    }
    VEQFree(parents._buffer);
    // Without the core's memory manager the caller keeps what a call makes.
    veqThis->memory_manager =
        VEQD_MMObject != nullptr && VEQD_MMObject->veqGetClass() != nullptr ? VEQD_MMObject->veqGetClass()->veqNew()
                                                                             : nullptr;
    // When this is NULL, every dispatch fails with MARSHAL.
    veqThis->encapsulation = newEncapsulation();
}

VEQ_Scope void VEQLINK aiopm_veqDestruct(Marshaler *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    MarshalerData *veqThis;
    VEQDAsynchRequest_Marshaler_BeginDestructor;
    VEQDAsynchRequest_MarshalerMethodDebug("VEQDAsynchRequest_Marshaler", "veqDestruct");
    // Resetting must come first: it returns the storage nodes' arrays to array_pool, which is
    // freed just below.
    resetMarshaler(veqThis);
    release(veqThis->memory_manager);
    release(veqThis->encapsulation);
    VEQFree(veqThis->interface_name);
    veqThis->interface_name = nullptr;
    if (auto *pool = static_cast<StorFreeChain *>(veqThis->array_pool)) {
        storListReleaseChain(pool->head);
        VEQFree(pool);
    }
    veqThis->array_pool = nullptr;
    VEQDAsynchRequest_Marshaler_EndDestructor;
}

// The buffer remains the marshaler's: it stays valid only until the next dispatch, reset or
// destruction.
VEQ_Scope void VEQLINK aiopm_get_request_buffer(Marshaler *veqSelf, Environment *, void **buffer, long *length) {
    VEQDAsynchRequest_MarshalerMethodDebug("VEQDAsynchRequest_Marshaler", "get_request_buffer");
    MarshalerData *m = VEQDAsynchRequest_MarshalerGetData(veqSelf);
    *buffer = m->request_buffer;
    *length = m->request_length;
}

// The buffer is kept by reference, not copied, and is never freed here; the next dispatch reads
// the call's outcome from it.
VEQ_Scope void VEQLINK aiopm_set_response_buffer(Marshaler *veqSelf, Environment *, void *buffer, long length) {
    VEQDAsynchRequest_MarshalerMethodDebug("VEQDAsynchRequest_Marshaler", "set_response_buffer");
    MarshalerData *m = VEQDAsynchRequest_MarshalerGetData(veqSelf);
    m->response_buffer = buffer;
    m->response_length = length;
}

VEQ_Scope void VEQLINK aiopm_reset(Marshaler *veqSelf, Environment *) {
    VEQDAsynchRequest_MarshalerMethodDebug("VEQDAsynchRequest_Marshaler", "reset");
    resetMarshaler(VEQDAsynchRequest_MarshalerGetData(veqSelf));
}

VEQ_Scope void VEQLINK aiopm_release_resources(Marshaler *veqSelf, Environment *ev) {
    VEQDAsynchRequest_MarshalerMethodDebug("VEQDAsynchRequest_Marshaler", "release_resources");
    // This class has no resources to release by this method; the call always raises INTERNAL.
    DCOMM_RAISE(ev, "INTERNAL", kAbstract);
}

VEQ_Scope boolean VEQLINK aiopm_veqmProxyDispatch(Marshaler *veqSelf, void *result, veqMethodData *md, va_list ap) {
    VEQDAsynchRequest_MarshalerMethodDebug("VEQDAsynchRequest_Marshaler", "veqmProxyDispatch");
    MarshalerData *m = VEQDAsynchRequest_MarshalerGetData(veqSelf);
    auto *pool = static_cast<StorFreeChain *>(m->array_pool);
    Environment *global = veqGetGlobalEnvironment();
    ScratchEnv temp;
    // Every step reports into this local Environment; on failure its exception is copied into the
    // caller's Environment at the end.
    Environment *ev = &temp.ev;
    Encap *enc = m->encapsulation;
    Environment *clientEv = nullptr;
    bool writing = false;
    bool reading = false;
    va_list args;
    va_copy(args, ap);
    // The plans are the target class's: the proxy class only forwards.
    const unsigned char *plan = nullptr;
    // The target class's plan comes first; veqdGetMarshalPlan is asked only when that class has
    // none for the method.
    if (md != nullptr && m->target_class != nullptr)
        plan = static_cast<const unsigned char *>(m->target_class->veqGetMethodPlan(md->id));
    if (plan == nullptr && md != nullptr)
        plan = veqdGetMarshalPlan(veqSelf, global, md->id, 0, pool);
    // The call style decides where the caller's Environment lies: the global one for FCN and OIDL,
    // the second variadic argument (after the target) for IDL, and none otherwise.
    unsigned style = plan != nullptr ? plan[0] & CSR_CALLTYPE_MASK : CSR_CALLTYPE_IDL2;
    if (style == CSR_CALLTYPE_FCN || style == CSR_CALLTYPE_OIDL) {
        clientEv = global;
    } else if (style == CSR_CALLTYPE_IDL) {
        va_list copy;
        va_copy(copy, ap);
        (void)va_arg(copy, void *);
        clientEv = va_arg(copy, Environment *);
        va_end(copy);
    }
    bool ok = false;
    do {
        // IDL2 calls, and calls without a plan or an encapsulation, cannot be marshalled here and
        // fail with MARSHAL.
        if (plan == nullptr || style == CSR_CALLTYPE_IDL2 || enc == nullptr) {
            veqExceptionFree(global);
            DCOMM_RAISE(ev, "MARSHAL", kBadData);
            break;
        }
        // A oneway plan never expects a response, whatever response_expected says.
        bool respond = (plan[0] & CSR_ONEWAY) == 0 && m->response_expected;
        // Each dispatch rebuilds the request from scratch, dropping the buffer and storage left by
        // the previous call.
        VEQFree(m->request_buffer);
        m->request_buffer = nullptr;
        m->request_length = 0;
        dropStorage(&m->storage_one, pool);
        dropStorage(&m->storage_two, pool);
        enc->begin_write_size_unknown(ev);
        if (failed(ev))
            break;
        writing = true;
        writeHeader(enc, ev, kRequest);
        _IDL_SEQUENCE_octet key{};
        if (!objectKey(ev, m->obj_ref, &key))
            break;
        writeName(enc, ev, m->interface_name);
        // The request body after the header: interface name, empty service-context count, request
        // id 0, response flag, object key, operation name and an empty principal; the demarshaler
        // reads it back in exactly this order.
        enc->write_long(ev, 0);          // service contexts
        enc->write_unsigned_long(ev, 0); // request id
        enc->write_octet(ev, respond ? 1 : 0);
        enc->write_long(ev, static_cast<long>(key._length));
        if (key._length != 0)
            enc->write_octets(ev, key._buffer, key._length);
        VEQFree(key._buffer);
        writeName(enc, ev, veqStringFromId(md->id));
        enc->write_long(ev, 0); // principal
        if (failed(ev))
            break;
        va_list run;
        va_copy(run, args);
        // The interpreter writes the arguments after the header fields and records what it must
        // release later in storage_one and storage_two.
        long code = veqdInterpPlan(INTERP_CALL, INTERP_MARSHAL, plan, nullptr, &run, result, ev, enc,
                                   m->memory_manager, clientEv, reinterpret_cast<LLStorageList *>(&m->storage_one),
                                   reinterpret_cast<LLStorageList *>(&m->storage_two), 0, pool);
        va_end(run);
        if (code != 0)
            break;
        octet *buffer = nullptr;
        long length = 0;
        writing = false;
        if (!finishWrite(enc, ev, &buffer, &length)) {
            VEQFree(buffer);
            break;
        }
        m->request_buffer = buffer;
        m->request_length = length;
        // Without a response buffer the dispatch ends once the request is built; the caller
        // fetches it through get_request_buffer.
        if (m->response_buffer == nullptr) {
            ok = true;
            break;
        }
        if (!beginRead(enc, ev, m->response_buffer, m->response_length, kResponse))
            break;
        reading = true;
        // The interface and operation names echoed by the response are passed over unchecked, and
        // the request id is read and ignored.
        skipName(enc, ev);
        skipName(enc, ev);
        long contexts = enc->read_long(ev);
        if (!failed(ev) && contexts != 0)
            DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        enc->read_unsigned_long(ev);
        long status = enc->read_long(ev);
        if (failed(ev))
            break;
        if (status == kForwardStatus) {
            DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
            break;
        }
        // The argument storage left by the marshalling run is released before the reply is
        // demarshalled.
        if (m->storage_one != nullptr) {
            ScratchEnv scratch;
            veqd_Flush_LLStorageList(static_cast<LLStorageNode *>(m->storage_one), &scratch.ev, pool);
            m->storage_one = nullptr;
        }
        va_copy(run, args);
        // The status on the wire is the demarshaler's reply status less one, so status + 1 gives
        // the interpreter the status the call object produced.
        code = veqdInterpPlan(INTERP_REPLY, INTERP_DEMARSHAL, plan, nullptr, &run, result, ev, enc,
                              m->memory_manager, clientEv, nullptr, nullptr, status + 1, pool);
        va_end(run);
        if (code != 0)
            break;
        // When the reply left an exception in the caller's Environment, storage_two goes through
        // veqdFlushNodes instead of the list release.
        bool clean = clientEv == nullptr || !failed(clientEv);
        if (!clean)
            keepExceptionName(clientEv);
        if (m->storage_two != nullptr) {
            ScratchEnv scratch;
            if (clean)
                veqd_Flush_LLStorageList(static_cast<LLStorageNode *>(m->storage_two), &scratch.ev, pool);
            else
                veqdFlushNodes(reinterpret_cast<LLStorageList *>(&m->storage_two), &scratch.ev, 0, 0, pool);
            m->storage_two = nullptr;
        }
        reading = false;
        enc->end_read(ev);
        ok = !failed(ev);
    } while (false);
    va_end(args);
    if (ok)
        return TRUE;
    // Only the id, minor code and completion status are copied; without a caller Environment the
    // error remains in the local one and the dispatch just returns FALSE.
    if (failed(ev) && clientEv != nullptr) {
        auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
        const char *id = veqExceptionId(ev);
        dcomm::raise(clientEv, id != nullptr ? id : "UNKNOWN", value != nullptr ? value->minor : 0,
                     VEQ_SourceUnit, __LINE__, value != nullptr ? value->completed : VEQD_COMPLETED_NO);
    }
    // A failed dispatch leaves no request buffer, so get_request_buffer then answers NULL with
    // length 0.
    abandon(enc, writing, reading);
    VEQFree(m->request_buffer);
    m->request_buffer = nullptr;
    m->request_length = 0;
    return FALSE;
}

VEQ_Scope VEQObject *VEQLINK aiopm_veqPrintSelf(Marshaler *veqSelf) {
    VEQDAsynchRequest_MarshalerMethodDebug("VEQDAsynchRequest_Marshaler", "veqPrintSelf");
    MarshalerData *m = VEQDAsynchRequest_MarshalerGetData(veqSelf);
    veqPrintf("\t VEQDAsynchRequest::Marshaler Data-----------------\n");
    // Pointers are printed through %X after conversion to unsigned.
    veqPrintf("Request buffer = %X, len = %d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m->request_buffer)),
              static_cast<int>(m->request_length));
    veqPrintf("Response buffer = %X, len = %d\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(m->response_buffer)),
              static_cast<int>(m->response_length));
    veqPrintf("object reference:\n");
    if (m->obj_ref != nullptr)
        m->obj_ref->veqPrintSelf();
    veqPrintf("response_expected = %d\n", static_cast<int>(m->response_expected));
    if (m->memory_manager != nullptr)
        m->memory_manager->veqPrintSelf();
    veqPrintf("\n\t End of VEQDAsynchRequest::Marshaler Data--------------------\n");
    return veqSelf;
}

// ---- Demarshaler -------------------------------------------------------------------------------------

VEQ_Scope void VEQLINK aiopd_veqDefaultInit(Demarshaler *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDAsynchRequest_DemarshalerData *veqThis;
    VEQDAsynchRequest_Demarshaler_BeginInitializer_veqDefaultInit;
    VEQDAsynchRequest_Demarshaler_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDAsynchRequest_DemarshalerMethodDebug("VEQDAsynchRequest_Demarshaler", "veqDefaultInit");
    // One call object serves every request this demarshaler executes; execute reinitializes it
    // after each use.
    VEQClass *cls = VEQDMarshalRI_RemoteCallRINewClass(VEQDMarshalRI_RemoteCallRI_MajorVersion,
                                                      VEQDMarshalRI_RemoteCallRI_MinorVersion);
    veqThis->call = cls != nullptr ? static_cast<CallRI *>(cls->veqNew()) : nullptr;
    veqThis->encapsulation = newEncapsulation();
}

VEQ_Scope void VEQLINK aiopd_veqDestruct(Demarshaler *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDAsynchRequest_DemarshalerData *veqThis;
    VEQDAsynchRequest_Demarshaler_BeginDestructor;
    VEQDAsynchRequest_DemarshalerMethodDebug("VEQDAsynchRequest_Demarshaler", "veqDestruct");
    release(veqThis->call);
    release(veqThis->encapsulation);
    VEQDAsynchRequest_Demarshaler_EndDestructor;
}

// Answers no object, so a request with an empty key ends in INV_OBJREF unless map answers an
// object.
VEQ_Scope VEQObject *VEQLINK aiopd_map(Demarshaler *veqSelf, Environment *, string, VEQObject *) {
    VEQDAsynchRequest_DemarshalerMethodDebug("VEQDAsynchRequest_Demarshaler", "map");
    return nullptr;
}

// On success *response is a new buffer that the caller owns; on any failure it stays NULL with
// length 0 and the error in ev.
VEQ_Scope void VEQLINK aiopd_execute(Demarshaler *veqSelf, Environment *ev, void *request, long length,
                                     VEQObject *target, void **response, long *responseLength) {
    VEQDAsynchRequest_DemarshalerMethodDebug("VEQDAsynchRequest_Demarshaler", "execute");
    auto *d = VEQDAsynchRequest_DemarshalerGetData(veqSelf);
    *response = nullptr;
    *responseLength = 0;
    Encap *enc = d->encapsulation;
    CallRI *call = d->call;
    // Either object missing means construction ran out of memory.
    if (enc == nullptr || call == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    char *interfaceName = nullptr;
    char *operation = nullptr;
    _IDL_SEQUENCE_octet key{};
    bool reading = false;
    bool writing = false;
    bool respond = true;
    do {
        // Field order mirrors the marshaler's request: interface name, service contexts (which
        // must be 0), request id (ignored), response flag, key, operation and principal (which
        // must be 0).
        if (!beginRead(enc, ev, request, length, kRequest))
            break;
        reading = true;
        interfaceName = readName(enc, ev);
        if (interfaceName == nullptr)
            break;
        long contexts = enc->read_long(ev);
        if (!failed(ev) && contexts != 0)
            DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        enc->read_unsigned_long(ev);
        respond = enc->read_octet(ev) != 0;
        unsigned long keyLength = 0;
        if (failed(ev) || !readLength(enc, ev, &keyLength))
            break;
        if (keyLength != 0) {
            key._buffer = static_cast<octet *>(VEQMalloc(keyLength));
            if (key._buffer == nullptr) {
                DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
                break;
            }
            key._maximum = key._length = keyLength;
            enc->read_octets(ev, key._buffer, keyLength);
            if (failed(ev))
                break;
        }
        operation = readName(enc, ev);
        if (operation == nullptr)
            break;
        long principal = enc->read_long(ev);
        if (!failed(ev) && principal != 0)
            DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        if (failed(ev))
            break;
        // An empty key means the target is found through map, by the interface name and target,
        // and objectKey then gives its key.
        if (key._length == 0) {
            VEQObject *mapped = veqSelf->map(ev, interfaceName, target);
            if (failed(ev))
                break;
            if (mapped == nullptr || !objectKey(ev, mapped, &key)) {
                if (!failed(ev))
                    DCOMM_RAISE(ev, "INV_OBJREF", kNotLocal);
                break;
            }
        }
        // A request that expects no response is marked VEQD_CALL_NO_RESPONSE, and veqdApplyCall
        // hands that flag back in flags.
        call->server_call_object_init(ev, &key, operation, nullptr, 0, nullptr, nullptr,
                                      respond ? 0 : VEQD_CALL_NO_RESPONSE);
        if (failed(ev))
            break;
        // The arguments are read by the call object itself, and reading ends before the method
        // runs, so the encapsulation is free for the reply.
        call->get_request(ev, enc);
        if (failed(ev))
            break;
        reading = false;
        enc->end_read(ev);
        if (failed(ev))
            break;

        unsigned long flags = 0;
        if (!veqdApplyCall(ev, call, &flags))
            break;
        // A call that gets no answer still builds a reply into a stream that is thrown away.
        if ((flags & VEQD_CALL_NO_RESPONSE) != 0) {
            // Nobody reads the answer, but writing it is what releases the
            // arguments and whatever the method handed back.
            ScratchEnv discard;
            unsigned long status = call->get_reply_status(&discard.ev);
            enc->begin_write_size_unknown(&discard.ev);
            call->send_response(&discard.ev, enc, status);
            abandon(enc, true, false);
            // If building the discarded reply failed, the arguments are released directly, since
            // the reply path did not release them.
            if (failed(&discard.ev))
                releaseRequestStorage(call);
            respond = false;
            break;
        }
        unsigned long status = call->get_reply_status(ev);
        if (failed(ev))
            break;
        enc->begin_write_size_unknown(ev);
        if (failed(ev))
            break;
        writing = true;
        writeHeader(enc, ev, kResponse);
        writeName(enc, ev, interfaceName);
        writeName(enc, ev, operation);
        enc->write_long(ev, 0);
        enc->write_unsigned_long(ev, 0);
        // The status goes out less one; the marshaler adds the one back before handing it to its
        // interpreter.
        enc->write_long(ev, static_cast<long>(status) - 1);
        if (failed(ev))
            break;
        // The call object writes the outcome (results or exception) after the response header and
        // releases what it held for the call.
        call->send_response(ev, enc, status);
        if (failed(ev))
            break;
        octet *buffer = nullptr;
        long size = 0;
        writing = false;
        if (!finishWrite(enc, ev, &buffer, &size)) {
            VEQFree(buffer);
            break;
        }
        *response = buffer;
        *responseLength = size;
    } while (false);
    VEQFree(interfaceName);
    VEQFree(operation);
    VEQFree(key._buffer);
    {
        ScratchEnv scratch;
        // Reinitializing clears the shared call object for the next request; errors from this step
        // are dropped.
        call->reinitialize(&scratch.ev, TRUE);
    }
    // Without a response nothing has been written or read to completion, so both are abandoned;
    // for a call that expects no answer the error is also discarded, because nobody receives it.
    if (*response == nullptr) {
        abandon(enc, writing, reading);
        if (!respond)
            veqExceptionFree(ev);
    }
}

VEQ_Scope VEQObject *VEQLINK aiopd_veqPrintSelf(Demarshaler *veqSelf) {
    VEQDAsynchRequest_DemarshalerMethodDebug("VEQDAsynchRequest_Demarshaler", "veqPrintSelf");
    veqPrintf("\t VEQDAsynchRequest::Demarshaler -----------------\n");
    return veqSelf;
}
