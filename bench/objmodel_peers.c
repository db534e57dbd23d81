/* The peers' side of the object-model benchmark that must stay out of the
   caller's sight: a C procedure reached through a pointer, and GObject's
   class virtual function and signal (when GLib is there). */
#include <stddef.h>

struct PlainObject {
    long count;
};

static long plainBump(struct PlainObject *object, long n)
{
    /* count keeps growing over a loop: after calls with n = 0, 1, 2 it is 3, and that running
       total is what is returned. */
    object->count += n;
    return object->count;
}

/* An external, writable pointer can be reassigned from another unit. The compiler therefore cannot
   turn the call in plainLoop into a direct, inlined call to plainBump. */
long (*plainPointer)(struct PlainObject *, long) = plainBump;

long plainLoop(struct PlainObject *object, long iterations)
{
    long sum = 0;
    for (long i = 0; i < iterations; ++i)
        sum += plainPointer(object, i);
    return sum;
}

#ifdef VEQ_BENCH_GOBJECT
#include <glib-object.h>

#define BENCH_TYPE_TICK (bench_tick_get_type())
G_DECLARE_DERIVABLE_TYPE(BenchTick, bench_tick, BENCH, TICK, GObject)

struct _BenchTickClass {
    GObjectClass parent_class;
    /* The same slot is the class closure of the "bump" signal through G_STRUCT_OFFSET, so an
       emission also ends in bench_tick_real_bump. */
    glong (*bump)(BenchTick *self, glong n);
};

typedef struct {
    glong count;
} BenchTickPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(BenchTick, bench_tick, G_TYPE_OBJECT)

static glong bench_tick_real_bump(BenchTick *self, glong n)
{
    BenchTickPrivate *priv = bench_tick_get_instance_private(self);
    priv->count += n;
    return priv->count;
}

static void bench_tick_class_init(BenchTickClass *klass)
{
    klass->bump = bench_tick_real_bump;
    /* The signal returns a G_TYPE_LONG and takes one long. It has no accumulator, so the emitter
       receives the class closure's return value. */
    g_signal_new("bump", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(BenchTickClass, bump), NULL,
                 NULL, NULL, G_TYPE_LONG, 1, G_TYPE_LONG);
}

static void bench_tick_init(BenchTick *self)
{
    (void)self;
}

void *gobjectMake(void)
{
    return g_object_new(BENCH_TYPE_TICK, NULL);
}

void gobjectFree(void *object)
{
    g_object_unref(object);
}

long gobjectVfuncLoop(void *object, long iterations)
{
    BenchTick *tick = object;
    long sum = 0;
    for (long i = 0; i < iterations; ++i)
        sum += BENCH_TICK_GET_CLASS(tick)->bump(tick, i);
    return sum;
}

long gobjectSignalLoop(void *object, long iterations)
{
    long sum = 0;
    for (long i = 0; i < iterations; ++i) {
        glong result = 0;
        /* The emission looks up the signal by name on every call and writes the handler's return
           value through &result. */
        g_signal_emit_by_name(object, "bump", (glong)i, &result);
        sum += result;
    }
    return sum;
}
#endif
