// Runs the traced fixture in a process of its own, so that each run builds
// its classes under the VEQM_TRACED it was given and opens the repository
// that VEQIR names. The first argument picks the calls; what the trace
// prints and what the probe notes go to standard output.
#include "tracedapi.h"

#include "veqdesc.xh"
#include "veqtc.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

Environment ev{};

template <class T>
T *make(VEQClass *cls) {
    return static_cast<T *>(cls->veqNew());
}

Counter *counter() { return make<Counter>(CounterNewClass(Counter_MajorVersion, Counter_MinorVersion)); }

void note(const char *format, const char *text) {
    std::fflush(stdout);
    std::printf(format, text);
    std::fflush(stdout);
}

// The classes named for the setting, each asked whether it is traced and
// called once.
void settings() {
    struct Named {
        const char *name;
        VEQClass *(*make)();
    };
    const Named classes[] = {
        {"Counter", [] { return static_cast<VEQClass *>(CounterNewClass(Counter_MajorVersion, Counter_MinorVersion)); }},
        {"Alpha", [] { return static_cast<VEQClass *>(AlphaNewClass(Alpha_MajorVersion, Alpha_MinorVersion)); }},
        {"Beta", [] { return static_cast<VEQClass *>(BetaNewClass(Beta_MajorVersion, Beta_MinorVersion)); }},
        {"Bet", [] { return static_cast<VEQClass *>(BetNewClass(Bet_MajorVersion, Bet_MinorVersion)); }},
        {"Gamma", [] { return static_cast<VEQClass *>(GammaNewClass(Gamma_MajorVersion, Gamma_MinorVersion)); }},
    };
    for (const Named &named : classes) {
        VEQClass *cls = named.make();
        note("%s", static_cast<VEQMTraced *>(cls)->_get_veqmTraceIsOn(&ev) ? "traced " : "untraced ");
        note("%s\n", named.name);
        Counter *c = make<Counter>(cls);
        c->add(&ev, 1);
        c->veqFree();
    }
}

void example() {
    Counter *c = counter();
    c->add(&ev, 1);
    c->add(&ev, 5);
    c->veqFree();
}

// One argument of each kind; the method must receive each unchanged.
void kinds() {
    Counter *c = counter();
    Counter *peer = counter();
    long value = 17;
    any a{TC_long, &value};
    Counter_Pair pair{3, 4};
    // The bytes after the discriminator are not part of it.
    Counter_Choice choice;
    std::memset(&choice, 0xff, sizeof choice);
    choice._d = 2;
    choice._u.ratio = 0.25;
    long buffer[2] = {10, 20};
    Counter_Longs numbers{2, 2, buffer};
    Counter_Triple triple{7, 8, 9};
    char text[] = "text";
    veqId id = veqIdFromString("someId");
    long got = 0;
    string changed = const_cast<char *>("before");
    c->all(&ev, -3, -123456789012L, 65535, 4000000000UL, 2.5f, -0.125, TRUE, 'x', 200, &a, TC_string, peer, &pair,
           &choice, Counter_green, Counter_high, text, &numbers, triple, &value, id, &got, &changed);
    const AllArguments &r = allReceived;
    const bool same = r.s == -3 && r.l == -123456789012L && r.us == 65535 && r.ul == 4000000000UL && r.f == 2.5f &&
                      r.d == -0.125 && r.b == TRUE && r.c == 'x' && r.o == 200 && r.a == &a && r.tc == TC_string &&
                      r.peer == peer && r.p == &pair && r.ch == &choice && r.color == Counter_green &&
                      r.level == Counter_high && r.text == text && r.numbers == &numbers && r.triple == triple &&
                      r.where == &value && r.id == id && r.got == &got && r.changed == &changed;
    note("%s\n", same ? "received unchanged" : "received changed");
    note("%s\n", got == 42 && std::strcmp(changed, "after") == 0 ? "out and inout set" : "out or inout lost");
    VEQFree(id);
    peer->veqFree();
    c->veqFree();
}

void results() {
    Counter *c = counter();
    c->half(&ev, 5.0f);
    c->twice(&ev, 1.25);
    c->negate(&ev, 7);
    c->isEven(&ev, 4);
    c->isEven(&ev, 3);
    c->initial(&ev, const_cast<char *>("quiet"));
    c->initial(&ev, const_cast<char *>(""));
    c->lowByte(&ev, 255);
    c->greeting(&ev);
    c->me(&ev, FALSE);
    c->me(&ev, TRUE);
    c->colorOf(&ev, 3);
    c->colorOf(&ev, 0);
    c->colorOf(&ev, 99);
    c->levelOf(&ev, 0);
    c->levelOf(&ev, 2);
    c->pairOf(&ev, 1, 2);
    c->choiceOf(&ev, 2);
    c->numbersOf(&ev, 3);
    c->veqFree();
}

void nested() {
    Counter *c = counter();
    c->outer(&ev, 2);
    c->veqFree();
}

// The trace turned off inside a traced call, then on again.
void quiet() {
    Counter *c = counter();
    c->quiet(&ev);
    static_cast<VEQMTraced *>(c->veqGetClass())->_set_veqmTraceIsOn(&ev, TRUE);
    c->add(&ev, 1);
    c->veqFree();
}

void destroy() { counter()->destroy(&ev); }

// A description of a traced object's method asked for outside any traced
// call: finding it must call nothing on the object that the trace prints.
void described() {
    Counter *c = counter();
    VEQDesc *description = static_cast<VEQDesc *>(VEQDescNewClass(VEQDesc_MajorVersion, VEQDesc_MinorVersion)->veqNew());
    long count = -1;
    note("%s\n", description->vequtSetVeqDesc(c, const_cast<char *>("add")) == 0 &&
                         description->vequtGetNumArgs(&count) == 0 && count == 1
                     ? "described"
                     : "not described");
    description->veqFree();
    c->veqFree();
}

// Two threads' traced calls, nested, each on an object of its own; then
// one more call of this thread.
void threads() {
    Counter *c = counter();
    auto calls = [] {
        Counter *own = counter();
        Environment local{};
        for (int i = 0; i < 100; ++i)
            own->outer(&local, 1);
        own->veqFree();
    };
    std::thread first(calls), second(calls);
    first.join();
    second.join();
    c->add(&ev, 0);
    c->veqFree();
}

} // namespace

int main(int argc, char **argv) {
    const struct {
        const char *name;
        void (*run)();
    } scenarios[] = {{"settings", settings}, {"example", example}, {"kinds", kinds},     {"results", results},
                     {"nested", nested},     {"quiet", quiet},     {"destroy", destroy}, {"threads", threads},
                     {"described", described}};
    for (const auto &scenario : scenarios)
        if (argc > 1 && std::strcmp(argv[1], scenario.name) == 0) {
            scenario.run();
            std::fflush(stdout);
            return 0;
        }
    std::fprintf(stderr, "usage: %s settings|example|kinds|results|nested|quiet|destroy|threads|described\n", argv[0]);
    return 2;
}
