// The same copies and assignments as copies_main.c through the C++ binding
// (the classes implemented in C): constructors of initializers, the copy
// constructor, operator= and the other forms; the same output.
#include "copies.xh"

#include <cstdio>

namespace {

void showLabel(const char *name, Label *l)
{
    Environment *ev = veqGetGlobalEnvironment();
    std::printf("%s: %s x %ld y %ld text %s copies %ld\n", name, l->veqGetClassName(), l->_get_x(ev),
                l->_get_y(ev), l->_get_text(ev), l->_get_copies(ev));
}

void showStamp(const char *name, Stamp *s)
{
    showLabel(name, s);
    std::printf("%s: serial %ld\n", name, s->_get_serial(veqGetGlobalEnvironment()));
}

// Answers storage on which no constructor or initializer has run, so the caller must
// copy-initialise it before reading it.
template <class T>
T *uninitialised(VEQClass *cls)
{
    return static_cast<T *>(static_cast<void *>(cls->veqNewNoInit()));
}

// The binding's string parameters take char *, while literals are const in C++; the cast copies
// nothing, so the callee must not write through it.
char *text(const char *t)
{
    return const_cast<char *>(t);
}

} // namespace

int main()
{
    Environment *ev = veqGetGlobalEnvironment();

    std::printf("-- initializers with arguments\n");
    Point *p = new Point(ev, 3, 4);
    std::printf("p: x %ld y %ld\n", p->_get_x(ev), p->_get_y(ev));
    Label *l = new Label(ev, text("north"), 7);
    showLabel("l", l);

    std::printf("-- copy initializers and assignments\n");
    // The copy constructor from a Label pointer, giving c copies 1 as in the C test.
    Label *c = new Label(l);
    showLabel("c", c);
    Label *d = new Label;
    // operator= answers a reference; its address is compared with d.
    Label &assigned = (*d = *c);
    std::printf("assignment answers the object: %d\n", &assigned == d);
    showLabel("d", d);
    // nullptr takes the place where the C test passes 0 as the control argument.
    d->veqDefaultConstAssign(nullptr, l);
    showLabel("d", d);
    d->veqDefaultVAssign(nullptr, p);
    showLabel("d", d);
    d->veqDefaultConstVAssign(nullptr, c);
    showLabel("d", d);

    std::printf("-- through a class without its own\n");
    Stamp *s = new Stamp;
    s->_set_serial(ev, 5);
    s->_set_text(ev, text("stamped"));
    // As in the C test, the Stamp is made with no constructor and then copy-initialised
    // explicitly.
    Stamp *t = uninitialised<Stamp>(_Stamp);
    t->veqDefaultConstCopyInit(nullptr, s);
    showStamp("t", t);
    Stamp *u = uninitialised<Stamp>(_Stamp);
    u->veqDefaultVCopyInit(nullptr, t);
    showStamp("u", u);
    u->veqDefaultConstVCopyInit(nullptr, l);
    showStamp("u", u);
    u->veqDefaultAssign(nullptr, p);
    showStamp("u", u);

    std::printf("-- passed by copy\n");
    Board *b = new Board;
    // pin receives a copy, so the print after it shows p and l with x 3 and 7 unchanged.
    std::printf("pin: %ld\n", b->pin(ev, p));
    std::printf("pin: %ld\n", b->pin(ev, l));
    std::printf("p: x %ld, l: x %ld\n", p->_get_x(ev), l->_get_x(ev));

    std::printf("-- legacy\n");
    Old *o = new Old;
    Older *q = new Older;
    // delete runs each legacy object's uninitializer.
    delete o;
    delete q;

    delete p;
    delete l;
    delete c;
    delete d;
    delete s;
    delete t;
    delete u;
    delete b;
    return 0;
}
