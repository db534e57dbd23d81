// Test support for the store: temporary files, a stand-in for the object of
// one open IR file, file images built word by word, and children.
#ifndef VEQIR_TESTS_IRTEST_H
#define VEQIR_TESTS_IRTEST_H

#include "irbase.h"
#include "irindex.h"
#include "irfreshindex.h"
#include "irinspect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

// A directory of its own, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// The store's view of one open IR file: a stream opened "rb+" (or "rb" when
// the file takes no updates) and its memory-allocation record.
class TestFile : public IRFileObject {
public:
    explicit TestFile(const std::string &path, bool updates = true);
    ~TestFile();
    TestFile(const TestFile &) = delete;
    TestFile &operator=(const TestFile &) = delete;

    boolean allowUpdates(Environment *) override { return updates_; }
    FILE *establishUpdateMode(Environment *) override { return stream_; }
    FILE *filehandle(Environment *) override { return stream_; }
    IRMallocInfo *mallocInfo(Environment *) override { return info_; }
    void setMallocInfo(Environment *, IRMallocInfo *info) override { info_ = info; }

    FILE *stream() const { return stream_; }
    Environment *ev() { return &ev_; }

private:
    FILE *stream_ = nullptr;
    bool updates_;
    IRMallocInfo *info_ = nullptr;
    Environment ev_{};
};

// An IR file image, word by word: the header, then blocks.
struct Image {
    std::vector<char> bytes;

    // A header with the given root directory and free-list head.
    static Image header(uint32_t root = 0, uint32_t freeHead = 0);
    Image &words(std::initializer_list<uint32_t> values);
    Image &text(const char *string); // a flat string; NULL for a null string
    Image &zeros(size_t count);
    // A free block of length bytes (zeros after its three words).
    Image &freeBlock(uint32_t length, uint32_t next);
    // A block of length bytes with a tag (zeros after its head).
    Image &block(uint32_t length, int32_t tag);
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    void setWord(uint32_t offset, uint32_t value);
};

void writeFile(const std::string &path, const std::vector<char> &bytes);
std::vector<char> readFile(const std::string &path);
uint32_t wordAt(const std::vector<char> &bytes, uint32_t offset);
std::string hex(const std::vector<char> &bytes);

// ircheck's findings on a file, one line each ("error: ..." / "leak: ...").
struct CheckResult {
    IRCheckCounts counts;
    std::vector<std::string> lines;
};
CheckResult checkImage(const std::vector<char> &bytes);
CheckResult checkFile(const std::string &path);
std::string joined(const std::vector<std::string> &lines);

// The free list in list order, as {IID, length} pairs; stops at 64 steps.
std::vector<std::pair<uint32_t, uint32_t>> freeList(const std::vector<char> &bytes);

// --- Name indexes ---------------------------------------------------------

// A lookup's hits as one list, with the number of blocks that held them;
// null when the lookup gave NULL.
struct Hits {
    bool null = true;
    size_t blocks = 0;
    std::vector<uint32_t> iids;
};
Hits lookup(FILE *index, const std::string &name, int32_t kind = IR_INDEX_ANY_KIND);

// An entry of a hand-made data page.
struct IndexEntry {
    std::string text; // the characters stored on the page
    std::vector<std::pair<uint32_t, int32_t>> pairs;
    uint32_t link = 0;
    uint32_t length = UINT32_MAX; // the length field; the text's length when left
};

// Hand-made index pages: page 0 or a directory page (sizes = pages x 1024,
// slots by bucket within the page), and a data page whose entry count and
// free count follow from its entries.
std::vector<char> indexDirectoryPage(uint32_t signature, uint32_t pages, uint32_t highest, uint32_t split,
                                     uint32_t modulus, const std::vector<std::pair<uint32_t, uint32_t>> &slots,
                                     uint32_t nextDirectory = 0);
std::vector<char> indexDataPage(uint32_t next, const std::vector<IndexEntry> &entries, bool continued = false);
std::vector<char> concat(const std::vector<std::vector<char>> &pages);

// The index checker's findings on an image, and the pairs it found.
CheckResult checkIndexImage(const std::vector<char> &bytes, std::vector<IRIndexPair> *pairs = nullptr);

// Another process that holds a byte range of a file through a descriptor of
// its own, until this object goes, or for holdMs milliseconds when that is
// not negative.
class Holder {
public:
    Holder(const std::string &path, uint32_t offset, uint32_t length, int holdMs = -1);
    ~Holder();
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool holding_ = false;
};

// Runs body in a forked child and answers its exit status (or 128 + the
// signal that ended it). The child never returns into the test program.
int inChild(const std::function<int()> &body);

// Runs a program with arguments; its exit status, and what it printed on
// standard output.
int runProgram(const std::vector<std::string> &argv, std::string *output);

#endif // VEQIR_TESTS_IRTEST_H
