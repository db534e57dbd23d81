// The recording handler of the class tests.
#define TestRecorder_Class_Source
#include "recorder.xih"

#include <cstdint>
#include <unistd.h>

// Records one dispatch. When ResetsHandle has armed it, the handler first reads an 8-byte value
// from the handle and ignores the result, so the handle no longer reads as set once the loop has
// reported it.
VEQ_Scope void VEQLINK HandleEvent(TestRecorder *veqSelf, Environment *ev, long tag)
{
    TestRecorderData *d = TestRecorderGetData(veqSelf);
    if (d->resets) {
        uint64_t value = 0;
        (void)!::read(int(d->handle), &value, sizeof value);
    }
    // The tag and Environment are stored relaxed before count gets its release increment, so a
    // reader whose acquire load in Calls sees the new count also sees this call's tag and
    // Environment.
    __atomic_store_n(&d->seenTag, tag, __ATOMIC_RELAXED);
    __atomic_store_n(&d->seenEnvironment, static_cast<void *>(ev), __ATOMIC_RELAXED);
    __atomic_add_fetch(&d->count, 1, __ATOMIC_RELEASE);
}

VEQ_Scope long VEQLINK Calls(TestRecorder *veqSelf, Environment *)
{
    return __atomic_load_n(&TestRecorderGetData(veqSelf)->count, __ATOMIC_ACQUIRE);
}

VEQ_Scope long VEQLINK LastTag(TestRecorder *veqSelf, Environment *)
{
    return __atomic_load_n(&TestRecorderGetData(veqSelf)->seenTag, __ATOMIC_RELAXED);
}

VEQ_Scope void *VEQLINK LastEnvironment(TestRecorder *veqSelf, Environment *)
{
    return __atomic_load_n(&TestRecorderGetData(veqSelf)->seenEnvironment, __ATOMIC_RELAXED);
}

// Arms the read in HandleEvent. The descriptor is kept as a long and cast back to int there.
VEQ_Scope void VEQLINK ResetsHandle(TestRecorder *veqSelf, Environment *, long handle)
{
    TestRecorderData *d = TestRecorderGetData(veqSelf);
    d->handle = handle;
    d->resets = TRUE;
}
