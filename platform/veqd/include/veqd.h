/*
 * Stand-in for the outside distributed-object core veqd: the directory of
 * its files and its settings.
 */
#ifndef VEQD_H
#define VEQD_H

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes the core's directory, ending with "/", into buffer (which holds
 * vequMaxPathLen bytes) and returns buffer; the empty text when the
 * directory is too long for it. The Environment is not used.
 */
char *veqdPathGet(Environment *ev, char *buffer);

/* The setting's value (the environment variable, else the key of section
   "[veqd]" of the configuration), or NULL; never freed by the caller. */
char *veqdGetenv(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* VEQD_H */
