/*
 * veqsec's authentication entry points, which the communications call for
 * the principal of every request, its initialisation and termination,
 * which the core calls, the start of the security server and of secure
 * application servers, and the process's default principal.
 *
 * Each connection keeps one session word: values below 100 are states,
 * larger ones name a shared context of the process's vault. Principals are
 * objects of the core's Principal class; those handed out, and octet
 * buffers, belong to the caller (buffers from VEQMalloc).
 */
#ifndef VEQSECAU_H
#define VEQSECAU_H

#include "veqbase.h"

/* Objects are the kernel's, as the C (veq.h) or the C++ bindings (veq.xh)
   see them: one of the two comes first. */
#ifndef VEQ_OBJECT_REFS
#error "include veq.h or veq.xh before veqsecau.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef _IDL_SEQUENCE_octet_defined
#define _IDL_SEQUENCE_octet_defined
typedef struct {
    unsigned long _maximum;
    unsigned long _length;
    octet *_buffer;
} _IDL_SEQUENCE_octet;
#endif /* _IDL_SEQUENCE_octet_defined */

/* ---- Session words -------------------------------------------------------- */

#define VEQSEC_SESSION_NEW 0
#define VEQSEC_SESSION_PEER_SPECIAL 94         /* server: short data, state 4 */
#define VEQSEC_SESSION_PEER_UNAUTHENTICATED 95 /* server: short data, state 1 */
#define VEQSEC_SESSION_NO_CENTRE 96            /* client: short data sent */
#define VEQSEC_SESSION_FAILED 97               /* client: the exception says why */
#define VEQSEC_SESSION_NO_LOGIN 98             /* client: no persona; server: no authentication */
#define VEQSEC_SESSION_NOT_SECURE 99           /* client: the target is not secure */
/* Ids above each base: personas, server contexts, client contexts. */
#define VEQSEC_PERSONA_BASE 100UL
#define VEQSEC_SERVER_CONTEXT_BASE 1000000UL
#define VEQSEC_CLIENT_CONTEXT_BASE 2146983648UL

/* State words of short data that the communications send. */
#define VEQSEC_STATE_UNAUTHENTICATED 1
#define VEQSEC_STATE_SPECIAL 4

/* ---- Client ----------------------------------------------------------------- */

/*
 * The principal octets of a request to the server target on a connection
 * whose session word is *session: on a new session the authentication data
 * that opens it (*session becomes the client context's id, or a state);
 * on an established one the session's 8 octets; empty when the request
 * carries none. Failures are raised in ev (*session 97 when the centre
 * refused the user).
 */
_IDL_SEQUENCE_octet ravo_authenticate(unsigned long *session, const char *target, Environment *ev);

/* Fills *data with the 17-byte short data of state (it is cleared first,
   and left empty with NO_MEMORY raised when memory runs out). */
void veqsec_get_authn_stream(Environment *ev, unsigned long state, _IDL_SEQUENCE_octet *data);

/* ---- Server ----------------------------------------------------------------- */

/*
 * Checks the principal octets of a received request on a connection whose
 * session word is *session, and answers a new principal of the caller
 * (empty when clients need not authenticate or the peer sent short data),
 * or NULL with the exception raised. The octets are taken: their buffer is
 * freed and *data emptied.
 */
veqObjectRef verify_session(unsigned long *session, _IDL_SEQUENCE_octet *data, Environment *ev);

/*
 * verify_session for a caller that keeps a principal without names of its
 * own and lends it to each request that needs one: where verify_session
 * would make an empty principal, this answers NULL and sets *nameless. A
 * principal with names is new and the caller's, as there.
 */
veqObjectRef veqsec_verify_session(unsigned long *session, _IDL_SEQUENCE_octet *data, Environment *ev,
                                   boolean *nameless);

/* Forgets a connection's session; states are ignored. */
void free_session_info(unsigned long session);

/* ---- Process ---------------------------------------------------------------- */

/* Sets the process's authentication up: the vault, the mutexes, a persona
   from the login sources and the default principal. */
void veqdSECInit(Environment *ev);
/* Ends the vault and its mutex. */
void veqsec_uninit(Environment *ev);

/* A new principal with the default principal's names, or NULL when the
   core holds none. */
veqObjectRef get_default_principal(Environment *ev);
/* Makes principal (which the core then owns) the default principal. */
void set_default_principal(Environment *ev, veqObjectRef principal);

/*
 * The start of a server, called by the core before and after its own:
 * in the security server (server class "veqSecurityServer") the centre is
 * made with the Security Registry of the security directory. Answers
 * whether an exception is set.
 */
long veqinit_security_before(Environment *ev);
long veqinit_security_after(Environment *ev);

/*
 * The start of an application server: for a secure implementation a new
 * key is registered with the centre under server_id, and clients must
 * authenticate from now on; the key is deleted when the services end.
 */
void init_server(Environment *ev, const char *server_id);
/* What runs when the services end: the server's key leaves the registry. */
void veqsec_uninit_server(void);

#ifdef __cplusplus
}
#endif

#endif /* VEQSECAU_H */
