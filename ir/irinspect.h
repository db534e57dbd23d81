// Store-level views of an IR file for the programs irdump and ircheck, the
// tests and the fuzz target: its blocks in file order, the check of the
// store's invariants and a readable dump. They work on an image of the whole
// file in memory and trust none of its bytes.
#ifndef VEQIR_IRINSPECT_H
#define VEQIR_IRINSPECT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct IRBlock {
    uint32_t iid;
    uint32_t length;
    int32_t tag;
};

// The blocks from offset 32 on, as far as their lengths can be followed.
// Answers true when they tile the file to its end; otherwise stopText says
// where and why the walk stopped.
bool irWalkBlocks(const char *data, size_t size, std::vector<IRBlock> *blocks, std::string *stopText);

enum class IRFindingKind { Error, Leak };

struct IRCheckCounts {
    unsigned errors = 0;
    unsigned leaks = 0;
};

using IRFindingSink = std::function<void(IRFindingKind kind, const std::string &text)>;

// Errors: a damaged header, blocks that do not tile the file from 32 to its
// end, a free list that leaves the blocks, holds a block without tag 10 or
// loops, a root directory IID that names no tag-8 block. Leaks: free blocks
// off the list and blocks allocated but never written. One finding per call
// of sink.
IRCheckCounts irCheckImage(const char *data, size_t size, const IRFindingSink &sink);

// The header, every block in file order with what its tag holds, and the
// free list in list order.
void irDumpImage(const char *data, size_t size, FILE *out);

// Reads the whole file; false (with errno set) when it cannot be read.
bool irLoadImage(const char *path, std::vector<char> *image);

#endif // VEQIR_IRINSPECT_H
