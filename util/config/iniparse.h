// Private to the configuration reader: the state of one parse of a file
// list, shared by the scanner, the grammar's actions and the driver.
#ifndef VEQU_INIPARSE_H
#define VEQU_INIPARSE_H

#include "vequtini.h"

#include <cstddef>

// The records are visible types only because the generated parser's own
// records hold them; every function is hidden.
namespace vequt {

// A token's text: a piece of a file's contents (or a constant), not
// NUL-terminated. Every file's contents live until the parse ends.
struct IniText {
    const char *text;
    size_t length;
};

// One file's contents, chained so that all of a parse are freed at its end.
struct IniBuffer {
    IniBuffer *older;
    size_t length;
    char data[1];
};

constexpr size_t kPathBuffer = 255;     // a located path
constexpr size_t kWordBuffer = 260;     // a word of the file list
constexpr size_t kValueBuffer = 4096;   // a value, NUL included

struct IniParse {
    VequtStab *ini;

    // The files still to open: a list of words, or one path as a whole.
    const char *list;
    bool singleFile;
    const char *searchVariable;

    // The file being scanned: its contents, position and message details.
    IniBuffer *buffers;          // newest first; buffers->data is the current file
    size_t pos;
    char path[kPathBuffer];
    int line;
    bool lineStart;
    bool lineOpen;               // a token other than a newline since the last newline
    bool nextTried;              // the file after the current one was looked for
    IniBuffer *next;
    char nextPath[kPathBuffer];
    bool anyFile;

    // The texts of the latest tokens. The parser's values point into this
    // ring: no rule uses a token more than a few tokens after it was read.
    IniText recent[8];
    unsigned recentCount;
    const IniText *lastText;     // the last token's, for a syntax error

    // A header read but not yet opened: 1 after SECTION, 2 after its blank,
    // 3 after its newline.
    int headerState;
    char *header;
    IniSection *current;

    char *key;
    char value[kValueBuffer];
    size_t valueLength;
    size_t valueTotal;
    bool overflowReported;
    bool outOfMemory;
};

} // namespace vequt

namespace vequt __attribute__((visibility("hidden"))) {

// Opens the next file of the list that can be read, with a message for each
// that cannot; false when the list is exhausted.
bool openNextFile(IniParse *p);

// The next token kind of the grammar (0 at the end of the input) and its text.
int scanToken(IniParse *p, const IniText **text);

// Frees every file buffer of the parse.
void freeBuffers(IniParse *p);

// Heap copy of a text with its NUL; NULL when memory is exhausted.
char *copyText(IniText text);

// Actions of the grammar; false when memory is exhausted.
bool startKey(IniParse *p, IniText key);
void appendWord(IniParse *p, IniText word);
bool storeValue(IniParse *p);
void syntaxError(IniParse *p, const char *message);

// Reads list (words, or one path when singleFile) into ini: 0 or 1 as vequtparseIni.
int parseFiles(VequtStab *ini, const char *list, bool singleFile, const char *searchVariable);

} // namespace vequt

#endif
