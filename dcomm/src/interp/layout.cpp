// Layouts of laid-out structs and the walk through them. On the CDR buffer
// itself a run of primitive members, and a string, moves through a cursor
// with one check (or one growth) of the buffer; on any other stream each
// member goes through the stream's array operations as before. The bytes
// on the wire are the same either way: each element aligned to its wire
// size from where the message starts, gaps zeroed, longs narrowed to their
// 4 wire bytes, reads swapped when the peer wrote the other byte order.
#include "layout.h"

#include "encap.h"
#include "veqd.h"
#include "veqdcomm.h"

#include <cstring>

namespace {

using namespace interp;

// Nested structs deeper than this are walked, not flattened.
constexpr int kDeepest = 4;
// Arrays of primitives up to this many elements join a run.
constexpr uint32_t kLongestArray = 16;

bool primitive(unsigned op) {
    return op >= 1 && op <= 10;
}

// Bytes of a primitive opcode on the wire, and in memory.
unsigned wireSize(unsigned op) {
    static const unsigned char sizes[] = {0, 2, 2, 4, 4, 4, 8, 1, 1, 1, 4};
    return sizes[op];
}

uint32_t hostSize(unsigned op) {
    static const uint32_t sizes[] = {0,
                                     TC_HOST_SIZE_SHORT,
                                     TC_HOST_SIZE_SHORT,
                                     TC_HOST_SIZE_LONG,
                                     TC_HOST_SIZE_LONG,
                                     TC_HOST_SIZE_FLOAT,
                                     TC_HOST_SIZE_DOUBLE,
                                     TC_HOST_SIZE_OCTET,
                                     TC_HOST_SIZE_OCTET,
                                     TC_HOST_SIZE_OCTET,
                                     TC_HOST_SIZE_LONG};
    return sizes[op];
}

// ---- Making a layout ------------------------------------------------------------------------

bool addField(Layout *l, unsigned op, uint32_t offset) {
    if (l->fieldCount == Layout::kMostFields)
        return false;
    LayoutStep *run = l->stepCount != 0 ? &l->steps[l->stepCount - 1] : nullptr;
    if (run == nullptr || run->kind != LayoutStep::Run) {
        if (l->stepCount == Layout::kMostSteps)
            return false;
        run = &l->steps[l->stepCount++];
        *run = LayoutStep{};
        run->kind = LayoutStep::Run;
        run->first = l->fieldCount;
    }
    l->fields[l->fieldCount++] = {offset, static_cast<uint8_t>(op)};
    ++run->count;
    return true;
}

bool addStep(Layout *l, LayoutStep::Kind kind, const unsigned char *tdc, uint32_t offset, uint32_t bound) {
    if (l->stepCount == Layout::kMostSteps)
        return false;
    LayoutStep &step = l->steps[l->stepCount++];
    step = LayoutStep{};
    step.kind = kind;
    step.tdc = tdc;
    step.offset = offset;
    step.bound = bound;
    return true;
}

// Where a layout stood, to take back a member that could not be
// flattened.
struct Mark {
    uint8_t steps;
    uint8_t fields;
    uint8_t lastCount;
};

Mark markOf(const Layout *l) {
    return {l->stepCount, l->fieldCount, l->stepCount != 0 ? l->steps[l->stepCount - 1].count : uint8_t(0)};
}

void restore(Layout *l, Mark mark) {
    l->stepCount = mark.steps;
    l->fieldCount = mark.fields;
    if (mark.steps != 0)
        l->steps[mark.steps - 1].count = mark.lastCount;
}

// Whether steps made since the mark only move fields and strings: a member
// walked on its own inside a flattened struct would miss that struct on the
// type stack.
bool flatSince(const Layout *l, Mark mark) {
    for (unsigned i = mark.steps; i < l->stepCount; ++i)
        if (l->steps[i].kind == LayoutStep::Member)
            return false;
    return true;
}

bool addMembers(Layout *l, const unsigned char *p, uint32_t base, int depth);

// A nested struct or a small array of primitives joins the runs when it
// holds only fields and strings and fits; otherwise it is walked.
bool addAggregate(Layout *l, const unsigned char *tdc, uint32_t at, int depth) {
    Mark mark = markOf(l);
    const unsigned char *p = tdc + 1;
    bool flat = false;
    if (*tdc == 12 && depth < kDeepest) {
        flat = addMembers(l, p, at, depth + 1);
    } else if (*tdc == 17) {
        uint32_t count = readVarlen(p);
        unsigned op = *p;
        flat = primitive(op) && count <= kLongestArray;
        for (uint32_t i = 0; flat && i < count; ++i)
            flat = addField(l, op, at + i * hostSize(op));
    }
    if (flat && flatSince(l, mark))
        return true;
    restore(l, mark);
    return addStep(l, LayoutStep::Member, tdc, at, 0);
}

bool addMember(Layout *l, const unsigned char *tdc, uint32_t at, int depth) {
    unsigned op = *tdc;
    if (primitive(op))
        return addField(l, op, at);
    if (op == 20)
        return addStep(l, LayoutStep::String, tdc, at, 0);
    if (op == 21) {
        const unsigned char *p = tdc + 1;
        return addStep(l, LayoutStep::String, tdc, at, readVarlen(p));
    }
    if (op == 12 || op == 17)
        return addAggregate(l, tdc, at, depth);
    return addStep(l, LayoutStep::Member, tdc, at, 0);
}

// p is just after opcode 12.
bool addMembers(Layout *l, const unsigned char *p, uint32_t base, int depth) {
    readVarlen(p); // size
    readVarlen(p); // alignment
    uint32_t length = readVarlen(p);
    for (const unsigned char *end = p + length; p < end; p = tdcSkip(p, 0)) {
        // The offset is read before p is passed on: the order in which a
        // call's arguments are evaluated is the compiler's to choose.
        uint32_t offset = readVarlen(p);
        if (!addMember(l, p, base + offset, depth))
            return false;
    }
    return true;
}

// A run's wire bytes from each start modulo 8: every element aligns to its
// own size.
void measureRuns(Layout *l) {
    for (unsigned s = 0; s < l->stepCount; ++s) {
        LayoutStep &step = l->steps[s];
        if (step.kind != LayoutStep::Run)
            continue;
        for (unsigned phase = 0; phase < 8; ++phase) {
            unsigned long pos = phase;
            for (unsigned i = 0; i < step.count; ++i) {
                unsigned w = wireSize(l->fields[step.first + i].op);
                pos = (pos + w - 1) & ~static_cast<unsigned long>(w - 1);
                pos += w;
            }
            step.lengthAt[phase] = static_cast<uint16_t>(pos - phase);
        }
    }
}

// ---- Moving values ----------------------------------------------------------------------------

[[noreturn]] void outOfRange(InterpState *st) {
    raise(st, "MARSHAL", kBadData);
}

void putField(InterpState *st, octet *to, const char *from, unsigned op) {
    switch (op) {
    case 1: case 2:
        std::memcpy(to, from, 2);
        return;
    case 5:
        std::memcpy(to, from, 4);
        return;
    case 6:
        std::memcpy(to, from, 8);
        return;
    case 7:
        *to = static_cast<octet>(*from);
        return;
    case 8:
        *to = *from != 0 ? 1 : 0;
        return;
    case 9: {
        auto c = static_cast<unsigned char>(*from);
        *to = veqdWireTranslationEnabled ? veqdToWireCodePageCache[c] : c;
        return;
    }
    default:
        break;
    }
    // Longs, unsigned longs and enums are the host's longs in memory; an
    // enum is one more than on the wire.
    long value;
    std::memcpy(&value, from, sizeof value);
    bool fits = op == 3 ? value >= INT32_MIN && value <= INT32_MAX
                        : static_cast<unsigned long>(value) - (op == 10 ? 1 : 0) <= UINT32_MAX;
    if (!fits)
        outOfRange(st);
    auto wire = static_cast<uint32_t>(static_cast<unsigned long>(value) - (op == 10 ? 1 : 0));
    std::memcpy(to, &wire, 4);
}

void getField(char *to, const octet *from, unsigned op, bool swap) {
    switch (op) {
    case 1: case 2: {
        uint16_t v;
        std::memcpy(&v, from, 2);
        v = swap ? __builtin_bswap16(v) : v;
        std::memcpy(to, &v, 2);
        return;
    }
    case 5: {
        uint32_t v;
        std::memcpy(&v, from, 4);
        v = swap ? __builtin_bswap32(v) : v;
        std::memcpy(to, &v, 4);
        return;
    }
    case 6: {
        uint64_t v;
        std::memcpy(&v, from, 8);
        v = swap ? __builtin_bswap64(v) : v;
        std::memcpy(to, &v, 8);
        return;
    }
    case 7: case 8:
        *to = static_cast<char>(*from);
        return;
    case 9:
        *to = static_cast<char>(veqdWireTranslationEnabled ? veqdFromWireCodePageCache[*from] : *from);
        return;
    default:
        break;
    }
    uint32_t raw;
    std::memcpy(&raw, from, 4);
    raw = swap ? __builtin_bswap32(raw) : raw;
    long value = op == 3 ? long(int32_t(raw)) : long(raw) + (op == 10 ? 1 : 0);
    std::memcpy(to, &value, sizeof value);
}

// A gap before an element of w bytes is shorter than w: zeroing w bytes
// from its start stays within the element, which is stored next.
void zeroGap(octet *at, unsigned w) {
    const uint64_t zero = 0;
    switch (w) {
    case 2:
        std::memcpy(at, &zero, 2);
        return;
    case 4:
        std::memcpy(at, &zero, 4);
        return;
    default:
        std::memcpy(at, &zero, 8);
        return;
    }
}

void putChars(octet *to, const char *from, unsigned long count) {
    if (!veqdWireTranslationEnabled) {
        std::memcpy(to, from, count);
        return;
    }
    for (unsigned long i = 0; i < count; ++i)
        to[i] = veqdToWireCodePageCache[static_cast<unsigned char>(from[i])];
}

void getChars(char *to, const octet *from, unsigned long count) {
    if (!veqdWireTranslationEnabled) {
        std::memcpy(to, from, count);
        return;
    }
    for (unsigned long i = 0; i < count; ++i)
        to[i] = static_cast<char>(veqdFromWireCodePageCache[from[i]]);
}

// The walk of a layout's values: through a cursor on the CDR buffer under
// the stream's operations when it has one, else through the operations.
struct Mover {
    InterpState *st;
    VEQDTrans_Encapsulation *enc; // NULL: through the stream's operations
    EncapCursor at;
    bool marshal;

    explicit Mover(InterpState *state) : st(state), enc(nullptr), at{}, marshal(state->function == INTERP_MARSHAL) {
        VEQDTrans_Encapsulation *direct = directBuffer(st);
        if (direct != nullptr && encapOpenCursor(direct, !marshal, &at))
            enc = direct;
    }

    void settle() {
        if (enc != nullptr)
            encapSettleCursor(enc, &at);
    }

    // Bytes from the start of the message to the cursor's offset, mod 8.
    unsigned phase() const { return static_cast<unsigned>((at.base + at.offset) & 7); }

    unsigned long gapTo(unsigned size) const { return (0 - (at.base + at.offset)) & (size - 1); }

    void room(unsigned long need) {
        if (at.offset <= at.length && need <= at.length - at.offset)
            return;
        if (!encapCursorRoom(enc, st->ev, &at, need))
            fail(st, 1);
    }

    // The stores go through locals: bytes written may alias the cursor.
    // Writes align on the offset alone (a written buffer starts where its
    // message does).
    void writeRun(const Layout &l, const LayoutStep &step, const char *data) {
        room(step.lengthAt[phase()]);
        octet *buffer = at.buffer;
        unsigned long pos = at.offset;
        for (const LayoutField *f = l.fields + step.first, *end = f + step.count; f != end; ++f) {
            unsigned w = wireSize(f->op);
            if (unsigned long gap = (0 - pos) & (w - 1)) {
                zeroGap(buffer + pos, w);
                pos += gap;
            }
            putField(st, buffer + pos, data + f->offset, f->op);
            pos += w;
        }
        at.offset = pos;
    }

    void readRun(const Layout &l, const LayoutStep &step, char *data) {
        room(step.lengthAt[phase()]);
        const octet *buffer = at.buffer;
        unsigned long base = at.base, pos = at.offset;
        bool swap = at.swap;
        for (const LayoutField *f = l.fields + step.first, *end = f + step.count; f != end; ++f) {
            unsigned w = wireSize(f->op);
            pos += (0 - (base + pos)) & (w - 1);
            getField(data + f->offset, buffer + pos, f->op, swap);
            pos += w;
        }
        at.offset = pos;
    }

    void writeString(const LayoutStep &step, char *data) {
        char *text = *reinterpret_cast<char **>(data + step.offset);
        unsigned long length = stringLength(st, step.bound, text);
        if (length > UINT32_MAX)
            outOfRange(st);
        unsigned long gap = gapTo(4);
        room(gap + 4 + length);
        octet *out = at.buffer + at.offset;
        at.offset += gap + 4 + length;
        for (unsigned long i = 0; i < gap; ++i)
            out[i] = 0;
        auto wire = static_cast<uint32_t>(length);
        std::memcpy(out + gap, &wire, 4);
        putChars(out + gap + 4, text, length);
        if (length != 0 && !sentInout(st))
            recordBlock(st, text);
    }

    void readString(const LayoutStep &step, char *data) {
        unsigned long gap = gapTo(4);
        room(gap + 4);
        uint32_t wire;
        std::memcpy(&wire, at.buffer + at.offset + gap, 4);
        at.offset += gap + 4;
        unsigned long length = at.swap ? __builtin_bswap32(wire) : wire;
        checkStringLength(st, step.bound, length);
        room(length);
        char *text = stringStorage(st, step.bound, reinterpret_cast<char **>(data + step.offset), length);
        if (length == 0)
            return;
        const octet *in = at.buffer + at.offset;
        at.offset += length;
        getChars(text, in, length);
        checkTerminated(st, text, length);
    }

    // A member the walker moves itself, with the buffer's offset settled
    // around it; the block may have grown meanwhile.
    void walkMember(const LayoutStep &step, char *data) {
        settle();
        veqdInterpValue(st, step.tdc, data + step.offset, 0, 1);
        if (enc != nullptr && !encapOpenCursor(enc, !marshal, &at))
            enc = nullptr;
    }

    void walkStream(const Layout &l, const LayoutStep &step, char *data) {
        if (step.kind != LayoutStep::Run) {
            veqdInterpValue(st, step.tdc, data + step.offset, 0, 1);
            return;
        }
        for (unsigned i = 0; i < step.count; ++i) {
            const LayoutField &f = l.fields[step.first + i];
            walkScalar(st, f.op, data + f.offset);
        }
    }

    void walk(const Layout &l, char *data) {
        for (unsigned s = 0; s < l.stepCount; ++s) {
            const LayoutStep &step = l.steps[s];
            if (step.kind == LayoutStep::Member)
                walkMember(step, data);
            else if (enc == nullptr)
                walkStream(l, step, data);
            else if (step.kind == LayoutStep::Run)
                marshal ? writeRun(l, step, data) : readRun(l, step, data);
            else
                marshal ? writeString(step, data) : readString(step, data);
        }
    }
};

} // namespace

namespace interp {

bool layoutOf(const unsigned char *tdc, bool flagged, Layout *layout) {
    unsigned op = 0;
    const unsigned char *p = opcodeOf(tdc, flagged, &op);
    if (op != 12)
        return false;
    layout->tdc = tdc;
    layout->flagged = flagged;
    layout->stepCount = 0;
    layout->fieldCount = 0;
    const unsigned char *sized = p;
    layout->size = readVarlen(sized);
    if (!addMembers(layout, p, 0, 0))
        return false;
    measureRuns(layout);
    layout->members = !flatSince(layout, Mark{});
    return true;
}

char *walkLayout(InterpState *st, const Layout &layout, char *data) {
    walkLayoutElements(st, layout, layout.size, data, 1, 1);
    return data + layout.size;
}

void walkLayoutElements(InterpState *st, const Layout &layout, uint32_t elementSize, char *data,
                        unsigned long count, unsigned long freshFrom) {
    if (layout.members)
        tdcStackPush(&st->typeStack, layout.tdc, layout.flagged ? 1 : 0);
    Mover mover(st);
    bool outerFresh = st->fresh;
    for (unsigned long i = 0; i < count; ++i) {
        st->fresh = outerFresh || i >= freshFrom;
        mover.walk(layout, data + i * elementSize);
    }
    st->fresh = outerFresh;
    mover.settle();
    if (layout.members)
        tdcStackPop(&st->typeStack);
}

bool holdsNoPointers(const unsigned char *tdc, int depth) {
    unsigned op = *tdc;
    const unsigned char *p = tdc + 1;
    if (primitive(op))
        return true;
    if (depth > kDeepest)
        return false;
    if (op == 17 || op == 18) {
        readVarlen(p);
        if (op == 18)
            readVarlen(p);
        return holdsNoPointers(p, depth + 1);
    }
    if (op != 12)
        return false;
    readVarlen(p);
    readVarlen(p);
    uint32_t length = readVarlen(p);
    for (const unsigned char *end = p + length; p < end; p = tdcSkip(p, 0)) {
        readVarlen(p);
        if (!holdsNoPointers(p, depth + 1))
            return false;
    }
    return true;
}

} // namespace interp
