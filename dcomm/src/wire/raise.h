// How the communications raise a standard exception: one routine for every
// floor, reporting the caller's source unit and line, and the table of the
// minor codes they raise.
#ifndef VEQDCOMM_RAISE_H
#define VEQDCOMM_RAISE_H

#include "veq.xh"

#include "veqd.h"

// The minor codes, one name a number: what the number stands for, with the
// exceptions it comes with. The plan compiler's own codes keep the names
// of veqcsr.h: CSR_BAD_TYPECODE (30015) for a TypeCode or method that no
// plan can be made of, CSR_VOID_VALUE (1234) for the compiler's "no plan".
//
// NO_MEMORY: an allocation failed. NO_RESOURCES: a field over its limit on
// receipt, no request receiver. INTERNAL: no free entry in a same-host
// region.
constexpr unsigned long kNoMemory = 30001;
constexpr unsigned long kAbstract = 30002;      // INTERNAL: an operation only a subclass gives
constexpr unsigned long kNotReady = 30003;      // INITIALIZE: no communications, factory or transport yet
constexpr unsigned long kListenFailed = 30004;  // INITIALIZE: a listener's name or address is taken
constexpr unsigned long kNoHostName = 30006;    // COMM_FAILURE: this host's name is not to be had
// MARSHAL: an Environment of no known kind, none where the plan needs one,
// an exception without a name.
constexpr unsigned long kBadEnvironment = 30007;
constexpr unsigned long kUnknownHost = 30008;   // COMM_FAILURE: a host or address the lookups do not know
constexpr unsigned long kInternalState = 30009; // INTERNAL: a withdrawn registration asked for
// INTF_REPOS: no marshal plan for the method, its description not in the
// Interface Repository.
constexpr unsigned long kNoPlan = 30016;
constexpr unsigned long kNoMutex = 30018;       // NO_MEMORY: the keep-alive watcher's mutex
constexpr unsigned long kNotRaised = 30020;     // MARSHAL: an exception the method does not raise
constexpr unsigned long kNotMarshalled = 30021; // MARSHAL, COMM_FAILURE: a plan's run or a value's move failed
constexpr unsigned long kTimedOut = 30023;      // COMM_FAILURE: a socket did not become ready in time
constexpr unsigned long kNoProfile = 30024;     // COMM_FAILURE: nothing bound
constexpr unsigned long kBroken = 30025;        // COMM_FAILURE: the connection is lost
// COMM_FAILURE, INV_OBJREF, OBJECT_NOT_EXIST, MARSHAL: a reference that
// denotes no object here, no server object to make one.
constexpr unsigned long kNotLocal = 30034;
constexpr unsigned long kCallFailed = 30044;    // COMM_FAILURE: a call, a connect or a send failed
// MARSHAL: a class the class manager does not know; INITIALIZE: no
// Sockets object.
constexpr unsigned long kClassNotFound = 30047;
constexpr unsigned long kStartFailed = 30049;   // INITIALIZE: a registration refused, carried over
// BAD_PARAM: no method tokens, a string over its bound; INTERNAL: octets
// that hold no transport address.
constexpr unsigned long kBadParameter = 30066;
constexpr unsigned long kNoAuthentication = 30070; // NO_PERMISSION: no authentication data
constexpr unsigned long kSessionRefused = 30072;   // NO_PERMISSION: the caller's session not verified
// Data or a state that do not hold what they should (MARSHAL, INTERNAL,
// COMM_FAILURE, BAD_PARAM, BAD_INV_ORDER, OBJ_ADAPTOR, INITIALIZE): past a
// buffer's end, a role's kind, a broken message, a refused opcode,
// discriminator, status or indirection, no plan where one is needed.
constexpr unsigned long kBadData = 30081;
constexpr unsigned long kNoCase = 30082;         // MARSHAL: a discriminator that no case of the union takes
constexpr unsigned long kBadSequence = 30083;    // MARSHAL: a sequence over its bound or its maximum
constexpr unsigned long kNotCopyable = 30084;    // MARSHAL: an object passed by value that cannot be copied
constexpr unsigned long kNotCompiled = 30085;    // MARSHAL: an exception's marshaler not compiled
constexpr unsigned long kNotForeign = 30086;     // MARSHAL: a class that is no foreign marshaler
constexpr unsigned long kNotImplemented = 30090; // BAD_OPERATION, NO_IMPLEMENT: an abstract operation
constexpr unsigned long kAgentLost = 30109;      // INITIALIZE: the location agent did not answer
constexpr unsigned long kSocketErrorBase = 35000; // COMM_FAILURE: plus the socket error number
constexpr unsigned long kSystemErrorBase = 40000; // INTERNAL: plus the system error number (same host)

namespace dcomm {

// Raises "::StExcep::" name into ev with minor and completed.
inline void raise(Environment *ev, const char *name, unsigned long minor, const char *unit, long line,
                  unsigned long completed = VEQD_COMPLETED_NO) {
    veqdError(ev, name, minor, completed, unit, line, 0, 0, 0);
}

} // namespace dcomm

// Raises the standard exception name with minor, completion NO.
#define DCOMM_RAISE(ev, name, minor) dcomm::raise((ev), (name), (minor), VEQ_SourceUnit, __LINE__)

#endif
