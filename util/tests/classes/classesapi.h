/* What the class fixtures offer the tests: a gap buffer derived in C, and
   a run of VEQBuf calls made through its C usage binding. */
#ifndef VEQU_TESTS_CLASSESAPI_H
#define VEQU_TESTS_CLASSESAPI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new TestBuf (a VEQBuf whose insertions pass through its override). */
void *testBufNew(void);
/* The insertions made through the override of this TestBuf. */
long testBufInserts(void *buf);

/* In a new VEQBuf of longs: inserts 1, 2 and 3 at 0, appends 4, deletes
   item 1, copies the buffer and compares it with its copy; writes the
   items, the copy's class and the comparison into text. */
void cbufScenario(char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
