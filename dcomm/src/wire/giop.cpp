// The wire format of remote calls: message headers, message bodies, object
// references and IIOP profile bodies. Every length that a reader takes from
// the wire is checked against its limit first and then read in bounded
// chunks, so a claimed length that the message does not hold fails on the
// missing bytes before any block of that size is taken.
#define VEQ_SourceUnit "giop"
#include "giop.h"

#include "chunked.h"
#include "encap.h"
#include "streamholds.h"
#include "veqd.h"
#include "veqdcomm.h"
#include "vequexcp.h"
#include "raise.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The largest value a four-byte wire field holds; a length or number above it cannot go out whole,
// so the writers refuse it with MARSHAL and the direct layouts fall back to them.
constexpr unsigned long kWireMax = 0xFFFFFFFFul;
// The byte-order octet for little-endian data; a header's byte 6 or a profile body's first byte
// with any other value makes the words be swapped.
constexpr octet kLittleEndian = 1;

// Takes length + extra bytes from VEQMalloc and copies length bytes from bytes; the extra bytes
// are left for the caller to fill (a terminator, an appended key). The caller owns the block and
// frees it with VEQFree; on failure NO_MEMORY is raised and null answered.
octet *copyBlock(Environment *ev, const void *bytes, unsigned long length, unsigned long extra = 0) {
    auto *block = static_cast<octet *>(VEQMalloc(length + extra));
    if (block == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    if (length != 0)
        std::memcpy(block, bytes, length);
    return block;
}

// --- writing -------------------------------------------------------------

struct Writer {
    // The stream each field goes to; giopMarshalProfileBody also puts an encapsulation here. Every
    // method writes one field and answers whether ev is still clear, so callers chain them with &&
    // and stop at the first failure.
    GiopStream *s;
    Environment *ev;

    // Success is judged from ev, not from the stream call, which answers nothing.
    bool ulong(unsigned long value) {
        s->write_unsigned_long(ev, value);
        return !failed(ev);
    }
    bool slong(long value) {
        s->write_long(ev, value);
        return !failed(ev);
    }
    bool flag(boolean value) {
        s->write_boolean(ev, value);
        return !failed(ev);
    }
    // A length the four-byte field cannot hold would go out cut short and
    // misframe everything after it.
    bool length(unsigned long count) {
        // Where unsigned long is eight bytes, 0x100000000 would go out as 0 and the reader would
        // then take the sequence's bytes as the following fields.
        if (count > kWireMax) {
            DCOMM_RAISE(ev, "MARSHAL", kBadData);
            return false;
        }
        return ulong(count);
    }
    // A null buffer goes out as an empty sequence whatever _length says: the length word, then the
    // raw bytes with no padding.
    bool octets(const _IDL_SEQUENCE_octet &seq) {
        unsigned long count = seq._buffer != nullptr ? seq._length : 0;
        if (!length(count))
            return false;
        s->write_octets(ev, seq._buffer, count);
        return !failed(ev);
    }
    // A null string goes out as "" (length 1, one zero byte). The count includes the terminator:
    // "abc" goes out as length 4 and four chars, which write_chars may carry across a code page.
    bool text(const char *value) {
        const char *t = value != nullptr ? value : "";
        unsigned long count = std::strlen(t) + 1;
        if (!length(count))
            return false;
        s->write_chars(ev, const_cast<char *>(t), count);
        return !failed(ev);
    }
    // The tag word, then the profile data as an octet sequence.
    bool profile(const TaggedProfile &p) { return ulong(p.tag) && octets(p.profile_data); }
    // A null buffer gives a count of 0; each profile is written in turn, stopping at the first
    // that fails.
    bool profiles(const TaggedProfileList &list) {
        unsigned long count = list._buffer != nullptr ? list._length : 0;
        if (!length(count))
            return false;
        for (unsigned long i = 0; i < count; ++i)
            if (!profile(list._buffer[i]))
                return false;
        return true;
    }
    // The type id as text, then the profile list, the same order Reader::ior reads them in.
    bool ior(const IOR &value) { return text(value.type_id) && profiles(value.profiles); }
};

// --- reading -------------------------------------------------------------

struct Reader {
    // The stream each field is read from. Each method sets its output and answers whether ev is
    // still clear, so a caller chains them with && and frees what was kept when one fails.
    GiopStream *s;
    Environment *ev;

    // value is set from the stream even on failure; only the answer says whether it holds a field.
    bool ulong(unsigned long &value) {
        value = s->read_unsigned_long(ev);
        return !failed(ev);
    }
    bool slong(long &value) {
        value = s->read_long(ev);
        return !failed(ev);
    }
    // Any nonzero octet reads as TRUE.
    bool flag(boolean &value) {
        value = s->read_boolean(ev) != 0 ? TRUE : FALSE;
        return !failed(ev);
    }
    // For fields that name one of a few values: a value above highest is MARSHAL, e.g. a
    // completion status of 3 when highest is 2.
    bool upTo(unsigned long &value, unsigned long highest) {
        if (!ulong(value))
            return false;
        if (value > highest) {
            DCOMM_RAISE(ev, "MARSHAL", kBadData);
            return false;
        }
        return true;
    }
    // A length over the limit is refused before anything is read for it.
    bool limited(unsigned long &length, unsigned long limit) {
        // The length word is read; on a stream failure its error stays in ev.
        if (!ulong(length))
            return false;
        // The refusal is NO_RESOURCES with the memory minor code, raised before any byte of the
        // field is read.
        if (length > limit) {
            DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
            return false;
        }
        return true;
    }
    // A field within its limit goes into buffer, which holds limit bytes.
    bool into(octet *buffer, unsigned long &length, unsigned long limit) {
        // The caller's buffer must hold limit bytes; a length of 0 reads nothing.
        if (!limited(length, limit))
            return false;
        if (length != 0)
            s->read_octets(ev, buffer, length);
        return !failed(ev);
    }
    // An octet sequence read past a chunk at a time, none of it kept.
    bool skipOctets() {
        // No limit is applied, since nothing is kept: a claimed length larger than the message
        // fails when the stream runs out, at most 1024 bytes at a time being held.
        unsigned long length;
        if (!ulong(length))
            return false;
        octet chunk[1024];
        while (length > 0) {
            unsigned long step = std::min<unsigned long>(length, sizeof chunk);
            s->read_octets(ev, chunk, step);
            if (failed(ev))
                return false;
            length -= step;
        }
        return true;
    }
    // A short sequence (a principal, most contexts) is read on the stack;
    // a longer one a chunk at a time, so that what the length announces is
    // held only as its bytes arrive.
    bool octets(_IDL_SEQUENCE_octet &seq, unsigned long limit = ULONG_MAX) {
        // The sequence is emptied first, so every failure below leaves it empty with nothing to
        // free.
        seq = {0, 0, nullptr};
        unsigned long length;
        if (!limited(length, limit))
            return false;
        if (length == 0)
            return true;
        // Up to 64 bytes are read onto the stack; a length of 10 stays here, a length of 5000 goes
        // through readChunked, whose vector grows only as chunks arrive.
        octet shortField[64];
        std::vector<octet> bytes;
        const octet *read = shortField;
        if (length <= sizeof shortField) {
            s->read_octets(ev, shortField, length);
            if (failed(ev))
                return false;
        } else if (dcomm::readChunked(s, ev, length, bytes, &GiopStream::read_octets)) {
            read = bytes.data();
        } else {
            return false;
        }
        // Either way the bytes are copied once more into a VEQMalloc block the caller owns, since
        // neither the stack array nor the vector outlives the call.
        octet *block = copyBlock(ev, read, length);
        if (block == nullptr)
            return false;
        seq = {length, length, block};
        return true;
    }
    // The text ends after the bytes read, so a length that leaves out the
    // zero byte, or a length of 0, still gives a terminated string.
    bool text(string &value, unsigned long limit = ULONG_MAX) {
        // Cleared first, so a failure leaves null.
        value = nullptr;
        unsigned long length;
        std::vector<octet> bytes;
        // The chars come in through read_chars, in chunks, so they may be carried across a code
        // page as the writer's write_chars did.
        if (!limited(length, limit) || !dcomm::readChunked(s, ev, length, bytes, &GiopStream::read_chars))
            return false;
        // One byte past the read ones holds the terminator: a length of 0 gives a one-byte block
        // holding "", and "ab" sent with its zero (length 3) gives a four-byte block "ab\0\0".
        octet *block = copyBlock(ev, bytes.data(), length, 1);
        if (block == nullptr)
            return false;
        block[length] = 0;
        value = reinterpret_cast<string>(block);
        return true;
    }
    bool profile(TaggedProfile &p) {
        // The record is cleared, so body and any field the read does not reach stay null for
        // giopFreeTaggedProfile.
        p = {};
        return ulong(p.tag) && octets(p.profile_data);
    }
    // Entries are gathered as they arrive: a count larger than the message
    // holds fails on the missing entries, not on a block sized by it.
    bool profiles(TaggedProfileList &list, unsigned long limit) {
        // Emptied first; a count of 0 answers this empty list with a null buffer.
        list = {0, 0, nullptr};
        unsigned long count;
        if (!ulong(count))
            return false;
        // A count over the caller's limit is refused before any entry is read.
        if (count > limit) {
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            return false;
        }
        std::vector<TaggedProfile> read;
        // Frees every profile gathered so far and answers false, so a failure midway leaks none of
        // them.
        auto drop = [&read] {
            for (TaggedProfile &p : read)
                giopFreeTaggedProfile(&p);
            return false;
        };
        for (unsigned long i = 0; i < count; ++i) {
            TaggedProfile p;
            if (!profile(p))
                return drop();
            // The record is copied into the vector with the blocks it points to; from here the
            // vector's copy owns them.
            read.push_back(p);
        }
        if (count == 0)
            return true;
        // The gathered records are copied bytewise into one VEQMalloc block that takes over their
        // blocks, and the vector is dropped without freeing them; if the block cannot be had, drop
        // frees them instead.
        auto *block = reinterpret_cast<TaggedProfile *>(copyBlock(ev, read.data(), count * sizeof(TaggedProfile)));
        if (block == nullptr)
            return drop();
        list = {count, count, block};
        return true;
    }
    bool ior(IOR &value, unsigned long limit) {
        // Cleared first, so giopFreeIOR below frees only what the reads filled. The type id has no
        // limit; only the profile count does.
        value = {};
        if (text(value.type_id) && profiles(value.profiles, limit))
            return true;
        giopFreeIOR(&value);
        return false;
    }
};

// The service contexts of a Request. A list over the limit, or one whose
// entries cannot be kept, is read past all the same so that the request id
// and the response flag behind it can still be answered: the refusal goes
// to refusal, ev is for what makes the message unreadable.
bool requestContexts(Reader &r, ServiceContextList *list, Environment *refusal) {
    *list = {0, 0, nullptr};
    // The count is read through ev: a failure here makes the whole message unreadable.
    unsigned long count;
    if (!r.ulong(count))
        return false;
    ServiceContext *entries = nullptr;
    // A count over GIOP_MAX_CONTEXTS, or an array that cannot be had, raises into refusal but not
    // ev; the entries are still walked below. VEQCalloc zeroes the array, so freeing a partly
    // filled one frees only what was read.
    if (count > GIOP_MAX_CONTEXTS ||
        (count > 0 && (entries = static_cast<ServiceContext *>(VEQCalloc(count, sizeof(ServiceContext)))) == nullptr))
        DCOMM_RAISE(refusal, "NO_RESOURCES", kNoMemory);
    // The list takes the array at once, so giopFreeServiceContexts below releases the entries
    // filled before a failure.
    if (entries != nullptr)
        *list = {count, count, entries};
    bool ok = true;
    // Each entry's id is read either way; when no array is kept the data is skipped, so a count of
    // 1000 still leaves the stream at the request id behind the list.
    for (unsigned long i = 0; ok && i < count; ++i) {
        unsigned long id;
        if (!r.ulong(id)) {
            ok = false;
        } else if (entries == nullptr) {
            ok = r.skipOctets();
        } else {
            entries[i].context_id = id;
            ok = r.octets(entries[i].context_data);
        }
    }
    // On either kind of failure nothing is kept; the answer speaks only of whether the stream
    // could be read.
    if (!ok || failed(refusal))
        giopFreeServiceContexts(list);
    return ok;
}

// A principal that cannot be kept is a shortage of memory, whatever minor
// code of one the stream raised.
bool requestPrincipal(Reader &r, _IDL_SEQUENCE_octet &principal) {
    // The principal has no limit of its own; only its bytes and their copy can fail.
    if (r.octets(principal))
        return true;
    // veqExceptionValue gives the raised system exception's body, whose minor code is tested here.
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(r.ev));
    if (r.ev->_major == SYSTEM_EXCEPTION && value != nullptr && value->minor == kNoMemory) {
        // The raised exception is replaced, e.g. a NO_RESOURCES carrying the memory minor code
        // becomes NO_MEMORY with that same code.
        veqExceptionFree(r.ev);
        DCOMM_RAISE(r.ev, "NO_MEMORY", kNoMemory);
    }
    return false;
}

// Clears a record that a reader failed to fill, after freeing what it
// already holds.
template <typename Record, typename Free> boolean finish(bool ok, Record *record, Free release) {
    // On success the record is left as the reader filled it.
    if (ok)
        return TRUE;
    // release frees the record's blocks, then the record is zeroed, so a caller never sees a
    // pointer it must not free.
    release(record);
    *record = {};
    return FALSE;
}

// The release for records that own no memory (a request id, a count, a string that stays null on
// failure); finish still zeroes them.
void noContents(void *) {}

void putLittle32(octet *at, uint32_t value) {
    // Byte i gets bits 8i to 8i+7 whatever the host's order: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        at[i] = octet(value >> (8 * i));
}

uint32_t getLittle32(const octet *at) {
    // The inverse of putLittle32: 78 56 34 12 reads back as 0x12345678.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

unsigned long alignUp(unsigned long pos, unsigned long size) {
    // Rounds pos up to a multiple of size, which must be nonzero: alignUp(5, 4) is 8, alignUp(8,
    // 4) stays 8.
    return (pos + size - 1) / size * size;
}

// A request header laid out twice by one walk: first measured from the
// buffer's offset, then stored at it. Longs align on the offset, as the
// CDR buffer's writes do, their padding cleared; values are little-endian,
// as the buffer writes them.
struct MeasureHeader {
    // The running position, started at the buffer's offset so that padding falls as it will in the
    // store; its end minus that start is the room needed.
    unsigned long at;
    // Padding, then the word: a position of 5 becomes 12.
    void ulong(unsigned long) { at = alignUp(at, 4) + 4; }
    void byte(octet) { at += 1; }
    void bytes(const void *, unsigned long count) { at += count; }
};

struct StoreHeader {
    // The buffer's bytes, from the cursor; room for the whole header has been checked before any
    // store.
    octet *buffer;
    // The running position, which ends where the encapsulation's offset is settled.
    unsigned long at;
    // The padding is cleared four bytes wide, the word itself covering what
    // lies past it.
    void ulong(unsigned long value) {
        // At most three padding bytes come before an aligned word, so four zeroed bytes from at
        // cover all of them; the word then overwrites whatever of them it lands on.
        std::memset(buffer + at, 0, 4);
        at = alignUp(at, 4);
        // The value is cut to four bytes; wireable and the reply checks have already refused any
        // that do not fit, so nothing is lost here.
        auto word = static_cast<uint32_t>(value);
        std::memcpy(buffer + at, &word, sizeof word);
        at += sizeof word;
    }
    // The response flag, one byte with no alignment.
    void byte(octet value) { buffer[at++] = value; }
    // Raw bytes with no alignment; a count of 0 writes nothing, which also leaves a null source
    // untouched.
    void bytes(const void *from, unsigned long count) {
        if (count != 0)
            std::memcpy(buffer + at, from, count);
        at += count;
    }
};

unsigned long lengthOf(const _IDL_SEQUENCE_octet &seq) {
    // A null buffer counts as empty whatever _length says, the same rule the writers keep.
    return seq._buffer != nullptr ? seq._length : 0;
}

template <typename Put>
[[gnu::always_inline]] inline void layOctets(Put &put, const _IDL_SEQUENCE_octet &seq) {
    put.ulong(lengthOf(seq));
    put.bytes(seq._buffer, lengthOf(seq));
}

template <typename Put> void layContexts(Put &put, const ServiceContextList &contexts) {
    // A null buffer lays out as zero contexts; each context is its id word, then its data as an
    // octet sequence.
    unsigned long count = contexts._buffer != nullptr ? contexts._length : 0;
    put.ulong(count);
    for (unsigned long i = 0; i < count; ++i) {
        put.ulong(contexts._buffer[i].context_id);
        layOctets(put, contexts._buffer[i].context_data);
    }
}

template <typename Put>
void layRequestHeader(Put &put, const GiopRequestHeader *h, const char *operation, unsigned long opLength) {
    layContexts(put, h->service_context);
    put.ulong(h->request_id);
    put.byte(h->response_expected ? TRUE : FALSE);
    layOctets(put, h->object_key);
    put.ulong(opLength);
    put.bytes(operation, opLength);
    layOctets(put, h->requesting_principal);
}

// Whether every number of the header fits its four bytes on the wire.
bool wireable(const GiopRequestHeader *h, unsigned long opLength) {
    // Every value that goes out as a word is tested, so the plain stores cut none of them short.
    const ServiceContextList &contexts = h->service_context;
    unsigned long count = contexts._buffer != nullptr ? contexts._length : 0;
    bool fits = count <= kWireMax && h->request_id <= kWireMax && lengthOf(h->object_key) <= kWireMax &&
                opLength <= kWireMax && lengthOf(h->requesting_principal) <= kWireMax;
    for (unsigned long i = 0; fits && i < count; ++i)
        fits = contexts._buffer[i].context_id <= kWireMax && lengthOf(contexts._buffer[i].context_data) <= kWireMax;
    return fits;
}

// A header laid out in the CDR buffer at its offset with plain stores,
// where the field writers cost a method call each: one room check, against
// bound (each word's padding counted whole) when the buffer already holds
// that much, else against the size measured. False with the error in ev
// when there is no room.
template <typename Lay>
bool layDirect(VEQDTrans_Encapsulation *enc, Environment *ev, unsigned long bound, const Lay &lay) {
    // Zeroed, so a cursor that does not open leaves nothing to settle.
    EncapCursor at{};
    // With no buffer set nothing is written and true is answered, as the array operations do
    // nothing then.
    if (!encapOpenCursor(enc, false, &at))
        return true;
    // The first test keeps the subtraction from wrapping. When bound fits, the header is stored
    // without being measured; otherwise its exact size is measured from the offset and room is
    // asked for that.
    if (at.offset > at.length || at.length - at.offset < bound) {
        MeasureHeader measure{at.offset};
        lay(measure);
        // The room check may grow the buffer, moving the cursor's buffer and length with it; on
        // failure the error is in ev and nothing has been stored.
        if (!encapCursorRoom(enc, ev, &at, measure.at - at.offset))
            return false;
    }
    // Stores start at the same offset the measure started from, so padding falls in the same
    // places.
    StoreHeader store{at.buffer, at.offset};
    lay(store);
    at.offset = store.at;
    // Only now does the encapsulation's offset move, past the whole header.
    encapSettleCursor(enc, &at);
    return true;
}

// The most a word and its padding take.
constexpr unsigned long kPaddedWord = 7;

unsigned long contextsBound(const ServiceContextList &contexts) {
    unsigned long count = contexts._buffer != nullptr ? contexts._length : 0;
    // One padded word for the count; each context adds its id word and its length word, both
    // padded, and its data. One context of 10 bytes gives 7 + 14 + 10 = 31.
    unsigned long bound = kPaddedWord;
    for (unsigned long i = 0; i < count; ++i)
        bound += 2 * kPaddedWord + lengthOf(contexts._buffer[i].context_data);
    return bound;
}

bool contextsWireable(const ServiceContextList &contexts) {
    unsigned long count = contexts._buffer != nullptr ? contexts._length : 0;
    // The reply header's counterpart of wireable: the count and each context's id and data length
    // must fit a word.
    bool fits = count <= kWireMax;
    for (unsigned long i = 0; fits && i < count; ++i)
        fits = contexts._buffer[i].context_id <= kWireMax && lengthOf(contexts._buffer[i].context_data) <= kWireMax;
    return fits;
}

// The request header laid directly in the stream's own CDR buffer (enc).
// No (nothing written) when there is none, chars cross a code page, or a
// number does not fit the wire: the field writers then write or refuse it.
bool layRequestHeaderDirect(VEQDTrans_Encapsulation *enc, Environment *ev, const GiopRequestHeader *h,
                            boolean *written) {
    // A null operation goes out as "", its length 1 counting the terminator, as Writer::text sends
    // it.
    const char *operation = h->operation != nullptr ? h->operation : "";
    unsigned long opLength = std::strlen(operation) + 1;
    // False sends the header to the field writers: with wire translation on, the operation's chars
    // must pass through write_chars to cross the code page.
    if (enc == nullptr || veqdWireTranslationEnabled || !wireable(h, opLength))
        return false;
    // Four padded words (request id and the three lengths), one flag byte and the raw bytes, past
    // the contexts. No contexts, an 8-byte key, "get" (4) and no principal: 7 + 28 + 1 + 8 + 4 + 0
    // = 48.
    unsigned long bound = contextsBound(h->service_context) + 4 * kPaddedWord + 1 + lengthOf(h->object_key) +
                          opLength + lengthOf(h->requesting_principal);
    *written = layDirect(enc, ev, bound, [&](auto &put) { layRequestHeader(put, h, operation, opLength); });
    // True says the direct path was taken; its outcome is in written.
    return true;
}

template <typename Put> void layReplyHeader(Put &put, const GiopReplyHeader *h) {
    // Contexts, request id, reply status: the order of the field writers in giopWriteReplyHeader.
    layContexts(put, h->service_context);
    put.ulong(h->request_id);
    put.ulong(h->reply_status);
}

// The reply header laid directly, as the request header is.
bool layReplyHeaderDirect(VEQDTrans_Encapsulation *enc, Environment *ev, const GiopReplyHeader *h,
                          boolean *written) {
    // The reply header holds no chars, so no translation test is needed, only that every word
    // fits.
    if (enc == nullptr || !contextsWireable(h->service_context) || h->request_id > kWireMax ||
        h->reply_status > kWireMax)
        return false;
    // The contexts plus the request id and status words, each with its padding.
    unsigned long bound = contextsBound(h->service_context) + 2 * kPaddedWord;
    *written = layDirect(enc, ev, bound, [&](auto &put) { layReplyHeader(put, h); });
    return true;
}

// Words, octets and spans taken from a CDR buffer being read, through a
// cursor: reads align on base + offset as the array operations do, and
// swap words when the cursor says so. A field the buffer does not hold
// whole fails, nothing taken.
struct TakeFields {
    // The cursor read from; it is never settled through this object, so a failed walk leaves the
    // encapsulation where it was.
    const EncapCursor &c;
    // The position within the cursor's buffer, advanced only by fields that are taken whole.
    unsigned long at;

    bool ulong(unsigned long &value) {
        // Alignment counts from base, as the array reads do: a base of 12 and a position of 5
        // align at 20 - 12 = 8.
        unsigned long first = alignUp(c.base + at, 4) - c.base;
        // The first test keeps the subtraction from wrapping; on failure at stays where it was.
        if (first > c.length || c.length - first < 4)
            return false;
        uint32_t word;
        std::memcpy(&word, c.buffer + first, sizeof word);
        value = c.swap ? __builtin_bswap32(word) : word;
        at = first + sizeof word;
        return true;
    }
    bool flag(boolean &value) {
        // One byte with no alignment; any nonzero byte is TRUE.
        if (at >= c.length)
            return false;
        value = c.buffer[at++] != 0 ? TRUE : FALSE;
        return true;
    }
    const octet *span(unsigned long count) {
        // The bytes are not copied: the pointer answered points into the buffer and is valid while
        // the buffer is.
        if (at > c.length || c.length - at < count)
            return nullptr;
        const octet *bytes = c.buffer + at;
        at += count;
        return bytes;
    }
    // A field of at most limit bytes copied into buffer.
    bool into(octet *buffer, unsigned long &length, unsigned long limit) {
        const octet *bytes = nullptr;
        // Unlike Reader::into nothing is raised: a length over the limit just answers false, so
        // that the field readers can read the header again and refuse it.
        if (!ulong(length) || length > limit || (bytes = span(length)) == nullptr)
            return false;
        if (length != 0)
            std::memcpy(buffer, bytes, length);
        return true;
    }
};

// A request header without service contexts, the common one, read from
// the stream's own CDR buffer (enc) in one pass. False, with nothing read
// and nothing kept, for any other header or stream, a field over its limit
// or a principal that cannot be kept: the field readers then read, refuse
// or report it.
bool readPlainRequestHeader(VEQDTrans_Encapsulation *enc, GiopRequestHeader *h, GiopRequestBuffers *buffers) {
    // The cursor is opened only to read; a stream with no CDR buffer of its own, or with no buffer
    // set, goes to the field readers.
    EncapCursor at{};
    if (enc == nullptr || !encapOpenCursor(enc, true, &at))
        return false;
    TakeFields take{at, at.offset};
    unsigned long count = 0;
    unsigned long id = 0;
    boolean respond = FALSE;
    unsigned long keyLength = 0;
    unsigned long opLength = 0;
    unsigned long principalLength = 0;
    const octet *principal = nullptr;
    // A first word other than 0 means service contexts follow, which only the field readers
    // handle. Any false here comes before the offset is settled, so the field readers start from
    // the same place.
    if (!take.ulong(count) || count != 0 || !take.ulong(id) || !take.flag(respond) ||
        !take.into(buffers->object_key, keyLength, GIOP_MAX_OBJECT_KEY) ||
        !take.into(reinterpret_cast<octet *>(buffers->operation), opLength, GIOP_MAX_OPERATION) ||
        !take.ulong(principalLength) || (principal = take.span(principalLength)) == nullptr)
        return false;
    octet *kept = nullptr;
    // A principal that cannot be kept falls back too, and the field readers then raise its
    // NO_MEMORY.
    if (principalLength != 0 && (kept = static_cast<octet *>(VEQMalloc(principalLength))) == nullptr)
        return false;
    if (kept != nullptr)
        std::memcpy(kept, principal, principalLength);
    // The operation's buffer gets a terminator after the bytes read, even when the sent length
    // left its zero out.
    buffers->operation[opLength] = '\0';
    h->request_id = id;
    h->response_expected = respond;
    // The object key and the operation point into the caller's buffers and are not freed with the
    // header; only the principal is a block of its own, which giopFreeRequestHeader frees.
    h->object_key = {keyLength, keyLength, buffers->object_key};
    h->operation = buffers->operation;
    h->requesting_principal = {principalLength, principalLength, kept};
    // Settled last, once every field has been taken and kept.
    at.offset = take.at;
    encapSettleCursor(enc, &at);
    return true;
}

// A reply header without service contexts, the common one, read from the
// stream's own CDR buffer at once: three aligned words in place of a method
// call each. False, with nothing read, for any other header or stream,
// which the field readers then read or refuse.
bool readPlainReplyHeader(VEQDTrans_Encapsulation *enc, GiopReplyHeader *h) {
    EncapCursor at{};
    if (enc == nullptr || !encapOpenCursor(enc, true, &at))
        return false;
    // The first word aligns on base + offset, as the field reader's would.
    unsigned long first = alignUp(at.base + at.offset, 4) - at.base;
    // The three words (context count, request id, status) must be in the buffer whole, and the
    // first test keeps the subtraction from wrapping.
    if (at.offset > at.length || first > at.length || at.length - first < 12)
        return false;
    uint32_t words[3];
    std::memcpy(words, at.buffer + first, sizeof words);
    if (at.swap)
        for (uint32_t &word : words)
            word = __builtin_bswap32(word);
    // A context count other than 0, or a status the field reader would refuse, falls back to the
    // field readers, which read or raise for it.
    if (words[0] != 0 || words[2] > GIOP_LOCATION_FORWARD)
        return false;
    h->request_id = words[1];
    h->reply_status = words[2];
    // The offset moves past the three words only when the header is taken.
    at.offset = first + sizeof words;
    encapSettleCursor(enc, &at);
    return true;
}

} // namespace

extern "C" {

// --- message header ------------------------------------------------------

void giopWriteHeader(octet *header, octet kind, unsigned long size) {
    // The four magic bytes that the network form starts with.
    std::memcpy(header, "GIOP", 4);
    // Version 1.0: major, then minor.
    header[4] = 1;
    header[5] = 0;
    // This header and the body behind it are sent little-endian.
    header[6] = kLittleEndian;
    // The kinds here are numbered one above the wire's message types, and giopReadHeader adds the
    // one back: kind 1 goes out as 0.
    header[7] = octet(kind - 1);
    // The size word, little-endian, cut to four bytes.
    putLittle32(header + 8, uint32_t(size));
}

void giopWriteLocalHeader(octet *header, octet kind, unsigned long size) {
    // The local form: its own magic, byte-order octet 0, the kind unshifted and the size in host
    // order, to be read back with local set.
    std::memcpy(header, "IIOP", 4);
    header[4] = 1;
    header[5] = 0;
    header[6] = 0;
    header[7] = kind;
    auto hostSize = uint32_t(size);
    // Host order: giopReadHeader's local path copies these four bytes straight back.
    std::memcpy(header + 8, &hostSize, 4);
}

boolean giopReadHeader(const octet *header, boolean local, GiopHeader *out) {
    // Either magic is taken, with major version 1 and minor 0 or 1; which form the header is read
    // as depends on local, not on the magic.
    if ((std::memcmp(header, "GIOP", 4) != 0 && std::memcmp(header, "IIOP", 4) != 0) || header[4] != 1 ||
        header[5] > 1)
        return FALSE;
    out->minor = header[5];
    // The local form: kind unshifted, size in host order, and the body reported as little-endian.
    if (local) {
        uint32_t size;
        std::memcpy(&size, header + 8, 4);
        out->kind = header[7];
        out->byte_order = kLittleEndian;
        out->size = size;
        return TRUE;
    }
    // The size is read little-endian and swapped when the byte-order octet says otherwise: bytes
    // 00 00 00 10 with byte order 0 read as 0x10000000, which swaps to 16.
    uint32_t size = getLittle32(header + 8);
    out->kind = octet(header[7] + 1);
    out->byte_order = header[6];
    out->size = header[6] == kLittleEndian ? size : __builtin_bswap32(size);
    return TRUE;
}

boolean giopRequestIdOf(const octet *message, unsigned long size, unsigned long *id) {
    GiopHeader h;
    // Only a whole network-form header of a Request is looked into.
    if (size < GIOP_HEADER_SIZE || !giopReadHeader(message, FALSE, &h) || h.kind != GIOP_REQUEST)
        return FALSE;
    // The body is aligned from the message's start.
    EncapCursor c{const_cast<octet *>(message), 0, size, 0, true, h.byte_order != kLittleEndian, nullptr};
    // The cursor is never settled (home is null); the walk starts just past the header.
    TakeFields take{c, GIOP_HEADER_SIZE};
    unsigned long contexts = 0, value = 0, length = 0;
    if (!take.ulong(contexts))
        return FALSE;
    // Each context is its id, its length and that many bytes; a length the message does not hold
    // ends the walk with FALSE.
    for (unsigned long i = 0; i < contexts; ++i)
        if (!take.ulong(value) || !take.ulong(length) || take.span(length) == nullptr)
            return FALSE;
    // The request id follows the contexts.
    if (!take.ulong(value))
        return FALSE;
    *id = value;
    return TRUE;
}

boolean giopKindTravels(octet kind) {
    // Only kinds in these two ranges of the internal numbering count as travelling.
    return (kind >= GIOP_REQUEST && kind <= GIOP_FRAGMENT) ||
                   (kind >= GIOP_CONNECTION_LOST && kind <= GIOP_IS_SERVER_REGISTERED_REPLY)
               ? TRUE
               : FALSE;
}

// --- service contexts ----------------------------------------------------

boolean giopWriteServiceContexts(GiopStream *s, Environment *ev, const ServiceContextList *list) {
    Writer w{s, ev};
    // A null list, or one with a null buffer, goes out as zero contexts.
    unsigned long count = list != nullptr && list->_buffer != nullptr ? list->_length : 0;
    // The count must fit its word before any entry is written.
    if (!w.length(count))
        return FALSE;
    for (unsigned long i = 0; i < count; ++i)
        if (!w.ulong(list->_buffer[i].context_id) || !w.octets(list->_buffer[i].context_data))
            return FALSE;
    return TRUE;
}

boolean giopReadServiceContexts(GiopStream *s, Environment *ev, ServiceContextList *list,
                                unsigned long maxWithData) {
    // Emptied first, so a failure before the array is taken leaves nothing to free.
    Reader r{s, ev};
    *list = {0, 0, nullptr};
    unsigned long count;
    if (!r.ulong(count))
        return FALSE;
    // A count over GIOP_MAX_CONTEXTS is refused before any block is taken.
    if (count > GIOP_MAX_CONTEXTS) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return FALSE;
    }
    if (count == 0)
        return TRUE;
    // Only a count within GIOP_MAX_CONTEXTS reaches this, so the block's size is bounded by that
    // limit.
    auto *entries = static_cast<ServiceContext *>(VEQMalloc(count * sizeof(ServiceContext)));
    if (entries == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return FALSE;
    }
    // Zeroed, so freeing a list read only in part frees just the entries filled.
    std::memset(entries, 0, count * sizeof(ServiceContext));
    *list = {count, count, entries};
    unsigned long withData = 0;
    bool ok = true;
    for (unsigned long i = 0; ok && i < count; ++i) {
        ServiceContext &entry = entries[i];
        ok = r.ulong(entry.context_id) && r.octets(entry.context_data);
        // Only entries that carry data are counted: with maxWithData 2, any number of empty
        // entries pass, but a third entry with data raises NO_MEMORY.
        if (ok && entry.context_data._length != 0 && ++withData > maxWithData) {
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            ok = false;
        }
    }
    // On failure the entries read are freed and the list emptied.
    return finish(ok, list, giopFreeServiceContexts);
}

// --- Request, Reply, CancelRequest ---------------------------------------

boolean giopWriteRequestHeader(GiopStream *s, Environment *ev, const GiopRequestHeader *h) {
    // directEncapsulation gives the stream's own CDR buffer for writing or null, and the direct
    // layout is tried on it first.
    return giopWriteRequestHeader(s, dcomm::directEncapsulation(s, false), ev, h);
}

boolean giopReadRequestHeader(GiopStream *s, Environment *ev, GiopRequestHeader *h, GiopRequestBuffers *buffers,
                              boolean *answerable) {
    // The same for reading, with the plain-header fast path tried first.
    return giopReadRequestHeader(s, dcomm::directEncapsulation(s, true), ev, h, buffers, answerable);
}

boolean giopWriteReplyHeader(GiopStream *s, Environment *ev, const GiopReplyHeader *h) {
    return giopWriteReplyHeader(s, dcomm::directEncapsulation(s, false), ev, h);
}

boolean giopReadReplyHeader(GiopStream *s, Environment *ev, GiopReplyHeader *h) {
    return giopReadReplyHeader(s, dcomm::directEncapsulation(s, true), ev, h);
}

boolean giopWriteSystemException(GiopStream *s, Environment *ev, const GiopSystemException *e) {
    Writer w{s, ev};
    // The id as text, then the minor code and the completion status.
    return w.text(e->exception_id) && w.ulong(e->minor) && w.ulong(e->completed) ? TRUE : FALSE;
}

boolean giopReadSystemException(GiopStream *s, Environment *ev, GiopSystemException *e) {
    Reader r{s, ev};
    *e = {};
    // The completion status is one of three values, 0 to 2; on failure finish frees the id.
    bool ok = r.text(e->exception_id) && r.ulong(e->minor) && r.upTo(e->completed, 2);
    return finish(ok, e, [](GiopSystemException *x) { VEQFree(x->exception_id); });
}

boolean giopWriteCancelRequest(GiopStream *s, Environment *ev, unsigned long requestId) {
    // The body is the request id alone.
    return Writer{s, ev}.ulong(requestId) ? TRUE : FALSE;
}

boolean giopReadCancelRequest(GiopStream *s, Environment *ev, unsigned long *requestId) {
    // On failure the id is set to 0.
    return finish(Reader{s, ev}.ulong(*requestId), requestId, noContents);
}

// --- LocateRequest, LocateReply ------------------------------------------

boolean giopWriteLocateRequest(GiopStream *s, Environment *ev, const GiopLocateRequest *m) {
    Writer w{s, ev};
    // The request id, then the object key.
    return w.ulong(m->request_id) && w.octets(m->object_key) ? TRUE : FALSE;
}

boolean giopReadLocateRequest(GiopStream *s, Environment *ev, GiopLocateRequest *m) {
    Reader r{s, ev};
    *m = {};
    // The key is limited to GIOP_MAX_OBJECT_KEY, so a larger claimed length is refused before it
    // is read.
    bool ok = r.ulong(m->request_id) && r.octets(m->object_key, GIOP_MAX_OBJECT_KEY);
    return finish(ok, m, [](GiopLocateRequest *x) { giopFreeOctets(&x->object_key); });
}

boolean giopWriteLocateReply(GiopStream *s, Environment *ev, const GiopLocateReply *m) {
    Writer w{s, ev};
    // The forward reference follows only when the status is OBJECT_FORWARD.
    bool ok = w.ulong(m->request_id) && w.ulong(m->locate_status) &&
              (m->locate_status != GIOP_OBJECT_FORWARD || w.ior(m->forward));
    return ok ? TRUE : FALSE;
}

boolean giopReadLocateReply(GiopStream *s, Environment *ev, GiopLocateReply *m) {
    Reader r{s, ev};
    *m = {};
    // A status above OBJECT_FORWARD is MARSHAL; the forward reference is read only for that
    // status, its profiles limited to GIOP_MAX_FORWARD_PROFILES.
    bool ok = r.ulong(m->request_id) && r.upTo(m->locate_status, GIOP_OBJECT_FORWARD) &&
              (m->locate_status != GIOP_OBJECT_FORWARD || r.ior(m->forward, GIOP_MAX_FORWARD_PROFILES));
    return finish(ok, m, giopFreeLocateReply);
}

// --- messages between servers and the location agent --------------------

boolean giopWriteRegisterServer(GiopStream *s, Environment *ev, const GiopRegisterServer *m) {
    Writer w{s, ev};
    // Request id, server id, registration tag, the server's own profile, then the profiles it
    // listens on.
    return w.ulong(m->request_id) && w.text(m->server_id) && w.ulong(m->registration_tag) &&
                   w.profile(m->profile) && w.profiles(m->listening_profiles)
               ? TRUE
               : FALSE;
}

boolean giopReadRegisterServer(GiopStream *s, Environment *ev, GiopRegisterServer *m) {
    Reader r{s, ev};
    *m = {};
    // The listening profiles have no count limit here; a count the message does not hold still
    // fails on the missing entries.
    bool ok = r.ulong(m->request_id) && r.text(m->server_id) && r.ulong(m->registration_tag) &&
              r.profile(m->profile) && r.profiles(m->listening_profiles, ULONG_MAX);
    return finish(ok, m, giopFreeRegisterServer);
}

boolean giopWriteRegisterServerReply(GiopStream *s, Environment *ev, const GiopRegisterServerReply *m) {
    Writer w{s, ev};
    // The same leading fields as RegisterServer, then the signed result.
    return w.ulong(m->request_id) && w.text(m->server_id) && w.ulong(m->registration_tag) && w.slong(m->result)
               ? TRUE
               : FALSE;
}

boolean giopReadRegisterServerReply(GiopStream *s, Environment *ev, GiopRegisterServerReply *m) {
    Reader r{s, ev};
    *m = {};
    // On failure finish frees the server id taken so far.
    bool ok = r.ulong(m->request_id) && r.text(m->server_id) && r.ulong(m->registration_tag) && r.slong(m->result);
    return finish(ok, m, [](GiopRegisterServerReply *x) { VEQFree(x->server_id); });
}

boolean giopWriteUnregisterServer(GiopStream *s, Environment *ev, const GiopUnregisterServer *m) {
    Writer w{s, ev};
    // Request id, server id, registration tag.
    return w.ulong(m->request_id) && w.text(m->server_id) && w.ulong(m->registration_tag) ? TRUE : FALSE;
}

boolean giopReadUnregisterServer(GiopStream *s, Environment *ev, GiopUnregisterServer *m) {
    Reader r{s, ev};
    *m = {};
    bool ok = r.ulong(m->request_id) && r.text(m->server_id) && r.ulong(m->registration_tag);
    return finish(ok, m, [](GiopUnregisterServer *x) { VEQFree(x->server_id); });
}

boolean giopWriteIsServerRegistered(GiopStream *s, Environment *ev, const char *serverId) {
    // The body is the server id alone, a null id going out as "".
    return Writer{s, ev}.text(serverId) ? TRUE : FALSE;
}

boolean giopReadIsServerRegistered(GiopStream *s, Environment *ev, string *serverId) {
    // On failure the string stays null, as Reader::text leaves it.
    return finish(Reader{s, ev}.text(*serverId), serverId, noContents);
}

boolean giopWriteIsServerRegisteredReply(GiopStream *s, Environment *ev, long registered) {
    // The body is one signed word.
    return Writer{s, ev}.slong(registered) ? TRUE : FALSE;
}

boolean giopReadIsServerRegisteredReply(GiopStream *s, Environment *ev, long *registered) {
    // On failure the output is set to 0.
    return finish(Reader{s, ev}.slong(*registered), registered, noContents);
}

// --- object references and profile bodies --------------------------------

boolean giopWriteIOR(GiopStream *s, Environment *ev, const IOR *ior) {
    // The type id, then the profiles.
    return Writer{s, ev}.ior(*ior) ? TRUE : FALSE;
}

boolean giopReadIOR(GiopStream *s, Environment *ev, IOR *ior, unsigned long maxProfiles) {
    // maxProfiles caps the profile count before any entry is read.
    return Reader{s, ev}.ior(*ior, maxProfiles) ? TRUE : FALSE;
}

unsigned long giopProfileBodySize(const char *host, unsigned long keyLength) {
    // The byte-order octet and the two version chars (3) align to 4; then the host's length word,
    // its bytes and terminator; then the port, aligned to 2; then the key's length word, aligned
    // to 4, and the key. Host "ab" with an 8-byte key: 4, 11, 14, 16 + 4 + 8 = 28.
    unsigned long size = alignUp(1 + 2, 4);
    size += 4 + (host != nullptr ? std::strlen(host) : 0) + 1;
    size = alignUp(size, 2) + 2;
    return alignUp(size, 4) + 4 + keyLength;
}

boolean giopMarshalProfileBody(VEQDTrans_Encapsulation *enc, Environment *ev, const ProfileBody *body,
                               _IDL_SEQUENCE_octet *data) {
    *data = {0, 0, nullptr};
    const _IDL_SEQUENCE_octet &key = body->object_key;
    unsigned long keyLength = key._buffer != nullptr ? key._length : 0;
    unsigned long size = giopProfileBodySize(body->host, keyLength);
    // A size below the key length means the sum wrapped; the size is also passed to begin_write as
    // a long, so it must fit one.
    if (size < keyLength || size > LONG_MAX) {
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return FALSE;
    }
    auto *block = static_cast<octet *>(VEQMalloc(size));
    if (block == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return FALSE;
    }
    // The body starts with its byte-order octet, which giopProfileBodySize counts.
    enc->_set_byte_order_in_stream(ev, TRUE);
    enc->begin_write(ev, block, long(size));
    // The version goes out as chars, so it crosses the code page like the
    // host name does.
    Writer w{enc, ev};
    // Two chars: the major, then the minor version.
    char version[2] = {body->major, body->minor};
    enc->write_chars(ev, version, 2);
    bool ok = !failed(ev) && w.text(body->host);
    if (ok) {
        // The port follows the host as a short, aligned as giopProfileBodySize lays it.
        enc->write_unsigned_short(ev, body->port);
        ok = !failed(ev) && w.octets(key);
    }
    // The write is ended on every path, so the encapsulation is free again before the block is
    // released or handed out.
    enc->end_write(ev);
    if (!ok) {
        // Nothing is answered on failure; data stays empty.
        VEQFree(block);
        return FALSE;
    }
    *data = {size, size, block};
    return TRUE;
}

ProfileBody *giopDemarshalProfileBody(VEQDTrans_Encapsulation *enc, Environment *ev,
                                      const _IDL_SEQUENCE_octet *data) {
    unsigned long length = data->_buffer != nullptr ? data->_length : 0;
    // The length is passed to begin_read_at_offset as a long, so it must fit one.
    if (length > LONG_MAX) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return nullptr;
    }
    auto *body = static_cast<ProfileBody *>(VEQMalloc(sizeof(ProfileBody)));
    if (body == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    *body = {};
    enc->_set_byte_order_in_stream(ev, TRUE);
    // Alignment counts from the start of the data (base 0), as it did when the body was written.
    enc->begin_read_at_offset(ev, data->_buffer, long(length), 0);
    // The version is not tested: any profile that parses is used.
    Reader r{enc, ev};
    char version[2] = {0, 0};
    enc->read_chars(ev, version, 2);
    bool ok = !failed(ev) && r.text(body->host);
    if (ok) {
        body->port = enc->read_unsigned_short(ev);
        ok = !failed(ev) && r.octets(body->object_key);
    }
    // The read is ended on every path, as the write is in giopMarshalProfileBody.
    enc->end_read(ev);
    if (!ok) {
        giopFreeProfileBody(body);
        return nullptr;
    }
    // The version is stored only once the body has been read whole.
    body->major = version[0];
    body->minor = version[1];
    return body;
}

boolean giopProfileKey(Environment *ev, const _IDL_SEQUENCE_octet *data, octet **key, unsigned long *keyLength) {
    const octet *bytes = data->_buffer;
    unsigned long length = bytes != nullptr ? data->_length : 0;
    // Empty data never swaps, and the first word read then fails.
    bool swap = length >= 1 && bytes[0] != kLittleEndian;
    auto word = [&](unsigned long at, unsigned long &value) {
        if (at > length || length - at < 4)
            return false;
        uint32_t raw = getLittle32(bytes + at);
        value = swap ? __builtin_bswap32(raw) : raw;
        return true;
    };
    unsigned long hostLength = 0;
    unsigned long count = 0;
    // The host's length word comes after the byte-order octet and version, at 4.
    unsigned long at = alignUp(1 + 2, 4);
    // word guarantees four bytes after at, so the subtraction cannot wrap; the host must lie whole
    // in the data.
    bool ok = word(at, hostLength) && hostLength <= length - at - 4;
    if (ok) {
        // Past the host, aligned to 2 for the port, past the port, then aligned to 4 for the key's
        // length word. With the 28-byte example: host length 3 at 4, then 14, then 16; the key is
        // at 20, 8 bytes long.
        at = alignUp(at + 4 + hostLength, 2) + 2;
        at = alignUp(at, 4);
        // The key must lie whole in the data.
        ok = word(at, count) && count <= length - at - 4;
    }
    if (!ok) {
        // A body whose lengths do not fit is INTERNAL, nothing being set.
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return FALSE;
    }
    *key = const_cast<octet *>(bytes) + at + 4;
    *keyLength = count;
    return TRUE;
}

boolean giopProfileWithKey(Environment *ev, const _IDL_SEQUENCE_octet *templ, const octet *key,
                           unsigned long keyLength, _IDL_SEQUENCE_octet *data) {
    *data = {0, 0, nullptr};
    // The template's last four bytes are taken as the key's length word, e.g. a body ending with
    // an empty key.
    unsigned long length = templ->_buffer != nullptr ? templ->_length : 0;
    unsigned long total;
    // The template must hold that word, the key's length must fit it, and the total must not wrap.
    if (length < 4 || keyLength > kWireMax || __builtin_add_overflow(length, keyLength, &total)) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return FALSE;
    }
    // The template is copied with room for the key after it.
    octet *block = copyBlock(ev, templ->_buffer, length, keyLength);
    if (block == nullptr)
        return FALSE;
    // The length word is overwritten, little-endian: a 24-byte template and an 8-byte key give 32
    // bytes, with 8 at offset 20.
    putLittle32(block + length - 4, uint32_t(keyLength));
    if (keyLength != 0)
        std::memcpy(block + length, key, keyLength);
    *data = {total, total, block};
    return TRUE;
}

// --- releasing -----------------------------------------------------------

void giopFreeOctets(_IDL_SEQUENCE_octet *octets) {
    // A null buffer frees nothing; the sequence is emptied, so freeing it again does nothing.
    if (octets->_buffer != nullptr)
        VEQFree(octets->_buffer);
    *octets = {0, 0, nullptr};
}

void giopFreeServiceContexts(ServiceContextList *list) {
    // Each context's data, then the array itself; the list is emptied after.
    if (list->_buffer != nullptr) {
        for (unsigned long i = 0; i < list->_length; ++i)
            giopFreeOctets(&list->_buffer[i].context_data);
        VEQFree(list->_buffer);
    }
    *list = {0, 0, nullptr};
}

void giopFreeProfileBody(ProfileBody *body) {
    // A null body is allowed: a tagged profile whose body was never decoded holds null.
    if (body == nullptr)
        return;
    if (body->host != nullptr)
        VEQFree(body->host);
    giopFreeOctets(&body->object_key);
    VEQFree(body);
}

void giopFreeTaggedProfile(TaggedProfile *profile) {
    // Both the encoded data and the decoded body, if any, are freed.
    giopFreeOctets(&profile->profile_data);
    giopFreeProfileBody(profile->body);
    *profile = {};
}

void giopFreeProfiles(TaggedProfileList *list) {
    // Each profile is freed with its body, then the array.
    if (list->_buffer != nullptr) {
        for (unsigned long i = 0; i < list->_length; ++i)
            giopFreeTaggedProfile(&list->_buffer[i]);
        VEQFree(list->_buffer);
    }
    *list = {0, 0, nullptr};
}

void giopFreeIOR(IOR *ior) {
    // The type id, then every profile; the reference is zeroed after.
    if (ior->type_id != nullptr)
        VEQFree(ior->type_id);
    giopFreeProfiles(&ior->profiles);
    *ior = {};
}

void giopFreeRequestHeader(GiopRequestHeader *h) {
    // Only the contexts and the principal are owned: the object key and operation point into the
    // caller's GiopRequestBuffers.
    giopFreeServiceContexts(&h->service_context);
    giopFreeOctets(&h->requesting_principal);
    *h = {};
}

void giopFreeLocateReply(GiopLocateReply *m) {
    // Only a forward reference owns memory.
    giopFreeIOR(&m->forward);
    *m = {};
}

void giopFreeRegisterServer(GiopRegisterServer *m) {
    // The server id, its own profile and the list it listens on.
    if (m->server_id != nullptr)
        VEQFree(m->server_id);
    giopFreeTaggedProfile(&m->profile);
    giopFreeProfiles(&m->listening_profiles);
    *m = {};
}

} // extern "C"

// --- the headers through the stream's own CDR buffer ----------------------

boolean giopWriteRequestHeader(GiopStream *s, VEQDTrans_Encapsulation *direct, Environment *ev,
                               const GiopRequestHeader *h) {
    // Read only when the direct layout is taken.
    boolean written = FALSE;
    // When the direct layout applies, its outcome is the answer; otherwise the field writers write
    // the header, or refuse what does not fit.
    if (layRequestHeaderDirect(direct, ev, h, &written))
        return written;
    // The fields go through the stream's own CDR buffer when there is one.
    Writer w{direct != nullptr ? direct : s, ev};
    // The field order of layRequestHeader, so either path gives the same bytes.
    return giopWriteServiceContexts(w.s, ev, &h->service_context) && w.ulong(h->request_id) &&
                   w.flag(h->response_expected ? TRUE : FALSE) && w.octets(h->object_key) &&
                   w.text(h->operation) && w.octets(h->requesting_principal)
               ? TRUE
               : FALSE;
}

boolean giopReadRequestHeader(GiopStream *s, VEQDTrans_Encapsulation *direct, Environment *ev,
                              GiopRequestHeader *h, GiopRequestBuffers *buffers, boolean *answerable) {
    *h = {};
    // FALSE until the request id and response flag are known.
    if (answerable != nullptr)
        *answerable = FALSE;
    // The fast path reads a header with no contexts in one pass.
    if (readPlainRequestHeader(direct, h, buffers)) {
        if (answerable != nullptr)
            *answerable = TRUE;
        return TRUE;
    }
    Reader r{direct != nullptr ? direct : s, ev};
    // A refusal of the contexts is kept here, apart from ev, so that the request id and flag
    // behind them can still be read.
    ScratchEnv refusal;
    // Without the request id and flag nothing can be answered: the header is freed and zeroed and
    // answerable stays FALSE.
    if (!requestContexts(r, &h->service_context, &refusal.ev) || !r.ulong(h->request_id) ||
        !r.flag(h->response_expected))
        return finish(false, h, giopFreeRequestHeader);
    // From here the caller can answer the request even if what follows fails.
    if (answerable != nullptr)
        *answerable = TRUE;
    // Kept because giopFreeRequestHeader zeroes the header; they are put back below.
    unsigned long id = h->request_id;
    boolean respond = h->response_expected;
    unsigned long keyLength = 0;
    unsigned long opLength = 0;
    // A refusal of the contexts becomes the caller's error; refusal is reset so that the exception
    // is held by ev alone.
    if (failed(&refusal.ev)) {
        *ev = refusal.ev;
        refusal.ev = Environment{};
    } else if (r.into(buffers->object_key, keyLength, GIOP_MAX_OBJECT_KEY) &&
               r.into(reinterpret_cast<octet *>(buffers->operation), opLength, GIOP_MAX_OPERATION) &&
               requestPrincipal(r, h->requesting_principal)) {
        // The operation gets a terminator after the bytes read, as in the fast path.
        buffers->operation[opLength] = '\0';
        h->object_key = {keyLength, keyLength, buffers->object_key};
        h->operation = buffers->operation;
        return TRUE;
    }
    // On a refusal or failure the header is freed, but the request id and flag are put back for
    // the caller's answer.
    giopFreeRequestHeader(h);
    h->request_id = id;
    h->response_expected = respond;
    return FALSE;
}

boolean giopWriteReplyHeader(GiopStream *s, VEQDTrans_Encapsulation *direct, Environment *ev,
                             const GiopReplyHeader *h) {
    // Read only when the direct layout is taken.
    boolean written = FALSE;
    // The direct layout's outcome is the answer when it applies.
    if (layReplyHeaderDirect(direct, ev, h, &written))
        return written;
    // Otherwise the fields go through the stream itself.
    Writer w{s, ev};
    return giopWriteServiceContexts(s, ev, &h->service_context) && w.ulong(h->request_id) &&
                   w.ulong(h->reply_status)
               ? TRUE
               : FALSE;
}

// A status beyond LOCATION_FORWARD names no body that could follow.
boolean giopReadReplyHeader(GiopStream *s, VEQDTrans_Encapsulation *direct, Environment *ev, GiopReplyHeader *h) {
    *h = {};
    // The fast path reads a reply header with no contexts as three words.
    if (direct != nullptr && readPlainReplyHeader(direct, h))
        return TRUE;
    Reader r{s, ev};
    // Contexts with data are limited to GIOP_MAX_REPLY_CONTEXTS_WITH_DATA; a status above
    // LOCATION_FORWARD is MARSHAL.
    bool ok = giopReadServiceContexts(s, ev, &h->service_context, GIOP_MAX_REPLY_CONTEXTS_WITH_DATA) &&
              r.ulong(h->request_id) && r.upTo(h->reply_status, GIOP_LOCATION_FORWARD);
    // On failure only the contexts own memory to free.
    return finish(ok, h, [](GiopReplyHeader *x) { giopFreeServiceContexts(&x->service_context); });
}
