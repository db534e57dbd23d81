/*
 * The IDL grammar. Rules stand in their fixed order, so the parser's rule
 * numbers are the ones the actions are known by; each action calls one
 * function of the semantic actions.
 */
%code requires {
#include "front.h"
}

%code top {
#include <cstring>
/* The parser's stacks hold 150 states; overflow is reported as the system does. */
#define YYINITDEPTH 151
#define YYMAXDEPTH 151
#define YY_(Msgid) veqfront::parserText(Msgid)
}

%code provides {
int yylex(void);
int yyparse(void);
void yyerror(const char *message);
namespace veqfront {
/* The parser's own texts as the system writes them. */
const char *parserText(const char *text);
/* Runs the parser: 0 when the input was accepted, 1 otherwise. */
int parseInput();
/* The token the parser looks at. */
int currentToken();
}
}

%code {
using namespace veqfront;
}

%define api.value.type {veqfront::Value}
%expect 25

%token TOK_ANY 257 "any"
%token TOK_ATTRIBUTE 258 "attribute"
%token TOK_BOOLEAN 259 "boolean"
%token TOK_CASE 260 "case"
%token TOK_CHAR 261 "char"
%token TOK_CHAR_LIT 262
%token TOK_CONST 263 "const"
%token TOK_CONTEXT 264 "context"
%token TOK_DBLCOLON 265
%token TOK_DEFAULT 266 "default"
%token TOK_DOUBLE 267 "double"
%token TOK_ENUM 268 "enum"
%token TOK_EXCEPTION 269 "exception"
%token TOK_CONTEXT_STRING 270
%token TOK_FALSE 271 "FALSE"
%token TOK_FLOAT 272 "float"
%token TOK_FLOAT_LIT 273
%token TOK_IN 274 "in"
%token TOK_INOUT 275 "inout"
%token TOK_INTERFACE 276 "interface"
%token TOK_INT_LIT 277
%token TOK_LEFTSHIFT 278
%token TOK_LONG 279 "long"
%token TOK_MODULE 280 "module"
%token TOK_OCTET 281 "octet"
%token TOK_ONEWAY 282 "oneway"
%token TOK_OUT 283 "out"
%token TOK_RAISES 284 "raises"
%token TOK_PASSTHRU_LIT 285
%token TOK_READONLY 286 "readonly"
%token TOK_RIGHTSHIFT 287
%token TOK_SEQUENCE 288 "sequence"
%token TOK_SHORT 289 "short"
%token TOK_STRING 290 "string"
%token TOK_STRING_LIT 291
%token TOK_NEVER 292
%token TOK_STRUCT 293 "struct"
%token TOK_SWITCH 294 "switch"
%token TOK_TRUE 295 "TRUE"
%token TOK_TYPEDEF 296 "typedef"
%token TOK_UNION 297 "union"
%token TOK_UNSIGNED 298 "unsigned"
%token TOK_VOID 299 "void"
%token TOK_COMMENT 300
%token TOK_VQIDENT 301
%token TOK_PASSTHRU 302 "passthru"
%token TOK_IMPLEMENTATION 303 "implementation"
%token TOK_PRAGMA_MODIFIER 304
%token TOK_EMITTYPES_ON 305
%token TOK_EMITTYPES_OFF 306

%start specification

%%

/* 1 */ specification: comments_opt definition_list { endOfInput($2.list); } ;
/* 2 */ definition_list: definition { $$ = Value{}; startDefinitionList(&$$, $1.entry); }
/* 3 */ | definition_list definition { $$ = $1; appendDefinition(&$$, $2.entry); } ;
/* 4 */ definition: type_dcl semicolon { $$.entry = typeOrConstDefinition($1.entry, $2.text); }
/* 5 */ | const_dcl semicolon { $$.entry = typeOrConstDefinition($1.entry, $2.text); }
/* 6 */ | interface semicolon { $$.entry = interfaceDefinition($1.entry, $2.text); }
/* 7 */ | module semicolon { $$.entry = moduleDefinition($1.entry, $2.text); }
/* 8 */ | pragma_stmt { $$.entry = nullptr; }
/* 9 */ | error ';' { $$.entry = nullptr; recoverDefinition(); } ;
/* 10 */ module: module_header comments_opt '{' comments_opt definition_list '}'
            { $$.entry = moduleEnd($1.entry, $2.text, $4.text, $5.list); } ;
/* 11 */ module_header: "module" identifier { $$.entry = moduleBegin($2.text); } ;
/* 12 */ interface: interface_dcl { $$.entry = $1.entry; leaveInterfaceContext(); }
/* 13 */ | forward_dcl { $$.entry = $1.entry; leaveInterfaceContext(); } ;
/* 14 */ interface_body_start: %empty { interfaceBodyStart($-3.entry, $-2.text, $0.text); } ;
/* 15 */ interface_dcl: interface_header comments_opt '{' comments_opt interface_body_start interface_body '}' comments_opt
            { interfaceEnd($1.entry, $8.text); $$.entry = $1.entry; } ;
/* 16 */ forward_dcl: "interface" identifier { $$.entry = forwardDeclaration($2.text); }
/* 17 */ | "interface" scoped_name TOK_DBLCOLON identifier { $$.entry = forwardDeclarationScoped($4.text); } ;
/* 18 */ interface_named: %empty { $$.entry = makeOrReopenInterface($0.text); } ;
/* 19 */ interface_header: "interface" identifier interface_named inheritance_spec
            { interfaceHeader($3.entry, $4.list); $$.entry = $3.entry; } ;
/* 20 */ interface_body: empty
/* 21 */ | export_list ;
/* 22 */ export_list: export { attachExport($1.entry); }
/* 23 */ | export_list export { attachExport($2.entry); } ;
/* 24 */ export: type_dcl semicolon { $$.entry = exportAdded($1.entry, $2.text); }
/* 25 */ | const_dcl semicolon { $$.entry = exportSet($1.entry, $2.text); }
/* 26 */ | attr_dcl semicolon { $$.entry = exportSet($1.entry, $2.text); }
/* 27 */ | op_dcl semicolon { $$.entry = exportSet(finishOperationExport($1.entry), $2.text); }
/* 28 */ | implementation semicolon { $$.entry = nullptr; }
/* 29 */ | pragma_stmt { $$.entry = nullptr; }
/* 30 */ | error ';' { $$.entry = nullptr; recoverExport(); } ;
/* 31 */ inheritance_spec: empty { $$.list = nullptr; }
/* 32 */ | ':' parent_list { $$.list = $2.list; } ;
/* 33 */ parent_list: scoped_type { $$.list = addParent(nullptr, $1.entry); }
/* 34 */ | parent_list ',' scoped_type { $$.list = addParent($1.list, $3.entry); } ;
/* 35 */ exception_list: scoped_type { $$.list = veqtallocMlist($1.entry); }
/* 36 */ | exception_list ',' scoped_type { $$.list = veqtdupMlist($1.list, $3.entry); } ;
/* 37 */ scoped_type: scoped_name { $$.entry = resolveScopedName(); } ;
/* 38 */ scoped_name: name { parse.names.absolute = 0; pushName(&parse.names, $1.text); }
/* 39 */ | TOK_DBLCOLON name { parse.names.absolute = 1; pushName(&parse.names, $2.text); }
/* 40 */ | scoped_name TOK_DBLCOLON name { parse.names.absolute = 1; pushName(&parse.names, $3.text); } ;
/* 41 */ const_dcl: "const" const_type identifier '=' const_exp { $$.entry = makeConstant($2.entry, $3.text, $5.cv); } ;
/* 42 */ const_type: integer_type
/* 43 */ | char_type
/* 44 */ | boolean_type
/* 45 */ | floating_pt_type
/* 46 */ | string_type
/* 47 */ | scoped_type ;
/* 48 */ const_exp: or_expr ;
/* 49 */ or_expr: xor_expr
/* 50 */ | or_expr '|' xor_expr { $$.cv = constBinary("|", $1.cv, $3.cv); } ;
/* 51 */ xor_expr: and_expr
/* 52 */ | xor_expr '^' and_expr { $$.cv = constBinary("^", $1.cv, $3.cv); } ;
/* 53 */ and_expr: shift_expr
/* 54 */ | and_expr '&' shift_expr { $$.cv = constBinary("&", $1.cv, $3.cv); } ;
/* 55 */ shift_expr: add_expr
/* 56 */ | shift_expr TOK_RIGHTSHIFT add_expr { $$.cv = constBinary(">>", $1.cv, $3.cv); }
/* 57 */ | shift_expr TOK_LEFTSHIFT add_expr { $$.cv = constBinary("<<", $1.cv, $3.cv); } ;
/* 58 */ add_expr: mult_expr
/* 59 */ | add_expr '+' mult_expr { $$.cv = constBinary("+", $1.cv, $3.cv); }
/* 60 */ | add_expr '-' mult_expr { $$.cv = constBinary("-", $1.cv, $3.cv); } ;
/* 61 */ mult_expr: unary_expr
/* 62 */ | mult_expr '*' unary_expr { $$.cv = constBinary("*", $1.cv, $3.cv); }
/* 63 */ | mult_expr '/' unary_expr { $$.cv = constBinary("/", $1.cv, $3.cv); }
/* 64 */ | mult_expr '%' unary_expr { $$.cv = constBinary("%", $1.cv, $3.cv); } ;
/* 65 */ unary_expr: unary_operator primary_expr { $$.cv = constUnary(static_cast<int>($1.number), $2.cv); }
/* 66 */ | primary_expr ;
/* 67 */ unary_operator: '-' { $$.number = '-'; }
/* 68 */ | '+' { $$.number = '+'; }
/* 69 */ | '~' { $$.number = '~'; } ;
/* 70 */ primary_expr: scoped_type { $$.cv = constNamed($1.entry); }
/* 71 */ | literal
/* 72 */ | '(' const_exp ')' { $$.cv = constParenthesised($2.cv); } ;
/* 73 */ literal: integer_literal
/* 74 */ | string_literal
/* 75 */ | character_literal
/* 76 */ | floating_pt_literal
/* 77 */ | boolean_literal ;
/* 78 */ positive_int_const: const_exp { $$.cv = constPositive($1.cv); } ;
/* 79 */ type_dcl: "typedef" type_declarator { $$.entry = makeTypedef($2.entry); }
/* 80 */ | constr_type_spec ;
/* 81 */ type_declarator: type_spec declarators { $$.entry = makeDeclarationStatement($1.entry, $2.list); } ;
/* 82 */ type_spec: simple_type_spec
/* 83 */ | constr_type_spec { $$.entry = checkConstructedTypeSpec($1.entry); } ;
/* 84 */ simple_type_spec: base_type_spec
/* 85 */ | template_type_spec
/* 86 */ | scoped_type { $$.entry = referenceCopy($1.entry); } ;
/* 87 */ stars: '*' { $$.text = copyText("*"); }
/* 88 */ | stars '*' { $$.text = joinTexts($1.text, "*"); } ;
/* 89 */ base_type_spec: floating_pt_type
/* 90 */ | integer_type
/* 91 */ | char_type
/* 92 */ | boolean_type
/* 93 */ | octet_type
/* 94 */ | any_type
/* 95 */ | void_pointer_type ;
/* 96 */ template_type_spec: sequence_type
/* 97 */ | string_type ;
/* 98 */ constr_type_spec: struct_type
/* 99 */ | union_type
/* 100 */ | enum_type ;
/* 101 */ declarators: declarator { $$.list = veqtallocMlist($1.entry); }
/* 102 */ | declarators ',' declarator { $$.list = veqtdupMlist($1.list, $3.entry); } ;
/* 103 */ declarator: plain_declarator
/* 104 */ | stars plain_declarator { $$.entry = setDeclaratorStars($2.entry, $1.text); } ;
/* 105 */ plain_declarator: simple_declarator
/* 106 */ | complex_declarator ;
/* 107 */ simple_declarator: identifier { $$.entry = makeDeclarator($1.text); } ;
/* 108 */ complex_declarator: array_declarator ;
/* 109 */ array_declarator: simple_declarator fixed_array_sizes { $$.entry = setDeclaratorArray($1.entry, $2.dims, $2.text); } ;
/* 110 */ fixed_array_sizes: fixed_array_size
/* 111 */ | fixed_array_sizes fixed_array_size { $$.dims = joinBounds($1.dims, $2.dims); $$.text = joinTexts($1.text, $2.text); } ;
/* 112 */ fixed_array_size: '[' positive_int_const ']' { $$.dims = arrayBound($2.cv, &$$.text); } ;
/* 113 */ floating_pt_type: "float" { $$.entry = parse.builtinFloat; }
/* 114 */ | "double" { $$.entry = parse.builtinDouble; } ;
/* 115 */ integer_type: signed_int
/* 116 */ | unsigned_int ;
/* 117 */ signed_int: "long" { $$.entry = parse.builtinLong; }
/* 118 */ | "short" { $$.entry = parse.builtinShort; } ;
/* 119 */ unsigned_int: "unsigned" unsigned_operand { $$.entry = unsignedType($2.entry); } ;
/* 120 */ unsigned_operand: signed_int
/* 121 */ | scoped_type { $$.entry = referenceCopy($1.entry); }
/* 122 */ | char_type
/* 123 */ | floating_pt_type
/* 124 */ | boolean_type
/* 125 */ | octet_type
/* 126 */ | any_type
/* 127 */ | void_pointer_type
/* 128 */ | template_type_spec
/* 129 */ | constr_type_spec ;
/* 130 */ char_type: "char" { $$.entry = parse.builtinChar; } ;
/* 131 */ boolean_type: "boolean" { $$.entry = parse.builtinBoolean; } ;
/* 132 */ octet_type: "octet" { $$.entry = parse.builtinOctet; } ;
/* 133 */ any_type: "any" { $$.entry = parse.builtinAny; } ;
/* 134 */ void_pointer_type: "void" stars { $$.entry = voidPointer($2.text); } ;
/* 135 */ struct_body_start: %empty { structBodyStart(); } ;
/* 136 */ struct_type: struct_header comments_opt '{' struct_body_start comments_opt member_list_opt '}'
            { $$.entry = structEnd($1.entry, $2.text, $5.text, $6.list); }
/* 137 */ | struct_header { $$.entry = structReference($1.entry); } ;
/* 138 */ struct_header: struct_keyword identifier { $$.entry = structHeader($1.number != 0, $2.text); } ;
/* 139 */ struct_keyword: "struct" { $$.number = 0; }
/* 140 */ | "exception" { $$.number = 1; } ;
/* 141 */ member_list_opt: empty { $$.list = nullptr; }
/* 142 */ | member_list ;
/* 143 */ member_list: member { $$.list = $1.entry == nullptr ? nullptr : veqtallocMlist($1.entry); }
/* 144 */ | member_list member { $$.list = $2.entry == nullptr ? $1.list : veqtdupMlist($1.list, $2.entry); } ;
/* 145 */ member: type_declarator semicolon { $$.entry = memberStatement($1.entry, $2.text); }
/* 146 */ | error member { $$.entry = nullptr; } ;
/* 147 */ union_switch_start: %empty { unionSwitchStart(); } ;
/* 148 */ union_body_start: %empty { unionBodyStart($-8.entry, $-4.entry); } ;
/* 149 */ union_type: union_header "switch" union_switch_start '(' switch_type_spec ')' comments_opt '{' comments_opt union_body_start switch_body '}'
            { $$.entry = unionEnd($1.entry, $5.entry, $11.cases, $7.text, $9.text); }
/* 150 */ | union_header { $$.entry = unionReference($1.entry); } ;
/* 151 */ union_header: "union" identifier { $$.entry = unionHeader($2.text); } ;
/* 152 */ switch_type_spec: integer_type
/* 153 */ | char_type
/* 154 */ | boolean_type
/* 155 */ | enum_type
/* 156 */ | scoped_type { $$.entry = switchTypeByName($1.entry); } ;
/* 157 */ switch_body: case_list ;
/* 158 */ case_list: case { $$.cases = appendCase(nullptr, $1.cases); }
/* 159 */ | case_list case { $$.cases = appendCase($1.cases, $2.cases); } ;
/* 160 */ case: case_label_list element_spec semicolon { $$.cases = makeCase($1.labels, $2.entry, $2.entry2, $3.text); } ;
/* 161 */ case_label_list: case_label { $$.labels = appendLabel(nullptr, $1.labels); }
/* 162 */ | case_label_list case_label { $$.labels = appendLabel($1.labels, $2.labels); } ;
/* 163 */ case_label: "case" const_exp ':' comments_opt { $$.labels = caseLabel($2.cv); }
/* 164 */ | "default" ':' comments_opt { $$.labels = defaultLabel(); } ;
/* 165 */ element_spec: type_spec declarator { $$.entry = $1.entry; $$.entry2 = $2.entry; } ;
/* 166 */ enum_type: enum_header '{' enumerator_list comments_opt '}' comments_opt
            { $$.entry = enumEnd($1.entry, $3.list, $4.text, $6.text); } ;
/* 167 */ enum_header: "enum" identifier { $$.entry = enumHeader($2.text); } ;
/* 168 */ enumerator_list: enumerator { $$.list = appendEnumerator(nullptr, $1.entry, nullptr); }
/* 169 */ | enumerator_list ',' comments_opt enumerator { $$.list = appendEnumerator($1.list, $4.entry, $3.text); } ;
/* 170 */ enumerator: name { $$.entry = makeEnumerator($1.text); } ;
/* 171 */ sequence_type: "sequence" '<' simple_type_spec stars_opt ',' positive_int_const '>'
            { $$.entry = sequenceType($3.entry, $4.text, &$6.cv); }
/* 172 */ | "sequence" '<' simple_type_spec stars_opt '>' { $$.entry = sequenceType($3.entry, $4.text, nullptr); } ;
/* 173 */ string_type: "string" '<' positive_int_const stars_opt '>' { $$.entry = boundedString($3.cv, $4.text); }
/* 174 */ | "string" { $$.entry = parse.builtinString; } ;
/* 175 */ attr_dcl: readonly_opt "attribute" simple_type_spec declarators { $$.entry = makeAttribute($1.number != 0, $3.entry, $4.list); } ;
/* 176 */ readonly_opt: empty { $$.number = 0; }
/* 177 */ | "readonly" { $$.number = 1; } ;
/* 178 */ op_named: %empty { operationNamed($0.text); } ;
/* 179 */ op_dcl: oneway_opt op_type_spec stars_opt identifier op_named parameter_dcls raises_opt context_opt
            { $$.entry = makeOperation($1.number != 0, $2.entry, $3.text, $4.text, $6.entry, $7.list, $8.contexts); } ;
/* 180 */ stars_opt: empty { $$.text = nullptr; }
/* 181 */ | stars ;
/* 182 */ oneway_opt: empty { $$.number = 0; }
/* 183 */ | "oneway" { $$.number = 1; } ;
/* 184 */ op_type_spec: simple_type_spec
/* 185 */ | "void" { $$.entry = parse.builtinVoid; } ;
/* 186 */ parameter_dcls: '(' param_dcl_list comments_opt ')' { $$.entry = lastParameterComments($2.entry, $3.text); }
/* 187 */ | '(' ')' { $$.entry = nullptr; } ;
/* 188 */ param_dcl_list: param_dcl { $$.entry = parameterList(nullptr, $1.entry, nullptr); }
/* 189 */ | param_dcl_list ',' comments_opt param_dcl { $$.entry = parameterList($1.entry, $4.entry, $3.text); } ;
/* 190 */ param_dcl: param_attribute simple_type_spec declarator { $$.entry = makeParameter(static_cast<int>($1.number), $2.entry, $3.entry); } ;
/* 191 */ param_attribute: "in" { $$.number = 1; }
/* 192 */ | "out" { $$.number = 2; }
/* 193 */ | "inout" { $$.number = 3; } ;
/* 194 */ raises_opt: empty { $$.list = nullptr; }
/* 195 */ | "raises" '(' exception_list ')' { $$.list = checkRaises($3.list); } ;
/* 196 */ context_opt: empty { $$.contexts = nullptr; }
/* 197 */ | "context" '(' context_list ')' { $$.contexts = $3.contexts; } ;
/* 198 */ context_list: context_name { $$.contexts = contextList(nullptr, $1.text); }
/* 199 */ | context_list ',' context_name { $$.contexts = contextList($1.contexts, $3.text); } ;
/* 200 */ context_name: context_atom { $$.text = contextName($1.text, false); }
/* 201 */ | context_atom '*' { $$.text = contextName($1.text, true); } ;
/* 202 */ context_atom: name
/* 203 */ | TOK_CONTEXT_STRING { $$.text = copyText(tokenText()); }
/* 204 */ | TOK_STRING_LIT { $$.text = contextString($1.text); } ;
/* 205 */ empty: %empty { $$ = Value{}; } ;
/* 206 */ integer_literal: TOK_INT_LIT { $$.cv = constIntLiteral(tokenText()); } ;
/* 207 */ string_literal: string_pieces ;
/* 208 */ string_pieces: TOK_STRING_LIT { $$.cv = constStringLiteral($1.text); }
/* 209 */ | string_pieces TOK_STRING_LIT { $$.cv = constJoinStrings($1.cv, $2.text); } ;
/* 210 */ character_literal: TOK_CHAR_LIT { $$.cv = constCharLiteral($1.text); } ;
/* 211 */ floating_pt_literal: TOK_FLOAT_LIT { $$.cv = constFloatLiteral(tokenText()); } ;
/* 212 */ boolean_literal: "TRUE" { $$.cv = constBoolean(true); }
/* 213 */ | "FALSE" { $$.cv = constBoolean(false); } ;
/* 214 */ name: identifier { $$.text = intern($1.text); } ;
/* 215 */ identifier: TOK_VQIDENT { $$.text = intern(lex.ident); } ; /* the copy is interned: read-only */
/* 216 */ implementation: "implementation" comments_opt '{' comments_opt implementation_body '}' { implementationBlock(); } ;
/* 217 */ implementation_body: implementation_item
/* 218 */ | implementation_body implementation_item ;
/* 219 */ implementation_item: modifier_stmt
/* 220 */ | pragma_stmt
/* 221 */ | passthru_stmt
/* 222 */ | member { instanceData($1.entry); }
/* 223 */ | error ';' ;
/* 224 */ pragma_stmt: TOK_PRAGMA_MODIFIER modifier_stmt { $$.entry = nullptr; }
/* 225 */ | TOK_EMITTYPES_ON { setEmitTypes(true); $$.entry = nullptr; }
/* 226 */ | TOK_EMITTYPES_OFF { setEmitTypes(false); $$.entry = nullptr; } ;
/* 227 */ modifier_stmt: modifier_name ':' modifier_list semicolon { namedModifierStatement($1.text, $3.mods, $4.text); }
/* 228 */ | modifier semicolon { modifierStatement($1.mods); } ;
/* 229 */ modifier_list: empty { $$.mods = nullptr; }
/* 230 */ | modifier
/* 231 */ | modifier_list ',' modifier { $$.mods = modifierListAppend($1.mods, $3.mods); } ;
/* 232 */ modifier: modifier_name { $$.mods = makeModifier($1.text, nullptr); }
/* 233 */ | modifier_name '=' modifier_value { $$.mods = makeModifier($1.text, $3.text); }
/* 234 */ | keyword_name { $$.mods = makeModifier($1.text, nullptr); } ;
/* 235 */ modifier_value: modifier_word
/* 236 */ | string_literal { $$.text = stringWithoutBackslashes($1.cv.valueText); }
/* 237 */ | integer_literal { $$.text = $1.cv.valueText; }
/* 238 */ | keyword_name ;
/* 239 */ keyword_name: keyword { $$.text = copyText(keywordText(static_cast<int>($1.number))); } ;
/* 240 */ keyword: "any" { $$.number = TOK_ANY; }
/* 241 */ | "attribute" { $$.number = TOK_ATTRIBUTE; }
/* 242 */ | "boolean" { $$.number = TOK_BOOLEAN; }
/* 243 */ | "case" { $$.number = TOK_CASE; }
/* 244 */ | "char" { $$.number = TOK_CHAR; }
/* 245 */ | "const" { $$.number = TOK_CONST; }
/* 246 */ | "context" { $$.number = TOK_CONTEXT; }
/* 247 */ | "default" { $$.number = TOK_DEFAULT; }
/* 248 */ | "double" { $$.number = TOK_DOUBLE; }
/* 249 */ | "enum" { $$.number = TOK_ENUM; }
/* 250 */ | "exception" { $$.number = TOK_EXCEPTION; }
/* 251 */ | "FALSE" { $$.number = TOK_FALSE; }
/* 252 */ | "float" { $$.number = TOK_FLOAT; }
/* 253 */ | "implementation" { $$.number = TOK_IMPLEMENTATION; }
/* 254 */ | "in" { $$.number = TOK_IN; }
/* 255 */ | "inout" { $$.number = TOK_INOUT; }
/* 256 */ | "interface" { $$.number = TOK_INTERFACE; }
/* 257 */ | "long" { $$.number = TOK_LONG; }
/* 258 */ | "module" { $$.number = TOK_MODULE; }
/* 259 */ | "octet" { $$.number = TOK_OCTET; }
/* 260 */ | "oneway" { $$.number = TOK_ONEWAY; }
/* 261 */ | "out" { $$.number = TOK_OUT; }
/* 262 */ | "passthru" { $$.number = TOK_PASSTHRU; }
/* 263 */ | "raises" { $$.number = TOK_RAISES; }
/* 264 */ | "readonly" { $$.number = TOK_READONLY; }
/* 265 */ | "sequence" { $$.number = TOK_SEQUENCE; }
/* 266 */ | "short" { $$.number = TOK_SHORT; }
/* 267 */ | "string" { $$.number = TOK_STRING; }
/* 268 */ | "struct" { $$.number = TOK_STRUCT; }
/* 269 */ | "switch" { $$.number = TOK_SWITCH; }
/* 270 */ | "TRUE" { $$.number = TOK_TRUE; }
/* 271 */ | "typedef" { $$.number = TOK_TYPEDEF; }
/* 272 */ | "union" { $$.number = TOK_UNION; }
/* 273 */ | "unsigned" { $$.number = TOK_UNSIGNED; }
/* 274 */ | "void" { $$.number = TOK_VOID; } ;
/* 275 */ passthru_start: %empty { lexSetPassthru(true); } ;
/* 276 */ passthru_named: %empty { passthruNamed($-1.text); } ;
/* 277 */ passthru_stmt: "passthru" passthru_start identifier '=' passthru_named passthru_text semicolon
            { lexSetPassthru(false); makePassthru($3.text, $6.text); } ;
/* 278 */ passthru_text: TOK_PASSTHRU_LIT { $$.text = passthruText(nullptr, $1.text); }
/* 279 */ | passthru_text TOK_PASSTHRU_LIT { $$.text = passthruText($1.text, $2.text); } ;
/* 280 */ comments_opt: empty { $$.text = nullptr; }
/* 281 */ | TOK_COMMENT { $$.text = copyText(lex.comment); }
/* 282 */ | comments_opt TOK_COMMENT { $$.text = appendComments($1.text, lex.comment); } ;
/* 283 */ semicolon: ';' comments_opt { $$.text = $2.text; } ;
/* 284 */ modifier_name: name
/* 285 */ | '_' identifier { $$.text = intern(joinTexts("_", $2.text)); } ;
/* 286 */ modifier_word: identifier
/* 287 */ | '_' identifier { $$.text = joinTexts("_", $2.text); } ;

%%

namespace veqfront {

const char *parserText(const char *text) {
    return std::strcmp(text, "memory exhausted") == 0 ? "yacc stack overflow" : text;
}

int parseInput() { return yyparse() == 0 ? 0 : 1; }

int currentToken() { return yychar; }

} // namespace veqfront

void yyerror(const char *message) { veqfront::syntaxError(message); }
