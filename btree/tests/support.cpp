/*
 * Implements the test helpers: scratch directories under /dev/shm or /tmp, handles whose error
 * reports land in gFailures, string wrappers around bdb_put, bdb_get, bdb_delete and the
 * first/next walk, hand-built node pages, and raw access to a file as 4096-byte pages of 32-bit
 * words. Values the library hands back are copied into std::string and released with VEQFree, so
 * callers never hold library memory. toOtherByteOrder reads pages through word and walks the tree
 * itself from page 0, with no handle open.
 */
#include "support.h"

#include "veq.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iterator>

namespace bttest {

ScratchDir::ScratchDir(bool inMemory) {
    // mkdtemp rewrites the X's in place, so the pattern must be a writable array; the /tmp pattern
    // is shorter, so the strcpy below fits the same array.
    char pattern[] = "/dev/shm/veqbt_test.XXXXXX";
    const char *made = inMemory ? mkdtemp(pattern) : nullptr;
    // When inMemory is false, or no directory can be made under /dev/shm, made is null and the
    // /tmp pattern is tried.
    if (made == nullptr) {
        std::strcpy(pattern, "/tmp/veqbt_test.XXXXXX");
        made = mkdtemp(pattern);
    }
    // Without any directory the tests can't run, so the process aborts.
    if (made == nullptr)
        std::abort();
    dir_ = made;
}

// remove_all deletes the directory together with every file the test left in it.
ScratchDir::~ScratchDir() { std::filesystem::remove_all(dir_); }

std::vector<Failure> gFailures;

// Only the code and step of each report are kept; the handle and the other arguments are ignored.
void recordFailure(bdb_handle *, const char *, const char *, int, const char *, int code, const char *step) {
    gFailures.push_back({code, step});
}

bdb_handle *openDb(const std::string &path, int access, long cache, int *error) {
    // Every handle opened by these helpers sends its error reports to recordFailure.
    bdb_options options = {cache, nullptr, recordFailure};
    return bdb_open(path.c_str(), 0, access, BDB_PRIVATE, &options, 0, error);
}

bdb_handle *openShared(const std::string &path, int *error, uintptr_t thread, int access) {
    bdb_options options = {0, nullptr, recordFailure};
    return bdb_open(path.c_str(), 0, access, BDB_SHARED, &options, thread, error);
}

int inChild(const std::function<int()> &body) {
    // Flushing stdio first keeps buffered output from being written once by the parent and again
    // by the child.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit ends the child without running exit handlers or flushing its copy of the stdio
    // buffers.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1; otherwise its exit code, 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool objectExists(const std::string &name, unsigned *mode) {
    struct stat st;
    if (stat(("/dev/shm" + name).c_str(), &st) != 0)
        return false;
    if (mode != nullptr)
        *mode = st.st_mode & 07777;
    return true;
}

bdb_handle *createDb(const std::string &path, long cache) {
    int error = 0;
    if (bdb_create(path.c_str(), BDB_PRIVATE, &error) < 0)
        return nullptr;
    // The error from bdb_create is not passed on; a failure shows only as a null handle.
    return openDb(path, BDB_READWRITE, cache);
}

void writeRecords(const std::string &path, int count, int bigEvery, size_t big, size_t small) {
    bdb_handle *h = createDb(path);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(put(h, "key" + std::to_string(1000 + i), bytes(i % bigEvery == 0 ? big : small, 'r')), 0);
    ASSERT_EQ(bdb_close(h), 0);
}

// The datum points into s without copying, so s must outlive every use of it.
bdb_datum datum(const std::string &s) { return bdb_datum{const_cast<char *>(s.data()), int32_t(s.size())}; }

int put(bdb_handle *h, const std::string &key, const std::string &value) {
    bdb_datum k = datum(key), v = datum(value);
    return bdb_put(h, &k, &v);
}

std::string get(bdb_handle *h, const std::string &key) {
    bdb_datum k = datum(key), v{};
    if (bdb_get(h, &k, &v) < 0)
        return "<missing>";
    std::string value(static_cast<char *>(v.data), size_t(v.length));
    // The library's buffer is copied into value before VEQFree releases it.
    VEQFree(v.data);
    return value;
}

int del(bdb_handle *h, const std::string &key) {
    bdb_datum k = datum(key);
    return bdb_delete(h, &k);
}

std::map<std::string, std::string> scan(bdb_handle *h) {
    std::map<std::string, std::string> all;
    char buffer[BDB_KEYBUF];
    // bdb_next is given the previous key in buffer with its length, so the same buffer serves both
    // calls.
    bdb_datum key{buffer, 0}, value{};
    // The loop stops at the first nonzero result, whether the end of the data or an error.
    for (int rc = bdb_first(h, &key, &value); rc == 0; rc = bdb_next(h, &key, &value)) {
        std::string k(buffer, size_t(key.length));
        EXPECT_EQ(all.count(k), 0u) << "key seen twice";
        if (!all.empty()) {
            // Together with the duplicate check, this requires strictly ascending keys.
            EXPECT_LT(all.rbegin()->first, k) << "keys out of order";
        }
        all[k] = std::string(static_cast<char *>(value.data), size_t(value.length));
        VEQFree(value.data);
    }
    return all;
}

std::string faults(bdb_handle *h) {
    std::string joined;
    for (const std::string &f : bdb::checkTree(h).faults)
        joined += f + "\n";
    return joined;
}

uint32_t node(bdb_handle *h, uint32_t leftmost, const std::vector<Rec> &records) {
    std::vector<bdb::Record> built;
    for (const Rec &r : records) {
        bdb::Record b;
        b.right = r.right;
        b.keyLength = uint32_t(r.key.size());
        b.valueLength = uint32_t(r.value.size());
        // built keeps pointers into the Rec strings, which records keeps alive until buildNode has
        // used them.
        b.key = reinterpret_cast<const uint8_t *>(r.key.data());
        b.inlineValue = reinterpret_cast<const uint8_t *>(r.value.data());
        built.push_back(b);
    }
    uint8_t *page = nullptr;
    uint32_t number = bdb::allocateNode(h, &page);
    // allocateNode answers 0 on failure; then nothing is built and 0 is returned, while
    // releasePages still runs.
    if (number != 0)
        bdb::buildNode(page, number, leftmost, built.data(), built.size());
    bdb::releasePages(h);
    return number;
}

void setRootPage(bdb_handle *h, uint32_t page) {
    h->meta[bdb::kMetaRoot] = page;
    *h->state |= bdb::kStateMetaDirty;
}

std::string bytes(size_t n, char fill) { return std::string(n, fill); }

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

uint32_t word(const std::vector<uint8_t> &file, size_t page, size_t index) {
    uint32_t w;
    // The offset is page*4096 + index*4, e.g. page 2, word 5 at byte 8212; memcpy also avoids an
    // unaligned read.
    std::memcpy(&w, file.data() + page * 4096 + index * 4, 4);
    return w;
}

void toOtherByteOrder(const std::string &path) {
    std::vector<uint8_t> file = readFile(path);
    // reversed holds when word 0 of page 0 matches the constant as read in host order; then at
    // byte-swaps every word it reads.
    bool reversed = word(file, 0, 0) == 0xcefa0df0;
    auto at = [&](size_t page, size_t index) {
        uint32_t w = word(file, page, index);
        return reversed ? __builtin_bswap32(w) : w;
    };
    auto flip = [&](size_t offset) {
        // Reverses the four bytes of one word in place.
        std::reverse(file.begin() + long(offset), file.begin() + long(offset) + 4);
    };
    // The walk starts at the page number in word 5 of page 0; page 0 itself is flipped only after
    // this read.
    std::vector<uint32_t> pages{at(0, 5)};
    while (!pages.empty()) {
        uint32_t p = pages.back();
        pages.pop_back();
        // Page number 0 marks an absent child and is skipped.
        if (p == 0)
            continue;
        // count and all child links are read before this page is flipped, since at reads the bytes
        // as they are in file.
        uint32_t count = at(p, 4);
        pages.push_back(at(p, 1));
        for (uint32_t i = 0; i < count; ++i)
            pages.push_back(at(p, 5 + 6 * i + 1));
        // Only the five header words and six per record are flipped, 23 for count 3; the rest of
        // the page keeps its bytes.
        for (size_t w = 0; w < 5 + 6 * size_t(count); ++w)
            flip(p * 4096 + w * 4);
    }
    // Every one of the 1024 words of page 0 is flipped.
    for (size_t w = 0; w < 1024; ++w)
        flip(w * 4);
    writeFile(path, file);
}

} // namespace bttest
