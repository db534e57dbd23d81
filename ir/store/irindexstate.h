// The process-wide state of the name index: the addressing fields, the index
// in memory with its markers, the file of the current change, and the
// random generator of index numbers and signatures. One record, used only
// inside the kernel's critical section.
#ifndef VEQIR_IRINDEXSTATE_H
#define VEQIR_IRINDEXSTATE_H

#include "irindexfmt.h"
#include "irsys.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <vector>

// A page of a bucket's chain in memory: its image as the file holds it, the
// page that follows it in memory, and whether it must be written.
struct IRIndexPage {
    IRIndexPage *nextInMemory;
    bool changed;
    char image[IR_INDEX_PAGE_SIZE];
};

// The first pages of 248 buckets.
struct IRIndexDirectoryBlock {
    IRIndexPage *heads[IR_INDEX_SLOTS_PER_PAGE];
};

// A directory page of the file being changed: page 0, or a further one.
struct IRIndexCachedPage {
    uint32_t number;
    std::array<char, IR_INDEX_PAGE_SIZE> image;
};

constexpr int64_t IR_INDEX_NO_BUCKET = -1;

struct IRIndexState {
    // Addressing, as the last lookup, change or build left it.
    uint32_t modulus = 1;
    uint32_t split = 0;
    uint32_t highest = 0;

    // The index in memory: block k holds buckets 248k to 248k + 247; a
    // block is made when one of its buckets is.
    std::vector<IRIndexDirectoryBlock *> directory;
    uint32_t pagesInMemory = 0;

    // Markers of the current change: the bucket an add or delete changed,
    // the bucket a split rebuilt and the bucket it made.
    int64_t changedBucket = IR_INDEX_NO_BUCKET;
    int64_t splitBucket = IR_INDEX_NO_BUCKET;
    int64_t newBucket = IR_INDEX_NO_BUCKET;
    uint32_t freedCharge = 0;
    int splitDepth = 0;
    // Set when an add failed; refuses every later add of the process.
    bool broken = false;

    // The file of an incremental change: its stream and page count, the
    // signature the change ends with, its directory pages as far as read
    // (page 0 first), and every page number read, so that no page serves
    // twice.
    FILE *stream = nullptr;
    uint32_t newSignature = 0;
    uint32_t pageCount = 0;
    std::vector<IRIndexCachedPage> cache;
    std::vector<uint32_t> pagesRead;

    // The private random generator and the process that seeded it.
    uint64_t random = 0;
    pid_t seededBy = 0;
};

IRIndexState &irIndexState();

#endif // VEQIR_IRINDEXSTATE_H
