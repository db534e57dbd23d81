// An implementor's C++ source for the class Holder (special.idl): each
// procedure the binding declares, written with the binding's macros.
#define VARIABLE_MACROS
#define METHOD_MACROS
#include "special.xh"
#include "special.xih"

// Runs the VEQObject default initialiser through the binding's macro before zeroing _size and
// _name, so Holder's own fields are set last.
VEQ_Scope void VEQLINK veqDefaultInit(Holder *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    HolderData *veqThis;
    Holder_BeginInitializer_veqDefaultInit;
    Holder_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _size = 0;
    _name = 0;
}

// The destructor zeroes _name between the binding's begin and end macros and leaves _size as it
// was.
VEQ_Scope void VEQLINK veqDestruct(Holder *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    HolderData *veqThis;
    Holder_BeginDestructor;
    _name = 0;
    Holder_EndDestructor;
}

// Copying sets _size from a test on the source: 1 when veqGetClass on fromObj answers a non-zero
// value, else 0.
VEQ_Scope void VEQLINK veqDefaultCopyInit(Holder *veqSelf, veqInitCtrl *ctrl, VEQObject *fromObj)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    HolderData *veqThis;
    Holder_BeginInitializer_veqDefaultCopyInit;
    Holder_Init_VEQObject_veqDefaultCopyInit(veqSelf, ctrl, fromObj);
    _size = ((Holder *)fromObj)->veqGetClass() != 0;
}

VEQ_Scope void VEQLINK veqDefaultConstCopyInit(Holder *veqSelf, veqInitCtrl *ctrl, VEQObject *fromObj)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    HolderData *veqThis;
    Holder_BeginInitializer_veqDefaultConstCopyInit;
    Holder_Init_VEQObject_veqDefaultConstCopyInit(veqSelf, ctrl, fromObj);
    // Each of the other copy and assignment procedures leaves its own constant in _size: 1 here, 2
    // for veqDefaultAssign, 3 for veqDefaultConstAssign.
    _size = 1;
}

VEQ_Scope Holder *VEQLINK veqDefaultAssign(Holder *veqSelf, veqAssignCtrl *ctrl, VEQObject *fromObj)
{
    veqAssignCtrl globalCtrl;
    octet *myMask;
    HolderData *veqThis;
    Holder_BeginAssignmentOp;
    Holder_Assign_VEQObject_veqDefaultAssign(veqSelf, ctrl, fromObj);
    _size = 2;
    // Answers the object itself, as veqDefaultConstAssign does.
    return veqSelf;
}

VEQ_Scope Holder *VEQLINK veqDefaultConstAssign(Holder *veqSelf, veqAssignCtrl *ctrl, VEQObject *fromObj)
{
    veqAssignCtrl globalCtrl;
    octet *myMask;
    HolderData *veqThis;
    Holder_BeginAssignmentOp;
    Holder_Assign_VEQObject_veqDefaultConstAssign(veqSelf, ctrl, fromObj);
    _size = 3;
    return veqSelf;
}

VEQ_Scope void VEQLINK withSize(Holder *veqSelf, Environment *ev, veqInitCtrl *ctrl, long size)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    HolderData *veqThis;
    HolderMethodDebug("Holder", "withSize");
    VEQ_IgnoreWarning(ev);
    Holder_BeginInitializer_withSize;
    // The sized initialiser runs the same VEQObject default init as veqDefaultInit; only the
    // stored size differs.
    Holder_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _size = size;
    // A negative size is stored first and _veqFree is called after it; zero and positive sizes
    // just stay stored.
    if (size < 0)
        _veqFree();
}
