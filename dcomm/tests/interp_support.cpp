// Helpers for the interpreter's tests.
#include "interp_support.h"

#include "veqd.h"

#include <cstring>

namespace interptest {

// The Environment is made only for what making it does and is freed at once; false comes only from
// a null result, and then VEQD_Init is never called.
bool startCore(Environment *ev) {
    Environment *made = veqEnvironmentNew(); // the first also makes the root classes
    if (made == nullptr)
        return false;
    VEQFree(made);
    VEQD_Init(ev);
    return true;
}

ArgList::ArgList() : builder_(veqVaBuf_create(nullptr, 0)) {}

// va_end runs only when list() has made a va_list; the builder goes last.
ArgList::~ArgList() {
    if (made_)
        va_end(list_);
    veqVaBuf_destroy(builder_);
}

ArgList &ArgList::pointer(const void *p) {
    veqVaBuf_add(builder_, &p, tk_pointer);
    return *this;
}

ArgList &ArgList::number(long value) {
    veqVaBuf_add(builder_, &value, tk_long);
    return *this;
}

// The int is widened to long and added as tk_long, so 8- and 16-bit kinds take the same slot as a
// long.
ArgList &ArgList::small(int value) {
    long word = value;
    veqVaBuf_add(builder_, &word, tk_long);
    return *this;
}

// Variadic calls pass float as double, so both kinds go through this one method.
ArgList &ArgList::real(double value) {
    veqVaBuf_add(builder_, &value, tk_double);
    return *this;
}

// Each call ends the previous va_list before fetching a new one. This lets one ArgList serve both
// clientCall and clientReceive, each starting again from the first argument.
va_list *ArgList::list() {
    if (made_)
        va_end(list_);
    veqVaBuf_get_valist(builder_, &list_);
    made_ = true;
    return &list_;
}

// The method name becomes an id that is freed once the plan is fetched. An exception fails the
// test, naming the method, yet the plan, which may be null, is still returned; the exception is
// then freed so ev holds nothing.
const unsigned char *planOf(VEQObject *obj, const char *method) {
    Environment ev{};
    veqId id = veqIdFromString(method);
    const unsigned char *plan = veqdGetMarshalPlan(obj, &ev, id, 0, nullptr);
    VEQFree(id);
    EXPECT_EQ(ev._major, NO_EXCEPTION) << method;
    veqExceptionFree(&ev);
    return plan;
}

// Copies the written block into Bytes and frees the block, so the caller owns only the vector;
// code passes through unchanged.
Written drain(VEQDTrans_Encapsulation *enc, Environment *ev, long code) {
    octet *block = nullptr;
    long length = 0;
    enc->end_write_size_unknown(ev, &block, &length);
    Written w{Bytes(block, block + length), code};
    VEQFree(block);
    return w;
}

// A stream given by the caller is used and left alive. Without one, an encapsulation of its own is
// made and freed on return, after drain has copied its bytes.
Written clientCall(const unsigned char *plan, ArgList &args, Environment *ev, LLStorageList *list1,
                   LLStorageList *list2, VEQDTrans_Encapsulation *stream) {
    Encap own(stream == nullptr ? new VEQDTrans_Encapsulation : nullptr);
    VEQDTrans_Encapsulation *enc = stream != nullptr ? stream : own.get();
    enc->begin_write_size_unknown(ev);
    long code = veqdInterpPlan(INTERP_CALL, INTERP_MARSHAL, plan, nullptr, args.list(), nullptr, ev, enc, nullptr,
                               nullptr, list1, list2, 0, nullptr);
    return drain(enc, ev, code);
}

// Both lists are flushed with a local Environment whose exception is discarded.
Lists::~Lists() {
    Environment ev{};
    veqd_Flush_LLStorageList(one, &ev, nullptr);
    veqd_Flush_LLStorageList(two, &ev, nullptr);
    veqExceptionFree(&ev);
}

ServerCall::ServerCall() : builder(veqVaBuf_create(nullptr, 0)) {}

// list1 is null here once serverReply has flushed it.
ServerCall::~ServerCall() {
    Environment ev{};
    veqd_Flush_LLStorageList(list1, &ev, nullptr);
    veqVaBuf_destroy(builder);
    veqExceptionFree(&ev);
}

va_list *ServerCall::args() {
    veqVaBuf_get_valist(builder, &list);
    return &list;
}

// The target is added to the builder before the plan demarshals, so it comes first in args(). The
// request is copied because begin_read takes a writable pointer; the copy lives until end_read.
long serverReceive(const unsigned char *plan, const Bytes &request, VEQObject *target, ServerCall &call,
                   Environment *ev) {
    veqVaBuf_add(call.builder, &target, tk_pointer);
    Encap enc(new VEQDTrans_Encapsulation);
    Bytes copy = request;
    enc->begin_read(ev, copy.data(), long(copy.size()));
    long code = veqdInterpPlan(INTERP_CALL, INTERP_DEMARSHAL, plan, call.builder, nullptr, nullptr, ev, enc.get(),
                               nullptr, &call.ev, &call.list1, nullptr, 0, nullptr);
    enc->end_read(ev);
    return code;
}

// After the reply is marshalled from call.args() and call.result, the request's storage is
// flushed. list1 is then set to null so that the destructor does not flush it a second time.
Written serverReply(const unsigned char *plan, ServerCall &call, long status, Environment *ev,
                    VEQDTrans_Encapsulation *stream) {
    Encap own(stream == nullptr ? new VEQDTrans_Encapsulation : nullptr);
    VEQDTrans_Encapsulation *enc = stream != nullptr ? stream : own.get();
    enc->begin_write_size_unknown(ev);
    long code = veqdInterpPlan(INTERP_REPLY, INTERP_MARSHAL, plan, nullptr, call.args(), call.result, ev, enc,
                               nullptr, &call.ev, nullptr, nullptr, status, nullptr);
    Environment own2{};
    veqd_Flush_LLStorageList(call.list1, &own2, nullptr);
    call.list1 = nullptr;
    return drain(enc, ev, code);
}

// Mirrors serverReceive on the client side, demarshalling through args.list() into the caller's
// out pointers and into result.
long clientReceive(const unsigned char *plan, const Bytes &reply, ArgList &args, void *result,
                   Environment *clientEv, long status, Environment *ev) {
    Encap enc(new VEQDTrans_Encapsulation);
    Bytes copy = reply;
    enc->begin_read(ev, copy.data(), long(copy.size()));
    long code = veqdInterpPlan(INTERP_REPLY, INTERP_DEMARSHAL, plan, nullptr, args.list(), result, ev, enc.get(),
                               nullptr, clientEv, nullptr, nullptr, status, nullptr);
    enc->end_read(ev);
    return code;
}

// Builds {0, length, body}, for example: body {5,6,7} gives plan {0,3,5,6,7}, with planLength 5,
// body at plan+2 and bodyLength 3. The length is kept in one byte. compiled points into plan and
// attrs, so neither may be resized while compiled is in use.
HandPlan::HandPlan(std::vector<unsigned char> body, std::vector<void *> attributes)
    : attrs(std::move(attributes)) {
    plan.push_back(0);
    plan.push_back(static_cast<unsigned char>(body.size()));
    plan.insert(plan.end(), body.begin(), body.end());
    compiled.plan = plan.data();
    compiled.planLength = static_cast<uint32_t>(plan.size());
    compiled.body = plan.data() + 2;
    compiled.bodyLength = static_cast<uint32_t>(body.size());
    // No attributes gives a null item pointer, not a pointer into an empty vector.
    compiled.items = attrs.empty() ? nullptr : attrs.data();
    compiled.itemCount = static_cast<uint32_t>(attrs.size());
}

Compiled::Compiled(TypeCode tc) {
    Environment ev{};
    EXPECT_EQ(csrCompileTypeCode(tc, &ev, 0, INTERP_INOUT, nullptr, &compiled), 0);
    veqExceptionFree(&ev);
}

// Frees only what the compile produced.
Compiled::~Compiled() {
    if (compiled != nullptr)
        csrFreeCompiled(compiled);
}

Written marshalValue(CsrCompiled *type, void *value, Environment *ev) {
    Encap enc(new VEQDTrans_Encapsulation);
    enc->begin_write_size_unknown(ev);
    long code = veqdMarshalByTdc(INTERP_MARSHAL, type, value, ev, enc.get(), nullptr);
    return drain(enc.get(), ev, code);
}

// Bytes are copied because begin_read takes a writable pointer.
long demarshalValue(CsrCompiled *type, const Bytes &bytes, void *value, Environment *ev) {
    Encap enc(new VEQDTrans_Encapsulation);
    Bytes copy = bytes;
    enc->begin_read(ev, copy.data(), long(copy.size()));
    long code = veqdMarshalByTdc(INTERP_DEMARSHAL, type, value, ev, enc.get(), nullptr);
    enc->end_read(ev);
    return code;
}

// The terminator is copied too; the block comes from VEQMalloc and is released with VEQFree; text
// must not be null.
char *dup(const char *text) {
    size_t size = std::strlen(text) + 1;
    return static_cast<char *>(std::memcpy(VEQMalloc(size), text, size));
}

// Starts at byte 4, skipping the first word, and drops a tail shorter than four bytes: 10 bytes
// give one word, from bytes 4 to 7. memcpy gives host order.
std::vector<uint32_t> words(const Bytes &bytes) {
    std::vector<uint32_t> out;
    for (size_t at = 4; at + 4 <= bytes.size(); at += 4) {
        uint32_t w = 0;
        std::memcpy(&w, bytes.data() + at, 4);
        out.push_back(w);
    }
    return out;
}

} // namespace interptest
