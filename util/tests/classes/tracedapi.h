// What the traced fixture (traced.cpp) keeps of the arguments its method
// `all` received, for the probe to compare with what it passed.
#ifndef VEQU_TESTS_TRACEDAPI_H
#define VEQU_TESTS_TRACEDAPI_H

#include "traced.xh"

struct AllArguments {
    short s;
    long l;
    unsigned short us;
    unsigned long ul;
    float f;
    double d;
    boolean b;
    char c;
    octet o;
    any *a;
    TypeCode tc;
    Counter *peer;
    Counter_Pair *p;
    Counter_Choice *ch;
    Counter_Color color;
    Counter_Level level;
    string text;
    Counter_Longs *numbers;
    long *triple;
    void *where;
    veqId id;
    long *got;
    string *changed;
};

extern AllArguments allReceived;

#endif
