// The call driver: one run carries a call or a reply through the method's
// plan in any of the four directions (client call, server call, server
// reply, client reply), finding each value's storage in the argument list
// and choosing its ownership mode; beside it the runs over one value of a
// stand-alone descriptor, and the exported marshalling of the wire's fixed
// records through three built-in plans.
#include "interp.h"

#include "giop.h"
#include "guards.h"
#include "veqd.h"
#include "veqdcomm.h"
#include "veqdcore.xh"
#include "veqdobj.xh"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <initializer_list>

// The exported records and the wire's are one layout.
static_assert(sizeof(VEQDReplyHeader) == sizeof(GiopReplyHeader) &&
              offsetof(VEQDReplyHeader, reply_status) == offsetof(GiopReplyHeader, reply_status));
static_assert(sizeof(veqdIOR) == sizeof(IOR));

namespace {

using namespace interp;

// Categories of opcodes, which choose storage and ownership.
enum class Category { Scalar, StringOrPointer, Array, Sequence, Aggregate, ObjectOrTypeCode, Storage, None };

Category categoryOf(unsigned op) {
    if (op <= 10 || op == 35)
        return Category::Scalar;
    switch (op) {
    case 20: case 21: case 23: case 24: case 25: case 26: case 34: case 38: case 39: case 40: case 41:
        return Category::StringOrPointer;
    case 17: case 18: case 37:
        return Category::Array;
    case 13: case 14: case 15: case 16:
        return Category::Sequence;
    case 11: case 12: case 19: case 29: case 33: case 36:
        return Category::Aggregate;
    case 22: case 28: case 30: case 32: case 42: case 43:
        return Category::ObjectOrTypeCode;
    case 31: case 44:
        return Category::Storage;
    default:
        return Category::None;
    }
}

bool passedByValue(Category c) {
    return c == Category::Scalar || c == Category::StringOrPointer || c == Category::ObjectOrTypeCode;
}

// One result or parameter entry of a plan.
struct Entry {
    const unsigned char *tdc; // the type, flagged unless the plan has flag bytes
    bool flagged;
    unsigned char direction;
    bool callerKeeps;
    bool objectKeeps;
    bool proxyRegister;
    unsigned op;
    Category category;
    const unsigned char *next;
};

Entry readEntry(const unsigned char *p, bool flagBytes) {
    Entry e{};
    if (flagBytes) {
        unsigned char flags = *p;
        e.tdc = p + 1;
        e.flagged = false;
        e.direction = flags & INTERP_INOUT;
        e.callerKeeps = (flags & CSR_CALLERKEEP) != 0;
        e.objectKeeps = (flags & CSR_OBJECTKEEP) != 0;
        e.proxyRegister = (flags & CSR_PROXYREGISTER) != 0;
    } else {
        unsigned char flags = *p;
        bool owns = (flags & CSR_FLAG_OBJECT_OWNS) != 0;
        e.tdc = p;
        e.flagged = true;
        e.direction = flags & INTERP_INOUT;
        e.callerKeeps = !owns && e.direction != INTERP_INOUT;
        e.objectKeeps = owns;
        e.proxyRegister = owns;
    }
    opcodeOf(e.tdc, e.flagged, &e.op);
    e.category = categoryOf(e.op);
    e.next = tdcSkip(e.tdc, e.flagged ? 1 : 0);
    return e;
}

void useEntry(InterpState *st, const Entry &e) {
    st->paramDirection = e.direction;
    st->callerKeeps = e.callerKeeps;
    st->objectKeeps = e.objectKeeps;
    st->proxyRegister = e.proxyRegister;
    st->fresh = false;
}

int resultMode(const InterpState *st, const Entry &e) {
    if (st->function == INTERP_MARSHAL)
        return e.objectKeeps ? 6 : 3;
    if (e.proxyRegister)
        return 1;
    bool held = e.category == Category::StringOrPointer || e.category == Category::Array ||
                e.category == Category::Sequence;
    return held ? 2 : 6;
}

int parameterMode(const InterpState *st, const Entry &e) {
    bool in = (e.direction & INTERP_IN) != 0, out = (e.direction & INTERP_OUT) != 0;
    if (st->direction == INTERP_CALL && st->function == INTERP_MARSHAL) {
        if (e.callerKeeps)
            return 6;
        return e.direction == INTERP_INOUT ? 5 : e.direction == INTERP_IN ? 4 : 6;
    }
    if (st->direction == INTERP_CALL)
        return !e.objectKeeps && in && !out ? 4 : 6;
    if (st->function == INTERP_MARSHAL)
        return !e.objectKeeps && out ? 3 : 6;
    if (e.proxyRegister)
        return 1;
    return out && !in && e.category != Category::ObjectOrTypeCode ? 2 : 6;
}

void trace(InterpState *st, const char *label, const Entry &e) {
    if ((veqdCommDebugFlag & 0x10) == 0)
        return;
    veqPrintf("%s", label);
    csrPrintTdc(e.tdc, e.flagged ? 1 : 0, 0, st->attrs);
}

const char *directionName(long direction) {
    return direction == INTERP_REPLY ? "Reply" : "Call";
}

const char *functionName(long function) {
    return function == INTERP_DEMARSHAL ? "Demarshal" : "Marshal";
}

// A by-value argument in the caller's argument list, as va_arg reads it:
// 8- and 16-bit kinds as int, float as double.
union Word {
    char c;
    short s;
    long l;
    float f;
    double d;
    void *p;
    unsigned char bytes[8];
};

Word takeValue(va_list &ap, unsigned op) {
    Word w{};
    switch (op) {
    case 1: case 2:
        w.s = static_cast<short>(va_arg(ap, int));
        break;
    case 7: case 8: case 9:
        w.c = static_cast<char>(va_arg(ap, int));
        break;
    case 3: case 4: case 10:
        w.l = va_arg(ap, long);
        break;
    case 5:
        w.f = static_cast<float>(va_arg(ap, double));
        break;
    case 6:
        w.d = va_arg(ap, double);
        break;
    default:
        w.p = va_arg(ap, void *);
        break;
    }
    return w;
}

TCKind builderKind(unsigned op) {
    switch (op) {
    case 8: case 9:
        return tk_char;
    case 7:
        return tk_octet;
    case 1:
        return tk_short;
    case 2:
        return tk_ushort;
    case 3: case 10:
        return tk_long;
    case 4:
        return tk_ulong;
    case 5:
        return tk_float;
    case 6:
        return tk_double;
    default:
        return tk_pointer;
    }
}

void addArgument(InterpState *st, VaBuf *builder, const void *value, TCKind kind) {
    if (builder != nullptr && !veqVaBuf_add(builder, value, kind))
        raise(st, "NO_MEMORY", kNoMemory);
}

// The key of a value's storage node: its first word (a sequence's buffer),
// read no further than size, the bytes the storage holds.
uintptr_t keyOf(const Entry &e, const void *storage, size_t size) {
    if (storage == nullptr)
        return 0;
    if (e.category == Category::Sequence)
        return reinterpret_cast<uintptr_t>(static_cast<const veqSequence *>(storage)->_buffer);
    uintptr_t word = 0;
    std::memcpy(&word, storage, std::min(size, sizeof word));
    return word;
}

// What keyOf may read of a caller's storage: the value's size where the
// mode makes a node (a boolean result is one byte), else nothing.
size_t keyedSize(InterpState *st, int mode, const Entry &e) {
    if (mode != 1 && mode != 2)
        return 0;
    uint32_t alignment = 1;
    return sizeOf(st, e.tdc, e.flagged, &alignment);
}

struct Run {
    InterpState *st;
    VaBuf *builder;
    va_list *ap; // NULL on the server's call side
    void *result;
    Environment *clientEv;
    long replyStatus;
    const unsigned char *plan;
    LLStorageList *list1;
    LLStorageList *list2;
    // A server's Context made by this run: the method never sees it when
    // the run fails, so the run destroys it then.
    VEQObject *madeContext = nullptr;
    // The caller's places that a client's reply began to fill, with what
    // they held: a failed run frees what it made, so it puts back what the
    // caller had (whose release waited for the end of the run) rather than
    // leave the caller pointers to freed blocks. A place too large to keep
    // is cleared instead.
    struct Place {
        char *data;
        uint32_t size;
        unsigned char before[48];
    };
    static constexpr int kPlaces = 32;
    Place *filled = nullptr; // kPlaces of them, the caller's
    int filledCount = 0;
};

// Notes a place of the caller's that a client's reply is about to fill.
void fillingPlace(Run &r, const Entry &e, char *data, bool pointerSlot) {
    InterpState *st = r.st;
    if (st->direction != INTERP_REPLY || st->function != INTERP_DEMARSHAL || r.ap == nullptr || data == nullptr ||
        r.filled == nullptr || r.filledCount == Run::kPlaces)
        return;
    uint32_t alignment = 1;
    uint32_t size = pointerSlot ? sizeof(char *) : sizeOf(st, e.tdc, e.flagged, &alignment);
    Run::Place &place = r.filled[r.filledCount++];
    place.data = data;
    place.size = size;
    if (size <= sizeof place.before)
        std::memcpy(place.before, data, size);
}

void restoreFilledPlaces(Run &r) {
    for (int i = r.filledCount - 1; i >= 0; --i) {
        const Run::Place &place = r.filled[i];
        if (place.size <= sizeof place.before)
            std::memcpy(place.data, place.before, place.size);
        else
            std::memset(place.data, 0, place.size);
    }
}

// Where a by-value argument is walked: the caller's word, except for a
// foreign value that the run records, which its marshaler releases later
// by that place: it gets a block of the run's that goes with the record.
char *valuePlace(InterpState *st, const Entry &e, Word &w) {
    bool foreign = e.op >= 34 && e.op <= 37;
    if (!foreign || st->targetGroup == nullptr)
        return reinterpret_cast<char *>(w.bytes);
    auto *place = static_cast<char *>(allocate(st, sizeof w));
    std::memcpy(place, w.bytes, sizeof w);
    recordBlock(st, place);
    return place;
}

// Steps over (or walks) one parameter.
void parameter(Run &r, const Entry &e) {
    InterpState *st = r.st;
    useEntry(st, e);
    bool transmitted = st->direction == INTERP_CALL ? (e.direction & INTERP_IN) != 0 : (e.direction & INTERP_OUT) != 0;
    int mode = parameterMode(st, e);
    beginMode(st, mode);
    uintptr_t key = 0;
    if (passedByValue(e.category) && e.direction == INTERP_IN) {
        if (r.ap != nullptr) {
            Word w = takeValue(*r.ap, e.op);
            if (!transmitted) {
                trace(st, "Skip Arg:", e);
            } else {
                trace(st, "Interp Arg:", e);
                veqdInterpValue(st, e.tdc, valuePlace(st, e, w), e.flagged, 1);
            }
            key = keyOf(e, w.bytes, sizeof w);
        } else {
            Word w{};
            char *place = valuePlace(st, e, w);
            trace(st, "Interp Arg:", e);
            veqdInterpValue(st, e.tdc, place, e.flagged, 1);
            addArgument(st, r.builder, place, builderKind(e.op));
            key = keyOf(e, place, sizeof w);
        }
        endMode(st, mode, key);
        return;
    }
    char *data = nullptr;
    if (r.ap == nullptr) {
        uint32_t alignment = 1;
        data = static_cast<char *>(allocate(st, sizeOf(st, e.tdc, e.flagged, &alignment)));
        addArgument(st, r.builder, &data, tk_pointer);
    } else {
        data = va_arg(*r.ap, char *);
    }
    bool held = e.category == Category::Aggregate || e.category == Category::Sequence || e.category == Category::Array;
    if (held) {
        bool record = false;
        if (st->direction == INTERP_CALL)
            record = st->function == INTERP_DEMARSHAL || e.direction != INTERP_INOUT;
        else
            record = st->function == INTERP_MARSHAL || (e.proxyRegister && (e.direction & INTERP_OUT) != 0);
        if (record)
            recordBlock(st, data);
    } else if (st->direction == INTERP_REPLY && st->function == INTERP_MARSHAL) {
        freeLater(st, data);
    }
    if (!transmitted) {
        trace(st, "Skip Arg:", e);
    } else {
        trace(st, "Interp Arg:", e);
        if (data == nullptr)
            raise(st, "BAD_PARAM", kBadData);
        fillingPlace(r, e, data, false);
        veqdInterpValue(st, e.tdc, data, e.flagged, 1);
    }
    key = keyOf(e, data, keyedSize(st, mode, e));
    endMode(st, mode, key);
}

// Steps over a parameter without walking it, to reach what follows it in
// the argument list.
void skipParameter(Run &r, const Entry &e) {
    if (r.ap == nullptr)
        return;
    if (passedByValue(e.category) && e.direction == INTERP_IN)
        takeValue(*r.ap, e.op);
    else
        (void)va_arg(*r.ap, char *);
}

// On a server's reply with an exception: frees (at the end of the run)
// the storage of an out or inout parameter that the object does not keep.
void releaseParameter(Run &r, const Entry &e) {
    if (passedByValue(e.category) && e.direction == INTERP_IN) {
        takeValue(*r.ap, e.op);
        return;
    }
    char *data = va_arg(*r.ap, char *);
    if ((e.direction & INTERP_OUT) == 0 || e.objectKeeps || data == nullptr)
        return;
    InterpState *st = r.st;
    useEntry(st, e);
    freeParameter(st, e.tdc, e.flagged, data);
    freeLater(st, data);
}

void result(Run &r, const Entry &e) {
    InterpState *st = r.st;
    useEntry(st, e);
    st->paramDirection = INTERP_OUT;
    int mode = resultMode(st, e);
    beginMode(st, mode);
    char *data = static_cast<char *>(r.result);
    if (data == nullptr)
        raise(st, "BAD_PARAM", kBadData);
    fillingPlace(r, e, data, e.category == Category::Array);
    if (e.category == Category::Array) {
        if (st->function == INTERP_DEMARSHAL) {
            uint32_t alignment = 1;
            char *block = static_cast<char *>(allocate(st, sizeOf(st, e.tdc, e.flagged, &alignment)));
            *reinterpret_cast<char **>(data) = block;
            recordBlock(st, block);
            st->fresh = true;
        }
        data = *reinterpret_cast<char **>(data);
    }
    if (veqdCommDebugFlag & 0x10)
        trace(st, "Interp Return Value: ", e);
    veqdInterpValue(st, e.tdc, data, e.flagged, 1);
    // An array result's storage is the pointer to its block.
    size_t held = e.category == Category::Array ? sizeof(char *) : keyedSize(st, mode, e);
    uintptr_t key = keyOf(e, r.result, held);
    if (mode == 2 && e.category == Category::Sequence) {
        auto *seq = static_cast<veqSequence *>(r.result);
        if (seq->_maximum == 0 && (seq->_length == 0 || seq->_buffer == nullptr)) {
            endMode(st, 6, 0); // nothing to hand on
            return;
        }
    }
    endMode(st, mode, key);
}

// The exception of a reply that carries one.
void exception(Run &r, Environment *ev) {
    InterpState *st = r.st;
    if (r.replyStatus < 2 || r.replyStatus > 3)
        raise(st, "MARSHAL", kBadData);
    if (ev == nullptr)
        raise(st, "StExcep_MARSHAL", kBadEnvironment);
    exception_type major = r.replyStatus == 2 ? USER_EXCEPTION : SYSTEM_EXCEPTION;
    st->paramDirection = INTERP_OUT;
    st->fresh = true;
    int mode = st->function == INTERP_MARSHAL ? 3 : 2;
    beginMode(st, mode);
    walkException(st, ev, major);
    endMode(st, mode, reinterpret_cast<uintptr_t>(ev));
    st->fresh = false;
}

VEQObject *newServerContext(InterpState *st) {
    if (_VEQDContext == nullptr)
        VEQDContextNewClass(2, 2);
    VEQObject *context = _VEQDContext != nullptr ? _VEQDContext->veqNew() : nullptr;
    if (context == nullptr)
        raise(st, "NO_MEMORY", kNoMemory);
    return context;
}

// Appends a group's entries to another group (their release then follows).
StorGroup mergeInto(InterpState *st, StorGroup into, StorGroup *from) {
    StorList target[3] = {into.blocks, into.items, into.kinds};
    StorList source[3] = {from->blocks, from->items, from->kinds};
    storListMerge(target, source, st->ev, st->pool);
    if (st->ev->_major != NO_EXCEPTION)
        fail(st, static_cast<long>(st->ev->_major));
    from->blocks = source[0];
    from->items = source[1];
    from->kinds = source[2];
    return {target[0], target[1], target[2]};
}

void initState(InterpState *st, long direction, long function, Environment *ev,
               VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool) {
    st->unwind.ev = ev;
    st->ev = ev;
    st->direction = direction;
    st->function = function;
    st->stream = stream;
    st->pool = pool;
    st->typeStack.owner = &st->unwind;
    st->typeStack.freeChain = pool;
    st->directFor = stream;
    st->stackLimit = dcomm::stackLimit();
}

// ---- The built-in plans -----------------------------------------------------------------------------

// struct {unsigned long context_id; sequence<octet> context_data; one
// storage word (fill 0, over a required pointer to long)}
#define VEQD_SERVICE_CONTEXT 12, 40, 8, 10, 0, 4, 8, 13, 7, 32, 44, 0, 25, 3

constexpr unsigned char kServiceContextPlan[] = {0, 15, 0xC0 | 13, VEQD_SERVICE_CONTEXT};
constexpr unsigned char kReplyHeaderPlan[] = {0, 24, 0xC0 | 12, 40, 8, 20, 0, 13, VEQD_SERVICE_CONTEXT, 24, 4, 32, 10};
// struct {string type_id; sequence of struct {unsigned long tag; sequence<octet>
// profile_data; one storage word over the parsed body}}
constexpr unsigned char kIorPlan[] = {0, 22, 0xC0 | 12, 32, 8, 18, 0, 20, 8, 13, VEQD_SERVICE_CONTEXT};
static_assert(sizeof kServiceContextPlan == 2u + kServiceContextPlan[1] &&
              sizeof kReplyHeaderPlan == 2u + kReplyHeaderPlan[1] && sizeof kIorPlan == 2u + kIorPlan[1]);

CsrCompiled builtIn(const unsigned char *plan, size_t size) {
    CsrCompiled c{};
    c.plan = const_cast<unsigned char *>(plan);
    c.planLength = static_cast<uint32_t>(size);
    c.body = c.plan + 2;
    c.bodyLength = plan[1];
    return c;
}

CsrCompiled gServiceContexts = builtIn(kServiceContextPlan, sizeof kServiceContextPlan);
CsrCompiled gReplyHeader = builtIn(kReplyHeaderPlan, sizeof kReplyHeaderPlan);
CsrCompiled gIor = builtIn(kIorPlan, sizeof kIorPlan);

struct OneValue {
    CsrCompiled *type;
    void *value;
};

long byTdc(long function, CsrCompiled *type, void *value, Environment *ev, VEQDTrans_OptimizedStreamIO *stream,
           StorFreeChain *pool) {
    InterpState st{};
    initState(&st, function == INTERP_MARSHAL ? INTERP_CALL : INTERP_REPLY, function, ev, stream, pool);
    OneValue one{type, value};
    return guarded(&st, [](InterpState *s, void *arg) {
        auto *v = static_cast<OneValue *>(arg);
        s->attrs = v->type->items;
        // The caller keeps what it passes and owns what it receives.
        s->paramDirection = s->function == INTERP_MARSHAL ? INTERP_IN : INTERP_OUT;
        s->callerKeeps = true;
        beginMode(s, 6);
        veqdInterpValue(s, v->type->body, static_cast<char *>(v->value), 1, 1);
        endMode(s, 6, 0);
        finish(s);
    }, &one);
}

// A plan opens with its header byte, an extension byte when the header says
// so, and the length of the body that follows.
struct PlanHead {
    unsigned char header;
    unsigned char ext;
    uint32_t bodyLength;
    const unsigned char *body;
};

PlanHead planHead(const unsigned char *plan) {
    PlanHead head{};
    const unsigned char *p = plan;
    head.header = *p++;
    head.ext = (head.header & CSR_EXT_HEADER) != 0 ? *p++ : 0;
    head.bodyLength = readVarlen(p);
    head.body = p;
    return head;
}

// The whole run of veqdInterpPlan, under its unwind point.
void walkPlan(InterpState *run, void *arg) {
    Run &r = *static_cast<Run *>(arg);
    InterpState &st = *run;
    const unsigned char *plan = r.plan;
    long direction = st.direction, function = st.function;
    Environment *ev = st.ev;
    StorFreeChain *pool = st.pool;
    VaBuf *builder = r.builder;
    Environment *clientEv = r.clientEv;
    long replyStatus = r.replyStatus;
    LLStorageList *list1 = r.list1, *list2 = r.list2;
    PlanHead head = planHead(plan);
    unsigned char header = head.header, ext = head.ext;
    const unsigned char *body = head.body;
    const unsigned char *bodyEnd = body + head.bodyLength;

    if (ext & (CSR_HASATTR | CSR_HASCONTEXT | CSR_USEREXCEPT | CSR_VELDRIN)) {
        st.attrs = reinterpret_cast<void **>(const_cast<unsigned char *>(plan) +
                                             CSR_ATTR_OFFSET(bodyEnd - plan));
        uint32_t at = 0;
        if (ext & CSR_HASCONTEXT)
            st.contextAttr = static_cast<veqcsr_Context_Attributes *>(st.attrs[at++]);
        if (ext & CSR_USEREXCEPT)
            st.exceptionAttr = static_cast<veqcsr_Exception_Attributes *>(st.attrs[at++]);
        if (ext & CSR_VELDRIN)
            st.veldrinAttr = st.attrs[at++];
    }
    bool flagBytes = (ext & CSR_NOPTDCS) != 0;
    const unsigned char *params = body;
    bool hasResult = (header & CSR_RESULT) != 0 && body < bodyEnd;
    if (hasResult)
        params = readEntry(body, flagBytes).next;
    unsigned callType = header & CSR_CALLTYPE_MASK;
    // The caller's arguments outlive the write of a call that waits for its
    // reply; a oneway call's storage may go before its message does. A
    // reply lends only where its storage can wait for the write's end.
    st.lends = function == INTERP_MARSHAL &&
               (direction == INTERP_CALL ? (header & CSR_ONEWAY) == 0 : list2 != nullptr);
    bool hasContext = (ext & CSR_HASCONTEXT) != 0 && st.contextAttr != nullptr;
    bool server = r.ap == nullptr;

    Environment *callEv = nullptr;
    VEQObject *context = nullptr;
    // The Environment of a call and, on the server, the arguments that
    // carry it.
    auto takeEnvironment = [&]() {
        callEv = server ? clientEv : va_arg(*r.ap, Environment *);
        if (direction == INTERP_CALL && function == INTERP_DEMARSHAL && callEv != nullptr)
            veqExceptionFree(callEv);
        if (server)
            addArgument(&st, builder, &callEv, tk_pointer);
    };
    auto takeContext = [&]() {
        if (!hasContext)
            return;
        if (server) {
            context = newServerContext(&st);
            r.madeContext = context;
            addArgument(&st, builder, &context, tk_pointer);
        } else {
            context = va_arg(*r.ap, VEQObject *);
        }
    };

    if (callType != CSR_CALLTYPE_FCN && !server)
        (void)va_arg(*r.ap, void *); // the target
    if (callType == CSR_CALLTYPE_IDL) {
        takeEnvironment();
        takeContext();
    } else if (callType == CSR_CALLTYPE_OIDL && direction == INTERP_REPLY) {
        callEv = clientEv;
        if (callEv == nullptr)
            raise(&st, "StExcep_MARSHAL", kBadEnvironment);
    }

    bool exceptional = direction == INTERP_REPLY && replyStatus != 1;
    if (exceptional) {
        // A server's reply that carries an exception sends no parameters,
        // but their storage, made when the call was read, goes with the
        // run as a normal reply's would.
        bool release = function == INTERP_MARSHAL && !server;
        if (callType == CSR_CALLTYPE_IDL2 || release) {
            for (const unsigned char *q = params; q < bodyEnd;) {
                Entry e = readEntry(q, flagBytes);
                if (release)
                    releaseParameter(r, e);
                else
                    skipParameter(r, e);
                q = e.next;
            }
        }
        if (callType == CSR_CALLTYPE_IDL2) {
            if (hasContext && !server)
                (void)va_arg(*r.ap, VEQObject *);
            takeEnvironment();
        }
        if (callType != CSR_CALLTYPE_FCN)
            exception(r, callEv);
    } else {
        if (hasResult && direction == INTERP_REPLY)
            result(r, readEntry(body, flagBytes));
        for (const unsigned char *q = params; q < bodyEnd;) {
            Entry e = readEntry(q, flagBytes);
            parameter(r, e);
            q = e.next;
        }
        if (callType == CSR_CALLTYPE_IDL2) {
            takeContext();
            takeEnvironment();
        }
        if (context != nullptr && direction == INTERP_CALL) {
            beginMode(&st, 3);
            walkContext(&st, context);
            endMode(&st, 3, 0);
        }
    }
    if (context != nullptr && direction == INTERP_REPLY && function == INTERP_MARSHAL) {
        static_cast<VEQDContext *>(context)->destroy(ev, 0x200);
        checkEv(&st);
    }
    // The reply's run frees the exception's value with the rest of what it
    // sent; the server's Environment lets go of it.
    if (direction == INTERP_REPLY && function == INTERP_MARSHAL && callEv != nullptr) {
        if (exceptional)
            callEv->exception._params = nullptr;
        veqExceptionFree(callEv);
    }

    // The caller's storage becomes nodes of the call's storage lists;
    // storage nobody takes goes with the run.
    if (direction == INTERP_CALL) {
        if (list1 == nullptr)
            st.endOfRun = mergeInto(&st, st.endOfRun, &st.callerIn);
        if (list2 == nullptr || function != INTERP_MARSHAL)
            st.endOfRun = mergeInto(&st, st.endOfRun, &st.callerInout);
        st.pending = makeNode(&st, &st.callerIn, 0, nullptr);
        LLStorageNode *inout = makeNode(&st, &st.callerInout, 0, nullptr);
        LLStorageNode *in = st.pending;
        st.pending = nullptr;
        if (list1 != nullptr) {
            veqdFlushNodes(list1, ev, 0, 0, pool);
            *list1 = in;
        }
        if (list2 != nullptr && function == INTERP_MARSHAL) {
            veqdFlushNodes(list2, ev, 0, 0, pool);
            *list2 = inout;
        }
    }
    // A reply whose octets went to the stream from its storage keeps that
    // storage until the write ends: the caller releases it then.
    if (direction == INTERP_REPLY && st.lentAny)
        *list2 = makeNode(&st, &st.endOfRun, 0, *list2);
    finish(&st);
}

// Whether a run of plan moves nothing: an IDL call with no result, no
// parameters and no context (a null call), or its normal reply, on either
// side. Such a run only passes the call's Environment on and hands its
// storage lists on, empty.
bool movesNothing(const unsigned char *plan, long direction, long function, long replyStatus) {
    bool moves = function == INTERP_MARSHAL || function == INTERP_DEMARSHAL;
    if (!moves || (direction == INTERP_REPLY && replyStatus != 1) || (veqdCommDebugFlag & 0x10) != 0)
        return false;
    PlanHead head = planHead(plan);
    unsigned callType = head.header & CSR_CALLTYPE_MASK;
    return (callType == CSR_CALLTYPE_IDL || callType == CSR_CALLTYPE_IDL2) && (head.ext & CSR_HASCONTEXT) == 0 &&
           head.bodyLength == 0;
}

// The run of a plan that moves nothing, leaving what the whole run leaves:
// the server's read of the call clears its Environment and passes it to the
// servant, its write of the reply clears the Environment the servant had;
// the storage lists of a call end empty. False, with nothing lost, where
// the argument list cannot take the Environment: the whole run reports it.
bool runMovingNothing(long direction, long function, VaBuf *builder, va_list *args, Environment *clientEv,
                      LLStorageList *list1, LLStorageList *list2, Environment *ev, StorFreeChain *pool) {
    bool clears = direction == INTERP_CALL ? function == INTERP_DEMARSHAL : function == INTERP_MARSHAL;
    Environment *callEv = clientEv;
    if (clears && args != nullptr) {
        va_list ap;
        va_copy(ap, *args);
        (void)va_arg(ap, void *); // the target
        callEv = va_arg(ap, Environment *);
        va_end(ap);
    }
    if (clears && callEv != nullptr)
        veqExceptionFree(callEv);
    bool server = args == nullptr;
    if (server && builder != nullptr && !veqVaBuf_add(builder, &callEv, tk_pointer))
        return false;
    if (direction != INTERP_CALL)
        return true;
    for (LLStorageList *list : {list1, function == INTERP_MARSHAL ? list2 : nullptr})
        if (list != nullptr) {
            veqdFlushNodes(list, ev, 0, 0, pool);
            *list = nullptr;
        }
    return true;
}

} // namespace

extern "C" {

long veqdInterpPlan(long direction, long function, const unsigned char *plan, VaBuf *builder, va_list *args,
                    void *resultPtr, Environment *ev, VEQDTrans_OptimizedStreamIO *stream, VEQObject *target,
                    Environment *clientEv, LLStorageList *list1, LLStorageList *list2, long replyStatus,
                    StorFreeChain *pool) {
    if (movesNothing(plan, direction, function, replyStatus) &&
        runMovingNothing(direction, function, builder, args, clientEv, list1, list2, ev, pool))
        return 0;
    if (veqdCommDebugFlag & 0x10)
        veqPrintf("Start Marshalling (dir=%s,fcn=%s)\n", directionName(direction), functionName(function));
    InterpState st{};
    initState(&st, direction, function, ev, stream, pool);
    bool client = (direction == INTERP_CALL && function == INTERP_MARSHAL) ||
                  (direction == INTERP_REPLY && function == INTERP_DEMARSHAL);
    if (client) {
        st.memoryManager = VEQD_MMObject;
        st.target = target;
    }
    va_list ap;
    if (args != nullptr)
        va_copy(ap, *args);
    Run r{&st, builder, args != nullptr ? &ap : nullptr, resultPtr, clientEv, replyStatus, plan, list1, list2};
    Run::Place places[Run::kPlaces];
    r.filled = places;
    // So is the caller's Environment, which a reply's exception fills.
    bool clientReply = direction == INTERP_REPLY && function == INTERP_DEMARSHAL && clientEv != nullptr;
    Environment callerHad = clientReply ? *clientEv : Environment{};
    long code = guarded(&st, walkPlan, &r);
    if (args != nullptr)
        va_end(ap);
    if (code != 0) {
        restoreFilledPlaces(r);
        if (clientReply)
            *clientEv = callerHad;
    }
    if (code != 0 && r.madeContext != nullptr) {
        Environment own{};
        static_cast<VEQDContext *>(r.madeContext)->destroy(&own, 0x200);
        veqExceptionFree(&own);
    }
    if (code == 0 && (veqdCommDebugFlag & 0x10))
        veqPrintf("Finish Marshalling (dir=%s,fcn=%s)\n", directionName(direction), functionName(function));
    return code;
}

long veqdMarshalByTdc(long function, CsrCompiled *type, void *value, Environment *ev,
                      VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool) {
    return byTdc(function, type, value, ev, stream, pool);
}

long veqdFreeByTdc(Environment *ev, void *value, CsrCompiled *type, StorFreeChain *pool) {
    InterpState st{};
    initState(&st, INTERP_CALL, INTERP_FREE, ev, nullptr, pool);
    OneValue one{type, value};
    return guarded(&st, [](InterpState *s, void *arg) {
        auto *v = static_cast<OneValue *>(arg);
        nestedFree(s, v->type, static_cast<char *>(v->value), true, true);
        finish(s);
    }, &one);
}

long VEQD_MarshalVEQDServiceContextList(VEQDServiceContextList *list, Environment *ev,
                                        VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool) {
    return byTdc(INTERP_MARSHAL, &gServiceContexts, list, ev, stream, pool);
}

long VEQD_DemarshalVEQDServiceContextList(VEQDServiceContextList *list, Environment *ev,
                                          VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool) {
    return byTdc(INTERP_DEMARSHAL, &gServiceContexts, list, ev, stream, pool);
}

long VEQD_FreeVEQDServiceContextList(VEQDServiceContextList *list, Environment *ev, StorFreeChain *pool) {
    return veqdFreeByTdc(ev, list, &gServiceContexts, pool);
}

long VEQD_MarshalVEQDReplyHeader(VEQDReplyHeader *header, Environment *ev, VEQDTrans_OptimizedStreamIO *stream,
                                 StorFreeChain *pool) {
    return byTdc(INTERP_MARSHAL, &gReplyHeader, header, ev, stream, pool);
}

long VEQD_DemarshalVEQDReplyHeader(VEQDReplyHeader *header, Environment *ev,
                                   VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool) {
    return byTdc(INTERP_DEMARSHAL, &gReplyHeader, header, ev, stream, pool);
}

long VEQD_FreeVEQDReplyHeader(VEQDReplyHeader *header, Environment *ev, StorFreeChain *pool) {
    return veqdFreeByTdc(ev, header, &gReplyHeader, pool);
}

long VEQD_MarshalVEQDIOR(veqdIOR *ior, Environment *ev, VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *) {
    return giopWriteIOR(stream, ev, reinterpret_cast<IOR *>(ior)) ? 0 : 1;
}

long VEQD_DemarshalVEQDIOR(veqdIOR *ior, Environment *ev, VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *) {
    auto *record = reinterpret_cast<IOR *>(ior);
    if (!giopReadIOR(stream, ev, record, ULONG_MAX)) {
        auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
        bool memory = value != nullptr && value->minor == kNoMemory &&
                      std::strcmp(veqExceptionId(ev), "::StExcep::NO_MEMORY") == 0;
        return memory ? kNoMemory : 1;
    }
    // A type id of length 0 is no type id.
    if (record->type_id != nullptr && record->type_id[0] == '\0') {
        VEQFree(record->type_id);
        record->type_id = nullptr;
    }
    return 0;
}

// Parsed profile bodies are freed too: the built-in plan sees only the word
// that holds them.
long VEQD_FreeVEQDIOR(veqdIOR *ior, Environment *ev, StorFreeChain *pool) {
    if (ior->profiles._buffer != nullptr)
        for (unsigned long i = 0; i < ior->profiles._length; ++i) {
            giopFreeProfileBody(static_cast<ProfileBody *>(ior->profiles._buffer[i].body));
            ior->profiles._buffer[i].body = nullptr;
        }
    return veqdFreeByTdc(ev, ior, &gIor, pool);
}

void VEQD_FreeType(Environment *ev, void *value, TypeCode tc) {
    Environment own{};
    if (tc == nullptr || tcEqual(tc, &own, nullptr) || tcKind(tc, &own) == tk_void) {
        veqExceptionFree(&own);
        return;
    }
    CsrCompiled *compiled = nullptr;
    if (csrCompileTypeCode(tc, &own, 0, INTERP_IN, nullptr, &compiled) != 0) {
        veqExceptionFree(&own);
        if (veqdCommDebugFlag & 0x10) {
            char buffer[VEQD_MSG_BUFSIZE];
            veqdPrintf("%s", veqdMsg(520, buffer));
        }
        return;
    }
    veqdFreeByTdc(ev, value, compiled, nullptr);
    csrFreeCompiled(compiled);
}

void veqcsr_static_foreign_octet_marshaler(void *length, void *value, int32_t, int32_t function, void *stream,
                                           Environment *ev) {
    auto count = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(length));
    auto *s = static_cast<VEQDTrans_OptimizedStreamIO *>(stream);
    if (function == INTERP_MARSHAL)
        s->write_octets(ev, static_cast<octet *>(value), count);
    else if (function == INTERP_DEMARSHAL)
        s->read_octets(ev, static_cast<octet *>(value), count);
}

} // extern "C"
