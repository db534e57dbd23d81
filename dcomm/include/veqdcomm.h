/*
 * The communications' plain functions: byte order of arrays and of
 * network words, the console traces of the transports, and the minor codes
 * of the exceptions that the communications raise.
 */
#ifndef VEQDCOMM_H
#define VEQDCOMM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Minor codes (standard exception in brackets). */
#define VEQDCOMM_MINOR_NO_MEMORY 30001     /* NO_MEMORY: an allocation failed */
#define VEQDCOMM_MINOR_TOO_LARGE 30001     /* NO_RESOURCES: a field over its limit on receipt */
#define VEQDCOMM_MINOR_BAD_KIND 30015      /* MARSHAL: a TypeCode kind the wire has no form for */
#define VEQDCOMM_MINOR_OUT_OF_BOUNDS 30081 /* INTERNAL: past a buffer's end; MARSHAL: bad indirection */
#define VEQDCOMM_MINOR_NO_IMPLEMENT 30090  /* NO_IMPLEMENT: an abstract operation */

/* Minor codes of the socket transport. */
#define VEQDCOMM_MINOR_NO_HOST_NAME 30006  /* COMM_FAILURE: this host's name is not to be had */
#define VEQDCOMM_MINOR_UNKNOWN_HOST 30008  /* COMM_FAILURE: a host or address the lookups do not know */
#define VEQDCOMM_MINOR_TIMED_OUT 30023     /* COMM_FAILURE: a socket did not become ready in time */
#define VEQDCOMM_MINOR_NOT_CONNECTED 30044 /* COMM_FAILURE: a connect or a send failed */
#define VEQDCOMM_MINOR_NO_SOCKETS 30047    /* INITIALIZE: no Sockets object */
#define VEQDCOMM_MINOR_BAD_ADDRESS 30066   /* INTERNAL: octets that hold no transport address */
#define VEQDCOMM_MINOR_TRANSPORT 30081     /* COMM_FAILURE: no connection, a role's kind, a broken message;
                                              INTERNAL: reading and writing crosswise */
#define VEQDCOMM_MINOR_SOCKET_ERROR 35000  /* COMM_FAILURE: plus the socket error number */

/*
 * Reverses the bytes of each of count items of size bytes at items, in
 * place; sizes other than 2, 4 and 8 leave the items as they are.
 */
void swapArray(void *items, unsigned long count, unsigned long size);
void swapItems2(void *items, unsigned long count);
void swapItems4(void *items, unsigned long count);
void swapItems8(void *items, unsigned long count);

/* A value in network order (big endian); each serves both ways. */
uint32_t hostToNet32(uint32_t value);
uint16_t hostToNet16(uint16_t value);

/* A transport's end point, as its IDL struct lays it out. */
struct VEQDTrans_TransportAddress;

/*
 * Prints, through veqPrintf, the label of a transport event and the host
 * and port of the two end points, each only when given.
 */
void traceTransportEvent(const char *label, const struct VEQDTrans_TransportAddress *first,
                         const struct VEQDTrans_TransportAddress *second);

/* Prints count bytes as lines of 16: offset, hexadecimal bytes, text. */
void traceDump(const void *bytes, unsigned long count);

#ifdef __cplusplus
}
#endif

#endif /* VEQDCOMM_H */
