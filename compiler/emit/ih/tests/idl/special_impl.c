/* The implementor's source of Holder: its initializer, destructor, copy
   initializers and assignments written with the macros of the binding. */
#define Holder_Class_Source
#include "special.ih"

#include <string.h>

/* Initializes a Holder from size. The parent VEQObject default initializer runs before any field
   is set. _size and _name are the binding's access macros; _name is cleared only here. */
VEQ_Scope void VEQLINK withSize(Holder veqSelf, Environment *ev, veqInitCtrl *ctrl, long size)
{
    HolderData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQ_IgnoreWarning(ev);
    Holder_BeginInitializer_withSize;
    Holder_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _size = size;
    _name = 0;
}

/* Runs the same parent call as withSize, but leaves _size at 0 and does not touch _name. */
VEQ_Scope void VEQLINK veqDefaultInit(Holder veqSelf, veqInitCtrl *ctrl)
{
    HolderData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Holder_BeginInitializer_veqDefaultInit;
    Holder_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _size = 0;
}

/* The field is reset between the begin and end destructor macros, which bracket the whole body. */
VEQ_Scope void VEQLINK veqDestruct(Holder veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    HolderData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Holder_BeginDestructor;
    _size = 0;
    Holder_EndDestructor;
}

/* Each of the two copy initializers and the two assignments writes a different value to _size, 1
   to 4, so the value left shows which one ran last. */
VEQ_Scope void VEQLINK veqDefaultCopyInit(Holder veqSelf, veqInitCtrl *ctrl, VEQObject fromObj)
{
    HolderData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Holder_BeginInitializer_veqDefaultCopyInit;
    Holder_Init_VEQObject_veqDefaultCopyInit(veqSelf, ctrl, fromObj);
    _size = 1;
}

VEQ_Scope void VEQLINK veqDefaultConstCopyInit(Holder veqSelf, veqInitCtrl *ctrl, VEQObject fromObj)
{
    HolderData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Holder_BeginInitializer_veqDefaultConstCopyInit;
    Holder_Init_VEQObject_veqDefaultConstCopyInit(veqSelf, ctrl, fromObj);
    _size = 2;
}

/* An assignment returns the object assigned to, after the parent VEQObject assignment has run. */
VEQ_Scope VEQObject VEQLINK veqDefaultAssign(Holder veqSelf, veqAssignCtrl *ctrl, VEQObject fromObj)
{
    HolderData *veqThis;
    veqAssignCtrl globalCtrl;
    octet *myMask;
    Holder_BeginAssignmentOp;
    Holder_Assign_VEQObject_veqDefaultAssign(veqSelf, ctrl, fromObj);
    _size = 3;
    return veqSelf;
}

VEQ_Scope VEQObject VEQLINK veqDefaultConstAssign(Holder veqSelf, veqAssignCtrl *ctrl, VEQObject fromObj)
{
    HolderData *veqThis;
    veqAssignCtrl globalCtrl;
    octet *myMask;
    Holder_BeginAssignmentOp;
    Holder_Assign_VEQObject_veqDefaultConstAssign(veqSelf, ctrl, fromObj);
    /* The const assignment calls both the const and the ConstV parent assignment macros before
       setting its field. */
    Holder_Assign_VEQObject_veqDefaultConstVAssign(veqSelf, ctrl, fromObj);
    _size = 4;
    return veqSelf;
}
