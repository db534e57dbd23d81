/*
 * Product version of the sockets library veqs (a stand-in for the outside
 * library): the numbers as constants for whoever reports them, and the
 * library's exported version data.
 */
#ifndef VEQSVER_H
#define VEQSVER_H

#include <stdint.h>

#define VEQS_VERSION_MAJ 2
#define VEQS_VERSION_MIN 1
#define VEQS_VERSION_FIX 0

#ifdef __cplusplus
extern "C" {
#endif

/* Exported by veqs, holding the three numbers above. */
extern const int32_t productVersionMaj;
extern const int32_t productVersionMin;
extern const int32_t productVersionFix;

#ifdef __cplusplus
}
#endif

#endif /* VEQSVER_H */
