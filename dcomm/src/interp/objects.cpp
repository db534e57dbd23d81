// The walker's parts that reach other classes: object references (as
// IORs, through the core's ORB and server object), objects passed by copy
// (through their streamable operations), values of foreign types (through
// their marshalers), exceptions and context values.
#include "interp.h"

#include "giop.h"
#include "veqcls.xh"
#include "veqd.h"
#include "veqdcomm.h"
#include "vequclas.h"
#include "veqdcore.xh"
#include "veqdmrsh.xh"
#include "veqdobj.xh"
#include "veqstrm.xh"

#include <climits>
#include <cstddef>
#include <cstring>
#include <initializer_list>

// The core's IOR record and the wire's are one layout.
static_assert(sizeof(veqdIOR) == sizeof(IOR) && offsetof(veqdIOR, profiles) == offsetof(IOR, profiles));
// These layout checks let marshalReference hand the core's veqdIOR to giopWriteIOR as an IOR by a
// plain pointer cast.
static_assert(sizeof(veqdTaggedProfile) == sizeof(TaggedProfile) &&
              offsetof(veqdTaggedProfile, profile_data) == offsetof(TaggedProfile, profile_data) &&
              offsetof(veqdTaggedProfile, body) == offsetof(TaggedProfile, body));

namespace {

using namespace interp;

// Message numbers for raise and veqdMsg: kMsgClassNotFound is shown with the class name read from
// the wire, kMsgNotRaised with the exception name, and kMsgNoMembers is printed only in debug
// output by freeException.
constexpr long kMsgClassNotFound = 530;
constexpr long kMsgNotRaised = 534;
constexpr long kMsgNoMembers = 517;

// Classes descending from this one get init_for_object_copy dispatched on a fresh copy before it
// reads its state from the stream.
constexpr char kServiceBase[] = "veqOS::ServiceBase";
constexpr char kCopyInit[] = "init_for_object_copy";

// The value of a system exception: {minor, completion}, both as the wire
// carries them (completion 0 YES, 1 NO, 2 MAYBE, as the core keeps it).
const unsigned char kSystemValue[] = {CSR_OP_REQPTR, CSR_OP_STRUCT_LAID, 16, 8, 4, 0, CSR_OP_ULONG, 8, CSR_OP_ULONG};

// Every function other than INTERP_MARSHAL takes the reading path in the walkers below.
bool marshalling(const InterpState *st) {
    return st->function == INTERP_MARSHAL;
}

// A NULL class pointer gives false, so a class that does not exist in the process matches nothing.
bool isA(VEQObject *obj, VEQClass *cls) {
    return obj != nullptr && cls != nullptr && obj->veqIsA(cls);
}

bool isReference(VEQObject *obj) {
    return isA(obj, _VEQDObject);
}

// Each stream call is followed by checkEv, so an error the stream leaves in ev is acted on before
// anything more is written.
void writeULong(InterpState *st, unsigned long value) {
    st->stream->write_ulongs(st->ev, &value, 1);
    checkEv(st);
}

unsigned long readULong(InterpState *st) {
    unsigned long value = 0;
    st->stream->read_ulongs(st->ev, &value, 1);
    checkEv(st);
    return value;
}

// A text of the wire: its length with the zero byte, then the characters.
void writeText(InterpState *st, const char *text) {
    // The length includes the zero byte: "ab" goes out as 3, then 'a', 'b', '\0'; NULL goes out as
    // length 0 with no characters, and readText turns that back into NULL.
    unsigned long length = text != nullptr ? std::strlen(text) + 1 : 0;
    writeULong(st, length);
    if (length != 0) {
        st->stream->write_chars(st->ev, const_cast<char *>(text), length);
        checkEv(st);
    }
}

// A text read into a block of the run, freed when the run ends; NULL for
// length 0. The text must end in its zero byte.
char *readText(InterpState *st) {
    unsigned long length = readULong(st);
    if (length == 0)
        return nullptr;
    // The length taken from the wire goes to needBytes before it sizes the allocation.
    needBytes(st, length);
    auto *text = static_cast<char *>(allocate(st, length));
    // The block is handed to freeLater before the read, so it is released even when the read or
    // the check below raises.
    freeLater(st, text);
    st->stream->read_chars(st->ev, text, length);
    checkEv(st);
    if (text[length - 1] != '\0') {
        text[length - 1] = '\0';
        raise(st, "StExcep_MARSHAL", kBadData);
    }
    return text;
}

// A block of the core (VEQMalloc) moved into the run's block: freed when
// the run ends, or with the run's other blocks after a failure.
char *adopt(InterpState *st, char *text) {
    // NULL passes through, so a name the core did not produce is written as the empty text.
    if (text == nullptr)
        return nullptr;
    size_t size = std::strlen(text) + 1;
    char *own = static_cast<char *>(std::memcpy(allocate(st, size), text, size));
    // The core's block is freed at once; only the copy lives on, and it goes when the run ends.
    VEQFree(text);
    freeLater(st, own);
    return own;
}

// ---- Object references ---------------------------------------------------------------------------

void writeNilReference(InterpState *st) {
    // The nil reference goes out as an IOR with an empty type id and no profiles;
    // demarshalReference reads that same form back as nil.
    IOR empty{const_cast<char *>(""), {0, 0, nullptr}};
    if (!giopWriteIOR(st->stream, st->ev, &empty))
        fail(st, 1);
}

void marshalReference(InterpState *st, VEQObject *obj) {
    // is_nil can leave an error in ev, so ev is checked before the nil IOR is written.
    if (obj == nullptr || (isReference(obj) && static_cast<VEQDObject *>(obj)->is_nil(st->ev))) {
        checkEv(st);
        writeNilReference(st);
        return;
    }
    VEQObject *ref = obj;
    bool made = false;
    // A local object that is not itself a reference needs one from the server object; it raises
    // kNotLocal when there is no server or no reference comes back.
    if (!isReference(obj)) {
        if (VEQD_ServerObject == nullptr)
            raise(st, "StExcep_MARSHAL", kNotLocal);
        ref = static_cast<VEQDServer *>(VEQD_ServerObject)->get_reference(st->ev, obj);
        checkEv(st);
        if (ref == nullptr)
            raise(st, "StExcep_MARSHAL", kNotLocal);
        made = true;
    }
    // The IOR is written even if it has a NULL type id; its success is folded into ok, so the
    // cleanup below runs on both paths.
    auto *ior = static_cast<veqdIOR *>(static_cast<VEQDORB *>(VEQD_ORBObject)->object_to_ior(st->ev, ref));
    // A NULL type id goes out as the empty one.
    bool ok = ior != nullptr && st->ev->_major == NO_EXCEPTION &&
              giopWriteIOR(st->stream, st->ev, reinterpret_cast<IOR *>(ior)) != 0;
    // The IOR and any reference made here are released before a failure is raised, so neither
    // outlives this call.
    veqdFreeIOR(ior);
    if (made) {
        if (isA(ref, _VEQDClientProxy))
            static_cast<VEQDObject *>(ref)->release(st->ev);
        else
            ref->veqFree();
    }
    // With no error in ev, a failure here means there was no IOR or the write failed without
    // reporting, and it is raised as NO_MEMORY.
    if (!ok) {
        if (st->ev->_major == NO_EXCEPTION)
            raise(st, "NO_MEMORY", kNoMemory);
        fail(st, 1);
    }
    // Only a reference the caller passed is recorded; a reference made for a local object is
    // already released above.
    if (isReference(obj))
        recordItem(st, obj, VEQD_ITEM_OBJECT);
}

VEQObject *demarshalReference(InterpState *st) {
    IOR ior{};
    // The IOR is read with no bound on its size.
    if (!giopReadIOR(st->stream, st->ev, &ior, ULONG_MAX))
        fail(st, 1);
    // A nil IOR (no profiles, type id NULL or empty) is handed to the ORB with a NULL type id.
    if (ior.profiles._length == 0 && (ior.type_id == nullptr || ior.type_id[0] == '\0')) {
        VEQFree(ior.type_id);
        ior.type_id = nullptr;
    }
    VEQObject *obj = nullptr;
    // Without an ORB the result stays NULL, so the slot gets a NULL object.
    if (VEQD_ORBObject != nullptr)
        obj = static_cast<VEQDORB *>(VEQD_ORBObject)->ior_to_object(st->ev, &ior);
    // The IOR read here is freed whether or not the ORB made an object from it.
    giopFreeIOR(&ior);
    // When the server holds the object locally, the proxy is released now and the local object
    // takes its place; a local object is not a reference, so it is neither noted nor recorded
    // below.
    if (obj != nullptr && st->ev->_major == NO_EXCEPTION && VEQD_ServerObject != nullptr) {
        VEQObject *local = static_cast<VEQDServer *>(VEQD_ServerObject)->get_local_object(st->ev, obj);
        if (local != nullptr && st->ev->_major == NO_EXCEPTION) {
            releaseObject(st, obj, true);
            obj = local;
        }
    }
    // A reference made here is the run's until it is handed on.
    if (isReference(obj))
        noteMadeObject(st, obj, VEQD_ITEM_OBJECT);
    checkEv(st);
    if (isReference(obj))
        recordItem(st, obj, VEQD_ITEM_OBJECT);
    return obj;
}

// ---- Exceptions ----------------------------------------------------------------------------------

constexpr char kStandardPrefix[] = "::StExcep::";
// The prefix length without its zero byte, 11, so strncmp below tests only the prefix.
constexpr size_t kStandardLength = sizeof kStandardPrefix - 1;

// A linear search by exact name over the call's exception attributes. It never returns NULL: a
// NULL name, no attributes or an unlisted name each raise instead.
const veqcsr_exception_entry *entryOf(InterpState *st, const char *name) {
    if (name == nullptr)
        raise(st, "StExcep_MARSHAL", kBadEnvironment);
    veqcsr_Exception_Attributes *attr = st->exceptionAttr;
    if (attr == nullptr)
        raise(st, "StExcep_MARSHAL", kNotRaised);
    for (int32_t i = 0; i < attr->count; ++i)
        if (attr->entries[i].name != nullptr && std::strcmp(attr->entries[i].name, name) == 0)
            return &attr->entries[i];
    raise(st, "MARSHAL", kNotRaised, kMsgNotRaised, TC_string, &name);
}

// The value of the exception, behind the Environment's parameter word.
void walkExceptionValue(InterpState *st, Environment *value, exception_type major) {
    // The descriptor is walked over the _params slot itself with count 1, so the slot holds the
    // pointer to the value.
    char *params = reinterpret_cast<char *>(&value->exception._params);
    if (major == SYSTEM_EXCEPTION) {
        veqdInterpValue(st, kSystemValue, params, 0, 1);
        return;
    }
    // A user exception with no descriptor has no value: nothing is written, and on reading _params
    // is set to NULL.
    const veqcsr_exception_entry *entry = entryOf(st, value->exception._exception_name);
    if (entry->tdc.length > 0 && entry->tdc.bytes != nullptr)
        veqdInterpValue(st, entry->tdc.bytes, params, 0, 1);
    else if (!marshalling(st))
        value->exception._params = nullptr;
}

// The foreign attribute at index: a bound static marshaler or a dynamic
// one's class, else StExcep_MARSHAL 30085.
veqcsr_Foreign_Attributes *foreignOf(InterpState *st, uint32_t index) {
    // The attributes may be missing as a whole or at this index; both cases count as not usable.
    auto *attr = static_cast<veqcsr_Foreign_Attributes *>(st->attrs != nullptr ? st->attrs[index] : nullptr);
    bool usable = attr != nullptr &&
                  (attr->isStatic ? attr->compiled == veqcsr_Compiled && attr->staticInfo != nullptr &&
                                        attr->staticInfo->marshaler != nullptr
                                  : attr->dynamicInfo != nullptr);
    if (!usable)
        raise(st, "StExcep_MARSHAL", kNotCompiled);
    return attr;
}

// A dynamic foreign marshaler's marshal over the value.
void callDynamic(InterpState *st, veqcsr_ForeignDynamic_Attributes *info, char *data, long direction, long function,
                 VEQDTrans_OptimizedStreamIO *stream) {
    // The dynamic marshaler is looked up by class name and version on each call and freed right
    // after marshal, before ev is checked, so it is released even when marshal fails.
    VEQObject *marshaler = veqdForeignMarshaler(st->ev, info->className, info->majorVersion, info->minorVersion);
    if (marshaler == nullptr)
        fail(st, 1);
    static_cast<VEQDForeignMarshaler *>(marshaler)->marshal(st->ev, info->argument, data, direction, function, stream);
    marshaler->veqFree();
    checkEv(st);
}

} // namespace

namespace interp {

// The slot is one object pointer, and the walk always moves past exactly that.
char *walkObjectRef(InterpState *st, char *data) {
    auto **slot = reinterpret_cast<VEQObject **>(data);
    if (marshalling(st))
        marshalReference(st, *slot);
    else
        *slot = demarshalReference(st);
    return data + sizeof(VEQObject *);
}

// Wire form: for an optional copy a boolean first (0 means a reference follows instead), then the
// class name as a text, then the state the object streams out. A reference or an object that is
// not streamable cannot go by copy.
char *walkObjectCopy(InterpState *st, char *data, bool optional) {
    auto **slot = reinterpret_cast<VEQObject **>(data);
    if (marshalling(st)) {
        VEQObject *obj = *slot;
        bool copyable = isA(obj, _CosStream_Streamable) && !isReference(obj);
        if (optional) {
            boolean flag = copyable ? 1 : 0;
            st->stream->write_booleans(st->ev, &flag, 1);
            checkEv(st);
            if (!copyable)
                return walkObjectRef(st, data);
        } else if (!copyable) {
            raise(st, "StExcep_MARSHAL", kNotCopyable);
        }
        writeText(st, obj->veqGetClassName());
        static_cast<CosStream_Streamable *>(obj)->externalize_to_stream(
            st->ev, reinterpret_cast<CosStream_StreamIO *>(st->stream));
        checkEv(st);
        recordItem(st, obj, VEQD_ITEM_COPY);
        return data + sizeof(VEQObject *);
    }
    if (optional) {
        boolean flag = 0;
        st->stream->read_booleans(st->ev, &flag, 1);
        checkEv(st);
        if (flag == 0)
            return walkObjectRef(st, data);
    }
    // A zero length gives NULL here, which the error shows as the empty name.
    char *name = readText(st);
    VEQClass *cls = vequClassNamed(name, 0, 0);
    if (cls == nullptr) {
        const char *shown = name != nullptr ? name : "";
        raise(st, "MARSHAL", kClassNotFound, kMsgClassNotFound, TC_string, &shown);
    }
    // A missing Streamable class fails the same way as a class that does not descend from it.
    if (_CosStream_Streamable == nullptr || !cls->veqDescendedFrom(_CosStream_Streamable))
        raise(st, "StExcep_MARSHAL", kNotCopyable);
    VEQObject *obj = cls->veqNew();
    if (obj == nullptr)
        raise(st, "NO_MEMORY", kNoMemory);
    // The new object is noted before init and internalize, so it is in the run's cleanup if either
    // fails.
    noteMadeObject(st, obj, VEQD_ITEM_COPY);
    VEQClass *serviceBase = vequClassNamed(kServiceBase, 0, 0);
    if (serviceBase != nullptr && cls->veqDescendedFrom(serviceBase)) {
        // Errors of init_for_object_copy go into this Environment and are freed with it; they
        // never reach st->ev.
        Environment own{};
        veqId method = veqIdFromString(kCopyInit);
        veqToken cell = nullptr;
        if (method != nullptr)
            obj->veqDispatch(&cell, method, obj, &own);
        VEQFree(method);
        veqExceptionFree(&own);
    }
    *slot = obj;
    // The slot and the record are set before the state is read, so an object partly read is still
    // reachable.
    recordItem(st, obj, VEQD_ITEM_COPY);
    static_cast<CosStream_Streamable *>(obj)->internalize_from_stream(
        st->ev, reinterpret_cast<CosStream_StreamIO *>(st->stream), nullptr);
    checkEv(st);
    return data + sizeof(VEQObject *);
}

char *walkForeign(InterpState *st, const unsigned char *p, char *data) {
    // Three varlens follow in the descriptor: the value's size, one value not used here, then the
    // attribute index.
    uint32_t size = readVarlen(p);
    readVarlen(p);
    veqcsr_Foreign_Attributes *attr = foreignOf(st, readVarlen(p));
    if (attr->isStatic) {
        veqcsr_ForeignStatic_Attributes *info = attr->staticInfo;
        info->marshaler(info->argumentValue, data, static_cast<int32_t>(st->direction),
                        static_cast<int32_t>(st->function), st->stream, st->ev);
        checkEv(st);
        recordStaticForeign(st, data, reinterpret_cast<void *>(info->marshaler), info->argumentValue);
        // The walk moves by the descriptor's size, whatever the marshaler consumed.
        return data + size;
    }
    veqcsr_ForeignDynamic_Attributes *info = attr->dynamicInfo;
    callDynamic(st, info, data, st->direction, st->function, st->stream);
    recordDynamicForeign(st, data, info->className, info->majorVersion, info->minorVersion, info->argument);
    return data + size;
}

// now runs the marshaler in INTERP_FREE with direction 0 and no stream; otherwise the same call is
// recorded for when the run ends.
void freeForeign(InterpState *st, uint32_t index, char *data, bool now) {
    veqcsr_Foreign_Attributes *attr = foreignOf(st, index);
    if (attr->isStatic) {
        veqcsr_ForeignStatic_Attributes *info = attr->staticInfo;
        if (!now) {
            freeLaterStaticForeign(st, data, reinterpret_cast<void *>(info->marshaler), info->argumentValue);
            return;
        }
        info->marshaler(info->argumentValue, data, 0, INTERP_FREE, nullptr, st->ev);
        checkEv(st);
        return;
    }
    veqcsr_ForeignDynamic_Attributes *info = attr->dynamicInfo;
    if (now)
        callDynamic(st, info, data, 0, INTERP_FREE, nullptr);
    else
        freeLaterDynamicForeign(st, data, info->className, info->majorVersion, info->minorVersion, info->argument);
}

// Objects that are not references are left alone, so copies and local objects are never released
// here.
void releaseObject(InterpState *st, VEQObject *obj, bool now) {
    if (!isReference(obj))
        return;
    if (!now) {
        freeLaterItem(st, obj, VEQD_ITEM_OBJECT);
        return;
    }
    if (isA(obj, _VEQDClientProxy))
        static_cast<VEQDObject *>(obj)->release(st->ev);
    else
        obj->veqFree();
}

// The exception an Environment holds (marshal) or receives (demarshal): its
// name as a type id, then its value. The names an Environment holds on
// this host are the raiser's (never the Environment's own), so only a name
// read from the wire is recorded.
void walkException(InterpState *st, Environment *value, exception_type major) {
    if (marshalling(st)) {
        const char *name = value->exception._exception_name;
        // The exception kind picks the repository id form the name is converted under.
        short kind = major == USER_EXCEPTION ? VEQD_REPID_USER_EXCEPTION : VEQD_REPID_SYSTEM_EXCEPTION;
        char *typeId = nullptr;
        if (name != nullptr) {
            typeId = veqdTypeIdFromRepId(st->ev, name, kind);
            // The error passed to fail is 1 when ev holds an exception, kNoMemory when conversion
            // failed silently.
            if (typeId == nullptr)
                fail(st, st->ev->_major != NO_EXCEPTION ? 1 : kNoMemory);
            typeId = adopt(st, typeId);
        }
        writeText(st, typeId);
        walkExceptionValue(st, value, major);
        return;
    }
    // The exception reaches the Environment whole or not at all: after a
    // failure its blocks are gone with the run's others.
    char *typeId = readText(st);
    unsigned long flags = major == USER_EXCEPTION ? VEQD_TYPEID_USER_EXCEPTION : VEQD_TYPEID_SYSTEM_EXCEPTION;
    char *name = veqdRepIdFromTypeId(st->ev, typeId, flags);
    checkEv(st);
    // A system exception that names no standard one reaches the caller as
    // UNKNOWN, whose value it keeps.
    if (major == SYSTEM_EXCEPTION && (name == nullptr || std::strncmp(name, kStandardPrefix, kStandardLength) != 0)) {
        VEQFree(name);
        name = veqdCopyText("::StExcep::UNKNOWN");
        if (name == nullptr)
            raise(st, "NO_MEMORY", kNoMemory);
    }
    // The name is noted and recorded so that it is freed with the run's blocks if a later step
    // fails.
    if (name != nullptr) {
        noteAllocation(st, name);
        recordBlock(st, name);
    }
    // The copy has the new major and name and a NULL _params before the walk; the caller's
    // Environment is overwritten only once the value is read.
    Environment incoming = *value;
    incoming._major = major;
    incoming.exception._exception_name = name;
    incoming.exception._params = nullptr;
    walkExceptionValue(st, &incoming, major);
    *value = incoming;
}

// An Environment value (opcode 29): the exception kind as a long, 1 none,
// 2 user, 3 system, then the exception.
void walkEnvironment(InterpState *st, Environment *value) {
    if (marshalling(st)) {
        // The long is _major plus one, so USER_EXCEPTION goes out as 2 and SYSTEM_EXCEPTION as 3;
        // any other major raises kBadData.
        long kind = static_cast<long>(value->_major) + 1;
        if (kind < 1 || kind > 3)
            raise(st, "MARSHAL", kBadData);
        st->stream->write_longs(st->ev, &kind, 1);
        checkEv(st);
        // After a NO_EXCEPTION is written, veqExceptionFree is still run on the Environment.
        if (value->_major == NO_EXCEPTION)
            veqExceptionFree(value);
        else
            walkException(st, value, value->_major);
        return;
    }
    long kind = 0;
    st->stream->read_longs(st->ev, &kind, 1);
    checkEv(st);
    if (kind < 1 || kind > 3)
        raise(st, "MARSHAL", kBadData);
    // Kind 1 resets the Environment to empty; 2 and 3 become majors 1 and 2 by subtracting one.
    if (kind == 1)
        *value = Environment{};
    else
        walkException(st, value, static_cast<exception_type>(kind - 1));
}

// True only when there is no exception; otherwise false once the value is freed or its freeing
// queued.
bool freeException(InterpState *st, Environment *value, bool, bool now) {
    if (value->_major == NO_EXCEPTION)
        return true;
    if (value->_major == SYSTEM_EXCEPTION) {
        // A system exception's value is one block, freed directly, with no descriptor walk.
        if (value->exception._params != nullptr) {
            if (now)
                VEQFree(value->exception._params);
            else
                freeLater(st, value->exception._params);
        }
        return false;
    }
    const veqcsr_exception_entry *entry = entryOf(st, value->exception._exception_name);
    if (entry->tdc.length > 0 && entry->tdc.bytes != nullptr) {
        // The user exception's descriptor is walked in free mode over the _params slot, now or
        // deferred as now says.
        veqdInterpFreeValue(st, entry->tdc.bytes, reinterpret_cast<char *>(&value->exception._params), 1, 1,
                            now ? 1 : 0);
    } else if (veqdCommDebugFlag & 0x10) {
        char buffer[VEQD_MSG_BUFSIZE];
        veqdPrintf("%s", veqdMsg(kMsgNoMembers, buffer));
    }
    return false;
}

// Context values travel with a call as a count of texts (twice the
// entries), then each entry's name and value.
void walkContext(InterpState *st, VEQObject *context) {
    auto *ctx = static_cast<VEQDContext *>(context);
    if (!marshalling(st)) {
        unsigned long count = readULong(st);
        // Each text takes at least its 4-byte length, so count times 4 bytes must remain; counts
        // above ULONG_MAX / 4 ask for ULONG_MAX so the product cannot wrap. Example: 6 texts need
        // 24 bytes and make 3 pairs.
        needBytes(st, count > ULONG_MAX / 4 ? ULONG_MAX : count * 4);
        // Pairs are read while both texts fit in count, so an odd last text is not read.
        for (unsigned long i = 0; i + 1 < count; i += 2) {
            char *name = readText(st);
            char *text = readText(st);
            long status = ctx->set_one_value(st->ev, name, text);
            checkEv(st);
            if (status != 0)
                raise(st, "StExcep_MARSHAL", static_cast<unsigned long>(status));
        }
        return;
    }
    // The matches are copied into blocks of the run first, so that every
    // list is freed before anything is written.
    struct Pair {
        char *name;
        char *value;
    };
    unsigned long total = 0;
    Pair *pairs = nullptr;
    unsigned long capacity = 0;
    // The pattern list ends at a NULL entry; a NULL list means no patterns and a count of 0.
    for (char **pattern = st->contextAttr->names; pattern != nullptr && *pattern != nullptr; ++pattern) {
        NVList *list = nullptr;
        long status = ctx->get_values(st->ev, nullptr, 0, *pattern, &list);
        checkEv(st);
        if (status != 0)
            raise(st, "StExcep_MARSHAL", static_cast<unsigned long>(status));
        long count = 0;
        status = list != nullptr ? list->get_count(st->ev, &count) : 0;
        // A non-zero status from get_count or get_item stops the items of that pattern; the list
        // is freed before the status is raised.
        for (long i = 0; status == 0 && i < count; ++i) {
            if (total == capacity) {
                // Capacity grows 0, 8, 24, 56, and so on; each old array stays on the run's free
                // list, and only total entries are copied across.
                capacity = capacity * 2 + 8;
                auto *grown = static_cast<Pair *>(allocate(st, capacity * sizeof(Pair)));
                if (pairs != nullptr)
                    std::memcpy(grown, pairs, total * sizeof(Pair));
                freeLater(st, grown);
                pairs = grown;
            }
            char *name = nullptr, *text = nullptr;
            status = list->get_item(st->ev, i, &name, &text);
            if (status == 0) {
                // A NULL name or value is copied as the empty text, so it goes out as length 1,
                // not 0.
                for (char **slot : {&name, &text}) {
                    const char *from = *slot != nullptr ? *slot : "";
                    size_t size = std::strlen(from) + 1;
                    *slot = static_cast<char *>(std::memcpy(allocate(st, size), from, size));
                    freeLater(st, *slot);
                }
                pairs[total++] = {name, text};
            }
        }
        if (list != nullptr)
            list->free(st->ev);
        checkEv(st);
        if (status != 0)
            raise(st, "StExcep_MARSHAL", static_cast<unsigned long>(status));
    }
    // The count is of texts, twice the pairs, matching what the reading side divides back.
    writeULong(st, total * 2);
    for (unsigned long i = 0; i < total; ++i) {
        writeText(st, pairs[i].name);
        writeText(st, pairs[i].value);
    }
}

} // namespace interp
