/*
 * The stream library veqestrm beside its classes (veqstrm.h and cosstrm.h,
 * veqstrm.xh and cosstrm.xh for C++): the error identifiers it logs, which
 * are also the minor codes of the standard exceptions it raises, the value
 * of those exceptions, the element kinds of the memory stream's transfers.
 * The library also exports productVersionMaj, productVersionMin and
 * productVersionFix with the sockets library's values (veqsver.h).
 */
#ifndef VEQESTRM_H
#define VEQESTRM_H

#include "veqsver.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error identifiers, each logged with its name ("veqStream_GENERAL", ...)
   from the component "veqext" before the exception is raised. */
#define VEQSTREAM_GENERAL 54000                /* "::StExcep::NO_MEMORY" */
#define VEQSTREAM_METHOD_IS_ABSTRACT 54012     /* "::StExcep::NO_IMPLEMENT" */
#define VEQSTREAM_ALREADY_STREAMED_PARMS 54018 /* "::StExcep::BAD_PARAM" */
#define VEQSTREAM_BAD_BUFFER_PARAMETER 54019   /* "::StExcep::BAD_PARAM" */
#define VEQSTREAM_READ_PASSED_END_OF_STREAM 54021 /* "::CosStream::StreamDataFormatError" */
#define VEQSTREAM_READ_FROM_EMPTY_STREAM 54037    /* "::CosStream::StreamDataFormatError" */

/* Completion status of the standard exceptions: the library raises them
   before anything is done. */
#define VEQSTREAM_COMPLETED_NO 1

/* The value of a standard exception that the library raises (the user
   exception "::CosStream::StreamDataFormatError" has none). */
typedef struct veqStreamStdValue {
    long minor;
    long completed;
} veqStreamStdValue;

/* Element kinds of veqStream::MemoryStreamIO's transfer_in and transfer_out. */
#define VEQSTREAM_KIND_RAW 1
#define VEQSTREAM_KIND_CHAR 2
#define VEQSTREAM_KIND_INTEGER 3
#define VEQSTREAM_KIND_FLOAT 4

#ifdef __cplusplus
}
#endif

#endif /* VEQESTRM_H */
