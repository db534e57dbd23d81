/*
 * veqdem's numbers beside its class bindings (veqdevt.h, veqdevt.xh): the
 * standard exceptions its event classes raise when the event loop cannot
 * honour a registration or start its dispatcher thread, with their minor
 * codes, the form of a registered function, and the library's version
 * data.
 */
#ifndef VEQDEMDEF_H
#define VEQDEMDEF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What RegisterHandlerFcn registers (passed as a void *). */
typedef void VEQDEventFcn(void *argument);

/* The exceptions, raised with completion VEQDEM_COMPLETED_NO. */
#define VEQDEM_EX_NO_RESOURCES "::StExcep::NO_RESOURCES"
#define VEQDEM_EX_NO_MEMORY "::StExcep::NO_MEMORY"

#define VEQDEM_COMPLETED_YES 0
#define VEQDEM_COMPLETED_NO 1
#define VEQDEM_COMPLETED_MAYBE 2

/* The value of either exception. */
typedef struct VEQDStExcep {
    unsigned long minor;
    unsigned long completed;
} VEQDStExcep;

/* NO_RESOURCES: the wait table holds 59 registrations already. */
#define VEQDEM_MINOR_TABLE_FULL 57001
/* NO_RESOURCES: the loop's events, locks or wait set could not be made,
   or its wait set can watch no more sockets. */
#define VEQDEM_MINOR_NO_LOOP 57002
/* NO_MEMORY: no memory for a timer record. */
#define VEQDEM_MINOR_TIMER_MEMORY 57003
/* NO_MEMORY: no memory for a user-event slot. */
#define VEQDEM_MINOR_SLOT_MEMORY 57004
/* NO_MEMORY: no memory for a socket record. */
#define VEQDEM_MINOR_SOCKET_MEMORY 57005
/* NO_RESOURCES: BecomeThreaded could not start the dispatcher thread. */
#define VEQDEM_MINOR_NO_DISPATCHER 57006

/* The library's version, 3.0.0. */
extern const int32_t productVersionMaj;
extern const int32_t productVersionMin;
extern const int32_t productVersionFix;

#ifdef __cplusplus
}
#endif

#endif /* VEQDEMDEF_H */
