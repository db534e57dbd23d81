// Reads arbitrary bytes through a CDR buffer with the values the input
// chooses. Every failure must be one the buffer reports (INTERNAL or
// NO_MEMORY), the offset never passes the buffer's end, and no read may
// touch a byte outside the block, which is allocated to its exact size.
//
// Input: a flag byte (bit 0: the buffer starts with the byte-order octet;
// bits 1-4: bytes said to precede the buffer), a count n (mod 32), n
// choices (low 4 bits the value's type, high 4 bits an array count), then
// the buffer.
#include "veqdtrans.xh"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Stream = VEQDTrans_OptimizedStreamIO;

template <typename T>
void readMany(Stream *stream, Environment *ev, unsigned count,
              void (Stream::*read)(Environment *, T *, unsigned long)) {
    std::vector<T> elements(count + 1);
    (stream->*read)(ev, elements.data(), count);
}

void check(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return;
    std::string id = veqExceptionId(ev);
    if (id != "::StExcep::INTERNAL" && id != "::StExcep::NO_MEMORY")
        std::abort();
    veqExceptionFree(ev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    uint8_t flags = data[0];
    size_t n = data[1] % 32;
    if (size < 2 + n)
        return 0;
    const uint8_t *choices = data + 2;
    size_t length = size - 2 - n;
    auto block = std::make_unique<octet[]>(length);
    std::memcpy(block.get(), data + 2 + n, length);

    Environment ev{};
    auto *enc = new VEQDTrans_Encapsulation;
    enc->_set_byte_order_in_stream(&ev, (flags & 1) != 0);
    enc->begin_read_at_offset(&ev, block.get(), long(length), (flags >> 1) & 0xF);
    unsigned long setOffset = 0; // an offset set past the end stays until a read moves it
    for (size_t i = 0; i < n; ++i) {
        unsigned count = choices[i] >> 4;
        switch (choices[i] & 0xF) {
        case 0:
            enc->read_short(&ev);
            break;
        case 1:
            enc->read_unsigned_long(&ev);
            break;
        case 2:
            enc->read_long(&ev);
            break;
        case 3:
            enc->read_double(&ev);
            break;
        case 4:
            enc->read_float(&ev);
            break;
        case 5:
            enc->read_char(&ev);
            break;
        case 6:
            enc->read_boolean(&ev);
            break;
        case 7:
            VEQFree(enc->read_string(&ev));
            break;
        case 8:
            readMany(enc, &ev, count, &Stream::read_longs);
            break;
        case 9:
            readMany(enc, &ev, count, &Stream::read_ulongs);
            break;
        case 10:
            readMany(enc, &ev, count, &Stream::read_shorts);
            break;
        case 11:
            readMany(enc, &ev, count, &Stream::read_doubles);
            break;
        case 12:
            readMany(enc, &ev, count, &Stream::read_chars);
            break;
        case 13:
            readMany(enc, &ev, count, &Stream::read_octets);
            break;
        case 14:
            setOffset = count * 3;
            enc->_set_offset(&ev, setOffset);
            break;
        default:
            enc->end_read(&ev);
            break;
        }
        check(&ev);
        unsigned long offset = enc->_get_offset(&ev);
        if (offset > length && offset != setOffset)
            std::abort();
    }
    enc->veqFree();
    return 0;
}
