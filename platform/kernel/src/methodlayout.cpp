// Method layouts from new-method rows: the method information a row names
// directly or through its plan's row chain, and the result from the plan's
// result entry, read with the host sizes of the type-descriptor byte code.
#include "methodlayout.h"

#include <veqcsr.h>

#include <algorithm>
#include <cstring>

namespace veqk {
namespace {

// The largest struct a host returns in registers: an aarch64 aggregate of
// four doubles.
constexpr uint32_t kLargestRegisterStruct = 32;
constexpr size_t kMaxMembers = 32;

uint32_t readVarlen(const unsigned char *&p) {
    uint32_t b0 = *p++;
    if (b0 < 0x80)
        return b0;
    uint32_t v = (b0 - 0x80) << 24;
    v |= static_cast<uint32_t>(*p++) << 16;
    v |= static_cast<uint32_t>(*p++) << 8;
    return v | *p++;
}

uint32_t roundUp(uint32_t n, uint32_t a) {
    return a > 1 ? (n + a - 1) / a * a : n;
}

struct Measure {
    uint32_t size = 0;
    uint32_t align = 1;
};

// Reads type descriptors of one plan, measuring them and gathering their
// scalars. Nothing here trusts a descriptor to be well formed beyond what the
// plan compiler writes; an opcode it does not know ends the reading.
class TdcReader {
public:
    explicit TdcReader(void *const *attrs) : attrs_(attrs) {}

    // Reads the type at p (moving p past it), adding its scalars at base to
    // out when out is given. False when the type cannot be measured.
    bool read(const unsigned char *&p, bool flagged, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        unsigned op = *p++;
        if (flagged) {
            op &= CSR_OPCODE_MASK;
            if (op == CSR_OP_ESCAPE)
                op = *p++;
        }
        switch (op) {
        case CSR_OP_SHORT:
        case CSR_OP_USHORT:
            return scalar(SlotClass::Integer, 2, base, m, out);
        case CSR_OP_LONG:
        case CSR_OP_ULONG:
        case CSR_OP_ENUM:
            return scalar(SlotClass::Integer, sizeof(long), base, m, out);
        case CSR_OP_FLOAT:
            return scalar(SlotClass::Float, sizeof(float), base, m, out);
        case CSR_OP_DOUBLE:
            return scalar(SlotClass::Double, sizeof(double), base, m, out);
        case CSR_OP_OCTET:
        case CSR_OP_BOOLEAN:
        case CSR_OP_CHAR:
            return scalar(SlotClass::Integer, 1, base, m, out);
        case CSR_OP_STRING:
        case CSR_OP_OBJREF:
        case CSR_OP_TYPECODE:
        case CSR_OP_OBJCOPY:
        case CSR_OP_OBJOPTI:
        case 30:
        case 32:
        case CSR_OP_LAST:
            return words(1, base, m, out);
        case 21:
            readVarlen(p);
            return words(1, base, m, out);
        case CSR_OP_ANY:
        case 29:
            return words(2, base, m, out);
        case CSR_OP_OPTPTR:
        case CSR_OP_REQPTR:
        case 38:
        case 40:
            return target(p, base, m, out);
        case 24:
        case 26:
        case 39:
        case 41:
            readVarlen(p);
            return target(p, base, m, out);
        case CSR_OP_SEQUENCE:
            return sequence(p, base, m, out);
        case 14:
        case CSR_OP_BNDSEQUENCE:
            readVarlen(p);
            return sequence(p, base, m, out);
        case 16:
            readVarlen(p);
            readVarlen(p);
            return sequence(p, base, m, out);
        case CSR_OP_STRUCT:
            return rawStruct(p, base, m, out);
        case CSR_OP_STRUCT_LAID:
            return laidStruct(p, base, m, out);
        case CSR_OP_ARRAY:
            return array(p, readVarlen(p), base, m, out);
        case 18: {
            uint32_t count = readVarlen(p);
            readVarlen(p);
            return array(p, count, base, m, out);
        }
        case CSR_OP_SELF:
            readVarlen(p);
            return false; // a value never holds itself except behind a pointer
        case CSR_OP_UNION:
            return unionType(p, base, m, out);
        case CSR_OP_FOREIGN_POINTER:
        case CSR_OP_FOREIGN_SCALAR:
        case CSR_OP_FOREIGN_STRUCT:
        case CSR_OP_FOREIGN_ARRAY:
            return foreign(p, base, m, out);
        case CSR_OP_STORAGE:
            ++p;
            return read(p, false, base, m, out);
        default:
            return false;
        }
    }

private:
    bool add(std::vector<StructMember> *out, SlotClass kind, uint32_t offset) {
        if (out == nullptr)
            return true;
        if (out->size() >= kMaxMembers)
            return false;
        out->push_back({kind, offset});
        return true;
    }

    bool scalar(SlotClass kind, uint32_t size, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        m = {size, size};
        return add(out, kind, base);
    }

    bool words(uint32_t count, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        m = {count * static_cast<uint32_t>(sizeof(void *)), sizeof(void *)};
        for (uint32_t i = 0; i < count; ++i)
            if (!add(out, SlotClass::Integer, base + i * static_cast<uint32_t>(sizeof(void *))))
                return false;
        return true;
    }

    // A pointer: its target is skipped, never measured.
    bool target(const unsigned char *&p, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        skip(p, false);
        return words(1, base, m, out);
    }

    bool sequence(const unsigned char *&p, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        skip(p, false);
        return words(3, base, m, out);
    }

    // Moves past a type without measuring it; its own SELF references and
    // pointers need no size.
    void skip(const unsigned char *&p, bool flagged) {
        Measure ignored;
        unsigned op = p[0];
        if (!flagged && op == CSR_OP_SELF) {
            ++p;
            readVarlen(p);
            return;
        }
        read(p, flagged, 0, ignored, nullptr);
    }

    bool rawStruct(const unsigned char *&p, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        uint32_t length = readVarlen(p);
        const unsigned char *end = p + length;
        uint32_t running = 0;
        uint32_t align = 1;
        while (p < end) {
            Measure member;
            const unsigned char *start = p;
            if (!read(p, false, 0, member, nullptr))
                return false;
            running = roundUp(running, member.align);
            p = start;
            if (!read(p, false, base + running, member, out))
                return false;
            running += member.size;
            align = std::max(align, member.align);
        }
        m = {roundUp(running, align), align};
        return true;
    }

    bool laidStruct(const unsigned char *&p, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        uint32_t size = readVarlen(p);
        uint32_t align = readVarlen(p);
        uint32_t length = readVarlen(p);
        const unsigned char *end = p + length;
        while (p < end) {
            uint32_t offset = readVarlen(p);
            Measure member;
            if (!read(p, false, base + offset, member, out))
                return false;
        }
        m = {size, std::max<uint32_t>(align, 1)};
        return true;
    }

    bool array(const unsigned char *&p, uint32_t count, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        std::vector<StructMember> element;
        Measure each;
        if (!read(p, false, 0, each, out != nullptr ? &element : nullptr))
            return false;
        m = {count * each.size, each.align};
        if (out != nullptr) {
            if (m.size > kLargestRegisterStruct)
                return false;
            for (uint32_t i = 0; i < count; ++i)
                for (const StructMember &s : element)
                    if (!add(out, s.memberClass, base + i * each.size + s.offset))
                        return false;
        }
        return true;
    }

    bool unionType(const unsigned char *&p, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        uint32_t index = readVarlen(p);
        Measure disc;
        const unsigned char *discriminator = p;
        if (!read(p, false, 0, disc, nullptr) || attrs_ == nullptr)
            return false;
        const auto *cases = static_cast<const veqcsr_Union_Attributes *>(attrs_[index]);
        if (cases == nullptr)
            return false;
        uint32_t caseAlign = 1;
        uint32_t area = 0;
        for (int32_t i = 0; i < cases->count; ++i) {
            const unsigned char *c = cases->cases[i].tdc.bytes;
            Measure each;
            if (c == nullptr || !read(c, false, 0, each, nullptr))
                return false;
            caseAlign = std::max(caseAlign, each.align);
            area = std::max(area, each.size);
        }
        area = roundUp(area, caseAlign);
        uint32_t align = std::max(disc.align, caseAlign);
        uint32_t valueOffset = roundUp(disc.size, caseAlign);
        m = {roundUp(valueOffset + area, align), align};
        if (out == nullptr)
            return true;
        const unsigned char *d = discriminator;
        if (!read(d, false, base, disc, out))
            return false;
        for (int32_t i = 0; i < cases->count; ++i) {
            const unsigned char *c = cases->cases[i].tdc.bytes;
            Measure each;
            if (!read(c, false, base + valueOffset, each, out))
                return false;
        }
        return true;
    }

    // A foreign value is opaque: its bytes count as integers.
    bool foreign(const unsigned char *&p, uint32_t base, Measure &m, std::vector<StructMember> *out) {
        uint32_t length = readVarlen(p);
        uint32_t align = readVarlen(p);
        readVarlen(p);
        m = {length, std::max<uint32_t>(align, 1)};
        for (uint32_t at = 0; at < length; at += sizeof(void *))
            if (!add(out, SlotClass::Integer, base + at))
                return false;
        return true;
    }

    void *const *attrs_;
};

// A scalar result of its class and size.
ResultClass scalarResult(SlotClass kind, uint32_t size) {
    switch (kind) {
    case SlotClass::Float:
        return ResultClass::Float;
    case SlotClass::Double:
        return ResultClass::Double;
    default:
        return size == 1 ? ResultClass::Integer1 : size == 2 ? ResultClass::Integer2 : size == 4 ? ResultClass::Integer4 : ResultClass::Integer8;
    }
}

// Whether a value of the opcode is a struct in C (returned as one).
bool isAggregate(unsigned op) {
    switch (op) {
    case CSR_OP_STRUCT:
    case CSR_OP_STRUCT_LAID:
    case CSR_OP_SEQUENCE:
    case 14:
    case CSR_OP_BNDSEQUENCE:
    case 16:
    case CSR_OP_ARRAY:
    case 18:
    case CSR_OP_ANY:
    case 29:
    case CSR_OP_UNION:
    case CSR_OP_FOREIGN_STRUCT:
    case CSR_OP_FOREIGN_ARRAY:
        return true;
    default:
        return false;
    }
}

// Whether the host returns a struct of this size and these members through
// memory.
bool structInMemory(uint32_t size, const std::vector<StructMember> &members) {
    if (size <= 16)
        return false;
#if defined(__aarch64__)
    // Up to four floating members of one kind come back in vector registers.
    if (members.empty() || members.size() > 4 || members[0].memberClass == SlotClass::Integer)
        return true;
    for (const StructMember &s : members)
        if (s.memberClass != members[0].memberClass)
            return true;
    return false;
#else
    (void)members;
    return true;
#endif
}

// The method information that a plan's row chain carries, or NULL.
const veqMethodInfo *infoOfPlan(const unsigned char *plan) {
    if ((plan[0] & CSR_ISMPLAN) == 0)
        return nullptr;
    const void *row;
    std::memcpy(&row, plan - sizeof(void *), sizeof row);
    for (int guard = 0; row != nullptr && guard < 64; ++guard) {
        const auto *header = static_cast<const veqMpRowHeader *>(row);
        if (header->rowType == VEQ_MP_ROWTYPE_METHODINFO)
            return static_cast<const veqMethodInfo *>(static_cast<const veqMpRowMethodInfo *>(row)->methodInfo);
        row = header->next;
    }
    return nullptr;
}

// The result as a plan's result entry gives it; false when the plan cannot
// be read (the caller keeps what the method information says).
bool resultOfPlan(const unsigned char *plan, bool withAttributes, MethodLayout &layout) {
    const unsigned char *p = plan;
    unsigned header = *p++;
    unsigned extension = (header & CSR_EXT_HEADER) != 0 ? *p++ : 0;
    uint32_t bodyLength = readVarlen(p);
    size_t planLength = static_cast<size_t>(p - plan) + bodyLength;
    if ((header & CSR_RESULT) == 0 || bodyLength == 0) {
        layout.result = ResultClass::None;
        return true;
    }
    bool separateFlags = (extension & CSR_NOPTDCS) != 0;
    if (separateFlags)
        ++p;
    void *const *attrs = withAttributes ? reinterpret_cast<void *const *>(plan + CSR_ATTR_OFFSET(planLength)) : nullptr;
    TdcReader reader(attrs);
    const unsigned char *type = p;
    unsigned op = separateFlags ? type[0] : (type[0] & CSR_OPCODE_MASK);
    if (!separateFlags && op == CSR_OP_ESCAPE)
        op = type[1];
    Measure m;
    std::vector<StructMember> members;
    if (!reader.read(p, !separateFlags, 0, m, &members)) {
        // Too large for registers, or not measurable: its size alone tells.
        p = type;
        members.clear();
        if (!reader.read(p, !separateFlags, 0, m, nullptr))
            return false;
        layout.result = ResultClass::Struct;
        layout.resultSize = m.size;
        layout.resultInMemory = structInMemory(m.size, {});
        return true;
    }
    if (members.size() == 1 && !isAggregate(op)) {
        layout.result = scalarResult(members[0].memberClass, m.size);
        return true;
    }
    layout.result = ResultClass::Struct;
    layout.resultSize = m.size;
    layout.resultInMemory = structInMemory(m.size, members);
    if (!layout.resultInMemory)
        layout.members = std::move(members);
    return true;
}

// The result as the method information's kind gives it.
void resultOfInfo(const veqMethodInfo *info, MethodLayout &layout) {
    switch (info->resultKind & ~1L) {
    case 10:
        layout.result = ResultClass::Integer1;
        break;
    case 12:
        layout.result = ResultClass::Integer2;
        break;
    case 2:
        layout.result = ResultClass::Float;
        break;
    case 4:
        layout.result = ResultClass::Double;
        break;
    case 8:
        // A struct of another size; without a plan its members are unknown.
        layout.result = ResultClass::StructInMemory;
        layout.resultInMemory = true;
        break;
    default:
        break;
    }
}

} // namespace

MethodLayout layoutOfRow(const veqMethodDefn &row) {
    MethodLayout layout;
    long planFlags = row.flags & kPlanInline;
    if (planFlags == kPlanInline) {
        // The plan bytes are the value's own, in memory order.
        uintptr_t value = reinterpret_cast<uintptr_t>(row.applyStub);
        unsigned char bytes[sizeof value + 1] = {};
        std::memcpy(bytes, &value, sizeof value);
        resultOfPlan(bytes, false, layout);
        return layout;
    }
    if (planFlags == kPlanInRows && row.applyStub != nullptr) {
        const auto *plan = reinterpret_cast<const unsigned char *>(row.applyStub);
        layout.info = infoOfPlan(plan);
        if (!resultOfPlan(plan, true, layout) && layout.info != nullptr)
            resultOfInfo(layout.info, layout);
        return layout;
    }
    const veqMethodInfo *info = row.methodInfo;
    if (info == nullptr || info == reinterpret_cast<const veqMethodInfo *>(-1))
        return layout;
    layout.info = info;
    resultOfInfo(info, layout);
    return layout;
}

} // namespace veqk
