/*
 * The grammar of configuration files: sections opened by a header line,
 * each followed by lines of a key, "=" and a value. There are no error
 * rules: the first syntax error ends the parse.
 */
%code requires {
#include "iniparse.h"
/* The parser is the reader's own: hidden in every library that carries it. */
#pragma GCC visibility push(hidden)
}

%code provides {
#pragma GCC visibility pop
namespace vequt __attribute__((visibility("hidden"))) {
/* Runs the grammar over the parse's input: 0 when it was accepted. */
int runGrammar(IniParse *p);
}
}

%code {
#include "iniobject.h"
#include "veq.h"
using namespace vequt;
static int vequtinilex(VEQUTINISTYPE *value, IniParse *p);
static void vequtinierror(IniParse *p, const char *message);
}

%define api.prefix {vequtini}
%define api.pure full
%define api.token.prefix {INI_}
%define api.value.type {const vequt::IniText *}
%param {vequt::IniParse *p}

%token BLANK NEWLINE SECTION ALPHAWORD EQUAL WORD

/*
 * A blank line after a header's newline, or after a line of a section,
 * belongs to the section (shift) rather than closing it and starting a
 * stanza of its own: with and without the header's blank, four conflicts.
 */
%expect 4

%%

list
    : stanza
    | list stanza
    ;

stanza
    : SECTION NEWLINE alist
    | SECTION BLANK NEWLINE alist
    | SECTION NEWLINE
    | SECTION BLANK NEWLINE
    | NEWLINE
    ;

alist
    : assignment
    | alist assignment
    ;

assignment
    : symequal wordlist NEWLINE     { if (!storeValue(p)) YYABORT; }
    | symequal NEWLINE              { if (!storeValue(p)) YYABORT; }
    | NEWLINE
    ;

symequal
    : ALPHAWORD EQUAL               { if (!startKey(p, *$1)) YYABORT; }
    | BLANK ALPHAWORD EQUAL         { if (!startKey(p, *$2)) YYABORT; }
    | BLANK ALPHAWORD BLANK EQUAL   { if (!startKey(p, *$2)) YYABORT; }
    | ALPHAWORD BLANK EQUAL         { if (!startKey(p, *$1)) YYABORT; }
    ;

wordlist
    : WORD                          { appendWord(p, *$1); }
    | EQUAL                         { appendWord(p, *$1); }
    | ALPHAWORD                     { appendWord(p, *$1); }
    | BLANK                         { appendWord(p, *$1); }
    | wordlist WORD                 { appendWord(p, *$2); }
    | wordlist EQUAL                { appendWord(p, *$2); }
    | wordlist ALPHAWORD            { appendWord(p, *$2); }
    | wordlist BLANK                { appendWord(p, *$2); }
    ;

%%

namespace {

enum HeaderState { kNoHeader, kHeader, kHeaderBlank, kHeaderDone };

// A header line whose next token is neither the end nor another header
// opens its section at once, before that token is parsed, so a syntax error
// on the section's first line still leaves the section in the object.
int headerStep(IniParse *p, int token) {
    switch (p->headerState) {
    case kHeader:
        if (token == INI_BLANK) {
            p->headerState = kHeaderBlank;
            return token;
        }
        [[fallthrough]];
    case kHeaderBlank:
        if (token == INI_NEWLINE) {
            p->headerState = kHeaderDone;
            return token;
        }
        break;
    case kHeaderDone:
        if (token != INI_YYEOF && token != INI_SECTION) {
            p->current = openSection(p->ini, p->header);
            p->header = nullptr;
            p->headerState = kNoHeader;
            if (p->current == nullptr) {
                p->outOfMemory = true;
                return INI_VEQUTINIerror;
            }
            return token;
        }
        break;
    default:
        return token;
    }
    VEQFree(p->header);
    p->header = nullptr;
    p->headerState = kNoHeader;
    return token;
}

} // namespace

static int vequtinilex(VEQUTINISTYPE *value, IniParse *p) {
    int token = headerStep(p, scanToken(p, value));
    if (token == INI_SECTION) {
        p->header = copyText(**value);
        p->headerState = kHeader;
        if (p->header == nullptr) {
            p->outOfMemory = true;
            return INI_VEQUTINIerror;
        }
    }
    return token;
}

static void vequtinierror(IniParse *p, const char *message) {
    syntaxError(p, message);
}

namespace vequt {

int runGrammar(IniParse *p) {
    return vequtiniparse(p);
}

} // namespace vequt
