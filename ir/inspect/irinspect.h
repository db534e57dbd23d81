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
// and the damage of an index that is stale and so never read. Warnings say
// what no reader fails on but a file in step would not hold.
enum class IRFindingKind { Error, Leak, Note, Warning };

// "error", "leak", "note", "warning".
const char *irFindingKindName(IRFindingKind kind);

struct IRCheckCounts {
    unsigned errors = 0;
    unsigned leaks = 0;
    unsigned warnings = 0;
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

// A stored definition, met on the walk from the root directory: the IID of
// its fixed record, its kind, its name (NULL for none), the IID of the
// definition it is defined in (0 at the root) and its depth (0 at the root).
struct IRDefinitionRecord {
    uint32_t iid;
    int32_t kind;
    const char *name;
    uint32_t container;
    unsigned depth;
};

// Visits the definitions from the root directory, depth first in directory
// order: every entry that names a fixed record of its kind, once; the
// members of containers (kinds 3, 4, 6) after their container.
void irWalkDefinitions(const char *data, size_t size, const std::function<void(const IRDefinitionRecord &)> &visit);

// Checks the definitions. Errors are what could crash a reader or hand out
// a wrong definition: a directory, variable record or reference list with a
// wrong tag or size or running past its block; a directory entry naming no
// block, a free block, a record of another kind, or a definition reached
// before (directories that name their own containers); a fixed record
// defined in another container or running past its block. Warnings:
// entries and references naming a block not written yet, entry names that
// differ from their records' names, variable records owned by another IID.
// Leaks: records reached from no definition.
IRCheckCounts irCheckDefinitions(const char *data, size_t size, const IRFindingSink &sink);

// The tree of definitions, as far as it can be followed: each definition
// with its kind, name, IID and modifiers, members indented under it.
void irDumpTree(const char *data, size_t size, FILE *out);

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
// index is never read). A fresh index must also hold every named
// definition the walk from the root reaches (an error for each it lacks);
// a pair naming no definition of that name is a warning. Nothing when the
// header names no index.
IRCheckCounts irCheckIndexOf(const char *irPath, const char *irImage, size_t irSize, const IRFindingSink &sink);

// A finding's text, printf-style, cut at 511 bytes.
std::string irInspectFormat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Reads the whole file; false (with errno set) when it cannot be read.
bool irLoadImage(const char *path, std::vector<char> *image);

#endif // VEQIR_IRINSPECT_H
