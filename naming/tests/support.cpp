// Helpers shared by the naming filter's tests.
#include "support.h"

#include "veq.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <unistd.h>

namespace nmtest {

namespace {

// The tests' types come from the repository the build filled; the
// repository reads its setting once, before the first lookup.
const bool kRepositorySet = setenv("VEQIR", NMTEST_REPOSITORY, 1) == 0;

// Turns one value of a log record into text by its kind: strings as they stand, or "(null)" for a
// null pointer; float and double through %g, so 1.5 gives "1.5"; every other kind through its
// integer field.
std::string valueText(const veqras_value &v) {
    char buffer[64];
    switch (v.kind) {
    case tk_string: return v.text != nullptr ? v.text : "(null)";
    case tk_float:
    case tk_double: std::snprintf(buffer, sizeof buffer, "%g", v.real); return buffer;
    default: return std::to_string(v.integer);
    }
}

} // namespace

std::string text(const any *value) {
    // nmAnyFormat returns heap text, which is copied into the result and then released; a null
    // result becomes "(no text)".
    char *formatted = nmAnyFormat(value);
    std::string result = formatted != nullptr ? formatted : "(no text)";
    VEQFree(formatted);
    return result;
}

std::ostream &operator<<(std::ostream &out, const Record &r) {
    out << r.errorId << " " << r.name << " " << r.component << " " << r.catalog << " " << r.message << " [";
    for (size_t i = 0; i < r.values.size(); ++i)
        out << (i > 0 ? ", " : "") << r.values[i];
    return out << "]";
}

// The record count at construction marks where this watch's records begin; the check confirms that
// setting the repository variable succeeded.
LogWatch::LogWatch() : mark_(veqras_record_count()) { EXPECT_TRUE(kRepositorySet); }

std::vector<Record> LogWatch::records() const {
    std::vector<Record> out;
    // The count is read again on each pass, so records logged after the watch was made are
    // included, and a slot with no record is skipped.
    for (unsigned long i = mark_; i < veqras_record_count(); ++i) {
        const veqras_record *r = veqras_record_at(i);
        if (r == nullptr)
            continue;
        // A null catalog becomes an empty string so that the record can be compared as text.
        Record copy{r->error_id,  r->error_name,
                    r->component, r->catalog != nullptr ? r->catalog : "",
                    r->message,   {}};
        for (unsigned long v = 0; v < r->value_count; ++v)
            copy.values.push_back(valueText(r->values[v]));
        out.push_back(copy);
    }
    return out;
}

std::vector<long> LogWatch::messages() const {
    std::vector<long> out;
    for (const Record &r : records())
        out.push_back(r.message);
    return out;
}

Record record(long errorId, long message, std::vector<std::string> values) {
    // Ids not listed fall back to the name VEQNM_ANYInternalError; the component and catalog are
    // the same for every record.
    const char *name = errorId == 55201   ? "VEQNM_FilterInternalError"
                       : errorId == 55202 ? "VEQNM_ConstraintError"
                       : errorId == 55005 ? "VEQNM_InternalError"
                       : errorId == 55101 ? "VEQNM_DatabaseError"
                       : errorId == 55102 ? "VEQNM_DatabaseOpenError"
                       : errorId == 55103 ? "VEQNM_TypeCodeError"
                       : errorId == 55104 ? "VEQNM_DatabaseCreateError"
                                          : "VEQNM_ANYInternalError";
    return {errorId, name, "veqnm", "veqnm.cat", message, std::move(values)};
}

bool operator==(const Record &a, const Record &b) {
    return a.errorId == b.errorId && a.name == b.name && a.component == b.component &&
           a.catalog == b.catalog && a.message == b.message && a.values == b.values;
}

std::string printed(const std::function<void()> &call, int trace) {
    // The sink is a lambda without captures, so it can convert to the plain function pointer
    // VEQPrintSink holds; it can only reach a static buffer, which is cleared at the start of each
    // call.
    static std::string output;
    output.clear();
    veqPrintSink *saved = VEQPrintSink;
    VEQPrintSink = [](const char *text, size_t length) {
        output.append(text, length);
        return static_cast<int>(length);
    };
    VEQ_TraceLevel = trace;
    call();
    // Afterwards the trace level is set to 0, not to its earlier value, and the saved sink is put
    // back.
    VEQ_TraceLevel = 0;
    VEQPrintSink = saved;
    return output;
}

std::string stdoutOf(const std::function<void()> &call) {
    ::testing::internal::CaptureStdout();
    call();
    // Output still held in the C stdio buffer is flushed, so that it reaches the capture before
    // the capture is read.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Each component is split at its first slash, so "x/k" gives id "x" and kind "k", and a text
// without a slash gets an empty kind.
Name::Name(std::vector<std::string> components) {
    for (const std::string &c : components) {
        size_t slash = c.find('/');
        ids_.push_back(c.substr(0, slash));
        kinds_.push_back(slash == std::string::npos ? "" : c.substr(slash + 1));
    }
    // The component pointers point into the strings of ids_ and kinds_, so they are taken only
    // after both vectors are filled; a later push could move those strings.
    for (size_t i = 0; i < ids_.size(); ++i)
        components_.push_back({ids_[i].data(), kinds_[i].data()});
    // An empty component list gives a null buffer.
    name_ = {components_.size(), components_.size(), components_.empty() ? nullptr : components_.data()};
}

std::string shape(const FilterNode *node) {
    if (node == nullptr)
        return "(none)";
    std::string text = node->text != nullptr ? node->text : "";
    switch (node->node_type) {
    // A constant is quoted only when its TypeCode has the string kind; numbers appear as their
    // text.
    case filt_constant_node: return tcKind(node->value._type, nullptr) == tk_string ? "'" + text + "'" : text;
    case filt_prop_name_node: return text;
    default: break;
    }
    static const char *const kSymbols[] = {
        "?",  "+",  "-",   "?",   "*",  "/",  "==",         "!=",     "<",         ">",
        "<=", ">=", "NOT", "AND", "OR", "in", "is_defined", "subset", "substring", "XOR"};
    // An operator node keeps its operator code as a long in its value; codes outside 0 to 19 print
    // as "?", so code 6 with children a and 1 prints "(a == 1)".
    long op = *static_cast<const long *>(node->value._value);
    const char *symbol = op >= 0 && op < 20 ? kSymbols[op] : "?";
    // Only the first node of each child list is shown, and an empty list prints "(none)".
    const FilterNode *left = node->left._length > 0 ? node->left._buffer : nullptr;
    const FilterNode *right = node->right._length > 0 ? node->right._buffer : nullptr;
    return "(" + shape(left) + " " + symbol + " " + shape(right) + ")";
}

TempFile::TempFile(const std::string &text) {
    // mkstemp replaces the XXXXXX in path_ in place, so path() names the file it created.
    int fd = mkstemp(path_);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

TempFile::~TempFile() { unlink(path_); }

PropertyIndex::PropertyIndex() { create(&index_); }

PropertyIndex::~PropertyIndex() { freePropNameIndex(&index_); }

void PropertyIndex::add(const char *prop, const any *value, std::vector<std::string> name) {
    // An entry is shared only when both the property name and the kind of the value match;
    // otherwise a new one is appended.
    TCKind kind = tcKind(value->_type, nullptr);
    filt_PropEntry *entry = nullptr;
    for (unsigned long i = 0; i < index_._length && entry == nullptr; ++i)
        if (index_._buffer[i].kind == kind && std::string(index_._buffer[i].prop_name) == prop)
            entry = &index_._buffer[i];
    if (entry == nullptr) {
        filt_PropEntry *fresh = create_pni_comp();
        insert_pni(fresh, prop, kind, fresh->values._maximum, fresh->values._length, fresh->values._buffer);
        insert(&index_, fresh);
        VEQFree(fresh);
        // The entry is looked up after insert, since the insert can move the index's buffer.
        entry = &index_._buffer[index_._length - 1];
    }
    // The binding lives only for the length of this call.
    Name binding(std::move(name));
    insert_value_name(&entry->values, binding.get(), value);
}

std::string textOf(const filt_Name &name) {
    std::string out;
    for (unsigned long i = 0; i < name._length; ++i) {
        const filt_NameComponent &c = name._buffer[i];
        out += (i > 0 ? ";" : "") + std::string(c.id != nullptr ? c.id : "(null)") + "/" +
               (c.kind != nullptr ? c.kind : "(null)");
    }
    return out;
}

std::vector<std::string> textsOf(const filt_NameList &names) {
    std::vector<std::string> out;
    for (unsigned long i = 0; i < names._length; ++i)
        out.push_back(textOf(names._buffer[i]));
    return out;
}

std::vector<std::string> oneBucket(const std::string &prefix, size_t count) {
    std::string letters = "abcd";
    std::vector<std::string> names;
    // next_permutation, starting from the sorted "abcd", visits the 24 orderings in turn and
    // returns false after the last, so a count of 3 gives "abcd", "abdc" and "acbd" after the
    // prefix, and a count above 24 still gives 24.
    do
        names.push_back(prefix + letters);
    while (names.size() < count && std::next_permutation(letters.begin(), letters.end()));
    return names;
}

} // namespace nmtest
