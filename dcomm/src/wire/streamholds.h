// How many bytes a stream still holds for reading, asked of the stream's
// class: a transport that can tell registers its check with its class, so
// the walks over what comes off the wire bound a length a peer claims
// without knowing which transports there are.
#ifndef VEQDCOMM_STREAMHOLDS_H
#define VEQDCOMM_STREAMHOLDS_H

#include "veqdtrans.xh"

// How many bytes a stream still holds for reading, for streams that can
// tell: false, with the stream's read-past-end error in ev, when fewer
// than need remain.
using BytesLeftCheck = bool (*)(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long need);

// Inside the library only: not among its exports.
#pragma GCC visibility push(hidden)

namespace dcomm {

// Registers check for the streams of a class and of its subclasses, while
// the library loads. The class is read through its class-data slot at each
// lookup: it is made later, when the library's classes are created.
void registerBytesLeft(VEQClass *const *cls, BytesLeftCheck check);

// The check registered for the class of stream, or NULL.
BytesLeftCheck registeredBytesLeft(VEQDTrans_OptimizedStreamIO *stream);

} // namespace dcomm

#pragma GCC visibility pop

#endif
