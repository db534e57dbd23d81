// The front-end main: reads the options, prepares the compile (tables,
// buffers, built-in types, input), parses, hands the result on, reports
// syntax errors and ends the run, removing only outputs this run created.
#include "front.h"
#include "idlparse.h"
#include "veqfront.h"

#include <sys/stat.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace veqfront {

namespace {

// Bucket count shared by the symbol table and the arena's interning index that run creates.
constexpr int kBuckets = 401;
// Slots of each name stack; doubled, it also caps how deep collectClasses follows modules (128
// levels).
constexpr int kStackSlots = 64;
// Used as the buffer size unless -S or -C sets one; the comment buffer, veqtg_buf and the arena
// are sized only after readOptions, so either option takes effect.
constexpr uint32_t kDefaultBufferSize = 200000;
// A token longer than this is cut to kLongToken + 1 (259) bytes before it is shown in a fatal
// message, both on interrupt and in syntaxError.
constexpr size_t kLongToken = 258;
// The exit code of a run ended by an error signal; endOfRun then warns that outputs were removed.
constexpr int kCleanupCode = 6;
constexpr size_t kMessageSize = 512;

// Version, three words of name, source time, source date, build date.
char g_whatString[] = "@(#) 1.0 veqipc front end - - -";

// Set by setProgramForm: frontEndMain then runs without a jump point, and veqtinitMalloc gets 0
// instead of 1.
bool g_programForm = false;
// Non-null only while veqfrontCompileMemory's call to frontEndMain lasts; openInput then reads
// this stream and opens no file.
FILE *g_memoryInput = nullptr;

// The front end's own state of one run, reset at its start.
struct Run {
    char *program;
    FILE *input;
    bool ownInput;
    bool outputGiven;
    char m110[kMessageSize];
    char m33[kMessageSize];
    char m117[kMessageSize];
    char m116[kMessageSize];
};
Run g_run;

// Sum of errors, fatal errors and internal errors; zero means the run may go on to the next stage.
int counted() { return veqtg_f.errorCount + veqtg_f.fatalCount + veqtg_f.internalCount; }

// A null or empty path counts as missing without calling stat.
bool exists(const char *path) {
    struct stat info {};
    return path != nullptr && path[0] != '\0' && stat(path, &info) == 0;
}

bool hasGlobal(const char *name) { return veqtgetgatt(name) != nullptr; }

// A global modifier's value, "" for a modifier given without one.
const char *globalValue(const char *name) {
    // NULL when the modifier was not given at all, so callers can tell absent from empty.
    const char *value = veqtgetgatt(name);
    return value != nullptr && VEQT_NOVALUE(value) ? "" : value;
}

// The value of an option: the rest of its word, or the next word.
char *optionValue(int *argc, char ***argv) {
    // With no words left it returns "" and consumes nothing.
    if (*argc <= 0)
        return const_cast<char *>("");
    char *value = **argv;
    --*argc;
    ++*argv;
    return value;
}

// Only streams this run opened are closed; the memory stream belongs to veqfrontCompileMemory and
// a null input means standard input.
void closeInput() {
    if (g_run.input != nullptr && g_run.ownInput)
        std::fclose(g_run.input);
    g_run.input = nullptr;
    g_run.ownInput = false;
}

// Removes an output file of this run; files the run did not create stay.
void removeOutput(const char *name) {
    // Files that already existed before the run, or that no emitter created, are left in place.
    if (!exists(name) || !veqtemitFileCreated(name))
        return;
    if (std::remove(name) != 0)
        veqtmriwarn(name, 0, kMsgCannotRemove, "rmfile", name);
    else if ((veqtg_f.options & VEQT_OPT_TRACE) || counted() != 0)
        veqtmrimsg(name, 0, kMsgRemoved, name);
}

[[noreturn]] void endOfRun(int code) {
    // Outputs are removed only when errors were counted or the code is nonzero; a clean run keeps
    // them.
    if (counted() != 0 || code != 0) {
        if (code == kCleanupCode)
            veqtmriwarn(veqtfilePath, 0, kMsgOutputRemoved);
        removeOutput(veqtoutPath);
        if (veqtoutPath[0] != '\0') {
            char base[VEQT_PATH_SIZE];
            char companion[VEQT_PATH_SIZE + 8];
            veqtremoveExt(veqtoutPath, "", base);
            // The companion file is the output base with its extension removed, then '.' and
            // veqtext[8], or "scf" when that is unset.
            std::snprintf(companion, sizeof companion, "%s.%s", base, veqtext[8] != nullptr ? veqtext[8] : "scf");
            removeOutput(companion);
        }
    }
    veqtfreeWorld();
    closeInput();
    // veqtexit does not come back here: it exits the process or returns through frontEndMain's
    // jump point.
    veqtexit(&veqtipcbuf, code);
}

void onInterrupt(int) {
    // Further interrupts are ignored so that the reporting below is not itself interrupted.
    std::signal(SIGINT, SIG_IGN);
    std::fflush(stderr);
    // An interrupt while an overlong token is being read is reported with that token cut to 259
    // bytes, as syntaxError does.
    if (lex.token.length > kLongToken) {
        cutToken(kLongToken + 1);
        veqtfatal(lex.currentFile, lex.line, g_run.m110, tokenText(), static_cast<int>(kLongToken + 1));
    }
    // After counted errors the interrupt is reported as a fatal error; with none, as an internal
    // error.
    if (counted() != 0)
        veqtfatal(lex.currentFile, lex.line, "%s", g_run.m33);
    veqtinternal(lex.currentFile, lex.line, "%s", g_run.m117);
}

void onErrorSignal(int) {
    // Emit signal handlers are taken down first so that a second error signal during cleanup does
    // not re-enter endOfRun.
    veqtunsetEmitSignals();
    std::signal(SIGINT, SIG_IGN);
    endOfRun(kCleanupCode);
}

void makeBuiltinTypes() {
    struct Builtin {
        const char *name;
        int type;
        Entry **slot;
    };
    // The grammar's actions read these parse slots; each entry goes through makeTableEntry, so it
    // is a normal table entry with a redefinition check.
    const Builtin builtins[] = {
        {"any", VEQTAnyBE, &parse.builtinAny},
        {"boolean", VEQTBooleanBE, &parse.builtinBoolean},
        {"char", VEQTCharBE, &parse.builtinChar},
        {"double", VEQTDoubleBE, &parse.builtinDouble},
        {"float", VEQTFloatBE, &parse.builtinFloat},
        {"long", VEQTLongBE, &parse.builtinLong},
        {"octet", VEQTOctetBE, &parse.builtinOctet},
        {"short", VEQTShortBE, &parse.builtinShort},
        {"TypeCode", VEQTTypeCodeBE, &parse.builtinTypeCode},
        {"unsigned long", VEQTUnsignedLongBE, &parse.builtinUnsignedLong},
        {"unsigned short", VEQTUnsignedShortBE, &parse.builtinUnsignedShort},
        {"void", VEQTVoidBE, &parse.builtinVoid},
        {"void*", VEQTVoidPtrBE, &parse.builtinVoidPtr},
        {"string", VEQTStringBE, &parse.builtinString},
    };
    for (const Builtin &b : builtins)
        *b.slot = makeTableEntry(b.name, b.type, nullptr);
}

void readOptions(int argc, char **argv, char **positional, char **inputName) {
    *positional = nullptr;
    *inputName = nullptr;
    // Skips the program name; veqtargFlag returns 0 once no option letter is left.
    --argc;
    ++argv;
    for (int letter; (letter = veqtargFlag(&argc, &argv)) != 0;) {
        switch (letter) {
        case 'a':
        case 'm':
            veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, optionValue(&argc, &argv));
            break;
        case 'c':
            veqtg_f.options &= static_cast<unsigned char>(~VEQT_OPT_COMMENTS);
            break;
        case 'e': {
            char *library = optionValue(&argc, &argv);
            // Each -e fills the first free emitter slot, so emitLoop runs the libraries in
            // command-line order; once every slot is full, further ones are dropped.
            for (char *&slot : veqtg_f.emitters)
                if (slot == nullptr) {
                    slot = library;
                    break;
                }
            break;
        }
        case 'h':
        case 'H':
        case '?':
            // endOfRun does not return, so control never falls into case 'i'.
            endOfRun(0);
        case 'i':
            *inputName = optionValue(&argc, &argv);
            break;
        case 'o': {
            const char *path = optionValue(&argc, &argv);
            // The path and its terminating NUL must fit in VEQT_PATH_SIZE bytes.
            if (std::strlen(path) >= VEQT_PATH_SIZE)
                veqtmrifatal("", 0, kMsgPathTooLong, path, VEQT_PATH_SIZE - 1);
            std::strcpy(veqtoutPath, path);
            g_run.outputGiven = true;
            break;
        }
        case 'q':
            veqtg_f.options |= VEQT_OPT_QUIET;
            break;
        case 's':
            veqtg_f.parseOptions |= VEQT_PARSE_S;
            break;
        case 'v':
            veqtg_f.options |= VEQT_OPT_VERBOSE;
            break;
        case 'w':
            veqtg_f.options &= static_cast<unsigned char>(~VEQT_OPT_WARNINGS);
            break;
        case 'x':
            veqtg_f.options |= VEQT_OPT_TRACE;
            break;
        case 'S':
        case 'C': {
            const char *text = optionValue(&argc, &argv);
            long size = std::strtol(text, nullptr, 10);
            // A negative size only warns and keeps the earlier size, for example 200000; "-S 5000"
            // sets 5000. -S and -C set the same buffer size.
            if (size < 0)
                veqtmriwarn("", 0, letter == 'S' ? kMsgNegativeS : kMsgNegativeC, size);
            else
                veqtg_f.bufferSize = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
            break;
        }
        case 'D':
        case 'I':
        case 'U':
            // Accepted for the preprocessor's sake; the front end has no use for them.
            optionValue(&argc, &argv);
            break;
        case 'l':
            veqtg_f.parseOptions |= VEQT_PARSE_LEXTRACE;
            break;
        case 'y':
            veqtg_f.parseOptions |= VEQT_PARSE_Y;
            break;
        case 'r':
            veqtg_f.parseOptions |= VEQT_PARSE_RELWARN;
            break;
        case 'V':
            veqtshowVersion("VEQ Pre-Compiler", g_run.program, g_whatString);
            break;
        default:
            veqtmriwarn("", 0, kMsgUnknownOption, letter);
            endOfRun(0);
        }
    }
    // The first word left after the options is the input path; any later words are ignored.
    if (argc > 0)
        *positional = argv[0];
}

// Runs after readOptions, so modifiers given with -a or -m are seen; most switches are on by
// default and a "no..." modifier turns them off.
void setSwitches() {
    if (!hasGlobal("noqualifytypes"))
        veqtg_f.parseOptions |= VEQT_PARSE_QUALIFY;
    if (hasGlobal("emitappend"))
        veqtg_f.emitOptions |= VEQT_EMIT_APPEND;
    if (hasGlobal("level2"))
        veqtg_f.emitOptions |= VEQT_EMIT_LEVEL2;
    if (!hasGlobal("noint"))
        veqtg_f.emitOptions |= VEQT_EMIT_INT;
    if (!hasGlobal("nouseshort"))
        veqtg_f.useOptions |= VEQT_USE_SHORT;
    if (!hasGlobal("norelchk"))
        veqtg_f.state |= VEQT_STATE_RELCHK;
    // "corba" turns comments and release-order warnings off even when options turned them on.
    if (hasGlobal("corba")) {
        veqtg_f.options &= static_cast<unsigned char>(~VEQT_OPT_COMMENTS);
        veqtg_f.parseOptions &= static_cast<unsigned char>(~VEQT_PARSE_RELWARN);
    }
}

void setOutputBase() {
    // Without -o the base is the input path with the veqtext[0] extension removed, or the
    // veqtext[2] one if the first removal fails, plus a trailing '.'; emitloop's namesStem accepts
    // that empty extension.
    if (!g_run.outputGiven) {
        char base[VEQT_PATH_SIZE];
        if (!veqtremoveExt(veqtfilePath, veqtext[0], base))
            veqtremoveExt(veqtfilePath, veqtext[2], base);
        // Room is needed for the base, the '.' and the NUL.
        if (std::strlen(base) + 2 > VEQT_PATH_SIZE)
            veqtmrifatal("", 0, kMsgPathTooLong, base, VEQT_PATH_SIZE - 1);
        size_t length = std::strlen(base);
        std::memcpy(veqtoutPath, base, length);
        std::memcpy(veqtoutPath + length, ".", 2);
    }
    // Runs before openInput, so a run whose output would overwrite its source ends before any
    // input is opened.
    if (std::strcmp(veqtoutPath, veqtfilePath) == 0) {
        veqtmrierror(veqtfilePath, 0, kMsgOverwriteSource);
        endOfRun(-1);
    }
}

void openInput() {
    if (g_memoryInput != nullptr) {
        g_run.input = g_memoryInput;
        lex.input = g_memoryInput;
        return;
    }
    if (!veqtfexists(veqtfilePath))
        veqtmrifatal("", 0, kMsgFileMissing, veqtfilePath);
    // With neither "nopp" nor "ppfile", g_run.input stays NULL and the lexer's first read takes
    // standard input.
    if (hasGlobal("nopp")) {
        g_run.input = veqtokfopen(veqtfilePath, "r");
        g_run.ownInput = true;
    } else if (hasGlobal("ppfile")) {
        const char *name = globalValue("ppfile");
        g_run.input = std::fopen(name, "r");
        if (g_run.input == nullptr) {
            // Reading standard input instead would compile something else.
            std::fprintf(stderr, "\"%s\", ", name);
            std::perror("fopen");
            veqtmrifatal("", 0, kMsgFileMissing, name);
        }
        g_run.ownInput = true;
    }
    lex.input = g_run.input;
}

// Only called for class and module entries; an entry counts as this file's when its file stem
// equals the base name of the current file, and a class known only by a forward declaration never
// counts.
bool definedInInput(const Entry *e) {
    const char *base = baseName(lex.currentFile);
    if (e->type == VEQTClassE)
        return !e->u.cls.forwardOnly && e->u.cls.fileStem != nullptr && std::strcmp(e->u.cls.fileStem, base) == 0;
    return e->u.module.fileStem != nullptr && std::strcmp(e->u.module.fileStem, base) == 0;
}

// Flattens classes and modules in definition order, depth first; a module directly inside another
// module is not listed itself, but its contents are still searched.
void collectClasses(Mlist *definitions, bool restricted, Mlist **head, Mlist **tail, int depth) {
    // Deeper nesting is skipped without a message.
    if (depth > kStackSlots * 2)
        return;
    for (Mlist *node = definitions; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        if (e == nullptr || (e->type != VEQTClassE && e->type != VEQTModuleE))
            continue;
        bool nestedModule = e->type == VEQTModuleE && e->u.module.enclosing != nullptr &&
                            e->u.module.enclosing->type == VEQTModuleE;
        if (!nestedModule && (!restricted || definedInInput(e))) {
            Mlist *added = veqtallocMlist(e);
            if (*tail == nullptr)
                *head = added;
            else
                (*tail)->next = added;
            *tail = added;
        }
        if (e->type == VEQTModuleE)
            collectClasses(e->u.module.contents, restricted, head, tail, depth + 1);
    }
}

Mlist *classList(bool restricted) {
    Mlist *head = nullptr;
    Mlist *tail = nullptr;
    collectClasses(veqtglbdefs, restricted, &head, &tail, 0);
    return head;
}

// The first non-class, non-module global definition whose "file" modifier names the current file
// yields one synthetic globals entry, stemmed by that file's base name; NULL when there is none.
Entry *globalsEntry() {
    for (Mlist *node = veqtglbdefs; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        if (e == nullptr || e->type == VEQTClassE || e->type == VEQTModuleE)
            continue;
        const char *file = veqtgetatt(e, "file");
        if (file == nullptr || VEQT_NOVALUE(file) || std::strcmp(file, lex.currentFile) != 0)
            continue;
        auto *globals = static_cast<Entry *>(veqtvqalloc(VEQT_ENTRY_FULL_SIZE, 1));
        globals->type = VEQTGlobalsE;
        globals->u.cls.fileStem = intern(baseName(file));
        return globals;
    }
    return nullptr;
}

[[noreturn]] void afterParse() {
    Entry *globals = globalsEntry();
    // A current interface means the parse defined at least one class.
    bool classes = parse.currentInterface != nullptr;
    if (counted() == 0 && (classes || veqtmodule != nullptr || globals != nullptr)) {
        if (classes || veqtmodule != nullptr)
            completeClasses(veqtstab);
        if (hasGlobal("saved"))
            std::fprintf(stderr, "%ld\n", veqtsaved);
        veqtclassList = classList(true);
        bool released = true;
        Mlist *everyFile = classList(false);
        // processReleaseOrder is called first so that every entry, from every file, is checked
        // even after one fails; a single failure stops all emitting.
        for (Mlist *node = everyFile; node != nullptr; node = node->next)
            released = processReleaseOrder(node->entry) != 0 && released;
        veqtfreeMlist(everyFile);
        if (released) {
            // The globals entry is emitted only when the input defines no class or module of its
            // own.
            if (veqtclassList == nullptr && globals != nullptr)
                veqtclassList = veqtallocMlist(globals);
            if (veqtg_f.emitters[0] != nullptr)
                emitLoop(veqtstab, veqtclassList);
        }
    }
    int total = counted();
    if (total != 0) {
        // Verbose is forced so that the error total is shown even under -q.
        veqtg_f.options |= VEQT_OPT_VERBOSE;
        veqtmrimsg("", 0, kMsgErrorTotal, total);
    }
    // The negated error count becomes the exit code; zero errors means code 0.
    endOfRun(-total);
}

// One run from the reset to its end; it never returns: veqtexit ends it.
[[noreturn]] void run(int argc, char **argv) {
    // Every piece of run state is reset because veqfrontCompileMemory may start several compiles
    // in one process.
    g_run = Run{};
    g_run.program = argv[0];
    lexReset();
    parse = ParseState{};
    resetActionState();
    veqtInitialiseVeqc();
    veqtinitMalloc(g_programForm ? 0 : 1);

    veqtg_f.options |= VEQT_OPT_WARNINGS | VEQT_OPT_COMMENTS;
    veqtg_f.bufferSize = kDefaultBufferSize;
    veqtsetInternalMessages(g_run.m110, g_run.m33, g_run.m117, g_run.m116, kMessageSize);
    veqtg_f.component = g_run.program;
    veqtg_sccsid = g_whatString;

    veqtstab = static_cast<Stab *>(veqtvqalloc(sizeof(Stab), 1));
    veqtcreateStab(veqtstab, kBuckets, static_cast<int32_t>(VEQT_ENTRY_FULL_SIZE));

    char *positional;
    char *inputName;
    readOptions(argc, argv, &positional, &inputName);
    lexAllocate(veqtg_f.bufferSize);
    veqtg_buf = static_cast<char *>(veqtvqalloc(veqtg_f.bufferSize, 1));
    veqtcreateMemBuf(&veqtstab->arena, veqtg_f.bufferSize, kBuckets);

    // The extension set depends on the "csc" modifier or on the program name containing "veqopc",
    // and must be chosen before veqtcalcFileName uses veqtext[0].
    bool oidl = hasGlobal("csc") || std::strstr(g_run.program, "veqopc") != nullptr;
    veqtsetext(oidl ? 1 : 0);
    veqtcalcFileName(positional, inputName, veqtext[0]);
    setSwitches();

    makeNameStack(&parse.scope, kStackSlots);
    makeNameStack(&parse.names, kStackSlots);
    makeBuiltinTypes();

    veqtsetEmitSignals(onErrorSignal, onInterrupt);
    // Needs the extensions and the switches above, and must come before openInput.
    setOutputBase();
    openInput();

    if (const char *comment = veqtgetgatt("comment"))
        lex.commentSetting = VEQT_NOVALUE(comment) ? "" : comment;
    std::strcpy(lex.currentFile, veqtfilePath);
    makeMethodGroup("methods");

    veqtaddstar = hasGlobal("addstar") && !hasGlobal("noaddstar");
    veqtrmstar = hasGlobal("rmstar");
    const char *notc = globalValue("notc");
    // Only a "notc" value starting with '2' sets veqtnotc, which makes emitLoop skip the
    // TypeCodes.
    veqtnotc = notc != nullptr && notc[0] == '2';

    veqtstab->ignoreCase = 1;
    parse.syntaxErrors = 0;
    parseInput();
    lexFreeComment();
    afterParse();
}

} // namespace

void setProgramForm() { g_programForm = true; }

const char *whatString() { return g_whatString; }

void syntaxError(const char *message) {
    ++parse.syntaxErrors;
    const char *token = tokenText();
    int current = currentToken();
    const char *file = lex.currentFile;
    long line = lex.line;
    // The checks run in order and the first match chooses the message: ">>" gets its own error.
    if (std::strcmp(token, ">>") == 0) {
        veqtmrierror(file, line, kMsgDoubleShift);
    } else if (token[0] == '\0') {
        veqtmrifatal(file, line, line == 1 ? kMsgEmptyInput : kMsgUnexpectedEnd);
    } else if (current == TOK_MODULE || std::strcmp(token, "/*") == 0 || std::strcmp(token, "//") == 0) {
        veqtmrierror(file, line, kMsgModuleOrComment);
    } else if ((current == TOK_ATTRIBUTE || current == TOK_ONEWAY) && parse.currentInterface == nullptr) {
        veqtmrierror(file, line, kMsgOutsideInterface, token);
    } else if (std::strlen(token) > kLongToken) {
        cutToken(kLongToken + 1);
        veqtmrifatal(file, line, kMsgTokenTooLong, tokenText(), static_cast<int>(kLongToken + 1));
    } else {
        veqtmrierror(file, line, kMsgSyntax, message, token);
    }
}

void rejectAsSyntaxError(const char *shownToken) {
    // Only the token text is replaced; currentToken still returns the real token, so the module
    // and interface checks still apply.
    textClear(&lex.token);
    textAppend(&lex.token, shownToken, std::strlen(shownToken));
    syntaxError("syntax error");
}

} // namespace veqfront

using namespace veqfront;

int frontEndMain(int argc, char **argv) {
    // In program form the run ends the process itself, so no jump point is set; std::exit is
    // installed as the real exit when none is set.
    if (g_programForm) {
        if (veqtrealExit == nullptr)
            veqtrealExit = std::exit;
        if (veqtipcbuf.done)
            return veqtipcbuf.code;
        run(argc, argv);
    }
    // A run already finished returns its stored code; veqfrontCompileMemory calls veqtclearExit
    // first so that it starts a new run.
    if (veqtipcbuf.done)
        return veqtipcbuf.code;
    veqtbeginRun(&veqtipcbuf);
    // A nonzero savemask restores the signal mask when veqtexit jumps back from inside a signal
    // handler.
    if (sigsetjmp(veqtipcbuf.point, 1) == 0)
        run(argc, argv);
    // Back from veqtexit: a fatal error may have left the compile's memory
    // and the input open.
    veqtfreeWorld();
    closeInput();
    veqtendRun(&veqtipcbuf);
    return veqtipcbuf.code;
}

int veqfrontCompileMemory(const char *data, size_t size, const char *name, int argc, char **argv) {
    static char empty[1];
    // An empty input gets a one-byte stream, since fmemopen cannot take a zero size.
    FILE *stream = size > 0 ? fmemopen(const_cast<char *>(data), size, "r") : fmemopen(empty, 1, "r");
    if (stream == nullptr)
        return -1;
    if (size == 0)
        std::fgetc(stream); // leave the one-byte stream at its end
    std::vector<char *> words(argv, argv + argc);
    // The name follows the caller's words, so it becomes the input path when no other plain word
    // comes before it; the NULL keeps argv's terminator.
    words.push_back(const_cast<char *>(name));
    words.push_back(nullptr);
    g_memoryInput = stream;
    veqtclearExit(&veqtipcbuf);
    int code = frontEndMain(argc + 1, words.data());
    g_memoryInput = nullptr;
    // Closed here, since openInput never marks the memory stream as owned.
    std::fclose(stream);
    return code;
}
