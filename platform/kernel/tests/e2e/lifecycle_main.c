/* Creates and frees an object of each diamond and of the class under an
   all-abstract parent, showing every part's data in between; then makes and
   frees many of them quietly (the leak checkers watch). */
#include "lifecycle.h"
#include "lifecycle_say.h"

#include <stdio.h>

int main(void)
{
    Environment *ev = veqGetGlobalEnvironment();
    Bottom b;
    PBottom p;
    Joined j;
    long i;

    printf("-- Bottom\n");
    b = BottomNew();
    printf("top %ld left %ld right %ld bottom %ld\n", Bottom__get_top(b, ev), Bottom__get_left(b, ev),
           Bottom__get_right(b, ev), Bottom__get_bottom(b, ev));
    _veqFree(b);

    printf("-- PBottom\n");
    p = PBottomNew();
    printf("ptop %ld pleft %ld pright %ld pbottom %ld\n", PBottom__get_ptop(p, ev), PBottom__get_pleft(p, ev),
           PBottom__get_pright(p, ev), PBottom__get_pbottom(p, ev));
    _veqFree(p);

    printf("-- Joined\n");
    j = JoinedNew();
    printf("a %ld b %ld both %ld other %ld joined %ld\n", Joined__get_a(j, ev), Joined__get_b(j, ev),
           Joined__get_both(j, ev), Joined__get_other(j, ev), Joined__get_joined(j, ev));
    _veqFree(j);

    lifecycleQuiet = 1;
    for (i = 0; i < 2000; ++i) {
        b = BottomNew();
        p = PBottomNew();
        j = JoinedNew();
        _veqFree(j);
        _veqFree(p);
        _veqFree(b);
    }
    lifecycleQuiet = 0;
    printf("-- made and freed %ld of each\n", i);
    return 0;
}
