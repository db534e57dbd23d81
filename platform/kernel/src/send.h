// The kernel's own dispatched calls: methods of the root classes sent
// through their tokens, so that whatever a metaclass or subclass put in a
// table runs, as it would for a caller of the bindings.
#ifndef VEQ_KERNEL_SEND_H
#define VEQ_KERNEL_SEND_H

#include "veq.h"

namespace veqk {

// Turns a method token into a callable of the given procedure type. The caller must name the
// procedure type that fits the method the token stands for, because the cast checks nothing.
template <class Procedure>
inline Procedure through(veqMToken token) {
    return reinterpret_cast<Procedure>(token);
}

// Each send reads its token from the root class's class data at the moment of the call and keeps
// no copy of it. A token stored there later is therefore the one that runs.
inline VEQAny *sendNew(VEQAny *cls) {
    return through<veqTD_VEQClass_veqNew>(VEQClassClassData.veqNew)(cls);
}

inline VEQAny *sendRenewNoInitNoZero(VEQAny *cls, void *storage) {
    return through<veqTD_VEQClass_veqRenewNoInitNoZero>(VEQClassClassData.veqRenewNoInitNoZero)(cls, storage);
}

inline void sendDeallocate(VEQAny *cls, void *storage) {
    through<veqTD_VEQClass_veqDeallocate>(VEQClassClassData.veqDeallocate)(cls, storage);
}

// The procedure type takes a non-const name pointer, so the name is passed on through a
// const_cast.
inline void sendInitMIClass(VEQAny *cls, long inheritVars, const char *name, veqClasses *parents, long dataSize,
                            long dataAlignment, long maxNewMethods, long majorVersion, long minorVersion) {
    through<veqTD_VEQClass_veqInitMIClass>(VEQClassClassData.veqInitMIClass)(
        cls, inheritVars, const_cast<char *>(name), parents, dataSize, dataAlignment, maxNewMethods, majorVersion,
        minorVersion);
}

inline veqMToken sendAddStaticMethod(VEQAny *cls, veqId id, veqId descriptor, veqMethodPtr method,
                                     veqMethodPtr redispatchStub, veqMethodPtr applyStub) {
    return through<veqTD_VEQClass_veqAddStaticMethod>(VEQClassClassData.veqAddStaticMethod)(
        cls, id, descriptor, method, redispatchStub, applyStub);
}

inline void sendOverrideSMethod(VEQAny *cls, veqId id, veqMethodPtr method) {
    through<veqTD_VEQClass_veqOverrideSMethod>(VEQClassClassData.veqOverrideSMethod)(cls, id, method);
}

inline void sendClassReady(VEQAny *cls) {
    through<veqTD_VEQClass_veqClassReady>(VEQClassClassData.veqClassReady)(cls);
}

inline void sendDefaultInit(VEQAny *object, veqInitCtrl *ctrl) {
    through<veqTD_VEQObject_veqDefaultInit>(VEQObjectClassData.veqDefaultInit)(object, ctrl);
}

// When ctrl is null, the kernel's default destructor uses the control record of the object's own
// class. A nonzero doFree makes it also release the storage through sendDeallocate once the walk
// is done.
inline void sendDestruct(VEQAny *object, octet doFree, veqDestructCtrl *ctrl) {
    through<veqTD_VEQObject_veqDestruct>(VEQObjectClassData.veqDestruct)(object, doFree, ctrl);
}

// A redispatch stub calls this with the list it captured and the result place it was given. The
// receiver is read from a copy of that list, so the list reaches the dispatcher still at its first
// argument.
inline boolean sendDispatch(VEQAny *object, veqToken *result, veqId id, va_list list) {
    return through<veqTD_VEQObject_veqDispatch>(VEQObjectClassData.veqDispatch)(object, result, id, list);
}

// Fills md for the method that id names in cls. The result reports whether a method was found.
inline boolean sendGetMethodDataWithoutDescriptor(VEQAny *cls, veqId id, veqMethodData *md) {
    return through<veqTD_VEQClass_veqGetMethodDataWithoutDescriptor>(
        VEQClassClassData.veqGetMethodDataWithoutDescriptor)(cls, id, md);
}

inline void sendDumpSelfInt(VEQAny *object, long level) {
    through<veqTD_VEQObject_veqDumpSelfInt>(VEQObjectClassData.veqDumpSelfInt)(object, level);
}

} // namespace veqk

#endif // VEQ_KERNEL_SEND_H
