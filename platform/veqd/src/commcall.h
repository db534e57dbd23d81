// How a client proxy's calls go through the communications: the one place
// where the core calls into them. Include the usage binding veqdcore.xh
// first.
#ifndef VEQD_COMMCALL_H
#define VEQD_COMMCALL_H

#include "veqd.h"

#include <cstdarg>

namespace commcall {

// The process's call-stream manager (the communications' class, whose
// metaclass answers every instance creation with the one manager), or
// NULL while they are not loaded.
VEQObject *callStreamManager();

// Fills list (the caller's) with the profiles of every protocol this server
// listens on, for key; false while the communications are not loaded.
bool directProfiles(Environment *ev, _IDL_SEQUENCE_octet *key, veqdTaggedProfileList *list);

// A proxy's hold on the call stream that carries its calls.
struct Binding;

// A new binding, bound to nothing yet; NULL when memory runs out.
Binding *newBinding();

// Frees binding once the proxy's last call has returned, with what the
// communications made for the proxy: its stream, and the bodies they
// parsed from the profiles of its IOR.
void freeBinding(Binding *binding, veqdIOR *ior);

// A remote call of method on self with the arguments of ap (self first),
// over the stream that binding holds to one of the profiles of ior; the
// result goes to result. The caller learns of a failure in the Environment
// the method's signature gives it; a forward moves the binding and the
// call goes once more. A call that reaches no server over a binding that a
// forward moved (its server gone) lets that binding go and goes once more
// through ior's own profiles, which may forward it anew.
void call(VEQDClientProxy *self, Binding *binding, veqdIOR *ior, veqToken *result, veqId method, va_list ap);

} // namespace commcall

#endif
