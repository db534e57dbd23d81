// Marshalling by plan on plain streams: the adapter that repeats a plain
// stream's single-value operations for the interpreter's array
// operations, the data marshaler that moves one value a TypeCode
// describes, and the base of the foreign-type marshalers.
#define VEQ_SourceUnit "datamarsh"
#define PseudooptimizedStreamIO_Class_Source
#define VEQDDataMarshaler_Class_Source
#define VEQDForeignMarshaler_Class_Source
#include "veqdmrsh.xih"

#include "interp.h"
#include "veqd.h"
#include "veqdcomm.h"
#include "veqdmarsh.h"

#include <cstdint>

namespace {

// Message numbers handed to veqdError: 522 when tc will not compile into a plan, and 523 or 524
// when a marshal or demarshal run fails, chosen by moveData's function argument.
constexpr long kMsgCompile = 522;
constexpr long kMsgMarshal = 523;
constexpr long kMsgDemarshal = 524;

// The plain stream that every adapter operation forwards to; moveData sets it before any run goes
// through the adapter.
CosStream_StreamIO *under(PseudooptimizedStreamIO *self) {
    return PseudooptimizedStreamIOGetData(self)->underlying;
}

// Tested before each element, so an array operation stops at the first element whose single-value
// call raised and leaves the later elements unwritten or unread.
bool raised(Environment *ev) {
    return ev->_major != NO_EXCEPTION;
}

// Longs are the host's in memory and 4 bytes on the wire.
bool fits(long value, bool isSigned) {
    // Example with isSigned false: -1 becomes ULONG_MAX, which is above UINT32_MAX where long is
    // 64 bits, so it is refused. Where long is 32 bits, both branches accept every value.
    return isSigned ? value >= INT32_MIN && value <= INT32_MAX : static_cast<unsigned long>(value) <= UINT32_MAX;
}

// Wraps the caller's stream in a new adapter, compiles tc into a plan, runs the plan over value in
// the given direction, and frees the plan and the adapter on every path. Returns the address just
// past value, or NULL with one MARSHAL error in ev.
void *moveData(VEQObject *, Environment *ev, TypeCode tc, void *value, VEQObject *stream, long function) {
    // The adapter's class is created on first use only.
    if (_PseudooptimizedStreamIO == nullptr)
        PseudooptimizedStreamIONewClass(3, 0);
    auto *adapter = new PseudooptimizedStreamIO;
    // The stream is taken as a plain CosStream_StreamIO, which the adapter reaches only through
    // single-value operations.
    adapter->_set_underlying(ev, reinterpret_cast<CosStream_StreamIO *>(stream));
    // Compile errors land in this local Environment and are freed at once, so ev carries only the
    // MARSHAL error raised below.
    Environment own{};
    CsrCompiled *compiled = nullptr;
    // Compiled as INTERP_INOUT, so the same plan serves both the marshal run and the demarshal
    // run.
    if (csrCompileTypeCode(tc, &own, 0, INTERP_INOUT, nullptr, &compiled) != 0) {
        veqExceptionFree(&own);
        veqdError(ev, "MARSHAL", CSR_BAD_TYPECODE, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0,
                  kMsgCompile, 0, 0);
        adapter->veqFree();
        return nullptr;
    }
    // No free chain is passed. The status code, not ev, decides whether the run failed.
    long code = veqdMarshalByTdc(function, compiled, value, ev, adapter, nullptr);
    // The plan and the adapter are released before the status is tested, so the failure path below
    // has nothing left to free.
    csrFreeCompiled(compiled);
    adapter->veqFree();
    if (code != 0) {
        // Reported as COMPLETED_MAYBE, because part of the value may already have moved on the
        // stream before the error.
        veqdError(ev, "MARSHAL", kNotMarshalled, VEQD_COMPLETED_MAYBE, VEQ_SourceUnit, __LINE__, 0, 0,
                  function == INTERP_MARSHAL ? kMsgMarshal : kMsgDemarshal, 0, 0);
        return nullptr;
    }
    // Example: a value at address A whose TypeCode has size 8 yields A+8, so a caller can step
    // through consecutive values.
    return static_cast<char *>(value) + tcSize(tc, ev);
}

} // namespace

// ---- PseudooptimizedStreamIO ------------------------------------------------------------------

// A read stores each value the single-value read returns, until one raises.
#define VEQDCOMM_PSEUDO_READ(name, type, single)                                                              \
    VEQ_Scope void VEQLINK pseudo_read_##name(PseudooptimizedStreamIO *veqSelf, Environment *ev,           \
                                               type *elements, unsigned long count) {                       \
        PseudooptimizedStreamIOMethodDebug("PseudooptimizedStreamIO", "read_" #name);                      \
        for (unsigned long i = 0; i < count && !raised(ev); ++i) {                                           \
            type item = under(veqSelf)->read_##single(ev);                                                   \
            if (!raised(ev))                                                                                 \
                elements[i] = item;                                                                          \
        }                                                                                                    \
    }

// Array write and read for element types that the plain stream carries unchanged. A write stops
// once ev has raised, and the elements after the failing one are not sent.
#define VEQDCOMM_PSEUDO_ARRAY(name, type, single)                                                            \
    VEQ_Scope void VEQLINK pseudo_write_##name(PseudooptimizedStreamIO *veqSelf, Environment *ev,          \
                                                type *elements, unsigned long count) {                      \
        PseudooptimizedStreamIOMethodDebug("PseudooptimizedStreamIO", "write_" #name);                     \
        for (unsigned long i = 0; i < count && !raised(ev); ++i)                                             \
            under(veqSelf)->write_##single(ev, elements[i]);                                                 \
    }                                                                                                        \
    VEQDCOMM_PSEUDO_READ(name, type, single)

// The third argument is the plain stream's method suffix. It differs from the array name for
// unsigned short, whose single-value methods are write_unsigned_short and read_unsigned_short.
VEQDCOMM_PSEUDO_ARRAY(chars, char, char)
VEQDCOMM_PSEUDO_ARRAY(octets, octet, octet)
VEQDCOMM_PSEUDO_ARRAY(shorts, short, short)
VEQDCOMM_PSEUDO_ARRAY(ushorts, unsigned short, unsigned_short)
VEQDCOMM_PSEUDO_ARRAY(booleans, boolean, boolean)
VEQDCOMM_PSEUDO_ARRAY(floats, float, float)
VEQDCOMM_PSEUDO_ARRAY(doubles, double, double)

// Longs carry a range check: the plain stream would keep their low bytes.
#define VEQDCOMM_PSEUDO_LONGS(name, type, single, isSigned)                                                  \
    VEQ_Scope void VEQLINK pseudo_write_##name(PseudooptimizedStreamIO *veqSelf, Environment *ev,          \
                                                type *elements, unsigned long count) {                      \
        PseudooptimizedStreamIOMethodDebug("PseudooptimizedStreamIO", "write_" #name);                     \
        for (unsigned long i = 0; i < count && !raised(ev); ++i) {                                           \
            if (!fits(static_cast<long>(elements[i]), isSigned)) {                                           \
                veqdError(ev, "MARSHAL", kBadData, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0); \
                return;                                                                                      \
            }                                                                                                \
            under(veqSelf)->write_##single(ev, elements[i]);                                                 \
        }                                                                                                    \
    }                                                                                                        \
    VEQDCOMM_PSEUDO_READ(name, type, single)

VEQDCOMM_PSEUDO_LONGS(longs, long, long, true)
VEQDCOMM_PSEUDO_LONGS(ulongs, unsigned long, unsigned_long, false)

VEQ_Scope void VEQLINK pseudo_continue_streamio(PseudooptimizedStreamIO *veqSelf, Environment *)
{
    // The adapter holds nothing of its own to continue, so this only traces.
    PseudooptimizedStreamIOMethodDebug("PseudooptimizedStreamIO", "continue_streamio");
}

// A single value passes straight to the plain stream's operation of the same name, without the
// range check that the array path applies to longs.
#define VEQDCOMM_PSEUDO_VALUE(name, type)                                                                    \
    VEQ_Scope void VEQLINK pseudo_write_##name(PseudooptimizedStreamIO *veqSelf, Environment *ev, type item) { \
        PseudooptimizedStreamIOMethodDebug("PseudooptimizedStreamIO", "write_" #name);                     \
        under(veqSelf)->write_##name(ev, item);                                                              \
    }                                                                                                        \
    VEQ_Scope type VEQLINK pseudo_read_##name(PseudooptimizedStreamIO *veqSelf, Environment *ev) {          \
        PseudooptimizedStreamIOMethodDebug("PseudooptimizedStreamIO", "read_" #name);                      \
        return under(veqSelf)->read_##name(ev);                                                              \
    }

VEQDCOMM_PSEUDO_VALUE(string, string)
VEQDCOMM_PSEUDO_VALUE(char, char)
VEQDCOMM_PSEUDO_VALUE(octet, octet)
VEQDCOMM_PSEUDO_VALUE(unsigned_long, unsigned long)
VEQDCOMM_PSEUDO_VALUE(unsigned_short, unsigned short)
VEQDCOMM_PSEUDO_VALUE(long, long)
VEQDCOMM_PSEUDO_VALUE(short, short)
VEQDCOMM_PSEUDO_VALUE(float, float)
VEQDCOMM_PSEUDO_VALUE(double, double)
VEQDCOMM_PSEUDO_VALUE(boolean, boolean)

// ---- VEQDDataMarshaler and VEQDForeignMarshaler ---------------------------------------------------

VEQ_Scope void VEQLINK datamarsh_dataMarshalerInit(VEQClass *)
{
    // Stores the addresses of veqdMarshalData and veqdDemarshalData in the class data, cast to the
    // slot types, when the class is initialized.
    VEQDDataMarshalerClassData.veqdMarshalData = reinterpret_cast<decltype(VEQDDataMarshalerClassData.veqdMarshalData)>(&veqdMarshalData);
    VEQDDataMarshalerClassData.veqdDemarshalData =
        reinterpret_cast<decltype(VEQDDataMarshalerClassData.veqdDemarshalData)>(&veqdDemarshalData);
}

// Base behaviour: each call reports INTERNAL with COMPLETED_NO and touches none of its arguments.
// A working foreign marshaler must supply its own marshal.
VEQ_Scope void VEQLINK foreign_marshal(VEQDForeignMarshaler *veqSelf, Environment *ev, string, void *, long,
                                       long, VEQDTrans_OptimizedStreamIO *)
{
    // Traces the call, as every method in this file does, before raising the error.
    VEQDForeignMarshalerMethodDebug("VEQDForeignMarshaler", "marshal");
    veqdError(ev, "INTERNAL", kAbstract, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
}

extern "C" {

// Writes the value described by tc to stream. Returns the address just past it, or NULL with the
// error in ev.
void *veqdMarshalData(VEQObject *self, Environment *ev, TypeCode tc, void *value, VEQObject *stream) {
    return moveData(self, ev, tc, value, stream, INTERP_MARSHAL);
}

// Fills value in place from stream, so its storage must already hold tc's size. Returns the
// address just past it, or NULL.
void *veqdDemarshalData(VEQObject *self, Environment *ev, TypeCode tc, void *value, VEQObject *stream) {
    return moveData(self, ev, tc, value, stream, INTERP_DEMARSHAL);
}

} // extern "C"
