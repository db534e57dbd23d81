// The old implementation repository's files: their fixed records decoded
// from big-endian bytes, and the class table read through them.
#include "oldfiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace oldimpl {
namespace {

// Field offsets and widths of a registration of veqdimpl.dat.
struct Field {
    // Where a text field starts within the record, and the most bytes it may take.
    size_t offset;
    size_t width;
};
// The fields lie back to back. kAlias starts at 0 + 51 = 51 and kProgram at 51 + 51 = 102. The
// 4-byte flags fill 360 to 364, so kServerClass starts at 364. kHost ends at 978 + 34 = 1012,
// which is kImplRecordSize.
constexpr Field kId{0, 51};
constexpr Field kAlias{51, 51};
constexpr Field kProgram{102, 258};
constexpr size_t kFlagsOffset = 360;
constexpr Field kServerClass{364, 102};
constexpr Field kRefdataFile{466, 256};
constexpr Field kRefdataBkup{722, 256};
constexpr Field kHost{978, 34};

// Fields of a 60-byte toc entry: a 52-byte class name, the count at 52 and the offset of the
// class's first entry at 56. The entry ends at 56 + 4 = 60.
constexpr Field kClassName{0, 52};
constexpr size_t kCountOffset = 52;
constexpr size_t kFirstEntryOffset = 56;
// In a 56-byte class entry, the registration's offset takes the last 4 bytes, 52 to 56.
constexpr size_t kRecordOffset = 52;

// Looks at the lowest-addressed byte of the integer 1. On a little-endian host that byte holds the
// 1; on a big-endian host it is 0.
bool hostIsLittleEndian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// The text stops at the first NUL within the field. Without a NUL it takes all width bytes, so a
// 51-byte id with no NUL gives a 51-character string. It never reads past offset + width.
std::string textOf(const unsigned char *record, Field field) {
    const auto *start = reinterpret_cast<const char *>(record + field.offset);
    const void *nul = std::memchr(start, '\0', field.width);
    size_t length = nul != nullptr ? size_t(static_cast<const char *>(nul) - start) : field.width;
    return std::string(start, length);
}

} // namespace

// Needs 4 readable bytes. memcpy loads them without an aligned or type-punned read. On a
// little-endian host bytes 00 00 01 02 load as 0x02010000, and the swap gives 0x00000102 = 258.
uint32_t bigEndian(const unsigned char *bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    if (hostIsLittleEndian())
        value = (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
    return value;
}

// record must hold kImplRecordSize bytes, since kHost ends exactly at 1012. Every text field is
// cut at its NUL.
OldImpl decodeImpl(const unsigned char *record) {
    OldImpl impl;
    impl.id = textOf(record, kId);
    impl.alias = textOf(record, kAlias);
    impl.program = textOf(record, kProgram);
    impl.flags = bigEndian(record + kFlagsOffset);
    impl.serverClass = textOf(record, kServerClass);
    impl.refdataFile = textOf(record, kRefdataFile);
    impl.refdataBkup = textOf(record, kRefdataBkup);
    impl.host = textOf(record, kHost);
    return impl;
}

TocEntry decodeTocEntry(const unsigned char *entry) {
    TocEntry toc;
    toc.className = textOf(entry, kClassName);
    toc.count = bigEndian(entry + kCountOffset);
    toc.offset = bigEndian(entry + kFirstEntryOffset);
    return toc;
}

uint32_t decodeClassEntry(const unsigned char *entry) { return bigEndian(entry + kRecordOffset); }

// A failed fopen leaves file_ null. opened() then reports it, and seek and read return false.
FileSource::FileSource(const std::string &path) : Source(path), file_(std::fopen(path.c_str(), "rb")) {}

FileSource::~FileSource() {
    if (file_ != nullptr)
        std::fclose(file_);
}

// fstat gives the current size, so an offset past the end is refused. An offset equal to the size
// is accepted, and the next read then reports atEnd.
bool FileSource::seek(uint64_t offset) {
    struct stat st;
    if (file_ == nullptr || fstat(fileno(file_), &st) != 0 || offset > uint64_t(st.st_size))
        return false;
    return fseeko(file_, off_t(offset), SEEK_SET) == 0;
}

// atEnd is true only when not a single byte came and the stream is at end of file. A partial
// record or an I/O error returns false with atEnd false.
bool FileSource::read(unsigned char *buffer, size_t size, bool *atEnd) {
    size_t got = file_ != nullptr ? std::fread(buffer, 1, size, file_) : 0;
    if (atEnd != nullptr)
        *atEnd = got == 0 && file_ != nullptr && std::feof(file_);
    return got == size;
}

// An offset equal to size_ is the end position, as in FileSource; anything beyond is refused.
bool MemorySource::seek(uint64_t offset) {
    if (offset > size_)
        return false;
    at_ = size_t(offset);
    return true;
}

// Copies at most what remains. With size_ 100, at_ 90 and size 60, got is 10: it returns false
// with atEnd false, and at_ becomes 100.
bool MemorySource::read(unsigned char *buffer, size_t size, bool *atEnd) {
    size_t got = std::min(size, size_ - at_);
    std::memcpy(buffer, data_ + at_, got);
    at_ += got;
    if (atEnd != nullptr)
        *atEnd = got == 0;
    return got == size;
}

// Each toc entry becomes a node before its class entries are read. After a failure, nodes keeps
// what was read so far, and the last node may hold fewer ids than its count.
ClassResult readClasses(Source &toc, Source &classes, Source &impls, std::vector<ClassNode> &nodes) {
    auto failed = [](ClassFailure failure, const Source &source) { return ClassResult{failure, source.path()}; };
    // The 4-byte header is skipped, not read.
    if (!toc.seek(kTocHeaderSize))
        return failed(ClassFailure::Seek, toc);
    try {
        for (;;) {
            unsigned char entry[kTocEntrySize];
            bool atEnd = false;
            // The loop can succeed only when no byte of a new entry is left. A toc that ends
            // inside an entry is a Read failure.
            if (!toc.read(entry, sizeof entry, &atEnd)) {
                if (atEnd)
                    return {};
                return failed(ClassFailure::Read, toc);
            }
            TocEntry tocEntry = decodeTocEntry(entry);
            nodes.push_back(ClassNode{tocEntry.className, tocEntry.count, {}});
            // node is used only within this iteration, before the next push_back can move the
            // vector's storage.
            ClassNode &node = nodes.back();
            if (!classes.seek(tocEntry.offset))
                return failed(ClassFailure::Seek, classes);
            // A count of 0 gives a node with no ids.
            for (uint32_t i = 0; i < tocEntry.count; ++i) {
                unsigned char classEntry[kClassEntrySize];
                if (!classes.read(classEntry, sizeof classEntry))
                    return failed(ClassFailure::Read, classes);
                // The registration is read at its own offset; the next
                // class entry follows on from where this one ended.
                if (!impls.seek(decodeClassEntry(classEntry)))
                    return failed(ClassFailure::Seek, impls);
                unsigned char record[kImplRecordSize];
                if (!impls.read(record, sizeof record))
                    return failed(ClassFailure::Read, impls);
                // Only the id of each registration is kept.
                node.ids.push_back(decodeImpl(record).id);
            }
        }
    } catch (const std::bad_alloc &) {
        // Any allocation failure while building strings or vectors gives Memory with an empty
        // path.
        return ClassResult{ClassFailure::Memory, {}};
    }
}

} // namespace oldimpl
