// The log writer: numbered messages of "veqsecn.cat" with their inserts as
// typed values, written to the error log.
#include "security.h"

#include "veqras.h"
#include "veqtc.h"

#include <cstdarg>

namespace {

// Only numbers from 2 to 26 are accepted. For example, number 30 logs message 11 with
// VEQSEC_ERRCODE_UnrecognizedMsgNr and the insert 30. That recursion ends at once, because 11 is
// in range.
constexpr int kFirstMessage = 2;
constexpr int kLastMessage = 26;
constexpr int kUnknownNumberMessage = 11;

// Adds one (TypeCode, value) pair; false when memory runs out.
bool addTyped(VaBuf *values, TypeCode tc, const void *value, TCKind kind) {
    // A type code must come before each value, in the order the typed list is read back. If adding
    // the type code fails, the value is not added.
    return veqVaBuf_add(values, &tc, tk_pointer) && veqVaBuf_add(values, value, kind);
}

enum class Built { Done, NoMemory, BadKind };

// Each insert takes the next "%x" from kinds, and any text between directives is skipped. For
// example, count 2 with "%s%s" adds two string pairs and then the terminator. A count larger than
// the number of directives gives BadKind, and extra directives are ignored.
Built build(VaBuf *values, int count, const char *kinds, va_list inserts) {
    const char *k = kinds != nullptr ? kinds : "";
    for (int taken = 0; taken < count; ++taken) {
        while (*k != '\0' && *k != '%')
            ++k;
        // A '%' at the very end, with no kind letter after it, is treated as a bad kind.
        if (*k == '\0' || k[1] == '\0')
            return Built::BadKind;
        char kind = k[1];
        k += 2;
        bool added = true;
        switch (kind) {
        case 's': {
            const char *text = va_arg(inserts, const char *);
            added = addTyped(values, TC_string, &text, tk_string);
            break;
        }
        case 'd': {
            // The argument is read as a long, so callers must pass one, as the call above does
            // with long(number).
            long number = va_arg(inserts, long);
            added = addTyped(values, TC_long, &number, tk_long);
            break;
        }
        case 'f': {
            // A float argument arrives promoted to double and is narrowed back here. Likewise, a
            // char arrives promoted to int.
            float real = float(va_arg(inserts, double));
            added = addTyped(values, TC_float, &real, tk_float);
            break;
        }
        case 'c': {
            unsigned char c = static_cast<unsigned char>(va_arg(inserts, int));
            added = addTyped(values, TC_char, &c, tk_char);
            break;
        }
        // The "n" kind consumes one pointer argument and adds nothing to the list.
        case 'n': (void)va_arg(inserts, void *); break;
        default: return Built::BadKind;
        }
        if (!added)
            return Built::NoMemory;
    }
    // A NULL type code ends the list of typed values.
    TypeCode end = nullptr;
    return veqVaBuf_add(values, &end, tk_pointer) ? Built::Done : Built::NoMemory;
}

} // namespace

namespace veqsec {

void logMessage(int number, unsigned long minor, long severity, const char *file, long line, int count,
                const char *kinds, ...) {
    if (number < kFirstMessage || number > kLastMessage) {
        logMessage(kUnknownNumberMessage, VEQSEC_ERRCODE_UnrecognizedMsgNr, severity, file, line, 1, "%d",
                   long(number));
        return;
    }
    VaBuf record;
    VaBuf *values = veqVaBuf_create(&record, sizeof record);
    if (values == nullptr) {
        raiseAndDrop("NO_MEMORY", VEQSEC_ERRCODE_NoMemory, VEQSEC_HERE);
        return;
    }
    va_list inserts;
    va_start(inserts, kinds);
    Built built = build(values, count, kinds, inserts);
    va_end(inserts);
    // The message is written only when every insert was added. Either failure is raised after the
    // buffer has been destroyed.
    if (built == Built::Done) {
        va_list typed;
        veqVaBuf_get_valist(values, &typed);
        veqras_EL_vServiceData(severity, VEQRAS_EL_GET_PRINCIPAL, VEQRAS_EL_GET_PRINCIPAL, long(minor),
                               veqsec_errcode_name(minor), "veqsec", file, line, "veqsecn.cat", number, typed);
    }
    veqVaBuf_destroy(values);
    if (built == Built::NoMemory)
        raiseAndDrop("NO_MEMORY", VEQSEC_ERRCODE_NoMemory, VEQSEC_HERE);
    else if (built == Built::BadKind)
        raiseAndDrop("INTERNAL", VEQSEC_ERRCODE_UnrecognizedMsgFormat, VEQSEC_HERE);
}

} // namespace veqsec
