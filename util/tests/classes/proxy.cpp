// Foo, NoteProxy and FooProxy in C++.
#define VEQ_Module_proxy_Source
#include "proxy.xih"

#include "proxyapi.h"

#include <cstdio>
#include <cstring>

long fooDestructs = 0;
std::string proxyNotes;

VEQ_Scope void VEQLINK foo_veqDestruct(Foo *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    FooData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Foo_BeginDestructor;
    (void)veqThis;
    ++fooDestructs;
    Foo_EndDestructor;
}

VEQ_Scope long VEQLINK foo_add(Foo *veqSelf, long a, long b)
{
    // The tag shows which object answered: with tag 2, add(3, 4) gives 7 + 2000 = 2007.
    return a + b + 1000 * FooGetData(veqSelf)->tag;
}

VEQ_Scope double VEQLINK foo_mix(Foo *veqSelf, double x, long n, float f)
{
    // With tag 0, mix(1.5, 2, 0.25) gives 3.0 + 0.25 = 3.25.
    return x * n + f + 1000.0 * FooGetData(veqSelf)->tag;
}

VEQ_Scope Foo_Box VEQLINK foo_scale(Foo *veqSelf, Foo_Box *b, long k)
{
    long tag = FooGetData(veqSelf)->tag;
    // With tag 1 and k 2, {1, 2, 3} becomes {3, 4, 2}.
    return Foo_Box{b->a * k + tag, b->b * k, b->c - tag};
}

VEQ_Scope string VEQLINK foo_name(Foo *)
{
    return const_cast<char *>("foo");
}

// Notes the method and, for add, its arguments as the list holds them:
// the receiver (which must be the proxy), then a and b.
VEQ_Scope boolean VEQLINK noteproxy_veqmProxyDispatch(NoteProxy *veqSelf, void *result, veqMethodData *md,
                                                      va_list ap)
{
    const char *name = veqStringFromId(md->id);
    proxyNotes += name;
    if (std::strcmp(name, "add") == 0) {
        va_list copy;
        // Read from a copy so the parent still gets the list from its start.
        va_copy(copy, ap);
        void *receiver = va_arg(copy, void *);
        long a = va_arg(copy, long);
        long b = va_arg(copy, long);
        va_end(copy);
        char text[64];
        // With the proxy as receiver the prefix is empty, so add(3, 4) is noted as "add 3 4".
        std::snprintf(text, sizeof text, "%s %ld %ld", receiver == veqSelf ? "" : " (not the proxy)", a, b);
        proxyNotes += text;
    }
    proxyNotes += ";";
    // After the note the call goes on to VEQMProxyForObject's dispatch, whose answer is returned.
    return NoteProxy_parent_VEQMProxyForObject_veqmProxyDispatch(veqSelf, result, md, ap);
}

VEQ_Scope string VEQLINK fooproxy_name(FooProxy *)
{
    return const_cast<char *>("proxy");
}
