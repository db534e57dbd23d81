/*
 * Stand-in for the outside object-services library veqos: the routines a
 * library registers to run when the process's services end.
 */
#ifndef VEQOSCB_H
#define VEQOSCB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void veqosExitCallback(void);

/*
 * Registers a routine to run once when the services end: at the process's
 * end, or earlier through veqos_run_exit_callbacks. Routines run newest
 * first. Answers 0, or -1 for a NULL routine or when memory runs out.
 */
int veqos_register_exit_callback(veqosExitCallback *callback);

/* Runs the registered routines now, newest first, and forgets them. */
void veqos_run_exit_callbacks(void);

#ifdef __cplusplus
}
#endif

#endif /* VEQOSCB_H */
