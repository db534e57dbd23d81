/* Sets the attributes of every level of a diamond and reads them back; the
   same source serves bindings for strict IDL and with stars. */
#include "diamond.h"

#include <stdio.h>

#ifdef VEQ_STRICT_IDL
/* For strict IDL an object reference is the type itself; with stars it is a pointer to it, so
   REF(Bottom) is either Bottom or Bottom *. */
#define REF(T) T
#else
#define REF(T) T *
#endif

int main(void)
{
    Environment *ev = veqGetGlobalEnvironment();
    REF(Bottom) b = BottomNew();
    REF(Right) r = RightNew();
    REF(Top) t = TopNew();
    REF(Left) l = LeftNew();

    /* Setters named after Bottom reach attributes introduced at each level of the diamond, Top's
       included. */
    Bottom__set_top(b, ev, 1);
    Bottom__set_left(b, ev, 2);
    Bottom__set_right(b, ev, 3);
    Bottom__set_label(b, ev, "south");
    Bottom__set_bottom(b, ev, 4);
    Bottom__set_weight(b, ev, 2.5);
    Right__set_top(r, ev, 10);
    Right__set_right(r, ev, 30);
    Right__set_label(r, ev, "east");

    /* Getters of each ancestor class read the same Bottom, so each value comes back through the
       class that introduced it. */
    printf("%s: top %ld left %ld right %ld label %s bottom %ld weight %.1f\n", VEQObject_veqGetClassName(b),
           Top__get_top(b, ev), Left__get_left(b, ev), Right__get_right(b, ev), Right__get_label(b, ev),
           Bottom__get_bottom(b, ev), Bottom__get_weight(b, ev));
    printf("%s: top %ld right %ld label %s\n", VEQObject_veqGetClassName(r), Top__get_top(r, ev),
           Right__get_right(r, ev), Right__get_label(r, ev));
    printf("sizes: Top %ld Left %ld Right %ld Bottom %ld\n", _veqGetSize(t), _veqGetSize(l),
           _veqGetSize(r), _veqGetSize(b));
    printf("Bottom is a Left %d, a Right %d, a Top %d; Right is a Left %d\n", _veqIsA(b, _Left),
           _veqIsA(b, _Right), _veqIsA(b, _Top), _veqIsA(r, _Left));

    _veqFree(b);
    _veqFree(r);
    _veqFree(t);
    _veqFree(l);
    /* Asks the kernel's veqIsObj about the addresses b and r held before they were freed. */
    printf("freed: %d %d\n", veqIsObj(b), veqIsObj(r));
    return 0;
}
