// The pages of a name index file as bytes: page 0 and the directory pages,
// the data pages of the buckets' chains and their entries, and the checks
// every reader applies before a page steers a walk. Nothing here reads a
// file; the functions work on 1024-byte page images. All words are 4-byte
// big-endian.
#ifndef VEQIR_IRINDEXFMT_H
#define VEQIR_IRINDEXFMT_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t IR_INDEX_PAGE_SIZE = 1024;

// Page 0 and directory pages.
constexpr uint32_t IR_NDX_SIGNATURE = 0;
constexpr uint32_t IR_NDX_FILE_SIZE = 4;
constexpr uint32_t IR_NDX_SECOND_SIZE = 8;
constexpr uint32_t IR_NDX_HIGHEST = 12;
constexpr uint32_t IR_NDX_SPLIT = 16;
constexpr uint32_t IR_NDX_SLOTS = 20;
constexpr uint32_t IR_NDX_NEXT_DIRECTORY = 1012;
constexpr uint32_t IR_NDX_MODULUS = 1016;
constexpr uint32_t IR_NDX_RESERVED = 1020;
constexpr uint32_t IR_INDEX_SLOTS_PER_PAGE = 248;

// Data pages.
constexpr uint32_t IR_NDX_PAGE_NEXT = 0;
constexpr uint32_t IR_NDX_PAGE_FREE = 4;
constexpr uint32_t IR_NDX_PAGE_COUNT = 8;
constexpr uint32_t IR_NDX_PAGE_MARK = 16;
constexpr uint32_t IR_NDX_PAGE_CONTINUED = 17;
constexpr uint32_t IR_NDX_PAGE_AREA = 20;
constexpr uint32_t IR_INDEX_AREA_SIZE = IR_INDEX_PAGE_SIZE - IR_NDX_PAGE_AREA; // 1004

// Entries, from their start.
constexpr uint32_t IR_NDX_ENTRY_PAIRS = 0;
constexpr uint32_t IR_NDX_ENTRY_LINK = 4;
constexpr uint32_t IR_NDX_ENTRY_LENGTH = 8;
constexpr uint32_t IR_NDX_ENTRY_IIDS = 12;
constexpr uint32_t IR_NDX_ENTRY_KINDS = 24;
constexpr uint32_t IR_NDX_ENTRY_NAME = 36; // the name as a flat string
constexpr uint32_t IR_INDEX_MAX_PAIRS = 3;
// An entry takes its name's characters plus these bytes in a page, and is
// charged its name's characters plus IR_INDEX_CHARGE against the free count.
constexpr uint32_t IR_INDEX_ENTRY_BYTES = 41;
constexpr uint32_t IR_INDEX_CHARGE = 45;
// The longest name part one page holds: a longer name is continued.
constexpr uint32_t IR_INDEX_LONG_PART = IR_INDEX_AREA_SIZE - IR_INDEX_CHARGE; // 959
// The most entries a page can hold (names of no characters).
constexpr uint32_t IR_INDEX_MAX_ENTRIES = IR_INDEX_AREA_SIZE / IR_INDEX_CHARGE;

// A file of 32-bit size holds fewer pages than this, so no sound index has
// more buckets, nor a larger modulus.
constexpr uint32_t IR_INDEX_MAX_PAGES = uint32_t{1} << 22;

uint32_t irIndexWord(const char *bytes);
void irIndexSetWord(char *bytes, uint32_t value);

// The addressing fields of page 0.
struct IRIndexHeader {
    uint32_t signature;
    uint32_t fileSize;
    uint32_t secondSize;
    uint32_t highest;
    uint32_t split;
    uint32_t modulus;
    uint32_t nextDirectory;
};

IRIndexHeader irIndexDecodeHeader(const char *page0);

// Whether the addressing fields can steer a walk: a modulus that is a power
// of two within IR_INDEX_MAX_PAGES, a split pointer below it and a highest
// bucket of modulus + split pointer - 1. The fault is described when not.
bool irIndexHeaderSound(const IRIndexHeader &header, std::string *fault);

// The sum of the name's bytes taken as unsigned values.
uint32_t irIndexNameHash(const char *name, size_t length);

// The bucket of a hash by linear hashing: the hash modulo n, or modulo 2n
// when that falls below the split pointer.
uint32_t irIndexBucketOf(uint32_t hash, uint32_t modulus, uint32_t split);

// One entry of a data page as stored.
struct IRIndexEntry {
    uint32_t offset; // from the start of the page
    uint32_t pairs;
    uint32_t link;
    uint32_t length;     // the name-length field: the whole (rest of the) name
    uint32_t iids[IR_INDEX_MAX_PAIRS];
    int32_t kinds[IR_INDEX_MAX_PAIRS];
    const char *text;    // the characters stored on this page, NUL after them
    uint32_t textLength; // their count: the length field, or 959 for a continued part
    uint32_t bytes;      // what the entry takes in the page
};

// A data page as stored, its entries checked.
struct IRIndexPageView {
    uint32_t next;
    uint32_t free;
    uint32_t count;
    bool continued;
    IRIndexEntry entries[IR_INDEX_MAX_ENTRIES];
};

// Reads a data page image and checks that it cannot steer a reader out of
// the page: a next page number below pageCount, a continuation mark of "Y"
// or "N", every entry inside the entry area with 1 to 3 pairs and a
// terminated name as long as its length field (the readers compare names by
// that length, so a 0 inside one only keeps it from matching), a free count of exactly 1004 less the entries'
// charges; a page marked "Y" holds one entry whose stored part is 959
// characters of a longer name. The fault is described when it is not sound.
bool irIndexReadPage(const char *image, uint32_t pageCount, IRIndexPageView *view, std::string *fault);

#endif // VEQIR_IRINDEXFMT_H
