// The stream library's failures as one table: each error identifier with
// its name and the exception it raises, logged before it is raised.
#include "report.h"

#include "veq.h"
#include "veqestrm.h"
#include "veqras.h"
#include "vequexcp.h"

#include <cassert>
#include <cstddef>

// Callers read the value as the stream library's own record.
static_assert(sizeof(veqStreamStdValue) == sizeof(vequStExcep) &&
              offsetof(veqStreamStdValue, completed) == offsetof(vequStExcep, completed));

namespace {

constexpr char kStreamDataFormatError[] = "::CosStream::StreamDataFormatError";
constexpr char kNoMemory[] = "::StExcep::NO_MEMORY";

// One row of the failure table: the identifier callers pass, the name written to the log, the full
// exception name raised, and whether that exception is a system or user one.
struct Failure {
    long id;
    const char *name;
    const char *exception;
    exception_type major;
};

constexpr Failure kFailures[] = {
    {VEQSTREAM_GENERAL, "veqStream_GENERAL", kNoMemory, SYSTEM_EXCEPTION},
    {VEQSTREAM_METHOD_IS_ABSTRACT, "veqStream_METHOD_IS_ABSTRACT", "::StExcep::NO_IMPLEMENT", SYSTEM_EXCEPTION},
    {VEQSTREAM_ALREADY_STREAMED_PARMS, "veqStream_ALREADY_STREAMED_PARMS", "::StExcep::BAD_PARAM",
     SYSTEM_EXCEPTION},
    {VEQSTREAM_BAD_BUFFER_PARAMETER, "veqStream_BAD_BUFFER_PARAMETER", "::StExcep::BAD_PARAM", SYSTEM_EXCEPTION},
    {VEQSTREAM_READ_PASSED_END_OF_STREAM, "veqStream_READ_PASSED_END_OF_STREAM", kStreamDataFormatError,
     USER_EXCEPTION},
    {VEQSTREAM_READ_FROM_EMPTY_STREAM, "veqStream_READ_FROM_EMPTY_STREAM", kStreamDataFormatError, USER_EXCEPTION},
};

// Finds the row by a linear scan. An identifier that is not in the table trips the assert in debug
// builds; otherwise it falls back to the first row, GENERAL, so the caller still gets a NO_MEMORY
// system exception.
const Failure &failure(long id) {
    for (const Failure &f : kFailures)
        if (f.id == id)
            return f;
    assert(!"an error identifier of the table");
    return kFailures[0];
}

} // namespace

Environment *streamEnv(Environment *ev) {
    return ev != nullptr ? ev : veqGetGlobalEnvironment();
}

// Every standard exception raised here is marked not completed. The signed minor is widened to the
// unsigned field, so VEQSTREAM_GENERAL becomes the exception's minor code.
void streamRaiseStd(Environment *ev, const char *exception, long minor) {
    vequRaiseStandard(streamEnv(ev), exception, static_cast<unsigned long>(minor), VEQSTREAM_COMPLETED_NO);
}

void streamRaise(Environment *ev, long errorId, const char *unit, long line) {
    const Failure &f = failure(errorId);
    // The log record is written before any exception is set, so it appears even when ev is NULL.
    veqras_EL_RaisingException(f.major, f.exception, VEQSTREAM_COMPLETED_NO, VEQRAS_EL_GET_PRINCIPAL,
                               VEQRAS_EL_GET_PRINCIPAL, f.id, f.name, "veqext", nullptr, 0, unit, line, "",
                               nullptr, 0, nullptr);
    // User exceptions are set with no value, so a caller sees only the exception's name.
    if (f.major == USER_EXCEPTION) {
        veqSetException(streamEnv(ev), USER_EXCEPTION, f.exception, nullptr);
        return;
    }
    streamRaiseStd(ev, f.exception, f.id);
}
