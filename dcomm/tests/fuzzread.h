// What the transports' fuzz targets share: a receiver for their messages,
// reading a message as its kind says, accepting only the failures a
// transport may raise for bytes from elsewhere, and a bound on what one
// allocation may take.
#ifndef VEQDCOMM_TESTS_FUZZREAD_H
#define VEQDCOMM_TESTS_FUZZREAD_H

#include "giop.h"
#include "tiprcvr.xh"
#include "tipsupport.h"
#include "veqdtrans.xh"

#include <cstdlib>
#include <string>

namespace fuzzread {

// Anything but the exceptions of malformed input is a fault.
inline void expectOnly(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return;
    std::string id = veqExceptionId(ev);
    if (id != "::StExcep::INTERNAL" && id != "::StExcep::MARSHAL" && id != "::StExcep::NO_RESOURCES" &&
        id != "::StExcep::NO_MEMORY" && id != "::StExcep::COMM_FAILURE")
        std::abort();
    veqExceptionFree(ev);
}

// Reads the headers a message of kind starts with, and a little of what
// follows them.
inline void readByKind(VEQDTrans_Transport *t, octet kind, Environment *ev) {
    switch (kind) {
    case GIOP_REQUEST: {
        GiopRequestHeader h{};
        GiopRequestBuffers buffers;
        if (giopReadRequestHeader(t, ev, &h, &buffers, nullptr))
            VEQFree(t->read_string(ev));
        giopFreeRequestHeader(&h);
        break;
    }
    case GIOP_REPLY: {
        GiopReplyHeader h{};
        GiopSystemException e{};
        if (giopReadReplyHeader(t, ev, &h) && h.reply_status == GIOP_SYSTEM_EXCEPTION &&
            giopReadSystemException(t, ev, &e))
            VEQFree(e.exception_id);
        giopFreeServiceContexts(&h.service_context);
        break;
    }
    case GIOP_LOCATE_REPLY: {
        GiopLocateReply m{};
        giopReadLocateReply(t, ev, &m);
        giopFreeLocateReply(&m);
        break;
    }
    default: {
        unsigned long words[3];
        t->read_ulongs(ev, words, 3);
        double real[1];
        t->read_doubles(ev, real, 1);
        break;
    }
    }
}

// Reads the message of kind that t holds, from begin_read to end_read.
inline void readWhole(VEQDTrans_Transport *t, octet kind) {
    Environment ev{};
    t->begin_read(&ev, kind);
    if (ev._major != NO_EXCEPTION) {
        expectOnly(&ev);
        return;
    }
    readByKind(t, kind, &ev);
    expectOnly(&ev);
    t->flush_read(&ev);
    t->end_read(&ev);
    expectOnly(&ev);
}

// A message receiver that hands what arrives to received().
class FuzzSink : public tiptest::Sink {
  public:
    FuzzSink() {
        VEQClass *cls = TestTipReceiverNewClass(TestTipReceiver_MajorVersion, TestTipReceiver_MinorVersion);
        rcvr = static_cast<TestTipReceiver *>(cls->veqNew());
        Environment ev{};
        rcvr->SetSink(&ev, static_cast<tiptest::Sink *>(this));
    }
    TestTipReceiver *rcvr;
};

// While one lives, an allocation above its limit is a fault.
class AllocationCap {
  public:
    explicit AllocationCap(size_t limit) {
        limit_ = limit;
        real_ = VEQMalloc;
        VEQMalloc = capped;
    }
    ~AllocationCap() { VEQMalloc = real_; }
    AllocationCap(const AllocationCap &) = delete;
    AllocationCap &operator=(const AllocationCap &) = delete;

  private:
    static void *capped(size_t size) {
        if (size > limit_)
            std::abort();
        return real_(size);
    }
    static inline size_t limit_ = 0;
    static inline void *(*real_)(size_t) = nullptr;
};

} // namespace fuzzread

#endif
