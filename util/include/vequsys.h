/*
 * System helpers of the utility library: the clock and host-address pieces
 * of the identifiers it makes, and the longest path it supports.
 */
#ifndef VEQUSYS_H
#define VEQUSYS_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reads the real-time clock: the UTC second of the minute (0-59) into
 * *second and the milliseconds of that second (0-999) into *milliseconds.
 * Returns 0; -1 for a NULL pointer.
 */
int vequGetTime(int *second, int *milliseconds);

/*
 * Writes a placeholder host address of six 0x01 bytes into address and
 * returns -1: the library has no real host address to give.
 */
int vequGetAddr(unsigned char address[6]);

/* Stores 260, the longest file path the system supports; returns 0 (-1 for NULL). */
int vequMaxPathLen(unsigned long *length);

#ifdef __cplusplus
}
#endif

#endif /* VEQUSYS_H */
