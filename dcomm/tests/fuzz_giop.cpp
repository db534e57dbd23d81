// Reads arbitrary bytes as a message header, a message body or a profile
// body, and writes back whatever was read. Every failure must be one the
// format reports (INTERNAL, MARSHAL, NO_RESOURCES or NO_MEMORY), and a
// reader must say FALSE exactly when it raised one.
//
// Input: one octet choosing what to read, one octet of byte order, then the
// bytes, which follow a 12-byte message header.
#include "giop.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Aborts when a reader's or writer's boolean disagrees with whether an exception is pending, or
// when the exception is not one of the four the format raises; otherwise it clears the exception,
// so the next call starts with a clean Environment.
void check(boolean ok, Environment *ev) {
    if ((ok == FALSE) != (ev->_major != NO_EXCEPTION))
        std::abort();
    if (ev->_major == NO_EXCEPTION)
        return;
    std::string id = veqExceptionId(ev);
    if (id != "::StExcep::MARSHAL" && id != "::StExcep::INTERNAL" && id != "::StExcep::NO_MEMORY" &&
        id != "::StExcep::NO_RESOURCES")
        std::abort();
    veqExceptionFree(ev);
}

// Reads one body, then writes back what was read.
void body(unsigned choice, GiopStream *in, GiopStream *out, Environment *ev) {
    // Choices 0 to 9 pick one message body; 10 is the profile body, which the entry point handles
    // itself.
    switch (choice % 11) {
    case 0: {
        GiopRequestHeader h{};
        GiopRequestBuffers buffers;
        check(giopReadRequestHeader(in, ev, &h, &buffers, nullptr), ev);
        // The write runs even after a failed read, on whatever fields the read left in h.
        check(giopWriteRequestHeader(out, ev, &h), ev);
        giopFreeRequestHeader(&h);
        break;
    }
    case 1: {
        GiopReplyHeader h{};
        boolean ok = giopReadReplyHeader(in, ev, &h);
        check(ok, ev);
        check(giopWriteReplyHeader(out, ev, &h), ev);
        // The reply status is used only when the header was read; the body that status announces
        // is then read from where the header ended and written back.
        if (ok && h.reply_status == GIOP_SYSTEM_EXCEPTION) {
            GiopSystemException e{};
            check(giopReadSystemException(in, ev, &e), ev);
            check(giopWriteSystemException(out, ev, &e), ev);
            VEQFree(e.exception_id);
        } else if (ok && h.reply_status == GIOP_LOCATION_FORWARD) {
            IOR ior{};
            check(giopReadIOR(in, ev, &ior, ~0ul), ev);
            check(giopWriteIOR(out, ev, &ior), ev);
            giopFreeIOR(&ior);
        }
        // Freed whether or not the read succeeded.
        giopFreeServiceContexts(&h.service_context);
        break;
    }
    case 2: {
        unsigned long id = 0;
        check(giopReadCancelRequest(in, ev, &id), ev);
        check(giopWriteCancelRequest(out, ev, id), ev);
        break;
    }
    case 3: {
        GiopLocateRequest m{};
        check(giopReadLocateRequest(in, ev, &m), ev);
        check(giopWriteLocateRequest(out, ev, &m), ev);
        giopFreeOctets(&m.object_key);
        break;
    }
    case 4: {
        GiopLocateReply m{};
        check(giopReadLocateReply(in, ev, &m), ev);
        check(giopWriteLocateReply(out, ev, &m), ev);
        giopFreeLocateReply(&m);
        break;
    }
    case 5: {
        GiopRegisterServer m{};
        check(giopReadRegisterServer(in, ev, &m), ev);
        check(giopWriteRegisterServer(out, ev, &m), ev);
        giopFreeRegisterServer(&m);
        break;
    }
    case 6: {
        GiopRegisterServerReply m{};
        check(giopReadRegisterServerReply(in, ev, &m), ev);
        check(giopWriteRegisterServerReply(out, ev, &m), ev);
        VEQFree(m.server_id);
        break;
    }
    case 7: {
        GiopUnregisterServer m{};
        check(giopReadUnregisterServer(in, ev, &m), ev);
        check(giopWriteUnregisterServer(out, ev, &m), ev);
        VEQFree(m.server_id);
        break;
    }
    case 8: {
        string id = nullptr;
        check(giopReadIsServerRegistered(in, ev, &id), ev);
        check(giopWriteIsServerRegistered(out, ev, id), ev);
        VEQFree(id);
        break;
    }
    case 9: {
        long registered = 0;
        check(giopReadIsServerRegisteredReply(in, ev, &registered), ev);
        check(giopWriteIsServerRegisteredReply(out, ev, registered), ev);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    unsigned choice = data[0];
    octet order = data[1];
    // From here size is the body's length, copied to a block of exactly that size so that a read
    // past it leaves the allocation.
    size -= 2;
    auto block = std::make_unique<octet[]>(size);
    std::memcpy(block.get(), data + 2, size);
    Environment ev{};

    // The header is parsed only when a whole one is present, once with each value of the flag; the
    // kind's result is not used.
    if (size >= GIOP_HEADER_SIZE) {
        GiopHeader header{};
        giopReadHeader(block.get(), FALSE, &header);
        giopReadHeader(block.get(), TRUE, &header);
        giopKindTravels(header.kind);
    }

    auto *in = new VEQDTrans_Encapsulation;
    auto *out = new VEQDTrans_Encapsulation;
    // The output carries no byte-order octet and grows its own block.
    out->_set_byte_order_in_stream(&ev, FALSE);
    out->begin_write_size_unknown(&ev);
    if (choice % 11 == 10) {
        // A profile body: parsed, its key found without parsing, written back.
        _IDL_SEQUENCE_octet bytes{size, size, block.get()};
        ProfileBody *parsed = giopDemarshalProfileBody(in, &ev, &bytes);
        check(parsed != nullptr, &ev);
        octet *key = nullptr;
        unsigned long keyLength = 0;
        boolean found = giopProfileKey(&ev, &bytes, &key, &keyLength);
        check(found, &ev);
        // A key found without parsing must point inside the input bytes.
        if (found && keyLength != 0 && (key < block.get() || key + keyLength > block.get() + size))
            std::abort();
        // Only a parsed body is written back, and a profile is then rebuilt from that written copy
        // with the parsed key.
        if (parsed != nullptr) {
            _IDL_SEQUENCE_octet again{};
            check(giopMarshalProfileBody(in, &ev, parsed, &again), &ev);
            _IDL_SEQUENCE_octet made{};
            check(giopProfileWithKey(&ev, &again, parsed->object_key._buffer, parsed->object_key._length, &made),
                  &ev);
            giopFreeOctets(&made);
            giopFreeOctets(&again);
            giopFreeProfileBody(parsed);
        }
    } else {
        in->_set_byte_order_in_stream(&ev, FALSE);
        // Reads align as though the 12-byte header preceded the body, and the order octet comes
        // from the input, so any value, not only 0 or 1, reaches the reader.
        in->begin_read_at_offset(&ev, block.get(), long(size), GIOP_HEADER_SIZE);
        in->_set_byte_order(&ev, order);
        body(choice, in, out, &ev);
        in->end_read(&ev);
    }
    octet *written = nullptr;
    long length = 0;
    // The output's block is the caller's after end_write_size_unknown, so it is freed before both
    // encapsulations go.
    out->end_write_size_unknown(&ev, &written, &length);
    VEQFree(written);
    in->veqFree();
    out->veqFree();
    return 0;
}
