// Counter in C++: methods that take and answer the kinds the trace
// decodes, one that calls another on the same object, one that turns the
// trace of its class off and one that frees its object.
#define VEQ_Module_traced_Source
#include "traced.xih"

#include "tracedapi.h"

#include <cstring>

// Overwritten by each call of all, so it holds only the latest call's arguments.
AllArguments allReceived;

VEQ_Scope long VEQLINK counter_add(Counter *veqSelf, Environment *ev, long n)
{
    CounterData *veqThis = CounterGetData(veqSelf);
    // Accumulates in the instance data and answers the new count: add(3) then add(4) gives 7.
    veqThis->count += n;
    return veqThis->count;
}

VEQ_Scope void VEQLINK counter_all(Counter *veqSelf, Environment *ev, short s, long l, unsigned short us,
                                   unsigned long ul, float f, double d, boolean b, char c, octet o, any *a,
                                   TypeCode tc, Counter *peer, Counter_Pair *p, Counter_Choice *ch,
                                   Counter_Color color, Counter_Level level, string text, Counter_Longs *numbers,
                                   Counter_Triple triple, void *where, veqId id, long *got, string *changed)
{
    // Pointers are stored as given, not what they point to; the writes to got and changed come
    // after, so the probe can check that both out arguments reach the caller.
    allReceived = {s, l, us, ul, f, d, b, c, o, a, tc, peer, p, ch, color, level, text, numbers, triple, where, id,
                   got, changed};
    *got = 42;
    *changed = const_cast<char *>("after");
}

VEQ_Scope float VEQLINK counter_half(Counter *veqSelf, Environment *ev, float x)
{
    return x / 2;
}

VEQ_Scope double VEQLINK counter_twice(Counter *veqSelf, Environment *ev, double x)
{
    return 2 * x;
}

VEQ_Scope short VEQLINK counter_negate(Counter *veqSelf, Environment *ev, short s)
{
    return static_cast<short>(-s);
}

VEQ_Scope boolean VEQLINK counter_isEven(Counter *veqSelf, Environment *ev, long n)
{
    // True for negative even numbers as well: -4 % 2 is 0, while -3 % 2 is -1.
    return n % 2 == 0;
}

VEQ_Scope char VEQLINK counter_initial(Counter *veqSelf, Environment *ev, string text)
{
    // The text must not be null; for an empty text the answer is the terminator.
    return text[0];
}

VEQ_Scope octet VEQLINK counter_lowByte(Counter *veqSelf, Environment *ev, octet o)
{
    return o;
}

VEQ_Scope string VEQLINK counter_greeting(Counter *veqSelf, Environment *ev)
{
    return const_cast<char *>("hello");
}

VEQ_Scope Counter *VEQLINK counter_me(Counter *veqSelf, Environment *ev, boolean nobody)
{
    return nobody ? nullptr : veqSelf;
}

VEQ_Scope Counter_Color VEQLINK counter_colorOf(Counter *veqSelf, Environment *ev, unsigned long n)
{
    // Answers n unchanged as the colour; levelOf does the same for the level.
    return n;
}

VEQ_Scope Counter_Level VEQLINK counter_levelOf(Counter *veqSelf, Environment *ev, unsigned long n)
{
    return n;
}

VEQ_Scope Counter_Pair VEQLINK counter_pairOf(Counter *veqSelf, Environment *ev, long first, long second)
{
    return {first, second};
}

VEQ_Scope Counter_Choice VEQLINK counter_choiceOf(Counter *veqSelf, Environment *ev, short d)
{
    // The bytes after the discriminator are not part of it.
    Counter_Choice choice;
    // The filler stays in every byte the chosen branch does not write.
    std::memset(&choice, 0xff, sizeof choice);
    choice._d = d;
    // A discriminator of 2 selects ratio 0.5; any other value selects count 7.
    if (d == 2)
        choice._u.ratio = 0.5;
    else
        choice._u.count = 7;
    return choice;
}

VEQ_Scope Counter_Longs VEQLINK counter_numbersOf(Counter *veqSelf, Environment *ev, long length)
{
    // Static so the buffer stays valid after the call; every call shares it, and the length is
    // taken as asked, with the maximum always 8.
    static long numbers[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    return {8, static_cast<unsigned long>(length), numbers};
}

VEQ_Scope long VEQLINK counter_outer(Counter *veqSelf, Environment *ev, long n)
{
    // Calls add through the object, so a trace sees a nested call: with a count of 2, outer(5)
    // gives 7.
    return veqSelf->add(ev, n);
}

VEQ_Scope void VEQLINK counter_quiet(Counter *veqSelf, Environment *ev)
{
    // The switch belongs to the class, so tracing stops for every object of it, not only this one.
    static_cast<VEQMTraced *>(veqSelf->veqGetClass())->_set_veqmTraceIsOn(ev, FALSE);
}

VEQ_Scope void VEQLINK counter_destroy(Counter *veqSelf, Environment *ev)
{
    // Frees the object the call runs on; nothing may use veqSelf afterwards.
    veqSelf->veqFree();
}
