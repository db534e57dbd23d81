// Private to veqc: what its source files share beyond the public header
// (reset hooks of each file's state, the message core, path copying and the
// emitter state that later layers of the library read).
#ifndef VEQC_INTERNAL_H
#define VEQC_INTERNAL_H

#include "veqc.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace veqcimpl __attribute__((visibility("hidden"))) {

// Message numbers used by this library.
enum MessageNumber {
    kMsgFileMissing = 29,
    kMsgArenaFull = 31,
    kMsgDiskFull = 32,
    kMsgInterruptedAfterErrors = 33,
    kMsgOutputRemoved = 34,
    kMsgIntroducedTwice = 35,
    kMsgOverwriteSource = 50,
    kMsgDescUnknownType = 52,
    kMsgDescDuplicate = 53,
    kMsgDescBadLine = 54,
    kMsgNoMemory = 56,
    kMsgTokenTooLong = 110,
    kMsgSignal = 116,
    kMsgInterrupted = 117,
    kMsgBothFiles = 64,
    kMsgNoFile = 65,
    kMsgUnknownType = 66,
    kMsgCannotRemove = 67,
    kMsgRemoved = 68,
    kMsgNoEmitterEntry = 107,
    kMsgPathTooLong = 900,
};

enum class Kind { Info, Warning, Error, Fatal, Internal };

// Prints text as a message of kind with its location prefix; counts and
// visibility are the caller's business.
void printMessage(Kind kind, const char *file, long line, const char *text);

// Copies src into a VEQT_PATH_SIZE buffer; a longer path is fatal 900.
void copyPath(char *dst, const char *src);

// The source path named by the front end, for the overwrite guard; "" when none.
const char *sourcePath();

// Whether path is the compile's source file (by identity: device and inode).
bool isSource(const char *path);
// One look at path: whether anything is there (a dangling link included),
// whether a file is found and its identity, and whether it is the source.
struct PathLook {
    bool exists;
    bool found;
    bool source;
    struct stat info;
};
PathLook lookAt(const char *path);
// Emit files opened to append (appendfiles.cpp): openAppending answers a
// stream that appends to path, whose identity now look holds; releaseAppending
// writes what was gathered for path before it is opened otherwise;
// finishAppending writes everything gathered, a failure being the disk-full
// fatal error; forgetAppending also closes the files, at the end of a
// compile, and answers false when a write failed.
FILE *openAppending(const char *path, const PathLook &look);
void releaseAppending(const char *path);
void finishAppending();
bool forgetAppending();
// The "fopen" failure of path: the message and the end of the compile.
[[noreturn]] void openFailed(const char *path);
// The pieces joined and interned in arena: veqtuniqFmt for texts that are
// only a concatenation, without a trip through the formatter.
char *uniqJoin(MemBuf *arena, std::initializer_list<std::string_view> pieces);

// Closes a stream, taking back the buffer an emit file was lent.
int closeStream(FILE *stream);
// Drops the remembered identity of the source when it may name another file.
void forgetSourceIdentity();

// Emitter state that veqtdymain keeps for the library's later layers.
Entry *currentEntry();
int px9();
const char *frontVersion();

// First entry of table with that name and type that accept (when given)
// takes, without touching the iteration cursor.
Entry *findTyped(Stab *table, const char *name, int type, bool (*accept)(const Entry *, const void *) = nullptr,
                 const void *context = nullptr);

// Each file's reset hook, called by veqtInitialiseVeqc / veqtInitialiseVqsmall.
void resetAllocator();
void resetArenaBounds();
void resetMessages();
void resetArgFlag();
void resetSymbolTables();
void resetPaths();
void resetDescriptors();
void resetCreatedFiles();
void resetEmitlibCache();
void resetTcConstants();
void resetPredefinedBlock();

// Library what-string (its second word is the version).
extern const char kWhatString[];

} // namespace veqcimpl

#endif
