/*
 * veqmplan, the marshal-plan emitter: compiles a method of the IDL compiler's
 * entries into a marshal plan and writes it as C into an implementation
 * binding. The implementation-binding emitters call emitmp once per new
 * method that gets a plan; everything it allocates comes from the compile's
 * allocator.
 */
#ifndef VEQMPLAN_H
#define VEQMPLAN_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct Entry;

/* A plan-name buffer handed to emitmp holds this many bytes; a longer plan
   name ends the compile with a fatal message instead of overflowing. */
#define EMITMP_NAME_SIZE 4096

/* emitmp's answer for a method that gets no plan (va_list, void values). */
#define EMITMP_NO_PLAN 1234

/*
 * Writes the plan of method into stream. infoName names the macro holding
 * the method information (then a method-information row heads the plan's
 * row chain), or is NULL. planName (EMITMP_NAME_SIZE bytes, or NULL) receives
 * the C name of the plan's bytes ("<name>.csr"), or the empty text when the
 * plan is small enough to travel inline: then *inlineValue (when given, and
 * only without infoName) holds its bytes in memory order. Answers 0, or the
 * compiler's minor code; EMITMP_NO_PLAN is returned silently, any other
 * failure after a warning on the standard error stream. Nothing is written
 * when the answer is not 0.
 */
int32_t emitmp(FILE *stream, struct Entry *method, const char *infoName, char *planName, uint32_t *inlineValue);

#ifdef __cplusplus
}
#endif

#endif /* VEQMPLAN_H */
