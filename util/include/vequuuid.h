/*
 * Identifiers of 16 bytes, unique enough within one host to name server
 * implementations, and their text form of 36 characters. Bytes 8 and 9 carry
 * the mark 0x7F 0x00 by which the text conversion knows an identifier of
 * this kind:
 *   0-3   second of the minute + a process-wide count + process id (host order)
 *   4-7   milliseconds of the second (host order)
 *   8-9   0x7F 0x00
 *   10-15 random bytes from the operating system
 * Text form: "xxxxxxxx-xxxxxxxx-7f-00-xxxxxxxxxxxx", lower-case hex, bytes
 * in order, high nibble first.
 */
#ifndef VEQUUUID_H
#define VEQUUUID_H

#ifdef __cplusplus
extern "C" {
#endif

/* Length of the text form, without its NUL. */
#define VEQ_UUID_TEXT_LENGTH 36

/* Makes a new identifier in uuid: 0, or 1 for NULL or when no random bytes can be had. */
int veqCreateUUID(unsigned char uuid[16]);

/*
 * Writes the text form of uuid into text (at least 37 bytes) and returns
 * text; NULL, writing nothing, when uuid lacks the mark.
 */
char *veqUUIDToString(const unsigned char uuid[16], char *text);

/*
 * Reads a text form into uuid: 0 on success; 1, leaving uuid as it was, for
 * NULL pointers or a text that is not exactly 36 characters of hex digits
 * (either case) with "-" at positions 8, 17, 20 and 23.
 */
int veqStringToUUID(const char *text, unsigned char uuid[16]);

/* Byte-wise comparison of two text forms: negative, 0 or positive. */
int veqCompareUUIDStrings(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif /* VEQUUUID_H */
