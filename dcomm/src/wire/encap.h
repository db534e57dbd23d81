// The CDR buffer's four working routines, which the socket transport also
// calls directly on its own message buffers. Elements are in their wire
// width (size 1, 2, 4 or 8 bytes) in memory; failures are raised into ev.
#ifndef VEQDCOMM_ENCAP_H
#define VEQDCOMM_ENCAP_H

#include "veqbase.h"

class VEQDTrans_Encapsulation;

extern "C" {
void writeArray(VEQDTrans_Encapsulation *enc, Environment *ev, const void *elements, unsigned long count,
                unsigned long size);
void readArray(VEQDTrans_Encapsulation *enc, Environment *ev, void *elements, unsigned long count,
               unsigned long size);
void writeCharArray(VEQDTrans_Encapsulation *enc, Environment *ev, const char *elements, unsigned long count);
void readCharArray(VEQDTrans_Encapsulation *enc, Environment *ev, char *elements, unsigned long count);
/* The array operations of the CDR buffer, called directly by code that
   knows its stream is a CDR buffer of this class itself (no subclass
   overrides them): op is the interpreter's primitive opcode, 1 short to 9
   char (8 boolean moves unconverted). */
void encapWritePrimitives(VEQDTrans_Encapsulation *enc, Environment *ev, unsigned op, const void *elements,
                          unsigned long count);
void encapReadPrimitives(VEQDTrans_Encapsulation *enc, Environment *ev, unsigned op, void *elements,
                         unsigned long count);

/* Whether at least need bytes remain to be read; else the read-past-end
   error (INTERNAL 30081) is raised into ev. */
bool encapReadable(VEQDTrans_Encapsulation *enc, Environment *ev, unsigned long need);

/* A caller that lays out several elements itself (the interpreter's runs
   of struct members) works on the buffer through a cursor: one check, or
   one growth, for a whole span, then plain loads and stores, then the
   offset is settled back. Elements align on base + offset (base is the
   alignment base on reads, 0 on writes, as the array operations align);
   reads swap when swap is set. No other operation of the encapsulation
   may run while a cursor is open. */
typedef struct EncapCursor {
    octet *buffer;
    unsigned long offset;
    unsigned long length;
    unsigned long base;
    bool reading;
    bool swap;
    // The encapsulation's own offset, which settling sets.
    unsigned long *home;
} EncapCursor;

/* Opens a cursor at the offset; false when no buffer is set (the array
   operations then do nothing). */
bool encapOpenCursor(VEQDTrans_Encapsulation *enc, bool reading, EncapCursor *cursor);
/* Whether need bytes fit after the cursor's offset: a growable buffer
   grows as the array operations grow it (the cursor follows); otherwise
   their error (INTERNAL 30081, or NO_MEMORY 30001) is raised into ev. */
bool encapCursorRoom(VEQDTrans_Encapsulation *enc, Environment *ev, EncapCursor *cursor, unsigned long need);
/* The encapsulation's offset becomes the cursor's. */
inline void encapSettleCursor(VEQDTrans_Encapsulation *, const EncapCursor *cursor) {
    *cursor->home = cursor->offset;
}

// Starts a growing write as begin_write_size_unknown does, but into block
// (length bytes from VEQMalloc), which the encapsulation owns from now on:
// a writer that sends one message after another need not take fresh
// memory for each.
void encapWriteInto(VEQDTrans_Encapsulation *enc, octet *block, unsigned long length);
// The bytes of the block a growing write holds now (0 for none).
unsigned long encapRoom(VEQDTrans_Encapsulation *enc);
// The same as encapWriteInto, with the first lead bytes of block written
// already: false, with nothing started, for an encapsulation whose buffers
// begin with the byte-order octet.
bool encapWriteBehind(VEQDTrans_Encapsulation *enc, octet *block, unsigned long length, unsigned long lead);
// Writes count octets at the offset, unaligned, as write_octets does;
// false with the error in ev.
bool encapAppend(VEQDTrans_Encapsulation *enc, Environment *ev, const octet *bytes, unsigned long count);
// The work of begin_read_at_offset (base) and end_read, and of
// end_write_size_unknown (the bytes written are answered, and the block's
// room as encapRoom answers it when room is given), for a caller that
// knows its encapsulation is of this class itself; swap makes the reads
// reverse each item, as a byte order other than 1 does.
void encapReadMessage(VEQDTrans_Encapsulation *enc, octet *buffer, unsigned long length, unsigned long base,
                      bool swap);
void encapEndRead(VEQDTrans_Encapsulation *enc);
unsigned long encapTakeWritten(VEQDTrans_Encapsulation *enc, octet **buffer, unsigned long *room);
}

#endif
