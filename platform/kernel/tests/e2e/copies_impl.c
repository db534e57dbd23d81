/* The classes of copies.idl in C (bindings with stars): Label copies and
   assigns its own part itself and counts how often, its ancestors' parts
   through the binding's macros; Point, Stamp and the V forms are left to
   the kernel. */
#define VEQ_Module_copies_Source
#include "copies.ih"

#include <stdio.h>

/* The three locals are declared for the binding's Begin and Init macros that follow; VEQObject's
   default part is set up before x and y are stored. */
VEQ_Scope void VEQLINK point_withXY(Point *veqSelf, Environment *ev, veqInitCtrl *ctrl, long x, long y)
{
    PointData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQ_IgnoreWarning(ev);
    Point_BeginInitializer_withXY;
    Point_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _x = x;
    _y = y;
    printf("Point::withXY %ld %ld\n", x, y);
}

/* Point gets the pair (x, x + 1), so LabelNew_withText(ev, "north", 7) gives x 7 and y 8, and
   copies starts at 0. */
VEQ_Scope void VEQLINK label_withText(Label *veqSelf, Environment *ev, veqInitCtrl *ctrl, string text, long x)
{
    LabelData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Label_BeginInitializer_withText;
    Label_Init_Point_withXY(veqSelf, ev, ctrl, x, x + 1);
    /* Keeps the caller's string pointer, not a copy of its characters. */
    _text = text;
    _copies = 0;
    printf("Label::withText %s\n", text);
}

/* Reaches Point's default initializer instead of withXY; the text becomes "none". */
VEQ_Scope void VEQLINK label_veqDefaultInit(Label *veqSelf, veqInitCtrl *ctrl)
{
    LabelData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Label_BeginInitializer_veqDefaultInit;
    Label_Init_Point_veqDefaultInit(veqSelf, ctrl);
    _text = "none";
    _copies = 0;
    printf("Label::veqDefaultInit\n");
}

/* The source's own part, read through its methods, when it is a Label. */
static void takeLabel(LabelData *veqThis, VEQObject *fromObj, const char *how)
{
    Environment *ev = veqGetGlobalEnvironment();
    printf("Label::%s from a %s\n", how, VEQObject_veqGetClassName(fromObj));
    /* The message is printed for any source, but only a Label or a descendant gives up its part;
       from a plain Point the text and copies keep what they held. */
    if (!_veqIsA(fromObj, _Label))
        return;
    _text = Label__get_text(fromObj, ev);
    /* Counts generations: a copy of a fresh Label has copies 1, and a copy of that copy has 2. */
    _copies = Label__get_copies(fromObj, ev) + 1;
}

VEQ_Scope void VEQLINK label_veqDefaultCopyInit(Label *veqSelf, veqInitCtrl *ctrl, VEQObject *fromObj)
{
    LabelData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Label_BeginInitializer_veqDefaultCopyInit;
    /* Point's part is copied through the binding's macro before takeLabel fills Label's own. */
    Label_Init_Point_veqDefaultCopyInit(veqSelf, ctrl, fromObj);
    takeLabel(veqThis, fromObj, "veqDefaultCopyInit");
}

VEQ_Scope void VEQLINK label_veqDefaultConstCopyInit(Label *veqSelf, veqInitCtrl *ctrl, VEQObject *fromObj)
{
    LabelData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Label_BeginInitializer_veqDefaultConstCopyInit;
    /* Only the word printed by takeLabel differs from the non-const form; Point's part still goes
       through veqDefaultCopyInit. */
    Label_Init_Point_veqDefaultCopyInit(veqSelf, ctrl, fromObj);
    takeLabel(veqThis, fromObj, "veqDefaultConstCopyInit");
}

VEQ_Scope Label *VEQLINK label_veqDefaultAssign(Label *veqSelf, veqAssignCtrl *ctrl, VEQObject *fromObj)
{
    LabelData *veqThis;
    veqAssignCtrl globalCtrl;
    octet *myMask;
    Label_BeginAssignmentOp;
    Label_Assign_Point_veqDefaultAssign(veqSelf, ctrl, fromObj);
    takeLabel(veqThis, fromObj, "veqDefaultAssign");
    /* Answering veqSelf lets the caller check that an assignment answers the object assigned to. */
    return veqSelf;
}

VEQ_Scope Label *VEQLINK label_veqDefaultConstAssign(Label *veqSelf, veqAssignCtrl *ctrl, VEQObject *fromObj)
{
    LabelData *veqThis;
    veqAssignCtrl globalCtrl;
    octet *myMask;
    Label_BeginAssignmentOp;
    Label_Assign_Point_veqDefaultAssign(veqSelf, ctrl, fromObj);
    takeLabel(veqThis, fromObj, "veqDefaultConstAssign");
    return veqSelf;
}

/* Changes the point it was given, which is a copy of the caller's. */
VEQ_Scope long VEQLINK board_pin(Board *veqSelf, Environment *ev, Point *p)
{
    VEQ_IgnoreWarning(veqSelf);
    printf("Board::pin a %s at %ld %ld\n", VEQObject_veqGetClassName(p), Point__get_x(p, ev), Point__get_y(p, ev));
    /* Only the copy's x changes; for a point with y 4 the answer is 99 + 4 = 103. */
    Point__set_x(p, ev, 99);
    return Point__get_x(p, ev) + Point__get_y(p, ev);
}

VEQ_Scope void VEQLINK old_veqInit(Old *veqSelf)
{
    /* Names the class of the object being initialised, which need not be Old itself. */
    printf("Old::veqInit for a %s\n", VEQObject_veqGetClassName(veqSelf));
}

VEQ_Scope void VEQLINK old_veqUninit(Old *veqSelf)
{
    printf("Old::veqUninit for a %s\n", VEQObject_veqGetClassName(veqSelf));
}
