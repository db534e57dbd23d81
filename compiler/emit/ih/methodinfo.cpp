// The method information of a new method (result kind, size of its
// argument area, offsets of floating arguments) and its marshal plan: in
// direct form a veqMethodInfo record, in plan form the plan that emitmp
// writes, which carries the information in its row chain.
#include "ih.h"

#include "veqmplan.h"

namespace veqih {
namespace {

// Only the first 13 floating arguments get an offset; any further ones are not recorded.
constexpr int kFloatMapSize = 13;
// Arguments travel in slots of a pointer's size.
constexpr long kSlot = TC_HOST_SIZE_POINTER;
constexpr int kStructureForm = 8;
constexpr int kInlineForm = 24;

struct MethodInfo {
    long resultKind;
    long argumentSize;
    long floatMap[kFloatMapSize];
    int floatCount;
};

TCKind kindOf(TypeCode tc) {
    return tc != nullptr ? veqttcKind(tc, nullptr) : tk_null;
}

// An argument without a type code occupies one slot.
long sizeOf(TypeCode tc) {
    return tc != nullptr ? veqttcSize(tc, nullptr) : kSlot;
}

bool passedByReference(TCKind kind) {
    switch (kind) {
    case tk_any:
    case tk_struct:
    case tk_union:
    case tk_string:
    case tk_sequence:
    case tk_array:
    case tk_foreign:
        return true;
    default:
        return false;
    }
}

// Rounds up to whole slots; with 8-byte slots, 13 becomes 16 and 16 stays 16.
long roundUp(long size) {
    return (size + kSlot - 1) / kSlot * kSlot;
}

long commas(const char *text) {
    long n = 0;
    for (; *text != '\0'; ++text)
        n += *text == ',' ? 1 : 0;
    return n;
}

long resultKind(Entry *method) {
    TypeCode result = method->typeCode;
    long size = result != nullptr ? veqttcSize(result, nullptr) : 0;
    // Struct results are classed by size alone: 1, 2, 4 and 8 bytes map to 10, 12, 0 and 14, and
    // any other size to 8.
    if (veqtreturnsStruct(method)) {
        switch (size) {
        case 1:
            return 10;
        case 2:
            return 12;
        case 4:
            return 0;
        case 8:
            return 14;
        default:
            return 8;
        }
    }
    if (size == 1)
        return 10;
    if (size == 2)
        return 12;
    switch (kindOf(result)) {
    case tk_float:
        return 2;
    case tk_double:
        return 4;
    default:
        return 0;
    }
}

MethodInfo computeInfo(Entry *method) {
    MethodInfo info = {};
    // The receiver takes one slot, plus one per comma in the implicit arguments. For example, with
    // 8-byte slots, no commas and arguments (double d, float f): d is recorded at 8 and size
    // becomes 16. Then f is recorded at 16+1=17 and size becomes roundUp(20)=24. Finally the last
    // entry becomes 19.
    long size = kSlot + kSlot * commas(veqtimplicitArgs(method));
    for (Entry *a = method->u.method.args; a != nullptr; a = a->u.decl.next) {
        TCKind kind = kindOf(a->typeCode);
        unsigned char direction = a->u.decl.direction;
        long argument;
        // Directions 2 and 3, and kinds passed by reference, take one pointer slot whatever the
        // type's size.
        if (direction == 2 || direction == 3 || passedByReference(kind))
            argument = kSlot;
        else
            argument = sizeOf(a->typeCode);
        // The offset is taken before the argument is added; a float is marked by adding 1, a
        // double keeps the bare offset.
        if (direction <= 1 && info.floatCount < kFloatMapSize) {
            if (kind == tk_double)
                info.floatMap[info.floatCount++] = size;
            else if (kind == tk_float)
                info.floatMap[info.floatCount++] = size + 1;
        }
        size = roundUp(size + argument);
    }
    if (info.floatCount > 0)
        info.floatMap[info.floatCount - 1] += 2;
    info.argumentSize = size;
    // Any floating argument raises the result kind by one.
    info.resultKind = resultKind(method) + (info.floatCount > 0 ? 1 : 0);
    return info;
}

// Plan form skips the test for a nonzero result kind alone; ppc still needs the record for result
// kinds 8 and 14.
bool needed(ClassState *s, const MethodInfo &info, bool direct) {
    return s->noVaDefault || info.argumentSize > kSlot || info.floatCount > 0 || (direct && info.resultKind != 0) ||
           (s->ppc && (info.resultKind == 8 || info.resultKind == 14));
}

void writeFloatMap(ClassState *s, const MethodInfo &info, const char *prefixed) {
    put(s, "static veqFloatMap %sFloatMap = {\n", prefixed);
    // All 13 entries are written; unused ones are zero from the value-initialisation in
    // computeInfo.
    for (int i = 0; i < kFloatMapSize; ++i)
        put(s, "%d, ", static_cast<int>(info.floatMap[i]));
    put(s, "};\n");
}

void writeDirectForm(ClassState *s, const MethodInfo &info, Entry *method, const char *prefixed) {
    const char *n = nameOf(method);
    // Without a needed record, the sentinels -1, 0, 0 stand in for the method information, apply
    // stub and plan flag.
    if (!needed(s, info, true)) {
        put(s, "#define %s_veqMethodInfoValue -1\n", prefixed);
        put(s, "#define %s_veqApplyStubValue 0\n", prefixed);
        put(s, "#define %s_veqHasMPlan 0\n", prefixed);
        return;
    }
    bool map = info.floatCount > 0;
    put(s, "static veqMethodInfo %sMethodInfo = {%d, %d, %s%s%s};\n", prefixed, static_cast<int>(info.resultKind),
        static_cast<int>(info.argumentSize), map ? "&" : "", map ? prefixed : "", map ? "FloatMap" : "0");
    put(s, "#define %s%s_veqMethodInfoValue &%sMethodInfo\n", s->prefix, n, prefixed);
    put(s, "#define %s%s_veqApplyStubValue 0\n", s->prefix, n);
    put(s, "#define %s%s_veqHasMPlan 0\n", s->prefix, n);
}

} // namespace

void writeMethodInformation(ClassState *s, Entry *method) {
    const char *n = nameOf(method);
    char *prefixed = veqtstringFmt("%s%s", s->prefix, n);
    MethodInfo info = computeInfo(method);
    bool map = info.floatCount > 0;
    if (map)
        writeFloatMap(s, info, prefixed);
    // The direct record is used when plans are disabled for the class or when the method's "mplan"
    // is "none".
    if (s->noMPlans || sameText(veqtgetatt(method, "mplan"), "none")) {
        writeDirectForm(s, info, method, prefixed);
        veqtvqfree(prefixed, nullptr);
        return;
    }
    char *macro = nullptr;
    // The macro name stays NULL when no record is needed, and emitmp receives it that way.
    if (needed(s, info, false)) {
        macro = veqtstringFmt("VEQ_MPR_MINFO_%s", prefixed);
        put(s, "#define %s {%d, %d, %s%s%s}\n", macro, static_cast<int>(info.resultKind),
            static_cast<int>(info.argumentSize), map ? "&" : "", map ? prefixed : "", map ? "FloatMap" : "0");
    }
    char planName[EMITMP_NAME_SIZE];
    uint32_t inlineValue = 0;
    int32_t code = emitmp(s->out, method, macro, planName, &inlineValue);
    // A nonzero code from emitmp falls back to the direct form. A named plan is referenced by
    // address with flag 8; an empty name means the plan fits in inlineValue, written as a hex
    // constant with flag 24.
    if (code != 0) {
        writeDirectForm(s, info, method, prefixed);
    } else if (planName[0] != '\0') {
        put(s, "#define %s_veqMethodInfoValue 0\n", prefixed);
        put(s, "#define %s_veqApplyStubValue &%s\n", prefixed, planName);
        put(s, "#define %s%s_veqHasMPlan %d\n", s->prefix, n, kStructureForm);
    } else {
        put(s, "#define %s_veqMethodInfoValue 0\n", prefixed);
        put(s, "#define %s_veqApplyStubValue 0x%lx\n", prefixed, static_cast<unsigned long>(inlineValue));
        put(s, "#define %s%s_veqHasMPlan %d\n", s->prefix, n, kInlineForm);
    }
    veqtvqfree(macro, nullptr);
    veqtvqfree(prefixed, nullptr);
}

} // namespace veqih
