// Test support for the store.
#include "irtest.h"

#include "irsys.h"

#include "veqtc.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn in runProgram, so the spawned program gets the test process's environment.
extern char **environ;

TempDir::TempDir() {
    // mkdtemp rewrites the trailing six X characters in place, so the pattern has to be a writable
    // buffer; pattern.data() gives one in C++17.
    std::string pattern = (std::filesystem::temp_directory_path() / "veqir-XXXXXX").string();
    char *made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    dir_ = made;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

TestFile::TestFile(const std::string &path, bool updates) : updates_(updates) {
    // Neither mode creates the file, so a path that does not exist throws here.
    stream_ = std::fopen(path.c_str(), updates ? "rb+" : "rb");
    if (!stream_)
        throw std::runtime_error("cannot open " + path);
}

TestFile::~TestFile() {
    if (stream_)
        std::fclose(stream_);
    // The allocation record handed over through setMallocInfo belongs to this object and is
    // released together with the stream.
    VEQFree(info_);
}

Image Image::header(uint32_t root, uint32_t freeHead) {
    Image image;
    // The header is eight words (magic, version, root, free-list head, then four zero words), 32
    // bytes in all, so the first block appended after it starts at offset 32.
    image.words({IR_MAGIC, IR_VERSION, root, freeHead, 0, 0, 0, 0});
    return image;
}

Image &Image::words(std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) {
        char b[4];
        // Each value becomes four bytes in the store's own word format; the cast to int32_t keeps
        // the bit pattern.
        putIntInBuf(b, static_cast<int32_t>(v));
        bytes.insert(bytes.end(), b, b + 4);
    }
    return *this;
}

Image &Image::text(const char *string) {
    // The buffer is sized by getStringBufSize, so the flat form that putStringInBuf writes fills
    // it exactly.
    std::vector<char> flat(static_cast<size_t>(getStringBufSize(string)));
    putStringInBuf(flat.data(), string);
    bytes.insert(bytes.end(), flat.begin(), flat.end());
    return *this;
}

Image &Image::zeros(size_t count) {
    bytes.insert(bytes.end(), count, '\0');
    return *this;
}

Image &Image::freeBlock(uint32_t length, uint32_t next) {
    // The length counts the three head words: freeBlock(32, 0) appends 12 head bytes and then 20
    // zeros.
    return words({length, static_cast<uint32_t>(IR_TAG_FREE), next}).zeros(length - 12);
}

Image &Image::block(uint32_t length, int32_t tag) {
    // The length counts the two head words: block(24, tag) appends 8 head bytes and then 16 zeros.
    return words({length, static_cast<uint32_t>(tag)}).zeros(length - 8);
}

// Patches a word that is already in the image, such as a link to a block appended later; offset +
// 4 must lie within bytes.
void Image::setWord(uint32_t offset, uint32_t value) { putIntInBuf(bytes.data() + offset, static_cast<int32_t>(value)); }

void writeFile(const std::string &path, const std::vector<char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t wordAt(const std::vector<char> &bytes, uint32_t offset) {
    int32_t value;
    // The cast only satisfies getIntFromBuf's non-const parameter.
    getIntFromBuf(const_cast<char *>(bytes.data() + offset), &value);
    return static_cast<uint32_t>(value);
}

std::string hex(const std::vector<char> &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Each byte becomes two uppercase hex digits, separated by single spaces: {0x0A, 0xFF} gives
    // "0A FF".
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (i)
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace {

IRFindingSink into(CheckResult &result) {
    // The sink holds result by reference, so it must not outlive the CheckResult; checkImage and
    // checkIndexImage use it only during the checker call.
    return [&result](IRFindingKind kind, const std::string &text) {
        result.lines.push_back(std::string(irFindingKindName(kind)) + ": " + text);
    };
}

} // namespace

CheckResult checkImage(const std::vector<char> &bytes) {
    CheckResult result;
    result.counts = irCheckImage(bytes.data(), bytes.size(), into(result));
    return result;
}

CheckResult checkFile(const std::string &path) { return checkImage(readFile(path)); }

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> freeList(const std::vector<char> &bytes) {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    uint32_t iid = wordAt(bytes, IR_HDR_FREE_HEAD);
    // A free block keeps its length at offset 0 and its next IID at offset 8. The walk stops at a
    // zero link, after 64 entries (so a cyclic list cannot loop forever), or where a block's
    // 12-byte head would run past the image.
    while (iid != 0 && list.size() < 64 && iid + 12 <= bytes.size()) {
        list.emplace_back(iid, wordAt(bytes, iid));
        iid = wordAt(bytes, iid + 8);
    }
    return list;
}

Hits lookup(FILE *index, const std::string &name, int32_t kind) {
    Hits hits;
    IRIndexHits *found = irIndexLookup(index, name.c_str(), kind);
    // Tells a NULL answer apart from an answer with no IIDs.
    hits.null = found == nullptr;
    for (IRIndexHits *block = found; block; block = block->next) {
        ++hits.blocks;
        // A block's IIDs end at the first zero unless all IR_INDEX_HITS_PER_BLOCK slots are
        // filled.
        for (uint32_t i = 0; i < IR_INDEX_HITS_PER_BLOCK && block->iids[i] != 0; ++i)
            hits.iids.push_back(block->iids[i]);
    }
    // The hits are copied out before the blocks are freed.
    irIndexFreeHits(found);
    return hits;
}

namespace {

void putWord(std::vector<char> &bytes, size_t offset, uint32_t value) {
    putIntInBuf(bytes.data() + offset, static_cast<int32_t>(value));
}

} // namespace

std::vector<char> indexDirectoryPage(uint32_t signature, uint32_t pages, uint32_t highest, uint32_t split,
                                     uint32_t modulus, const std::vector<std::pair<uint32_t, uint32_t>> &slots,
                                     uint32_t nextDirectory) {
    std::vector<char> page(1024, '\0');
    putWord(page, 0, signature);
    // Both size words get the same byte count: pages = 3 stores 3072 in each.
    putWord(page, 4, pages * 1024);
    putWord(page, 8, pages * 1024);
    putWord(page, 12, highest);
    putWord(page, 16, split);
    for (const auto &[slot, first] : slots)
        putWord(page, 20 + 4 * slot, first);
    putWord(page, 1012, nextDirectory);
    putWord(page, 1016, modulus);
    return page;
}

std::vector<char> indexDataPage(uint32_t next, const std::vector<IndexEntry> &entries, bool continued) {
    std::vector<char> page(1024, '\0');
    // The count starts at 1004, which is 1024 minus the 20-byte page head.
    uint32_t free = 1004;
    size_t offset = 20;
    for (const IndexEntry &e : entries) {
        uint32_t textLength = static_cast<uint32_t>(e.text.size());
        // Entry layout: pair count, link, length, up to three IIDs at +12, their kinds at +24,
        // text length at +36, and the text at +40.
        putWord(page, offset, static_cast<uint32_t>(e.pairs.size()));
        putWord(page, offset + 4, e.link);
        putWord(page, offset + 8, e.length == UINT32_MAX ? textLength : e.length);
        for (size_t p = 0; p < e.pairs.size() && p < 3; ++p) {
            putWord(page, offset + 12 + 4 * p, e.pairs[p].first);
            putWord(page, offset + 24 + 4 * p, static_cast<uint32_t>(e.pairs[p].second));
        }
        putWord(page, offset + 36, textLength);
        std::copy(e.text.begin(), e.text.end(), page.begin() + static_cast<long>(offset) + 40);
        // Two-character text moves the next entry 43 bytes on and lowers the free count by 47.
        offset += textLength + 41;
        free -= textLength + 45;
    }
    putWord(page, 0, next);
    putWord(page, 4, free);
    putWord(page, 8, static_cast<uint32_t>(entries.size()));
    page[16] = 'N';
    page[17] = continued ? 'Y' : 'N';
    return page;
}

std::vector<char> concat(const std::vector<std::vector<char>> &pages) {
    std::vector<char> bytes;
    for (const auto &page : pages)
        bytes.insert(bytes.end(), page.begin(), page.end());
    return bytes;
}

CheckResult checkIndexImage(const std::vector<char> &bytes, std::vector<IRIndexPair> *pairs) {
    CheckResult result;
    result.counts = irCheckIndexImage(bytes.data(), bytes.size(), into(result), pairs);
    return result;
}

Holder::Holder(const std::string &path, uint32_t offset, uint32_t length, int holdMs) {
    int ready[2], done[2];
    // When a pipe cannot be made, pid_ stays -1 and holding_ false, so the destructor does
    // nothing.
    if (pipe(ready) != 0 || pipe(done) != 0)
        return;
    // Flushing before fork keeps buffered output from being written once by each process.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(done[1]);
        FILE *stream = std::fopen(path.c_str(), "rb+");
        // The child opens the file itself, so the range is held by a process other than the
        // test's.
        char answer = stream && irLockRange(stream, 1, offset, length) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        // A timed hold ends when the child exits after holdMs milliseconds.
        if (holdMs >= 0) {
            usleep(static_cast<useconds_t>(holdMs) * 1000);
            _exit(0);
        }
        char ignored;
        // The read blocks until the parent closes its end of done; at end of file the child exits.
        while (read(done[0], &ignored, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    done_ = done[1];
    char answer = 'n';
    // Blocks until the child answers; a child that dies first gives end of file, and holding_
    // stays false.
    holding_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
}

Holder::~Holder() {
    if (pid_ <= 0)
        return;
    // Closing done_ gives a waiting child end of file; waitpid then reaps it. For a timed hold it
    // waits out the remaining time.
    close(done_);
    int status;
    waitpid(pid_, &status, 0);
}

int inChild(const std::function<int()> &body) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // _exit skips the static destructors and atexit handlers copied from the test process, so
        // output is flushed explicitly first.
        int rc = body();
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    // Exit code, or 128 plus the signal: a child killed by SIGABRT (6) gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runProgram(const std::vector<std::string> &argv, std::string *output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes standard output and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or the read loop below would never see end of file.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    std::string text;
    char chunk[4096];
    ssize_t got;
    // All output is read before waitpid, so a child that fills the pipe cannot block forever.
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
