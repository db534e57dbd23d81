// Calls through the C++ bindings and by name on a diamond (Derived: Side,
// Other; both under Base) and on one of its parents; the same calls as
// parents_main.c, and the same output.
#include "parents.xh"

#include <cstdio>

int main()
{
    Environment *ev = veqGetGlobalEnvironment();
    Derived *d = new Derived;
    Side *s = new Side;

    std::printf("get: %ld\n", d->get(ev, 1));
    d->put(ev, const_cast<char *>("directly"));
    lookup_put(d, ev, const_cast<char *>("by name"));
    d->reset(ev);

    std::printf("get: %ld\n", s->get(ev, 2));
    lookup_put(s, ev, const_cast<char *>("by name"));
    s->reset(ev);

    std::printf("Derived has %ld methods, Base %ld\n", _Derived->veqGetNumMethods(), _Base->veqGetNumMethods());
    delete d;
    delete s;
    return 0;
}
