// Helpers for the interpreter's tests: argument lists as a caller passes
// them, the four runs of a remote call through one plan (the client's
// call, the server's receipt and reply, the client's receipt), and plans
// and descriptors by hand.
#ifndef DCOMM_TESTS_INTERP_SUPPORT_H
#define DCOMM_TESTS_INTERP_SUPPORT_H

#include "interp.h"
#include "support.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

namespace interptest {

using dcommtest::Bytes;

struct EncapFree {
    void operator()(VEQDTrans_Encapsulation *enc) const { enc->veqFree(); }
};
using Encap = std::unique_ptr<VEQDTrans_Encapsulation, EncapFree>;

struct TcFree {
    void operator()(TypeCode tc) const { tcFree(tc, nullptr); }
};
using Tc = std::unique_ptr<TypeCodeHeader, TcFree>;

// Makes the root classes and the core's process objects; false when the
// kernel has no memory for an Environment.
bool startCore(Environment *ev);

// A caller's argument list: the values as a variadic call passes them.
class ArgList {
  public:
    ArgList();
    ~ArgList();
    ArgList(const ArgList &) = delete;
    ArgList &operator=(const ArgList &) = delete;
    ArgList &pointer(const void *p);
    ArgList &number(long value);  // long, unsigned long, enum
    ArgList &small(int value);    // 8- and 16-bit kinds
    ArgList &real(double value);  // float and double
    // The list, fresh for each run.
    va_list *list();

  private:
    VaBuf *builder_;
    va_list list_;
    bool made_ = false;
};

// The plan of method of obj's class.
const unsigned char *planOf(VEQObject *obj, const char *method);

// A call's two storage lists, flushed (with their contents) at the end.
struct Lists {
    LLStorageList one = nullptr;
    LLStorageList two = nullptr;
    ~Lists();
};

// The body bytes of a run over a fresh growable buffer; the run's code in
// *code.
struct Written {
    Bytes bytes;
    long code;
};

// Ends a growing write: the bytes written, with code.
Written drain(VEQDTrans_Encapsulation *enc, Environment *ev, long code);

// The client's call.
Written clientCall(const unsigned char *plan, ArgList &args, Environment *ev, LLStorageList *list1,
                   LLStorageList *list2, VEQDTrans_Encapsulation *stream = nullptr);

// The server's side of one call: the arguments it demarshals (target
// first), its Environment and storage list.
struct ServerCall {
    ServerCall();
    ~ServerCall();
    VaBuf *builder;
    Environment ev{};
    LLStorageList list1 = nullptr;
    char result[128]{};
    // The argument list from the target on.
    va_list *args();
    va_list list;
};

long serverReceive(const unsigned char *plan, const Bytes &request, VEQObject *target, ServerCall &call,
                   Environment *ev);
// The reply body; releases the request's storage as a server does.
Written serverReply(const unsigned char *plan, ServerCall &call, long status, Environment *ev,
                    VEQDTrans_Encapsulation *stream = nullptr);
long clientReceive(const unsigned char *plan, const Bytes &reply, ArgList &args, void *result,
                   Environment *clientEv, long status, Environment *ev);

// A compiled stand-alone descriptor made by hand: plan bytes {0, body
// length, body}, with attributes.
struct HandPlan {
    explicit HandPlan(std::vector<unsigned char> body, std::vector<void *> attrs = {});
    std::vector<unsigned char> plan;
    std::vector<void *> attrs;
    CsrCompiled compiled{};
};

// A compiled TypeCode (flag byte 0xC0, no pointer), freed with the holder.
struct Compiled {
    explicit Compiled(TypeCode tc);
    ~Compiled();
    CsrCompiled *compiled = nullptr;
};

// The bytes of one value marshalled through a descriptor, and back.
Written marshalValue(CsrCompiled *type, void *value, Environment *ev);
long demarshalValue(CsrCompiled *type, const Bytes &bytes, void *value, Environment *ev);

// A copy of text in a block of the kernel's allocator.
char *dup(const char *text);

// The little-endian 4-byte words of the bytes after the byte-order octet.
std::vector<uint32_t> words(const Bytes &bytes);

} // namespace interptest

#endif
