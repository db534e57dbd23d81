// The same objects as lifecycle_main.c, made by new and released by delete
// through the C++ bindings: the same output.
#include "lifecycle.xh"
#include "lifecycle_say.h"

#include <cstdio>

// Each object is made with new and released with delete, so the bindings run every part's
// initialiser and destructor, and each lifecycleSay line falls between the header printed before
// the object and the values printed after.
int main()
{
    Environment *ev = veqGetGlobalEnvironment();

    std::printf("-- Bottom\n");
    Bottom *b = new Bottom;
    std::printf("top %ld left %ld right %ld bottom %ld\n", b->_get_top(ev), b->_get_left(ev), b->_get_right(ev),
                b->_get_bottom(ev));
    delete b;

    std::printf("-- PBottom\n");
    PBottom *p = new PBottom;
    std::printf("ptop %ld pleft %ld pright %ld pbottom %ld\n", p->_get_ptop(ev), p->_get_pleft(ev),
                p->_get_pright(ev), p->_get_pbottom(ev));
    delete p;

    std::printf("-- Joined\n");
    Joined *j = new Joined;
    std::printf("a %ld b %ld both %ld other %ld joined %ld\n", j->_get_a(ev), j->_get_b(ev), j->_get_both(ev),
                j->_get_other(ev), j->_get_joined(ev));
    delete j;

    // Quiet stops the per-part lines during the 2000 rounds; it is cleared afterwards so that
    // later output speaks again.
    lifecycleQuiet = 1;
    // i lives outside the loop so its final value, 2000, can be printed after it.
    long i;
    for (i = 0; i < 2000; ++i) {
        b = new Bottom;
        p = new PBottom;
        j = new Joined;
        // Objects are deleted in the reverse order of their making.
        delete j;
        delete p;
        delete b;
    }
    lifecycleQuiet = 0;
    std::printf("-- made and freed %ld of each\n", i);
    return 0;
}
