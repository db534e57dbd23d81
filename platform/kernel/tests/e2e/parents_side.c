/* Side overrides get and calls its parent's. */
#define Side_Class_Source
#include "parents.ih"

#include <stdio.h>

VEQ_Scope long VEQLINK side_get(Side veqSelf, Environment *ev, long n)
{
    printf("Side::get %ld\n", n);
    return parent_get(veqSelf, ev, n) + 10;
}
