// Client code of rhombus.idl's C++ binding. Built as it stands and run, it
// exits 0 when every class the object is seen as starts at the object's
// own address; with CALLS it only compiles every call the class offers;
// with LATER_PARENT it holds a conversion that must not compile.
#include "rhombus.xh"

#if defined(CALLS)
long callEverything(Nadir *d, Environment *ev)
{
    char word[] = "x", format[] = "%d";
    d->sink(ev);
    d->goWest(ev);
    long n = d->f(ev);
    d->top(ev, 1);
    d->_set_width(ev, 2);
    n += d->_get_width(ev);
    n += d->measure(ev, word);
    d->note(ev, format, 3);
    d->veqAs_East()->top(ev, 4);
    n += d->veqGetClass() != 0;
    return n;
}
#elif defined(LATER_PARENT)
East *later(Nadir *d)
{
    return d;
}
#else
int main()
{
    // No object is made: the wrapper classes hold no data, so any storage
    // shows where each view of an object starts.
    alignas(16) static unsigned char storage[64];
    Nadir *d = reinterpret_cast<Nadir *>(storage);
    const void *self = d;
    Apex *a = d;
    VEQObject *o = d;
    int faults = 0;
    faults += static_cast<void *>(static_cast<West *>(d)) != self;
    faults += static_cast<void *>(static_cast<Apex *>(d)) != self;
    faults += static_cast<void *>(static_cast<VEQObject *>(d)) != self;
    faults += static_cast<void *>(a) != self;
    faults += static_cast<void *>(o) != self;
    faults += static_cast<void *>(d->veqAs_East()) != self;
    faults += static_cast<void *>(static_cast<Apex *>(d->veqAs_East())) != self;
    return faults;
}
#endif
