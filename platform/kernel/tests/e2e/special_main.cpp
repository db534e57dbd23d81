// Holder's special methods, written in the emitter's fixture, run through
// the C++ binding: each stores its own mark in the object's size.
#include "special.xh"

#include <cstdio>

namespace {

// Holder's part as its implementation declares it.
struct HolderPart {
    long size;
    char *name;
};

long sizeOf(Holder *h)
{
    return static_cast<HolderPart *>(veqDataResolve(h, HolderCClassData.instanceDataToken))->size;
}

} // namespace

int main()
{
    Environment *ev = veqGetGlobalEnvironment();
    Holder *a = new Holder;
    Holder *b = new Holder(ev, 5);
    Holder *c = new Holder(b);
    std::printf("made %ld, with a size %ld, copied %ld\n", sizeOf(a), sizeOf(b), sizeOf(c));

    *c = *b;
    std::printf("assigned %ld\n", sizeOf(c));
    c->veqDefaultConstAssign(nullptr, b);
    std::printf("const assigned %ld\n", sizeOf(c));
    c->veqDefaultConstCopyInit(nullptr, a);
    std::printf("const copied %ld\n", sizeOf(c));
    c->veqDefaultVCopyInit(nullptr, b);
    std::printf("copied by the kernel %ld\n", sizeOf(c));

    delete a;
    delete b;
    delete c;
    return 0;
}
