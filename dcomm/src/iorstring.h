// Object references as text: "IOR:" and the hexadecimal digits of an
// encapsulation (byte-order octet, then the IOR of giop.h).
#ifndef VEQDCOMM_IORSTRING_H
#define VEQDCOMM_IORSTRING_H

#include "giop.h"

extern "C" {

/* The text of ior in a block from VEQMalloc (lower-case digits); FALSE
   with the error in ev. */
boolean iorToString(Environment *ev, const IOR *ior, char **text);

/* Reads text into ior (freed with giopFreeIOR). On failure ior is zeroed,
   ev holds the error (MARSHAL 30081 for text that is no IOR string,
   INTERNAL 30081 for digits that end before the IOR does) and *stoppedAt
   is the offset in text where decoding stopped. Bytes after the IOR are
   ignored. */
boolean iorFromString(Environment *ev, const char *text, IOR *ior, unsigned long *stoppedAt);
}

#endif
