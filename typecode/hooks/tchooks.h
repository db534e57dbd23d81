/*
 * The internal hook that each carrier of the TypeCode code defines beside the
 * exported ones of veqtc.h (memory variables, tciSetException, tciPrintf).
 */
#ifndef TCHOOKS_H
#define TCHOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Alignment of a double in the carrier's binding (tk_double's default). */
__attribute__((visibility("hidden"))) short tciDoubleAlignment(void);

#ifdef __cplusplus
}
#endif

#endif /* TCHOOKS_H */
