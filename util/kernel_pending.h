// Stand-in for a kernel service that has not landed yet: the same name and
// contract. Dropped when the kernel's base services land.
#ifndef VEQU_KERNEL_PENDING_H
#define VEQU_KERNEL_PENDING_H

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites the inserts %1 to %9 of a message text as %s, in place. */
void veqfixMsgTemplate(char *text);

#ifdef __cplusplus
}
#endif

#endif
