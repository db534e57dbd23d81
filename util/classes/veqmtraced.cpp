// VEQMTraced, the traced metaclass: a before/after metaclass whose before
// procedure prints the call with its arguments, decoded through the
// method's description, and whose after procedure prints the result. One
// process-wide depth, shared by every traced class and thread, indents
// nested calls. Each line is composed whole and printed at once, so lines
// of concurrent calls interleave but never break.
#define VEQ_SourceUnit "veqmtraced"
#define VEQMTraced_Class_Source
#include "veqmtraced.xih"

#include "veqdesc.xh"
#include "veqtc.h"
#include "vequtenv.h"

#include "metacoop.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace vequm {
namespace {

// Raised by each printed call, lowered by each printed return; reset when
// a traced class is built. A return whose call was not printed (tracing
// turned on inside it) may take it below zero, which indents nothing.
std::atomic<int32_t> gDepth{0};

// Description call styles and argument directions.
constexpr long kIdlCallStyle = 2;
constexpr long kIn = 1;
constexpr long kOut = 2;

// A line in the making.
class Line {
  public:
    explicit Line(int32_t depth) : text_(static_cast<size_t>(std::max<int32_t>(depth, 0)), ' ') {}

    void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char small[128];
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(small, sizeof small, format, ap);
        va_end(ap);
        if (n < 0)
            return;
        if (static_cast<size_t>(n) < sizeof small) {
            text_.append(small, static_cast<size_t>(n));
            return;
        }
        std::string large(static_cast<size_t>(n) + 1, '\0');
        va_start(ap, format);
        std::vsnprintf(large.data(), large.size(), format, ap);
        va_end(ap);
        text_.append(large.data(), static_cast<size_t>(n));
    }
    // A char argument or result may be NUL: it is printed too.
    void print() const {
        for (size_t start = 0; start <= text_.size();) {
            size_t end = text_.find('\0', start);
            if (end == std::string::npos) {
                veqPrintf("%s", text_.c_str() + start);
                return;
            }
            veqPrintf("%s%c", text_.substr(start, end - start).c_str(), '\0');
            start = end + 1;
        }
    }

  private:
    std::string text_;
};

// Values are read by copying their bytes: a value may sit anywhere (a
// result place, a struct member).
template <typename T>
T load(const void *value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

unsigned long wordAt(const void *value) { return static_cast<unsigned long>(load<uintptr_t>(value)); }

// The text of a kind parameter of a TypeCode that holds one (a name); NULL
// for an index the TypeCode has no parameter at, asked without raising.
const char *textParameter(TypeCode tc, long index) {
    if (index < 0 || index >= tcParmCount(tc, nullptr))
        return nullptr;
    any parameter = tcParameter(tc, nullptr, index);
    return parameter._value != nullptr ? load<const char *>(parameter._value) : nullptr;
}

// The name of a struct, union or enum TypeCode.
const char *nameOf(TypeCode tc) {
    const char *name = textParameter(tc, 0);
    return name != nullptr ? name : "?";
}

// The discriminator at the start of a union value, read in its own width.
long discriminatorOf(const void *value, TypeCode tc) {
    TypeCode sw = tcParmCount(tc, nullptr) > 1 ? load<TypeCode>(tcParameter(tc, nullptr, 1)._value) : nullptr;
    switch (tcKind(sw, nullptr)) {
    case tk_boolean:
    case tk_char:
        return load<unsigned char>(value);
    case tk_short:
        return load<short>(value);
    case tk_ushort:
        return load<unsigned short>(value);
    case tk_long:
        return load<long>(value);
    default:
        return static_cast<long>(load<unsigned long>(value));
    }
}

const char *className(VEQObject *object) {
    if (!veqIsObj(object))
        return "?";
    const char *name = classOf(object)->veqGetName();
    return name != nullptr ? name : "?";
}

// Appends the value at `value` as its TypeCode says.
void printValue(Line &line, const void *value, TypeCode tc) {
    switch (tcKind(tc, nullptr)) {
    case tk_null:
    case tk_void:
        return;
    case tk_short:
        line.add("%d", load<short>(value));
        return;
    case tk_long:
        line.add("%ld", load<long>(value));
        return;
    case tk_ushort:
        line.add("%u", load<unsigned short>(value));
        return;
    case tk_ulong:
        line.add("%lu", load<unsigned long>(value));
        return;
    case tk_float:
        line.add("%g", static_cast<double>(load<float>(value)));
        return;
    case tk_double:
        line.add("%g", load<double>(value));
        return;
    case tk_boolean:
        line.add("%s", load<unsigned char>(value) != 0 ? "TRUE" : "FALSE");
        return;
    case tk_char:
        line.add("'%c'", load<char>(value));
        return;
    case tk_octet:
        line.add("%u", load<unsigned char>(value));
        return;
    case tk_any:
        line.add("(any)0x%08lx", wordAt(value));
        return;
    case tk_TypeCode:
        line.add("(TypeCode)0x%08lx", wordAt(value));
        return;
    case tk_Principal:
        line.add("(Principal)0x%08lx", wordAt(value));
        return;
    case tk_objref: {
        auto *object = load<VEQObject *>(value);
        if (object == nullptr)
            line.add("NULL");
        else
            line.add("%s at 0x%08lx", className(object), wordAt(value));
        return;
    }
    case tk_struct:
        line.add("(%s)0x%08lx", nameOf(tc), reinterpret_cast<unsigned long>(value));
        return;
    case tk_union:
        line.add("(%s){_d=%ld,_u=0x%08lx}", nameOf(tc), discriminatorOf(value, tc),
                 reinterpret_cast<unsigned long>(value));
        return;
    case tk_enum: {
        // Enumerator k is kind parameter k; a zero-origin enum counts its
        // values from 0, any other from 1.
        // A value that names no enumerator shows "?".
        unsigned long v = load<unsigned long>(value);
        unsigned long first = tcGetZeroOriginEnum(tc, nullptr) ? 0 : 1;
        const char *name = nullptr;
        if (v >= first && v - first < static_cast<unsigned long>(LONG_MAX))
            name = textParameter(tc, static_cast<long>(v - first) + 1);
        line.add("(%s)%s=0x%lx", nameOf(tc), name != nullptr ? name : "?", v);
        return;
    }
    case tk_string: {
        const char *text = load<const char *>(value);
        if (text == nullptr)
            line.add("NULL");
        else
            line.add("\"%s\"", text);
        return;
    }
    case tk_sequence: {
        struct Sequence {
            unsigned long maximum, length;
            void *buffer;
        };
        line.add("(%s[%ld])0x%08lx", "sequence", static_cast<long>(load<Sequence>(value).length),
                 reinterpret_cast<unsigned long>(value));
        return;
    }
    case tk_array: {
        // An array may hold fewer bytes than a word: only its own are read.
        uintptr_t first = 0;
        long size = tcSize(tc, nullptr);
        if (value != nullptr && size > 0)
            std::memcpy(&first, value, std::min(static_cast<size_t>(size), sizeof first));
        line.add("(array)0x%08lx", static_cast<unsigned long>(first));
        return;
    }
    default:
        line.add("0x%08lx", wordAt(value));
        return;
    }
}

// Appends an in argument taken from the list: a double for float and
// double (a float travels as a double), one pointer-sized word otherwise.
void printInArgument(Line &line, TypeCode tc, va_list ap) {
    TCKind kind = tcKind(tc, nullptr);
    if (kind == tk_float) {
        line.add("%g", va_arg(ap, double));
        return;
    }
    if (kind == tk_double) {
        double d = va_arg(ap, double);
        printValue(line, &d, tc);
        return;
    }
    uintptr_t word = va_arg(ap, uintptr_t);
    switch (kind) {
    case tk_null:
    case tk_void:
    case tk_short:
    case tk_ushort: {
        auto half = static_cast<unsigned short>(word);
        printValue(line, &half, tc);
        return;
    }
    case tk_long:
    case tk_ulong: {
        auto whole = static_cast<unsigned long>(word);
        printValue(line, &whole, tc);
        return;
    }
    case tk_boolean:
    case tk_char:
    case tk_octet: {
        auto byte = static_cast<unsigned char>(word);
        printValue(line, &byte, tc);
        return;
    }
    case tk_any:
    case tk_TypeCode:
    case tk_Principal:
    case tk_objref:
    case tk_enum:
    case tk_string:
    case tk_pointer:
        printValue(line, &word, tc);
        return;
    // An array travels as the address of its elements.
    case tk_array:
    case tk_struct:
    case tk_union:
    case tk_sequence:
        printValue(line, reinterpret_cast<const void *>(word), tc);
        return;
    default:
        line.add("?");
        return;
    }
}

const char *idText(veqId id) {
    const char *text = id != nullptr ? veqStringFromId(id) : nullptr;
    return text != nullptr ? text : "";
}

VEQDesc *newDescription() {
    VEQClass *cls = _VEQDesc;
    if (cls == nullptr)
        cls = VEQDescNewClass(VEQDesc_MajorVersion, VEQDesc_MinorVersion);
    return cls != nullptr ? static_cast<VEQDesc *>(cls->veqNew()) : nullptr;
}

// The arguments of the call, from the list's second word (the first is the
// target). False when an argument's description could not be read, which
// ends the line early.
bool printArguments(Line &line, VEQDesc *description, va_list ap) {
    long count = 0, style = 0;
    description->vequtGetNumArgs(&count);
    description->vequtGetCallStyle(&style);
    bool environment = style == kIdlCallStyle;
    if (environment)
        count += 1;
    (void)va_arg(ap, VEQObject *);
    for (long p = 0; p < count; ++p) {
        line.add(", ");
        if (environment && p == 0) {
            line.add("(Environment)0x%08lx", static_cast<unsigned long>(va_arg(ap, uintptr_t)));
            continue;
        }
        string name = nullptr, id = nullptr, definedIn = nullptr;
        TypeCode tc = nullptr;
        long direction = 0;
        auto index = static_cast<unsigned short>(environment ? p - 1 : p);
        if (description->vequtGetArgInfo(index, &name, &id, &definedIn, &tc, &direction) == -1) {
            line.add(", ???? cannot print parameters ????");
            return false;
        }
        if (direction == kIn)
            printInArgument(line, tc, ap);
        else
            line.add("%s 0x%08lx", direction == kOut ? "out" : "inout",
                     static_cast<unsigned long>(va_arg(ap, uintptr_t)));
    }
    return true;
}

} // namespace
} // namespace vequm

using namespace vequm;

VEQ_Scope void VEQLINK traced_veqInitMIClass(VEQMTraced *veqSelf, long inherit_vars, string className,
                                             veqClasses *parentClasses, long dataSize, long dataAlignment,
                                             long maxStaticMethods, long majorVersion, long minorVersion)
{
    VEQMTracedMethodDebug("VEQMTraced", "veqInitMIClass");
    // Two double quotes trace every class; any other text the classes whose
    // names it holds.
    const char *value = vequtgetshellenv("VEQM_TRACED", nullptr);
    bool on = value != nullptr && (std::strcmp(value, "\"\"") == 0 ||
                                   (className != nullptr && std::strstr(value, className) != nullptr));
    veqSelf->_set_veqmTraceIsOn(nullptr, on ? TRUE : FALSE);
    gDepth = 0;
    VEQMTraced_parent_VEQMBeforeAfter_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses, dataSize,
                                                     dataAlignment, maxStaticMethods, majorVersion, minorVersion);
}

VEQ_Scope boolean VEQLINK traced_veqmBeforeMethod(VEQMTraced *veqSelf, Environment *ev, VEQObject *target,
                                                  veqId methodId, va_list ap)
{
    VEQMTracedMethodDebug("VEQMTraced", "veqmBeforeMethod");
    if (!veqSelf->_get_veqmTraceIsOn(ev))
        return 1;
    const char *name = idText(methodId);
    VEQDesc *description = newDescription();
    Line line(gDepth.fetch_add(1));
    line.add("%s( %s at 0x%08lx", name, veqSelf->veqGetName(), reinterpret_cast<unsigned long>(target));
    if (description == nullptr || description->vequtSetVeqDesc(target, const_cast<char *>(name)) == -1) {
        line.add(", ...");
    } else {
        va_list args;
        va_copy(args, ap);
        printArguments(line, description, args);
        va_end(args);
    }
    if (description != nullptr)
        description->veqFree();
    line.add(" ) called\n");
    line.print();
    return 1;
}

VEQ_Scope void VEQLINK traced_veqmAfterMethod(VEQMTraced *veqSelf, Environment *ev, VEQObject *target,
                                              veqId methodId, void *result, va_list ap)
{
    VEQMTracedMethodDebug("VEQMTraced", "veqmAfterMethod");
    if (!veqSelf->_get_veqmTraceIsOn(ev))
        return;
    const char *name = idText(methodId);
    Line line(gDepth.fetch_sub(1) - 1);
    line.add("%s returns ", name);
    // A method may have freed its target: nothing more is read of it.
    if (veqIsObj(target)) {
        VEQDesc *description = newDescription();
        TypeCode tc = nullptr;
        long mode = 0;
        if (description == nullptr || description->vequtSetVeqDesc(target, const_cast<char *>(name)) == -1 ||
            description->vequtGetRetInfo(&tc, &mode) == -1)
            line.add(" ...");
        else if (result != nullptr)
            printValue(line, result, tc);
        if (description != nullptr)
            description->veqFree();
    }
    line.add("\n");
    line.print();
}
