// The check and the dump of a name index image, and ircheck's view of the
// index an IR file names. Pages are read with the same checks the library
// applies, every walk is bounded by the image's page count, and each page
// belongs to at most one chain or directory, so damage stops a walk with a
// finding.
#include "irinspect.h"

#include "irbase.h"
#include "ircommon.h"
#include "irindex.h"
#include "irindexfmt.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// The name as a finding shows it: quoted, long names cut short.
std::string shown(const std::string &name) {
    constexpr size_t kShown = 40;
    // A name of 50 characters shows as its first 40, then "...", then "(50 characters)".
    if (name.size() <= kShown)
        return "\"" + name + "\"";
    return irInspectFormat("\"%.*s...\" (%zu characters)", static_cast<int>(kShown), name.c_str(), name.size());
}

std::string kindText(int32_t kind) {
    // A kind with no class name shows as "kind N".
    const char *name = irClassNameFromKind(kind);
    return name ? name : irInspectFormat("kind %" PRId32, kind);
}

uint32_t pagesOf(size_t size) {
    // A trailing partial page is not counted. A size of 2500 bytes gives 2 whole 1024-byte pages,
    // and the result is capped at IR_INDEX_MAX_PAGES.
    size_t pages = size / IR_INDEX_PAGE_SIZE;
    return pages > IR_INDEX_MAX_PAGES ? IR_INDEX_MAX_PAGES : static_cast<uint32_t>(pages);
}

// Entries of an owner vector are either a bucket number (0 and up) or one of these two markers.
// int64_t holds every uint32_t bucket alongside the negative markers.
constexpr int64_t kFree = -2;      // a page no chain or directory holds
constexpr int64_t kDirectory = -1; // a directory page

// The directory pages the highest bucket needs, from page 0 on; false (with
// the fault) when one is missing, outside the image or met twice.
bool directoryPages(const char *data, uint32_t pages, const IRIndexHeader &header, std::vector<int64_t> &owner,
                    std::vector<uint32_t> *numbers, std::string *fault) {
    // Page 0 is always the first directory page.
    numbers->assign(1, 0);
    owner[0] = kDirectory;
    // One directory page per IR_INDEX_SLOTS_PER_PAGE buckets. A highest bucket below that constant
    // needs page 0 alone, and a highest bucket equal to it needs two pages.
    uint32_t needed = header.highest / IR_INDEX_SLOTS_PER_PAGE + 1;
    while (numbers->size() < needed) {
        uint32_t from = numbers->back();
        uint32_t next = irIndexWord(data + uint64_t{from} * IR_INDEX_PAGE_SIZE + IR_NDX_NEXT_DIRECTORY);
        if (next == 0) {
            *fault = irInspectFormat("directory page %" PRIu32 " names no next directory page, but buckets from %zu "
                                     "need one",
                                     from, numbers->size() * IR_INDEX_SLOTS_PER_PAGE);
            return false;
        }
        // Marking each page before following it means a chain of directory pages that loops, or
        // that enters a page already held, stops with a fault.
        if (next >= pages || owner[next] != kFree) {
            *fault = irInspectFormat("directory page %" PRIu32 " names page %" PRIu32 " as the next directory page, %s",
                                     from, next, next >= pages ? "outside the file" : "met before");
            return false;
        }
        owner[next] = kDirectory;
        numbers->push_back(next);
    }
    return true;
}

// The caller must hold the directory page of the bucket's group. The slot is word bucket %
// IR_INDEX_SLOTS_PER_PAGE after IR_NDX_SLOTS on that page.
uint32_t slotWord(const char *data, const std::vector<uint32_t> &directories, uint32_t bucket) {
    uint64_t page = directories[bucket / IR_INDEX_SLOTS_PER_PAGE];
    return irIndexWord(data + page * IR_INDEX_PAGE_SIZE + IR_NDX_SLOTS + 4 * (bucket % IR_INDEX_SLOTS_PER_PAGE));
}

// An entry of a name as the checker meets it along a chain.
struct Met {
    // Ordinals count a chain's pages from 1. An entry's link names the ordinal of the page where
    // its name's next entry begins.
    uint32_t ordinal; // of the page where it begins
    uint32_t page;
    uint32_t link;
};

// Checks the header and both size fields, then gathers the directory pages. Each bucket's chain is
// then followed with every page marked in owner_ for its bucket, and unowned pages are reported as
// leaks. Errors and leaks are counted in counts_. When pairs_ is not null, every (name, IID, kind)
// met is also collected into it.
class IndexChecker {
public:
    IndexChecker(const char *data, size_t size, const IRFindingSink &sink, std::vector<IRIndexPair> *pairs)
        : data_(data), size_(size), pages_(pagesOf(size)), sink_(sink), pairs_(pairs) {}

    IRCheckCounts run() {
        if (size_ < IR_INDEX_PAGE_SIZE) {
            error(irInspectFormat("the file is %zu bytes, shorter than its 1024-byte page 0", size_));
            return counts_;
        }
        // A size that is not a whole number of pages is reported, but the check goes on over the
        // whole pages.
        if (size_ % IR_INDEX_PAGE_SIZE != 0)
            error(irInspectFormat("the file is %zu bytes, not a whole number of pages", size_));
        header_ = irIndexDecodeHeader(data_);
        std::string fault;
        // An unsound header, or a failure in the directory pages, ends the check, since no
        // bucket's slot could be trusted.
        if (!irIndexHeaderSound(header_, &fault)) {
            error("page 0: " + fault);
            return counts_;
        }
        if (header_.fileSize != size_)
            error(irInspectFormat("page 0: file size %" PRIu32 ", but the file has %zu bytes", header_.fileSize, size_));
        if (header_.secondSize != size_)
            error(irInspectFormat("page 0: second size %" PRIu32 ", but the file has %zu bytes", header_.secondSize,
                                  size_));
        owner_.assign(pages_, kFree);
        std::vector<uint32_t> directories;
        if (!directoryPages(data_, pages_, header_, owner_, &directories, &fault)) {
            error(fault);
            return counts_;
        }
        checkUnusedSlots(directories);
        for (uint32_t bucket = 0; bucket <= header_.highest; ++bucket) {
            uint32_t first = slotWord(data_, directories, bucket);
            if (first != 0)
                checkChain(bucket, first);
            else if (header_.highest != 0 || pages_ != 1)
                error(irInspectFormat("bucket %" PRIu32 " has no page", bucket));
        }
        // This runs only after every chain is walked, so a page still marked kFree belongs to no
        // directory and no chain.
        for (uint32_t page = 0; page < pages_; ++page)
            if (owner_[page] == kFree) {
                ++counts_.leaks;
                sink_(IRFindingKind::Leak, irInspectFormat("page %" PRIu32 " belongs to no bucket", page));
            }
        return counts_;
    }

private:
    void error(const std::string &text) {
        ++counts_.errors;
        sink_(IRFindingKind::Error, text);
    }

    void checkUnusedSlots(const std::vector<uint32_t> &directories) {
        // The last directory page must name no next page. Slots past the highest bucket on the
        // directory pages must hold 0.
        uint32_t last = directories.back();
        if (uint32_t next = irIndexWord(data_ + uint64_t{last} * IR_INDEX_PAGE_SIZE + IR_NDX_NEXT_DIRECTORY))
            error(irInspectFormat("directory page %" PRIu32 " names page %" PRIu32
                                  " as a next directory page, past the highest bucket",
                                  last, next));
        uint32_t end = static_cast<uint32_t>(directories.size()) * IR_INDEX_SLOTS_PER_PAGE;
        for (uint32_t bucket = header_.highest + 1; bucket < end; ++bucket)
            if (uint32_t page = slotWord(data_, directories, bucket))
                error(irInspectFormat("the slot of bucket %" PRIu32 ", past the highest bucket, names page %" PRIu32,
                                      bucket, page));
    }

    void checkChain(uint32_t bucket, uint32_t first) {
        // names keeps each distinct name in the order first met, with its occurrences in chain
        // order. byName maps a name to its position in names.
        std::vector<std::pair<std::string, std::vector<Met>>> names;
        std::unordered_map<std::string, size_t> byName;
        auto meet = [&](const std::string &name, const IRIndexEntry &entry, uint32_t ordinal, uint32_t page) {
            // Each name must hash into the bucket whose chain holds it, using the header's modulus
            // and split pointer.
            uint32_t hashed = irIndexBucketOf(irIndexNameHash(name.data(), name.size()), header_.modulus, header_.split);
            if (hashed != bucket)
                error(irInspectFormat("page %" PRIu32 ": %s lies in bucket %" PRIu32 ", its hash gives bucket %" PRIu32,
                                      page, shown(name).c_str(), bucket, hashed));
            for (uint32_t p = 0; p < entry.pairs; ++p)
                if (entry.iids[p] == 0)
                    error(irInspectFormat("page %" PRIu32 ": the entry of %s holds IID 0 in slot %" PRIu32, page,
                                          shown(name).c_str(), p));
            auto [it, added] = byName.emplace(name, names.size());
            if (added)
                names.emplace_back(name, std::vector<Met>());
            names[it->second].second.push_back({ordinal, page, entry.link});
            for (uint32_t p = 0; pairs_ && p < entry.pairs; ++p)
                pairs_->push_back({name, entry.iids[p], entry.kinds[p]});
        };

        // State for a name spread over several pages. Each later part's first entry must carry a
        // length field equal to longRest, which drops by IR_INDEX_LONG_PART per page. A first part
        // with length L requires L - IR_INDEX_LONG_PART on the next page.
        std::string longName; // the parts of a continued name met so far
        uint32_t longOrdinal = 0;
        uint32_t longRest = 0; // the length field the next part must carry
        uint32_t ordinal = 1;
        IRIndexPageView view;
        std::string fault;
        for (uint32_t number = first; number != 0; number = view.next, ++ordinal) {
            // A page out of range or already owned stops the chain. The message says whether it is
            // a directory page, a loop within this chain, or a page shared with another bucket.
            if (number >= pages_ || owner_[number] != kFree) {
                error(irInspectFormat(
                    "bucket %" PRIu32 ": page %" PRIu32 " of its chain %s", bucket, number,
                    number >= pages_ ? "lies outside the file"
                    : owner_[number] == kDirectory ? "is a directory page"
                    : owner_[number] == bucket
                        ? "comes round again"
                        : irInspectFormat("is in the chain of bucket %" PRId64 " too", owner_[number]).c_str()));
                return;
            }
            // The page is marked before it is read, so a later link back to it is caught as a
            // repeat.
            owner_[number] = bucket;
            if (!irIndexReadPage(data_ + uint64_t{number} * IR_INDEX_PAGE_SIZE, pages_, &view, &fault)) {
                error(irInspectFormat("page %" PRIu32 " (bucket %" PRIu32 "): %s", number, bucket, fault.c_str()));
                return;
            }
            uint32_t from = 0;
            // A page inside a long name gives its first entry to that name. The name is met with
            // the ordinal of its first page once a page is not continued.
            if (!longName.empty()) {
                if (view.count == 0 || view.entries[0].length != longRest) {
                    error(irInspectFormat("page %" PRIu32 " (bucket %" PRIu32 "): the rest of a long name of %" PRIu32
                                          " characters is missing",
                                          number, bucket, longRest));
                    return;
                }
                longName.append(view.entries[0].text, view.entries[0].textLength);
                if (!view.continued) {
                    meet(longName, view.entries[0], longOrdinal, number);
                    longName.clear();
                }
                longRest -= IR_INDEX_LONG_PART;
                from = 1;
            } else if (view.continued) {
                longName.assign(view.entries[0].text, view.entries[0].textLength);
                longOrdinal = ordinal;
                longRest = view.entries[0].length - IR_INDEX_LONG_PART;
                from = 1;
            }
            // from skips the first entry when it belongs to a long name.
            for (uint32_t i = from; i < view.count; ++i)
                meet(std::string(view.entries[i].text, view.entries[i].textLength), view.entries[i], ordinal, number);
        }
        if (!longName.empty())
            error(irInspectFormat("bucket %" PRIu32 ": its chain ends inside a long name", bucket));
        // A lookup follows the links from a name's first entry: each must name
        // the page where the name's next entry begins.
        for (const auto &[name, met] : names)
            for (size_t i = 0; i < met.size(); ++i) {
                // For example, a name met on ordinals 1 and 3 needs link 3 on its first entry and
                // 0 on its last.
                uint32_t expected = i + 1 < met.size() ? met[i + 1].ordinal : 0;
                if (met[i].link != expected)
                    error(irInspectFormat("page %" PRIu32 " (bucket %" PRIu32 "): the entry of %s links to page ordinal "
                                          "%" PRIu32 ", not %" PRIu32,
                                          met[i].page, bucket, shown(name).c_str(), met[i].link, expected));
            }
    }

    const char *data_;
    size_t size_;
    uint32_t pages_;
    const IRFindingSink &sink_;
    std::vector<IRIndexPair> *pairs_;
    IRIndexHeader header_{};
    std::vector<int64_t> owner_;
    IRCheckCounts counts_;
};

// A page that cannot be read prints its fault and sets *sound to false, which ends the caller's
// chain.
void dumpPage(const char *image, uint32_t number, uint32_t pages, FILE *out, IRIndexPageView *view, bool *sound) {
    std::string fault;
    *sound = irIndexReadPage(image, pages, view, &fault);
    if (!*sound) {
        fprintf(out, "  page %" PRIu32 ": %s\n", number, fault.c_str());
        return;
    }
    fprintf(out, "  page %" PRIu32 ": next %" PRIu32 ", free %" PRIu32 ", %" PRIu32 " entr%s%s\n", number, view->next,
            view->free, view->count, view->count == 1 ? "y" : "ies", view->continued ? ", continued" : "");
    for (uint32_t i = 0; i < view->count; ++i) {
        const IRIndexEntry &e = view->entries[i];
        fprintf(out, "    \"%s\"", e.text);
        if (view->continued)
            fprintf(out, " continues (%" PRIu32 " characters)", e.length);
        fprintf(out, ", link %" PRIu32 ":", e.link);
        for (uint32_t p = 0; p < e.pairs; ++p)
            fprintf(out, "%s %" PRIu32 " %s", p ? "," : "", e.iids[p], kindText(e.kinds[p]).c_str());
        fprintf(out, "\n");
    }
}

} // namespace

IRCheckCounts irCheckIndexImage(const char *data, size_t size, const IRFindingSink &sink,
                                std::vector<IRIndexPair> *pairs) {
    return IndexChecker(data, size, sink, pairs).run();
}

void irDumpIndexImage(const char *data, size_t size, FILE *out) {
    // The header fields are printed even when they are unsound. The dump then stops with the
    // fault.
    if (size < IR_INDEX_PAGE_SIZE) {
        fprintf(out, "page 0: the file is %zu bytes, shorter than its 1024-byte page 0\n", size);
        return;
    }
    uint32_t pages = pagesOf(size);
    IRIndexHeader header = irIndexDecodeHeader(data);
    static const struct {
        const char *label;
        uint32_t IRIndexHeader::*field;
    } fields[] = {{"signature", &IRIndexHeader::signature},  {"file size", &IRIndexHeader::fileSize},
                  {"second size", &IRIndexHeader::secondSize}, {"highest bucket", &IRIndexHeader::highest},
                  {"split pointer", &IRIndexHeader::split},    {"modulus", &IRIndexHeader::modulus},
                  {"next directory", &IRIndexHeader::nextDirectory}};
    fprintf(out, "page 0\n");
    for (const auto &f : fields)
        fprintf(out, "  %-16s%" PRIu32 "\n", f.label, header.*f.field);
    std::string fault;
    if (!irIndexHeaderSound(header, &fault)) {
        fprintf(out, "  %s\n", fault.c_str());
        return;
    }
    std::vector<int64_t> owner(pages, kFree);
    std::vector<uint32_t> directories;
    bool whole = directoryPages(data, pages, header, owner, &directories, &fault);
    // Page 0 is implied, so the listing starts at the second directory page. It shows each page's
    // bucket range and its next-directory word.
    for (size_t k = 1; k < directories.size(); ++k)
        fprintf(out, "directory page %" PRIu32 ": buckets %zu to %zu, next directory %" PRIu32 "\n", directories[k],
                k * IR_INDEX_SLOTS_PER_PAGE, k * IR_INDEX_SLOTS_PER_PAGE + IR_INDEX_SLOTS_PER_PAGE - 1,
                irIndexWord(data + uint64_t{directories[k]} * IR_INDEX_PAGE_SIZE + IR_NDX_NEXT_DIRECTORY));
    if (!whole)
        fprintf(out, "%s\n", fault.c_str());
    // Only buckets whose directory page was found are dumped. When directory pages are missing,
    // the highest bucket is cut to the last slot of the pages found.
    uint64_t buckets = std::min<uint64_t>(header.highest + 1, directories.size() * IR_INDEX_SLOTS_PER_PAGE);
    for (uint32_t bucket = 0; bucket < buckets; ++bucket) {
        uint32_t first = slotWord(data, directories, bucket);
        fprintf(out, "bucket %" PRIu32 ": ", bucket);
        if (first == 0) {
            fprintf(out, "no page\n");
            continue;
        }
        fprintf(out, "first page %" PRIu32 "\n", first);
        IRIndexPageView view;
        bool sound = true;
        // Owner marks end a chain that loops or enters another bucket's pages, and an unreadable
        // page ends it too.
        for (uint32_t number = first; sound && number != 0; number = view.next) {
            if (number >= pages || owner[number] != kFree) {
                fprintf(out, "  page %" PRIu32 ": %s\n", number,
                        number >= pages ? "outside the file" : "met before; the chain stops");
                break;
            }
            owner[number] = bucket;
            dumpPage(data + uint64_t{number} * IR_INDEX_PAGE_SIZE, number, pages, out, &view, &sound);
        }
    }
}

std::string irIndexPathOf(const char *irPath, const char *irImage, size_t irSize) {
    if (irSize < IR_HEADER_SIZE)
        return "";
    // An index number of 0 in the IR header means the file names no index, and the empty path says
    // so.
    uint32_t number = irIndexWord(irImage + IR_HDR_INDEX_NUMBER);
    if (number == 0)
        return "";
    char *name = irIndexFileName(irPath, number);
    std::string path = name ? name : "";
    VEQFree(name);
    return path;
}

// A missing index adds no findings. An index that cannot be read adds only a note. The findings of
// a stale index become notes and are not counted.
IRCheckCounts irCheckIndexOf(const char *irPath, const char *irImage, size_t irSize, const IRFindingSink &sink) {
    IRCheckCounts counts;
    std::string path = irIndexPathOf(irPath, irImage, irSize);
    if (path.empty())
        return counts;
    auto note = [&](const std::string &text) { sink(IRFindingKind::Note, "index " + path + ": " + text); };
    std::vector<char> image;
    struct stat status;
    if (!irLoadImage(path.c_str(), &image) || stat(path.c_str(), &status) != 0) {
        note(std::string("cannot be read: ") + std::strerror(errno));
        return counts;
    }
    // An image shorter than page 0 keeps the Size verdict, so it counts as not fresh.
    IRIndexVerdict open = IRIndexVerdict::Size;
    if (image.size() >= IR_INDEX_PAGE_SIZE) {
        open = irIndexFreshness(irImage, image.data(), &status, IRIndexRule::Open);
        // The two rules can differ: an index fresh on open is passed over by lookups when its time
        // stamp is too far from the file's converted modification time.
        IRIndexVerdict lookup = irIndexFreshness(irImage, image.data(), &status, IRIndexRule::Lookup);
        int64_t converted = irIndexConvertTime(status.st_mtime);
        int64_t stamp = irIndexWord(irImage + IR_HDR_INDEX_TIME);
        switch (open) {
        case IRIndexVerdict::Fresh:
            note(lookup == IRIndexVerdict::Fresh
                     ? std::string("fresh")
                     : irInspectFormat("fresh when the file opens; lookups by name pass it over, its time stamp "
                                       "being %" PRId64 " seconds from the file's",
                                       stamp - converted));
            break;
        case IRIndexVerdict::Signature:
            note(irInspectFormat("stale: signature %" PRIu32 ", the IR header's %" PRIu32,
                                 irIndexWord(image.data() + IR_NDX_SIGNATURE),
                                 irIndexWord(irImage + IR_HDR_INDEX_SIGNATURE)));
            break;
        case IRIndexVerdict::Size:
            note(irInspectFormat("stale: file size %" PRIu32 ", the file's %zu bytes",
                                 irIndexWord(image.data() + IR_NDX_FILE_SIZE), image.size()));
            break;
        default:
            note(irInspectFormat("stale: time stamp %" PRId64 ", %" PRId64 " seconds from the file's converted time",
                                 stamp, stamp - converted));
            break;
        }
    } else {
        note(irInspectFormat("stale: the file is %zu bytes, shorter than its page 0", image.size()));
    }
    bool fresh = open == IRIndexVerdict::Fresh;
    std::vector<IRIndexPair> pairs;
    IRCheckCounts found = irCheckIndexImage(
        image.data(), image.size(),
        [&](IRFindingKind kind, const std::string &text) {
            if (fresh)
                sink(kind, "index " + text);
            else
                note("(stale) " + text);
        },
        &pairs);
    if (!fresh)
        return counts;
    // A fresh index answers lookups by name for the file: each definition
    // it lacks is one they miss; a pair of no definition under that name
    // only costs the lookup a refused record.
    auto key = [](const std::string &name, uint32_t iid, int32_t kind) {
        return name + '\0' + std::to_string(iid) + '\0' + std::to_string(kind);
    };
    std::unordered_map<std::string, int> stored;
    for (const IRIndexPair &pair : pairs)
        ++stored[key(pair.name, pair.iid, pair.kind)];
    // Each named definition uses up one stored pair with the same name, IID and kind. When none is
    // left, that is an error, because lookups by name would miss it. Unnamed definitions are
    // skipped.
    irWalkDefinitions(irImage, irSize, [&](const IRDefinitionRecord &d) {
        if (!d.name)
            return;
        auto at = stored.find(key(d.name, d.iid, d.kind));
        if (at != stored.end() && at->second > 0) {
            --at->second;
            return;
        }
        ++found.errors;
        sink(IRFindingKind::Error, irInspectFormat("index %s: lacks %s %s at %" PRIu32, path.c_str(),
                                                   kindText(d.kind).c_str(), shown(d.name).c_str(), d.iid));
    });
    // Pairs left over after every definition has been matched are warnings, one per leftover pair.
    for (const IRIndexPair &pair : pairs) {
        auto at = stored.find(key(pair.name, pair.iid, pair.kind));
        if (at == stored.end() || at->second <= 0)
            continue;
        --at->second;
        ++found.warnings;
        sink(IRFindingKind::Warning, irInspectFormat("index %s: %s at %" PRIu32 " is no %s of that name",
                                                     path.c_str(), shown(pair.name).c_str(), pair.iid,
                                                     kindText(pair.kind).c_str()));
    }
    return found;
}
