/*
 * What the core and the communications share about a remote call: its
 * flags, the service contexts it carries (one of which asks for an
 * authenticated connection), and the exception by which a call learns
 * that its object moved. The core's client proxies take these from here;
 * nothing in it is a routine, so the core needs no link to the
 * communications for it.
 */
#ifndef VEQDRCALL_H
#define VEQDRCALL_H

#include "veqd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Call flags. */
#define VEQD_CALL_NO_RESPONSE 0x40ul
#define VEQD_CALL_HAS_ENVIRONMENT 0x40000ul

/* A service context: its id, its data and a word that stays 0. */
typedef struct VEQDServiceContext {
    unsigned long context_id;
    _IDL_SEQUENCE_octet context_data;
    unsigned long reserved;
} VEQDServiceContext;

typedef struct VEQDServiceContextList {
    unsigned long _maximum;
    unsigned long _length;
    VEQDServiceContext *_buffer;
} VEQDServiceContextList;

/* The id of the context that a call carries when it must travel over a
   connection that authenticates its caller. */
#define VEQD_AUTHENTICATED_CONTEXT 0x4B525501ul

/* The value of the user exception "::VEQDMarshal::RemoteCall::FORWARDED":
   the decoded object reference, which the receiver of the exception owns. */
typedef struct VEQDForwardValue {
    veqdIOR *ior;
} VEQDForwardValue;

#define VEQD_FORWARDED_ID "::VEQDMarshal::RemoteCall::FORWARDED"

#ifdef __cplusplus
}
#endif

#endif /* VEQDRCALL_H */
