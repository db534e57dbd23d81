// The transport abstractions: every base operation is left to a concrete
// class, and the attributes only store and fetch.
#include "support.h"
#include "raise.h"
#include "veqdcomm.h"

#include <functional>

using dcommtest::clean;
using dcommtest::raised;

namespace {

// The exception id that every base operation must raise.
const char kNoImplement[] = "NO_IMPLEMENT";

// One base operation to call, with its name for failure messages.
struct AbstractCall {
    const char *name;
    // A call that answers nothing is written as (call, true), so it always passes the empty-answer
    // check and only the raised exception is judged.
    std::function<bool(Environment *)> call; // true when the answer is the empty one
};

TEST(TransportAbstractions, EveryBaseOperationRaisesNoImplement) {
    // Base classes are instantiated directly, so each operation reaches the base implementation
    // and not a concrete class.
    auto *rcvr = new VEQDTrans_MessageRcvr;
    auto *factory = new VEQDTrans_TransportFactory;
    auto *stream = new VEQDTrans_OptimizedStreamIO;
    auto *transport = new VEQDTrans_Transport;
    // A null host, port 0 and an empty sequence are enough, because no base operation should look
    // at its arguments.
    VEQDTrans_TransportAddress address{nullptr, 0};
    _IDL_SEQUENCE_octet none{0, 0, nullptr};
    // One-element arrays, with a count of 1, give each stream operation a real buffer to name.
    char chars[1];
    octet octets[1];
    short shorts[1];
    long longs[1];
    unsigned short ushorts[1];
    unsigned long ulongs[1];
    boolean booleans[1];
    float floats[1];
    double doubles[1];
    const AbstractCall calls[] = {
        {"receive_message",
         [&](Environment *ev) { return rcvr->receive_message(ev, transport, 2) == FALSE; }},
        {"create", [&](Environment *ev) { return factory->create(ev, &address, rcvr) == nullptr; }},
        {"create_listener",
         [&](Environment *ev) { return factory->create_listener(ev, &address, rcvr) == nullptr; }},
        {"create_accept", [&](Environment *ev) { return factory->create_accept(ev, 0, 3) == nullptr; }},
        {"write_chars", [&](Environment *ev) { return stream->write_chars(ev, chars, 1), true; }},
        {"write_octets", [&](Environment *ev) { return stream->write_octets(ev, octets, 1), true; }},
        {"write_shorts", [&](Environment *ev) { return stream->write_shorts(ev, shorts, 1), true; }},
        {"write_longs", [&](Environment *ev) { return stream->write_longs(ev, longs, 1), true; }},
        {"write_ushorts", [&](Environment *ev) { return stream->write_ushorts(ev, ushorts, 1), true; }},
        {"write_ulongs", [&](Environment *ev) { return stream->write_ulongs(ev, ulongs, 1), true; }},
        {"write_booleans", [&](Environment *ev) { return stream->write_booleans(ev, booleans, 1), true; }},
        {"write_floats", [&](Environment *ev) { return stream->write_floats(ev, floats, 1), true; }},
        {"write_doubles", [&](Environment *ev) { return stream->write_doubles(ev, doubles, 1), true; }},
        {"read_chars", [&](Environment *ev) { return stream->read_chars(ev, chars, 1), true; }},
        {"read_octets", [&](Environment *ev) { return stream->read_octets(ev, octets, 1), true; }},
        {"read_shorts", [&](Environment *ev) { return stream->read_shorts(ev, shorts, 1), true; }},
        {"read_longs", [&](Environment *ev) { return stream->read_longs(ev, longs, 1), true; }},
        {"read_ushorts", [&](Environment *ev) { return stream->read_ushorts(ev, ushorts, 1), true; }},
        {"read_ulongs", [&](Environment *ev) { return stream->read_ulongs(ev, ulongs, 1), true; }},
        {"read_booleans", [&](Environment *ev) { return stream->read_booleans(ev, booleans, 1), true; }},
        {"read_floats", [&](Environment *ev) { return stream->read_floats(ev, floats, 1), true; }},
        {"read_doubles", [&](Environment *ev) { return stream->read_doubles(ev, doubles, 1), true; }},
        {"continue_streamio", [&](Environment *ev) { return stream->continue_streamio(ev), true; }},
        {"begin_read", [&](Environment *ev) { return transport->begin_read(ev, 2), true; }},
        {"end_read", [&](Environment *ev) { return transport->end_read(ev), true; }},
        {"begin_write", [&](Environment *ev) { return transport->begin_write(ev, 1), true; }},
        {"end_write", [&](Environment *ev) { return transport->end_write(ev), true; }},
        {"flush_read", [&](Environment *ev) { return transport->flush_read(ev), true; }},
        {"flush_write", [&](Environment *ev) { return transport->flush_write(ev), true; }},
        {"connect", [&](Environment *ev) { return transport->connect(ev, rcvr), true; }},
        {"accept", [&](Environment *ev) { return transport->accept(ev, rcvr), true; }},
        {"post_connection_accepted",
         [&](Environment *ev) { return transport->post_connection_accepted(ev, 3), true; }},
        {"marshal_address",
         [&](Environment *ev) {
             // An empty answer has all three fields zero or null; a sequence with a buffer but no
             // length would fail.
             _IDL_SEQUENCE_octet got = transport->marshal_address(ev, &address);
             return got._length == 0 && got._maximum == 0 && got._buffer == nullptr;
         }},
        {"demarshal_address",
         [&](Environment *ev) { return transport->demarshal_address(ev, &none) == nullptr; }},
        {"shutdown", [&](Environment *ev) { return transport->shutdown(ev), true; }},
    };
    // A fresh Environment for each call, so an exception raised by one cannot be credited to the
    // next.
    for (const AbstractCall &c : calls) {
        Environment ev{};
        EXPECT_TRUE(c.call(&ev)) << c.name << " answered something";
        // The id must be NO_IMPLEMENT with the minor code kNotImplemented.
        EXPECT_TRUE(raised(&ev, kNoImplement, kNotImplemented)) << c.name;
    }

    Environment ev{};
    // The one base operation that is expected to succeed, leaving ev with no exception.
    factory->deinitialize_self(&ev);
    EXPECT_TRUE(clean(&ev)) << "deinitialize_self has nothing to refuse";

    transport->veqFree();
    stream->veqFree();
    rcvr->veqFree();
}

TEST(TransportAbstractions, FactoryClassHasOneInstance) {
    // Two new expressions must answer the same object, so the factory class shares one instance.
    auto *first = new VEQDTrans_TransportFactory;
    auto *second = new VEQDTrans_TransportFactory;
    EXPECT_EQ(first, second);
}

TEST(TransportAbstractions, AttributesStoreExactlyWhatWasSet) {
    Environment ev{};
    // Base objects are used so that the attributes' own store and fetch are what is checked, with
    // nothing from a concrete class.
    auto *transport = new VEQDTrans_Transport;
    auto *handler = new VEQDTrans_TransportHandler;
    auto *rcvr = new VEQDTrans_MessageRcvr;
    auto *factory = new VEQDTrans_TransportFactory;
    char host[] = "here";
    VEQDTrans_TransportAddress local{host, 1};
    VEQDTrans_TransportAddress foreign{host, 2};
    // Used only for its address, which the resource attribute must answer unchanged.
    int resource = 0;

    transport->_set_transHandler(&ev, handler);
    transport->_set_local_resource(&ev, &resource);
    transport->_set_local_address(&ev, &local);
    transport->_set_foreign_address(&ev, &foreign);
    transport->_set_blocking_on(&ev, TRUE);
    transport->_set_msg_rcvr(&ev, rcvr);
    // Any value will do; the getter must answer exactly 6.
    transport->_set_connect_state(&ev, 6);
    handler->_set_trans_object(&ev, transport);
    handler->_set_transFactory(&ev, factory);
    // Pointer equality shows that the store keeps the given pointers rather than copies of what
    // they point to.
    EXPECT_EQ(transport->_get_transHandler(&ev), handler);
    EXPECT_EQ(transport->_get_local_resource(&ev), &resource);
    EXPECT_EQ(transport->_get_local_address(&ev), &local);
    EXPECT_EQ(transport->_get_foreign_address(&ev), &foreign);
    EXPECT_EQ(transport->_get_blocking_on(&ev), TRUE);
    EXPECT_EQ(transport->_get_msg_rcvr(&ev), rcvr);
    EXPECT_EQ(transport->_get_connect_state(&ev), 6);
    EXPECT_EQ(handler->_get_trans_object(&ev), transport);
    EXPECT_EQ(handler->_get_transFactory(&ev), factory);
    EXPECT_TRUE(clean(&ev));
    // Nothing set is touched by the store.
    EXPECT_EQ(local.port, 1);
    EXPECT_STREQ(local.host, "here");

    // The factory is left alive, since every new expression answers its single instance.
    handler->veqFree();
    transport->veqFree();
    rcvr->veqFree();
}

} // namespace
