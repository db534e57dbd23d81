/* A Quicker made, copied and freed: each part once, in order. */
#include "fast.h"

#include <stdio.h>

int main(void)
{
    Environment *ev = veqGetGlobalEnvironment();
    Quicker q = QuickerNew();
    Quicker copy = _veqNewNoInit(_Quicker);

    _veqDefaultCopyInit(copy, 0, q);
    printf("speed %ld boost %ld\n", Quicker__get_speed(copy, ev), Quicker__get_boost(copy, ev));
    _veqFree(q);
    _veqFree(copy);
    return 0;
}
