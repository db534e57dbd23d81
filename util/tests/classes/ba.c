/* The before/after fixtures in C: metaclasses that note each before and
   after call and read mix's arguments from the list they are given, the
   metaclasses that combine them, and Work, whose methods note themselves. */
#define VEQ_Module_ba_Source
#include "ba.ih"

#include "metaapi.h"

#include <stdio.h>
#include <string.h>

/* The shape of the dispatch procedure that claimerDispatch forwards to through dispatchNext. */
typedef boolean VEQLINK DispatchProc(VEQObject, veqToken *, veqId, va_list);

/* Every note is appended as "who what;" and the tests compare the whole text; snprintf cuts it at
   the array's end. */
char baNotes[1024];
/* What the Note1 and Note2 before methods answer; baReset sets both back to 1, which lets the call
   go on. */
boolean baAnswers[2] = {1, 1};
/* Room for eight readings of mix's arguments; readMix and work_mix stop adding at eight. */
char baMixSeen[8][256];
int baMixReads;
/* Not cleared by baReset: tests take the difference over the calls they make. */
long baClaimerCalls;

void baReset(void)
{
    baNotes[0] = '\0';
    baAnswers[0] = baAnswers[1] = 1;
    memset(baMixSeen, 0, sizeof baMixSeen);
    baMixReads = 0;
}

/* An empty who leaves out the space: note("", "add") appends "add;", note("Note1", "before add")
   appends "Note1 before add;". */
static void note(const char *who, const char *what)
{
    size_t used = strlen(baNotes);
    snprintf(baNotes + used, sizeof baNotes - used, "%s%s%s;", who, *who != '\0' ? " " : "", what);
}

/* The text after the last colon of the id's string, the whole string when it has no colon, or
   empty when the id gives no string. */
static const char *methodName(veqId id)
{
    const char *text = veqStringFromId(id);
    const char *colon = text != NULL ? strrchr(text, ':') : NULL;
    return colon != NULL ? colon + 1 : text != NULL ? text : "";
}

/* mix's arguments as one text, read from ap in their order. */
static void formatMix(char *text, size_t size, long a, double b, string c, double d, long e, void *f, double g,
                      long h, long i, double j, long k, double l, double m, double n, double o, double p,
                      double q, long r)
{
    /* The conversions follow the parameters in order, so %p gives the pointer the same text the
       test builds with snprintf. */
    snprintf(text, size, "%ld %g %s %g %ld %p %g %ld %ld %g %ld %g %g %g %g %g %g %ld", a, b, c, d, e, f, g, h, i,
             j, k, l, m, n, o, p, q, r);
}

/* Reads the receiver, then every argument of mix, as a before or after
   method must: from the list it was given. */
static void readMix(va_list ap)
{
    long a, e, h, i, k, r;
    double b, d, g, j, l, m, n, o, p, q;
    string c;
    void *f;
    /* Past eight readings the list is left unread. */
    if (baMixReads >= 8)
        return;
    (void)va_arg(ap, VEQObject);
    /* Each va_arg must name the type mix passes in that place; one wrong type misreads every value
       after it. */
    a = va_arg(ap, long);
    b = va_arg(ap, double);
    c = va_arg(ap, string);
    d = va_arg(ap, double);
    e = va_arg(ap, long);
    f = va_arg(ap, void *);
    g = va_arg(ap, double);
    h = va_arg(ap, long);
    i = va_arg(ap, long);
    j = va_arg(ap, double);
    k = va_arg(ap, long);
    l = va_arg(ap, double);
    m = va_arg(ap, double);
    n = va_arg(ap, double);
    o = va_arg(ap, double);
    p = va_arg(ap, double);
    q = va_arg(ap, double);
    r = va_arg(ap, long);
    formatMix(baMixSeen[baMixReads++], sizeof baMixSeen[0], a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r);
}

/* Answers the given value unchanged, and reads the argument list only for mix. */
static boolean before(const char *who, int answer, veqId id, va_list ap)
{
    char what[64];
    snprintf(what, sizeof what, "before %s", methodName(id));
    note(who, what);
    if (strcmp(methodName(id), "mix") == 0)
        readMix(ap);
    return answer;
}

static void after(const char *who, veqId id, va_list ap)
{
    char what[64];
    snprintf(what, sizeof what, "after %s", methodName(id));
    note(who, what);
    if (strcmp(methodName(id), "mix") == 0)
        readMix(ap);
}

VEQ_Scope boolean VEQLINK note1_veqmBeforeMethod(Note1 veqSelf, Environment *ev, VEQObject target, veqId methodId,
                                              va_list ap)
{
    /* Note1 answers from the first slot of baAnswers, Note2 from the second. */
    return before("Note1", baAnswers[0], methodId, ap);
}

VEQ_Scope void VEQLINK note1_veqmAfterMethod(Note1 veqSelf, Environment *ev, VEQObject target, veqId methodId,
                                          void *result, va_list ap)
{
    after("Note1", methodId, ap);
}

VEQ_Scope boolean VEQLINK note2_veqmBeforeMethod(Note2 veqSelf, Environment *ev, VEQObject target, veqId methodId,
                                              va_list ap)
{
    return before("Note2", baAnswers[1], methodId, ap);
}

VEQ_Scope void VEQLINK note2_veqmAfterMethod(Note2 veqSelf, Environment *ev, VEQObject target, veqId methodId,
                                          void *result, va_list ap)
{
    after("Note2", methodId, ap);
}

/* A before method with no after method, for the metaclass the tests expect to be reported as
   ill-formed. */
VEQ_Scope boolean VEQLINK lopsided_veqmBeforeMethod(Lopsided veqSelf, Environment *ev, VEQObject target,
                                                    veqId methodId, va_list ap)
{
    return before("Lopsided", 1, methodId, ap);
}

/* Counts each call, then passes it unchanged to the procedure saved in dispatchNext, so the object
   still answers as without Claimer. */
static boolean VEQLINK claimerDispatch(VEQObject self, veqToken *result, veqId id, va_list ap)
{
    /* The saved procedure is kept in the data of the object's class, found through fixtureClassOf. */
    ClaimerData *claimer = ClaimerGetData((VEQClass)fixtureClassOf(self));
    baClaimerCalls += 1;
    return ((DispatchProc *)*claimer->dispatchNext)(self, result, id, ap);
}

VEQ_Scope void VEQLINK claimer_veqInitMIClass(Claimer veqSelf, long inherit_vars, string className,
                                              veqClasses *parentClasses, long dataSize, long dataAlignment,
                                              long maxStaticMethods, long majorVersion, long minorVersion)
{
    static char *dispatch = "veqDispatch";
    ClaimerData *veqThis = ClaimerGetData(veqSelf);
    /* The parent's initialisation comes first, then the request for veqDispatch, then satisfying
       it, which fills dispatchNext. */
    Claimer_parent_VEQMCooperative_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses, dataSize,
                                                  dataAlignment, maxStaticMethods, majorVersion, minorVersion);
    VEQMCooperative_veqmRequestFirstCooperativeMethodCall(veqSelf, &dispatch, (veqMethodPtr)claimerDispatch,
                                                          &veqThis->dispatchNext);
    VEQMCooperative_veqmSatisfyRequests(veqSelf);
}

VEQ_Scope void VEQLINK refused_veqInitMIClass(Refused veqSelf, long inherit_vars, string className,
                                              veqClasses *parentClasses, long dataSize, long dataAlignment,
                                              long maxStaticMethods, long majorVersion, long minorVersion)
{
    /* Claimer's initialisation runs first, so its claim of veqDispatch comes before
       VEQMBeforeAfter's. */
    Refused_parent_Claimer_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses, dataSize, dataAlignment,
                                          maxStaticMethods, majorVersion, minorVersion);
    Refused_parent_VEQMBeforeAfter_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses, dataSize,
                                                  dataAlignment, maxStaticMethods, majorVersion, minorVersion);
}

VEQ_Scope long VEQLINK miscounting_veqmBAMethodCount(Miscounting veqSelf, boolean before)
{
    /* One short for the before methods and none for the after ones: a parent count of 2 becomes 1
       and 0. */
    long count = Miscounting_parent_VEQMBeforeAfterDispatcher_veqmBAMethodCount(veqSelf, before);
    return before ? count - 1 : 0;
}

VEQ_Scope void VEQLINK miscounting_veqmSetBAMethodSeq(Miscounting veqSelf, boolean before,
                                                      VEQMBeforeAfterDispatcher_veqmMethods *methods)
{
    /* Only the before sequence is set; the after sequence is never given its methods. */
    if (before)
        Miscounting_parent_VEQMBeforeAfterDispatcher_veqmSetBAMethodSeq(veqSelf, before, methods);
}

VEQ_Scope long VEQLINK work_add(Work veqSelf, long a, long b)
{
    note("", "add");
    return a + b;
}

VEQ_Scope double VEQLINK work_mix(Work veqSelf, long a, double b, string c, double d, long e, void *f, double g,
                                  long h, long i, double j, long k, double l, double m, double n, double o,
                                  double p, double q, long r)
{
    note("", "mix");
    /* The method records its own view as well: with Note1 and Note2 a mix call gives two before,
       one method and two after readings, five in all. */
    if (baMixReads < 8)
        formatMix(baMixSeen[baMixReads++], sizeof baMixSeen[0], a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q,
                  r);
    /* The text and the pointer are left out of the sum. */
    return a + b + d + e + g + h + i + j + k + l + m + n + o + p + q + r;
}

VEQ_Scope string VEQLINK work_name(Work veqSelf)
{
    note("", "name");
    return "work";
}

VEQ_Scope void VEQLINK work_poke(Work veqSelf, long n)
{
    WorkData *veqThis = WorkGetData(veqSelf);
    note("", "poke");
    veqThis->poked += n;
}

VEQ_Scope string VEQLINK work12_name(Work12 veqSelf)
{
    /* Reaches Work's name, which notes "name", and answers "twelve" only when that answered
       "work". */
    return strcmp(Work12_parent_Work_name(veqSelf), "work") == 0 ? "twelve" : "lost";
}

/* Takes a plain pointer so tests can pass any Work subclass they made. */
long baPoked(void *work)
{
    return WorkGetData((Work)work)->poked;
}
