/*
 * Stand-in for the outside distributed-object core veqd: the directory of
 * its files and its settings, the process's anchor block, the ORB, server
 * and implementation objects, and the references that its proxies count.
 */
#ifndef VEQD_H
#define VEQD_H

#include "veqbase.h"

#include <stdint.h>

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
   principal (a Principal object of the core, or NULL), owned here;
   current_call the remote-call object whose request is being dispatched
   (not owned; NULL between dispatches). */
typedef struct veqdAnchorBlock {
    veqObjectRef principal;
    veqObjectRef current_call;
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

/* The process's object manager (a VEQDObjectMgr), made by VEQD_Init. */
extern veqObjectRef VEQD_ObjectMgr;

/* Bit of an ImplementationDef's flags: clients must authenticate. */
#define VEQD_IMPL_SECURE 0x20

/* Makes the ORB, server, object-manager and memory-manager objects when
   they are missing. */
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

/*
 * The Environment through which a caller of method on target (args: the
 * call's arguments, the target first) receives the call's exceptions, or
 * NULL with the error in ev when the communications know no plan for the
 * method. The communications register their answer when they load; a
 * client proxy asks it about a call that fails before a remote-call object
 * has taken the method.
 */
typedef Environment *veqdClientEnvLookup(Environment *ev, veqObjectRef target, veqId method, va_list *args);
void veqdSetClientEnvLookup(veqdClientEnvLookup *lookup);

/*
 * The process's memory manager (a veqdMemoryMgr), made by VEQD_Init: the
 * manager to which a remote call offers the storage of the values it hands
 * the caller. The stand-in's managers take nothing unless the hook is set,
 * which then answers for every manager (tests set it).
 */
extern veqObjectRef VEQD_MMObject;
extern boolean (*veqdMemoryMgrAcceptHook)(veqObjectRef manager, void *chain);

#ifndef _IDL_SEQUENCE_octet_defined
#define _IDL_SEQUENCE_octet_defined
typedef struct {
    unsigned long _maximum;
    unsigned long _length;
    octet *_buffer;
} _IDL_SEQUENCE_octet;
#endif /* _IDL_SEQUENCE_octet_defined */

/* An object reference as the wire carries it: a type id and tagged
   profiles, each with its data octets and a parsed body (NULL until the
   communications parse it; the core never sets one). Every block comes
   from VEQMalloc. */
typedef struct veqdTaggedProfile {
    unsigned long tag;
    _IDL_SEQUENCE_octet profile_data;
    void *body;
} veqdTaggedProfile;

typedef struct veqdTaggedProfileList {
    unsigned long _maximum;
    unsigned long _length;
    veqdTaggedProfile *_buffer;
} veqdTaggedProfileList;

typedef struct veqdIOR {
    char *type_id;
    veqdTaggedProfileList profiles;
} veqdIOR;

/* The profile tag of IIOP. */
#define VEQD_TAG_INTERNET_IOP 0ul

/* Frees an IOR record made by the core (its contents and the record). */
void veqdFreeIOR(veqdIOR *ior);

/* Frees a tagged profile that the core made alone (its data and the
   record). */
void veqdFreeTaggedProfile(veqdTaggedProfile *profile);

/*
 * Profiles as the octets of an encapsulated IOR, the form in which a
 * registration keeps them: the byte-order octet and three zero bytes, the
 * length of the type id with its NUL as 4 bytes in the byte order named,
 * the type id, its NUL and zero bytes up to a multiple of 4, then the
 * count of profiles and each profile's tag and data. A NULL type id is
 * written as the empty one. New octets (VEQFree) and their count in
 * *length; NULL and 0 with NO_MEMORY in ev.
 */
octet *veqdTagProfilesToCDR(Environment *ev, const veqdTaggedProfileList *profiles, const char *typeId,
                            unsigned long *length);

/*
 * The profiles of such octets: a new array (VEQFree) of *count profiles,
 * each with new data (VEQFree) and no parsed body. NULL and 0 for octets
 * that hold no profile; octets that do not hold the layout give NULL with
 * MARSHAL 30081 in ev.
 */
veqdTaggedProfile *veqdCDRToTagProfiles(Environment *ev, const octet *octets, unsigned long length,
                                        unsigned long *count);

/*
 * Object references as text: "IOR:" and the lower-case hexadecimal digits
 * of the encapsulated IOR above. veqdIORToString gives new text (VEQFree),
 * or NULL with NO_MEMORY in ev. veqdIORFromString reads either byte order
 * and gives a new record (veqdFreeIOR); text that is no IOR string, or
 * whose bytes do not hold the layout, gives NULL with MARSHAL 30081,
 * digits that end before the IOR does INTERNAL 30081; *stoppedAt (unless
 * NULL) is then the offset in text where reading stopped. Bytes after the
 * IOR are ignored.
 */
char *veqdIORToString(Environment *ev, const veqdIOR *ior);
veqdIOR *veqdIORFromString(Environment *ev, const char *text, unsigned long *stoppedAt);

/*
 * The call-stream registrar of a protocol (a VEQDCSRegistrar, freed with
 * veqFree), or NULL when the configuration gives the protocol no profile
 * tag: key CSProfileTag of the protocol's section, else of the section
 * that its key CSProfileAlias names. The Environment is not used.
 */
veqObjectRef veqdCSObjectFromStanza(Environment *ev, const char *protocol);

/*
 * Object keys of the stand-in's server object: the server id, a zero byte
 * and the object id. veqdExtractUUID gives a new copy (VEQFree) of the
 * server id, or NULL for a key without the zero byte;
 * veqdObjectKeyToObject gives the live local object that a key of this
 * process's server names, or NULL. The Environment is not used.
 */
char *veqdExtractUUID(Environment *ev, const _IDL_SEQUENCE_octet *key);
veqObjectRef veqdObjectKeyToObject(Environment *ev, const _IDL_SEQUENCE_octet *key);

/*
 * Gives the local object obj the object id objectId before it has one, so
 * that its references carry the same object key in every run of the
 * server (a service whose reference is kept elsewhere). 0, or -1 when obj
 * has another id already, another object has this one, or memory runs
 * out. Object ids the server object numbers itself are digits only.
 */
int veqdSetObjectId(veqObjectRef obj, const char *objectId);

/* The id of this process's server: the running ImplementationDef's id, else
   one made for the process; the core's own text. */
const char *veqdServerId(void);

/*
 * Starts a server program for the location agent and answers its process
 * id, or 0 with the error in ev. args is the command line, whose first
 * word names the program as program does; further words (split at blanks)
 * become its arguments. The program runs with an argument vector, never
 * through a shell. A program given without a folder is looked for beside
 * the running program, then along PATH; a name ending in ".exe" that names
 * no such file is tried without it. The server id reaches the program in
 * the environment setting VEQD_SERVER_ID_SETTING, which VEQD_Init reads
 * (veqdStartedServerId); title (unless NULL or empty) names the process as
 * its argv[0]. flags are not used. The process is reaped when it ends.
 * Failures: OBJECT_NOT_EXIST VEQD_MINOR_NO_PROGRAM (no such program),
 * NO_RESOURCES VEQD_MINOR_START_FAILED (the system could not start it),
 * NO_MEMORY 30001.
 */
#define VEQD_SERVER_ID_SETTING "VEQDSERVERID"
#define VEQD_MINOR_NO_PROGRAM 30126
#define VEQD_MINOR_START_FAILED 30127
long veqdStartProcess(Environment *ev, const char *program, const char *args, const char *serverId, long flags,
                      const char *title);

/* The server id this process was started for (the setting
   VEQD_SERVER_ID_SETTING as VEQD_Init found it), or NULL. */
const char *veqdStartedServerId(void);

/* One more reference to obj when it is a client proxy (which counts them);
   any other object is answered unchanged. NULL for NULL. */
veqObjectRef veqdDuplicate(veqObjectRef obj);

/* A new copy of text (VEQFree); NULL for NULL or when memory runs out. */
char *veqdCopyText(const char *text);

/* value, a 32-bit number in host order, in network order: stored, its most
   significant byte comes first. */
uint32_t veqd_htonl(uint32_t value);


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

/* The catalog message number that the calling thread's last veqdError
   named (0 for none): the stand-in logs no message, it only notes it. */
long veqdLastErrorMessage(void);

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

/* ------------------------------------------------------------------ */
/* Numbered messages of the core's catalog                              */
/* ------------------------------------------------------------------ */

/* The size of the buffer that veqdMsg fills. */
#define VEQD_MSG_BUFSIZE 256

/*
 * Fills buffer (VEQD_MSG_BUFSIZE bytes) with the text of message number of
 * the core's catalog "veqd.cat" (found beside this library, else through
 * the catalog search path) and returns buffer. A text missing from the
 * catalog, or a missing catalog, gives the built-in text of that number;
 * a number without one gives a line naming the number. Texts are printf
 * formats whose conversions take the inserts that the callers of each
 * number pass; a text longer than the buffer is cut short.
 */
char *veqdMsg(long number, char *buffer);

/* Prints text (a printf format, usually from veqdMsg) with its inserts
   through the kernel's printing, and flushes the standard output so that
   the message is out at once; the count printed or a negative number. */
int veqdPrintf(const char *text, ...) __attribute__((format(printf, 1, 2)));

/*
 * Prints text (the text of message number, from veqdMsg or kept from it)
 * with its inserts as veqdPrintf does, the tag "VEQD" and the number in
 * four digits and ": " put before its first visible character, so that
 * every message printed tells which it is; a text of line ends alone is
 * printed as it is.
 */
int veqdPrintMsg(long number, const char *text, ...) __attribute__((format(printf, 2, 3)));

/* ------------------------------------------------------------------ */
/* Exception names and the type ids that carry them                     */
/* ------------------------------------------------------------------ */

/* The kinds of name that veqdTypeIdFromRepId converts. */
#define VEQD_REPID_USER_EXCEPTION 1
#define VEQD_REPID_SYSTEM_EXCEPTION 2
#define VEQD_REPID_CLASS 16

/* What veqdRepIdFromTypeId is asked to give. */
#define VEQD_TYPEID_USER_EXCEPTION 0x20
#define VEQD_TYPEID_SYSTEM_EXCEPTION 0x40

/*
 * The type id ("IDL:<path>:1.0") of a scoped name: "::StExcep::X" gives
 * "IDL:omg.org/CORBA/X:1.0", "::M::E" (or "M::E") gives "IDL:M/E:1.0"; a
 * name that is a type id already is copied. kind is one of the
 * VEQD_REPID_ values; for VEQD_REPID_CLASS the class must be known to the
 * class manager, else MARSHAL 30047 and NULL. A new text (VEQFree), NULL
 * for a NULL name, or NULL with NO_MEMORY 30001 in ev.
 */
char *veqdTypeIdFromRepId(Environment *ev, const char *name, short kind);

/*
 * The scoped name of a type id, the reverse of veqdTypeIdFromRepId:
 * "IDL:omg.org/CORBA/X:1.0" gives "::StExcep::X", "IDL:M/E:1.0" gives
 * "::M::E"; a text that is no "IDL:" type id is copied as it is. flags
 * says which kind of exception the id names (VEQD_TYPEID_ values). A new
 * text (VEQFree), NULL for a NULL id, or NULL with NO_MEMORY 30001 in ev.
 */
char *veqdRepIdFromTypeId(Environment *ev, const char *typeId, unsigned long flags);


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

#ifdef __cplusplus
}
#endif

#endif /* VEQD_H */
