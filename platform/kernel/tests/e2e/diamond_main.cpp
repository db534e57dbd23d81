// Sets the attributes of every level of a diamond and reads them back, with
// objects made by new and released by delete.
#include "diamond.xh"

#include <cstdio>

int main()
{
    Environment *ev = veqGetGlobalEnvironment();
    Bottom *b = new Bottom;
    Right *r = new Right;
    Top *t = new Top;
    Left *l = new Left;

    b->_set_top(ev, 1);
    b->_set_left(ev, 2);
    b->_set_right(ev, 3);
    b->_set_label(ev, const_cast<char *>("south"));
    b->_set_bottom(ev, 4);
    b->_set_weight(ev, 2.5);
    r->_set_top(ev, 10);
    r->_set_right(ev, 30);
    r->_set_label(ev, const_cast<char *>("east"));

    std::printf("%s: top %ld left %ld right %ld label %s bottom %ld weight %.1f\n", b->veqGetClassName(),
                b->_get_top(ev), b->_get_left(ev), b->_get_right(ev), b->_get_label(ev), b->_get_bottom(ev),
                b->_get_weight(ev));
    std::printf("%s: top %ld right %ld label %s\n", r->veqGetClassName(), r->_get_top(ev), r->_get_right(ev),
                r->_get_label(ev));
    std::printf("sizes: Top %ld Left %ld Right %ld Bottom %ld\n", t->veqGetSize(), l->veqGetSize(),
                r->veqGetSize(), b->veqGetSize());
    std::printf("Bottom is a Left %d, a Right %d, a Top %d; Right is a Left %d\n", b->veqIsA(_Left),
                b->veqIsA(_Right), b->veqIsA(_Top), r->veqIsA(_Left));

    // Addresses kept as numbers: the objects are gone, only the kernel's
    // registry is asked about them.
    void *volatile gone[] = {b, r};
    delete b;
    delete r;
    delete t;
    delete l;
    std::printf("freed: %d %d\n", veqIsObj(gone[0]), veqIsObj(gone[1]));
    return 0;
}
