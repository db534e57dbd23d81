// The preprocessing engine's records, its one state record and the
// operations its units offer each other. Private to veqcpp and its tests.
#pragma once

#include "pptypes.h"

#include <cstdio>

// ---------------------------------------------------------------------------
// Storage (ppstor): recording allocator and pools.

// A pool hands out memory that is freed only with everything else at ppTerm.
struct PPPool {
    char *cur;
    uint32_t cap;
    uint32_t used;
    uint32_t blockSize;
};

constexpr uint32_t PP_MAIN_POOL_BLOCK = 65502;

// Creates (block null) or resizes a recorded block; never returns null.
void *ppRealloc(void *block, size_t size);
// The slow path of pool allocation, for a request that does not fit.
void *ppPoolAlloc(PPPool *pool, uint32_t size);
// Frees every recorded block and the record table.
void ppFreeAll();
// Pool requests are rounded so that every record placed in a pool is aligned.
constexpr uint32_t ppPoolRound(uint32_t size) { return (size + 15u) & ~15u; }
inline void *ppPoolGet(PPPool *pool, uint32_t size) {
    size = ppPoolRound(size);
    if (pool->cur && pool->used + size <= pool->cap) {
        void *p = pool->cur + pool->used;
        pool->used += size;
        return p;
    }
    return ppPoolAlloc(pool, size);
}
// A pool copy of `len` bytes.
char *ppPoolCopy(const char *text, uint32_t len);

// A growable byte buffer in recorded memory.
struct PPGrowBuf {
    char *ptr;
    uint32_t len;
    uint32_t cap;
};
// Makes room for `extra` more bytes, growing by the need plus `slack`.
void ppGrowReserve(PPGrowBuf *buf, uint32_t extra, uint32_t slack);
// Appends into a buffer whose superseded blocks come from the pool and are
// never given back, so texts handed out earlier stay readable.
void ppPoolBufAppend(PPGrowBuf *buf, const char *text, uint32_t len);

// ---------------------------------------------------------------------------
// Messages (ppimport).

// Writes numbered message `number`; `at` null means no file and line prefix.
// The arguments follow in call order, typed by the message's table record:
// counted text as `const PPText *`, string as `const char *`, numbers and
// characters as int / unsigned long / unsigned.
void ppMessage(int number, const PPPosition *at, ...);
// Writes "ppAbort" and aborts the process.
[[noreturn]] void ppAbort(int number);
// Message 54 for the named unit and line, then ppAbort.
[[noreturn]] void ppInternalError(const char *unit, int line);
// Message number of each text used by the engine.
enum PPMessageNumber {
    PP_MSG_EMPTY_CHAR = 0,
    PP_MSG_CHAR_TOO_MANY = 1,
    PP_MSG_CHAR_TOO_LONG = 2,
    PP_MSG_DIVIDE_BY_ZERO = 9,
    PP_MSG_PARM_REPEATED = 11,
    PP_MSG_ELIF_NO_IF = 12,
    PP_MSG_ELSE_NO_IF = 13,
    PP_MSG_EMPTY_ARG = 15,
    PP_MSG_ENDIF_NO_IF = 17,
    PP_MSG_NO_FINAL_NEWLINE = 18,
    PP_MSG_ESCAPE_RANGE = 19,
    PP_MSG_MISSING_ENDIF = 20,
    PP_MSG_EXPECT_MACRO_NAME = 21,
    PP_MSG_TOO_MANY_ARGS = 23,
    PP_MSG_OPEN_COMMENT = 24,
    PP_MSG_CONTINUATION_AT_EOF = 25,
    PP_MSG_CANNOT_OPEN = 26,
    PP_MSG_CANNOT_READ = 27,
    PP_MSG_FLOAT_RANGE = 28,
    PP_MSG_MAY_NOT_DEFINE = 29,
    PP_MSG_MAY_NOT_UNDEFINE = 30,
    PP_MSG_EMPTY_HEADER = 31,
    PP_MSG_ILLEGAL_CHAR = 32,
    PP_MSG_BAD_PASTE = 33,
    PP_MSG_IF_SYNTAX = 34,
    PP_MSG_BAD_ESCAPE = 35,
    PP_MSG_BAD_FLOAT = 36,
    PP_MSG_BAD_HEX = 37,
    PP_MSG_BAD_HEX_ESCAPE = 38,
    PP_MSG_BAD_INTEGER = 39,
    PP_MSG_BAD_PARM_LIST = 40,
    PP_MSG_BAD_WCHAR = 41,
    PP_MSG_BAD_MULTIBYTE = 42,
    PP_MSG_BAD_OCTAL = 43,
    PP_MSG_NON_OCTAL_DIGIT = 44,
    PP_MSG_EXPECT_HEADER = 46,
    PP_MSG_INCLUDE_NOT_FOUND = 50,
    PP_MSG_INCOMPLETE_ARG = 52,
    PP_MSG_INCOMPLETE_PARMS = 53,
    PP_MSG_INTERNAL = 54,
    PP_MSG_INTEGER_RANGE = 55,
    PP_MSG_WCHAR_TOO_MANY = 56,
    PP_MSG_LINE_DIGITS = 59,
    PP_MSG_LINE_FILE = 60,
    PP_MSG_LINE_NUMBER = 61,
    PP_MSG_LINE_WIDE = 62,
    PP_MSG_LINE_ZERO = 63,
    PP_MSG_LINE_RANGE = 64,
    PP_MSG_PARM_NOT_IDENT = 65,
    PP_MSG_REDEFINED = 71,
    PP_MSG_OUT_OF_MEMORY = 72,
    PP_MSG_ERROR_TEXT = 84,
    PP_MSG_STRINGIZE_PARM = 87,
    PP_MSG_TOO_FEW_ARGS = 88,
    PP_MSG_UNKNOWN_DIRECTIVE = 92,
    PP_MSG_OPEN_HEADER = 95,
    PP_MSG_OPEN_CHAR_DIRECTIVE = 96,
    PP_MSG_OPEN_STRING_DIRECTIVE = 97,
};

// ---------------------------------------------------------------------------
// Name dictionary (ppdic).

struct PPTokenNode {
    PPTokenNode *next;
    PPToken tok;
    uint8_t flags;
};
enum : uint8_t {
    PP_NODE_PUSHED_BACK = 0x01,
    PP_NODE_EXPANSION = 0x02,
    PP_NODE_RECORDED = 0x04,
};
struct PPTokenList {
    PPTokenNode *first;
    PPTokenNode *last;
};
struct PPParmNode;

struct PPDictEntry {
    PPDictEntry *next;
    int32_t nameLen;
    const char *name;
    PPParmNode *parms;
    PPTokenList *replacement;
    int32_t directiveCode;
    uint8_t kind;
    uint8_t flags;
    uint8_t host;
};
enum : uint8_t {
    PP_KIND_ORDINARY = 0,
    PP_KIND_PROTECTED = 1,
};
enum : uint8_t {
    PP_NAME_DEFINED = 0x01,
    PP_NAME_BUILTIN = 0x02,
    PP_NAME_DIRECTIVE = 0x08,
};
constexpr uint32_t PP_DICT_BUCKETS = 4231;

uint32_t ppHash(int32_t len, const char *name);
PPDictEntry *ppLookupName(int32_t len, const char *name, uint32_t hash);
PPDictEntry *ppFindName(int32_t len, const char *name, uint32_t hash, bool *existed);
void ppClearDictionary();

// ---------------------------------------------------------------------------
// Source input (ppio, w32sysio).

struct PPFileEntry {
    int32_t pathLen;
    char *path;        // as opened, NUL-terminated (messages, line markers)
    int32_t nameLen;
    char *name;        // as requested
    PPToken literal;   // the path as a string literal, for __FILE__
    PPToken stamp;     // time-stamp token, made on first use
    char *stampText;   // its unquoted form
    bool stampMade;
    bool included;
    bool angle;
};

struct PPBufRec {
    PPBufRec *next;
    uint32_t cap;
    unsigned char *buf;
};

struct PPInputSource {
    int fd;                     // -1 for text sources and exhausted files
    PPPosition pos;             // position of the current line
    uint32_t length;            // index of the end-of-chunk marker
    unsigned char *buf;
    uint32_t cap;
    unsigned char *scan;        // where scanning resumes
    unsigned char *lineStart;
    int32_t linesRead;
    int32_t lineEnds;
    uint8_t carried;
    unsigned char carry[2];
    PPTokenNode *pushed;        // read before the text
    uint8_t flags;
    const unsigned char *tabCounted;  // the last tab whose stop was counted
};
enum : uint8_t {
    PP_SRC_INSERTED = 0x01,
    PP_SRC_OUTPUT = 0x02,
};

struct PPFileInfo {
    const char *path;
    int32_t pathLen;
    const char *name;
    int32_t nameLen;
    PPFileEntry *entry;
};

constexpr uint32_t PP_DEFAULT_BUFFER = 4096;

int sysOpenRead(const char *path);
long sysRead(int fd, void *buf, unsigned long count);
void sysClose(int fd);

bool ppSearchInclude(const char *const *candidates, const PPPosition *at, bool angle, const char **opened);
bool ppOpenFile(const char *path, const char *requested, bool include, bool angle);
PPFileEntry *ppRegisterFile(const char *path, const char *requested);
PPInputSource *ppPushInput(const char *name, uint32_t textLength);
PPInputSource *ppPopInput();
void ppCloseAllInput();
void ppReadChunk(uint32_t offset);
// Handles the byte under `p` when its class has the slow-step flag; returns
// `p` itself when the byte is ordinary text, else where scanning continues.
unsigned char *ppSpecialChar(unsigned char *p);
// Resolves slow-step bytes until `p` stands on a byte to be classified.
inline unsigned char *ppResolve(unsigned char *p) {
    while (ppCharClass[*p] & PP_CL_SLOW) {
        unsigned char *q = ppSpecialChar(p);
        if (q == p)
            break;
        p = q;
    }
    return p;
}
// Look-ahead: makes `n` bytes from `p` readable, refilling the chunk (the
// text may move); returns the moved `p`.
unsigned char *ppLookAheadEnsure(unsigned char *p, uint32_t n);
// Look-ahead: skips blanks from `p`, across chunk ends; `*from` moves with the text.
unsigned char *ppLookAheadSkipBlanks(unsigned char *p, unsigned char **from);
unsigned char *ppRefill(unsigned char *p, uint32_t need);
unsigned char *ppTerminateLastLine(unsigned char *p);
void ppCurrentPosition(PPPosition *pos);
void ppPositionAt(const unsigned char *p, PPPosition *pos);
int ppFileInfo(int32_t index, PPFileInfo *info);
void ppTimestampText(PPFileEntry *file);
// True at the 0xEF 0xEB that ends the current source, with no more data.
bool ppAtTrueEnd(const unsigned char *p);
// Hands pending output and spliced token text up to `p` on, before the text moves.
void ppSavePending(unsigned char *p);

// ---------------------------------------------------------------------------
// Output and line synchronisation (pplsrv).

struct PPLineRec {
    uint32_t off;
    uint32_t len;
    int32_t colFix;
    int32_t line;
    PPFileEntry *file;
};
struct PPPlace {
    PPPlace *next;
    int32_t rec;
    uint32_t off;
};

void ppOutputText(const char *text, uint32_t len);
void ppWriteToken(const PPToken *t);
void ppCompleteLine(const char *text, uint32_t len);
void ppFlushLines();
void ppNewLineRecord();
void ppNotePlace(const unsigned char *p);
void ppRetract();
void ppDropPlace();
void ppMovePlace(const unsigned char *p);
// The place noted at the current line start is dropped, or the output cut
// back to it; it need not be the last place noted.
void ppDropLineStartPlace();
void ppRetractToLineStart();
void ppLineSync(int32_t line, const PPFileEntry *file);
void ppWrite(const char *text, size_t len);
void ppCheckMultibyte(const char *text, int32_t len, const PPPosition *at);
// The output column a token at `p` gets in the current output line.
int32_t ppOutputColumn(const unsigned char *p);
void ppResetOutput();

// ---------------------------------------------------------------------------
// Line ends and line starts (pplinend).

unsigned char *ppLineEnd(unsigned char *p);
void ppStartLineState(const unsigned char *p);
void ppLineStartCheck(unsigned char c);
void ppEndLineState();

// ---------------------------------------------------------------------------
// Token scanner (pptknize) and literal, header-name and comment scanners (pplitscan).

void ppGetToken(PPToken *t);
void ppSpliceStart(unsigned char *p);
void ppSpliceEnd(unsigned char *p, PPToken *t);
void ppSpliceAppend(const char *text, uint32_t len);
unsigned char *ppIdentifierChars(unsigned char *p);
unsigned char *ppDotScan(unsigned char *p, PPToken *t);
unsigned char *ppNumberScan(unsigned char *p, PPToken *t, bool floating);
unsigned char *ppCharLiteralScan(unsigned char *p, PPToken *t);
unsigned char *ppStringScan(unsigned char *p, PPToken *t);
unsigned char *ppStringToken(unsigned char *p, PPToken *t);
unsigned char *ppHeaderNameScan(unsigned char *p, unsigned char close);
unsigned char *ppCommentCheck(unsigned char *p, PPToken *t, bool *isComment);
unsigned char *ppEscapeSkip(unsigned char *p);
unsigned char *ppMultibyteStep(unsigned char *p);

// ---------------------------------------------------------------------------
// The engine interface (ppexport) and main loop (ppfscan).

struct PPSettings {
    bool produceOutput = true;
    bool lineSync = true;
    bool outputQuotedIncludes = true;
    bool outputAngleIncludes = true;
    bool multibyte = true;
    bool keepComments = false;
    bool lineComments = true;
    int32_t tabWidth = 8;
    int32_t maxLine = 32767;
};

// Streams of one run; the program leaves them at standard output and error.
struct PPStreams {
    FILE *out;
    FILE *err;
};

PPDictEntry *ppDefineText(const char *name, const char *value, uint8_t kind);
PPDictEntry *ppUndefineText(const char *name);
bool ppInit(const char *path);
int ppRun();
void ppTerm();
int ppScan(PPToken *ctx);
void ppInsertText(const char *text, uint32_t len);
void ppGatherLine(PPToken *ctx);
// Writes the missing-#endif messages and held lines once, at the end of input.
void ppEndOfInput(const PPPosition *at);
void ppSetStreams(FILE *out, FILE *err);

// ---------------------------------------------------------------------------
// The program (cpp): options, include directories, exit statuses.

// Runs veqcpp over its command line; the result is the exit status.
int veqcppMain(int argc, char **argv);
// The next option letter, 0 at the end of the options; the count and vector
// move past what was consumed. Starts a new command line after
// ppResetOptions().
int nextOption(int *argc, char ***argv);
void ppResetOptions();
// Appends a directory (kept, not copied) to the -I list.
void addIncludeDir(const char *dir);
void ppClearIncludeDirs();
// Candidate paths for #include from the -I list: each directory, a '/' unless
// it ends with one, the name; null-terminated. Valid until the next build of
// the same form.
const char *const *buildIncludeCandidates(const char *name, int32_t len, bool angle);

// ---------------------------------------------------------------------------
// Later stages of the engine, present so far as stubs (ppcdir, ppcond,
// ppamac, ppemac, pptkncvt).

unsigned char *ppDirective(unsigned char *p, const PPPosition *at);
void ppRetractDirectiveLine();
void ppDiscardLine(PPToken *t);
PPDictEntry *ppDefineDirective(PPToken *t);
int32_t ppCondDepth();
bool ppCondSkipping();
bool ppInvokeMacro(PPDictEntry *entry, PPToken *t);
int ppReplay(PPToken *t);
PPTokenNode *ppNewTokenNode();
void ppFreeTokenNode(PPTokenNode *node);
int ppGetTokenValue(PPToken *t);

// ---------------------------------------------------------------------------
// The state of the one engine of the process. Everything here is reset by
// ppTerm; settings and streams belong to the program and outlive runs.

struct PPOutputState {
    PPLineRec *recs;
    int32_t recCap;
    int32_t cur;
    PPGrowBuf text;
    PPPlace *places;
    PPPlace *freePlaces;
    PPPlace *lineStartPlace;   // the place noted at the current line start
    int32_t lastLine = -1;
    const PPFileEntry *lastFile;
    char lastChar = ' ';
    bool onlyBlanks = true;
    bool suppressSpacing;
};

struct PPEngine {
    // Engine flags.
    bool atLineStart;
    bool outputOn;
    bool outputHeld;
    bool rawMode;
    bool leaveNewline;
    bool inDirective;
    bool directiveName;
    bool headerName;
    bool pragmaMode;
    bool macroExpansion = true;
    bool spliceActive;
    bool inCharLiteral;
    bool inStringLiteral;
    bool inComment;
    bool discardToEol;
    bool skipToDirective;
    bool endReported;
    bool writingExpansion;
    int32_t scanDepth;

    // Tokenizer state.
    int32_t tokenDepth;
    bool pragmaSeen;
    bool restoreOutput;
    int32_t expansionSpacing;

    // Lifecycle.
    bool initialised;
    bool terminated;

    // Start of the text of the current line not yet handed to the output.
    unsigned char *outStart;

    // Input.
    PPInputSource *inputs;
    int32_t inputDepth;
    int32_t inputCap;
    PPFileEntry **files;
    int32_t fileCount;
    int32_t fileCap;
    PPBufRec *freeBuffers;
    PPBufRec *spareBufRecs;

    // Token text splicing.
    PPGrowBuf tokenText;
    uint32_t spliceMark;
    unsigned char *pieceStart;

    // Text gathered by ppGatherLine.
    PPGrowBuf gathered;

    PPOutputState out;

    // Dictionary.
    PPDictEntry *buckets[PP_DICT_BUCKETS];
    PPDictEntry *freeEntries;

    // Storage.
    void **blocks;
    size_t blockCount;
    size_t blockCap;
    PPPool pool{nullptr, 0, 0, PP_MAIN_POOL_BLOCK};

    PPTokenNode *freeNodes;
};

extern PPEngine ppEng;
extern PPSettings ppSettings;
extern PPStreams ppStreams;

inline PPInputSource *ppTop() { return ppEng.inputDepth > 0 ? &ppEng.inputs[ppEng.inputDepth - 1] : nullptr; }
