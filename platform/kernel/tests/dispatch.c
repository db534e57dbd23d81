/* The classes of dispatch.idl: methods of every kind of argument and result,
   whose answers depend on every argument and on their order, and the
   values that the tests compare the plans kept with a class against. */
#define VEQ_Module_dispatch_Source
#include "dispatch.ih"

#include "dispatchapi.h"

VEQ_Scope char VEQLINK sig_letter(Signatures veqSelf, Environment *ev, long a, char c)
{
    /* With 5 and 'x' (120), the sum 155 is narrowed to char, so the byte depends on both
       arguments. */
    return (char)(a * 7 + c);
}

VEQ_Scope short VEQLINK sig_narrow(Signatures veqSelf, Environment *ev, short s, long a)
{
    /* With -1234 and 77 the result is -3779, which fits in a short. */
    return (short)(s * 3 - a);
}

VEQ_Scope boolean VEQLINK sig_test(Signatures veqSelf, Environment *ev, long a, double d)
{
    /* With 4 and 0.25 both conditions hold, so the answer is true. */
    return a > 3 && d < 0.5;
}

VEQ_Scope octet VEQLINK sig_byte(Signatures veqSelf, Environment *ev, octet o)
{
    /* 0xc3 ^ 0x5a gives 0x99. */
    return (octet)(o ^ 0x5a);
}

VEQ_Scope long VEQLINK sig_seven(Signatures veqSelf, Environment *ev, long a, long b, long c, long d, long e,
                                 long f, long g)
{
    long args[] = {a, b, c, d, e, f, g};
    /* Seeding with 17 and multiplying by 31 at each step makes the result depend on the order of
       the arguments. Because the arithmetic is unsigned, overflow simply wraps. */
    unsigned long sum = 17;
    for (int i = 0; i < 7; ++i)
        sum = sum * 31 + (unsigned long)args[i];
    return (long)sum;
}

VEQ_Scope float VEQLINK sig_single(Signatures veqSelf, Environment *ev, float x, double y, float z)
{
    /* With 1.25, 3.5 and -0.75 the result is 2.5 + 3.5 + 0.75 = 6.75. */
    return x * 2.0f + (float)y - z;
}

VEQ_Scope double VEQLINK sig_mixed(Signatures veqSelf, Environment *ev, double a, float b, long c, double d,
                                   float e, double f, float g, double h, float i, double j)
{
    double args[] = {a, b, (double)c, d, e, f, g, h, i, j};
    double sum = 0.5;
    /* Each argument ends up weighted by a different power of 1.5, so swapping any two changes the
       sum. */
    for (int k = 0; k < 10; ++k)
        sum = sum * 1.5 + args[k];
    return sum;
}

VEQ_Scope string VEQLINK sig_text(Signatures veqSelf, Environment *ev, string s, long skip)
{
    /* The result is a pointer into s, not a copy; "dispatched" with skip 3 gives "patched". */
    return s + skip;
}

VEQ_Scope any VEQLINK sig_wrap(Signatures veqSelf, Environment *ev, long n)
{
    any a;
    /* Both fields are numbers made from n, for example 21 gives 336 and 43. They are only compared
       as bytes. */
    a._type = (TypeCode)(n * 16);
    a._value = (void *)(n * 2 + 1);
    return a;
}

VEQ_Scope Signatures_Box VEQLINK sig_boxed(Signatures veqSelf, Environment *ev, long n, double scale)
{
    Signatures_Box b;
    b.a = n;
    /* With 12 and 2.5 the fields are 12, 30 (truncated) and -12. */
    b.b = (long)(n * scale);
    b.c = -n;
    return b;
}

VEQ_Scope Signatures_Longs VEQLINK sig_list(Signatures veqSelf, Environment *ev, long n)
{
    Signatures_Longs s;
    /* The buffer is a number, not storage; 9 gives maximum 9, length 8 and buffer 72. */
    s._maximum = (unsigned long)n;
    s._length = (unsigned long)(n - 1);
    s._buffer = (long *)(n * 8);
    return s;
}

VEQ_Scope Signatures_Pair VEQLINK sig_twin(Signatures veqSelf, Environment *ev, double x, float y)
{
    Signatures_Pair p;
    p.x = x * 2;
    p.y = y;
    return p;
}

VEQ_Scope void VEQLINK sig_note(Signatures veqSelf, Environment *ev, long n)
{
    SignaturesData *veqThis = SignaturesGetData(veqSelf);
    /* The value is kept in the object's own data. sig_noted reads it back and sig_peek adds one. */
    _last = n;
}

VEQ_Scope long VEQLINK sig_noted(Signatures veqSelf, Environment *ev)
{
    SignaturesData *veqThis = SignaturesGetData(veqSelf);
    return _last;
}

VEQ_Scope long VEQLINK sig_peek(Signatures veqSelf, Environment *ev)
{
    SignaturesData *veqThis = SignaturesGetData(veqSelf);
    return _last + 1;
}

VEQ_Scope void VEQLINK sig_withNote(Signatures veqSelf, Environment *ev, veqInitCtrl *ctrl, long n)
{
    SignaturesData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    Signatures_BeginInitializer_withNote;
    /* The macro works on the locals above. The parent's default initializer runs before _last is
       set. */
    Signatures_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    _last = n;
}

VEQ_Scope long VEQLINK plan_count(Planned veqSelf)
{
    PlannedData *veqThis = PlannedGetData(veqSelf);
    return _total;
}

VEQ_Scope long VEQLINK plan_add(Planned veqSelf, long n)
{
    PlannedData *veqThis = PlannedGetData(veqSelf);
    /* The running total is kept per object and returned after each addition. */
    _total += n;
    return _total;
}

VEQ_Scope long VEQLINK plan_plain(Planned veqSelf, long n)
{
    return n;
}

VEQAny *signaturesClass(void)
{
    return SignaturesNewClass(Signatures_MajorVersion, Signatures_MinorVersion);
}

VEQAny *redispatchedClass(void)
{
    return RedispatchedNewClass(Redispatched_MajorVersion, Redispatched_MinorVersion);
}

VEQAny *plannedClass(void)
{
    return PlannedNewClass(Planned_MajorVersion, Planned_MinorVersion);
}

VEQAny *roundClass(void)
{
    return Shapes_RoundNewClass(Shapes_Round_MajorVersion, Shapes_Round_MinorVersion);
}

/* This is the address the test expects veqGetMethodPlan to give for "add". */
const void *plannedRowPlan(void)
{
    return (const void *)plan_add_veqApplyStubValue;
}

uintptr_t plannedInlineValue(void)
{
    /* The test expects the kernel to keep a copy of this value's bytes as the plan for "count". */
    return (uintptr_t)plan_count_veqApplyStubValue;
}
