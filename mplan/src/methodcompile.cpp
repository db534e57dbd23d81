// The method compiler: reads one signature through the host's method source
// and compiles it into a plan (header, extension byte, result and parameter
// entries with their direction and ownership flags, context list and
// user-exception table).
#include "csrstate.h"

#include "veqtc.h"

#include <cstring>

namespace csr {
namespace {

// Whether a comma-separated list of names contains name; blanks and tabs
// around each listed name do not count.
bool listed(const char *list, const char *name) {
    // A null list or name never matches. Items are trimmed of blanks and tabs, so in "a, b ,c" the
    // name "b" matches; an empty item as in "a,,b" matches an empty name.
    if (!list || !name) return false;
    size_t length = std::strlen(name);
    for (const char *p = list;;) {
        const char *end = std::strchr(p, ',');
        if (!end) end = p + std::strlen(p);
        const char *b = p;
        const char *e = end;
        while (b < e && (*b == ' ' || *b == '\t'))
            ++b;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
            --e;
        if (static_cast<size_t>(e - b) == length && std::memcmp(b, name, length) == 0) return true;
        if (!*end) return false;
        p = end + 1;
    }
}

// Filled by csrCompileMethod before the guarded run; compileMethod sets bodyOffset and resultSize
// for takeCompiled.
struct MethodJob {
    CsrMethodSource *source;
    int32_t parameterCount;
    TypeCode result;
    unsigned char oneway;
    unsigned char isOIDL;
    _IDL_SEQUENCE_string contexts;
    size_t bodyOffset;
    uint32_t resultSize;
};

// A source without a modifier hook is treated as having no modifiers set.
char *modifier(CsrMethodSource *src, const char *name) {
    return src->modifier ? src->modifier(src, name) : nullptr;
}

const char *methodName(CsrMethodSource *src) {
    return src->methodName ? src->methodName : "";
}

// Reports DISPATCH before abandoning, so the caller sees CSR_BAD_METHOD with the error already in
// its environment.
[[noreturn]] void dispatchFailure(State *s) {
    report(s->unwind.ev, "DISPATCH", CSR_BAD_METHOD, __LINE__);
    abandon(s, CSR_BAD_METHOD);
}

void addContexts(State *s, const _IDL_SEQUENCE_string &contexts) {
    auto *rec = static_cast<veqcsr_Context_Attributes *>(allocZero(s, sizeof(veqcsr_Context_Attributes)));
    // Added to the item list before its arrays are allocated, so an abandon while copying names
    // still frees it.
    addItem(s, rec, freeContextAttributes, CSR_ITEM_CONTEXT);
    // One slot more than the name count; the loop fills only the first _length, turning null names
    // into empty strings.
    rec->names = static_cast<char **>(allocArray(s, uint64_t{contexts._length} + 1, sizeof(char *)));
    for (unsigned long i = 0; i < contexts._length; ++i)
        rec->names[i] = copyText(s, contexts._buffer[i] ? contexts._buffer[i] : "");
}

void addExceptions(State *s, CsrMethodSource *src, int32_t count) {
    auto *rec = static_cast<veqcsr_Exception_Attributes *>(allocZero(s, sizeof(veqcsr_Exception_Attributes)));
    addItem(s, rec, freeExceptionAttributes, CSR_ITEM_EXCEPTIONS);
    rec->entries = static_cast<veqcsr_exception_entry *>(
        allocArray(s, static_cast<uint64_t>(count), sizeof(veqcsr_exception_entry)));
    rec->count = count;
    static const unsigned char reqPtr = CSR_OP_REQPTR;
    for (int32_t i = 0; i < count; ++i) {
        char *identifier = nullptr;
        void *definedIn = nullptr;
        TypeCode type = nullptr;
        // A query failure or a missing identifier abandons the whole compile.
        if (src->exceptionInfo(src, static_cast<unsigned short>(i), &identifier, &definedIn, &type) != 0 ||
            !identifier)
            dispatchFailure(s);
        veqcsr_exception_entry &entry = rec->entries[i];
        entry.name = copyText(s, identifier);
        // An exception of type tk_null gets a name but no TDC.
        if (type && type->tag == tk_null) continue;
        int32_t length = 0;
        // Each exception type is compiled into its own block behind a one-byte CSR_OP_REQPTR
        // prefix.
        entry.tdc.bytes = compileSide(s, type, &reqPtr, 1, &length);
        entry.tdc.length = length;
    }
}

// The NOPTDCS form carries a separate flag byte per entry.
bool needsFlagBytes(CsrMethodSource *src, int32_t n) {
    // The flagged type-byte form can only say owner 0 or 1 (the compilers abandon on more), so
    // owner 2 anywhere, or any of these three modifiers, forces the separate flag byte.
    if (modifier(src, "dual_owned_parameters") || modifier(src, "dual_owned_result") ||
        modifier(src, "suppress_inout_free"))
        return true;
    if (src->resultOwner(src) == 2) return true;
    for (int32_t i = 0; i < n; ++i)
        if (src->parameterOwner(src, static_cast<unsigned short>(i)) == 2) return true;
    return false;
}

// Only these opcodes have their size measured from the TDC; every other result is taken as 16
// bytes.
bool sizedByTdc(unsigned char op) {
    return op == CSR_OP_STRUCT_LAID || op == CSR_OP_UNION ||
           (op >= CSR_OP_FOREIGN_POINTER && op <= CSR_OP_FOREIGN_ARRAY);
}

void compileResult(State *s, MethodJob *job, bool flagBytes) {
    CsrMethodSource *src = job->source;
    size_t entry = offsetOf(s);
    // A zero placeholder reserved before the type; its flags are written at entry once the owner
    // is known.
    if (flagBytes) append(s, 0);
    size_t type = offsetOf(s);
    bool byCopy = modifier(src, "pass_by_copy_result") != nullptr;
    bool maybeByValue = modifier(src, "maybe_by_value_result") != nullptr;
    if (byCopy && maybeByValue) {
        csrServices.print("Warning: method %s cannot have both modifiers pass_by_copy_result and "
                          "maybe_by_value_result.\n",
                          methodName(src));
        abandon(s, CSR_BAD_METHOD);
    }
    // The objref mode holds only while this type compiles and is reset so later types default to
    // by reference.
    s->objrefMode = byCopy ? 1 : maybeByValue ? 2 : 0;
    compileOneType(s, job->result);
    s->objrefMode = 0;
    // Results that may be large are measured; arrays come back by pointer.
    job->resultSize = sizedByTdc(s->start[type])
                          ? tdcSize(s->start + type, 0, nullptr, nullptr, s->items, &s->typeStack)
                          : 16;
    unsigned char owner = src->resultOwner(src);
    if (flagBytes) {
        unsigned char flags = CSR_FLAG_OUT;
        // Owner 1 gives object keep and proxy registration; owner 0 gives caller keep, plus object
        // keep under dual_owned_result; owner 2 gives both keeps; any other value abandons.
        switch (owner) {
        case 1:
            flags |= CSR_OBJECTKEEP | CSR_PROXYREGISTER;
            break;
        case 0:
            flags |= CSR_CALLERKEEP;
            if (modifier(src, "dual_owned_result")) flags |= CSR_OBJECTKEEP;
            break;
        case 2:
            flags |= CSR_CALLERKEEP | CSR_OBJECTKEEP;
            break;
        default:
            abandon(s, CSR_BAD_METHOD);
        }
        s->start[entry] = flags;
        return;
    }
    if (owner > 1) abandon(s, CSR_BAD_METHOD);
    // Without flag bytes owner 1 is marked by CSR_FLAG_OBJECT_OWNS in the flagged type byte, and
    // owner 0 by its absence.
    flagEntry(s, type, CSR_FLAG_OUT | (owner == 1 ? CSR_FLAG_OBJECT_OWNS : 0));
}

void compileParameters(State *s, MethodJob *job, bool flagBytes) {
    CsrMethodSource *src = job->source;
    const bool isDestruct = src->methodName && std::strcmp(src->methodName, "veqDestruct") == 0;
    const bool isInit = modifier(src, "init") != nullptr;
    // Indexed by direction: 0 in, 1 out, 2 inout; direction is range-checked before use.
    static const unsigned char directionFlags[] = {CSR_FLAG_IN, CSR_FLAG_OUT, CSR_FLAG_IN | CSR_FLAG_OUT};
    for (int32_t i = 0; i < job->parameterCount; ++i) {
        auto index = static_cast<unsigned short>(i);
        char *name = nullptr;
        void *id = nullptr;
        void *definedIn = nullptr;
        TypeCode type = nullptr;
        int32_t direction = 0;
        if (src->parameterInfo(src, index, &name, &id, &definedIn, &type, &direction) != 0)
            dispatchFailure(s);
        bool byCopy = listed(modifier(src, "pass_by_copy_parameters"), name);
        bool maybeByValue = listed(modifier(src, "maybe_by_value_parameters"), name);
        if (byCopy && maybeByValue) {
            csrServices.print("Warning: method %s cannot have both modifiers pass_by_copy_parameters and "
                              "maybe_by_value_parameters.\n",
                              methodName(src));
            abandon(s, CSR_BAD_METHOD);
        }
        s->objrefMode = byCopy ? 1 : maybeByValue ? 2 : 0;
        size_t entry = offsetOf(s);
        if (flagBytes) append(s, 0);
        size_t typeAt = offsetOf(s);
        // The init method's first parameter and veqDestruct's second skip their declared type and
        // are always compiled as in.
        if ((i == 0 && isInit) || (i == 1 && isDestruct)) {
            // The control parameter: an optional pointer to one character.
            append(s, CSR_OP_OPTPTR);
            append(s, CSR_OP_CHAR);
            direction = 0;
        } else {
            compileOneType(s, type);
        }
        s->objrefMode = 0;
        if (direction < 0 || direction > 2) abandon(s, CSR_BAD_METHOD);
        const bool inout = direction == 2;
        unsigned char flags = directionFlags[direction];
        unsigned char owner = src->parameterOwner(src, index);
        if (flagBytes) {
            const bool keepInout = listed(modifier(src, "suppress_inout_free"), name);
            // E.g. owner 0, inout and not listed under suppress_inout_free gives only IN|OUT, with
            // no caller keep; owner 2 inout gets no keep flags; any other owner keeps just the
            // direction flags.
            switch (owner) {
            case 1:
                flags |= CSR_OBJECTKEEP | CSR_PROXYREGISTER;
                if (inout && keepInout) flags |= CSR_CALLERKEEP;
                break;
            case 0:
                if (!inout || keepInout) flags |= CSR_CALLERKEEP;
                if (listed(modifier(src, "dual_owned_parameters"), name)) flags |= CSR_OBJECTKEEP;
                break;
            case 2:
                flags |= direction == 0   ? CSR_CALLERKEEP
                         : direction == 1 ? CSR_CALLERKEEP | CSR_OBJECTKEEP
                                          : 0;
                break;
            default:
                break;
            }
            s->start[entry] = flags;
            continue;
        }
        // In the flagged type-byte form owners above 1 cannot be expressed, so the method is
        // rejected.
        if (owner > 1) abandon(s, CSR_BAD_METHOD);
        flagEntry(s, typeAt, flags | (owner == 1 ? CSR_FLAG_OBJECT_OWNS : 0));
    }
}

void compileMethod(State *s, void *arg) {
    auto *job = static_cast<MethodJob *>(arg);
    CsrMethodSource *src = job->source;
    const bool hasContexts = job->contexts._length > 0;
    // Contexts are added before exceptions, so when present they take item index 0.
    if (hasContexts) addContexts(s, job->contexts);
    int32_t exceptions = 0;
    // The count must fit 0 to 0xFFFF; a query failure abandons with CSR_BAD_EXCEPTION_COUNT.
    if (src->exceptionCount(src, &exceptions) != 0 || exceptions < 0 || exceptions > 0xFFFF)
        abandon(s, CSR_BAD_EXCEPTION_COUNT);
    if (exceptions > 0) addExceptions(s, src, exceptions);

    const bool hasResult = !job->result || job->result->tag != tk_void;
    unsigned char header = job->isOIDL ? CSR_CALLTYPE_OIDL : CSR_CALLTYPE_IDL;
    if (job->oneway) header |= CSR_ONEWAY;
    if (hasResult) header |= CSR_RESULT;
    const bool flagBytes = needsFlagBytes(src, job->parameterCount);
    append(s, header);
    // One-byte placeholder for the body length, patched at the end; patchVarlen widens it if the
    // body exceeds 127 bytes.
    append(s, 0);
    if (hasResult) compileResult(s, job, flagBytes);
    compileParameters(s, job, flagBytes);

    size_t lengthAt = 1;
    // The extension byte exists only when there are attribute items or flag bytes; it is inserted
    // at offset 1, pushing the length placeholder to offset 2.
    if (s->itemCount || flagBytes) {
        unsigned char extension = 0;
        if (s->itemCount)
            extension =
                CSR_HASATTR | (exceptions > 0 ? CSR_USEREXCEPT : 0) | (hasContexts ? CSR_HASCONTEXT : 0);
        if (flagBytes) extension |= CSR_NOPTDCS;
        s->start[0] |= CSR_EXT_HEADER;
        insertGap(s, 1, 1);
        s->start[1] = extension;
        lengthAt = 2;
    }
    // The body is everything after the length byte; e.g. cur at 20 with lengthAt 2 gives 17, which
    // stays one byte, so the body starts at 3; a length of 200 widens to four bytes and the body
    // starts at 6.
    size_t bodyLength = offsetOf(s) - lengthAt - 1;
    patchVarlen(s, lengthAt, bodyLength);
    job->bodyOffset = lengthAt + (bodyLength < 0x80 ? 1 : 4);
}

} // namespace
} // namespace csr

extern "C" int32_t csrCompileMethod(CsrMethodSource *source, Environment *ev, StorFreeChain *chain,
                                    CsrCompiled **result) {
    // The runtime flag is set when the source has a host object; it later selects dynamic foreign
    // marshalers.
    csr::State *s = csr::createState(ev, source->hostObject ? 1 : 0, chain);
    if (!s) return CSR_NO_MEMORY;
    csr::MethodJob job{};
    job.source = source;
    // These queries run outside the unwind point, so their failure is handled by freeing the state
    // directly.
    if (source->parameterCount(source, &job.parameterCount) != 0 || job.parameterCount < 0 ||
        job.parameterCount > 0xFFFF || source->resultInfo(source, &job.result, &job.oneway) != 0 ||
        source->contextNames(source, &job.contexts) != 0 || source->callStyle(source, &job.isOIDL) != 0) {
        csr::report(ev, "DISPATCH", CSR_BAD_METHOD, __LINE__);
        csr::freeState(s);
        return CSR_BAD_METHOD;
    }
    if (int32_t minor = csr::runGuarded(s, csr::compileMethod, &job)) {
        csr::freeState(s);
        return minor;
    }
    // takeCompiled frees the state itself, even on failure, so no freeState follows; *result is
    // written only on success.
    CsrCompiled *compiled = csr::takeCompiled(s, job.bodyOffset, job.resultSize);
    if (!compiled) return CSR_NO_MEMORY;
    *result = compiled;
    return CSR_OK;
}
