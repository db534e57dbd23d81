/* Each class of lifecycle.idl that overrides veqDefaultInit and veqDestruct
   sets its own part, calls its ancestors' through the binding's macros and
   says so; the destructor says what its part still holds. The same source
   serves the C and the C++ bindings. */
#include "lifecycle_impl.h"

#include <stdio.h>

/* Has external linkage, so other code can set it; any nonzero value silences lifecycleSay. */
int lifecycleQuiet = 0;

/* Prints one line such as "init Top 1" or "destruct Left 2", unless lifecycleQuiet is set. */
void lifecycleSay(const char *what, const char *cls, long value)
{
    if (!lifecycleQuiet)
        printf("%s %s %ld\n", what, cls, value);
}

VEQ_Scope void VEQLINK top_veqDefaultInit(RECEIVER(Top), veqInitCtrl *ctrl)
{
    TopData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Top_BeginInitializer_veqDefaultInit;
    /* Ancestors come first: VEQObject's part, then _top, so the init line reports the value just
       set. */
    Top_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _top = 1;
    lifecycleSay("init", "Top", _top);
}

VEQ_Scope void VEQLINK top_veqDestruct(RECEIVER(Top), octet doFree, veqDestructCtrl *ctrl)
{
    TopData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Top_BeginDestructor;
    /* Reports _top while it still holds its value; Top_EndDestructor after it is what reaches the
       ancestors' destructors. */
    lifecycleSay("destruct", "Top", _top);
    Top_EndDestructor;
}

VEQ_Scope void VEQLINK left_veqDefaultInit(RECEIVER(Left), veqInitCtrl *ctrl)
{
    LeftData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Left_BeginInitializer_veqDefaultInit;
    /* Top's part comes before Left's, so Top's init line precedes Left's. */
    Left_Init_Top_veqDefaultInit(veqSelf, ctrl);
    _left = 2;
    lifecycleSay("init", "Left", _left);
}

VEQ_Scope void VEQLINK left_veqDestruct(RECEIVER(Left), octet doFree, veqDestructCtrl *ctrl)
{
    LeftData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Left_BeginDestructor;
    lifecycleSay("destruct", "Left", _left);
    Left_EndDestructor;
}

VEQ_Scope void VEQLINK right_veqDefaultInit(RECEIVER(Right), veqInitCtrl *ctrl)
{
    RightData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Right_BeginInitializer_veqDefaultInit;
    /* Right also starts from Top, so in a Bottom, Top is reached through both Left and Right. */
    Right_Init_Top_veqDefaultInit(veqSelf, ctrl);
    _right = 3;
    lifecycleSay("init", "Right", _right);
}

VEQ_Scope void VEQLINK right_veqDestruct(RECEIVER(Right), octet doFree, veqDestructCtrl *ctrl)
{
    RightData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Right_BeginDestructor;
    lifecycleSay("destruct", "Right", _right);
    Right_EndDestructor;
}

VEQ_Scope void VEQLINK bottom_veqDefaultInit(RECEIVER(Bottom), veqInitCtrl *ctrl)
{
    BottomData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Bottom_BeginInitializer_veqDefaultInit;
    /* Left's chain runs before Right's, both handed the same ctrl; Bottom's own part is set last,
       after every ancestor. */
    Bottom_Init_Left_veqDefaultInit(veqSelf, ctrl);
    Bottom_Init_Right_veqDefaultInit(veqSelf, ctrl);
    _bottom = 4;
    lifecycleSay("init", "Bottom", _bottom);
}

VEQ_Scope void VEQLINK bottom_veqDestruct(RECEIVER(Bottom), octet doFree, veqDestructCtrl *ctrl)
{
    BottomData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Bottom_BeginDestructor;
    /* Bottom's value is reported before the End macro reaches its ancestors, so destruction
       reports the derived part first, the reverse of initialisation. */
    lifecycleSay("destruct", "Bottom", _bottom);
    Bottom_EndDestructor;
}

/* The second diamond: PLeft and PRight have the kernel's procedures. */

VEQ_Scope void VEQLINK ptop_veqDefaultInit(RECEIVER(PTop), veqInitCtrl *ctrl)
{
    PTopData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    PTop_BeginInitializer_veqDefaultInit;
    PTop_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _ptop = 10;
    lifecycleSay("init", "PTop", _ptop);
}

VEQ_Scope void VEQLINK ptop_veqDestruct(RECEIVER(PTop), octet doFree, veqDestructCtrl *ctrl)
{
    PTopData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    PTop_BeginDestructor;
    lifecycleSay("destruct", "PTop", _ptop);
    PTop_EndDestructor;
}

VEQ_Scope void VEQLINK pbottom_veqDefaultInit(RECEIVER(PBottom), veqInitCtrl *ctrl)
{
    PBottomData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    PBottom_BeginInitializer_veqDefaultInit;
    /* PLeft and PRight have the kernel's initializers, so for a PBottom the init lines printed by
       this file come only from PTop and PBottom. */
    PBottom_Init_PLeft_veqDefaultInit(veqSelf, ctrl);
    PBottom_Init_PRight_veqDefaultInit(veqSelf, ctrl);
    _pbottom = 40;
    lifecycleSay("init", "PBottom", _pbottom);
}

VEQ_Scope void VEQLINK pbottom_veqDestruct(RECEIVER(PBottom), octet doFree, veqDestructCtrl *ctrl)
{
    PBottomData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    PBottom_BeginDestructor;
    /* The own line comes before PBottom_EndDestructor hands on to PLeft and PRight. */
    lifecycleSay("destruct", "PBottom", _pbottom);
    PBottom_EndDestructor;
}

/* Both's parents are abstract: it initialises and destroys its own part
   only, and AbsA's procedures never run for a Joined. */

VEQ_Scope void VEQLINK absa_veqDefaultInit(RECEIVER(AbsA), veqInitCtrl *ctrl)
{
    AbsAData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    AbsA_BeginInitializer_veqDefaultInit;
    AbsA_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _a = 100;
    lifecycleSay("init", "AbsA", _a);
}

VEQ_Scope void VEQLINK absa_veqDestruct(RECEIVER(AbsA), octet doFree, veqDestructCtrl *ctrl)
{
    AbsAData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    AbsA_BeginDestructor;
    lifecycleSay("destruct", "AbsA", _a);
    AbsA_EndDestructor;
}

VEQ_Scope void VEQLINK both_veqDefaultInit(RECEIVER(Both), veqInitCtrl *ctrl)
{
    BothData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Both_BeginInitializer_veqDefaultInit;
    /* Both calls no ancestor's initializer, so myMask would otherwise be unused and is marked to
       silence the warning. */
    VEQ_IgnoreWarning(myMask);
    _both = 200;
    lifecycleSay("init", "Both", _both);
}

VEQ_Scope void VEQLINK both_veqDestruct(RECEIVER(Both), octet doFree, veqDestructCtrl *ctrl)
{
    BothData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Both_BeginDestructor;
    lifecycleSay("destruct", "Both", _both);
    /* The mask is unused here too; Both_EndDestructor still follows the print. */
    VEQ_IgnoreWarning(myMask);
    Both_EndDestructor;
}

VEQ_Scope void VEQLINK other_veqDefaultInit(RECEIVER(Other), veqInitCtrl *ctrl)
{
    OtherData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Other_BeginInitializer_veqDefaultInit;
    /* Other, unlike Both, initialises VEQObject's part before its own. */
    Other_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _other = 300;
    lifecycleSay("init", "Other", _other);
}

VEQ_Scope void VEQLINK other_veqDestruct(RECEIVER(Other), octet doFree, veqDestructCtrl *ctrl)
{
    OtherData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Other_BeginDestructor;
    lifecycleSay("destruct", "Other", _other);
    Other_EndDestructor;
}

VEQ_Scope void VEQLINK joined_veqDefaultInit(RECEIVER(Joined), veqInitCtrl *ctrl)
{
    JoinedData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Joined_BeginInitializer_veqDefaultInit;
    /* Both first, then Other, so a Joined prints init Both 200, init Other 300 and init Joined 400
       in that order. */
    Joined_Init_Both_veqDefaultInit(veqSelf, ctrl);
    Joined_Init_Other_veqDefaultInit(veqSelf, ctrl);
    _joined = 400;
    lifecycleSay("init", "Joined", _joined);
}

VEQ_Scope void VEQLINK joined_veqDestruct(RECEIVER(Joined), octet doFree, veqDestructCtrl *ctrl)
{
    JoinedData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Joined_BeginDestructor;
    /* Joined's value 400 is reported first; the End macro then reaches Both's and Other's
       destructors. */
    lifecycleSay("destruct", "Joined", _joined);
    Joined_EndDestructor;
}
