// What a stream holds, asked of the stream's class: how many bytes are
// left for reading, so the walks over what comes off the wire bound a
// length a peer claims, what waits unread at the front of a connection,
// so a client does not send on a connection its peer has closed, which
// messages a lost connection never began to send, so a client sends those
// requests again, and the CDR buffer that the stream's array operations
// work on, so a walk may work on that buffer itself, and whether it sends
// large octet arrays from the caller's storage, and whether a reader may
// take large octet arrays where they lie in the message. A transport that
// can tell registers its check with its class, and the askers need not
// know which transports there are.
#ifndef VEQDCOMM_STREAMHOLDS_H
#define VEQDCOMM_STREAMHOLDS_H

#include "veqdtrans.xh"

// How many bytes a stream still holds for reading, for streams that can
// tell: false, with the stream's read-past-end error in ev, when fewer
// than need remain.
using BytesLeftCheck = bool (*)(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long need);

// What waits unread at the front of a connection, looked at without
// taking it and without waiting: the message kind of a whole header that
// has arrived, GIOP_CONNECTION_LOST when the peer has closed or reset the
// connection, 0 when nothing has arrived or the transport cannot tell.
using WaitingCheck = octet (*)(VEQDTrans_Transport *transport);

// The CDR buffer that the stream's array operations read from (reading)
// or write to, which must then be of the CDR buffer class itself: the
// stream's array operations do nothing but call that buffer's. NULL when
// they do more, or when the stream has no such buffer now.
using BufferOf = VEQDTrans_Encapsulation *(*)(VEQDTrans_OptimizedStreamIO *stream, bool reading);

// Takes count octets into the message being written as they lie in the
// caller's storage, to be sent from there: false when the stream cannot
// (nothing written then). The caller keeps the storage unchanged until the
// write ends.
using LendOctets = bool (*)(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, const octet *data,
                            unsigned long count);

// The messages that a lost connection never began to send (a transport
// that queues what its socket does not take at once): each is called with
// every whole message none of whose bytes went out, oldest first. The
// connection sends nothing more once asked.
using UnsentEach = void (*)(void *context, const octet *message, unsigned long size);
using UnsentMessages = void (*)(VEQDTrans_Transport *transport, UnsentEach each, void *context);

// Inside the library only: not among its exports.
#pragma GCC visibility push(hidden)

namespace dcomm {

// Whether object is of the class with these details itself, no subclass
// (an object's first word is its class's method table): the library reads
// the fields of its own classes in place where a subclass could answer
// their attributes another way.
inline bool isExactly(const void *object, const veq3ClassDetails *details) {
    return details != nullptr && details->mtab == *static_cast<void *const *>(object);
}

// What keeps octets lent out of a message that was read where they lie,
// unchanged, until the borrower gives them back: once, from any thread.
struct OctetLoan {
    void (*giveBack)(OctetLoan *loan);
};

} // namespace dcomm

// The next count octets of the message being read, as they lie in the
// stream's memory, the read moving past them, with the loan that keeps
// them (*loan, given back by the borrower): NULL when the stream cannot
// lend them (nothing read then), or with the stream's read-past-end error
// in ev when fewer remain.
using BorrowOctets = const octet *(*)(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long count,
                                      dcomm::OctetLoan **loan);

namespace dcomm {

// Registers check for the streams of a class and of its subclasses, while
// the library loads. The class is read through its class-data slot at each
// lookup: it is made later, when the library's classes are created.
void registerBytesLeft(VEQClass *const *cls, BytesLeftCheck check);

// The check registered for the class of stream, or NULL.
BytesLeftCheck registeredBytesLeft(VEQDTrans_OptimizedStreamIO *stream);

// The same for what waits on a connection: the kind that waits on
// transport, 0 for a transport whose class registered no check.
void registerWaiting(VEQClass *const *cls, WaitingCheck check);
octet waitingOn(VEQDTrans_Transport *transport);

// The same for what a lost connection never sent: nothing for a transport
// whose class registered no list.
void registerUnsent(VEQClass *const *cls, UnsentMessages list);
void forEachUnsent(VEQDTrans_Transport *transport, UnsentEach each, void *context);

// The same for the CDR buffer under a stream's array operations: NULL for
// a stream whose class registered none.
void registerBufferOf(VEQClass *const *cls, BufferOf check);
VEQDTrans_Encapsulation *bufferOf(VEQDTrans_OptimizedStreamIO *stream, bool reading);

// The CDR buffer, of that class itself, whose array operations the
// stream's are for reading (writing): the stream itself when it is one, or
// the buffer its class registered (a transport's message); else NULL.
VEQDTrans_Encapsulation *directEncapsulation(VEQDTrans_OptimizedStreamIO *stream, bool reading);

// The same for octets lent to a stream: false for a stream whose class
// registered no lending, or that did not take them.
void registerLendOctets(VEQClass *const *cls, LendOctets lend);
bool lendOctets(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, const octet *data, unsigned long count);

// The same for octets a reader borrows: NULL for a stream whose class
// registered no borrowing, or that did not lend them.
void registerBorrowOctets(VEQClass *const *cls, BorrowOctets borrow);
const octet *borrowOctets(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long count,
                          OctetLoan **loan);

// The framing of a transport class that the library implements itself, to
// be called directly rather than through the class's methods: the bodies
// of begin_read, end_read, begin_write and end_write, and the CDR buffer
// of the message (as BufferOf, a buffer of that class itself). Only a
// transport of exactly such a class is framed this way: a subclass may
// override the methods.
struct Framing {
    void (*beginRead)(VEQDTrans_Transport *t, Environment *ev, octet kind);
    void (*endRead)(VEQDTrans_Transport *t, Environment *ev);
    void (*beginWrite)(VEQDTrans_Transport *t, Environment *ev, octet kind);
    void (*endWrite)(VEQDTrans_Transport *t, Environment *ev);
    BufferOf buffer;
};

// Registers framing for the transports of exactly the class whose details
// are read through details (its CClassData's parentMtab, filled when the
// class is made), while the library loads.
void registerFraming(veq3ClassDetails *const *details, const Framing *framing);
// The framing registered for the class of transport, or NULL.
const Framing *framingOf(VEQDTrans_OptimizedStreamIO *transport);

// One message read or written on a transport, through its registered
// framing when it has one, else through its methods; the class is asked
// once for the whole message.
class Framed {
  public:
    explicit Framed(VEQDTrans_Transport *t) : t_(t), framing_(framingOf(t)) {}

    void beginRead(Environment *ev, octet kind) {
        framing_ != nullptr ? framing_->beginRead(t_, ev, kind) : t_->begin_read(ev, kind);
    }
    void endRead(Environment *ev) { framing_ != nullptr ? framing_->endRead(t_, ev) : t_->end_read(ev); }
    void beginWrite(Environment *ev, octet kind) {
        framing_ != nullptr ? framing_->beginWrite(t_, ev, kind) : t_->begin_write(ev, kind);
    }
    void endWrite(Environment *ev) { framing_ != nullptr ? framing_->endWrite(t_, ev) : t_->end_write(ev); }
    // The CDR buffer under the message's array operations, as
    // directEncapsulation answers it.
    VEQDTrans_Encapsulation *buffer(bool reading) const {
        return framing_ != nullptr ? framing_->buffer(t_, reading) : directEncapsulation(t_, reading);
    }
    VEQDTrans_Transport *transport() const { return t_; }

  private:
    VEQDTrans_Transport *t_;
    const Framing *framing_;
};

} // namespace dcomm

#pragma GCC visibility pop

#endif
