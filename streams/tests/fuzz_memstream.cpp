// Loads arbitrary bytes into a memory stream with set_buffer and reads the
// values the input chooses, also after switching to writing and back. Every
// failure must be one the stream reports; no read may hand out more bytes
// than the block holds; and every value read must survive being written to
// a second stream and read back.
//
// Input: a count n (first byte, mod 64), n choices, then the block.
#include "veqestrm.h"
#include "veqstrm.xh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Op : uint8_t {
    kShort, kUShort, kLong, kULong, kFloat, kDouble, kBoolean, kChar, kOctet, kString, kBytes,
    kTransfer, kBuffer, kWrite, kReset, kReload, kOps
};

// A value read, as bytes, to be written again and compared.
struct Value {
    Op op;
    std::vector<octet> bytes;
    bool null = false;
};

void check(bool condition) {
    if (!condition)
        std::abort();
}

// The exception left by a step must be one the stream raises; it is dropped.
bool failed(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return false;
    const char *id = veqExceptionId(ev);
    check(id != nullptr && (std::strcmp(id, "::CosStream::StreamDataFormatError") == 0 ||
                            std::strcmp(id, "::StExcep::NO_MEMORY") == 0 ||
                            std::strcmp(id, "::StExcep::BAD_PARAM") == 0));
    veqExceptionFree(ev);
    return true;
}

template <typename T>
std::vector<octet> bytesOf(T value) {
    std::vector<octet> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Reads one value of the op's kind; false when the stream raised.
bool readValue(veqStream_MemoryStreamIO *s, Environment *ev, Op op, size_t blockSize, Value &v) {
    v.op = op;
    switch (op) {
    case kShort: v.bytes = bytesOf(s->read_short(ev)); break;
    case kUShort: v.bytes = bytesOf(s->read_unsigned_short(ev)); break;
    case kLong: v.bytes = bytesOf(s->read_long(ev)); break;
    case kULong: v.bytes = bytesOf(s->read_unsigned_long(ev)); break;
    case kFloat: v.bytes = bytesOf(s->read_float(ev)); break;
    case kDouble: v.bytes = bytesOf(s->read_double(ev)); break;
    case kBoolean: v.bytes = bytesOf(s->read_boolean(ev)); break;
    case kChar: v.bytes = bytesOf(s->read_char(ev)); break;
    case kOctet: v.bytes = bytesOf(s->read_octet(ev)); break;
    case kString: {
        char *text = s->read_string(ev);
        v.null = text == nullptr;
        if (text != nullptr) {
            size_t length = std::strlen(text);
            check(length <= blockSize);
            v.bytes.assign(text, text + length);
            VEQFree(text);
        }
        break;
    }
    case kBytes: {
        long length = -1;
        octet *bytes = s->read_bytes(ev, &length);
        check(length >= 0 && static_cast<size_t>(length) <= blockSize);
        check((bytes == nullptr) == (length == 0) || ev->_major != NO_EXCEPTION);
        if (bytes != nullptr)
            v.bytes.assign(bytes, bytes + length);
        VEQFree(bytes);
        break;
    }
    default: return false;
    }
    return !failed(ev);
}

// Strings with a NUL inside cannot be written back whole: they end there.
void writeValue(veqStream_MemoryStreamIO *s, Environment *ev, const Value &v) {
    auto as = [&](auto value) {
        std::memcpy(&value, v.bytes.data(), sizeof value);
        return value;
    };
    switch (v.op) {
    case kShort: s->write_short(ev, as(short())); break;
    case kUShort: s->write_unsigned_short(ev, as((unsigned short)0)); break;
    case kLong: s->write_long(ev, as(long())); break;
    case kULong: s->write_unsigned_long(ev, as((unsigned long)0)); break;
    case kFloat: s->write_float(ev, as(float())); break;
    case kDouble: s->write_double(ev, as(double())); break;
    case kBoolean: s->write_boolean(ev, as(boolean())); break;
    case kChar: s->write_char(ev, as(char())); break;
    case kOctet: s->write_octet(ev, as(octet())); break;
    case kString: {
        std::string text(v.bytes.begin(), v.bytes.end());
        s->write_string(ev, v.null ? nullptr : text.data());
        break;
    }
    case kBytes: s->write_bytes(ev, const_cast<octet *>(v.bytes.data()), static_cast<long>(v.bytes.size())); break;
    default: break;
    }
    check(!failed(ev));
}

template <typename T>
bool nan(const Value &v) {
    T value;
    std::memcpy(&value, v.bytes.data(), sizeof value);
    return std::isnan(value);
}

// Equal, but for NaNs (a signalling one may come back quiet) and strings,
// which end at a NUL.
bool same(const Value &a, const Value &b) {
    if ((a.op == kFloat && nan<float>(a)) || (a.op == kDouble && nan<double>(a)))
        return a.op == kFloat ? nan<float>(b) : nan<double>(b);
    if (a.op == kString) {
        std::vector<octet> cut(a.bytes.begin(), std::find(a.bytes.begin(), a.bytes.end(), 0));
        return a.null == b.null && cut == b.bytes;
    }
    return a.bytes == b.bytes;
}

void load(veqStream_MemoryStreamIO *s, Environment *ev, const uint8_t *block, size_t size) {
    std::vector<octet> copy(block, block + size);
    _IDL_SEQUENCE_octet sequence = {size, size, copy.empty() ? nullptr : copy.data()};
    s->set_buffer(ev, &sequence);
    failed(ev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    size_t count = std::min<size_t>(data[0] % 64, size - 1);
    const uint8_t *choices = data + 1;
    const uint8_t *block = choices + count;
    size_t blockSize = size - 1 - count;

    Environment ev{};
    auto *stream = new veqStream_MemoryStreamIO();
    load(stream, &ev, block, blockSize);
    std::vector<Value> values;
    for (size_t i = 0; i < count; ++i) {
        auto op = static_cast<Op>(choices[i] % kOps);
        Value v;
        switch (op) {
        case kTransfer: {
            octet target[64];
            long elementSize = 1 + (choices[i] >> 4) % 8;
            long elements = 1 + (choices[i] >> 7) * 7;
            stream->transfer_out(&ev, target, elementSize, elements, 1 + (choices[i] >> 5) % 4);
            failed(&ev);
            break;
        }
        case kBuffer: {
            _IDL_SEQUENCE_octet copy = stream->get_buffer(&ev);
            if (!failed(&ev))
                check(copy._length <= std::max<size_t>(blockSize, 64 * 16));
            VEQFree(copy._buffer);
            break;
        }
        case kWrite:
            stream->write_long(&ev, choices[i]);
            check(!failed(&ev));
            break;
        case kReset:
            stream->reset(&ev);
            check(!failed(&ev));
            break;
        case kReload: load(stream, &ev, block, blockSize); break;
        default:
            if (readValue(stream, &ev, op, std::max<size_t>(blockSize, 64 * 16), v))
                values.push_back(std::move(v));
            break;
        }
    }
    delete stream;

    auto *copy = new veqStream_MemoryStreamIO();
    for (const Value &v : values)
        writeValue(copy, &ev, v);
    for (const Value &v : values) {
        Value back;
        check(readValue(copy, &ev, v.op, SIZE_MAX, back));
        check(same(v, back));
    }
    delete copy;
    return 0;
}
