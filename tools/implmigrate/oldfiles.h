// The old implementation repository's three files, read as fixed-size
// big-endian records: veqdimpl.dat (1012-byte registrations), veqdcls.toc
// (a 4-byte header, then 60-byte class entries) and veqdcls.dat (56-byte
// entries, each pointing at a registration). Nothing here prints; the
// caller turns each failure into its message.
#ifndef IMPLMIGRATE_OLDFILES_H
#define IMPLMIGRATE_OLDFILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace oldimpl {

constexpr size_t kImplRecordSize = 1012;
constexpr size_t kTocHeaderSize = 4;
constexpr size_t kTocEntrySize = 60;
constexpr size_t kClassEntrySize = 56;

constexpr char kImplFile[] = "veqdimpl.dat";
constexpr char kTocFile[] = "veqdcls.toc";
constexpr char kClassFile[] = "veqdcls.dat";

// A 4-byte integer stored most significant byte first, in host order (the
// host's own order is tested when the program runs).
uint32_t bigEndian(const unsigned char *bytes);

// One old registration. A text is read up to its NUL, or to the end of its
// field when it has none (and is then longer than any field can hold).
struct OldImpl {
    std::string id, alias, program, serverClass, refdataFile, refdataBkup, host;
    uint32_t flags = 0;
};
OldImpl decodeImpl(const unsigned char *record);

struct TocEntry {
    std::string className;
    uint32_t count = 0;
    uint32_t offset = 0; // of the class's first entry in veqdcls.dat
};
TocEntry decodeTocEntry(const unsigned char *entry);

// The offset in veqdimpl.dat of the registration a class entry names.
uint32_t decodeClassEntry(const unsigned char *entry);

// An old file read by position.
class Source {
public:
    explicit Source(std::string path) : path_(std::move(path)) {}
    virtual ~Source() = default;
    // False for an offset past the file's end, or a failure.
    virtual bool seek(uint64_t offset) = 0;
    // Reads exactly size bytes; false at the end or on a failure. atEnd
    // tells whether nothing at all was left.
    virtual bool read(unsigned char *buffer, size_t size, bool *atEnd = nullptr) = 0;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// An old file on disk, opened for reading without line-end translation.
class FileSource : public Source {
public:
    explicit FileSource(const std::string &path);
    ~FileSource() override;
    bool opened() const { return file_ != nullptr; }
    bool seek(uint64_t offset) override;
    bool read(unsigned char *buffer, size_t size, bool *atEnd = nullptr) override;

private:
    std::FILE *file_ = nullptr;
};

// An old file's bytes in memory.
class MemorySource : public Source {
public:
    MemorySource(std::string path, const unsigned char *data, size_t size)
        : Source(std::move(path)), data_(data), size_(size) {}
    bool seek(uint64_t offset) override;
    bool read(unsigned char *buffer, size_t size, bool *atEnd = nullptr) override;

private:
    const unsigned char *data_;
    size_t size_;
    size_t at_ = 0;
};

// A class of the toc with the ids of the registrations its entries name.
struct ClassNode {
    std::string className;
    uint32_t count = 0;
    std::vector<std::string> ids;
};

// Why a read of the class files stopped.
enum class ClassFailure { None, Seek, Read, Memory };

struct ClassResult {
    ClassFailure failure = ClassFailure::None;
    std::string path; // of the file that failed
};

// Reads the toc after its header, each class's entries in veqdcls.dat and
// the registration each entry names, into classes (in toc order).
ClassResult readClasses(Source &toc, Source &classes, Source &impls, std::vector<ClassNode> &nodes);

} // namespace oldimpl

#endif
