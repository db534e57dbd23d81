// Stand-in for the longest-path helper of the system helpers, until they
// land: the same name and contract. Dropped when they do.
#ifndef VEQU_MAXPATH_PENDING_H
#define VEQU_MAXPATH_PENDING_H

#ifdef __cplusplus
extern "C" {
#endif

/* Stores 260, the longest file path the system supports, and answers 0. */
int vequMaxPathLen(unsigned long *length);

#ifdef __cplusplus
}
#endif

#endif
