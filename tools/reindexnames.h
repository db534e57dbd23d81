// The names a full build of an IR file's name index takes: every entry of
// the root contents directory and, depth first, of the directories of the
// containers it reaches. The file is outside input: every read stays inside
// its block and the file, each directory is read once and each definition
// taken once, so a damaged file ends the walk with failure in bounded time.
#ifndef IRREINDEX_REINDEXNAMES_H
#define IRREINDEX_REINDEXNAMES_H

#include <cstdint>
#include <cstdio>
#include <functional>

// Takes one directory entry; false ends the walk with failure.
using ReindexAddName = std::function<bool(const char *name, int32_t kind, uint32_t iid)>;

// Walks the IR file behind stream from the root directory at root (0: no
// names). False when a directory or a container's fixed record is damaged
// (outside the file, a wrong tag or length, a count or name running past its
// block) or when add fails.
bool reindexCollectNames(FILE *stream, uint32_t root, const ReindexAddName &add);

#endif // IRREINDEX_REINDEXNAMES_H
