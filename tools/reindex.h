// What irreindex does with one repository file: tell which name index it
// uses, or check its index and rebuild it when it is missing, stale or less
// than 60 % full. Every failure is a message; nothing is raised.
#ifndef IRREINDEX_REINDEX_H
#define IRREINDEX_REINDEX_H

void reindexReport(const char *file);

// Holds the file's save lock from the check to the stamp, so no save runs
// meanwhile; a file whose save lock is held elsewhere is passed over.
void reindexRebuild(const char *file);

#endif // IRREINDEX_REINDEX_H
