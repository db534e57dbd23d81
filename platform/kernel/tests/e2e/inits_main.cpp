// The initializers of inits.idl through the C++ binding: Leaf's reaches
// Base's through Middle's override, Shadow's reaches Base's through its
// shadow; each constructor of an initializer runs it once.
#include "inits.xh"

#include <cstdio>

namespace {

long countOf(Base *b)
{
    return *static_cast<long *>(veqDataResolve(b, BaseCClassData.instanceDataToken));
}

} // namespace

int main()
{
    Environment *ev = veqGetGlobalEnvironment();

    std::printf("-- Leaf\n");
    Leaf *l = new Leaf;
    std::printf("count %ld\n", countOf(l));
    std::printf("-- Shadow\n");
    Shadow *s = new Shadow;
    std::printf("count %ld\n", countOf(s));
    Shadow *t = new Shadow(ev, 4);
    std::printf("count %ld\n", countOf(t));
    std::printf("-- Middle and Base\n");
    Middle *m = new Middle(ev, 2);
    std::printf("count %ld\n", countOf(m));
    Base *b = new Base(ev, 7);
    std::printf("count %ld\n", countOf(b));

    delete l;
    delete s;
    delete t;
    delete m;
    delete b;
    return 0;
}
