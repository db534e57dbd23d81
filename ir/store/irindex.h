// The name index beside an IR file: a file irin<N>.ndx of 1024-byte pages
// that maps every simple name of the IR file to the IIDs and kind codes of
// its definitions by linear hashing. The IR header binds it to the file by a
// signature, the index file's size and a time stamp; an index that does not
// match is stale and not used.
//
// Every change of an index first writes the new signature minus 1 into page
// 0 and ends by writing page 0 with the new signature, so an index whose
// change did not complete never matches the IR header that the saver stamps
// with the new signature. A damaged index gives a null lookup or a failed
// change, never a read outside a page or a walk without end.
//
// The lookup, the changes and the full build share one process-wide state
// and run inside the kernel's critical section, which each of these
// functions enters itself. A full build runs from irIndexNewBucket(0) to
// irIndexFreeBuild; no change or lookup may run in between.
#ifndef VEQIR_IRINDEX_H
#define VEQIR_IRINDEX_H

// The kernel as the C bindings see it, unless the C++ bindings came first.
#ifndef VEQ_OBJECT_REFS
#include "veq.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

// The kind code that matches every kind in a lookup.
constexpr int32_t IR_INDEX_ANY_KIND = 255;
constexpr uint32_t IR_INDEX_MAX_NUMBER = 9999;
constexpr uint32_t IR_INDEX_HITS_PER_BLOCK = 100;

// One block of a lookup's hits: IIDs in hit order, ended by a 0 when fewer
// than 100. A block whose 100th IID is stored is always followed by one
// (which may hold none). Blocks come from VEQMalloc.
struct IRIndexHits {
    uint32_t iids[IR_INDEX_HITS_PER_BLOCK];
    IRIndexHits *next;
};

// --- Lookup and files --------------------------------------------------------

// The hash of a name modulo n (narrow) or modulo 2n, with n the modulus that
// the last lookup or change read from an index.
uint32_t irIndexHash(const char *name, boolean narrow);

// The IIDs stored under name whose kind code is kind (IR_INDEX_ANY_KIND for
// all), in chain and pair order; a stored IID of 0 names nothing and is
// passed over. NULL for a NULL stream or name, a failed
// read, a damaged index (the caller then scans the IR file) or when memory
// runs out; the hits gathered so far are freed then.
IRIndexHits *irIndexLookup(FILE *index, const char *name, int32_t kind);

// Frees every block of a lookup's result.
void irIndexFreeHits(IRIndexHits *hits);

// Appends the decimal digits of a number from 0 to 99999 to the terminated
// text; other numbers append nothing.
void irAppendDecimal(long number, char *text);

// The length of the directory part of a file name: up to and including its
// last "/" or "\", stepping over multibyte characters whole; 0 without one.
size_t irIndexDirectoryLength(const char *fileName);

// The index file irin<number>.ndx beside the IR file, as a VEQMalloc text
// the caller frees; NULL when memory runs out or fileName is NULL.
char *irIndexFileName(const char *irFileName, uint32_t number);

// Chooses an index file and a signature and, unless chooseOnly, writes the
// empty index (one page 0 of 1024 bytes). Without a name, a free name
// prefix + "irin" N ".ndx" is chosen with N from 1 to 9999 and stored in
// *number; with chooseOnly clear it is created exclusively, so two
// processes never take the same name. A given name is created or
// truncated. The signature goes to *signature. 1 for success, 0 when no
// name could be had in 100 draws or the file cannot be created, written
// and closed (a file created here is then removed again).
int irIndexCreateFile(const char *prefix, const char *name, boolean chooseOnly, uint32_t *signature,
                      uint32_t *number);

// A new index signature from 0 to 32767 for a change of an index whose page
// 0 holds current: neither current nor current + 1, so that neither the new
// signature nor the new signature minus 1, which an interrupted change
// leaves in page 0, matches current.
uint32_t irIndexDrawSignature(uint32_t current);

// --- Freshness -------------------------------------------------------------

// The time rules: opening, saving and deleting accept whole hours up to 23
// within 10 seconds; the lookup by name only whole hours.
enum class IRIndexRule { Open, Lookup };

enum class IRIndexVerdict {
    Fresh,
    NoIndex,   // the IR header names no index
    Signature, // page 0's signature differs from the IR header's
    Size,      // page 0's file-size field differs from the file's size
    Time,      // the time stamp is too far from the converted time
};

// A modification time as the index's time stamps hold it: taken apart as
// UTC and put together again as local time (after the time-zone settings
// are refreshed); the raw time when that fails.
time_t irIndexConvertTime(time_t modified);

// The IR header's time stamp word for an index file of this status.
uint32_t irIndexTimeStamp(const struct stat *index);

// Whether the index whose page 0 and status are given may be used with the
// IR file whose 32-byte header is given, under a time rule.
IRIndexVerdict irIndexFreshness(const char *irHeader, const char *page0, const struct stat *index,
                                IRIndexRule rule);

// --- Changes and full builds -----------------------------------------------

// Adds (name, kind, IID) to the index file, or with a NULL name (or IID 0,
// which names no definition) only stamps page 0 with the signature. The caller holds the index lock. 1 for
// success, 0 on failure; a failure leaves the index stale and refuses every
// later add of the process (deletes go on).
int irIndexAdd(FILE *index, const char *name, int32_t kind, uint32_t iid, uint32_t signature);

// Deletes the pair from the index file, or stamps page 0; 1 or 0.
int irIndexDelete(FILE *index, const char *name, int32_t kind, uint32_t iid, uint32_t signature);

// k = 0 starts a full build in memory: one bucket, modulus 1. k > 0 gives
// bucket k - 1 a new empty page. 1, or 0 when memory runs out.
int irIndexNewBucket(uint32_t k);

// Inserts ('A' or 'C') or deletes ('D') a pair in the index in memory; with
// narrow clear the bucket is the hash modulo 2n. 1, or 0 when memory runs
// out or a split fails; a pair with IID 0 is passed over.
int irIndexInsertBuild(const char *name, int32_t kind, uint32_t iid, char operation, boolean narrow);

// Writes the index built in memory to a new file at path. 1 for success, 24
// when the file cannot be opened for want of file handles, 0 for a NULL
// path, no build, or a file that cannot be created or written.
int irIndexWriteFile(uint32_t signature, const char *path);

// Frees the index built in memory.
void irIndexFreeBuild();

namespace veqir {
// Clears the process-wide index state, the broken flag included, as a new
// process finds it (tests and the fuzz target).
void irIndexResetState();
} // namespace veqir

#endif // VEQIR_IRINDEX_H
