/* Copies and assignments of copies.idl's objects through the C binding
   (with stars): the constructors of initializers, each form of copy
   initializer and assignment, an argument passed by copy, and the legacy
   initializer and uninitializer once per object. */
#include "copies.h"

#include <stdio.h>

/* Reads every field through Label's accessors, Point's x and y included, and prints them on one
   line with the object's class name. */
static void showLabel(const char *name, Label *l)
{
    Environment *ev = veqGetGlobalEnvironment();
    printf("%s: %s x %ld y %ld text %s copies %ld\n", name, VEQObject_veqGetClassName(l), Label__get_x(l, ev),
           Label__get_y(l, ev), Label__get_text(l, ev), Label__get_copies(l, ev));
}

static void showStamp(const char *name, Stamp *s)
{
    /* Prints Label's view of the Stamp first, then the serial that only Stamp has. */
    showLabel(name, s);
    printf("%s: serial %ld\n", name, Stamp__get_serial(s, veqGetGlobalEnvironment()));
}

int main(void)
{
    Environment *ev = veqGetGlobalEnvironment();
    Point *p;
    Label *l, *c, *d;
    Stamp *s, *t, *u;
    Board *b;
    Old *o;
    Older *q;

    printf("-- initializers with arguments\n");
    p = PointNew_withXY(ev, 3, 4);
    printf("p: x %ld y %ld\n", Point__get_x(p, ev), Point__get_y(p, ev));
    l = LabelNew_withText(ev, "north", 7);
    showLabel("l", l);

    printf("-- copy initializers and assignments\n");
    /* The object gets storage but no initializer runs, so the copy initializer that follows is its
       only one; c ends with l's text and copies 1. */
    c = _veqNewNoInit(_Label);
    _veqDefaultCopyInit(c, 0, l);
    showLabel("c", c);
    d = LabelNew();
    /* Prints 1 when the assignment answers d itself. */
    printf("assignment answers the object: %d\n", _veqDefaultAssign(d, 0, c) == d);
    showLabel("d", d);
    _veqDefaultConstAssign(d, 0, l);
    showLabel("d", d);
    _veqDefaultVAssign(d, 0, p);
    showLabel("d", d);
    _veqDefaultConstVAssign(d, 0, c);
    showLabel("d", d);

    printf("-- through a class without its own\n");
    s = StampNew();
    Stamp__set_serial(s, ev, 5);
    Stamp__set_text(s, ev, "stamped");
    t = _veqNewNoInit(_Stamp);
    _veqDefaultConstCopyInit(t, 0, s);
    showStamp("t", t);
    u = _veqNewNoInit(_Stamp);
    _veqDefaultVCopyInit(u, 0, t);
    showStamp("u", u);
    _veqDefaultConstVCopyInit(u, 0, l);
    showStamp("u", u);
    /* p is only a Point, so u's text and copies stay as the previous copy left them. */
    _veqDefaultAssign(u, 0, p);
    showStamp("u", u);

    printf("-- passed by copy\n");
    b = BoardNew();
    /* Board_pin gets a copy: it answers 99 + 4 = 103 for p and 99 + 8 = 107 for l, while the print
       after it still shows x 3 and x 7. */
    printf("pin: %ld\n", Board_pin(b, ev, p));
    printf("pin: %ld\n", Board_pin(b, ev, l));
    printf("p: x %ld, l: x %ld\n", Point__get_x(p, ev), Label__get_x(l, ev));

    printf("-- legacy\n");
    o = OldNew();
    q = OlderNew();
    /* Freeing each legacy object runs its legacy uninitializer once. */
    _veqFree(o);
    _veqFree(q);

    _veqFree(p);
    _veqFree(l);
    _veqFree(c);
    _veqFree(d);
    _veqFree(s);
    _veqFree(t);
    _veqFree(u);
    _veqFree(b);
    return 0;
}
