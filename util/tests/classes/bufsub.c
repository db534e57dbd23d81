/* TestBuf, implemented in C through its implementation binding, and VEQBuf
   used through its C usage binding. */
#define TestBuf_Class_Source
#include "bufsub.ih"

#include "classesapi.h"

#include <stdio.h>

/* Counts each insertion made on a TestBuf, then hands the call to the VEQBuf insertion it
   overrides and returns that answer unchanged; testBufInserts reads this count. */
VEQ_Scope void *VEQLINK veqbfInsert(TestBuf veqSelf, long i, void *value)
{
    TestBufData *veqThis = TestBufGetData(veqSelf);
    veqThis->inserts += 1;
    return TestBuf_parent_VEQBuf_veqbfInsert(veqSelf, i, value);
}

void *testBufNew(void)
{
    return TestBufNew();
}

long testBufInserts(void *buf)
{
    /* The pointer must be a TestBuf; the count is read straight from its instance data with no
       class check. */
    return TestBufGetData((TestBuf)buf)->inserts;
}

void cbufScenario(char *text, size_t size)
{
    VEQBuf buf = VEQBufNew();
    VEQBuf copy;
    long value;
    int written = 0;
    long i;

    _veqbfInit(buf, 0, (long)sizeof(long));
    /* Inserting at 0 puts each value first, so the order becomes 3 2 1; the append gives 3 2 1 4
       and deleting item 1 leaves 3 1 4. */
    for (value = 1; value <= 3; ++value)
        _veqbfInsert(buf, 0, &value);
    value = 4;
    _veqbfAppend(buf, &value);
    _veqbfDelete(buf, 1);
    copy = _veqbfCopy(buf);
    /* snprintf answers the length it wanted, not what fit, so written can pass size; the guard
       stops the loop before size - written could wrap. */
    for (i = 0; i < _veqbfCount(buf) && written >= 0 && (size_t)written < size; ++i)
        written += snprintf(text + written, size - (size_t)written, "%ld ", *(long *)_veqbfGet(buf, i));
    if (written >= 0 && (size_t)written < size)
        snprintf(text + written, size - (size_t)written, "| %s %d", _veqGetClassName(copy), _veqbfCompare(buf, copy));
    /* Both the copy and the original are freed. */
    _veqFree(copy);
    _veqFree(buf);
}
