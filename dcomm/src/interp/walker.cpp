// The value walker: marshals, demarshals and frees one value laid out in
// language-binding memory by its type descriptor. Primitive arrays move
// with one stream operation; everything the walker allocates or is handed
// is recorded in the run's storage by the parameter's ownership mode.
#include "interp.h"

#include "encap.h"
#include "layout.h"
#include "opcodes.h"
#include "veqd.h"
#include "veqdcomm.h"
#include "veqdobj.xh"

#include <climits>
#include <cstring>

namespace {

using namespace interp;

// Message numbers passed to raise as the detail of a MARSHAL or BAD_PARAM exception.
// kMsgNoCaseFree and kMsgAnyCompileFree are used by the free walk's union and any cases.
// kMsgNoCase and kMsgAnyCompile are their counterparts in the marshal and demarshal walk.
constexpr long kMsgNoCase = 515;
constexpr long kMsgAnyCompile = 516;
constexpr long kMsgNoCaseFree = 518;
constexpr long kMsgAnyCompileFree = 519;
constexpr long kMsgRefused = 527;
constexpr long kMsgDiscriminator = 528;
constexpr long kMsgTooLong = 532;
// Shown with kMsgTooLong when a string exceeds its bound; checkStringLength passes it by address
// as a TC_string value.
const char *const kBoundedString = "bounded string";

// True only while writing to the stream. Any other function of the run takes the reading branches
// of the walks, which are shared by both directions.
bool marshalling(const InterpState *st) {
    return st->function == INTERP_MARSHAL;
}

// Rounds an address up to the next multiple of alignment. For example, address 0x1003 with
// alignment 4 gives 0x1004, and an address already aligned is unchanged. It divides rather than
// masks, so the alignment need not be a power of two; 0 or 1 leaves the address as it is.
char *alignUp(char *data, uint32_t alignment) {
    auto at = reinterpret_cast<uintptr_t>(data);
    if (alignment > 1)
        at = (at + alignment - 1) / alignment * alignment;
    return reinterpret_cast<char *>(at);
}

// The same rounding on a byte count: roundUp(5, 4) is 8 and roundUp(8, 4) is 8. An alignment of 0
// or 1 returns n unchanged.
uint64_t roundUp(uint64_t n, uint64_t a) {
    return a > 1 ? (n + a - 1) / a * a : n;
}

// The position after a plain descriptor; most members are one byte.
const unsigned char *skip(const unsigned char *tdc) {
    // Opcodes in this list are stepped over as one byte. Any other opcode carries operands, and
    // tdcSkip walks past them.
    unsigned op = *tdc;
    bool single = op <= 10 || op == 19 || op == 20 || op == 22 || op == 28 || op == 29 || op == 42 || op == 43;
    return single ? tdc + 1 : tdcSkip(tdc, 0);
}

// Size and alignment of the scalars from the host table; the rest from the
// opcode table of the utilities.
bool fixedLayout(unsigned op, uint32_t *size, uint32_t *alignment) {
    // Opcodes not listed here go to the utilities' table. A false result means the layout depends
    // on the descriptor's operands and has to be computed from the whole descriptor.
    switch (op) {
    case 1: case 2:
        *size = TC_HOST_SIZE_SHORT, *alignment = TC_HOST_ALIGN_SHORT;
        return true;
    case 3: case 4: case 10:
        *size = TC_HOST_SIZE_LONG, *alignment = TC_HOST_ALIGN_LONG;
        return true;
    case 5:
        *size = TC_HOST_SIZE_FLOAT, *alignment = TC_HOST_ALIGN_FLOAT;
        return true;
    case 6:
        *size = TC_HOST_SIZE_DOUBLE, *alignment = TC_HOST_ALIGN_DOUBLE;
        return true;
    case 7: case 8: case 9:
        *size = TC_HOST_SIZE_OCTET, *alignment = TC_HOST_ALIGN_OCTET;
        return true;
    case 20: case 22: case 28:
        *size = TC_HOST_SIZE_POINTER, *alignment = TC_HOST_ALIGN_POINTER;
        return true;
    default:
        return tdcFixedLayout(op, size, alignment) != 0;
    }
}

// Fixed-layout opcodes answer from the tables. Any other descriptor is measured by tdcAlignment
// against the run's attribute table and type stack, which a SELF reference inside it needs to
// resolve.
uint32_t alignmentOf(InterpState *st, const unsigned char *tdc, bool flagged) {
    unsigned op = 0;
    opcodeOf(tdc, flagged, &op);
    uint32_t size = 0, alignment = 1;
    if (fixedLayout(op, &size, &alignment))
        return alignment;
    return tdcAlignment(tdc, flagged ? 1 : 0, st->attrs, &st->typeStack);
}

// Declared ahead because the struct, array, sequence, pointer, union and SELF helpers below
// recurse into it.
char *walk(InterpState *st, const unsigned char *tdc, char *data, bool flagged, bool packed);

// Raises MARSHAL with the opcode shown as an octet. walk and freeWalk call it for any opcode they
// have no case for; since it never returns, they need no value after it.
[[noreturn]] void refuse(InterpState *st, unsigned op) {
    octet opcode = static_cast<octet>(op);
    raise(st, "MARSHAL", kBadData, kMsgRefused, TC_octet, &opcode);
}

// ---- Wire sizes --------------------------------------------------------------------------

// The fewest bytes a value of the descriptor takes on the wire: a claimed
// count is held against the bytes the stream still has before anything is
// allocated for it.
uint64_t minWire(InterpState *st, const unsigned char *tdc, bool flagged, int depth = 0) {
    // Past 64 levels the count stops and claims one byte. The result is only a lower bound, so
    // claiming less asks fewer bytes of the message and cannot turn away a message the deeper
    // count would accept.
    if (depth > 64)
        return 1;
    unsigned op = 0;
    // p now points past the opcode, at the descriptor's operands.
    const unsigned char *p = opcodeOf(tdc, flagged, &op);
    switch (op) {
    case 1:
    case 2:
        return 2;
    case 3:
    case 4:
    case 5:
    case 10:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19:
    case 20:
    case 21:
    case 28:
        return 4;
    case 6:
        return 8;
    case 7:
    case 8:
    case 9:
    case 23:
    case 24:
    case 43:
        return 1;
    case 22:
        return 8; // type id length and profile count
    // Raw struct: members follow one another, so their least sizes add. The loop stops once the
    // sum reaches UINT32_MAX, which keeps a long member list from growing the total further.
    case 11: {
        uint32_t length = readVarlen(p);
        uint64_t sum = 0;
        for (const unsigned char *end = p + length; p < end && sum < UINT32_MAX; p = tdcSkip(p, 0))
            sum += minWire(st, p, false, depth + 1);
        return sum;
    }
    // Laid-out struct: the first two operands are skipped. Each member is then preceded by its
    // offset, as walkLaidStruct reads it, and the offset is read past before the member's own
    // least is taken.
    case 12: {
        readVarlen(p);
        readVarlen(p);
        uint32_t length = readVarlen(p);
        uint64_t sum = 0;
        for (const unsigned char *end = p + length; p < end && sum < UINT32_MAX;) {
            readVarlen(p);
            sum += minWire(st, p, false, depth + 1);
            p = tdcSkip(p, 0);
        }
        return sum;
    }
    // Arrays take count times the element's least. Opcode 18 carries an extra operand, its element
    // size as walkArray reads it, which is skipped here. The element's least is capped at
    // UINT32_MAX before multiplying; for example, a count of 4 with a 4-byte element gives 16.
    case 17:
    case 18: {
        uint64_t count = readVarlen(p);
        if (op == 18)
            readVarlen(p);
        uint64_t each = minWire(st, p, false, depth + 1);
        return count * (each < UINT32_MAX ? each : UINT32_MAX);
    }
    // Opcodes 25 and 26 take their pointee's least, since walkPointer requires the pointee to be
    // present. Opcode 26 first skips its size operand. The optional opcodes 23 and 24 take one
    // byte, for the presence flag.
    case 25:
        return minWire(st, p, false, depth + 1);
    case 26:
        readVarlen(p);
        return minWire(st, p, false, depth + 1);
    case 29:
        return 4;
    // A union's least is its discriminator's: the attribute index is skipped, and which case
    // follows is not known until the discriminator is read.
    case 33:
        readVarlen(p);
        return minWire(st, p, false, depth + 1);
    case 42:
        return 4;
    default:
        return 0; // ignored, storage, foreign, SELF: nothing certain
    }
}

// At least one byte per element, or the element's own least; the least
// bytes the elements travel in.
uint64_t needElements(InterpState *st, const unsigned char *elem, unsigned long count) {
    // Nothing is checked for zero elements, or when bytesLeftOf gives null and there is no
    // remaining count to hold the claim against.
    if (count == 0 || bytesLeftOf(st) == nullptr)
        return 0;
    uint64_t least = minWire(st, elem, false);
    uint64_t total = 0;
    // An element whose least is zero still counts one byte, so a huge count is held against the
    // message even for such elements. An overflowing product saturates to UINT64_MAX and then
    // ULONG_MAX rather than wrapping to a small number.
    if (__builtin_mul_overflow(static_cast<uint64_t>(count), least != 0 ? least : 1, &total))
        total = UINT64_MAX;
    needBytes(st, total > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(total));
    // The return is the plain product, without the one-byte floor. It is what elementBlock later
    // passes to needRoom as the wire bytes.
    return least * count;
}

// A value read with a TypeCode off the wire may take far more memory than
// it travels in: a union has room for its largest case whichever case
// comes. The room a run gives such values beyond their least bytes on the
// wire stays within an allowance, then within 16 bytes for each byte the
// message still holds, so a short message cannot make large blocks.
constexpr uint64_t kRoomAllowance = 1u << 20;
// Example: with roomGiven at the allowance plus 33 bytes, needRoom asks for (33 + 15) / 16 = 3
// more bytes left in the message.
constexpr uint64_t kRoomPerByte = 16;

// Only values read with a TypeCode (st->received) are charged, and only for the part of a block
// beyond its wire bytes. roomGiven accumulates over the whole run and saturates rather than
// wrapping, so later blocks are measured against everything given so far.
void needRoom(InterpState *st, uint64_t size, uint64_t wire) {
    if (!st->received || size <= wire || bytesLeftOf(st) == nullptr)
        return;
    if (__builtin_add_overflow(st->roomGiven, size - wire, &st->roomGiven))
        st->roomGiven = UINT64_MAX;
    if (st->roomGiven <= kRoomAllowance)
        return;
    uint64_t need = (st->roomGiven - kRoomAllowance + kRoomPerByte - 1) / kRoomPerByte;
    needBytes(st, need > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(need));
}

// ---- Primitives ------------------------------------------------------------------------------

using Stream = VEQDTrans_OptimizedStreamIO;

// One array operation of the stream, the write or the read by the run's
// function.
template <typename T>
void viaStream(InterpState *st, void *data, unsigned long count, void (Stream::*write)(Environment *, T *, unsigned long),
               void (Stream::*read)(Environment *, T *, unsigned long)) {
    (st->stream->*(marshalling(st) ? write : read))(st->ev, static_cast<T *>(data), count);
    // checkEv follows each stream call, so an exception the stream leaves in st->ev is acted on
    // before the walk goes on.
    checkEv(st);
}

// count elements of a primitive opcode (1 to 9) with one stream operation;
// booleans move unconverted.
void movePrimitives(InterpState *st, unsigned op, void *data, unsigned long count) {
    // When the run has a direct encapsulation buffer, any primitive opcode goes through it in one
    // call. Otherwise the opcode chooses the stream's typed array method.
    if (VEQDTrans_Encapsulation *direct = directBuffer(st)) {
        if (marshalling(st))
            encapWritePrimitives(direct, st->ev, op, data, count);
        else
            encapReadPrimitives(direct, st->ev, op, data, count);
        checkEv(st);
        return;
    }
    switch (op) {
    case 1:
        return viaStream(st, data, count, &Stream::write_shorts, &Stream::read_shorts);
    case 2:
        return viaStream(st, data, count, &Stream::write_ushorts, &Stream::read_ushorts);
    case 3:
        return viaStream(st, data, count, &Stream::write_longs, &Stream::read_longs);
    case 4:
        return viaStream(st, data, count, &Stream::write_ulongs, &Stream::read_ulongs);
    case 5:
        return viaStream(st, data, count, &Stream::write_floats, &Stream::read_floats);
    case 6:
        return viaStream(st, data, count, &Stream::write_doubles, &Stream::read_doubles);
    case 7:
        return viaStream(st, data, count, &Stream::write_octets, &Stream::read_octets);
    case 8:
        return viaStream(st, data, count, &Stream::write_booleans, &Stream::read_booleans);
    case 9:
        return viaStream(st, data, count, &Stream::write_chars, &Stream::read_chars);
    // Opcodes outside 1 to 9 move nothing here.
    default:
        return;
    }
}

// ---- Elements, structs, arrays and sequences ---------------------------------------------------

// Structs of one layout, made once for them all, when it can be made.
[[gnu::noinline]] bool walkStructElements(InterpState *st, const unsigned char *elem, uint32_t elemSize, char *data,
                                          unsigned long count, unsigned long freshFrom) {
    // Returns false when layoutOf cannot build a layout for the element, and walkElements then
    // walks the structs one at a time. noinline keeps the Layout object out of walkElements' stack
    // frame.
    Layout layout;
    if (!layoutOf(elem, false, &layout))
        return false;
    walkLayoutElements(st, layout, elemSize, data, count, freshFrom);
    return true;
}

// Elements from freshFrom on fill storage just allocated.
void walkElements(InterpState *st, const unsigned char *elem, uint32_t elemSize, char *data,
                  unsigned long count, unsigned long freshFrom) {
    // Zero elements return before any stream call, so the null buffer of an empty sequence is not
    // touched.
    if (count == 0)
        return;
    unsigned op = *elem;
    // Primitive elements hold no pointers and lie contiguously, so one stream call moves them all;
    // the fresh marking does not concern them.
    if (op >= 1 && op <= 9) {
        movePrimitives(st, op, data, count);
        return;
    }
    if (op == 12 && walkStructElements(st, elem, elemSize, data, count, freshFrom))
        return;
    // st->fresh tells nested walks that their storage was just allocated. Elements at or past
    // freshFrom get it set, while earlier ones, reused from an old buffer, keep the outer value,
    // which is restored after the loop. For example, count 5 with freshFrom 3 marks elements 3 and
    // 4 fresh.
    bool outerFresh = st->fresh;
    for (unsigned long i = 0; i < count; ++i) {
        st->fresh = outerFresh || i >= freshFrom;
        // packed is true because each element's address already comes from elemSize.
        walk(st, elem, data + i * elemSize, false, true);
    }
    st->fresh = outerFresh;
}

// The element's size from its descriptor, which is the stride between elements; the alignment
// out-value is discarded.
uint32_t elementSize(InterpState *st, const unsigned char *elem) {
    uint32_t alignment = 1;
    return sizeOf(st, elem, false, &alignment);
}

// A struct without offsets: each member is aligned from where the previous one ended (packed
// false). The result is data plus the struct's whole size from sizeOf, so trailing padding is
// passed too. The push lets a SELF inside a member name this struct.
char *walkRawStruct(InterpState *st, const unsigned char *tdc, bool flagged, const unsigned char *p, char *data) {
    tdcStackPush(&st->typeStack, tdc, flagged ? 1 : 0);
    uint32_t length = readVarlen(p);
    char *at = data;
    for (const unsigned char *end = p + length; p < end; p = tdcSkip(p, 0))
        at = walk(st, p, at, false, false);
    tdcStackPop(&st->typeStack);
    uint32_t alignment = 1;
    return data + sizeOf(st, tdc, flagged, &alignment);
}

// The layout lives in a frame of its own, apart from the recursion of walk.
[[gnu::noinline]] char *walkLaidStruct(InterpState *st, const unsigned char *tdc, bool flagged,
                                       const unsigned char *p, char *data) {
    // With a layout, walkLayout does the whole struct. Otherwise the struct's size is read, one
    // operand is skipped, and each member is walked at its stated offset, already placed and so
    // packed.
    Layout layout;
    if (layoutOf(tdc, flagged, &layout))
        return walkLayout(st, layout, data);
    uint32_t size = readVarlen(p);
    readVarlen(p);
    uint32_t length = readVarlen(p);
    tdcStackPush(&st->typeStack, tdc, flagged ? 1 : 0);
    for (const unsigned char *end = p + length; p < end; p = skip(p)) {
        uint32_t offset = readVarlen(p);
        walk(st, p, data + offset, false, true);
    }
    tdcStackPop(&st->typeStack);
    return data + size;
}

// Array elements lie inline from data. Opcode 18 carries its element size; any other array
// computes it. freshFrom equal to count marks no element fresh beyond what st->fresh already says.
// The end address is computed in 64 bits.
char *walkArray(InterpState *st, unsigned op, const unsigned char *p, char *data) {
    uint32_t count = readVarlen(p);
    uint32_t each = op == 18 ? readVarlen(p) : elementSize(st, p);
    walkElements(st, p, each, data, count, count);
    return data + static_cast<uint64_t>(count) * each;
}

// Frees (later, unless the caller keeps them) the elements of a reused
// sequence from first to length; stops at the first element whose type
// holds nothing to free.
void dropElements(InterpState *st, const unsigned char *elem, uint32_t each, char *buffer, unsigned long first,
                  unsigned long length) {
    // All elements share one descriptor. Once one is reported to hold nothing, none does, so the
    // loop stops. The call is shallow (deep 0) and deferred (now 0).
    for (unsigned long i = first; i < length; ++i)
        if (veqdInterpFreeValue(st, elem, buffer + i * each, 1, 0, 0))
            break;
}

// Octets of a sequence this large go out from the caller's own storage
// where the stream can send them from there.
constexpr unsigned long kLendFrom = 64ul << 10;

// Kept out of line: the walks that never lend stay as they were.
[[gnu::noinline]] bool lent(InterpState *st, void *data, unsigned long count) {
    // Lending is tried only when the run's stream is st->directFor. lendOctets may decline, and
    // the caller then copies the octets. lentAny records that some octets of the run were lent.
    if (st->stream != st->directFor)
        return false;
    bool taken = dcomm::lendOctets(st->stream, st->ev, static_cast<const octet *>(data), count);
    checkEv(st);
    st->lentAny = st->lentAny || taken;
    return taken;
}

void marshalSequence(InterpState *st, const unsigned char *elem, uint32_t each, unsigned long bound,
                     veqSequence *seq) {
    // A zero bound means unbounded. Otherwise a length or maximum above the bound is refused; for
    // example, bound 10 with length 8 and maximum 12 raises.
    if (bound != 0 && (bound < seq->_length || bound < seq->_maximum))
        raise(st, "StExcep_MARSHAL", kBadSequence);
    // When sentInout holds, a maximum below the length is refused as well.
    if (sentInout(st) && seq->_maximum < seq->_length)
        raise(st, "StExcep_MARSHAL", kBadSequence);
    // A nonzero length needs a buffer. A null buffer with length 0 is accepted and sends only the
    // count.
    if (seq->_length > 0 && seq->_buffer == nullptr)
        raise(st, "StExcep_MARSHAL", kBadSequence);
    unsigned long length = seq->_length;
    // The length travels first, as an unsigned long through opcode 4.
    movePrimitives(st, 4, &length, 1);
    // Only octet sequences of at least kLendFrom elements, on runs that allow lending, are offered
    // to the stream. Any sequence not taken is walked element by element.
    bool lends = *elem == 7 && length >= kLendFrom && st->lends;
    if (!lends || !lent(st, seq->_buffer, length))
        walkElements(st, elem, each, static_cast<char *>(seq->_buffer), length, length);
    if (seq->_buffer != nullptr && !sentInout(st))
        recordBlock(st, seq->_buffer);
}

// The elements a demarshalled sequence gets room for: its bound, but no
// more than it holds when the bound came off the wire with a TypeCode.
unsigned long room(const InterpState *st, unsigned long bound, unsigned long n) {
    // Example: bound 10 from a compiled descriptor gives room for 10 even when 3 arrive; the same
    // bound inside a value read with a TypeCode gives room for 3.
    return bound != 0 && !st->received ? bound : n;
}

// A block for maximum elements of which the walk fills the first n, which
// travel in at least wire bytes. Elements that hold pointers start zeroed:
// the free walks after a failure or of a reused sequence read them. Others
// are left as they come, up to the n the walk fills.
void *elementBlock(InterpState *st, const unsigned char *elem, uint32_t each, unsigned long maximum,
                   unsigned long n, uint64_t wire) {
    // A maximum of zero gives no block, and the sequence's buffer becomes null.
    if (maximum == 0)
        return nullptr;
    size_t size = static_cast<size_t>(maximum) * each;
    needRoom(st, size, wire);
    // Blocks whose elements hold pointers come from allocate. For other blocks, only the tail past
    // the filled part is zeroed. For example, maximum 10, n 4 and 8-byte elements zero 48 bytes
    // from offset 32.
    if (!holdsNoPointers(elem))
        return allocate(st, size);
    char *block = static_cast<char *>(allocateUnfilled(st, size));
    size_t filled = static_cast<size_t>(n < maximum ? n : maximum) * each;
    std::memset(block + filled, 0, size - filled);
    return block;
}

// Octets of a request's in argument this large are lent by the stream
// where they lie in the message, for as long as the call's storage lasts,
// rather than copied: the method only reads them, and they are recorded as
// a loan rather than a block, so that nothing frees them as one. Not for
// storage the object keeps, nor inside a value read with its TypeCode,
// whose free walk would free them.
[[gnu::noinline]] bool borrowed(InterpState *st, unsigned long bound, unsigned long n, veqSequence *seq) {
    // Lending applies only to an unbounded sequence of a request's in parameter, being read into
    // callerIn, outside any value read with a TypeCode, on the direct stream. borrowOctets may
    // still give null, and the sequence is then built as usual.
    bool lends = bound == 0 && st->direction == INTERP_CALL && st->paramDirection == INTERP_IN &&
                 st->targetGroup == &st->callerIn && !st->received && st->stream == st->directFor;
    const octet *octets = lends ? borrowOctets(st, n) : nullptr;
    if (octets == nullptr)
        return false;
    *seq = {n, n, const_cast<octet *>(octets)};
    return true;
}

void demarshalSequence(InterpState *st, const unsigned char *elem, uint32_t each, unsigned long bound,
                       veqSequence *seq) {
    unsigned long n = 0;
    // The count is checked against the bound, and needElements checks it against the bytes left in
    // the message, all before anything is allocated.
    movePrimitives(st, 4, &n, 1);
    if (bound != 0 && n > bound)
        raise(st, "StExcep_MARSHAL", kBadSequence);
    uint64_t wire = needElements(st, elem, n);
    // A borrowed sequence returns here, before the reuse handling and the element walk.
    if (*elem == 7 && n >= kLendFrom && borrowed(st, bound, n, seq))
        return;
    unsigned long freshFrom = 0;
    // Reuse example: old maximum 8 and length 5. n 3 keeps the buffer and drops elements 3 and 4.
    // n 7 keeps it and marks elements 5 and 6 fresh. n 10 replaces the buffer, after dropping all
    // five old elements and freeing the old buffer later. Dropping and freeing are skipped when
    // callerKeeps.
    if (reusing(st)) {
        veqSequence old = *seq;
        bool replace = old._maximum < n;
        if (old._maximum != 0 && old._maximum < n && !st->callerKeeps && old._buffer != nullptr) {
            dropElements(st, elem, each, static_cast<char *>(old._buffer), 0, old._length);
            freeLater(st, old._buffer);
        } else if (n < old._length && !st->callerKeeps && old._buffer != nullptr) {
            dropElements(st, elem, each, static_cast<char *>(old._buffer), n, old._length);
        }
        if (replace) {
            unsigned long maximum = room(st, bound, n);
            seq->_buffer = elementBlock(st, elem, each, maximum, n, wire);
            seq->_maximum = maximum;
            freshFrom = 0;
        } else {
            freshFrom = old._length;
        }
        seq->_length = n;
    } else {
        unsigned long maximum = room(st, bound, n);
        seq->_maximum = maximum;
        seq->_length = n;
        seq->_buffer = elementBlock(st, elem, each, maximum, n, wire);
        freshFrom = 0;
    }
    // The buffer is recorded whether it is new or reused.
    if (seq->_buffer != nullptr)
        recordBlock(st, seq->_buffer);
    // When the enclosing storage is fresh, every element is fresh (freshFrom 0).
    walkElements(st, elem, each, static_cast<char *>(seq->_buffer), n, st->fresh ? 0 : freshFrom);
}

// Opcodes 15 and 16 carry a bound, and 14 and 16 carry the element size. Opcode 13 carries neither
// and measures its element. The walk steps past the veqSequence header only; the buffer is
// separate storage.
char *walkSequence(InterpState *st, unsigned op, const unsigned char *p, char *data) {
    unsigned long bound = 0;
    uint32_t each = 0;
    if (op == 15 || op == 16)
        bound = readVarlen(p);
    if (op == 14 || op == 16)
        each = readVarlen(p);
    else
        each = elementSize(st, p);
    auto *seq = reinterpret_cast<veqSequence *>(data);
    if (marshalling(st))
        marshalSequence(st, p, each, bound, seq);
    else
        demarshalSequence(st, p, each, bound, seq);
    return data + sizeof(veqSequence);
}

// ---- Strings ---------------------------------------------------------------------------------------

void marshalString(InterpState *st, unsigned long bound, char **slot) {
    // The length counts the terminator: "abc" sends 4 and then 4 chars. A null pointer sends
    // length 0 and no chars. The text is recorded unless sentInout holds.
    char *text = *slot;
    unsigned long length = stringLength(st, bound, text);
    movePrimitives(st, 4, &length, 1);
    if (length != 0) {
        movePrimitives(st, 9, text, length);
        if (!sentInout(st))
            recordBlock(st, text);
    }
}

void demarshalString(InterpState *st, unsigned long bound, char **slot) {
    // The length is checked against the bound and against the bytes left before stringStorage
    // allocates. Length 0 leaves the slot null.
    unsigned long length = 0;
    movePrimitives(st, 4, &length, 1);
    checkStringLength(st, bound, length);
    needBytes(st, length);
    char *text = stringStorage(st, bound, slot, length);
    if (length == 0)
        return;
    movePrimitives(st, 9, text, length);
    // The last byte read must be the terminator.
    checkTerminated(st, text, length);
}

} // namespace

namespace interp {

// When marshalling, a boolean is sent from a local copy set to 0 or 1, so any nonzero byte in
// memory goes out as 1.
void walkScalar(InterpState *st, unsigned op, char *data) {
    if (op == 8 && marshalling(st)) {
        boolean value = *reinterpret_cast<unsigned char *>(data) != 0 ? 1 : 0;
        movePrimitives(st, op, &value, 1);
        return;
    }
    if (op != 10) {
        movePrimitives(st, op, data, 1);
        return;
    }
    // Enumerators are 1-based in memory and 0-based on the wire.
    auto *value = reinterpret_cast<unsigned long *>(data);
    // Example: 3 in memory goes out as 2, and 0 read from the wire is stored as 1. When reading,
    // wire starts at 0 and is filled by the stream.
    unsigned long wire = marshalling(st) ? *value - 1 : 0;
    movePrimitives(st, 4, &wire, 1);
    if (!marshalling(st))
        *value = wire + 1;
}

// Counts the terminator; null text gives 0. With bound 5, a length up to 6 passes ("hello" and its
// terminator).
unsigned long stringLength(InterpState *st, unsigned long bound, const char *text) {
    unsigned long length = text != nullptr ? std::strlen(text) + 1 : 0;
    checkStringLength(st, bound, length);
    return length;
}

void checkStringLength(InterpState *st, unsigned long bound, unsigned long length) {
    // A zero bound means unbounded. Otherwise the limit is bound + 1; for example, bound 5 refuses
    // length 7.
    if (bound != 0 && length > bound + 1)
        raise(st, "BAD_PARAM", kBadParameter, kMsgTooLong, TC_string, &kBoundedString);
}

// Returns the buffer the text is to be read into and stores it in the slot; length 0 stores null.
// A bounded string gets bound + 1 bytes, so its buffer holds any string within the bound. Example:
// an old buffer holding "hello" has 6 known bytes, so length 4 reuses it, while length 8 or length
// 0 frees it later (unless callerKeeps) and stores a new block or null.
char *stringStorage(InterpState *st, unsigned long bound, char **slot, unsigned long length) {
    char *text = nullptr;
    if (reusing(st)) {
        char *old = *slot;
        // The old buffer is reused only where the new text fits in it: its
        // size is known only from the text it holds.
        bool fits = old != nullptr && length != 0 && length <= std::strlen(old) + 1;
        if (old != nullptr && !fits && !st->callerKeeps)
            freeLater(st, old);
        if (length == 0)
            text = nullptr;
        else if (fits)
            text = old;
        else
            text = static_cast<char *>(allocateUnfilled(st, bound != 0 ? bound + 1 : length));
    } else if (length != 0) {
        text = static_cast<char *>(allocateUnfilled(st, bound != 0 ? bound + 1 : length));
    }
    *slot = text;
    // The buffer is recorded whether it is reused or new.
    if (length != 0)
        recordBlock(st, text);
    return text;
}

void checkTerminated(InterpState *st, char *text, unsigned long length) {
    // Callers pass only nonzero lengths. The buffer is terminated in place before the raise, so it
    // holds a terminated string for anything that reads or frees it afterwards.
    if (text[length - 1] != '\0') {
        text[length - 1] = '\0';
        raise(st, "StExcep_MARSHAL", kBadData);
    }
}

} // namespace interp

namespace {

char *walkString(InterpState *st, unsigned op, const unsigned char *p, char *data) {
    // Opcode 21 carries a bound; opcode 20 is unbounded (bound 0).
    unsigned long bound = op == 21 ? readVarlen(p) : 0;
    auto **slot = reinterpret_cast<char **>(data);
    if (marshalling(st))
        marshalString(st, bound, slot);
    else
        demarshalString(st, bound, slot);
    return data + sizeof(char *);
}

// ---- Pointers ---------------------------------------------------------------------------------------

char *walkPointer(InterpState *st, unsigned op, const unsigned char *p, char *data) {
    // Opcodes 23 and 24 are optional and send a presence flag; the others must point somewhere
    // when marshalling. Opcodes 24 and 26 carry the pointee's size, and the others measure the
    // pointee.
    bool optional = op == 23 || op == 24;
    uint32_t size = 0;
    if (op == 24 || op == 26) {
        size = readVarlen(p);
    } else {
        uint32_t alignment = 1;
        size = sizeOf(st, p, false, &alignment);
    }
    auto **slot = reinterpret_cast<char **>(data);
    char *pointee = *slot;
    if (marshalling(st)) {
        if (optional) {
            boolean present = pointee != nullptr ? 1 : 0;
            movePrimitives(st, 8, &present, 1);
        } else if (pointee == nullptr) {
            raise(st, "MARSHAL", kBadData);
        }
        if (pointee != nullptr) {
            // The pointee is walked at its own address as packed. It is recorded unless sentInout
            // holds.
            walk(st, p, pointee, false, true);
            if (!sentInout(st))
                recordBlock(st, pointee);
        }
        return data + sizeof(char *);
    }
    // A non-optional pointer is always present when read.
    boolean present = 1;
    if (optional)
        movePrimitives(st, 8, &present, 1);
    bool outerFresh = st->fresh;
    // Reusing with an old pointee: if the pointer is now absent, its contents are freed shallowly
    // and the block is freed later, unless callerKeeps. If it is present, the old storage is read
    // into in place, with fresh unchanged.
    if (reusing(st) && pointee != nullptr) {
        if (!present) {
            if (!st->callerKeeps) {
                veqdInterpFreeValue(st, p, pointee, 1, 0, 0);
                freeLater(st, pointee);
            }
            pointee = nullptr;
        }
    } else if (present) {
        // A new pointee is checked against the bytes left and charged for room before allocation.
        // fresh then tells the pointee's walk that the storage is new.
        if (bytesLeftOf(st) != nullptr) {
            uint64_t wire = minWire(st, p, false);
            needBytes(st, static_cast<unsigned long>(wire));
            needRoom(st, size, wire);
        }
        pointee = static_cast<char *>(allocate(st, size));
        st->fresh = true;
    } else {
        pointee = nullptr;
    }
    *slot = pointee;
    if (pointee != nullptr) {
        walk(st, p, pointee, false, true);
        // The pointee is recorded whether it is reused or new.
        recordBlock(st, pointee);
    }
    st->fresh = outerFresh;
    return data + sizeof(char *);
}

// ---- Unions ------------------------------------------------------------------------------------------

struct UnionLayout {
    // op skips the flag byte, if any. discriminator is the descriptor that follows the attribute
    // index. cases come from the run's attribute table. caseOffset is the discriminator's size
    // rounded up to the case area's alignment; for example, a 2-byte discriminator with cases
    // aligned to 8 puts the cases at offset 8.
    const unsigned char *op; // the plain opcode byte
    const unsigned char *discriminator;
    veqcsr_Union_Attributes *cases;
    uint32_t size;
    uint32_t alignment;
    uint32_t discriminatorSize;
    uint32_t caseOffset;
};

// tdcUnionLayout gives the union's size and alignment and the case area's alignment. A missing
// attribute table or table entry raises MARSHAL.
UnionLayout unionLayout(InterpState *st, const unsigned char *tdc, bool flagged) {
    UnionLayout u{};
    u.op = flagged ? tdc + 1 : tdc;
    uint32_t caseArea = 0, caseAlignment = 1;
    u.size = tdcUnionLayout(u.op, 0, &u.alignment, &caseArea, &caseAlignment, st->attrs, &st->typeStack);
    const unsigned char *p = u.op + 1;
    uint32_t index = readVarlen(p);
    u.discriminator = p;
    u.cases = static_cast<veqcsr_Union_Attributes *>(st->attrs != nullptr ? st->attrs[index] : nullptr);
    if (u.cases == nullptr)
        raise(st, "MARSHAL", kBadData);
    uint32_t alignment = 1;
    u.discriminatorSize = sizeOf(st, u.discriminator, false, &alignment);
    u.caseOffset = static_cast<uint32_t>(roundUp(u.discriminatorSize, caseAlignment));
    return u;
}

// The discriminator in memory, in the width the plan's labels use (zero
// extended), and the case it selects (NULL: none).
const veqcsr_union_case *caseOf(InterpState *st, const UnionLayout &u, const char *data, long msg) {
    // Only discriminators of 1, 2 or 8 bytes are read; any other size raises, showing the size.
    // Labels compare on their low 32 bits. shown is the signed value for the message; for example,
    // a 2-byte -1 gives label 65535 and shows -1. The default entry is skipped while matching and
    // is used when nothing matches. With msg 0, no match gives null instead of raising.
    uint32_t label = 0;
    long shown = 0;
    switch (u.discriminatorSize) {
    case 1:
        label = *reinterpret_cast<const unsigned char *>(data);
        shown = label;
        break;
    case 2:
        label = *reinterpret_cast<const unsigned short *>(data);
        shown = *reinterpret_cast<const short *>(data);
        break;
    case 8:
        shown = *reinterpret_cast<const long *>(data);
        label = static_cast<uint32_t>(shown);
        break;
    default: {
        long size = u.discriminatorSize;
        raise(st, "MARSHAL", kBadData, kMsgDiscriminator, TC_long, &size);
    }
    }
    for (int32_t i = 0; i < u.cases->count; ++i)
        if (i != u.cases->defaultIndex && static_cast<uint32_t>(u.cases->cases[i].label) == label)
            return &u.cases->cases[i];
    if (u.cases->defaultIndex >= 0 && u.cases->defaultIndex < u.cases->count)
        return &u.cases->cases[u.cases->defaultIndex];
    if (msg != 0)
        raise(st, "MARSHAL", kNoCase, msg, TC_long, &shown);
    return nullptr;
}

// On reuse, the old case is read before the discriminator is overwritten. If the case changes, the
// old case's contents are freed shallowly (unless callerKeeps), and the case area is zeroed and
// treated as fresh storage for the new case.
char *walkUnion(InterpState *st, const unsigned char *tdc, bool flagged, char *data, bool packed) {
    UnionLayout u = unionLayout(st, tdc, flagged);
    if (!packed)
        data = alignUp(data, u.alignment);
    tdcStackPush(&st->typeStack, u.op, 0);
    // A reply read into the caller's union may select another case: the
    // old case's storage is then no storage of the new one.
    const veqcsr_union_case *oldCase = reusing(st) ? caseOf(st, u, data, 0) : nullptr;
    // The discriminator lies at the union's start; the chosen case follows at caseOffset.
    walk(st, u.discriminator, data, false, true);
    const veqcsr_union_case *chosen = caseOf(st, u, data, kMsgNoCase);
    bool outerFresh = st->fresh;
    if (reusing(st) && oldCase != chosen) {
        if (oldCase != nullptr && oldCase->tdc.length > 0 && !st->callerKeeps)
            veqdInterpFreeValue(st, oldCase->tdc.bytes, data + u.caseOffset, 1, 0, 0);
        std::memset(data + u.caseOffset, 0, u.size - u.caseOffset);
        st->fresh = true;
    }
    // A case with an empty descriptor carries nothing on the wire.
    if (chosen->tdc.length > 0 && chosen->tdc.bytes != nullptr)
        walk(st, chosen->tdc.bytes, data + u.caseOffset, false, true);
    st->fresh = outerFresh;
    tdcStackPop(&st->typeStack);
    return data + u.size;
}

// ---- Any, TypeCodes and storage --------------------------------------------------------------

bool carriesNoValue(InterpState *st, TypeCode tc) {
    // A TypeCode that carries no value leaves the any's value unwalked; on reading, _value is set
    // to null.
    return tc == nullptr || tcEqual(tc, st->ev, nullptr) || tcKind(tc, st->ev) == tk_void;
}

// A compile error frees the exception in st->ev and raises MARSHAL with the minor code, with
// CSR_VOID_VALUE reported as CSR_BAD_TYPECODE. The caller pairs a successful compile with
// releaseCompiled.
CsrCompiled *compileAny(InterpState *st, TypeCode tc, long msg) {
    CsrCompiled *compiled = nullptr;
    int32_t minor = csrCompileTypeCode(tc, st->ev, 1, INTERP_INOUT, st->pool, &compiled);
    if (minor != 0) {
        veqExceptionFree(st->ev);
        raise(st, "MARSHAL", minor == CSR_VOID_VALUE ? CSR_BAD_TYPECODE : static_cast<unsigned long>(minor), msg);
    }
    noteCompiled(st, compiled);
    return compiled;
}

[[noreturn]] void typeCodeFailed(InterpState *st) {
    // A result code of kNoMemory fails as such; any other failure fails with 1.
    fail(st, st->resultCode == kNoMemory ? kNoMemory : 1);
}

TypeCode readTypeCode(InterpState *st) {
    // resultCode is reset first, so a code left by an earlier step cannot decide how this failure
    // is reported.
    st->resultCode = 0;
    TypeCode tc = veqdReadTypeCode(st);
    if (tc == nullptr)
        typeCodeFailed(st);
    noteReceivedTypeCode(st, tc);
    return tc;
}

void writeTypeCode(InterpState *st, TypeCode tc) {
    st->resultCode = 0;
    veqdWriteTypeCode(st, tc);
    if (st->ev->_major != NO_EXCEPTION)
        typeCodeFailed(st);
}

// The TypeCode travels first. The value is then walked by a descriptor compiled from it, at
// &value->_value. While reading, st->received is set, so the room and bound rules for values read
// with a TypeCode apply within it; the old setting is restored afterwards.
char *walkAny(InterpState *st, char *data) {
    auto *value = reinterpret_cast<any *>(data);
    if (marshalling(st))
        writeTypeCode(st, value->_type);
    else
        value->_type = readTypeCode(st);
    TypeCode tc = value->_type;
    if (carriesNoValue(st, tc)) {
        if (!marshalling(st))
            value->_value = nullptr;
    } else {
        CsrCompiled *compiled = compileAny(st, tc, kMsgAnyCompile);
        bool received = st->received;
        st->received = received || !marshalling(st);
        nestedWalk(st, compiled, reinterpret_cast<char *>(&value->_value));
        st->received = received;
        releaseCompiled(st, compiled);
    }
    // The TypeCode is recorded as a TypeCode item in both directions.
    if (tc != nullptr)
        recordItem(st, tc, VEQD_ITEM_TYPECODE);
    return data + sizeof(any);
}

char *walkTypeCode(InterpState *st, char *data) {
    auto *slot = reinterpret_cast<TypeCode *>(data);
    if (marshalling(st))
        writeTypeCode(st, *slot);
    else
        *slot = readTypeCode(st);
    // A TypeCode is a tree of blocks: it is released as a TypeCode.
    if (*slot != nullptr)
        recordItem(st, *slot, VEQD_ITEM_TYPECODE);
    return data + sizeof(TypeCode);
}

// The first operand byte is a fill value. When reading, the region sized by the following
// descriptor is filled with it. Nothing travels in either direction, and the walk steps past the
// region.
char *walkStorage(InterpState *st, const unsigned char *p, char *data) {
    unsigned char fill = *p++;
    uint32_t alignment = 1;
    uint32_t size = sizeOf(st, p, false, &alignment);
    if (!marshalling(st))
        std::memset(data, fill, size);
    return data + size;
}

// The enclosing struct or union that a SELF names, within the descriptor
// being walked (a nested walk does not see the types around it).
const unsigned char *selfTarget(InterpState *st, uint32_t levels, unsigned char *flagMode) {
    // levels counts enclosing types from the top of the stack and must stay within the current
    // nested walk (count minus stackBase); 0 is refused.
    const unsigned char *target = nullptr;
    if (levels != 0 && levels <= st->typeStack.count - st->stackBase)
        target = tdcStackPeek(&st->typeStack, levels, flagMode);
    if (target == nullptr)
        raise(st, "MARSHAL", kBadData);
    return target;
}

// The named enclosing type is walked again at this data, with the flag mode recorded on the stack.
char *walkSelf(InterpState *st, const unsigned char *p, char *data, bool packed) {
    uint32_t levels = readVarlen(p);
    unsigned char flagMode = 0;
    const unsigned char *target = selfTarget(st, levels, &flagMode);
    return walk(st, target, data, flagMode != 0, packed);
}

// ---- The free walk ------------------------------------------------------------------------------

void release(InterpState *st, void *block, bool now) {
    // Null is ignored. now frees at once with VEQFree; otherwise the block is freed later with the
    // run's storage.
    if (block == nullptr)
        return;
    if (now)
        VEQFree(block);
    else
        freeLater(st, block);
}

// Declared ahead for freeElements, which recurses into it.
char *freeWalk(InterpState *st, const unsigned char *tdc, char *data, bool flagged, bool packed, bool deep,
               bool now, bool *nothing);

// Frees count elements; stops after the first when its type holds nothing.
bool freeElements(InterpState *st, const unsigned char *elem, uint32_t each, char *data, unsigned long count,
                  bool deep, bool now) {
    // True when the elements hold nothing to free, judged by the first element alone; count 0 also
    // gives true.
    bool nothing = true;
    for (unsigned long i = 0; i < count; ++i) {
        freeWalk(st, elem, data + i * each, false, true, deep, now, &nothing);
        if (nothing)
            break;
    }
    return nothing;
}

char *freeWalk(InterpState *st, const unsigned char *tdc, char *data, bool flagged, bool packed, bool deep,
               bool now, bool *nothing) {
    // nothing starts false, and only the cases with nothing to free set it true. Alignment follows
    // the same rule as walk.
    checkStack(st);
    unsigned op = 0;
    const unsigned char *p = opcodeOf(tdc, flagged, &op);
    uint32_t size = 0, alignment = 1;
    bool fixed = fixedLayout(op, &size, &alignment);
    if (!packed && op != 33)
        data = alignUp(data, fixed ? alignment : alignmentOf(st, tdc, flagged));
    *nothing = false;
    switch (op) {
    // Scalars and opcode 35 hold nothing to free and step over their fixed size.
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 35:
        *nothing = true;
        return data + size;
    // Storage opcode: the fill byte is skipped, and the region's size comes from the descriptor
    // after it.
    case 44: {
        ++p;
        uint32_t wrapped = sizeOf(st, p, false, &alignment);
        *nothing = true;
        return data + wrapped;
    }
    // A raw struct holds nothing only when every member holds nothing; members are aligned as in
    // walkRawStruct.
    case 11: {
        tdcStackPush(&st->typeStack, tdc, flagged ? 1 : 0);
        uint32_t length = readVarlen(p);
        char *at = data;
        bool all = true;
        for (const unsigned char *end = p + length; p < end; p = tdcSkip(p, 0)) {
            bool member = true;
            at = freeWalk(st, p, at, false, false, deep, now, &member);
            all = all && member;
        }
        tdcStackPop(&st->typeStack);
        *nothing = all;
        return data + sizeOf(st, tdc, flagged, &alignment);
    }
    // A laid-out struct frees each member at its stated offset and steps past its stated size.
    case 12: {
        uint32_t structSize = readVarlen(p);
        readVarlen(p);
        uint32_t length = readVarlen(p);
        tdcStackPush(&st->typeStack, tdc, flagged ? 1 : 0);
        bool all = true;
        for (const unsigned char *end = p + length; p < end; p = tdcSkip(p, 0)) {
            uint32_t offset = readVarlen(p);
            bool member = true;
            freeWalk(st, p, data + offset, false, true, deep, now, &member);
            all = all && member;
        }
        tdcStackPop(&st->typeStack);
        *nothing = all;
        return data + structSize;
    }
    // The buffer is a block of its own, so a sequence reports something to free even when its
    // elements hold nothing.
    case 13: case 14: case 15: case 16: {
        if (op == 15 || op == 16)
            readVarlen(p);
        uint32_t each = op == 14 || op == 16 ? readVarlen(p) : elementSize(st, p);
        auto *seq = reinterpret_cast<veqSequence *>(data);
        if (seq->_buffer != nullptr) {
            freeElements(st, p, each, static_cast<char *>(seq->_buffer), seq->_length, deep, now);
            release(st, seq->_buffer, now);
        }
        return data + sizeof(veqSequence);
    }
    // Inline arrays hold nothing when their elements hold nothing; they have no block of their
    // own.
    case 17: case 18: {
        uint32_t count = readVarlen(p);
        uint32_t each = op == 18 ? readVarlen(p) : elementSize(st, p);
        *nothing = freeElements(st, p, each, data, count, deep, now);
        return data + static_cast<uint64_t>(count) * each;
    }
    // Only a deep free touches the any's contents and its TypeCode. now frees the TypeCode at
    // once; otherwise it is freed later as a TypeCode item.
    case 19: {
        auto *value = reinterpret_cast<any *>(data);
        if (deep && !carriesNoValue(st, value->_type)) {
            CsrCompiled *compiled = compileAny(st, value->_type, kMsgAnyCompileFree);
            nestedFree(st, compiled, reinterpret_cast<char *>(&value->_value), deep, now);
            releaseCompiled(st, compiled);
        }
        if (deep && value->_type != nullptr) {
            if (now)
                tcFree(value->_type, st->ev);
            else
                freeLaterItem(st, value->_type, VEQD_ITEM_TYPECODE);
        }
        return data + size;
    }
    // Strings are released whether or not the free is deep.
    case 20: case 21:
        release(st, *reinterpret_cast<char **>(data), now);
        return data + size;
    case 22:
        if (deep)
            releaseObject(st, *reinterpret_cast<VEQObject **>(data), now);
        return data + size;
    // Object copies that are VEQDObjects go through releaseObject. Others are freed with veqFree,
    // or freed later as copy items.
    case 42: case 43: {
        auto *obj = *reinterpret_cast<VEQObject **>(data);
        if (deep && obj != nullptr) {
            if (_VEQDObject != nullptr && obj->veqIsA(_VEQDObject))
                releaseObject(st, obj, now);
            else if (now)
                obj->veqFree();
            else
                freeLaterItem(st, obj, VEQD_ITEM_COPY);
        }
        return data + size;
    }
    // The pointee's contents are freed, then its block, whether or not the free is deep.
    case 23: case 24: case 25: case 26: {
        if (op == 24 || op == 26)
            readVarlen(p);
        char *pointee = *reinterpret_cast<char **>(data);
        if (pointee != nullptr) {
            bool inner = true;
            freeWalk(st, p, pointee, false, true, deep, now, &inner);
            release(st, pointee, now);
        }
        return data + size;
    }
    // SELF frees the named enclosing type at this data and passes that walk's nothing result up.
    case 27: {
        uint32_t levels = readVarlen(p);
        unsigned char flagMode = 0;
        const unsigned char *target = selfTarget(st, levels, &flagMode);
        return freeWalk(st, target, data, flagMode != 0, packed, deep, now, nothing);
    }
    case 28: {
        TypeCode tc = *reinterpret_cast<TypeCode *>(data);
        if (deep && tc != nullptr) {
            if (now)
                tcFree(tc, st->ev);
            else
                freeLaterItem(st, tc, VEQD_ITEM_TYPECODE);
        }
        return data + size;
    }
    case 29:
        if (deep)
            freeException(st, reinterpret_cast<Environment *>(data), deep, now);
        return data + size;
    // The case is chosen from the discriminator currently in memory. A discriminator with no case
    // raises with kMsgNoCaseFree.
    case 33: {
        UnionLayout u = unionLayout(st, tdc, flagged);
        if (!packed)
            data = alignUp(data, u.alignment);
        tdcStackPush(&st->typeStack, u.op, 0);
        const veqcsr_union_case *chosen = caseOf(st, u, data, kMsgNoCaseFree);
        if (chosen->tdc.length > 0 && chosen->tdc.bytes != nullptr) {
            bool inner = true;
            freeWalk(st, chosen->tdc.bytes, data + u.caseOffset, false, true, deep, now, &inner);
        }
        tdcStackPop(&st->typeStack);
        return data + u.size;
    }
    // Foreign values carry their size, one skipped operand and an attribute index; only a deep
    // free hands them to freeForeign.
    case 34: case 36: case 37: {
        uint32_t foreignSize = readVarlen(p);
        readVarlen(p);
        uint32_t index = readVarlen(p);
        if (deep)
            freeForeign(st, index, data, now);
        return data + foreignSize;
    }
    default:
        refuse(st, op);
    }
}

// checkStack runs on each entry. Unless packed, the value is aligned first. Unions (33) align
// themselves in walkUnion, since their alignment comes from the union layout.
char *walk(InterpState *st, const unsigned char *tdc, char *data, bool flagged, bool packed) {
    checkStack(st);
    unsigned op = 0;
    const unsigned char *p = opcodeOf(tdc, flagged, &op);
    uint32_t size = 0, alignment = 1;
    bool fixed = fixedLayout(op, &size, &alignment);
    if (!packed && op != 33)
        data = alignUp(data, fixed ? alignment : alignmentOf(st, tdc, flagged));
    switch (op) {
    // Opcode 0 moves nothing and takes no room.
    case 0:
        return data;
    // Scalars step over the size given by fixedLayout.
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
        walkScalar(st, op, data);
        return data + size;
    case 11:
        return walkRawStruct(st, tdc, flagged, p, data);
    case 12:
        return walkLaidStruct(st, tdc, flagged, p, data);
    case 13: case 14: case 15: case 16:
        return walkSequence(st, op, p, data);
    case 17: case 18:
        return walkArray(st, op, p, data);
    case 19:
        return walkAny(st, data);
    case 20: case 21:
        return walkString(st, op, p, data);
    case 22:
        return walkObjectRef(st, data);
    case 23: case 24: case 25: case 26:
        return walkPointer(st, op, p, data);
    case 27:
        return walkSelf(st, p, data, packed);
    case 28:
        return walkTypeCode(st, data);
    case 29:
        walkEnvironment(st, reinterpret_cast<Environment *>(data));
        return data + size;
    case 33:
        return walkUnion(st, tdc, flagged, data, packed);
    case 34: case 35: case 36: case 37:
        return walkForeign(st, p, data);
    case 42: case 43:
        return walkObjectCopy(st, data, op == 43);
    case 44:
        return walkStorage(st, p, data);
    default:
        refuse(st, op);
    }
}

} // namespace

namespace interp {

// The compiler's own readers of its byte code.
uint32_t readVarlen(const unsigned char *&p) { return csr::readVarlen(p); }

const unsigned char *opcodeOf(const unsigned char *tdc, bool flagged, unsigned *op) {
    return csr::readOpcode(tdc, flagged, op);
}

// A nested walk shares the run's type stack above a base of its own.
void nestedWalk(InterpState *st, CsrCompiled *compiled, char *value) {
    // attrs, stackBase and fresh are saved, and the compiled value's attribute table is used for
    // the nested walk. stackBase is set to the current depth, so a SELF cannot reach the types
    // outside. fresh is set because the nested value's storage is new to its walk. All three are
    // restored afterwards.
    checkStack(st);
    void **attrs = st->attrs;
    uint32_t base = st->stackBase;
    bool fresh = st->fresh;
    st->attrs = compiled->items;
    st->stackBase = st->typeStack.count;
    st->fresh = true;
    // The compiled body is walked flagged and packed at the given address.
    walk(st, compiled->body, value, true, true);
    st->attrs = attrs;
    st->stackBase = base;
    st->fresh = fresh;
}

void freeParameter(InterpState *st, const unsigned char *tdc, bool flagged, char *data) {
    bool nothing = true;
    // A parameter is freed deep and later, with the run's storage.
    freeWalk(st, tdc, data, flagged, true, true, false, &nothing);
}

// The same save, switch and restore as nestedWalk, without the fresh flag, which the free walk
// does not use.
void nestedFree(InterpState *st, CsrCompiled *compiled, char *value, bool deep, bool now) {
    checkStack(st);
    void **attrs = st->attrs;
    uint32_t base = st->stackBase;
    st->attrs = compiled->items;
    st->stackBase = st->typeStack.count;
    bool nothing = true;
    freeWalk(st, compiled->body, value, true, true, deep, now, &nothing);
    st->attrs = attrs;
    st->stackBase = base;
}

// The fixed table answers first; any other descriptor is measured by tdcSize against the run's
// attributes and type stack. alignment is written in both cases.
uint32_t sizeOf(InterpState *st, const unsigned char *tdc, bool flagged, uint32_t *alignment) {
    unsigned op = 0;
    opcodeOf(tdc, flagged, &op);
    uint32_t size = 0;
    if (tdcFixedLayout(op, &size, alignment))
        return size;
    return tdcSize(tdc, flagged ? 1 : 0, alignment, nullptr, st->attrs, &st->typeStack);
}

} // namespace interp

extern "C" {

char *veqdInterpValue(InterpState *st, const unsigned char *tdc, char *data, unsigned char flagged,
                      unsigned char packed) {
    // The C entry takes its flags as bytes; any nonzero value counts as true.
    return walk(st, tdc, data, flagged != 0, packed != 0);
}

void veqdInterpElements(InterpState *st, const unsigned char *elem, char *data, unsigned long count) {
    // When st->fresh is false, freshFrom equal to count marks no element fresh.
    walkElements(st, elem, elementSize(st, elem), data, count, st->fresh ? 0 : count);
}

unsigned char veqdInterpFreeValue(InterpState *st, const unsigned char *tdc, char *data, unsigned char packed,
                                  unsigned char deep, unsigned char now) {
    bool nothing = true;
    // Returns 1 when the value holds nothing to free. The descriptor is taken unflagged.
    freeWalk(st, tdc, data, false, packed != 0, deep != 0, now != 0, &nothing);
    return nothing ? 1 : 0;
}

} // extern "C"
