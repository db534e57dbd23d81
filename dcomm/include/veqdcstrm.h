/*
 * The call-stream framework's plain records and routines: the table of
 * call-stream factories, the pool of idle call objects of a stream, the
 * routines of the manager that are not methods, and the Environment through
 * which a caller of a method receives its exceptions.
 *
 * Include the usage binding veqdcall.xh first.
 */
#ifndef VEQDCSTRM_H
#define VEQDCSTRM_H

#include "veqd.h"
#include "veqdrcall.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A table of call-stream factories; the manager owns the factories. */
typedef struct FactoryTable {
    unsigned long capacity;
    unsigned long count;
    VEQDCallStrm_CallStreamFactory **factories;
} FactoryTable;

/* The idle call objects of a stream, the one stored last handed out first. */
typedef struct CallPool {
    unsigned long size; /* 0 until first use */
    unsigned long count;
    VEQDMarshal_RemoteCall **items;
} CallPool;

/* Roles of a remote-call object. */
#define VEQD_ROLE_IDLE 0
#define VEQD_ROLE_CLIENT 1
#define VEQD_ROLE_SERVER 2

/* The first factory of table whose profile tag is tag, or NULL. */
VEQDCallStrm_CallStreamFactory *findFactoryByTag(FactoryTable *table, unsigned long tag);

/* Builds *table from VEQDPROTOCOLS and the protocols' sections: TRUE when
   at least one factory was made, else FALSE with the error in ev. */
boolean buildFactoryTable(Environment *ev, FactoryTable **table);

/* Fills table (zeroed) with the factories of the protocols of protocols
   that VEQDPROTOCOLS names as well; TRUE when at least one was made. */
boolean buildListeningFactories(Environment *ev, FactoryTable *table, const char *protocols);

/* Frees the factories of table, its array and the record. */
void freeFactoryTable(FactoryTable *table);

/* Runs a served call (a VEQDMarshal::RemoteCall whose arguments have been
   read) on its object, with the call as the process's current call while
   the method runs ("_is_a" is answered from the object's class); *flags
   gets the call's flags. The method's outcome is
   in the call's own Environment; FALSE with the error in ev when the call
   names no object, method or arguments. */
boolean veqdApplyCall(Environment *ev, VEQObject *call, unsigned long *flags);

/* Releases the arguments read for a served call (a VEQDMarshalRI::
   RemoteCallRI) that gets no answer, which would otherwise release them
   when it writes the answer. */
void veqdReleaseServedArguments(VEQObject *call);

/*
 * The Environment through which a caller of method on target receives its
 * exceptions, as the method's plan says: the global Environment for a
 * signature without one, the second entry of args (a va_list whose first
 * entry is the target) for one with, NULL with the error in ev otherwise.
 * The communications register it with the core when they load.
 */
Environment *veqdGetClientEnv(Environment *ev, VEQObject *target, veqId method, va_list *args);

/*
 * Where the factories of a class keep their listening profile (this
 * server's profile with its default object key): the IIOP factory class
 * registers its own when it is made. A later registration for the same
 * class replaces the earlier.
 */
typedef veqdTaggedProfile *ListeningProfileOf(VEQDCallStrm_CallStreamFactory *factory);
void registerListeningProfile(VEQClass *factoryClass, ListeningProfileOf *where);

/* A shallow copy of factory's listening profile (its data stays the
   factory's); an empty profile when no class of factory registered one. */
veqdTaggedProfile copyListeningProfile(VEQDCallStrm_CallStreamFactory *factory);

/*
 * Writes the process's listening profiles, as a registration with the
 * location agent carries them: the number of listening factories as one
 * long, then for each its listening profile's tag and data length as longs
 * and its data octets. Errors do not stop the writing: the caller checks ev.
 */
void writeListeningProfiles(VEQDCallStrm_CallStreamMgr *mgr, Environment *ev,
                            VEQDTrans_OptimizedStreamIO *stream);

#ifdef __cplusplus
}
#endif

#endif /* VEQDCSTRM_H */
