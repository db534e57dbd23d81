// The report and the rebuild of one repository file's name index.
#include "reindex.h"

#include "reindexmsg.h"
#include "reindexnames.h"

#include "irbase.h"
#include "irindex.h"
#include "irindexfmt.h"
#include "irsys.h"
#include "veqtc.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

// The smallest share of an index file in use that a check leaves alone.
constexpr double kLeastFill = 0.6;

struct Header {
    uint32_t root;
    uint32_t signature;
    uint32_t number;
    uint32_t stamp;
};

uint32_t wordOf(const char *bytes) {
    int32_t value = 0;
    getIntFromBuf(const_cast<char *>(bytes), &value);
    return static_cast<uint32_t>(value);
}

struct Closer {
    void operator()(FILE *stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, Closer>;

// Repository and index files are opened with names of any length; the
// descriptors close in programs this process starts.
Stream openFile(const char *name, const char *mode) { return Stream(std::fopen(name, mode)); }

bool readHeader(FILE *stream, Header *header) {
    char bytes[IR_HEADER_SIZE];
    if (!irReadAt(stream, 0, bytes, sizeof bytes))
        return false;
    header->root = wordOf(bytes + IR_HDR_ROOT);
    header->signature = wordOf(bytes + IR_HDR_INDEX_SIGNATURE);
    header->number = wordOf(bytes + IR_HDR_INDEX_NUMBER);
    header->stamp = wordOf(bytes + IR_HDR_INDEX_TIME);
    return true;
}

// Index numbers outside 1 to 9999 name no index.
bool namesIndex(const Header &header) { return header.number != 0 && header.number <= IR_INDEX_MAX_NUMBER; }

std::string indexPath(const char *file, uint32_t number) {
    char *name = irIndexFileName(file, number);
    std::string path = name ? name : "";
    VEQFree(name);
    return path;
}

// Whether the open index may stay: its page 0 carries the header's
// signature and the file's true size, at least 60 % of it is in use, and
// its converted modification time is exactly the header's time stamp.
bool leaveAlone(FILE *index, const Header &header) {
    char page[IR_INDEX_PAGE_SIZE];
    struct stat status;
    if (!irReadAt(index, 0, page, sizeof page) || fstat(fileno(index), &status) != 0)
        return false;
    uint32_t size = wordOf(page + 4);
    uint32_t inUse = wordOf(page + 8);
    return wordOf(page) == header.signature && size != 0 &&
           static_cast<double>(inUse) / static_cast<double>(size) >= kLeastFill &&
           static_cast<uint64_t>(status.st_size) == size && irIndexTimeStamp(&status) == header.stamp;
}

// Builds the index in memory from the file's names and writes it to path;
// the header gets the signature and number first and the time stamp last,
// and no other word of it is written.
bool build(FILE *stream, const Header &header, uint32_t signature, uint32_t number, const std::string &path) {
    if (!irIndexNewBucket(0))
        return false;
    bool built = irWriteWords(stream, IR_HDR_INDEX_SIGNATURE, {signature, number}) &&
                 reindexCollectNames(stream, header.root, [](const char *name, int32_t kind, uint32_t iid) {
                     return irIndexInsertBuild(name, kind, iid, 'C', TRUE) != 0;
                 }) &&
                 irIndexWriteFile(signature, path.c_str()) == 1;
    irIndexFreeBuild();
    struct stat status;
    return built && irStatFile(path.c_str(), &status) == 0 &&
           irWriteWords(stream, IR_HDR_INDEX_TIME, {irIndexTimeStamp(&status)});
}

// Rebuilds under the same name, or under a new irin<N>.ndx claimed here.
void rebuild(const char *file, FILE *stream, const Header &header, bool sameName) {
    uint32_t signature = 0;
    uint32_t number = header.number;
    std::string path;
    bool prepared = true;
    if (sameName) {
        signature = irIndexDrawSignature(header.signature);
        path = indexPath(file, number);
    } else {
        std::string prefix(file, irIndexDirectoryLength(file));
        prepared = irIndexCreateFile(prefix.c_str(), nullptr, FALSE, &signature, &number) == 1;
        path = prepared ? indexPath(file, number) : prefix.empty() ? "." : prefix;
    }
    if (prepared && build(stream, header, signature, number, path))
        return;
    reindexMessage(kNotRebuilt, file);
    reindexMessage(kIndexConcerned, path.c_str());
}

} // namespace

void reindexReport(const char *file) {
    Stream stream = openFile(file, "rbe");
    if (!stream) {
        reindexMessage(kCannotOpenFile, file);
        return;
    }
    Header header;
    if (!readHeader(stream.get(), &header)) {
        reindexMessage(kCannotReadHeader, file);
        return;
    }
    if (!namesIndex(header)) {
        reindexMessage(kUsesNoIndex, file);
        return;
    }
    std::string path = indexPath(file, header.number);
    Stream index = openFile(path.c_str(), "rbe");
    if (!index && errno == ENOENT)
        reindexMessage(kUsesNoIndex, file);
    else
        reindexMessage(kUsesIndex, file, path.c_str());
}

void reindexRebuild(const char *file) {
    Stream stream = openFile(file, "rb+e");
    if (!stream) {
        reindexMessage(kCannotOpenFile, file);
        return;
    }
    if (irLockForSave(stream.get()) != 0)
        return;
    Header header;
    if (!readHeader(stream.get(), &header)) {
        reindexMessage(kCannotReadHeader, file);
    } else if (!namesIndex(header)) {
        rebuild(file, stream.get(), header, false);
    } else {
        std::string path = indexPath(file, header.number);
        Stream index = openFile(path.c_str(), "rbe");
        if (index) {
            bool fresh = leaveAlone(index.get(), header);
            index.reset();
            if (!fresh)
                rebuild(file, stream.get(), header, true);
        } else if (errno == EMFILE || errno == ENFILE) {
            reindexMessage(kNoFileHandles, file);
        } else {
            rebuild(file, stream.get(), header, false);
        }
    }
    irUnlockForSave(stream.get());
}
