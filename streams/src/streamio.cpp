// veqStream::StreamIO, the system's stream base: the buffer operations its
// streams override, and the record of the objects already written to a
// stream, which lets a stream write each object once.
#define VEQ_SourceUnit "streamio"
#define veqStream_StreamIO_Class_Source
#include "veqstrm.xih"

#include "report.h"
#include "veqdobj.xh"
#include "veqestrm.h"

#include <cstring>

namespace {

constexpr long kTableStep = 100;

// Whether obj is a live streamable and an instance of classObj.
bool streamableOf(VEQObject *obj, VEQClass *classObj) {
    if (obj == nullptr || classObj == nullptr || !veqIsObj(obj) || !veqIsObj(classObj))
        return false;
    return obj->veqIsA(_CosStream_Streamable) && obj->veqIsA(classObj);
}

bool sameName(const char *a, const char *b) {
    return a == b || std::strcmp(a, b) == 0;
}

// What the distributed core keeps for obj: its object class answers it for
// any object, so the procedure is resolved through that class.
VEQObject *streamReference(VEQObject *obj, Environment *ev) {
    VEQClass *cls = _VEQDObject;
    if (cls == nullptr)
        cls = VEQDObjectNewClass(VEQDObject_MajorVersion, VEQDObject_MinorVersion);
    auto reference = reinterpret_cast<veqTD_VEQDObject_stream_reference>(
        veqClassResolve(cls, VEQDObjectClassData.stream_reference));
    return reference(reinterpret_cast<VEQDObject *>(obj), ev);
}

// Room for one more entry, 100 entries at a time; false when memory is out.
bool makeRoom(veqStream_StreamIOData &table) {
    if (table.streamedCount < table.streamedMax)
        return true;
    long max = table.streamedMax + kTableStep;
    size_t bytes = static_cast<size_t>(max) * sizeof(veqStream_StreamIO_StreamedObject);
    void *grown = table.streamed == nullptr ? VEQMalloc(bytes) : VEQRealloc(table.streamed, bytes);
    if (grown == nullptr)
        return false;
    table.streamed = static_cast<veqStream_StreamIO_StreamedObject *>(grown);
    table.streamedMax = max;
    return true;
}

} // namespace

VEQ_Scope void VEQLINK veqStream_StreamIOveqInit(veqStream_StreamIO *veqSelf)
{
    veqStream_StreamIOMethodDebug("veqStream_StreamIO", "veqInit");
    veqStream_StreamIOData *table = veqStream_StreamIOGetData(veqSelf);
    table->streamedMax = 0;
    table->streamedCount = 0;
    table->streamed = nullptr;
}

VEQ_Scope void VEQLINK veqStream_StreamIOveqUninit(veqStream_StreamIO *veqSelf)
{
    veqStream_StreamIOMethodDebug("veqStream_StreamIO", "veqUninit");
    veqStream_StreamIOData *table = veqStream_StreamIOGetData(veqSelf);
    VEQFree(table->streamed);
    table->streamed = nullptr;
    table->streamedMax = table->streamedCount = 0;
}

// Nothing to end at this level; the record of objects stays.
VEQ_Scope void VEQLINK veqStream_StreamIOreset(veqStream_StreamIO *, Environment *)
{
    veqStream_StreamIOMethodDebug("veqStream_StreamIO", "reset");
}

VEQ_Scope _IDL_SEQUENCE_octet VEQLINK veqStream_StreamIOget_buffer(veqStream_StreamIO *, Environment *ev)
{
    veqStream_StreamIOMethodDebug("veqStream_StreamIO", "get_buffer");
    STREAM_RAISE(ev, VEQSTREAM_METHOD_IS_ABSTRACT);
    _IDL_SEQUENCE_octet none = {0, 0, nullptr};
    return none;
}

VEQ_Scope void VEQLINK veqStream_StreamIOset_buffer(veqStream_StreamIO *, Environment *ev, _IDL_SEQUENCE_octet *)
{
    veqStream_StreamIOMethodDebug("veqStream_StreamIO", "set_buffer");
    STREAM_RAISE(ev, VEQSTREAM_METHOD_IS_ABSTRACT);
}

VEQ_Scope void VEQLINK veqStream_StreamIOclear_buffer(veqStream_StreamIO *, Environment *ev)
{
    veqStream_StreamIOMethodDebug("veqStream_StreamIO", "clear_buffer");
    STREAM_RAISE(ev, VEQSTREAM_METHOD_IS_ABSTRACT);
}

// An entry matches the object when it has the same id and class name and
// its object is identical to it. An entry whose object has gone is dropped
// when it is met (the object asked for is then not recorded by this call).
VEQ_Scope boolean VEQLINK veqStream_StreamIOalready_streamed(veqStream_StreamIO *veqSelf, Environment *ev,
                                                             VEQObject *obj, VEQClass *classObj)
{
    veqStream_StreamIOMethodDebug("veqStream_StreamIO", "already_streamed");
    ev = streamEnv(ev);
    if (!streamableOf(obj, classObj)) {
        STREAM_RAISE(ev, VEQSTREAM_ALREADY_STREAMED_PARMS);
        return FALSE;
    }
    const char *className = classObj->veqGetName();
    if (className == nullptr)
        return FALSE;
    auto *streamable = reinterpret_cast<CosStream_Streamable *>(obj);
    unsigned long id = streamable->_get_constant_random_id(ev);
    if (streamFailed(ev))
        return FALSE;

    veqStream_StreamIOData &table = *veqStream_StreamIOGetData(veqSelf);
    for (long i = 0; i < table.streamedCount; ++i) {
        veqStream_StreamIO_StreamedObject &entry = table.streamed[i];
        if (entry.id != id || !sameName(entry.className, className))
            continue;
        if (!veqIsObj(entry.reference)) {
            entry = table.streamed[--table.streamedCount];
            return FALSE;
        }
        auto *recorded = reinterpret_cast<CosObjectIdentity_IdentifiableObject *>(entry.reference);
        boolean identical = streamable->is_identical(ev, recorded);
        if (streamFailed(ev)) {
            veqExceptionFree(ev);
            continue;
        }
        if (identical)
            return TRUE;
    }

    if (!makeRoom(table)) {
        STREAM_RAISE(ev, VEQSTREAM_GENERAL);
        return FALSE;
    }
    VEQObject *reference = streamReference(obj, ev);
    table.streamed[table.streamedCount++] = {reference, const_cast<char *>(className), id};
    return FALSE;
}
