// What the transports' fuzz targets do with a message that arrives: read
// it as its kind says, and accept only the failures a transport may raise
// for bytes from elsewhere.
#ifndef VEQDCOMM_TESTS_FUZZREAD_H
#define VEQDCOMM_TESTS_FUZZREAD_H

#include "giop.h"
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
        if (giopReadRequestHeader(t, ev, &h))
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

} // namespace fuzzread

#endif
