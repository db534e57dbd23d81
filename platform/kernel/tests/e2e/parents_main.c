/* Calls through the bindings' macros and by name on a diamond
   (Derived: Side, Other; both under Base) and on one of its parents. */
#include "parents.h"

#include <stdio.h>

int main(void)
{
    Environment *ev = veqGetGlobalEnvironment();
    Derived d = DerivedNew();
    Side s = SideNew();

    printf("get: %ld\n", Derived_get(d, ev, 1));
    Derived_put(d, ev, "directly");
    lookup_put(d, ev, "by name");
    Derived_reset(d, ev);

    printf("get: %ld\n", Side_get(s, ev, 2));
    lookup_put(s, ev, "by name");
    Side_reset(s, ev);

    printf("Derived has %ld methods, Base %ld\n", _veqGetNumMethods(_Derived), _veqGetNumMethods(_Base));
    _veqFree(d);
    _veqFree(s);
    return 0;
}
