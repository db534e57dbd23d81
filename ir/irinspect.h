// Store-level views of an IR file and its name index for the programs
// irdump and ircheck, the tests and the fuzz targets: the blocks in file
// order, the checks of the store's and the index's invariants and readable
// dumps. They work on an image of the whole file in memory and trust none of
// its bytes.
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

// Notes say what is neither an error nor a leak: the index's freshness,
// and the damage of an index that is stale and so never read.
enum class IRFindingKind { Error, Leak, Note };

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

// One pair of a name index.
struct IRIndexPair {
    std::string name;
    uint32_t iid;
    int32_t kind;
};

// Checks a name index image. Errors: page 0 inconsistent (a modulus that is
// not a power of two, a split pointer not below it, a highest bucket other
// than modulus + split pointer - 1, size fields other than the image's
// size), directory pages missing, looping or outside the file, a bucket
// without a page, chains that leave the file, loop or share a page, a page
// whose entries or free count are damaged, a name in a bucket its hash does
// not give, a pair with IID 0, a long name without its last part, and entry
// links that do not name the page where the name's next entry begins. Pages that belong to no
// chain and no directory are leaks. The pairs the index holds go to pairs
// (when not NULL) in bucket, chain and pair order.
IRCheckCounts irCheckIndexImage(const char *data, size_t size, const IRFindingSink &sink,
                                std::vector<IRIndexPair> *pairs);

// Page 0, the further directory pages and each bucket's chain with its
// entries, as far as they can be followed.
void irDumpIndexImage(const char *data, size_t size, FILE *out);

// The index file an IR file's header names, beside the IR file; "" when the
// header names none.
std::string irIndexPathOf(const char *irPath, const char *irImage, size_t irSize);

// The index of an IR file as ircheck sees it: a note with the freshness
// verdict under both time rules, then the index checks, whose findings are
// errors when the index is fresh at open and notes when it is stale (a stale
// index is never read). Nothing when the header names no index.
IRCheckCounts irCheckIndexOf(const char *irPath, const char *irImage, size_t irSize, const IRFindingSink &sink);

// A finding's text, printf-style, cut at 511 bytes.
std::string irInspectFormat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Reads the whole file; false (with errno set) when it cannot be read.
bool irLoadImage(const char *path, std::vector<char> *image);

#endif // VEQIR_IRINSPECT_H
