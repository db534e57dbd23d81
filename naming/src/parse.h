// One parse of constraint text: the record that the scanner and the
// grammar share while it runs, the helpers that make tree nodes, and the
// entries of the scanner and the grammar.
#ifndef VEQNMFLT_PARSE_H
#define VEQNMFLT_PARSE_H

#include "veqnmflt.h"

#include <cstddef>
#include <cstdio>

#pragma GCC visibility push(hidden)

namespace nmflt {

// Tokens hold at most this many bytes of text.
constexpr size_t kTokenRoom = 200;

struct ParseState {
    void *scanner = nullptr;            // the scanner's own record
    FILE *input = nullptr;              // file or standard input; NULL for a text
    bool lineInput = false;             // read a line at a time (standard input)
    FilterNode *tree = nullptr;         // the result of a successful parse
    bool reported = false;              // the syntax error has been logged
    bool tooLong = false;               // a token longer than the room was met
    bhfilt_set_of_any set{0, 0, nullptr}; // members of the set literal being read
    long lines = 0;                     // newlines read
};

// Logs the parse's syntax error once: "syntax error", or "yacc stack
// overflow" when the parser's stacks are full.
void syntaxError(ParseState *p, const char *message);

// Reads up to room bytes of the parse's input into buffer; 0 at its end.
size_t readInput(ParseState *p, char *buffer, size_t room);

// Under the locale the parse runs under: the bytes of the longest
// identifier at the start of text (a letter, then letters, digits and
// underscores), 0 when text starts with none; and the bytes of the
// character at its start (1 for a byte that starts no character).
size_t identifierLength(const char *text, size_t length);
size_t characterLength(const char *text, size_t length);

// New nodes from the tokens; NULL when memory runs out.
FilterNode *constantNumber(const char *digits, size_t length);
FilterNode *constantString(const char *text, size_t length);
FilterNode *constantSet(const bhfilt_set_of_any *set);
FilterNode *propertyName(const char *name, size_t length);
FilterNode *operatorNode(long code);

// The grammar, over the scanner of p.
int runGrammar(ParseState *p);

// The scanner: the next token (0 at the end of the input) with its node,
// if any, in *value.
int scanToken(FilterNode **value, void *scanner);
bool scannerOpen(ParseState *p, const char *text);
void scannerClose(ParseState *p);

} // namespace nmflt

#pragma GCC visibility pop

#endif
