// The wire format of remote calls: exact bytes of hand-checked messages,
// bodies written big endian by a peer, round trips of every message, the
// limits on receipt, and refusal of short or lying input without over-reads
// or blocks sized by a claimed length.
#include "giop.h"
#include "support.h"
#include "veqd.h"
#include "veqdcomm.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using dcommtest::Bytes;
using dcommtest::clean;
using dcommtest::raised;

namespace {

// Encapsulations are released with veqFree, not delete; Encap owns one for the scope of a test.
struct EncapDeleter {
    void operator()(VEQDTrans_Encapsulation *enc) const { enc->veqFree(); }
};
using Encap = std::unique_ptr<VEQDTrans_Encapsulation, EncapDeleter>;

using BodyWriter = std::function<boolean(GiopStream *, Environment *)>;
using BodyReader = std::function<boolean(GiopStream *, Environment *)>;

// A whole socket message: the header, then the body aligned from the
// header's first byte.
Bytes message(octet kind, const BodyWriter &write) {
    // Twelve zero octets go in first, so the body's alignment counts from the header's first byte.
    // Once the size is known, giopWriteHeader fills them with the kind and the body's length.
    Environment ev{};
    Encap enc(new VEQDTrans_Encapsulation);
    enc->_set_byte_order_in_stream(&ev, FALSE);
    enc->begin_write_size_unknown(&ev);
    octet header[GIOP_HEADER_SIZE] = {};
    enc->write_octets(&ev, header, GIOP_HEADER_SIZE);
    EXPECT_TRUE(write(enc.get(), &ev));
    octet *block = nullptr;
    long length = 0;
    enc->end_write_size_unknown(&ev, &block, &length);
    Bytes bytes(block, block + length);
    VEQFree(block);
    // For the request in the first test, 44 bytes in all leave a body size of 32, the header's
    // ninth byte.
    giopWriteHeader(bytes.data(), kind, bytes.size() - GIOP_HEADER_SIZE);
    EXPECT_TRUE(clean(&ev));
    return bytes;
}

// Reads the body of a socket message, or its first bodyLength bytes, from
// a block of exactly that size, as a transport hands it over.
boolean readBody(const Bytes &msg, Environment *ev, const BodyReader &read, size_t bodyLength = SIZE_MAX) {
    // The header must parse, or the test fails there.
    GiopHeader header{};
    EXPECT_TRUE(giopReadHeader(msg.data(), FALSE, &header));
    // A smaller bodyLength cuts the body to simulate a short read; the default takes the size the
    // header claims.
    size_t length = std::min(bodyLength, size_t(header.size));
    auto body = std::make_unique<octet[]>(length + 1);
    std::memcpy(body.get(), msg.data() + GIOP_HEADER_SIZE, length);
    Encap enc(new VEQDTrans_Encapsulation);
    enc->_set_byte_order_in_stream(ev, FALSE);
    // Reading starts at offset GIOP_HEADER_SIZE, so alignment gaps fall where they fell in the
    // whole message.
    enc->begin_read_at_offset(ev, body.get(), long(length), GIOP_HEADER_SIZE);
    // The body's order comes from the header's order octet, so a message passed through bigEndian
    // reads with its words swapped back.
    enc->_set_byte_order(ev, header.byte_order);
    boolean ok = read(enc.get(), ev);
    enc->end_read(ev);
    return ok;
}

uint32_t little32(const Bytes &b, size_t at) {
    // The top byte is widened before its shift so it cannot land in an int's sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The message as a big-endian peer would send it: the header's order
// octet 0 and the given 4-byte fields reversed.
Bytes bigEndian(Bytes msg, std::initializer_list<size_t> words) {
    // The caller lists the offset of every 4-byte field; octets and string bytes stay as they are.
    // The last reverse turns the header's size, at offsets 8 to 11.
    msg[6] = 0;
    for (size_t at : words)
        std::reverse(msg.begin() + long(at), msg.begin() + long(at) + 4);
    std::reverse(msg.begin() + 8, msg.begin() + 12);
    return msg;
}

_IDL_SEQUENCE_octet seqOf(const std::string &text) {
    // The sequence points into text's own storage without a copy, so text must outlive it.
    return {text.size(), text.size(), reinterpret_cast<octet *>(const_cast<char *>(text.data()))};
}

std::string textOf(const _IDL_SEQUENCE_octet &seq) {
    return seq._buffer != nullptr ? std::string(reinterpret_cast<const char *>(seq._buffer), seq._length) : "";
}

GiopRequestHeader sampleRequest(const std::string &key, const std::string &operation) {
    // Static, so the header still points at live text after return; each call overwrites the
    // previous one, and only the newest header stays valid.
    static std::string keyText, op;
    keyText = key;
    op = operation;
    GiopRequestHeader h{};
    h.request_id = 1;
    h.response_expected = TRUE;
    h.object_key = seqOf(keyText);
    h.operation = const_cast<char *>(op.c_str());
    return h;
}

Bytes requestMessage(const GiopRequestHeader &h) {
    return message(GIOP_REQUEST, [&](GiopStream *s, Environment *ev) { return giopWriteRequestHeader(s, ev, &h); });
}

TEST(Giop, RequestHasTheHandCheckedLayoutAndReadsBackInBothOrders) {
    GiopRequestHeader h = sampleRequest("key", "get");
    Bytes msg = requestMessage(h);
    // A 12-byte header with size 32; after the context count and id, the flag octet is followed by
    // three gap bytes, then two length-prefixed strings with their NULs, then an empty principal.
    Bytes expected = {'G', 'I', 'O', 'P', 1, 0, 1, 0, 32, 0, 0, 0,  // header
                      0, 0, 0, 0,                                   // no contexts
                      1, 0, 0, 0,                                   // request id
                      1, 0, 0, 0,                                   // response expected, gap
                      3, 0, 0, 0, 'k', 'e', 'y', 0,                 // key, gap
                      4, 0, 0, 0, 'g', 'e', 't', 0,                 // operation
                      0, 0, 0, 0};                                  // no principal
    EXPECT_EQ(msg, expected);

    // The offsets are the context count, request id, key length, operation length and principal
    // length; the flag octet at 20 is left alone.
    for (const Bytes &wire : {msg, bigEndian(msg, {12, 16, 24, 32, 40})}) {
        Environment ev{};
        GiopRequestHeader got{};
        GiopRequestBuffers buffers;
        EXPECT_TRUE(readBody(wire, &ev, [&](GiopStream *s, Environment *e) {
            return giopReadRequestHeader(s, e, &got, &buffers, nullptr);
        }));
        EXPECT_TRUE(clean(&ev));
        EXPECT_EQ(got.request_id, 1u);
        EXPECT_EQ(got.response_expected, TRUE);
        EXPECT_EQ(textOf(got.object_key), "key");
        EXPECT_STREQ(got.operation, "get");
        EXPECT_EQ(got.requesting_principal._length, 0u);
        giopFreeRequestHeader(&got);
    }
}

// The request id of a whole Request is found behind its service contexts,
// in either byte order; another message, or bytes that end before the id,
// hold none.
TEST(Giop, ARequestsIdIsFoundBehindItsContexts) {
    GiopRequestHeader h = sampleRequest("key", "get");
    h.request_id = 77;
    std::string odd = "abcde";
    ServiceContext contexts[] = {{5, seqOf(odd), 0}, {9, seqOf(""), 0}};
    h.service_context = {2, 2, contexts};
    Bytes msg = requestMessage(h);
    // contexts: count, id, length, 5 octets and a gap, id, length; then the id
    const size_t idAt = 12 + 4 + 8 + 8 + 8;
    ASSERT_EQ(little32(msg, idAt), 77u);
    unsigned long id = 0;
    for (const Bytes &wire : {msg, bigEndian(msg, {12, 16, 20, 32, 36, idAt})}) {
        id = 0;
        EXPECT_TRUE(giopRequestIdOf(wire.data(), wire.size(), &id));
        EXPECT_EQ(id, 77u);
    }
    // Three of the id's four bytes are present, so no id is returned.
    EXPECT_FALSE(giopRequestIdOf(msg.data(), idAt + 3, &id)) << "ends before the id";
    EXPECT_FALSE(giopRequestIdOf(msg.data(), 20, &id)) << "ends in a context";
    // The reply has the same id, 77, but its kind is Reply, so giopRequestIdOf finds none.
    Bytes reply = message(GIOP_REPLY, [](GiopStream *s, Environment *ev) {
        GiopReplyHeader r{{0, 0, nullptr}, 77, GIOP_NO_EXCEPTION};
        return giopWriteReplyHeader(s, ev, &r);
    });
    EXPECT_FALSE(giopRequestIdOf(reply.data(), reply.size(), &id)) << "a Reply";
}

// What write puts in a little-endian stream after prefix octets.
Bytes writtenAfter(unsigned prefix, const std::function<void(VEQDTrans_Encapsulation *, Environment *)> &write) {
    // The prefix of 0xAA octets shifts everything written after it, so one test covers each offset
    // modulo eight.
    Environment ev{};
    Encap enc(new VEQDTrans_Encapsulation);
    enc->_set_byte_order_in_stream(&ev, FALSE);
    enc->begin_write_size_unknown(&ev);
    for (unsigned i = 0; i < prefix; ++i)
        enc->write_octet(&ev, 0xAA);
    write(enc.get(), &ev);
    octet *block = nullptr;
    long length = 0;
    enc->end_write_size_unknown(&ev, &block, &length);
    Bytes bytes(block, block + length);
    VEQFree(block);
    EXPECT_TRUE(clean(&ev));
    return bytes;
}

// A request header after prefix octets of other data, written with the
// chars crossing the code page (through each field's writer: the identity
// page leaves them as they are) or without (laid out at once).
Bytes requestAfter(const GiopRequestHeader &h, unsigned prefix, bool translated) {
    return writtenAfter(prefix, [&](VEQDTrans_Encapsulation *enc, Environment *ev) {
        // The global is reset right after, so later writes in other tests go untranslated.
        veqdWireTranslationEnabled = translated ? 1 : 0;
        EXPECT_TRUE(giopWriteRequestHeader(enc, ev, &h));
        veqdWireTranslationEnabled = 0;
    });
}

TEST(Giop, RequestHeaderLaidOutAtOnceIsWhatTheFieldWritersWrite) {
    std::string odd = "abcde", p = "pr";
    // Context data of 5, 0 and 2 octets makes each following field need a different gap.
    ServiceContext contexts[3] = {{VEQD_AUTHENTICATED_CONTEXT, seqOf(odd), 0}, {5, {0, 0, nullptr}, 0}, {7, seqOf(p), 0}};
    struct Case {
        const char *what;
        unsigned long contexts;
        std::string key, operation, principal;
        boolean respond;
    } cases[] = {
        {"a null call's", 0, "key", "nop", "", TRUE},
        {"contexts of odd lengths", 3, "k", "op", "", TRUE},
        {"a principal, no answer", 1, "the key", "operation", "prin", FALSE},
        {"an empty key", 2, "", "x", "pp", TRUE},
    };
    for (const Case &c : cases)
        for (unsigned prefix = 0; prefix < 8; ++prefix) {
            GiopRequestHeader h = sampleRequest(c.key, c.operation);
            h.service_context = {c.contexts, c.contexts, c.contexts != 0 ? contexts : nullptr};
            // The ids stay just below 0xFFFFFFFF, so each still fits in four bytes but fills them,
            // and each prefix gets its own id.
            h.request_id = 0xFFFFFFFFul - prefix;
            h.response_expected = c.respond;
            h.requesting_principal = seqOf(c.principal);
            EXPECT_EQ(requestAfter(h, prefix, false), requestAfter(h, prefix, true)) << c.what << ", prefix " << prefix;
        }
}

TEST(Giop, ReplyHeaderWithoutContextsReadsInBothOrdersUpToTheBody) {
    // Each reply status value from GIOP_NO_EXCEPTION through GIOP_LOCATION_FORWARD in turn.
    for (unsigned long status = GIOP_NO_EXCEPTION; status <= GIOP_LOCATION_FORWARD; ++status) {
        Bytes msg = message(GIOP_REPLY, [&](GiopStream *s, Environment *ev) {
            GiopReplyHeader h{{0, 0, nullptr}, 0x01020304, status};
            if (!giopWriteReplyHeader(s, ev, &h))
                return FALSE;
            // A value after the header shows that the reader stops exactly where the body begins.
            s->write_unsigned_long(ev, 77);
            return TRUE;
        });
        // The words are the context count, request id, status and the trailing 77.
        for (const Bytes &wire : {msg, bigEndian(msg, {12, 16, 20, 24})}) {
            Environment ev{};
            GiopReplyHeader got{};
            unsigned long body = 0;
            EXPECT_TRUE(readBody(wire, &ev, [&](GiopStream *s, Environment *e) {
                boolean ok = giopReadReplyHeader(s, e, &got);
                body = s->read_unsigned_long(e);
                return ok;
            }));
            EXPECT_TRUE(clean(&ev));
            EXPECT_EQ(got.service_context._length, 0u);
            EXPECT_EQ(got.request_id, 0x01020304u);
            EXPECT_EQ(got.reply_status, status);
            EXPECT_EQ(body, 77u) << status;
        }
    }
}

TEST(Giop, RequestHeaderThatCannotBeWrittenIsRefused) {
    // A request id beyond the wire's four bytes.
    GiopRequestHeader h = sampleRequest("key", "op");
    // This id needs 33 bits, so writing it must fail with MARSHAL, minor 30081.
    h.request_id = 0x100000000ul;
    Environment ev{};
    Encap enc(new VEQDTrans_Encapsulation);
    enc->_set_byte_order_in_stream(&ev, FALSE);
    enc->begin_write_size_unknown(&ev);
    EXPECT_FALSE(giopWriteRequestHeader(enc.get(), &ev, &h));
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));
    // The first write is ended before the same encapsulation takes a fixed buffer.
    enc->end_write(&ev);

    // A fixed buffer one byte short of the header: nothing goes in.
    h.request_id = 1;
    Bytes whole = requestAfter(h, 0, false);
    // The buffer is one byte short and filled with 0xCC, so any byte written would show.
    Bytes buffer(whole.size() - 1, 0xCC);
    enc->begin_write(&ev, buffer.data(), long(buffer.size()));
    EXPECT_FALSE(giopWriteRequestHeader(enc.get(), &ev, &h));
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
    // Nothing is written at all, not even the fields that fit: the offset stays 0 and the buffer
    // stays untouched.
    EXPECT_EQ(enc->_get_offset(&ev), 0u);
    EXPECT_EQ(buffer, Bytes(whole.size() - 1, 0xCC));
    enc->end_write(&ev);
}

// A reply header after prefix octets, laid out at once or through each
// field's writer.
Bytes replyAfter(const GiopReplyHeader &h, unsigned prefix, bool fieldByField) {
    return writtenAfter(prefix, [&](VEQDTrans_Encapsulation *enc, Environment *ev) {
        if (!fieldByField) {
            EXPECT_TRUE(giopWriteReplyHeader(enc, ev, &h));
            return;
        }
        // The field-by-field path writes the contexts, id and status one call at a time.
        EXPECT_TRUE(giopWriteServiceContexts(enc, ev, &h.service_context));
        enc->write_unsigned_long(ev, h.request_id);
        enc->write_unsigned_long(ev, h.reply_status);
    });
}

TEST(Giop, ReplyHeaderLaidOutAtOnceIsWhatTheFieldWritersWrite) {
    std::string odd = "abcde", p = "pr";
    ServiceContext contexts[3] = {{VEQD_AUTHENTICATED_CONTEXT, seqOf(odd), 0}, {5, {0, 0, nullptr}, 0}, {7, seqOf(p), 0}};
    for (unsigned long count : {0ul, 1ul, 3ul})
        for (unsigned prefix = 0; prefix < 8; ++prefix) {
            // Zero, one and three contexts, with the same odd data lengths as the request test.
            GiopReplyHeader h{{count, count, count != 0 ? contexts : nullptr}, 0xFFFFFFFFul - prefix,
                              GIOP_USER_EXCEPTION};
            EXPECT_EQ(replyAfter(h, prefix, false), replyAfter(h, prefix, true)) << count << " contexts, prefix " << prefix;
        }
}

// A fixed buffer of exactly a header's size takes it whole, though it is
// shorter than what the header could take at most.
TEST(Giop, HeadersFillAFixedBufferOfExactlyTheirSize) {
    std::string principal = "p";
    GiopRequestHeader request = sampleRequest("key", "op");
    request.requesting_principal = seqOf(principal);
    GiopReplyHeader reply{{0, 0, nullptr}, 3, GIOP_NO_EXCEPTION};
    struct Case {
        const char *what;
        Bytes whole;
        BodyWriter write;
    } cases[] = {
        {"request", requestAfter(request, 0, false),
         [&](GiopStream *s, Environment *e) { return giopWriteRequestHeader(s, e, &request); }},
        {"reply", replyAfter(reply, 0, false),
         [&](GiopStream *s, Environment *e) { return giopWriteReplyHeader(s, e, &reply); }},
    };
    for (const Case &c : cases) {
        Environment ev{};
        Encap enc(new VEQDTrans_Encapsulation);
        enc->_set_byte_order_in_stream(&ev, FALSE);
        // The buffer is exactly as long as the header laid out in a stream of unknown size.
        Bytes buffer(c.whole.size(), 0xCC);
        enc->begin_write(&ev, buffer.data(), long(buffer.size()));
        EXPECT_TRUE(c.write(enc.get(), &ev)) << c.what;
        EXPECT_TRUE(clean(&ev)) << c.what;
        EXPECT_EQ(buffer, c.whole) << c.what;
        enc->end_write(&ev);
    }
}

// Request headers of every shape come back field for field, those without
// contexts read at once, at every alignment of the body.
TEST(Giop, RequestHeadersReadBackFieldForField) {
    std::string ctx = "ctx", principal = "principal";
    ServiceContext contexts[1] = {{5, seqOf(ctx), 0}};
    struct Case {
        unsigned long contexts;
        std::string key, operation, principal;
        boolean respond;
    } cases[] = {
        {0, "key", "nop", "", TRUE},   {0, "", "x", principal, FALSE}, {0, "odd", "", "p", TRUE},
        {1, "key", "op", principal, TRUE},
    };
    for (const Case &c : cases)
        for (unsigned prefix = 0; prefix < 4; ++prefix) {
            GiopRequestHeader h = sampleRequest(c.key, c.operation);
            h.service_context = {c.contexts, c.contexts, c.contexts != 0 ? contexts : nullptr};
            h.response_expected = c.respond;
            h.requesting_principal = seqOf(c.principal);
            Bytes msg = message(GIOP_REQUEST, [&](GiopStream *s, Environment *e) {
                // Leading octets move the header off its usual alignment; the reader skips the
                // same count before reading.
                for (unsigned i = 0; i < prefix; ++i)
                    s->write_octet(e, 0);
                return giopWriteRequestHeader(s, e, &h);
            });
            Environment ev{};
            GiopRequestHeader got{};
            GiopRequestBuffers buffers;
            boolean answerable = FALSE;
            EXPECT_TRUE(readBody(msg, &ev, [&](GiopStream *s, Environment *e) {
                for (unsigned i = 0; i < prefix; ++i)
                    s->read_octet(e);
                return giopReadRequestHeader(s, e, &got, &buffers, &answerable);
            })) << c.key << ", prefix " << prefix;
            EXPECT_TRUE(clean(&ev));
            // A header read whole is always answerable.
            EXPECT_TRUE(answerable);
            EXPECT_EQ(got.service_context._length, c.contexts);
            EXPECT_EQ(got.request_id, 1u);
            EXPECT_EQ(got.response_expected, c.respond);
            EXPECT_EQ(textOf(got.object_key), c.key);
            EXPECT_STREQ(got.operation, c.operation.c_str());
            EXPECT_EQ(textOf(got.requesting_principal), c.principal);
            giopFreeRequestHeader(&got);
        }
}

TEST(Giop, LocateReplyForwardHasTheHandCheckedLayout) {
    std::string data = "profile";
    TaggedProfile profile{0, seqOf(data), nullptr};
    GiopLocateReply reply{};
    reply.request_id = 7;
    reply.locate_status = GIOP_OBJECT_FORWARD;
    reply.forward.profiles = {1, 1, &profile};
    Bytes msg = message(GIOP_LOCATE_REPLY,
                        [&](GiopStream *s, Environment *ev) { return giopWriteLocateReply(s, ev, &reply); });
    // The message is 12 header bytes plus id, status, type id length, an empty type id with its
    // gap, profile count, tag and data length (28 bytes), then the profile data.
    ASSERT_EQ(msg.size(), 40u + data.size());
    // Kind 4 is the Locate Reply; the status word at 16 is 2 for an object forward.
    EXPECT_EQ(msg[7], 4);
    EXPECT_EQ(little32(msg, 12), 7u);
    EXPECT_EQ(little32(msg, 16), 2u);
    EXPECT_EQ(little32(msg, 20), 1u);
    // A null type_id is written as the empty string: length 1, a NUL and three gap bytes.
    EXPECT_EQ((Bytes(msg.begin() + 24, msg.begin() + 28)), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(little32(msg, 28), 1u);
    EXPECT_EQ(little32(msg, 32), 0u);
    EXPECT_EQ(little32(msg, 36), data.size());
    EXPECT_EQ(std::string(msg.begin() + 40, msg.end()), data);

    // The fields reversed are the id, status, type id length, profile count, tag and data length.
    for (const Bytes &wire : {msg, bigEndian(msg, {12, 16, 20, 28, 32, 36})}) {
        Environment ev{};
        GiopLocateReply got{};
        EXPECT_TRUE(readBody(wire, &ev, [&](GiopStream *s, Environment *e) { return giopReadLocateReply(s, e, &got); }));
        EXPECT_EQ(got.locate_status, unsigned(GIOP_OBJECT_FORWARD));
        EXPECT_STREQ(got.forward.type_id, "");
        ASSERT_EQ(got.forward.profiles._length, 1u);
        EXPECT_EQ(textOf(got.forward.profiles._buffer[0].profile_data), data);
        giopFreeLocateReply(&got);
    }

    // Without a forward the reply ends after the status.
    reply.locate_status = GIOP_OBJECT_HERE;
    // Header, id and status only: 12 + 4 + 4 = 20.
    EXPECT_EQ(message(GIOP_LOCATE_REPLY,
                      [&](GiopStream *s, Environment *ev) { return giopWriteLocateReply(s, ev, &reply); })
                  .size(),
              20u);
}

TEST(Giop, HeadersOfBothTransports) {
    octet h[GIOP_HEADER_SIZE];
    GiopHeader got{};
    giopWriteHeader(h, GIOP_REPLY, 0x01020304);
    // Order octet 1, kind 1 for a Reply, then the size 0x01020304 in little-endian order.
    EXPECT_EQ(Bytes(h, h + 12), (Bytes{'G', 'I', 'O', 'P', 1, 0, 1, 1, 4, 3, 2, 1}));
    ASSERT_TRUE(giopReadHeader(h, FALSE, &got));
    EXPECT_EQ(got.kind, GIOP_REPLY);
    EXPECT_EQ(got.size, 0x01020304u);

    // A big-endian peer's size, a 1.1 peer and the other magic are taken.
    Bytes peer = {'I', 'I', 'O', 'P', 1, 1, 0, 7, 0, 0, 1, 2};
    ASSERT_TRUE(giopReadHeader(peer.data(), FALSE, &got));
    EXPECT_EQ(got.kind, GIOP_FRAGMENT);
    EXPECT_EQ(got.minor, 1);
    EXPECT_EQ(got.size, 0x102u);

    giopWriteLocalHeader(h, GIOP_CONNECT_REQUEST, 9);
    // The local header carries the other magic, kind 23 and the size 9 in little-endian order, and
    // is read back with the second argument TRUE.
    EXPECT_EQ(Bytes(h, h + 12), (Bytes{'I', 'I', 'O', 'P', 1, 0, 0, 23, 9, 0, 0, 0}));
    ASSERT_TRUE(giopReadHeader(h, TRUE, &got));
    EXPECT_EQ(got.kind, GIOP_CONNECT_REQUEST);
    EXPECT_EQ(got.size, 9u);

    // A wrong magic letter, major version 2 and minor version 2 are each refused.
    for (Bytes bad : {Bytes{'G', 'I', 'O', 'X', 1, 0, 1, 0, 0, 0, 0, 0}, Bytes{'G', 'I', 'O', 'P', 2, 0, 1, 0, 0, 0, 0, 0},
                      Bytes{'G', 'I', 'O', 'P', 1, 2, 1, 0, 0, 0, 0, 0}})
        EXPECT_FALSE(giopReadHeader(bad.data(), FALSE, &got));

    for (int kind = 0; kind < 256; ++kind) {
        // Only kinds 1 to 8 and 25 to 30 travel; every other octet value does not.
        bool travels = (kind >= 1 && kind <= 8) || (kind >= 25 && kind <= 30);
        EXPECT_EQ(giopKindTravels(octet(kind)) != 0, travels) << kind;
    }
}

TEST(Giop, EveryMessageRoundTrips) {
    Environment ev{};
    std::string a = "ctx", p = "principal", key = "k", sid = "server-1", pd = "pd";
    ServiceContext contexts[2] = {{VEQD_AUTHENTICATED_CONTEXT, seqOf(a), 0}, {5, {0, 0, nullptr}, 0}};

    GiopRequestHeader req = sampleRequest("the key", "operation");
    req.service_context = {2, 2, contexts};
    req.response_expected = FALSE;
    req.requesting_principal = seqOf(p);
    GiopRequestHeader req2{};
    GiopRequestBuffers buffers;
    ASSERT_TRUE(readBody(requestMessage(req), &ev, [&](GiopStream *s, Environment *e) {
        return giopReadRequestHeader(s, e, &req2, &buffers, nullptr);
    }));
    ASSERT_EQ(req2.service_context._length, 2u);
    EXPECT_EQ(req2.service_context._buffer[0].context_id, VEQD_AUTHENTICATED_CONTEXT);
    EXPECT_EQ(textOf(req2.service_context._buffer[0].context_data), a);
    EXPECT_EQ(req2.service_context._buffer[1].context_data._length, 0u);
    EXPECT_EQ(req2.response_expected, FALSE);
    EXPECT_EQ(textOf(req2.requesting_principal), p);
    giopFreeRequestHeader(&req2);

    GiopReplyHeader rep{{2, 2, contexts}, 9, GIOP_SYSTEM_EXCEPTION}, rep2{};
    GiopSystemException sx{const_cast<char *>("IDL:StExcep/INTERNAL:1.0"), 30081, 1}, sx2{};
    // The system exception is read right after the reply header in the same body, so a reader that
    // overran would break the second read.
    Bytes msg = message(GIOP_REPLY, [&](GiopStream *s, Environment *e) {
        return giopWriteReplyHeader(s, e, &rep) && giopWriteSystemException(s, e, &sx);
    });
    ASSERT_TRUE(readBody(msg, &ev, [&](GiopStream *s, Environment *e) {
        return giopReadReplyHeader(s, e, &rep2) && giopReadSystemException(s, e, &sx2);
    }));
    EXPECT_EQ(rep2.request_id, 9u);
    EXPECT_EQ(rep2.reply_status, unsigned(GIOP_SYSTEM_EXCEPTION));
    EXPECT_STREQ(sx2.exception_id, sx.exception_id);
    EXPECT_EQ(sx2.minor, 30081u);
    EXPECT_EQ(sx2.completed, 1u);
    giopFreeServiceContexts(&rep2.service_context);
    VEQFree(sx2.exception_id);

    unsigned long cancelled = 0;
    ASSERT_TRUE(readBody(message(GIOP_CANCEL_REQUEST,
                                 [&](GiopStream *s, Environment *e) { return giopWriteCancelRequest(s, e, 44); }),
                         &ev, [&](GiopStream *s, Environment *e) { return giopReadCancelRequest(s, e, &cancelled); }));
    EXPECT_EQ(cancelled, 44u);

    GiopLocateRequest loc{3, seqOf(key)}, loc2{};
    ASSERT_TRUE(readBody(message(GIOP_LOCATE_REQUEST,
                                 [&](GiopStream *s, Environment *e) { return giopWriteLocateRequest(s, e, &loc); }),
                         &ev, [&](GiopStream *s, Environment *e) { return giopReadLocateRequest(s, e, &loc2); }));
    EXPECT_EQ(loc2.request_id, 3u);
    EXPECT_EQ(textOf(loc2.object_key), key);
    giopFreeOctets(&loc2.object_key);

    TaggedProfile profiles[2] = {{0, seqOf(pd), nullptr}, {77, {0, 0, nullptr}, nullptr}};
    GiopRegisterServer reg{4, const_cast<char *>(sid.c_str()), 77, profiles[0], {2, 2, profiles}}, reg2{};
    GiopRegisterServerReply ans{4, const_cast<char *>(sid.c_str()), 77, -1}, ans2{};
    GiopUnregisterServer unreg{0, const_cast<char *>(sid.c_str()), 77}, unreg2{};
    string asked = nullptr;
    long registered = 0;
    // Five messages are written back to back into one body, and each reader must stop exactly
    // where the next writer began.
    msg = message(GIOP_REGISTER_SERVER, [&](GiopStream *s, Environment *e) {
        return giopWriteRegisterServer(s, e, &reg) && giopWriteRegisterServerReply(s, e, &ans) &&
               giopWriteUnregisterServer(s, e, &unreg) && giopWriteIsServerRegistered(s, e, sid.c_str()) &&
               giopWriteIsServerRegisteredReply(s, e, 1);
    });
    ASSERT_TRUE(readBody(msg, &ev, [&](GiopStream *s, Environment *e) {
        return giopReadRegisterServer(s, e, &reg2) && giopReadRegisterServerReply(s, e, &ans2) &&
               giopReadUnregisterServer(s, e, &unreg2) && giopReadIsServerRegistered(s, e, &asked) &&
               giopReadIsServerRegisteredReply(s, e, &registered);
    }));
    EXPECT_STREQ(reg2.server_id, sid.c_str());
    EXPECT_EQ(textOf(reg2.profile.profile_data), pd);
    ASSERT_EQ(reg2.listening_profiles._length, 2u);
    EXPECT_EQ(reg2.listening_profiles._buffer[1].tag, 77u);
    EXPECT_EQ(ans2.result, -1);
    EXPECT_EQ(unreg2.registration_tag, 77u);
    EXPECT_STREQ(asked, sid.c_str());
    EXPECT_EQ(registered, 1);
    giopFreeRegisterServer(&reg2);
    VEQFree(ans2.server_id);
    VEQFree(unreg2.server_id);
    VEQFree(asked);
    EXPECT_TRUE(clean(&ev));
}

// One refused body: what it holds, how it is read, and the exception.
struct Refusal {
    const char *what;
    std::function<Bytes()> build;
    const char *name;
    unsigned long minor;
};

// Returns the reader's verdict after freeing whatever it kept, so refused cases leave nothing
// behind.
boolean readRequest(GiopStream *s, Environment *ev) {
    GiopRequestHeader h{};
    GiopRequestBuffers buffers;
    boolean ok = giopReadRequestHeader(s, ev, &h, &buffers, nullptr);
    giopFreeRequestHeader(&h);
    return ok;
}

boolean readReply(GiopStream *s, Environment *ev) {
    GiopReplyHeader h{};
    boolean ok = giopReadReplyHeader(s, ev, &h);
    giopFreeServiceContexts(&h.service_context);
    return ok;
}

boolean readLocateReply(GiopStream *s, Environment *ev) {
    GiopLocateReply m{};
    boolean ok = giopReadLocateReply(s, ev, &m);
    giopFreeLocateReply(&m);
    return ok;
}

// Every context has id 1 and, when data is set, the one octet "x".
Bytes withContexts(octet kind, unsigned long count, bool data) {
    static const std::string d = "x";
    std::vector<ServiceContext> contexts(count, ServiceContext{1, data ? seqOf(d) : _IDL_SEQUENCE_octet{0, 0, nullptr}, 0});
    ServiceContextList list{count, count, contexts.data()};
    return message(kind, [&](GiopStream *s, Environment *ev) {
        if (kind == GIOP_REQUEST) {
            GiopRequestHeader h = sampleRequest("k", "op");
            h.service_context = list;
            return giopWriteRequestHeader(s, ev, &h);
        }
        GiopReplyHeader h{list, 1, GIOP_NO_EXCEPTION};
        return giopWriteReplyHeader(s, ev, &h);
    });
}

// Every profile has tag 0 and no data; the forward's type_id is null.
Bytes forwardWith(unsigned long profiles) {
    std::vector<TaggedProfile> list(profiles, TaggedProfile{0, {0, 0, nullptr}, nullptr});
    GiopLocateReply reply{1, GIOP_OBJECT_FORWARD, {nullptr, {profiles, profiles, list.data()}}};
    return message(GIOP_LOCATE_REPLY, [&](GiopStream *s, Environment *ev) { return giopWriteLocateReply(s, ev, &reply); });
}

TEST(Giop, LimitsOnReceipt) {
    auto limitsHold = [](const Bytes &msg, const BodyReader &read) {
        Environment ev{};
        return readBody(msg, &ev, read) && clean(&ev);
    };
    // A 4096-octet key and a 1023-character operation (1024 bytes with its NUL) are the largest
    // accepted; each is refused one byte longer.
    EXPECT_TRUE(limitsHold(requestMessage(sampleRequest(std::string(4096, 'k'), std::string(1023, 'o'))), readRequest));
    // Fifteen contexts pass and sixteen are refused. A reply takes fifteen empty contexts, but
    // only fourteen with data: fifteen with data raise NO_MEMORY.
    EXPECT_TRUE(limitsHold(withContexts(GIOP_REQUEST, 15, true), readRequest));
    EXPECT_TRUE(limitsHold(withContexts(GIOP_REPLY, 15, false), readReply));
    EXPECT_TRUE(limitsHold(withContexts(GIOP_REPLY, 14, true), readReply));
    EXPECT_TRUE(limitsHold(forwardWith(14), readLocateReply));

    const Refusal refusals[] = {
        {"16 contexts in a request", [] { return withContexts(GIOP_REQUEST, 16, false); }, "NO_RESOURCES", 30001},
        {"16 contexts in a reply", [] { return withContexts(GIOP_REPLY, 16, false); }, "NO_RESOURCES", 30001},
        {"15 reply contexts with data", [] { return withContexts(GIOP_REPLY, 15, true); }, "NO_MEMORY", 30001},
        {"key of 4097 octets", [] { return requestMessage(sampleRequest(std::string(4097, 'k'), "op")); },
         "NO_RESOURCES", 30001},
        {"operation of 1025 bytes", [] { return requestMessage(sampleRequest("k", std::string(1024, 'o'))); },
         "NO_RESOURCES", 30001},
        {"forward of 15 profiles", [] { return forwardWith(15); }, "NO_MEMORY", 30001},
    };
    for (const Refusal &r : refusals) {
        Environment ev{};
        Bytes msg = r.build();
        // Octet 7 is the kind: 0 a Request, 1 a Reply, anything else here a Locate Reply.
        BodyReader read = msg[7] == 0 ? readRequest : msg[7] == 1 ? readReply : readLocateReply;
        EXPECT_FALSE(readBody(msg, &ev, read)) << r.what;
        EXPECT_TRUE(raised(&ev, r.name, r.minor)) << r.what;
    }
}

// A refused Request can still be answered once its id and response flag
// are read: behind a context list over the limit, or before a key over
// its limit. A body cut before the flag cannot be.
TEST(Giop, ARefusedRequestKeepsWhatItsAnswerNeeds) {
    auto withId = [](GiopRequestHeader h, unsigned long id) {
        h.request_id = id;
        return requestMessage(h);
    };
    struct Case {
        const char *what;
        Bytes msg;
        // SIZE_MAX reads the whole body; 6 keeps the four-byte context count and half of the
        // request id.
        size_t cut;
        // sampleRequest gives id 1, which the context case keeps.
        unsigned long id; // 0: not answerable
    } cases[] = {
        {"16 contexts", withContexts(GIOP_REQUEST, 16, true), SIZE_MAX, 1},
        {"a key of 4097 octets", withId(sampleRequest(std::string(4097, 'k'), "op"), 41), SIZE_MAX, 41},
        {"a body cut in the request id", withId(sampleRequest("k", "op"), 42), 6, 0},
    };
    for (const Case &c : cases) {
        Environment ev{};
        GiopRequestHeader h{};
        GiopRequestBuffers buffers;
        boolean answerable = FALSE;
        EXPECT_FALSE(readBody(
            c.msg, &ev,
            [&](GiopStream *s, Environment *e) { return giopReadRequestHeader(s, e, &h, &buffers, &answerable); },
            c.cut))
            << c.what;
        EXPECT_EQ(answerable != FALSE, c.id != 0) << c.what;
        EXPECT_EQ(h.request_id, c.id) << c.what;
        EXPECT_EQ(h.response_expected, c.id != 0 ? TRUE : FALSE) << c.what;
        // Contexts read before the refusal are released, so the buffer is null in every case.
        EXPECT_EQ(h.service_context._buffer, nullptr) << c.what;
        veqExceptionFree(&ev);
    }
}

TEST(Giop, StatusesWithNoMeaningAreRefused) {
    // Reply status 4, locate status 3, completion 3.
    Bytes reply = message(GIOP_REPLY, [](GiopStream *s, Environment *ev) {
        // Status 4 follows GIOP_LOCATION_FORWARD, 3 is beyond the locate statuses, and completion
        // 3 beyond the completion values; each raises MARSHAL, minor 30081.
        GiopReplyHeader h{{0, 0, nullptr}, 1, 4};
        return giopWriteReplyHeader(s, ev, &h);
    });
    Bytes locate = message(GIOP_LOCATE_REPLY, [](GiopStream *s, Environment *ev) {
        GiopLocateReply m{1, 3, {}};
        return giopWriteLocateReply(s, ev, &m);
    });
    Bytes sysex = message(GIOP_REPLY, [](GiopStream *s, Environment *ev) {
        GiopSystemException e{const_cast<char *>("x"), 1, 3};
        return giopWriteSystemException(s, ev, &e);
    });
    BodyReader readSysex = [](GiopStream *s, Environment *ev) {
        GiopSystemException e{};
        return giopReadSystemException(s, ev, &e);
    };
    for (auto [msg, read] : {std::pair{reply, BodyReader(readReply)}, std::pair{locate, BodyReader(readLocateReply)},
                             std::pair{sysex, readSysex}}) {
        Environment ev{};
        EXPECT_FALSE(readBody(msg, &ev, read));
        EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));
    }
}

// Principals and contexts of the sizes around the one where reading moves
// from a buffer of the reader's own to chunks, each whole, and each refused
// when its last byte is missing.
TEST(Giop, OctetSequencesOfEverySizeComeBackWhole) {
    // Sizes on each side of 64 and of 65536, and one well past the second.
    for (size_t size : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{65536}, size_t{65537}, size_t{150000}}) {
        std::string principal(size, '\0'), context(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            // Different steps for principal and context make a swap or a shifted copy show.
            principal[i] = char(i * 7 + 1);
            context[i] = char(i * 13 + 5);
        }
        ServiceContext entry{3, seqOf(context), 0};
        GiopRequestHeader req = sampleRequest("key", "op");
        req.service_context = {1, 1, &entry};
        req.requesting_principal = seqOf(principal);
        Bytes msg = requestMessage(req);
        Environment ev{};
        GiopRequestHeader got{};
        GiopRequestBuffers buffers;
        auto read = [&](GiopStream *s, Environment *e) { return giopReadRequestHeader(s, e, &got, &buffers, nullptr); };
        ASSERT_TRUE(readBody(msg, &ev, read)) << size;
        ASSERT_EQ(got.service_context._length, 1u) << size;
        EXPECT_EQ(textOf(got.service_context._buffer[0].context_data), context) << size;
        EXPECT_EQ(textOf(got.requesting_principal), principal) << size;
        giopFreeRequestHeader(&got);
        // Cutting the last body byte cuts the principal's last octet, which must raise INTERNAL,
        // minor 30081.
        EXPECT_FALSE(readBody(msg, &ev, read, msg.size() - GIOP_HEADER_SIZE - 1)) << size;
        EXPECT_TRUE(raised(&ev, "INTERNAL", 30081)) << size;
    }
}

TEST(Giop, EveryShortBodyIsRefusedWithNothingLeft) {
    std::string a = "ctx", pd = "pd";
    ServiceContext context{1, seqOf(a), 0};
    GiopRequestHeader req = sampleRequest("key", "op");
    req.service_context = {1, 1, &context};
    req.requesting_principal = seqOf(a);
    TaggedProfile profile{0, seqOf(pd), nullptr};
    std::pair<Bytes, BodyReader> cases[] = {
        {requestMessage(req), readRequest},
        {withContexts(GIOP_REPLY, 2, true), readReply},
        {forwardWith(2), readLocateReply},
        {message(GIOP_REGISTER_SERVER,
                 [&](GiopStream *s, Environment *ev) {
                     GiopRegisterServer m{1, const_cast<char *>("s"), 0, profile, {1, 1, &profile}};
                     return giopWriteRegisterServer(s, ev, &m);
                 }),
         [](GiopStream *s, Environment *ev) {
             GiopRegisterServer m{};
             return giopReadRegisterServer(s, ev, &m);
         }},
    };
    for (auto &[msg, read] : cases) {
        size_t full = msg.size() - GIOP_HEADER_SIZE;
        // Every cut from an empty body up to one byte short must fail the same way.
        for (size_t cut = 0; cut < full; ++cut) {
            Environment ev{};
            EXPECT_FALSE(readBody(msg, &ev, read, cut)) << "type " << int(msg[7]) << " cut " << cut;
            EXPECT_TRUE(raised(&ev, "INTERNAL", 30081)) << "type " << int(msg[7]) << " cut " << cut;
        }
    }
}

TEST(Giop, ClaimedLengthsTakeNoBlockOfThatSize) {
    // A principal, a profile count and a host length claiming far more
    // than the message holds.
    Bytes request = requestMessage(sampleRequest("k", "op"));
    // The principal's length word is the last four bytes; these two writes make it 0x7F0000F0.
    request[request.size() - 4] = 0xF0;
    request[request.size() - 1] = 0x7F;
    IOR empty{};
    Bytes forward = message(GIOP_REPLY, [&](GiopStream *s, Environment *e) { return giopWriteIOR(s, e, &empty); });
    // Byte 23 is the high byte of the profile count, after the type id's length and padded NUL, so
    // the count becomes 0x7F000000.
    forward[23] = 0x7F;
    // Order octet, version 1.0 and a gap, then a host length of 0x7FFFFFF0 followed by a single
    // byte.
    octet profileData[] = {1, 1, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F, 'h'};
    // Records the size of each allocation made while it lives; every one must stay under 1 MiB.
    veqtest::KernelAllocations watch;
    Environment ev{};
    EXPECT_FALSE(readBody(request, &ev, readRequest));
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
    EXPECT_FALSE(readBody(forward, &ev, [](GiopStream *s, Environment *e) {
        IOR ior{};
        return giopReadIOR(s, e, &ior, ~0ul);
    }));
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
    Encap enc(new VEQDTrans_Encapsulation);
    _IDL_SEQUENCE_octet data{sizeof profileData, sizeof profileData, profileData};
    EXPECT_EQ(giopDemarshalProfileBody(enc.get(), &ev, &data), nullptr);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
    for (size_t size : watch.sizes())
        EXPECT_LT(size, 1u << 20);
}

TEST(Giop, ProfileBodyIsWrittenAtItsExactSizeAndReadBack) {
    Environment ev{};
    std::string key = "12345";
    ProfileBody body{1, 0, const_cast<char *>("ab"), 0x1234, seqOf(key)};
    // Here 4 bytes go to order, version and gap, 4 to the host length, 4 to "ab", its NUL and a
    // gap, 4 to the port and gap, 4 to the key length and 5 to the key.
    EXPECT_EQ(giopProfileBodySize("ab", 5), 25u);
    Encap enc(new VEQDTrans_Encapsulation);
    _IDL_SEQUENCE_octet data{};
    ASSERT_TRUE(giopMarshalProfileBody(enc.get(), &ev, &body, &data));
    Bytes bytes(data._buffer, data._buffer + data._length);
    EXPECT_EQ(bytes, (Bytes{1, 1, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0, 0x34, 0x12, 0, 0, 5, 0, 0, 0, '1', '2', '3', '4', '5'}));

    // The same body as a big-endian peer writes it.
    Bytes peer = {0, 1, 0, 0, 0, 0, 0, 3, 'a', 'b', 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 5, '1', '2', '3', '4', '5'};
    for (Bytes *wire : {&bytes, &peer}) {
        _IDL_SEQUENCE_octet in{wire->size(), wire->size(), wire->data()};
        ProfileBody *got = giopDemarshalProfileBody(enc.get(), &ev, &in);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->major, 1);
        EXPECT_EQ(got->minor, 0);
        EXPECT_STREQ(got->host, "ab");
        EXPECT_EQ(got->port, 0x1234);
        EXPECT_EQ(textOf(got->object_key), key);
        giopFreeProfileBody(got);

        octet *at = nullptr;
        unsigned long length = 0;
        ASSERT_TRUE(giopProfileKey(&ev, &in, &at, &length));
        // The key is returned in place, 20 bytes into the body, not copied.
        EXPECT_EQ(at, wire->data() + 20);
        EXPECT_EQ(length, 5u);
        // Every shorter piece of the body lacks part of the key.
        for (unsigned long cut = 0; cut < wire->size(); ++cut) {
            _IDL_SEQUENCE_octet part{cut, cut, wire->data()};
            EXPECT_FALSE(giopProfileKey(&ev, &part, &at, &length)) << cut;
            EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
        }
    }
    giopFreeOctets(&data);
    EXPECT_TRUE(clean(&ev));
}

TEST(Giop, ProfileForAKeyIsTheTemplateWithTheKeyBehind) {
    Environment ev{};
    Encap enc(new VEQDTrans_Encapsulation);
    ProfileBody empty{1, 0, const_cast<char *>("host"), 900, {0, 0, nullptr}};
    _IDL_SEQUENCE_octet templ{}, made{};
    ASSERT_TRUE(giopMarshalProfileBody(enc.get(), &ev, &empty, &templ));
    const octet key[] = {9, 8, 7, 6, 5};
    // The template ends with a key length of zero; the key is appended, and that length word, now
    // 4 bytes before the template's end, reads 5.
    ASSERT_TRUE(giopProfileWithKey(&ev, &templ, key, 5, &made));
    unsigned long n = templ._length;
    ASSERT_EQ(made._length, n + 5);
    EXPECT_EQ(little32(Bytes(made._buffer, made._buffer + made._length), n - 4), 5u);
    ProfileBody *got = giopDemarshalProfileBody(enc.get(), &ev, &made);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Bytes(got->object_key._buffer, got->object_key._buffer + 5), Bytes(key, key + 5));
    giopFreeProfileBody(got);
    giopFreeOctets(&made);
    giopFreeOctets(&templ);

    // A template with no data (not listening) makes nothing.
    EXPECT_FALSE(giopProfileWithKey(&ev, &templ, key, 5, &made));
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
}

} // namespace
