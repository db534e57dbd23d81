// The naming libraries' records in the outside error log: severity 2, the
// principal left to the log, component "veqnm", catalog "veqnm.cat".
#include "nmlog.h"

#include "veqras.h"

namespace nmflt {

namespace {

// Each typed value goes to veqras_EL_ServiceData as its TypeCode followed by the value, as TC_long
// and TC_string do below; this null TypeCode after the last pair is where they stop.
constexpr TypeCode kEnd = nullptr; // ends the typed values
constexpr long kSeverity = 2;
constexpr char kComponent[] = "veqnm";
constexpr char kCatalog[] = "veqnm.cat";

// A record carries both the numeric identifier and this name. A value outside the enumerators
// falls through the switch and is logged under the internal-error name.
const char *nameOf(LogId id) {
    switch (id) {
    case kFilterInternalError: return "VEQNM_FilterInternalError";
    case kConstraintError: return "VEQNM_ConstraintError";
    case kAnyInternalError: return "VEQNM_ANYInternalError";
    case kInternalError: return "VEQNM_InternalError";
    case kDatabaseError: return "VEQNM_DatabaseError";
    case kDatabaseOpenError: return "VEQNM_DatabaseOpenError";
    case kTypeCodeError: return "VEQNM_TypeCodeError";
    case kDatabaseCreateError: return "VEQNM_DatabaseCreateError";
    }
    return "VEQNM_InternalError";
}

} // namespace

void logRecord(LogId id, Message message, const char *unit, int line) {
    veqras_EL_ServiceData(kSeverity, VEQRAS_EL_GET_PRINCIPAL, VEQRAS_EL_GET_PRINCIPAL, id, nameOf(id),
                          kComponent, unit, line, kCatalog, message, kEnd);
}

// The same record as logRecord, with one long pair before the end marker.
void logLong(LogId id, Message message, long value, const char *unit, int line) {
    veqras_EL_ServiceData(kSeverity, VEQRAS_EL_GET_PRINCIPAL, VEQRAS_EL_GET_PRINCIPAL, id, nameOf(id),
                          kComponent, unit, line, kCatalog, message, TC_long, value, kEnd);
}

void logString(LogId id, Message message, const char *value, const char *unit, int line) {
    veqras_EL_ServiceData(kSeverity, VEQRAS_EL_GET_PRINCIPAL, VEQRAS_EL_GET_PRINCIPAL, id, nameOf(id),
                          kComponent, unit, line, kCatalog, message, TC_string, value, kEnd);
}

// Writes two typed pairs, the string first and then the long, in the order they are passed.
void logStringLong(LogId id, Message message, const char *text, long value, const char *unit, int line) {
    veqras_EL_ServiceData(kSeverity, VEQRAS_EL_GET_PRINCIPAL, VEQRAS_EL_GET_PRINCIPAL, id, nameOf(id),
                          kComponent, unit, line, kCatalog, message, TC_string, text, TC_long, value, kEnd);
}

} // namespace nmflt
