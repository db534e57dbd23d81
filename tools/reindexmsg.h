// irreindex's numbered messages: texts of "irhs.msg" read through the
// utility library's message manager, the built-in text wherever the file or
// the message is missing or its inserts differ from the built-in ones.
#ifndef IRREINDEX_REINDEXMSG_H
#define IRREINDEX_REINDEXMSG_H

enum ReindexMessage {
    kCannotOpenFile = 249,   // file
    kCannotReadHeader = 250, // file
    kNoFileHandles = 251,    // file
    kNotRebuilt = 252,       // file
    kIndexConcerned = 253,   // index path
    kNoFileNamed = 254,      // none
    kUsesNoIndex = 257,      // file
    kUsesIndex = 258,        // file, index path
};

// Prints message number with its inserts (texts) on the kernel's console.
void reindexMessage(ReindexMessage number, const char *first = nullptr, const char *second = nullptr);

#endif // IRREINDEX_REINDEXMSG_H
