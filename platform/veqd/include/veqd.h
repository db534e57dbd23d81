/*
 * Stand-in for the outside distributed-object core veqd: the directory of
 * its files and its settings, the process's anchor block, the ORB, server
 * and implementation objects, and the references that its proxies count.
 */
#ifndef VEQD_H
#define VEQD_H

#include "veqbase.h"

/* Objects are the kernel's, as the C (veq.h) or the C++ bindings (veq.xh)
   see them: one of the two comes first. */
#ifndef VEQ_OBJECT_REFS
#error "include veq.h or veq.xh before veqd.h"
#endif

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

/* What the core keeps for the whole process. principal is the default
   principal (a Principal object of the core, or NULL), owned here. */
typedef struct veqdAnchorBlock {
    veqObjectRef principal;
} veqdAnchorBlock;

veqdAnchorBlock *veqdGetAnchorBlock(void);

/*
 * The process's ORB (a VEQDORB) and server object (a VEQDServer), made by
 * VEQD_Init and ended by VEQD_Uninit, and the running server's
 * ImplementationDef, which the program that starts the server sets and
 * owns (NULL in a client).
 */
extern veqObjectRef VEQD_ORBObject;
extern veqObjectRef VEQD_ServerObject;
extern veqObjectRef VEQD_ImplDefObject;

/* Bit of an ImplementationDef's flags: clients must authenticate. */
#define VEQD_IMPL_SECURE 0x20

/* Makes the ORB and server objects when they are missing. */
void VEQD_Init(Environment *ev);
/* Ends them and the default principal. */
void VEQD_Uninit(Environment *ev);

/*
 * How the ORB makes a new reference to an initial service, which the
 * caller of resolve_initial_references releases. A library that offers a
 * service registers its maker under the service's name (a later maker of
 * the same name replaces the earlier). 0, or -1 when memory runs out.
 */
typedef veqObjectRef veqdReferenceMaker(Environment *ev);
int veqdSetInitialReference(const char *name, veqdReferenceMaker *make);

/* One more reference to obj when it is a client proxy (which counts them);
   any other object is answered unchanged. NULL for NULL. */
veqObjectRef veqdDuplicate(veqObjectRef obj);

#ifdef __cplusplus
}
#endif

#endif /* VEQD_H */
