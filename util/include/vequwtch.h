/*
 * The memory watcher: a debugging allocator that takes over the kernel's
 * four memory routines. Every block it hands out is wrapped in guard data
 * and kept on the active list; released blocks are filled with '-' and kept
 * on the free list for the life of the process; the lists are checked on
 * request and, if asked, every Nth call. It reports by printing through the
 * kernel (each message flushed) and by calling VEQError with code 9; only a
 * bad setting ends the program.
 *
 * Blocks allocated before the start carry no guard data and must not be
 * released through the watcher. The watcher cannot be stopped.
 */
#ifndef VEQUWTCH_H
#define VEQUWTCH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1: check the lists' structure; 2: also the content of released blocks. */
extern long VEQ_WatchLevel;
/* Check the lists at every Nth call of the four routines; 0: never. */
extern long VEQ_WatchFrequency;
/* 0: quiet; 1: one line per call; 2: a line and a dump of the block per call. */
extern long veqwatchTrace;

/*
 * Reads the settings from the environment variable VEQWATCH, then from the
 * value after a "-veqwatch" argument, starts the watcher with them (level 2
 * and no periodic checks when nothing is set) and hands the arguments to
 * veqCheckArgs. A bad setting prints its usage text and exits with 1.
 */
void veqWatchInit(int argc, char **argv);

/*
 * Starts the watcher: a level other than 1 or 2 becomes 2; both settings are
 * stored, and the kernel's routines are saved and replaced by the four below.
 * Later calls only change the settings.
 */
void veqWatchStart(long frequency, long level);

void *veqwatchMalloc(size_t size);
void *veqwatchCalloc(size_t count, size_t size);
void *veqwatchRealloc(void *block, size_t size);
void veqwatchFree(void *block);

/* Checks the active list, then the free list; label starts every report. */
void veqCheckHeap(const char *label);
/* veqCheckHeap at level 2. */
void veqCheckHeapAll(const char *label);

/*
 * True when the watcher is not started, or when block's guard data is that
 * of an active block; prints nothing.
 */
int veqCheckMemBlock(void *block);

/* Prints the statistics, then checks the lists. */
void veqShowHeap(const char *label);

/* Prints the block's header, guard data and first bytes. */
void veqShowMemBlock(void *block);

/*
 * Active blocks and bytes, blocks and bytes ever allocated, blocks and bytes
 * ever released.
 */
void veqWatchGetStats(long *activeBlocks, long *activeBytes, long *allocatedBlocks,
                      long *allocatedBytes, long *freedBlocks, long *freedBytes);

#ifdef __cplusplus
}
#endif

#endif /* VEQUWTCH_H */
