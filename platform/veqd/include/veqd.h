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


/* ------------------------------------------------------------------ */
/* Errors, traces and character translation of the communications       */
/* ------------------------------------------------------------------ */

/* Completion status of a standard exception. */
#define VEQD_COMPLETED_YES 0
#define VEQD_COMPLETED_NO 1
#define VEQD_COMPLETED_MAYBE 2

/* The value of every standard exception that veqdError raises. */
typedef struct veqdStExcep {
    unsigned long minor;
    unsigned long completed;
} veqdStExcep;

/*
 * Raises the standard exception name ("MARSHAL", "StExcep_MARSHAL" and
 * "::StExcep::MARSHAL" all name "::StExcep::MARSHAL") into ev with minor and
 * completed; a NULL ev means the global Environment. unit and line name the
 * raiser, context1 and context2 are 0. With a catalog message number msg
 * other than 0 the caller passes a 0, then TypeCode and value pairs of the
 * message's inserts, then 0; the stand-in does not log them. When no memory
 * is left the exception is NO_MEMORY without a value.
 */
void veqdError(Environment *ev, const char *name, unsigned long minor, unsigned long completed,
               const char *unit, long line, long context1, long context2, long msg, ...);

/* Clears ev's pending exception. */
void veqdExceptionFree(Environment *ev);

/* Trace switches of the communications: 0x08 mutex traces, 0x10
   marshalling traces. */
extern int veqdCommDebugFlag;

/* Translation of characters between the local and the wire code page:
   when the flag is not 0, every char written goes through the to-wire
   table and every char read through the from-wire table, indexed by the
   byte's value. Both tables start as the identity. */
extern unsigned char veqdWireTranslationEnabled;
extern unsigned char veqdToWireCodePageCache[256];
extern unsigned char veqdFromWireCodePageCache[256];

/*
 * The minor code of INTERNAL for the error code of a failed kernel mutex
 * call (VEQCreateMutexSem and its kin): each of the kernel's codes has one
 * of its own, 30120 stands for any other.
 */
#define VEQD_MINOR_MUTEX_OTHER 30120
#define VEQD_MINOR_MUTEX_NO_MEMORY 30121
#define VEQD_MINOR_MUTEX_BAD_ARGUMENT 30122
#define VEQD_MINOR_MUTEX_NOT_OWNER 30123
#define VEQD_MINOR_MUTEX_BUSY 30124
#define VEQD_MINOR_MUTEX_FAILED 30125
unsigned long veqdMapSysError(int error);

/* ------------------------------------------------------------------ */
/* Numbered messages of the core                                        */
/* ------------------------------------------------------------------ */

/* The length of a message buffer. */
#define VEQD_MSG_BUFSIZE 256

/*
 * The text of the core's message number, its inserts written %1 to %9,
 * into buffer (VEQD_MSG_BUFSIZE bytes); returns buffer. A number the core
 * has no text for gives a text that says so.
 */
char *veqdMsg(long number, char *buffer);

#ifdef __cplusplus
}
#endif

#endif /* VEQD_H */
