// Helpers shared by the stream tests.
#include "support.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace strmtest {

// Digits are gathered two at a time after skipping whitespace, so "0A 1b" gives {0x0A, 0x1B}. A
// trailing odd digit is dropped, and a pair that does not start with a hex digit makes std::stoul
// throw.
Bytes hex(const std::string &digits) {
    Bytes bytes;
    std::string pair;
    for (char c : digits) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        pair += c;
        if (pair.size() == 2) {
            bytes.push_back(static_cast<octet>(std::stoul(pair, nullptr, 16)));
            pair.clear();
        }
    }
    return bytes;
}

std::string hexOf(const Bytes &bytes) {
    std::string out;
    // Two upper-case digits plus the terminating null need three chars; {0x0A, 0x1B} prints as
    // "0A1B" with no separators.
    char pair[3];
    for (octet b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        out += pair;
    }
    return out;
}

Bytes bytesOf(veqStream_StreamIO *stream) {
    Environment ev{};
    _IDL_SEQUENCE_octet copy = stream->get_buffer(&ev);
    EXPECT_TRUE(clean(&ev));
    // The bytes are copied out before the sequence's buffer is freed with VEQFree, since the
    // caller owns the storage get_buffer returns; maximum must equal length, so the copy handed
    // back is exact-sized.
    Bytes bytes(copy._buffer, copy._buffer + copy._length);
    EXPECT_EQ(copy._maximum, copy._length);
    VEQFree(copy._buffer);
    return bytes;
}

void load(veqStream_StreamIO *stream, Environment *ev, const Bytes &bytes) {
    // The bytes are copied to get non-const storage for the sequence; an empty vector yields a
    // null buffer with length 0. The copy dies when load returns, so the stream must not keep this
    // pointer past set_buffer.
    Bytes copy = bytes;
    _IDL_SEQUENCE_octet sequence = {copy.size(), copy.size(), copy.empty() ? nullptr : copy.data()};
    stream->set_buffer(ev, &sequence);
}

namespace {

struct Expected {
    long id;
    const char *name;
    const char *exception;
    exception_type major;
};

// Maps each error id to the error name logged for it, the exception id ev must hold and its major
// kind; raised knows only these ids.
constexpr Expected kExpected[] = {
    {54000, "veqStream_GENERAL", "::StExcep::NO_MEMORY", SYSTEM_EXCEPTION},
    {54012, "veqStream_METHOD_IS_ABSTRACT", "::StExcep::NO_IMPLEMENT", SYSTEM_EXCEPTION},
    {54018, "veqStream_ALREADY_STREAMED_PARMS", "::StExcep::BAD_PARAM", SYSTEM_EXCEPTION},
    {54019, "veqStream_BAD_BUFFER_PARAMETER", "::StExcep::BAD_PARAM", SYSTEM_EXCEPTION},
    {54021, "veqStream_READ_PASSED_END_OF_STREAM", "::CosStream::StreamDataFormatError", USER_EXCEPTION},
    {54037, "veqStream_READ_FROM_EMPTY_STREAM", "::CosStream::StreamDataFormatError", USER_EXCEPTION},
};

std::string str(const char *text) {
    return text != nullptr ? text : "(null)";
}

} // namespace

::testing::AssertionResult raised(Environment *ev, long errorId) {
    // An id missing from the table fails at once rather than passing unchecked.
    const Expected *e = nullptr;
    for (const Expected &x : kExpected)
        if (x.id == errorId)
            e = &x;
    if (e == nullptr)
        return ::testing::AssertionFailure() << "no such error " << errorId;
    // Everything needed is read from ev before veqExceptionFree clears it; minor and completed
    // stay -1 when the exception carries no value.
    std::string got = str(veqExceptionId(ev));
    exception_type major = ev->_major;
    long minor = -1, completed = -1;
    if (auto *value = static_cast<veqStreamStdValue *>(veqExceptionValue(ev))) {
        minor = value->minor;
        completed = value->completed;
    }
    veqExceptionFree(ev);
    if (major != e->major || got != e->exception)
        return ::testing::AssertionFailure() << "raised " << got << " (" << major << "), not " << e->exception;
    // A standard exception must carry {errorId, not completed}; a user exception must carry no
    // value at all.
    if (major == SYSTEM_EXCEPTION && (minor != errorId || completed != VEQSTREAM_COMPLETED_NO))
        return ::testing::AssertionFailure() << "value {" << minor << ", " << completed << "}";
    if (major == USER_EXCEPTION && minor != -1)
        return ::testing::AssertionFailure() << "a user exception with a value";

    unsigned long count = veqras_record_count();
    // With an empty log there is no newest record, which counts as nothing logged.
    const veqras_record *r = count > 0 ? veqras_record_at(count - 1) : nullptr;
    if (r == nullptr)
        return ::testing::AssertionFailure() << "nothing logged";
    // Each field of the newest record must match the report of this raise: its exception and
    // severity, error id and name, the "veqext" component, no text, catalog, message, data or
    // values, and a positive line.
    if (r->call != VEQRAS_RAISING_EXCEPTION || r->severity != e->major || str(r->exception_id) != e->exception ||
        r->completion != VEQSTREAM_COMPLETED_NO || r->error_id != errorId || str(r->error_name) != e->name ||
        str(r->component) != "veqext" || str(r->text) != "" || r->catalog != nullptr || r->message != 0 ||
        r->data_length != 0 || r->value_count != 0 || r->line <= 0)
        return ::testing::AssertionFailure() << "logged " << r->error_id << " " << str(r->error_name) << " from "
                                             << str(r->component) << " raising " << str(r->exception_id);
    return ::testing::AssertionSuccess();
}

std::string traced(const std::function<void()> &call) {
    // The buffer is static because the sink must be a lambda without captures to become a plain
    // function pointer; it is cleared on each use.
    static std::string printed;
    printed.clear();
    veqPrintSink *saved = VEQPrintSink;
    VEQPrintSink = [](const char *text, size_t length) {
        printed.append(text, length);
        // The sink reports all of the text as written by returning its length.
        return static_cast<int>(length);
    };
    VEQ_TraceLevel = 1;
    call();
    VEQ_TraceLevel = 0;
    VEQPrintSink = saved;
    return printed;
}

::testing::AssertionResult clean(const Environment *ev) {
    // Success only when no exception is held; otherwise the failure names the exception.
    if (ev->_major == NO_EXCEPTION)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "raised " << str(ev->exception._exception_name);
}

} // namespace strmtest
