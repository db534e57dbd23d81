// The name index file as the repository reads it: bucket addressing, the
// lookup by name, the index file's name and creation, the freshness test
// and the private random generator of index numbers and signatures. Every
// page a lookup reads is checked before it steers the walk, and every walk
// is bounded by the file's page count.
#include "irindex.h"

#include "irbase.h"
#include "irindexstate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <utility>
#include <string>
#include <unistd.h>

IRIndexState &irIndexState() {
    static IRIndexState state;
    return state;
}

// --- Random generator ------------------------------------------------------
namespace {

constexpr uint32_t kRandomMax = 32767;

// Seeded once per process from the clock and the process id, so that
// processes started together, and the children a process forks, draw
// apart; the process's own rand() is never touched.
uint32_t drawRandom() {
    IRCritical critical;
    IRIndexState &state = irIndexState();
    pid_t process = getpid();
    if (state.seededBy != process) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        state.random += static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
        state.random ^= static_cast<uint64_t>(process) << 40;
        state.seededBy = process;
    }
    // splitmix64
    uint64_t z = (state.random += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    return static_cast<uint32_t>(z >> 49) & kRandomMax;
}

uint32_t drawNumber() { return drawRandom() * (IR_INDEX_MAX_NUMBER - 1) / kRandomMax + 1; }

} // namespace

uint32_t irIndexDrawSignature(uint32_t current) {
    for (;;) {
        uint32_t signature = drawRandom();
        if (signature != current && signature - 1 != current)
            return signature;
    }
}

// --- Addressing and lookup -------------------------------------------------

uint32_t irIndexHash(const char *name, boolean narrow) {
    if (!name)
        return 0;
    IRCritical critical;
    const IRIndexState &state = irIndexState();
    uint32_t hash = irIndexNameHash(name, std::strlen(name));
    return narrow ? hash % state.modulus : static_cast<uint32_t>(hash % (uint64_t{state.modulus} * 2));
}

void irIndexFreeHits(IRIndexHits *hits) {
    while (hits) {
        IRIndexHits *next = hits->next;
        VEQFree(hits);
        hits = next;
    }
}

namespace {

// Hits in blocks of 100: the next block is made as soon as one fills.
class HitList {
public:
    ~HitList() { irIndexFreeHits(head_); }
    bool start() { return (head_ = tail_ = newBlock()) != nullptr; }
    bool add(uint32_t iid) {
        tail_->iids[used_++] = iid;
        if (used_ < IR_INDEX_HITS_PER_BLOCK)
            return true;
        tail_->next = newBlock();
        tail_ = tail_->next;
        used_ = 0;
        return tail_ != nullptr;
    }
    IRIndexHits *release() { return std::exchange(head_, nullptr); }

private:
    static IRIndexHits *newBlock() {
        auto *block = static_cast<IRIndexHits *>(VEQMalloc(sizeof(IRIndexHits)));
        if (block)
            std::memset(block, 0, sizeof *block);
        return block;
    }
    IRIndexHits *head_ = nullptr;
    IRIndexHits *tail_ = nullptr;
    uint32_t used_ = 0;
};

// Reads the pages of one chain, each checked; refuses any page outside the
// file and more visits than the file has pages, so a looping chain ends.
class ChainReader {
public:
    ChainReader(FILE *stream, uint32_t pageCount) : stream_(stream), pageCount_(pageCount) {}
    IRIndexPageView view;

    bool load(uint32_t number) {
        return visit(number) && irReadAt(stream_, uint64_t{number} * IR_INDEX_PAGE_SIZE, image_, sizeof image_) &&
               irIndexReadPage(image_, pageCount_, &view, nullptr);
    }
    // Passes over a page reading only its head; its next page number.
    bool pass(uint32_t number, uint32_t *next) {
        char head[IR_NDX_PAGE_AREA];
        if (!visit(number) || !irReadAt(stream_, uint64_t{number} * IR_INDEX_PAGE_SIZE, head, sizeof head))
            return false;
        *next = irIndexWord(head + IR_NDX_PAGE_NEXT);
        return *next < pageCount_;
    }

private:
    bool visit(uint32_t number) { return number != 0 && number < pageCount_ && ++visits_ <= pageCount_; }
    FILE *stream_;
    uint32_t pageCount_;
    uint32_t visits_ = 0;
    char image_[IR_INDEX_PAGE_SIZE];
};

// Walks the chain from its first page and gathers the pairs of every entry
// of name along the entries' links; false on a failed read, a damaged page
// or exhausted memory.
bool gather(ChainReader &reader, uint32_t first, const char *name, size_t length, int32_t kind, HitList &hits) {
    if (!reader.load(first))
        return false;
    const IRIndexPageView &view = reader.view;
    uint32_t ordinal = 1;
    uint32_t i = 0;
    std::string full;
    for (;;) {
        if (i >= view.count) {
            if (view.next == 0)
                return true;
            if (!reader.load(view.next))
                return false;
            ++ordinal;
            i = 0;
            continue;
        }
        bool same;
        if (view.continued) {
            // The parts of a continued name end on the first page not marked
            // "Y"; that page's first entry holds the pairs.
            full.assign(view.entries[0].text, view.entries[0].textLength);
            do {
                if (view.next == 0 || !reader.load(view.next) || view.count == 0)
                    return false;
                ++ordinal;
                full.append(view.entries[0].text, view.entries[0].textLength);
            } while (view.continued);
            i = 0;
            same = full.size() == length && std::memcmp(full.data(), name, length) == 0;
        } else {
            const IRIndexEntry &e = view.entries[i];
            same = e.length == length && std::memcmp(e.text, name, length) == 0;
        }
        if (!same) {
            ++i;
            continue;
        }
        const IRIndexEntry &e = view.entries[i];
        // IID 0 names no definition, and in a hit block it would end the list.
        for (uint32_t p = 0; p < e.pairs; ++p)
            if (e.iids[p] != 0 && (kind == IR_INDEX_ANY_KIND || e.kinds[p] == kind) && !hits.add(e.iids[p]))
                return false;
        uint32_t link = e.link;
        if (link == 0)
            return true;
        if (link == ordinal) {
            ++i;
            continue;
        }
        if (link < ordinal) { // the walk never goes back
            i = view.count;
            continue;
        }
        uint32_t next = view.next;
        while (ordinal + 1 < link && next != 0) {
            if (!reader.pass(next, &next))
                return false;
            ++ordinal;
        }
        if (next == 0)
            return true;
        if (!reader.load(next))
            return false;
        ++ordinal;
        i = 0;
    }
}

uint32_t pagesIn(uint64_t size) {
    uint64_t pages = size / IR_INDEX_PAGE_SIZE;
    return pages > IR_INDEX_MAX_PAGES ? IR_INDEX_MAX_PAGES : static_cast<uint32_t>(pages);
}

} // namespace

IRIndexHits *irIndexLookup(FILE *index, const char *name, int32_t kind) {
    if (!index || !name)
        return nullptr;
    IRCritical critical;
    IRIndexState &state = irIndexState();
    try {
        uint64_t size;
        char page[IR_INDEX_PAGE_SIZE];
        if (!irFileSize(index, &size) || !irReadAt(index, 0, page, sizeof page))
            return nullptr;
        uint32_t pageCount = pagesIn(size);
        IRIndexHeader header = irIndexDecodeHeader(page);
        if (!irIndexHeaderSound(header, nullptr))
            return nullptr;
        state.modulus = header.modulus;
        state.split = header.split;
        size_t length = std::strlen(name);
        uint32_t slot = irIndexBucketOf(irIndexNameHash(name, length), header.modulus, header.split);
        for (uint32_t steps = 0; slot >= IR_INDEX_SLOTS_PER_PAGE; slot -= IR_INDEX_SLOTS_PER_PAGE) {
            uint32_t next = irIndexWord(page + IR_NDX_NEXT_DIRECTORY);
            if (next == 0 || next >= pageCount || ++steps >= pageCount ||
                !irReadAt(index, uint64_t{next} * IR_INDEX_PAGE_SIZE, page, sizeof page))
                return nullptr;
        }
        uint32_t first = irIndexWord(page + IR_NDX_SLOTS + 4 * slot);
        HitList hits;
        if (!hits.start())
            return nullptr;
        ChainReader reader(index, pageCount);
        if (first != 0 && !gather(reader, first, name, length, kind, hits))
            return nullptr;
        return hits.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// --- Index file names and creation -------------------------------------------

void irAppendDecimal(long number, char *text) {
    if (!text || number < 0 || number > 99999)
        return;
    std::string digits = std::to_string(number);
    std::strcat(text, digits.c_str());
}

size_t irIndexDirectoryLength(const char *fileName) {
    size_t length = 0;
    for (size_t i = 0; fileName && fileName[i];) {
        size_t step = irCharLength(fileName + i);
        if (step == 1 && (fileName[i] == '/' || fileName[i] == '\\'))
            length = i + 1;
        i += step;
    }
    return length;
}

namespace {

const char kNamePrefix[] = "irin";
const char kNameSuffix[] = ".ndx";

std::string nameIn(const char *directory, size_t directoryLength, uint32_t number) {
    std::string name(directory ? directory : "", directory ? directoryLength : 0);
    return name + kNamePrefix + std::to_string(number) + kNameSuffix;
}

// Writes the empty index into a new or truncated file.
bool writeEmpty(int fd, uint32_t signature) {
    char page[IR_INDEX_PAGE_SIZE] = {};
    irIndexSetWord(page + IR_NDX_SIGNATURE, signature);
    irIndexSetWord(page + IR_NDX_FILE_SIZE, IR_INDEX_PAGE_SIZE);
    irIndexSetWord(page + IR_NDX_SECOND_SIZE, IR_INDEX_PAGE_SIZE);
    irIndexSetWord(page + IR_NDX_MODULUS, 1);
    FILE *stream = fdopen(fd, "r+b");
    if (!stream) {
        close(fd);
        return false;
    }
    bool written = irWriteAt(stream, 0, page, sizeof page);
    return std::fclose(stream) == 0 && written;
}

} // namespace

char *irIndexFileName(const char *irFileName, uint32_t number) {
    if (!irFileName)
        return nullptr;
    try {
        std::string name = nameIn(irFileName, irIndexDirectoryLength(irFileName), number);
        auto *text = static_cast<char *>(VEQMalloc(name.size() + 1));
        if (text)
            std::memcpy(text, name.c_str(), name.size() + 1);
        return text;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int irIndexCreateFile(const char *prefix, const char *name, boolean chooseOnly, uint32_t *signature,
                      uint32_t *number) {
    try {
        std::string path;
        int fd = -1;
        if (!name) {
            // Chosen names are claimed by creating them exclusively: a name
            // another process took meanwhile is drawn again.
            constexpr int kDraws = 100;
            uint32_t chosen = 0;
            for (int draw = 0; draw < kDraws && chosen == 0; ++draw) {
                uint32_t n = drawNumber();
                std::string candidate = nameIn(prefix, prefix ? std::strlen(prefix) : 0, n);
                if (chooseOnly) {
                    int probe = open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
                    if (probe >= 0) {
                        close(probe);
                        continue;
                    }
                } else {
                    fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    if (fd < 0 && errno == EEXIST)
                        continue;
                    if (fd < 0)
                        return 0;
                }
                chosen = n;
                path = candidate;
            }
            if (chosen == 0)
                return 0;
            if (number)
                *number = chosen;
        } else {
            path = name;
        }
        uint32_t drawn = drawRandom();
        if (signature)
            *signature = drawn;
        if (chooseOnly)
            return 1;
        bool created = fd >= 0;
        if (!created)
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return 0;
        if (writeEmpty(fd, drawn))
            return 1;
        if (created)
            unlink(path.c_str());
        return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// --- Freshness ---------------------------------------------------------------

time_t irIndexConvertTime(time_t modified) {
    tzset();
    struct tm broken;
    if (!gmtime_r(&modified, &broken))
        return modified;
    time_t local = mktime(&broken);
    return local == static_cast<time_t>(-1) ? modified : local;
}

uint32_t irIndexTimeStamp(const struct stat *index) {
    return index ? static_cast<uint32_t>(irIndexConvertTime(index->st_mtime)) : 0;
}

IRIndexVerdict irIndexFreshness(const char *irHeader, const char *page0, const struct stat *index,
                                IRIndexRule rule) {
    if (!irHeader || !page0 || !index || irIndexWord(irHeader + IR_HDR_INDEX_NUMBER) == 0)
        return IRIndexVerdict::NoIndex;
    if (irIndexWord(page0 + IR_NDX_SIGNATURE) != irIndexWord(irHeader + IR_HDR_INDEX_SIGNATURE))
        return IRIndexVerdict::Signature;
    if (index->st_size < 0 || irIndexWord(page0 + IR_NDX_FILE_SIZE) != static_cast<uint64_t>(index->st_size))
        return IRIndexVerdict::Size;
    int64_t converted = irIndexConvertTime(index->st_mtime);
    int64_t stamp = irIndexWord(irHeader + IR_HDR_INDEX_TIME);
    uint64_t d = static_cast<uint64_t>(converted > stamp ? converted - stamp : stamp - converted);
    // Whole hours up to a day apart: the conversion depends on the time zone
    // and daylight saving of the process that stamped the header.
    constexpr uint64_t kHour = 3600;
    constexpr uint64_t kTolerance = 10;
    bool fresh = d == 0 || (d / kHour < 24 && (rule == IRIndexRule::Open ? d % kHour < kTolerance : d % kHour == 0));
    return fresh ? IRIndexVerdict::Fresh : IRIndexVerdict::Time;
}
