// The in-memory transport of the GIOP stream's fuzz target and of the tests
// of its answers: reads come from the loaded body, aligned as if the
// 12-byte header preceded it; writes go into a buffer that the next write
// replaces.
#define TestMemTransport_Class_Source
#include "veqdevt.xh"
#include "veqdtrans.xh"

#include "memtransport.xih"

#include "veqd.h"

namespace {

using Data = TestMemTransportData;

// The transport keeps one reader and one writer of these for its whole life and reuses them
// message after message.
VEQDTrans_Encapsulation *newEncapsulation() {
    VEQClass *cls =
        VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion, VEQDTrans_Encapsulation_MinorVersion);
    auto *enc = static_cast<VEQDTrans_Encapsulation *>(cls->veqNew());
    // A message body carries no byte-order octet of its own.
    Environment own{};
    enc->_set_byte_order_in_stream(&own, FALSE);
    return enc;
}

// Every misuse of the transport reports this same COMM_FAILURE with minor 30081, completed NO.
void broken(Environment *ev) {
    veqdError(ev, "COMM_FAILURE", 30081, VEQD_COMPLETED_NO, "memtransport", __LINE__, 0, 0, 0);
}

// The reader while a message is being read, else NULL with the error.
VEQDTrans_Encapsulation *reader(TestMemTransport *self, Environment *ev) {
    Data *d = TestMemTransportGetData(self);
    if (!d->reading) {
        broken(ev);
        return nullptr;
    }
    return d->reader;
}

// As with reader: the writer only while a write is open, otherwise null with the 30081 error, so
// the write operations below skip the encapsulation.
VEQDTrans_Encapsulation *writer(TestMemTransport *self, Environment *ev) {
    Data *d = TestMemTransportGetData(self);
    if (!d->writing) {
        broken(ev);
        return nullptr;
    }
    return d->writer;
}

// What was written so far is dropped.
void dropWritten(Data *d) {
    // Ending the write yields the buffer, which is freed at once; errors from ending go into a
    // local environment and are freed, so dropping never reports.
    Environment own{};
    octet *buffer = nullptr;
    long size = 0;
    d->writer->end_write_size_unknown(&own, &buffer, &size);
    VEQFree(buffer);
    veqExceptionFree(&own);
}

} // namespace

// A new transport has nothing loaded, no read or write open, is not shut and has both counters at
// 0; the reader and writer made here live until the destructor.
VEQ_Scope void VEQLINK mem_veqDefaultInit(TestMemTransport *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    Data *veqThis;
    TestMemTransport_BeginInitializer_veqDefaultInit;
    TestMemTransport_Init_VEQDTrans_Transport_veqDefaultInit(veqSelf, ctrl);
    veqThis->bytes = nullptr;
    veqThis->length = 0;
    veqThis->reader = newEncapsulation();
    veqThis->writer = newEncapsulation();
    veqThis->reading = veqThis->writing = FALSE;
    veqThis->shut = FALSE;
    veqThis->written = 0;
    veqThis->ends_fail = FALSE;
    veqThis->stray_ends = 0;
}

VEQ_Scope void VEQLINK mem_veqDestruct(TestMemTransport *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Data *veqThis;
    TestMemTransport_BeginDestructor;
    // A write still open is ended first so its buffer is freed along with the writer.
    if (veqThis->writing)
        dropWritten(veqThis);
    veqThis->reader->veqFree();
    veqThis->writer->veqFree();
    TestMemTransport_EndDestructor;
}

// Only the pointer and length are kept: the bytes must stay alive while they are read, and load
// may be called again for the next message.
VEQ_Scope void VEQLINK mem_load(TestMemTransport *veqSelf, Environment *, octet *bytes, long length) {
    Data *d = TestMemTransportGetData(veqSelf);
    d->bytes = bytes;
    d->length = length;
}

VEQ_Scope void VEQLINK mem_begin_read(TestMemTransport *veqSelf, Environment *ev, octet) {
    Data *d = TestMemTransportGetData(veqSelf);
    // A second begin_read while one is open, or any read after shutdown, fails.
    if (d->shut || d->reading) {
        broken(ev);
        return;
    }
    // reading is set even if begin_read_at_offset raised, so end_read still closes it.
    d->reader->begin_read_at_offset(ev, d->bytes, d->length, 12);
    d->reading = TRUE;
}

VEQ_Scope void VEQLINK mem_end_read(TestMemTransport *veqSelf, Environment *ev) {
    Data *d = TestMemTransportGetData(veqSelf);
    // Ending a read that was never begun is ignored.
    if (!d->reading)
        return;
    d->reading = FALSE;
    d->reader->end_read(ev);
}

VEQ_Scope void VEQLINK mem_flush_read(TestMemTransport *, Environment *) {}

VEQ_Scope void VEQLINK mem_begin_write(TestMemTransport *veqSelf, Environment *ev, octet) {
    Data *d = TestMemTransportGetData(veqSelf);
    // Writing is refused while a read is open, a write is already open or the transport is shut.
    if (d->shut || d->writing || d->reading) {
        broken(ev);
        return;
    }
    d->writer->begin_write_size_unknown(ev);
    d->writing = TRUE;
}

VEQ_Scope void VEQLINK mem_end_write(TestMemTransport *veqSelf, Environment *ev) {
    Data *d = TestMemTransportGetData(veqSelf);
    // An end without an open write raises nothing; stray_ends counts it so a test can check for
    // it.
    if (!d->writing) {
        ++d->stray_ends;
        return;
    }
    d->writing = FALSE;
    // The written bytes are dropped either way; ends_fail turns the end into a 30081 failure, and
    // only ends that succeed raise written.
    dropWritten(d);
    if (d->ends_fail)
        broken(ev);
    else
        ++d->written;
}

// Flushing ends an open write and drops it without counting it in written and without checking
// ends_fail.
VEQ_Scope void VEQLINK mem_flush_write(TestMemTransport *veqSelf, Environment *) {
    Data *d = TestMemTransportGetData(veqSelf);
    if (!d->writing)
        return;
    d->writing = FALSE;
    dropWritten(d);
}

// Connecting and accepting only record the receiver; no bytes move.
VEQ_Scope void VEQLINK mem_connect(TestMemTransport *veqSelf, Environment *ev, VEQDTrans_MessageRcvr *rcvr) {
    veqSelf->_set_msg_rcvr(ev, rcvr);
}

VEQ_Scope void VEQLINK mem_accept(TestMemTransport *veqSelf, Environment *ev, VEQDTrans_MessageRcvr *rcvr) {
    veqSelf->_set_msg_rcvr(ev, rcvr);
}

// Shutting only stops new reads and writes from beginning; one already open goes on.
VEQ_Scope void VEQLINK mem_shutdown(TestMemTransport *veqSelf, Environment *) {
    TestMemTransportGetData(veqSelf)->shut = TRUE;
}

#define MEM_ARRAY_OPS(name, type)                                                                            \
    VEQ_Scope void VEQLINK mem_write_##name(TestMemTransport *veqSelf, Environment *ev, type *elements,      \
                                            unsigned long count) {                                           \
        if (VEQDTrans_Encapsulation *e = writer(veqSelf, ev))                                                \
            e->write_##name(ev, elements, count);                                                            \
    }                                                                                                        \
    VEQ_Scope void VEQLINK mem_read_##name(TestMemTransport *veqSelf, Environment *ev, type *elements,       \
                                           unsigned long count) {                                            \
        if (VEQDTrans_Encapsulation *e = reader(veqSelf, ev))                                                \
            e->read_##name(ev, elements, count);                                                             \
    }

// Each array and value type gets a write and a read that go to the open writer or reader; without
// one they raise 30081, and a value read then returns a value-initialized zero or null.
MEM_ARRAY_OPS(chars, char)
MEM_ARRAY_OPS(octets, octet)
MEM_ARRAY_OPS(shorts, short)
MEM_ARRAY_OPS(longs, long)
MEM_ARRAY_OPS(ushorts, unsigned short)
MEM_ARRAY_OPS(ulongs, unsigned long)
MEM_ARRAY_OPS(booleans, boolean)
MEM_ARRAY_OPS(floats, float)
MEM_ARRAY_OPS(doubles, double)

#define MEM_VALUE_OPS(name, type)                                                                            \
    VEQ_Scope void VEQLINK mem_write_##name(TestMemTransport *veqSelf, Environment *ev, type item) {         \
        if (VEQDTrans_Encapsulation *e = writer(veqSelf, ev))                                                \
            e->write_##name(ev, item);                                                                       \
    }                                                                                                        \
    VEQ_Scope type VEQLINK mem_read_##name(TestMemTransport *veqSelf, Environment *ev) {                     \
        VEQDTrans_Encapsulation *e = reader(veqSelf, ev);                                                    \
        return e != nullptr ? e->read_##name(ev) : decltype(e->read_##name(ev)){};                                                 \
    }

MEM_VALUE_OPS(char, char)
MEM_VALUE_OPS(octet, octet)
MEM_VALUE_OPS(short, short)
MEM_VALUE_OPS(long, long)
MEM_VALUE_OPS(unsigned_short, unsigned short)
MEM_VALUE_OPS(unsigned_long, unsigned long)
MEM_VALUE_OPS(boolean, boolean)
MEM_VALUE_OPS(float, float)
MEM_VALUE_OPS(double, double)
MEM_VALUE_OPS(string, string)
