// Reading a length that came off the wire: the bytes are taken a chunk at a
// time, so that a length the stream does not hold fails before memory is
// taken for it.
#ifndef VEQDCOMM_CHUNKED_H
#define VEQDCOMM_CHUNKED_H

#include "veqdtrans.xh"

#include <algorithm>

namespace dcomm {

constexpr unsigned long kReadChunk = 65536;

// length elements of the stream into buffer (a std::string or vector);
// false once the stream has raised into ev.
template <typename Buffer, typename Element>
bool readChunked(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long length, Buffer &buffer,
                 void (VEQDTrans_OptimizedStreamIO::*readSome)(Environment *, Element *, unsigned long)) {
    while (buffer.size() < length) {
        unsigned long chunk = std::min(kReadChunk, static_cast<unsigned long>(length - buffer.size()));
        size_t at = buffer.size();
        buffer.resize(at + chunk);
        (stream->*readSome)(ev, reinterpret_cast<Element *>(buffer.data() + at), chunk);
        if (ev->_major != NO_EXCEPTION)
            return false;
    }
    return true;
}

} // namespace dcomm

#endif
