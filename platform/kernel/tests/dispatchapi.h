/* What dispatch.c offers the kernel's unit tests: the classes of
   dispatch.idl, and the plans compiled into Planned's binding. */
#ifndef VEQ_KERNEL_TESTS_DISPATCHAPI_H
#define VEQ_KERNEL_TESTS_DISPATCHAPI_H

#include "veq.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

VEQAny *signaturesClass(void);
VEQAny *redispatchedClass(void);
VEQAny *plannedClass(void);
VEQAny *roundClass(void);

/* Planned's add carries its plan in its rows; count's is inline. */
const void *plannedRowPlan(void);
uintptr_t plannedInlineValue(void);

#ifdef __cplusplus
}
#endif

#endif
