// What the cooperative metaclasses share: the method ids they treat
// specially, the kernel's own procedures reached without passing through a
// metaclass, and the questions they ask of a class.
#ifndef VEQU_METACOOP_H
#define VEQU_METACOOP_H

#include "veqcls.xh"

namespace vequm {

// Ids as the framework compares them (the kernel's text comparison);
// veqDispatch, veqInit and veqUninit in their plain and scoped forms.
bool isDispatchId(veqId id);
bool isInitOrUninitId(veqId id);
veqId dispatchId();
// The id's text after its last ':' (the whole text when there is none).
const char *shortName(veqId id);
// Whether two ids name the same method as the kernel compares them.
bool sameId(veqId a, veqId b);

// The class object of an object, and VEQClass's own veqOverrideSMethod,
// reached directly: an object whose methods are redispatched sends every
// call through veqDispatch, and a metaclass's override would come back
// into the framework.
VEQClass *classOf(VEQObject *object);
void ownOverride(VEQClass *cls, veqId id, veqMethodPtr procedure);

// The sister of a class built by a sistered metaclass; NULL for a class
// that has none or is not built by one.
VEQClass *sisterOf(VEQClass *cls);
bool isSistered(VEQClass *cls);

// Whether the procedure the class's method table holds for id is the
// class's redispatch stub for it.
bool holdsRedispatchStub(VEQClass *cls, veqId id);

// The end of a chain of veqDispatch procedures: the method data that the
// object's class answers for id, applied to the list.
boolean VEQLINK terminalDispatch(VEQObject *object, veqToken *result, veqId id, va_list ap);

// The kernel's veqDispatch, for a chain whose next cell is not filled.
boolean kernelDispatch(VEQObject *object, veqToken *result, veqId id, va_list ap);

} // namespace vequm

#endif // VEQU_METACOOP_H
