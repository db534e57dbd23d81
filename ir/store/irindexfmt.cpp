// Decoding and checking name index pages. A page read from a file is
// trusted only after irIndexReadPage has checked it: every entry it yields
// lies inside its page, so no walk over it can read elsewhere.
#include "irindexfmt.h"

#include <cstdio>

// Reads four bytes as one big-endian word: the bytes 00 00 01 02 give 258.
uint32_t irIndexWord(const char *bytes) {
    auto b = reinterpret_cast<const unsigned char *>(bytes);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

// Stores the word in the same big-endian order that irIndexWord reads, high byte first.
void irIndexSetWord(char *bytes, uint32_t value) {
    bytes[0] = static_cast<char>(value >> 24);
    bytes[1] = static_cast<char>(value >> 16);
    bytes[2] = static_cast<char>(value >> 8);
    bytes[3] = static_cast<char>(value);
}

// Decodes only the fields at their fixed offsets; nothing is checked here, so irIndexHeaderSound
// must judge the result before it steers a walk.
IRIndexHeader irIndexDecodeHeader(const char *page0) {
    IRIndexHeader header;
    header.signature = irIndexWord(page0 + IR_NDX_SIGNATURE);
    header.fileSize = irIndexWord(page0 + IR_NDX_FILE_SIZE);
    header.secondSize = irIndexWord(page0 + IR_NDX_SECOND_SIZE);
    header.highest = irIndexWord(page0 + IR_NDX_HIGHEST);
    header.split = irIndexWord(page0 + IR_NDX_SPLIT);
    header.modulus = irIndexWord(page0 + IR_NDX_MODULUS);
    header.nextDirectory = irIndexWord(page0 + IR_NDX_NEXT_DIRECTORY);
    return header;
}

namespace {

// A null fault means the caller wants only the verdict; the text is cut at 159 characters by
// snprintf.
void describe(std::string *fault, const char *format, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    if (!fault)
        return;
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    *fault = text;
}

} // namespace

bool irIndexHeaderSound(const IRIndexHeader &header, std::string *fault) {
    uint32_t n = header.modulus;
    // n & (n - 1) clears the lowest set bit, so it is 0 only for a power of two: 8 & 7 = 0, but 6
    // & 5 = 4.
    if (n == 0 || (n & (n - 1)) != 0 || n > IR_INDEX_MAX_PAGES) {
        describe(fault, "modulus %u is not a power of two up to %u", n, IR_INDEX_MAX_PAGES);
        return false;
    }
    if (header.split >= n) {
        describe(fault, "split pointer %u is not below the modulus %u", header.split, n);
        return false;
    }
    // With modulus 4 and split pointer 1 the buckets are 0 to 4, so highest must be 4.
    if (header.highest != n + header.split - 1) {
        describe(fault, "highest bucket %u is not modulus %u + split pointer %u - 1", header.highest, n, header.split);
        return false;
    }
    return true;
}

// Each byte is added as unsigned, so "ab" gives 97 + 98 = 195; the sum wraps modulo 2^32.
uint32_t irIndexNameHash(const char *name, size_t length) {
    uint32_t hash = 0;
    for (size_t i = 0; i < length; ++i)
        hash += static_cast<unsigned char>(name[i]);
    return hash;
}

uint32_t irIndexBucketOf(uint32_t hash, uint32_t modulus, uint32_t split) {
    uint32_t bucket = hash % modulus;
    // Buckets below the split pointer have already been split and are addressed modulo 2n: hash
    // 13, modulus 4, split 2 gives 13 % 4 = 1, which is below 2, so 13 % 8 = 5. The 64-bit product
    // keeps 2n from wrapping.
    if (split != 0 && bucket < split)
        bucket = static_cast<uint32_t>(hash % (uint64_t{modulus} * 2));
    return bucket;
}

bool irIndexReadPage(const char *image, uint32_t pageCount, IRIndexPageView *view, std::string *fault) {
    view->next = irIndexWord(image + IR_NDX_PAGE_NEXT);
    view->free = irIndexWord(image + IR_NDX_PAGE_FREE);
    view->count = irIndexWord(image + IR_NDX_PAGE_COUNT);
    char mark = image[IR_NDX_PAGE_CONTINUED];
    view->continued = mark == 'Y';
    if (view->next >= pageCount) {
        describe(fault, "next page %u lies outside the file's %u pages", view->next, pageCount);
        return false;
    }
    if (mark != 'Y' && mark != 'N') {
        describe(fault, "continuation mark 0x%02x is neither \"Y\" nor \"N\"", static_cast<unsigned char>(mark));
        return false;
    }
    // The count is bounded by IR_INDEX_MAX_ENTRIES before the loop, so the entries array of the
    // view is never overrun.
    if (view->count > IR_INDEX_MAX_ENTRIES || (view->continued && view->count != 1)) {
        describe(fault, view->continued ? "%u entries on a continued page, not 1" : "%u entries, more than a page holds",
                 view->count);
        return false;
    }
    uint32_t offset = IR_NDX_PAGE_AREA;
    uint32_t charges = 0;
    for (uint32_t i = 0; i < view->count; ++i) {
        IRIndexEntry &entry = view->entries[i];
        // Checked as a difference so the sum cannot wrap; offset stays at most the page size
        // because every entry accepted below ends inside the page.
        if (IR_INDEX_PAGE_SIZE - offset < IR_INDEX_ENTRY_BYTES) {
            describe(fault, "entry %u at offset %u runs past the page", i, offset);
            return false;
        }
        const char *e = image + offset;
        entry.offset = offset;
        entry.pairs = irIndexWord(e + IR_NDX_ENTRY_PAIRS);
        entry.link = irIndexWord(e + IR_NDX_ENTRY_LINK);
        entry.length = irIndexWord(e + IR_NDX_ENTRY_LENGTH);
        for (uint32_t p = 0; p < IR_INDEX_MAX_PAIRS; ++p) {
            entry.iids[p] = irIndexWord(e + IR_NDX_ENTRY_IIDS + 4 * p);
            entry.kinds[p] = static_cast<int32_t>(irIndexWord(e + IR_NDX_ENTRY_KINDS + 4 * p));
        }
        entry.textLength = irIndexWord(e + IR_NDX_ENTRY_NAME);
        if (entry.pairs < 1 || entry.pairs > IR_INDEX_MAX_PAIRS) {
            describe(fault, "entry %u at offset %u has %u pairs, not 1 to 3", i, offset, entry.pairs);
            return false;
        }
        // A continued part is bounded by the characters it stores; the length
        // field then counts the whole rest of the name.
        bool lengthFits = view->continued ? entry.textLength == IR_INDEX_LONG_PART && entry.length > IR_INDEX_LONG_PART
                                          : entry.textLength == entry.length;
        // The bound keeps the terminating 0 inside the page: the text starts at offset + 40, so
        // its 0 lies at most at byte 1023.
        if (!lengthFits || entry.textLength > IR_INDEX_PAGE_SIZE - offset - IR_INDEX_ENTRY_BYTES) {
            describe(fault, "entry %u at offset %u: name length %u does not fit its stored name", i, offset,
                     entry.length);
            return false;
        }
        entry.text = e + IR_NDX_ENTRY_NAME + 4;
        // The stored 0 is read only after the length check above has placed it inside the page.
        if (entry.text[entry.textLength] != '\0') {
            describe(fault, "entry %u at offset %u: the name of %u characters has no terminating 0", i, offset,
                     entry.textLength);
            return false;
        }
        entry.bytes = entry.textLength + IR_INDEX_ENTRY_BYTES;
        offset += entry.bytes;
        // An entry takes 41 bytes plus its name in the page but is charged 45 plus its name: one
        // entry with a name of 10 characters takes 51 bytes and leaves a free count of 1004 - 55 =
        // 949.
        charges += entry.textLength + IR_INDEX_CHARGE;
    }
    // The free count must equal exactly what the charges leave, so a page whose count disagrees
    // with its entries is refused rather than trusted for room.
    if (charges > IR_INDEX_AREA_SIZE || view->free != IR_INDEX_AREA_SIZE - charges) {
        describe(fault, "free count %u, but its entries leave %u", view->free,
                 charges > IR_INDEX_AREA_SIZE ? 0 : IR_INDEX_AREA_SIZE - charges);
        return false;
    }
    return true;
}
