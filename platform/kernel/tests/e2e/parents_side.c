/* Side overrides get and calls its parent's (C or C++ bindings). */
#define Side_Class_Source
#include "parents_impl.h"

VEQ_Scope long VEQLINK side_get(RECEIVER(Side), Environment *ev, long n)
{
    printf("Side::get %ld\n", n);
    return parent_get(veqSelf, ev, n) + 10;
}
