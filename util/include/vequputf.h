/*
 * Formatted output for code that writes large texts in many small pieces:
 * the same characters and answers as fprintf and snprintf, written straight
 * into the stream's buffer or the caller's array. Carried by several
 * deliverables.
 */
#ifndef VEQUPUTF_H
#define VEQUPUTF_H

#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * As vfprintf. The conversions s, c, d, i, u, x, X and %% with the flags
 * '-' and '0', a width (digits or '*'), a precision for s, and the lengths
 * hh, h, l, ll and z are formatted here; the first other conversion and
 * everything after it go to vfprintf.
 */
int vequvputf(FILE *stream, const char *format, va_list values);

/* As fprintf, through vequvputf. */
int vequputf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* As fputs and fwrite, straight into the stream's buffer while it has room. */
int vequputs(const char *text, FILE *stream);
size_t vequwrite(const void *data, size_t size, size_t count, FILE *stream);

/* As vsnprintf and snprintf, with the conversions of vequvputf. */
int vequvsnputf(char *text, size_t size, const char *format, va_list values);
int vequsnputf(char *text, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
