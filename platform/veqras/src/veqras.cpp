// The error-log stand-in: one line per record on standard error, and the
// newest records kept with their typed values for tests to read.
#include "veqras.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Once more records than this exist, the oldest is dropped from memory while gWritten still counts
// it.
constexpr size_t kKept = 1000;

// A record with its texts; the public view points into them, so a stored
// record never moves once it is in the deque.
struct Stored {
    // Its pointers are set by point only after the record reaches its place in gRecords, since
    // moving a string can move the characters it holds.
    veqras_record view{};
    std::string exceptionId, errorName, component, file, text, catalog;
    // One entry per value, in step with values and empty for non-strings; it owns copies of the
    // strings the caller passed.
    std::vector<std::string> texts;
    std::vector<veqras_value> values;
    std::vector<unsigned char> data;
    // The strings above hold "" for a NULL text, so only these flags decide whether the matching
    // view pointer is set or stays NULL.
    bool hasExceptionId = false, hasText = false, hasCatalog = false, hasData = false;

    void point() {
        view.exception_id = hasExceptionId ? exceptionId.c_str() : nullptr;
        view.error_name = errorName.c_str();
        view.component = component.c_str();
        view.file = file.c_str();
        view.text = hasText ? text.c_str() : nullptr;
        view.catalog = hasCatalog ? catalog.c_str() : nullptr;
        // A string value's pointer is swapped for the stored copy only when the caller's was
        // non-null, so a NULL string stays NULL in the view.
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i].kind == tk_string && values[i].text != nullptr)
                values[i].text = texts[i].c_str();
        view.value_count = values.size();
        view.values = values.empty() ? nullptr : values.data();
        view.data = hasData ? data.data() : nullptr;
    }
};

std::mutex gMutex;
// A deque: push_back and pop_front leave the other elements where they are, so a view handed out
// by veqras_record_at stays valid while its own record is kept.
std::deque<Stored> gRecords;
unsigned long gWritten = 0; // records written since the start or the last clear
bool gBlocked = false;       // console lines stopped

std::string orEmpty(const char *text) { return text != nullptr ? text : ""; }

// Reads the typed values up to the NULL TypeCode (or a kind it cannot read).
void readValues(Stored &r, va_list values) {
    for (;;) {
        // The pairs run until a NULL TypeCode, so the caller must end the list with one.
        TypeCode tc = va_arg(values, TypeCode);
        if (tc == nullptr)
            return;
        veqras_value v{};
        v.kind = tcKind(tc, nullptr);
        std::string text;
        switch (v.kind) {
        case tk_string: {
            const char *s = va_arg(values, const char *);
            v.text = s;
            text = orEmpty(s);
            break;
        }
        case tk_long:
        case tk_short:
        case tk_enum: v.integer = va_arg(values, long); break;
        case tk_ulong:
        case tk_ushort: v.integer = long(va_arg(values, unsigned long)); break;
        case tk_float:
        case tk_double: v.real = va_arg(values, double); break;
        case tk_char:
        case tk_boolean:
        // These kinds arrive promoted to int through the variable arguments, so they are read as
        // int.
        case tk_octet: v.integer = va_arg(values, int); break;
        // An unknown kind stops reading without keeping that value, and anything after it is left
        // unread.
        default: return;
        }
        r.values.push_back(v);
        r.texts.push_back(std::move(text));
    }
}

// A text on the record's one line: control characters as \xNN.
std::string oneLine(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        // Bytes below 0x20 and 0x7f become \xNN, so a newline shows as \x0a and each record keeps
        // to one line.
        if (c < 0x20 || c == 0x7f) {
            // Four characters and the terminator: the backslash, x and two hex digits.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string describe(const veqras_value &v) {
    char buffer[64];
    switch (v.kind) {
    case tk_string: return v.text != nullptr ? "\"" + oneLine(v.text) + "\"" : "(null)";
    case tk_float:
    case tk_double: std::snprintf(buffer, sizeof buffer, "%g", v.real); break;
    // A tk_char prints as the character in quotes; the other integer kinds print as numbers.
    case tk_char: std::snprintf(buffer, sizeof buffer, "'%c'", int(v.integer)); break;
    default: std::snprintf(buffer, sizeof buffer, "%ld", v.integer); break;
    }
    return buffer;
}

void keep(Stored &&record) {
    std::lock_guard<std::mutex> lock(gMutex);
    // point runs on the element now inside the deque, not on the moved-from argument.
    gRecords.push_back(std::move(record));
    Stored &r = gRecords.back();
    r.point();
    // Dropping the front affects only the oldest record, so r stays valid for building the line.
    if (gRecords.size() > kKept)
        gRecords.pop_front();
    ++gWritten;

    // The line is built and written under the lock, so lines reach standard error in the order the
    // records were kept.
    std::string line = "veqras: " + r.component + " " + std::to_string(r.view.error_id) + " " + r.errorName;
    if (r.hasExceptionId)
        line += " raising " + r.exceptionId;
    line += " at " + r.file + ":" + std::to_string(r.view.line);
    if (r.hasCatalog)
        line += " message " + std::to_string(r.view.message) + " of " + r.catalog;
    if (r.hasData && !r.data.empty())
        line += " data \"" + oneLine(std::string(r.data.begin(), r.data.end())) + "\"";
    if (r.hasText && !r.text.empty())
        line += ": " + oneLine(r.text);
    for (size_t i = 0; i < r.values.size(); ++i)
        line += (i == 0 ? " [" : ", ") + describe(r.values[i]);
    if (!r.values.empty())
        line += "]";
    line += "\n";
    // A blocked line is still kept; only its output to standard error is skipped.
    if (!gBlocked)
        std::fputs(line.c_str(), stderr);
}

} // namespace

extern "C" {

void veqras_EL_vServiceData(long severity, const char *, const char *, long error_id, const char *error_name,
                            const char *component, const char *file, long line, const char *catalog, long message,
                            va_list values) {
    Stored r;
    r.view.call = VEQRAS_SERVICE_DATA;
    r.view.severity = severity;
    r.view.error_id = error_id;
    r.errorName = orEmpty(error_name);
    r.component = orEmpty(component);
    r.file = orEmpty(file);
    r.view.line = line;
    // hasCatalog keeps a NULL catalog NULL in the view, while catalog itself holds "".
    r.hasCatalog = catalog != nullptr;
    r.catalog = orEmpty(catalog);
    r.view.message = message;
    readValues(r, values);
    keep(std::move(r));
}

void veqras_EL_ServiceData(long severity, const char *principal, const char *principal2, long error_id,
                           const char *error_name, const char *component, const char *file, long line,
                           const char *catalog, long message, ...) {
    va_list values;
    va_start(values, message);
    veqras_EL_vServiceData(severity, principal, principal2, error_id, error_name, component, file, line, catalog,
                           message, values);
    va_end(values);
}

void veqras_EL_RaisingException(long kind, const char *exception_id, long completion, const char *, const char *,
                                long error_id, const char *error_name, const char *component, const void *,
                                long data_length, const char *file, long line, const char *text,
                                const char *catalog, long message, ...) {
    Stored r;
    r.view.call = VEQRAS_RAISING_EXCEPTION;
    r.view.severity = kind;
    r.hasExceptionId = exception_id != nullptr;
    r.exceptionId = orEmpty(exception_id);
    r.view.completion = completion;
    r.view.error_id = error_id;
    r.errorName = orEmpty(error_name);
    r.component = orEmpty(component);
    // Only the length is kept for this call; the bytes are not copied and hasData stays false, so
    // view.data remains NULL.
    r.view.data_length = data_length > 0 ? static_cast<unsigned long>(data_length) : 0;
    r.file = orEmpty(file);
    r.view.line = line;
    r.hasText = text != nullptr;
    r.text = orEmpty(text);
    r.hasCatalog = catalog != nullptr;
    r.catalog = orEmpty(catalog);
    r.view.message = message;
    va_list values;
    va_start(values, message);
    readValues(r, values);
    va_end(values);
    keep(std::move(r));
}

void veqras_EL_AbnormalTermination(const char *, const char *, long error_id, const char *error_name,
                                   const char *component, const void *data, long data_length, const char *file,
                                   long line, const char *text, ...) {
    Stored r;
    r.view.call = VEQRAS_ABNORMAL_TERMINATION;
    r.view.error_id = error_id;
    r.errorName = orEmpty(error_name);
    r.component = orEmpty(component);
    r.hasData = true;
    if (data != nullptr && data_length > 0) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        r.data.assign(bytes, bytes + data_length);
    }
    // The length counts the bytes actually copied: 0 when data is NULL or data_length is 0 or
    // less.
    r.view.data_length = r.data.size();
    r.file = orEmpty(file);
    r.view.line = line;
    r.hasText = text != nullptr;
    r.text = orEmpty(text);
    va_list values;
    // The typed values follow text, the last named argument.
    va_start(values, text);
    readValues(r, values);
    va_end(values);
    keep(std::move(r));
}

void veqras_EL_block_stdout(int block) {
    std::lock_guard<std::mutex> lock(gMutex);
    gBlocked = block != 0;
}

unsigned long veqras_record_count(void) {
    std::lock_guard<std::mutex> lock(gMutex);
    return gWritten;
}

const veqras_record *veqras_record_at(unsigned long index) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Records before first have been dropped: with 1005 written and 1000 kept, first is 5, so
    // index 3 gives NULL and 1004 the newest record.
    unsigned long first = gWritten - gRecords.size();
    if (index < first || index >= gWritten)
        return nullptr;
    return &gRecords[index - first].view;
}

void veqras_clear(void) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRecords.clear();
    // The count restarts at 0, so an index from before the clear will later name a different
    // record.
    gWritten = 0;
}

} // extern "C"
