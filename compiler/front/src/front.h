// Private to the front end: the state of one compile (lexer and parser),
// the parser's value record and the operations the grammar's actions call.
// Code here runs inside the front end's exit region: plain records only, and
// memory from the compile's allocator.
#ifndef VEQFRONT_FRONT_H
#define VEQFRONT_FRONT_H

#include "veqc.h"
#include "veqttypes.h"

#include <cstdio>

namespace veqfront {

// Message numbers of the front end.
enum Message {
    kMsgCommentTooLong = 2,
    kMsgUnexpectedEnd = 6,
    kMsgFileMissing = 29,
    kMsgInterruptedAfterErrors = 33,
    kMsgOutputRemoved = 34,
    kMsgOverwriteSource = 50,
    kMsgCannotRemove = 67,
    kMsgRemoved = 68,
    kMsgRedefined = 77,
    kMsgBothPrefixes = 82,
    kMsgUndefined = 86,
    kMsgUndefinedParent = 87,
    kMsgParentTwice = 89,
    kMsgScopeUnderflow = 95,
    kMsgScopeOverflow = 96,
    kMsgUnknownOption = 100,
    kMsgLineCommentTooLong = 109,
    kMsgTokenTooLong = 110,
    kMsgLoneDoubleByte = 111,
    kMsgInterrupted = 117,
    kMsgEmptyInput = 118,
    kMsgSyntax = 119,
    kMsgModuleOrComment = 120,
    kMsgOutsideInterface = 121,
    kMsgNegativeS = 124,
    kMsgNegativeC = 125,
    kMsgIntUsed = 148,
    kMsgErrorTotal = 160,
    kMsgNeverDefined = 213,
    kMsgDoubleShift = 219,
    kMsgParentForwardOnly = 244,
    kMsgNoParentHasMethod = 25,
    kMsgModifierTwice = 71,
    kMsgSecondPassthru = 74,
    kMsgPrefixClash = 83,
    kMsgNothingToOverride = 90,
    kMsgNoOverride = 91,
    kMsgProcedureOverride = 92,
    kMsgNamedLikeInterface = 94,
    kMsgUnresolvedName = 102,
    kMsgNotInOrder = 104,
    kMsgSecondReleaseOrder = 123,
    kMsgEmptyStruct = 126,
    kMsgNotAConstant = 127,
    kMsgReleaseOrderItem = 128,
    kMsgNoMetaclassName = 129,
    kMsgOwnMetaclass = 130,
    kMsgShiftTooFar = 131,
    kMsgBadShiftCount = 132,
    kMsgNestedBody = 133,
    kMsgIncompleteType = 134,
    kMsgParameterTwice = 135,
    kMsgArrayAttribute = 136,
    kMsgConstantRange = 137,
    kMsgUnaryOnString = 138,
    kMsgIntegerOperator = 139,
    kMsgLabelTwice = 140,
    kMsgSecondDefault = 141,
    kMsgSecondImplementation = 142,
    kMsgUnsignedOperand = 143,
    kMsgNotAnException = 144,
    kMsgNoParentMetaclass = 146,
    kMsgSecondMetaclass = 147,
    kMsgNegativeValue = 149,
    kMsgExceptionWithoutBody = 150,
    kMsgMixedFloating = 151,
    kMsgBinaryOnString = 152,
    kMsgBadLabel = 153,
    kMsgLabelType = 154,
    kMsgLabelRange = 155,
    kMsgAttributeNameLong = 208,
    kMsgPointerElement = 223,
    kMsgStarsAfterBound = 224,
    kMsgPointerSwitch = 225,
    kMsgOnlyVaList = 226,
    kMsgDataNotInOrder = 232,
    kMsgReleaseOrderValue = 243,
    kMsgZeroOriginLate = 273,
    kMsgPathTooLong = 900,
    kMsgBadDivision = 907,
};

// The value every grammar symbol carries. Most rules use `entry`, `list` or
// `text`; element_spec uses entry and entry2, fixed_array_sizes dims and
// text, the constant-expression symbols cv.
struct Value {
    Entry *entry;
    Entry *entry2;
    Mlist *list;
    Mlist *tail; // last node of a definition list
    char *text;
    long number;
    VEQTArrayDim *dims;
    AttNode *mods;
    VEQTCaseLabel *labels;
    VEQTCaseNode *cases;
    char **contexts;
    ConstValue cv;
};

// A stack of interned names (the scope stack and the name stack).
struct NameStack {
    char **names;
    int depth;
    int capacity;
    unsigned char absolute; // the name stack holds an absolute scoped name
};

// A growable text from the compile's allocator.
struct Text {
    char *data;
    size_t length;
    size_t capacity;
};

struct LexState {
    FILE *input;   // NULL until set; the first yylex takes standard input
    bool started;  // the locale has been set
    long line;
    char currentFile[VEQT_PATH_SIZE];
    Text token;                     // text of the last token
    char ident[VEQT_PATH_SIZE];     // the last identifier
    Text string;                    // the last string, character or pragma literal
    char *comment;                  // the last kept comment (bufferSize bytes)
    size_t commentLength;
    char commentStyle;              // 'c' after "/*", '+' after "//"
    bool passthru;
    Text back;                      // pushed-back bytes, last pushed at the end
    bool atLineStart;
    const char *stripChars;         // looked up at the first use
    const char *commentSetting;     // value of the global modifier comment, "" for none
    bool collecting;                // reading the leading comments of a file
    Text leading;                   // their joined text
    int leadingCount;
    char leadingFile[VEQT_PATH_SIZE];
    Text commentLine;               // a line of a block comment
    int copyrights;                 // leading-comment entries made so far
};

struct ScopeIndex;
struct CandidateIndex;

struct ParseState {
    ScopeIndex *index;    // entries by scoped name, for the scoped-name lookup
    CandidateIndex *candidates; // release-order candidates, made after parsing
    Entry *currentInterface;
    Entry *typeUnderDefinition;
    bool insideInterface;
    bool emitTypes;
    NameStack scope;
    NameStack names;
    Stab *refTable;
    Mlist *pending;
    Mlist *pendingTail;
    Entry *methodGroup;
    Entry *lastMethod;          // end of the current interface's method chain
    Mlist *lastNested;          // end of its nested list
    int syntaxErrors;
    // The built-in types.
    Entry *builtinAny, *builtinBoolean, *builtinChar, *builtinDouble, *builtinFloat, *builtinLong,
        *builtinOctet, *builtinShort, *builtinTypeCode, *builtinUnsignedLong, *builtinUnsignedShort,
        *builtinVoid, *builtinVoidPtr, *builtinString;
    // Scope depths that error recovery returns to: the modules open, and
    // inside an interface body the depth of its members (0 outside).
    int openModules;
    int interfaceDepth;
    // State of the type, member and constant actions.
    bool structRefCheck;
    bool exceptionFlag;
    int nesting;
    bool defaultSeen;
    Entry *switchType;
    bool firstData;
    bool implementationSeen;
    Entry *lastDataStatement;
    bool vaList; // the last parameter read was of type "va_list"
    // The leading-comment entry of a file, as last looked up.
    char copyrightFile[VEQT_PATH_SIZE];
    Entry *copyright;
    int copyrightsSeen;
};

extern LexState lex;
extern ParseState parse;

// ---- lexer (lexer.cpp) ----
void lexReset();
// Allocates the comment buffer; called once the buffer size is known.
void lexAllocate(size_t bufferSize);
void lexFreeComment();
void lexSetPassthru(bool on);
// The text of a keyword token, or NULL.
const char *keywordText(int token);
// The text of the last token.
const char *tokenText();
// Cuts the token text to length bytes.
void cutToken(size_t length);

// ---- texts (texts.cpp) ----
void textReserve(Text *text, size_t capacity);
void textAppend(Text *text, const char *bytes, size_t length);
void textPutCharGrowing(Text *text, int c);
// A double-byte value goes in as two bytes. The lexer puts every character
// of every token: the common case stays inline.
inline void textPutChar(Text *text, int c) {
    if (c <= 0xFF && text->length + 2 <= text->capacity) {
        text->data[text->length++] = static_cast<char>(c);
        text->data[text->length] = '\0';
        return;
    }
    textPutCharGrowing(text, c);
}
void textClear(Text *text);
char *copyText(const char *text);
char *joinTexts(const char *a, const char *b);
char *intern(const char *text);
bool sameName(const char *a, const char *b);
const char *baseName(const char *path);

// ---- entries, scopes and names (scopes.cpp) ----
void makeNameStack(NameStack *stack, int slots);
void pushName(NameStack *stack, const char *name);
void popName(NameStack *stack);
void resetNameStack(NameStack *stack);
bool isForwardKind(const Entry *entry);
// A table entry with the redefinition check; preset scopedName may be NULL.
Entry *makeTableEntry(const char *name, int type, const char *comment, char **presetScopedName = nullptr);
// A zeroed entry of type's size that is not added to the table.
Entry *makeFreeEntry(const char *name, int type, const char *comment);
Entry *makeMethodGroup(const char *name);
// The entry with that name whose scoped name is exactly scope (count names).
Entry *scopedLookup(const char *name, char **scope, int count, const Entry *exclude = nullptr);
Entry *currentScopeEntry(bool interfacesAndModules);
char **copyScope(char **names, int count);
char *scopeText(char **names, int count);
Entry *resolveScopedName();
int componentCount(char **names);
Entry *referenceCopy(Entry *entry);
void addPending(Entry *entry);
void resolvePending();

// ---- definitions, modules, interfaces, comments (definitions.cpp) ----
void setComment(Entry *entry, const char *text);
void addComment(Entry *entry, const char *text);
char *appendComments(char *text, const char *more);
void startDefinitionList(Value *list, Entry *definition);
void appendDefinition(Value *list, Entry *definition);
Entry *typeOrConstDefinition(Entry *entry, const char *comments);
Entry *interfaceDefinition(Entry *entry, const char *comments);
Entry *moduleDefinition(Entry *entry, const char *comments);
Entry *moduleBegin(const char *name);
Entry *moduleEnd(Entry *module, const char *before, const char *after, Mlist *contents);
Entry *makeOrReopenInterface(const char *name);
Entry *forwardDeclaration(const char *name);
Entry *forwardDeclarationScoped(const char *name);
void interfaceHeader(Entry *interface, Mlist *parents);
void interfaceBodyStart(Entry *interface, const char *before, const char *after);
void interfaceEnd(Entry *interface, const char *after);
void leaveInterfaceContext();
// Error recovery at a member of an interface and at a definition: what the
// abandoned constructs had opened (scope names, a struct body) is closed.
void recoverExport();
void recoverDefinition();
Mlist *addParent(Mlist *parents, Entry *parent);
void attachExport(Entry *entry);
Entry *exportAdded(Entry *entry, const char *comments);
Entry *exportSet(Entry *entry, const char *comments);
void setEmitTypes(bool on);
void endOfInput(Mlist *definitions);
void appendToEmitTypes(Entry *entry);

// ---- the front-end main (frontmain.cpp) ----
// Makes frontEndMain the program's: it ends the process, allocates plainly.
void setProgramForm();
// The front end's what-string.
const char *whatString();
void syntaxError(const char *message);
// Rejects the input at the current token as a syntax error, showing text as the token.
void rejectAsSyntaxError(const char *shownToken);

// ---- constant expressions (constexpr.cpp) ----
// Integer values are 32-bit words, kept zero-extended in intValue; the
// floating kinds keep a pointer to their decimal text there instead.
uint32_t constWord(const ConstValue &value);
void setWord(ConstValue *value, uint32_t word);
bool isFloatingKind(unsigned char kind);
bool isNegativeValue(const ConstValue &value);
// The code of a character literal's text (escapes decoded).
uint32_t decodeCharacter(const char *text);
// The range check of a value for a base type (error 149 for a negative
// value of an unsigned type); false when the value does not fit.
bool inRange(const ConstValue &value, const Entry *base);
ConstValue constIntLiteral(const char *text);
ConstValue constStringLiteral(const char *text);
ConstValue constJoinStrings(ConstValue left, const char *text);
ConstValue constCharLiteral(const char *text);
ConstValue constFloatLiteral(const char *text);
ConstValue constBoolean(bool value);
ConstValue constNamed(Entry *entry);
ConstValue constParenthesised(ConstValue inner);
ConstValue constUnary(int op, ConstValue operand);
ConstValue constBinary(const char *op, ConstValue left, ConstValue right);
ConstValue constPositive(ConstValue value);
Entry *makeConstant(Entry *type, const char *name, ConstValue value);

// ---- case labels (caselabels.cpp) ----
VEQTCaseLabel *caseLabel(ConstValue value);
VEQTCaseLabel *defaultLabel();
VEQTCaseLabel *appendLabel(VEQTCaseLabel *labels, VEQTCaseLabel *one);
VEQTCaseNode *appendCase(VEQTCaseNode *cases, VEQTCaseNode *one);

// ---- type declarations (typedecl.cpp) ----
// The action state at the start of a compile (after ParseState is zeroed).
void resetActionState();
// Appends the modifier "file" with the current file name.
void addFileModifier(Entry *entry);
Entry *makeTypedef(Entry *statement);
Entry *makeDeclarationStatement(Entry *type, Mlist *declarators);
Entry *checkConstructedTypeSpec(Entry *type);
Entry *makeDeclarator(const char *name);
Entry *setDeclaratorStars(Entry *declarator, const char *stars);
Entry *setDeclaratorArray(Entry *declarator, VEQTArrayDim *dims, const char *text);
VEQTArrayDim *arrayBound(ConstValue bound, char **text);
VEQTArrayDim *joinBounds(VEQTArrayDim *a, VEQTArrayDim *b);
Entry *unsignedType(Entry *operand);
Entry *voidPointer(const char *stars);
Entry *structHeader(bool isException, const char *name);
void structBodyStart();
Entry *structEnd(Entry *header, const char *before, const char *after, Mlist *members);
Entry *structReference(Entry *header);
Entry *memberStatement(Entry *statement, const char *comments);
Entry *unionHeader(const char *name);
void unionSwitchStart();
void unionBodyStart(Entry *header, Entry *switchType);
Entry *unionEnd(Entry *header, Entry *switchType, VEQTCaseNode *cases, const char *afterSwitch,
                const char *afterBrace);
Entry *unionReference(Entry *header);
Entry *switchTypeByName(Entry *type);
VEQTCaseNode *makeCase(VEQTCaseLabel *labels, Entry *type, Entry *declarator, const char *comments);
Entry *enumHeader(const char *name);
Entry *enumEnd(Entry *header, Mlist *enumerators, const char *beforeBrace, const char *afterBrace);
Mlist *appendEnumerator(Mlist *list, Entry *enumerator, const char *comments);
Entry *makeEnumerator(const char *name);
// Whether the reference table holds a copy of the entry (it was used as a type).
bool hasReferenceCopy(const Entry *entry);
// The modifier zero_origin given to an enum: its values count from 0.
void applyZeroOrigin(Entry *enumeration);

// ---- sequences and bounded strings (templates.cpp) ----
Entry *sequenceType(Entry *element, const char *stars, ConstValue *bound);
Entry *boundedString(ConstValue bound, const char *stars);

// ---- operations (operations.cpp) ----
void operationNamed(const char *name);
Entry *makeOperation(bool oneway, Entry *type, const char *stars, const char *name, Entry *parameters,
                     Mlist *raises, char **contexts);
// returnText and declText of a method from its result, stars and arguments.
void setPrototype(Entry *method);
// The checks of a method's name against its interface and direct parents.
void checkMethod(Entry *method);
// The method as an export: counted in methodCount, given its "descriptor".
Entry *finishOperationExport(Entry *operation);
Entry *parameterList(Entry *list, Entry *parameter, const char *comments);
Entry *lastParameterComments(Entry *list, const char *comments);
Entry *makeParameter(int direction, Entry *type, Entry *declarator);
Mlist *checkRaises(Mlist *raises);
char **contextList(char **list, const char *name);
char *contextName(const char *name, bool star);
char *contextString(const char *text);

// ---- attributes (attributes.cpp) ----
Entry *makeAttribute(bool readonly, Entry *type, Mlist *declarators);
// flag 0: completes the accessor methods; 1: puts the attribute data items
// in front of the class's data chain.
void completeAccessors(Entry *interface, int flag);

// ---- modifier statements and implementation blocks (modstmt.cpp) ----
void implementationBlock();
void instanceData(Entry *statement);
void modifierStatement(AttNode *modifier);
void namedModifierStatement(const char *name, AttNode *list, const char *comments);
AttNode *modifierListAppend(AttNode *list, AttNode *modifier);
AttNode *makeModifier(const char *name, const char *value);
char *stringWithoutBackslashes(const char *text);

// ---- passthru (passthru.cpp) ----
void passthruNamed(const char *name);
char *passthruText(char *text, const char *piece);
void makePassthru(const char *name, const char *body);

// ---- class completion and release order (completion.cpp, relorder.cpp) ----
void completeClasses(Stab *table);
// The release-order record of a releaseorder statement's items.
ReleaseOrderHead *buildReleaseOrder(const AttNode *items);
// 1 when no error, fatal or internal error has been counted afterwards.
int processReleaseOrder(Entry *entry);

// ---- the emit loop (emitloop.cpp) ----
void emitLoop(Stab *table, Mlist *classList);

} // namespace veqfront

#endif
