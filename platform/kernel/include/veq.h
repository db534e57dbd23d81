/*
 * The object-model kernel stand-in: memory routines, Environments and
 * exceptions, and printing. Generated bindings and the run-time libraries
 * include this header; it grows with the kernel services they call.
 */
#ifndef VEQ_H
#define VEQ_H

#include <stdarg.h>
#include <stddef.h>

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Replaceable memory routines. Callers always go through the variables, so a
 * program (or a memory watcher) may install its own before first use. A NULL
 * result means memory is exhausted.
 */
extern void *(*VEQMalloc)(size_t size);
extern void *(*VEQCalloc)(size_t count, size_t size);
extern void *(*VEQRealloc)(void *block, size_t size);
extern void (*VEQFree)(void *block);

/*
 * Raises an exception into ev: major is USER_EXCEPTION or SYSTEM_EXCEPTION,
 * name the exception's identifier (not copied: it must outlive the
 * Environment's use, as identifier constants do), value its parameter block
 * from VEQMalloc or NULL (owned by ev from now on). A pending exception is
 * released first. A NULL ev is ignored.
 */
void veqSetException(Environment *ev, exception_type major, const char *name, void *value);

/* The identifier of ev's pending exception, or NULL when there is none. */
char *veqExceptionId(Environment *ev);

/* The parameter block of ev's pending exception, or NULL. */
void *veqExceptionValue(Environment *ev);

/* Releases ev's pending exception and its parameter block; ev becomes clean. */
void veqExceptionFree(Environment *ev);

/* Formatted output to standard output; returns the count of characters. */
int veqPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int veqVprintf(const char *format, va_list args);

#ifdef __cplusplus
}
#endif

#endif /* VEQ_H */
