// How the naming libraries report: one record in the outside error log per
// failure, with the error identifier, its name, the catalog message and the
// record's typed values. The processing goes on after every record.
#ifndef VEQNMFLT_NMLOG_H
#define VEQNMFLT_NMLOG_H

#pragma GCC visibility push(hidden)

namespace nmflt {

// The error identifiers of the library's records.
enum LogId : long {
    kInternalError = 55005,       // kernel mutexes of the naming database
    kDatabaseError = 55101,       // B-tree calls of the naming database
    kDatabaseOpenError = 55102,
    kTypeCodeError = 55103,       // values through the TypeCode data manipulator
    kDatabaseCreateError = 55104,
    kFilterInternalError = 55201, // evaluation and frame stacks, tree building
    kConstraintError = 55202,     // constraint text and type errors
    kAnyInternalError = 55301,    // any values
};

// Catalog messages (veqnm.cat).
enum Message : long {
    kMsgMutexCreate = 6,
    kMsgMutexDestroy = 7,
    kMsgMutexRequest = 8,
    kMsgMutexRelease = 9,
    kMsgCreate = 101,
    kMsgOpen = 102,
    kMsgDestroy = 103,
    kMsgReplace = 106,
    kMsgDelete = 107,
    kMsgDecode = 110,
    kMsgEncode = 111,
    kMsgClose = 114,
    kMsgNotOpen = 115,
    kMsgOtherName = 900,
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
void logStringLong(LogId id, Message message, const char *text, long value, const char *unit, int line);

} // namespace nmflt

#define NM_LOG(id, message) ::nmflt::logRecord((id), (message), VEQ_SourceUnit, __LINE__)
#define NM_LOG_LONG(id, message, value) ::nmflt::logLong((id), (message), (value), VEQ_SourceUnit, __LINE__)
#define NM_LOG_STRING(id, message, value)                                                                  \
    ::nmflt::logString((id), (message), (value), VEQ_SourceUnit, __LINE__)

#define NM_LOG_STRING_LONG(id, message, text, value)                                                       \
    ::nmflt::logStringLong((id), (message), (text), (value), VEQ_SourceUnit, __LINE__)

#pragma GCC visibility pop

#endif
