// The preprocessing engine's records, its one state record and the
// operations its units offer each other. Private to veqcpp and its tests.
#pragma once

#include "pptypes.h"

#include <cstdio>
#include <cwchar>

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

// Nesting limits. The argument collection of a macro invoked inside another
// macro's arguments runs inside that collection, so the deepest nesting it
// takes must fit a small thread stack, sanitizer builds included; the other
// two cost no machine stack and allow what any real source needs.
constexpr int32_t PP_MAX_ARGUMENT_NESTING = 64;
constexpr int32_t PP_MAX_EXPRESSION_NESTING = 256;
constexpr int32_t PP_MAX_CONDITIONAL_NESTING = 256;
// Message 901 at `at`, naming what is nested beyond `limit`, then the end of
// the run: ppRun returns PP_RUN_STOPPED.
[[noreturn]] void ppStopNestedTooDeep(const PPPosition *at, const char *what, int32_t limit);
struct PPStopped {};
constexpr int PP_RUN_STOPPED = -1;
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
    PP_MSG_INCLUDE_TOO_DEEP = 900,
    PP_MSG_NESTED_TOO_DEEP = 901,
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
// A macro parameter. A parameter list ends with a terminator node whose name
// is null; parameters are numbered from 1 in list order.
struct PPParmNode {
    PPParmNode *next;
    int32_t nameLen;
    const char *name;
    uint8_t usage;
};
enum : uint8_t {
    PP_PARM_PLAIN = 0x01,       // substituted as an operand
    PP_PARM_STRINGIZED = 0x02,  // operand of #
    PP_PARM_PASTED = 0x04,      // operand of ##
};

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
    int32_t chain;     // the record this one was derived from by #line, or -1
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
// True for a path that names a regular file (not a directory, device or pipe).
bool sysIsRegularFile(const char *path);

bool ppSearchInclude(const char *const *candidates, const PPPosition *at, bool angle, const char **opened);
bool ppOpenFile(const char *path, const char *requested, bool include, bool angle);
PPFileEntry *ppRegisterFile(const char *path, const char *requested);
// The file record that #line names: `literal` is the name's string-literal
// form, `name` the name as written. An earlier record of the current file's
// chain with the same literal is reused; otherwise a record derived from the
// current file's is appended. Returns its index.
int32_t ppLineFileRecord(const char *name, int32_t nameLen, const char *literal, int32_t literalLen);
// The number of files opened by #include that are open now.
int32_t ppIncludeDepth();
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
PPPlace *ppNotePlace(const unsigned char *p);
void ppRetract();
void ppDropPlace();
// Drops the noted place `pl` wherever it is on the stack.
void ppDropPlaceAt(PPPlace *pl);
// Cuts the output back to the noted place `pl`; places noted after it go.
void ppRetractTo(PPPlace *pl);
// The last byte of the output line being assembled, or a newline when the
// line is still empty.
char ppLastOutputChar();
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
// Preprocesses the input to its end; PP_RUN_STOPPED when a nesting limit
// ended the run early (ppTerm is due either way).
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
// Directives (ppcdir): the dispatcher, the simple directives and #include.

// Runs the directive whose name follows; `p`, when given, becomes the scan
// position of the current source first. Returns where scanning continues
// (in the current source, which #include may have changed).
unsigned char *ppDirective(unsigned char *p, const PPPosition *at);
// Takes the directive line out of the output; output stays off after it.
void ppRetractDirectiveLine();
// Throws away the rest of the line; `t` receives the newline, left unconsumed.
void ppDiscardLine(PPToken *t);
// The deepest nesting of files opened by #include.
constexpr int32_t PP_MAX_INCLUDE_DEPTH = 200;

// ---------------------------------------------------------------------------
// Macro definition (ppamac): #define, the stored form of definitions, their
// removal, and the token and parameter nodes lists are made of.

PPDictEntry *ppDefineDirective(PPToken *t);
// Removes a macro definition; a protected name is reported instead (at `at`,
// or without a position when `at` is null).
void ppUndefineMacro(PPDictEntry *entry, const PPText &name, const PPPosition *at);
PPTokenNode *ppNewTokenNode();
void ppFreeTokenNode(PPTokenNode *node);
// Gives every node from `first` on back to the free list.
void ppFreeTokenNodes(PPTokenNode *first);
PPParmNode *ppNewParmNode();
void ppFreeParmNodes(PPParmNode *first);
// The parameter of `parms` named `name`, numbered from 1; 0 for none.
int32_t ppParmNumber(const PPParmNode *parms, int32_t len, const char *name);

// ---------------------------------------------------------------------------
// Conditional directives and #if expressions (ppcond).

// Runs #if, #ifdef, #ifndef, #elif, #else or #endif (the directive-name
// token in `t`); `t` ends holding the newline of the last line processed.
void ppConditionalDirective(PPToken *t);
int32_t ppCondDepth();
// True while the innermost open group is being skipped.
bool ppCondSkipping();

struct PPCondEntry {
    bool ifPartOpen;   // no #else seen yet
    bool skipping;
    bool taken;        // one group of the conditional was selected
    uint8_t skipMode;  // how a conditional inside skipped text is being skipped
    bool heldBefore;   // output-held when skipping it began
};

// ---------------------------------------------------------------------------
// Macro invocation and expansion (ppemac).

// One argument of an invocation. Each list ends with an <arg end> node; the
// expanded list may be the raw one.
struct PPArg {
    PPArg *next;
    PPTokenNode *raw;
    PPTokenNode *expanded;
    PPTokenNode *stringized;
};

// An active macro expansion, or an argument being replayed (no macro).
struct PPExpansion {
    PPDictEntry *macro;
    PPArg *args;
    PPTokenNode *continuation;   // the list that follows when this one ends
    PPPosition invocation;       // of the macro name
    PPPosition start;            // of the source when the expansion began
    uint8_t flags;
};
enum : uint8_t {
    PP_EXP_RAW_ARG = 0x01,       // the argument is replayed as written
    PP_EXP_ARG_PASTED = 0x02,    // and a paste follows it
};

// Invokes the defined macro `entry` named by `name`, whose place in the
// output is `place` (or null). Returns false when a function-like macro is
// not followed by "(": the name then stays an ordinary identifier. Scanning
// continues at the current source's scan position either way.
bool ppInvokeMacro(PPDictEntry *entry, PPToken *name, PPPlace *place);
PPExpansion *ppPushExpansion(PPDictEntry *macro);
void ppPopExpansion();

// ---------------------------------------------------------------------------
// Replay of pushed token lists (ppreplay).

// Delivers the next token of the current source's token list into `t`:
// 1 when one was delivered; 0 when the list ran out or its token was taken
// care of otherwise. The list must not be empty.
int ppReplay(PPToken *t);

// ---------------------------------------------------------------------------
// Stringizing and token pasting (pptoken).

// Appends `text` to `buf`, with a backslash before every quote and backslash.
void ppEscapeCopy(PPGrowBuf *buf, const char *text, uint32_t len);
// Builds the string literal that # makes of an argument, token by token.
struct PPStringizer {
    uint32_t start;
    bool any;
};
void ppStringizeStart(PPStringizer *s);
void ppStringizeToken(PPStringizer *s, const PPToken &t, bool spaced);
PPTokenNode *ppStringizeEnd(PPStringizer *s, const PPPosition &at);
// The stringized form of a missing argument.
PPTokenNode *ppEmptyStringNode(const PPPosition &at);
// The token that ## makes of `left` and `right`, or null when they do not
// form one.
PPTokenNode *ppPasteTokens(const PPTokenNode *left, const PPTokenNode *right);
// A copy of `t` in a new node with `flags`; its text is copied into the pool
// when its code has no fixed spelling.
PPTokenNode *ppCopyTokenNode(const PPToken &t, uint8_t flags);

// ---------------------------------------------------------------------------
// Literal values (pptkncvt).

// Converts a literal token (codes 62 to 71) into kind and value; nonzero when
// the literal was sound. Any other code is an internal error.
int ppGetTokenValue(PPToken *t);
int ppCharValue(PPToken *t);
int ppWideCharValue(PPToken *t);
int ppIntegerValue(PPToken *t);
int ppFloatValue(PPToken *t);
int ppStringValue(PPToken *t);
int ppWideStringValue(PPToken *t);
// Decodes the escape sequence at the backslash `p` (text ends at `end`) into
// `*value`; `*tooLong` is set for more than 8 significant hexadecimal digits.
// Returns the first byte after the sequence.
const char *ppDecodeEscape(const char *p, const char *end, uint32_t *value, bool *tooLong, const PPPosition *at);
// Locale character services: in a single-byte locale every byte is one
// character and converts to and from the wide character of the same value.
int ppMbLength(const char *p, size_t n);
int ppMbToWide(uint32_t *wc, const char *p, size_t n, mbstate_t *state);
bool ppWideToMb(uint32_t wc);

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
    PPParmNode *freeParms;

    // Conditionals.
    PPCondEntry *conds;
    int32_t condDepth;
    int32_t condCap;
    bool ifExpression;

    // Expansions.
    PPExpansion *expansions;
    int32_t expansionDepth;
    int32_t expansionCap;
    int32_t collectDepth;       // argument lists being collected
    int32_t maskCount;          // open masked regions of the replay
    bool maskTokens;            // mask markers are delivered as tokens
    bool deferredNewline;       // written when the outermost expansion ends
    bool endInArguments;        // an argument list reached the end of the input
    uint32_t expansionsStarted;
    PPArg *freeArgs;
    PPGrowBuf stringize;

    // Value of the most recent string conversion.
    PPGrowBuf stringValue;
    // Header text of the #include being processed.
    PPGrowBuf includeName;
};

extern PPEngine ppEng;
extern PPSettings ppSettings;
extern PPStreams ppStreams;

inline PPExpansion *ppTopExpansion() {
    return ppEng.expansionDepth > 0 ? &ppEng.expansions[ppEng.expansionDepth - 1] : nullptr;
}
inline PPInputSource *ppTop() { return ppEng.inputDepth > 0 ? &ppEng.inputs[ppEng.inputDepth - 1] : nullptr; }
