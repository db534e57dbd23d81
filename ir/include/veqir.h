/*
 * The Interface Repository library veqir: the plain functions it exports
 * beside its classes. Repository files are sequences of big-endian records
 * addressed by file offset (IID); these functions read one record and name
 * the files the repository is made of.
 */
#ifndef VEQIR_H
#define VEQIR_H

#include <stdint.h>
#include <stdio.h>

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reads the record at offset of an open repository file into buffer.
 * *length holds the buffer's capacity on entry and the record's length on
 * return. With a NULL buffer only the length is reported. Answers 0 on
 * success, 1 on failure: a NULL length, an unreadable offset, a stored
 * length below 8 or running past the file's end (nothing is stored then),
 * a capacity below the record's length (the length is stored, the buffer is
 * left alone) or a short read.
 */
boolean irRead(FILE *stream, uint32_t offset, char *buffer, uint32_t *length);

/*
 * The list of repository files, names separated by ";": VEQIR, else the key
 * VEQIR of section "veqir" of the configuration file, else "veq.ir". Read
 * once per process; the text belongs to the library and is not changed.
 */
char *irGetFileNames(void);

/* The last name of that list, the file that takes updates; kept by the
   library. Empty when the list holds separators only. */
char *irGetLastFileName(void);

/*
 * The exception that opening, saving or deleting in a repository file
 * raises: a user exception with the identifier IR_OPEN_ERROR and one
 * VEQMalloc block as its value, which the receiver frees as one block. The
 * file name points into the same block, after these fields.
 */
#define IR_OPEN_ERROR "::Repository::irOpenError"
typedef struct IROpenError {
    int32_t code;
    char *fileName;
} IROpenError;

/* Its codes. */
enum {
    IR_OPEN_NOT_OPENED = 1,   /* the file opens in no mode, or its name is
                                 longer than 253 characters */
    IR_OPEN_NOT_IR = 2,       /* the first word is not the magic 0x05179979 */
    IR_OPEN_NO_SEEK = 3,      /* the version word cannot be reached */
    IR_OPEN_UNREADABLE = 4,   /* the version word cannot be read, a new file
                                 cannot be opened again, or the file cannot be
                                 reopened for update */
    IR_OPEN_VERSION = 5,      /* the version is not 200 */
    IR_OPEN_NO_UPDATES = 6,   /* the file that takes updates cannot be
                                 opened for appending */
    IR_OPEN_STALE_INDEX = 7,  /* the file's name index is stale: lookups
                                 scan the file */
    IR_OPEN_SAVE_LOCKED = 8,  /* a save or deletion found the file's save
                                 lock held by another process: nothing was
                                 written, the changes stay in memory */
    IR_OPEN_CHANGED = 9,      /* a save or deletion found the file changed
                                 by another process since this one read it:
                                 nothing was written, the changes stay in
                                 memory; reopen the file and repeat them */
    IR_OPEN_NOT_SAVED = 10,   /* a block could not be allocated or a record
                                 not written: what was not written stays
                                 marked for the next save */
    IR_OPEN_DAMAGED = 11      /* a save or deletion found a record it would
                                 overwrite or free damaged (ircheck names
                                 it): nothing was written; repeating the
                                 changes cannot succeed */
};

/* The product's version, 3.0.0. */
extern const int32_t productVersionMaj;
extern const int32_t productVersionMin;
extern const int32_t productVersionFix;

/* Kept for callers that still switch updates on a repository; no effect. */
void irDisableUpdates(void *repository);
void irEnableUpdates(void *repository);

#ifdef __cplusplus
}
#endif

#endif /* VEQIR_H */
