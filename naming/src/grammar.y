/*
 * The grammar of constraints. Once the input so far forms a complete
 * top-level expression and the next token cannot continue it, the parse
 * ends with that tree; the rest of the input is not read. A comparison
 * does not chain, so a relational operator after one is a syntax error.
 * There are no error rules: the first syntax error ends the parse, and the
 * destructors free every node it built (an action that aborts frees its
 * own symbols). Both stacks hold 150 entries.
 */
%code requires {
#include "parse.h"
}

%code {
#include "nmlog.h"

#define YYINITDEPTH 150
#define YYMAXDEPTH 150

static int nmflt_yylex(NMFLT_YYSTYPE *value, nmflt::ParseState *p);
static void nmflt_yyerror(nmflt::ParseState *p, const char *message);

namespace {

// An operator node over its operands; NULL when it cannot be made, and
// then the nodes are freed, as an action that aborts keeps its symbols.
FilterNode *joined(FilterNode *op, FilterNode *left, FilterNode *right) {
    FilterNode *node = make_operator_node(op, left, right);
    if (node == nullptr) {
        filtFreeTree(op);
        filtFreeTree(left);
        filtFreeTree(right);
    }
    return node;
}

// The lookahead that may follow a complete top-level expression: anything
// but a relational operator or a token too long to hold.
bool mayEndAt(nmflt::ParseState *p, int lookahead) {
    if (lookahead != FLT_RELOP && !p->tooLong)
        return true;
    nmflt::syntaxError(p, "syntax error");
    return false;
}

} // namespace
}

%define api.prefix {nmflt_yy}
%define api.pure full
%define api.token.prefix {FLT_}
%define api.value.type {FilterNode *}
%param {nmflt::ParseState *p}

%token NUMBER 257 IDENT 258 STRING 259 RELOP 260 SETLIT 267
%token PLUS 268 MINUS 269 MULT 270 DIV 271
%token OR 272 NOT 273 AND 274 XOR 275 IS_DEFINED 276 SUBSET 277 SUBSTRING 278 IN 279
%token TOOLONG 280

%left OR
%left AND
%left XOR

%destructor { filtFreeTree($$); } NUMBER IDENT STRING RELOP SETLIT PLUS MINUS MULT DIV OR NOT AND XOR
                                   IS_DEFINED SUBSET SUBSTRING IN boolean_expr numeric_expr numeric_term
                                   numeric_factor string_expr string_factor

%%

constraint
    : boolean_expr
        {
            if (!mayEndAt(p, yychar)) {
                filtFreeTree($1);
                YYABORT;
            }
            p->tree = $1;
            $1 = nullptr;
            YYACCEPT;
        }
    ;

boolean_expr
    : boolean_expr OR boolean_expr             { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    | boolean_expr AND boolean_expr            { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    | boolean_expr XOR boolean_expr            { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    | '(' boolean_expr ')'                     { $$ = $2; }
    | numeric_expr RELOP numeric_expr          { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    | string_expr RELOP string_expr            { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    | numeric_expr RELOP string_expr           { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    ;

numeric_expr
    : numeric_expr PLUS numeric_term           { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    | numeric_expr MINUS numeric_term          { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    | numeric_term
    ;

numeric_term
    : numeric_factor
    | numeric_term MULT numeric_factor         { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    | numeric_term DIV numeric_factor          { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    ;

numeric_factor
    : NUMBER
    | IDENT
    | '(' numeric_expr ')'                     { $$ = $2; }
    ;

string_expr
    : string_factor
    | string_expr PLUS string_factor           { $$ = joined($2, $1, $3); if (!$$) YYABORT; }
    ;

string_factor
    : STRING
    | '(' string_expr ')'                      { $$ = $2; }
    ;

%%

static int nmflt_yylex(NMFLT_YYSTYPE *value, nmflt::ParseState *p) { return nmflt::scanToken(value, p->scanner); }

static void nmflt_yyerror(nmflt::ParseState *p, const char *message) { nmflt::syntaxError(p, message); }

namespace nmflt {

int runGrammar(ParseState *p) { return nmflt_yyparse(p); }

} // namespace nmflt
