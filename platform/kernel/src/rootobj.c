/* VEQObject, the root class, written with its generated implementation
   binding; what each procedure does is the kernel's (rootimpl.h). The
   varargs stubs that the binding declares for every user are defined here. */
#define VEQObject_VA_STUBS
#define VEQObject_Class_Source
#include "veqobj.ih"

#include "rootimpl.h"

/* Does nothing, because the root class has no data of its own to set up; veqUninit likewise has
   nothing to undo. */
VEQ_Scope void VEQLINK veqInit(VEQObject veqSelf)
{
    VEQObjectMethodDebug("VEQObject", "veqInit");
    VEQ_IgnoreWarning(veqSelf);
}

VEQ_Scope void VEQLINK veqUninit(VEQObject veqSelf)
{
    VEQObjectMethodDebug("VEQObject", "veqUninit");
    VEQ_IgnoreWarning(veqSelf);
}

/* Destroys the object through a dispatched veqDestruct with doFree TRUE and a NULL control record. */
VEQ_Scope void VEQLINK veqFree(VEQObject veqSelf)
{
    VEQObjectMethodDebug("VEQObject", "veqFree");
    veqkFree(veqSelf);
}

/* The name points into the class record and is not a copy. */
VEQ_Scope string VEQLINK veqGetClassName(VEQObject veqSelf)
{
    VEQObjectMethodDebug("VEQObject", "veqGetClassName");
    return veqkClassName(veqSelf);
}

/* Returns the instance size recorded for the object's class, not anything measured from the
   object. */
VEQ_Scope long VEQLINK veqGetSize(VEQObject veqSelf)
{
    VEQObjectMethodDebug("VEQObject", "veqGetSize");
    return veqkSize(veqSelf);
}

/* Reads the method table pointer stored in the object's first word and returns that table's class
   object. */
VEQ_Scope VEQClass VEQLINK veqGetClass(VEQObject veqSelf)
{
    VEQObjectMethodDebug("VEQObject", "veqGetClass");
    return veqkClassOf(veqSelf);
}

/* TRUE when the object's class is aClassObj or descends from it; FALSE, not an error, when
   aClassObj is not a class. */
VEQ_Scope boolean VEQLINK veqIsA(VEQObject veqSelf, VEQClass aClassObj)
{
    VEQObjectMethodDebug("VEQObject", "veqIsA");
    return veqkIsA(veqSelf, aClassObj);
}

VEQ_Scope boolean VEQLINK veqRespondsTo(VEQObject veqSelf, veqId mId)
{
    VEQObjectMethodDebug("VEQObject", "veqRespondsTo");
    return veqkRespondsTo(veqSelf, mId);
}

/* TRUE only for the exact class: an instance of a subclass gives FALSE here where veqIsA gives
   TRUE. */
VEQ_Scope boolean VEQLINK veqIsInstanceOf(VEQObject veqSelf, VEQClass aClassObj)
{
    VEQObjectMethodDebug("VEQObject", "veqIsInstanceOf");
    return veqkIsInstanceOf(veqSelf, aClassObj);
}

/* Prints one line with the class name and address and returns veqSelf. */
VEQ_Scope VEQObject VEQLINK veqPrintSelf(VEQObject veqSelf)
{
    VEQObjectMethodDebug("VEQObject", "veqPrintSelf");
    veqkPrintSelf(veqSelf);
    return veqSelf;
}

/* Prints an opening line at level, sends veqDumpSelfInt at level + 1 so each class may show its
   own part, then prints the closing brace at level. */
VEQ_Scope void VEQLINK veqDumpSelf(VEQObject veqSelf, long level)
{
    VEQObjectMethodDebug("VEQObject", "veqDumpSelf");
    veqkDumpSelf(veqSelf, level);
}

/* The root class's own part has nothing to show. */
VEQ_Scope void VEQLINK veqDumpSelfInt(VEQObject veqSelf, long level)
{
    VEQObjectMethodDebug("VEQObject", "veqDumpSelfInt");
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(level);
}

/* FALSE for a methodId the object's class lacks; otherwise the method is applied to ap and its
   result stored through retValue. */
VEQ_Scope boolean VEQLINK veqDispatch(VEQObject veqSelf, veqToken *retValue, veqId methodId, va_list ap)
{
    VEQObjectMethodDebug("VEQObject", "veqDispatch");
    return veqkDispatch(veqSelf, retValue, methodId, ap);
}

/* The root class's special methods are the kernel's defaults: every class
   that does not override one gets them (rootimpl.h). */
VEQ_Scope void VEQLINK veqDefaultInit(VEQObject veqSelf, veqInitCtrl *ctrl)
{
    VEQObjectMethodDebug("VEQObject", "veqDefaultInit");
    veqkDefaultInit(veqSelf, ctrl);
}

/* Under the kernel's default, the class's own part runs before its direct-init classes' parts, the
   reverse of the order in veqDefaultInit. */
VEQ_Scope void VEQLINK veqDestruct(VEQObject veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    VEQObjectMethodDebug("VEQObject", "veqDestruct");
    veqkDestruct(veqSelf, doFree, ctrl);
}

VEQ_Scope void VEQLINK veqDefaultCopyInit(VEQObject veqSelf, veqInitCtrl *ctrl, VEQObject fromObj)
{
    VEQObjectMethodDebug("VEQObject", "veqDefaultCopyInit");
    /* Each copy-init and assign variant passes its own veqkSpecial code. One kernel routine serves
       the four copy initializers and another serves the four assignments, told apart only by that
       code. */
    veqkCopyInit(veqkCopyInitPlace, veqSelf, ctrl, fromObj);
}

VEQ_Scope void VEQLINK veqDefaultConstCopyInit(VEQObject veqSelf, veqInitCtrl *ctrl, VEQObject fromObj)
{
    VEQObjectMethodDebug("VEQObject", "veqDefaultConstCopyInit");
    veqkCopyInit(veqkConstCopyInitPlace, veqSelf, ctrl, fromObj);
}

VEQ_Scope void VEQLINK veqDefaultVCopyInit(VEQObject veqSelf, veqInitCtrl *ctrl, VEQObject fromObj)
{
    VEQObjectMethodDebug("VEQObject", "veqDefaultVCopyInit");
    veqkCopyInit(veqkVCopyInitPlace, veqSelf, ctrl, fromObj);
}

VEQ_Scope void VEQLINK veqDefaultConstVCopyInit(VEQObject veqSelf, veqInitCtrl *ctrl, VEQObject fromObj)
{
    VEQObjectMethodDebug("VEQObject", "veqDefaultConstVCopyInit");
    veqkCopyInit(veqkConstVCopyInitPlace, veqSelf, ctrl, fromObj);
}

VEQ_Scope VEQObject VEQLINK veqDefaultAssign(VEQObject veqSelf, veqAssignCtrl *ctrl, VEQObject fromObj)
{
    VEQObjectMethodDebug("VEQObject", "veqDefaultAssign");
    return veqkAssign(veqkAssignPlace, veqSelf, ctrl, fromObj);
}

VEQ_Scope VEQObject VEQLINK veqDefaultConstAssign(VEQObject veqSelf, veqAssignCtrl *ctrl, VEQObject fromObj)
{
    VEQObjectMethodDebug("VEQObject", "veqDefaultConstAssign");
    return veqkAssign(veqkConstAssignPlace, veqSelf, ctrl, fromObj);
}

VEQ_Scope VEQObject VEQLINK veqDefaultVAssign(VEQObject veqSelf, veqAssignCtrl *ctrl, VEQObject fromObj)
{
    VEQObjectMethodDebug("VEQObject", "veqDefaultVAssign");
    return veqkAssign(veqkVAssignPlace, veqSelf, ctrl, fromObj);
}

VEQ_Scope VEQObject VEQLINK veqDefaultConstVAssign(VEQObject veqSelf, veqAssignCtrl *ctrl, VEQObject fromObj)
{
    VEQObjectMethodDebug("VEQObject", "veqDefaultConstVAssign");
    return veqkAssign(veqkConstVAssignPlace, veqSelf, ctrl, fromObj);
}
