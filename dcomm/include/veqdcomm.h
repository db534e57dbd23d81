/*
 * The communications' plain functions: byte order of arrays and of
 * network words, and the console traces of the transports.
 */
#ifndef VEQDCOMM_H
#define VEQDCOMM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
