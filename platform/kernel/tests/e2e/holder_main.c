/* Fills a Holder and a Peeker (which is one) and reads their data back
   through their own methods and through the public and protected parts. */
#include "holder.h"

int main(void)
{
    Environment *ev = veqGetGlobalEnvironment();
    Holder h = HolderNew();
    Peeker p = PeekerNew();

    Holder_fill(h, ev, 10);
    Peeker_fill(p, ev, 20);
    Holder_show(h, ev);
    Peeker_show(p, ev);
    Peeker_peek(p, ev, h);
    Peeker_peek(p, ev, p);

    _veqFree(h);
    _veqFree(p);
    return 0;
}
