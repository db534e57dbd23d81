// veqStream::MemoryStreamIO, a stream kept in one growable block: a header
// with the writer's byte order and code page, then the values one after the
// other in the writer's order, without padding. Every length and size is
// checked against the bytes there are before anything is copied or
// allocated, so a block from elsewhere can be read safely.
#define VEQ_SourceUnit "memstrm"
#define veqStream_MemoryStreamIO_Class_Source
#include "veqstrm.xih"

#include "report.h"
#include "veqestrm.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

using Data = veqStream_MemoryStreamIOData;

enum Mode : long { kIdle = 1, kWriting = 2, kReading = 3 };

constexpr long kFirstBlock = 100;
constexpr long kGrowthStep = 1000;

// The header: "MS", the byte-order letter, ".", the code page in five digits.
constexpr long kHeaderLength = 9;
constexpr long kOrderOffset = 2;
constexpr long kCodePageOffset = 4;
constexpr long kCodePageLength = 5;
// A reader also takes a longer header, marked by this byte at the code
// page's place; the bytes in it are not looked at.
constexpr octet kLongHeaderMark = 2;
constexpr long kLongHeaderLength = 13;
constexpr char kLocalCodePage[] = "00850";

constexpr long kLongSize = 4; // a long travels as 4 bytes

struct Header {
    char bytes[kHeaderLength + 1]; // with its NUL, which the first value overwrites
};

char hostOrderLetter() {
    const unsigned char probe[4] = {0, 0, 0, 1};
    int32_t value;
    std::memcpy(&value, probe, sizeof value);
    return value == 1 ? 'B' : 'L';
}

const char kHostOrder = hostOrderLetter();

// Built once per process.
const Header &writerHeader() {
    static const Header header = [] {
        Header h{};
        h.bytes[0] = 'M';
        h.bytes[1] = 'S';
        h.bytes[kOrderOffset] = kHostOrder;
        h.bytes[3] = '.';
        std::memcpy(h.bytes + kCodePageOffset, kLocalCodePage, kCodePageLength);
        return h;
    }();
    return header;
}

// Numbers written on a host of the other order come back reversed; a letter
// that names neither order is taken as this host's.
bool needsReversal(char streamOrder) {
    return (streamOrder == 'B' && kHostOrder == 'L') || (streamOrder == 'L' && kHostOrder == 'B');
}

// Characters pass from the writer's code page to this host's. No table is
// defined between code pages, so they are copied.
void convertCodePage(const char * /*from*/, const char * /*to*/, octet *target, const octet *source, long count) {
    std::memcpy(target, source, static_cast<size_t>(count));
}

// size x count in bytes, or -1 when either is negative or the product does
// not fit.
long transferBytes(long size, long count) {
    long bytes;
    if (size < 0 || count < 0 || __builtin_mul_overflow(size, count, &bytes))
        return -1;
    return bytes;
}

long remaining(const Data &d) {
    return d.position < d.capacity ? d.capacity - d.position : 0;
}

bool badTransfer(Environment *ev, const void *data, long bytes) {
    if (bytes >= 0 && (data != nullptr || bytes == 0))
        return false;
    STREAM_RAISE(ev, VEQSTREAM_BAD_BUFFER_PARAMETER);
    return true;
}

// Room for needed bytes after the position: a first block of 100 bytes,
// then steps of 1000 for small needs and exactly the need for a large one.
// On failure the block, capacity and position stay as they were.
bool makeRoom(Data &d, Environment *ev, long needed) {
    if (needed < 0) {
        STREAM_RAISE(ev, VEQSTREAM_BAD_BUFFER_PARAMETER);
        return false;
    }
    if (d.capacity == 0) {
        void *block = VEQMalloc(kFirstBlock);
        if (block == nullptr) {
            STREAM_RAISE(ev, VEQSTREAM_GENERAL);
            return false;
        }
        VEQFree(d.buffer);
        d.buffer = static_cast<octet *>(block);
        d.capacity = kFirstBlock;
    }
    if (needed > LONG_MAX - d.position) {
        STREAM_RAISE(ev, VEQSTREAM_GENERAL);
        return false;
    }
    if (d.capacity >= d.position + needed)
        return true;
    long capacity = needed < kGrowthStep ? d.capacity + kGrowthStep : d.position + needed;
    void *grown = VEQRealloc(d.buffer, static_cast<size_t>(capacity));
    if (grown == nullptr) {
        STREAM_RAISE(ev, VEQSTREAM_GENERAL);
        return false;
    }
    d.buffer = static_cast<octet *>(grown);
    d.capacity = capacity;
    return true;
}

// The work of transfer_in, shared with the typed writes, for checked sizes:
// the header first when the stream is new, then the bytes.
void append(veqStream_MemoryStreamIO *self, Environment *ev, const void *data, long bytes) {
    Data &d = *veqStream_MemoryStreamIOGetData(self);
    if (d.mode == kWriting && d.position > 0 && bytes <= d.capacity - d.position) {
        if (bytes > 0)
            std::memcpy(d.buffer + d.position, data, static_cast<size_t>(bytes));
        d.position += bytes;
        return;
    }
    if (d.mode == kReading) {
        self->reset(ev);
        if (streamFailed(ev))
            return;
    }
    d.mode = kWriting;
    if (d.position == 0) {
        if (!makeRoom(d, ev, kHeaderLength + 1))
            return;
        std::memcpy(d.buffer, writerHeader().bytes, kHeaderLength + 1);
        d.position = kHeaderLength;
    }
    if (!makeRoom(d, ev, bytes) || bytes == 0)
        return;
    std::memcpy(d.buffer + d.position, data, static_cast<size_t>(bytes));
    d.position += bytes;
}

// The work of transfer_out, shared with the typed reads, for checked sizes.
void take(veqStream_MemoryStreamIO *self, Environment *ev, void *data, long size, long count, long kind) {
    Data &d = *veqStream_MemoryStreamIOGetData(self);
    if (d.mode == kWriting) {
        self->reset(ev);
        if (streamFailed(ev))
            return;
    }
    d.mode = kReading;
    if (d.buffer == nullptr) {
        STREAM_RAISE(ev, VEQSTREAM_READ_FROM_EMPTY_STREAM);
        return;
    }
    if (d.position == 0) {
        bool longHeader = d.capacity > kCodePageOffset && d.buffer[kCodePageOffset] == kLongHeaderMark;
        d.position = longHeader ? kLongHeaderLength : kHeaderLength;
    }
    long bytes = size * count;
    if (bytes > remaining(d)) {
        STREAM_RAISE(ev, VEQSTREAM_READ_PASSED_END_OF_STREAM);
        return;
    }
    if (bytes == 0)
        return;
    // Past the checks the data holds a whole header.
    auto *target = static_cast<octet *>(data);
    const octet *source = d.buffer + d.position;
    if (kind == VEQSTREAM_KIND_CHAR) {
        convertCodePage(reinterpret_cast<const char *>(d.buffer + kCodePageOffset), kLocalCodePage, target, source,
                        bytes);
    } else {
        std::memcpy(target, source, static_cast<size_t>(bytes));
        bool number = kind == VEQSTREAM_KIND_INTEGER || kind == VEQSTREAM_KIND_FLOAT;
        if (number && size > 1 && needsReversal(static_cast<char>(d.buffer[kOrderOffset])))
            for (long i = 0; i < count; ++i)
                std::reverse(target + i * size, target + (i + 1) * size);
    }
    d.position += bytes;
}

_IDL_SEQUENCE_octet emptySequence() {
    _IDL_SEQUENCE_octet none = {0, 0, nullptr};
    return none;
}

} // namespace

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOveqInit(veqStream_MemoryStreamIO *veqSelf)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "veqInit");
    Data *d = veqStream_MemoryStreamIOGetData(veqSelf);
    d->buffer = nullptr;
    d->capacity = 0;
    d->position = 0;
    d->mode = kIdle;
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOveqUninit(veqStream_MemoryStreamIO *veqSelf)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "veqUninit");
    Data *d = veqStream_MemoryStreamIOGetData(veqSelf);
    VEQFree(d->buffer);
    d->buffer = nullptr;
    d->capacity = d->position = 0;
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOcheck_size(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                          long needed)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "check_size");
    makeRoom(*veqStream_MemoryStreamIOGetData(veqSelf), ev, needed);
}

// Appends size x count bytes, after the header when the stream is new.
// Bad sizes are refused before the stream is touched; the kind is not used.
VEQ_Scope void VEQLINK veqStream_MemoryStreamIOtransfer_in(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                           void *data, long size, long count, long)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "transfer_in");
    ev = streamEnv(ev);
    long bytes = transferBytes(size, count);
    if (!badTransfer(ev, data, bytes))
        append(veqSelf, ev, data, bytes);
}

// Reads count elements of size bytes into data: characters through the
// code-page step, integers and floating values in this host's order. The
// whole transfer must lie inside the data, else nothing is read.
VEQ_Scope void VEQLINK veqStream_MemoryStreamIOtransfer_out(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                            void *data, long size, long count, long kind)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "transfer_out");
    ev = streamEnv(ev);
    long bytes = transferBytes(size, count);
    if (!badTransfer(ev, data, bytes))
        take(veqSelf, ev, data, size, count, kind);
}

// Ends the current direction: a written stream keeps exactly what was
// written, so it can be read back at once.
VEQ_Scope void VEQLINK veqStream_MemoryStreamIOreset(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "reset");
    Data *d = veqStream_MemoryStreamIOGetData(veqSelf);
    if (d->mode == kWriting) {
        if (d->position == 0) {
            VEQFree(d->buffer);
            d->buffer = nullptr;
        } else if (void *fitted = VEQRealloc(d->buffer, static_cast<size_t>(d->position))) {
            d->buffer = static_cast<octet *>(fitted);
        }
        d->capacity = d->position;
    }
    d->mode = kIdle;
    d->position = 0;
    veqStream_MemoryStreamIO_parent_veqStream_StreamIO_reset(veqSelf, ev);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOclear_buffer(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "clear_buffer");
    Data *d = veqStream_MemoryStreamIOGetData(veqSelf);
    VEQFree(d->buffer);
    d->buffer = nullptr;
    d->capacity = 0;
    d->position = 0;
    d->mode = kIdle;
    veqSelf->reset(ev);
}

// Loads a copy of a stream's bytes for reading. Only "MS" is tested here;
// the order and the code page are looked at as values are read.
VEQ_Scope void VEQLINK veqStream_MemoryStreamIOset_buffer(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                          _IDL_SEQUENCE_octet *buffer)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "set_buffer");
    ev = streamEnv(ev);
    long length = buffer != nullptr ? static_cast<long>(buffer->_length) : -1;
    bool bad = length < 0 || (length > 0 && buffer->_buffer == nullptr) ||
               (length > 0 && (length < 2 || buffer->_buffer[0] != 'M' || buffer->_buffer[1] != 'S'));
    if (bad) {
        STREAM_RAISE(ev, VEQSTREAM_BAD_BUFFER_PARAMETER);
        return;
    }
    // The copy is made first, so that a stream without memory for it keeps
    // what it held.
    octet *copy = nullptr;
    if (length > 0) {
        copy = static_cast<octet *>(VEQMalloc(static_cast<size_t>(length)));
        if (copy == nullptr) {
            STREAM_RAISE(ev, VEQSTREAM_GENERAL);
            return;
        }
        std::memcpy(copy, buffer->_buffer, static_cast<size_t>(length));
    }
    veqSelf->clear_buffer(ev);
    if (streamFailed(ev)) {
        VEQFree(copy);
        return;
    }
    Data *d = veqStream_MemoryStreamIOGetData(veqSelf);
    VEQFree(d->buffer);
    d->buffer = copy;
    d->capacity = length;
}

// A copy of the stream's bytes, header included; the caller frees it.
VEQ_Scope _IDL_SEQUENCE_octet VEQLINK veqStream_MemoryStreamIOget_buffer(veqStream_MemoryStreamIO *veqSelf,
                                                                         Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "get_buffer");
    const Data *d = veqStream_MemoryStreamIOGetData(veqSelf);
    long length = d->mode == kWriting ? d->position : d->capacity;
    if (length == 0 || d->buffer == nullptr)
        return emptySequence();
    auto *copy = static_cast<octet *>(VEQMalloc(static_cast<size_t>(length)));
    if (copy == nullptr) {
        STREAM_RAISE(ev, VEQSTREAM_GENERAL);
        return emptySequence();
    }
    std::memcpy(copy, d->buffer, static_cast<size_t>(length));
    _IDL_SEQUENCE_octet result = {static_cast<unsigned long>(length), static_cast<unsigned long>(length), copy};
    return result;
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_bytes(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                           octet *buffer, long length)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_bytes");
    ev = streamEnv(ev);
    if (length < 0 || length > INT32_MAX || (length > 0 && buffer == nullptr)) {
        STREAM_RAISE(ev, VEQSTREAM_BAD_BUFFER_PARAMETER);
        return;
    }
    Data *d = veqStream_MemoryStreamIOGetData(veqSelf);
    int32_t stored = static_cast<int32_t>(length);
    append(veqSelf, ev, &stored, kLongSize);
    if (streamFailed(ev))
        return;
    // A length without its bytes would spoil the stream: taken back.
    long lengthAt = d->position - kLongSize;
    append(veqSelf, ev, buffer, length);
    if (streamFailed(ev))
        d->position = lengthAt;
}

// The length, then a block of that many bytes that the caller frees (also
// when reading the bytes failed). A length that is negative or longer than
// the bytes that remain is refused before anything is allocated, and the
// out-argument is then 0.
VEQ_Scope octet *VEQLINK veqStream_MemoryStreamIOread_bytes(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                            long *length)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_bytes");
    ev = streamEnv(ev);
    long ignored;
    if (length == nullptr)
        length = &ignored;
    int32_t stored = 0;
    take(veqSelf, ev, &stored, kLongSize, 1, VEQSTREAM_KIND_INTEGER);
    *length = stored;
    if (streamFailed(ev) || stored == 0)
        return nullptr;
    if (stored < 0 || stored > remaining(*veqStream_MemoryStreamIOGetData(veqSelf))) {
        *length = 0;
        STREAM_RAISE(ev, VEQSTREAM_READ_PASSED_END_OF_STREAM);
        return nullptr;
    }
    auto *block = static_cast<octet *>(VEQMalloc(static_cast<size_t>(stored)));
    if (block == nullptr) {
        STREAM_RAISE(ev, VEQSTREAM_GENERAL);
        return nullptr;
    }
    take(veqSelf, ev, block, stored, 1, VEQSTREAM_KIND_RAW);
    return block;
}

// ---- Typed values: each one transfer of its size and kind ------------------

namespace {

template <typename T>
void writeValue(veqStream_MemoryStreamIO *self, Environment *ev, T value) {
    append(self, streamEnv(ev), &value, sizeof value);
}

// After an exception the value is meaningless (zero here).
template <typename T>
T readValue(veqStream_MemoryStreamIO *self, Environment *ev, long kind) {
    T value{};
    take(self, streamEnv(ev), &value, sizeof value, 1, kind);
    return value;
}

} // namespace

VEQ_Scope short VEQLINK veqStream_MemoryStreamIOread_short(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_short");
    return readValue<int16_t>(veqSelf, ev, VEQSTREAM_KIND_INTEGER);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_short(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                           short item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_short");
    writeValue<int16_t>(veqSelf, ev, item);
}

// A long travels as 4 bytes: it is written cut to 32 bits and read back
// sign-extended.
VEQ_Scope long VEQLINK veqStream_MemoryStreamIOread_long(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_long");
    return readValue<int32_t>(veqSelf, ev, VEQSTREAM_KIND_INTEGER);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_long(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                          long item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_long");
    writeValue<int32_t>(veqSelf, ev, static_cast<int32_t>(item));
}

VEQ_Scope unsigned short VEQLINK veqStream_MemoryStreamIOread_unsigned_short(veqStream_MemoryStreamIO *veqSelf,
                                                                              Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_unsigned_short");
    return readValue<uint16_t>(veqSelf, ev, VEQSTREAM_KIND_INTEGER);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_unsigned_short(veqStream_MemoryStreamIO *veqSelf,
                                                                    Environment *ev, unsigned short item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_unsigned_short");
    writeValue<uint16_t>(veqSelf, ev, item);
}

// Cut to 32 bits when written, zero-extended when read.
VEQ_Scope unsigned long VEQLINK veqStream_MemoryStreamIOread_unsigned_long(veqStream_MemoryStreamIO *veqSelf,
                                                                            Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_unsigned_long");
    return readValue<uint32_t>(veqSelf, ev, VEQSTREAM_KIND_INTEGER);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_unsigned_long(veqStream_MemoryStreamIO *veqSelf,
                                                                   Environment *ev, unsigned long item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_unsigned_long");
    writeValue<uint32_t>(veqSelf, ev, static_cast<uint32_t>(item));
}

VEQ_Scope float VEQLINK veqStream_MemoryStreamIOread_float(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_float");
    return readValue<float>(veqSelf, ev, VEQSTREAM_KIND_FLOAT);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_float(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                           float item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_float");
    writeValue<float>(veqSelf, ev, item);
}

VEQ_Scope double VEQLINK veqStream_MemoryStreamIOread_double(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_double");
    return readValue<double>(veqSelf, ev, VEQSTREAM_KIND_FLOAT);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_double(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                            double item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_double");
    writeValue<double>(veqSelf, ev, item);
}

VEQ_Scope boolean VEQLINK veqStream_MemoryStreamIOread_boolean(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_boolean");
    return readValue<boolean>(veqSelf, ev, VEQSTREAM_KIND_RAW);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_boolean(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                             boolean item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_boolean");
    writeValue<boolean>(veqSelf, ev, item);
}

VEQ_Scope char VEQLINK veqStream_MemoryStreamIOread_char(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_char");
    return readValue<char>(veqSelf, ev, VEQSTREAM_KIND_CHAR);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_char(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                          char item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_char");
    writeValue<char>(veqSelf, ev, item);
}

VEQ_Scope octet VEQLINK veqStream_MemoryStreamIOread_octet(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_octet");
    return readValue<octet>(veqSelf, ev, VEQSTREAM_KIND_RAW);
}

VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_octet(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                           octet item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_octet");
    writeValue<octet>(veqSelf, ev, item);
}

// The length (-1 for NULL), then the characters without their NUL.
VEQ_Scope void VEQLINK veqStream_MemoryStreamIOwrite_string(veqStream_MemoryStreamIO *veqSelf, Environment *ev,
                                                            string item)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "write_string");
    ev = streamEnv(ev);
    size_t length = item != nullptr ? std::strlen(item) : 0;
    if (length > INT32_MAX) {
        STREAM_RAISE(ev, VEQSTREAM_BAD_BUFFER_PARAMETER);
        return;
    }
    Data *d = veqStream_MemoryStreamIOGetData(veqSelf);
    int32_t stored = item != nullptr ? static_cast<int32_t>(length) : -1;
    append(veqSelf, ev, &stored, kLongSize);
    if (streamFailed(ev) || stored <= 0)
        return;
    long lengthAt = d->position - kLongSize;
    append(veqSelf, ev, item, stored);
    if (streamFailed(ev))
        d->position = lengthAt;
}

// NULL for a stored -1 and after any failure. A length that is negative or
// longer than the bytes that remain is refused before anything is
// allocated; the block is freed when reading the characters fails.
VEQ_Scope string VEQLINK veqStream_MemoryStreamIOread_string(veqStream_MemoryStreamIO *veqSelf, Environment *ev)
{
    veqStream_MemoryStreamIOMethodDebug("veqStream_MemoryStreamIO", "read_string");
    ev = streamEnv(ev);
    int32_t stored = 0;
    take(veqSelf, ev, &stored, kLongSize, 1, VEQSTREAM_KIND_INTEGER);
    if (streamFailed(ev) || stored == -1)
        return nullptr;
    if (stored < 0 || stored > remaining(*veqStream_MemoryStreamIOGetData(veqSelf))) {
        STREAM_RAISE(ev, VEQSTREAM_READ_PASSED_END_OF_STREAM);
        return nullptr;
    }
    auto *text = static_cast<char *>(VEQMalloc(static_cast<size_t>(stored) + 1));
    if (text == nullptr) {
        STREAM_RAISE(ev, VEQSTREAM_GENERAL);
        return nullptr;
    }
    if (stored > 0) {
        take(veqSelf, ev, text, stored, 1, VEQSTREAM_KIND_CHAR);
        if (streamFailed(ev)) {
            VEQFree(text);
            return nullptr;
        }
    }
    text[stored] = '\0';
    return text;
}
