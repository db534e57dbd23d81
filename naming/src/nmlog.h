// How the naming filter reports: one record in the outside error log per
// failure, with the error identifier, its name, the catalog message and the
// record's typed values. The processing goes on after every record.
#ifndef VEQNMFLT_NMLOG_H
#define VEQNMFLT_NMLOG_H

#pragma GCC visibility push(hidden)

namespace nmflt {

// The error identifiers of the library's records.
enum LogId : long {
    kFilterInternalError = 55201, // evaluation and frame stacks, tree building
    kConstraintError = 55202,     // constraint text and type errors
    kAnyInternalError = 55301,    // any values
};

// Catalog messages (veqnm.cat).
enum Message : long {
    kMsgStackOverflow = 202,
    kMsgStackUnderflow = 203,
    kMsgFrameOverflow = 204,
    kMsgFrameUnderflow = 205,
    kMsgBadOperand = 206,
    kMsgFileOpen = 208,
    kMsgSyntax = 209,
    kMsgNoOperator = 210,
    kMsgOperandTaken = 211,
    kMsgTypeCodeException = 300,
    kMsgUnhandledKind = 301,
    kMsgZeroElement = 302,
    kMsgNotComparable = 303,
    kMsgOperands = 305,
    kMsgOperandsAddDivide = 306,
    kMsgDivideByZero = 307,
    kMsgUnresolvedType = 308,
    kMsgIndentMemory = 311,
};

// A record without values, with one long value, or with one string value
// (NULL allowed).
void logRecord(LogId id, Message message, const char *unit, int line);
void logLong(LogId id, Message message, long value, const char *unit, int line);
void logString(LogId id, Message message, const char *value, const char *unit, int line);

} // namespace nmflt

#define NM_LOG(id, message) ::nmflt::logRecord((id), (message), VEQ_SourceUnit, __LINE__)
#define NM_LOG_LONG(id, message, value) ::nmflt::logLong((id), (message), (value), VEQ_SourceUnit, __LINE__)
#define NM_LOG_STRING(id, message, value)                                                                  \
    ::nmflt::logString((id), (message), (value), VEQ_SourceUnit, __LINE__)

#pragma GCC visibility pop

#endif
