// btctl: B-tree files from the command line. Record commands change or read
// one record; dump shows the meta page, the bitmap and every node page with
// its slots; check walks the whole file and ends non-zero on damage.
#include "btctl.h"
#include "btree.h"
#include "stress.h"

#include "veq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace bdb;

namespace btctl {

// The step the library last passed to remember; report appends it. It is never cleared, so it
// tells the latest failure of the process.
const char *gStep = nullptr;

// Given to bdb_open as the failure callback in its options; only the step, the last argument, is
// kept.
void remember(bdb_handle *, const char *, const char *, int, const char *, int, const char *step) { gStep = step; }

// Printable bytes stay as they are; the three bytes a, backslash and newline come out as the seven
// characters a\\\x0a.
std::string escaped(const void *data, size_t length) {
    std::string out;
    const auto *b = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; ++i) {
        // A backslash is doubled so that a literal backslash followed by x in a key cannot be read
        // as an \xNN escape.
        if (b[i] == '\\') {
            out += "\\\\";
        } else if (b[i] >= 0x20 && b[i] < 0x7f) {
            out += char(b[i]);
        } else {
            // Room for a backslash, x, two hex digits and the terminating zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b[i]);
            out += hex;
        }
    }
    return out;
}

// Prints the library's message for the code, the code in hex and, when one was remembered, the
// failing step; it always answers 1 so callers can return it as the exit status.
int report(const char *path, int code) {
    std::fprintf(stderr, "btctl: %s: %s (0x%x)%s%s\n", path, bdbstrerr(code), unsigned(code), gStep ? ": " : "",
                 gStep ? gStep : "");
    return 1;
}

} // namespace btctl

using btctl::escaped;
using btctl::remember;
using btctl::report;

namespace {

// Set by --shared before the command is read; it is the mode of every open here and is handed to
// the stress and crash commands.
int gMode = BDB_PRIVATE; // --shared opens files shared with other processes

int usage() {
    std::fputs("usage: btctl [--shared] COMMAND FILE [ARGUMENTS]\n"
               "  create FILE [shared|private]   a new empty file (private by default)\n"
               "  put FILE KEY VALUE             insert a record\n"
               "  replace FILE KEY VALUE         set or insert a record\n"
               "  update FILE KEY VALUE          set an existing record\n"
               "  get FILE KEY                   print a record's value\n"
               "  delete FILE KEY                delete a record\n"
               "  first FILE                     print the first record\n"
               "  next FILE KEY                  print the record after KEY\n"
               "  dump FILE                      show the meta page, bitmap, pages and slots\n"
               "  check FILE                     check the whole file (exit 1 on damage)\n"
               "  obj COMMAND FILE ...           objects and their items (btctl obj for its commands)\n"
               "  stress FILE [OPTIONS]          processes that fill the file at once (btctl stress -h)\n"
               "  crash FILE [OPTIONS]           writers killed at random moments (btctl crash -h)\n"
               "--shared opens the file shared with other processes.\n"
               "Keys and values print with \\\\ and \\xNN for bytes that are not printable.\n",
               stderr);
    // Usage errors end with 2, failures of a command with 1.
    return 2;
}

// Opens with remember as the callback so a failure can name its step; on failure it has already
// reported and answers null, and the caller just returns 1.
bdb_handle *openFile(const char *path, int access) {
    bdb_options options = {0, nullptr, remember};
    int error = 0;
    bdb_handle *h = bdb_open(path, 0, access, gMode, &options, 0, &error);
    if (h == nullptr)
        report(path, error);
    return h;
}

// Closes after a command; a failed sync is the command's failure.
int finish(bdb_handle *h, const char *path, int status) {
    // A failed close changes only a successful status; when the command already failed, its own
    // report and status stand.
    if (bdb_close(h) < 0 && status == 0) {
        report(path, bdb_error(h));
        return 1;
    }
    return status;
}

// The datum points into the argument's text without copying it; its length leaves out the
// terminating zero.
bdb_datum datum(const char *text) { return bdb_datum{const_cast<char *>(text), int32_t(std::strlen(text))}; }

void printRecord(const bdb_datum &key, const bdb_datum &value) {
    std::printf("%s\t%s\n", escaped(key.data, size_t(key.length)).c_str(),
                escaped(value.data, size_t(value.length)).c_str());
}

int dump(bdb_handle *h) {
    // The meta words are printed as stored, the magic in hex; the byte order comes from the
    // handle's otherByteOrder flag.
    const uint32_t *meta = h->meta;
    std::printf("meta page: magic %08x (%s byte order), word 1 %u, mode %u (%s), word 3 %u, word 4 %u, root %u\n",
                meta[kMetaMagic], h->otherByteOrder ? "the other" : "this host's", meta[kMetaVersion],
                meta[kMetaMode], meta[kMetaMode] == BDB_SHARED ? "shared" : "private", meta[kMetaWord3],
                meta[kMetaUnused], meta[kMetaRoot]);
    std::printf("file: %u pages\n", *h->lengthPages);
    std::printf("bitmap: pages in use:");
    // Pages in use print as runs: pages 0, 1, 2 and 5 in use print as " 0-2 5". Setting p to the
    // run's end lets the loop's ++p go on after the run.
    for (uint32_t p = 0; p < kMaxPages; ++p) {
        if (!pageInUse(h, p))
            continue;
        uint32_t last = p;
        while (last + 1 < kMaxPages && pageInUse(h, last + 1))
            ++last;
        if (last == p)
            std::printf(" %u", p);
        else
            std::printf(" %u-%u", p, last);
        p = last;
    }
    std::printf("\n");

    // Depth-first walk from the root with an explicit stack. seen keeps a page reached twice from
    // being printed twice or looping, and a page number at or past the file's length is skipped.
    std::vector<uint32_t> stack;
    std::vector<bool> seen(*h->lengthPages, false);
    if (meta[kMetaRoot] != 0)
        stack.push_back(meta[kMetaRoot]);
    int status = 0;
    while (!stack.empty()) {
        uint32_t number = stack.back();
        stack.pop_back();
        if (number >= seen.size() || seen[number])
            continue;
        seen[number] = true;
        releasePages(h);
        const uint8_t *page = fetch(h, number);
        // A page that fails its check is reported and its children are not followed; the dump goes
        // on and ends with status 1.
        if (page == nullptr) {
            std::printf("page %u: fails its page check\n", number);
            status = 1;
            continue;
        }
        const PageHeader *hd = header(page);
        std::printf("page %u: leftmost %u, flags %u, data offset %u, %u records\n", number, hd->leftmost, hd->flags,
                    hd->dataOffset, hd->count);
        const Slot *s = slots(page);
        for (uint32_t i = 0; i < hd->count; ++i) {
            std::printf("  slot %u: flags %u, right %u, key %u bytes at %u, value %u bytes ", i, s[i].flags,
                        s[i].right, s[i].keyLength, s[i].keyOffset, s[i].valueLength);
            // The value lies in value pages starting at the slot's value field: a first page of 40
            // and three pages print as 40-42.
            if (s[i].flags & kInValuePages)
                std::printf("in pages %u-%u", s[i].value, s[i].value + valuePageCount(s[i].valueLength) - 1);
            else
                std::printf("at %u", s[i].value);
            std::printf(": %s\n", escaped(page + s[i].keyOffset, s[i].keyLength).c_str());
        }
        // Children are pushed from the highest index down to -1 so that the lowest index is popped
        // first, keeping the printed order left to right; a child number of 0 means none.
        for (int i = int(hd->count) - 1; i >= -1; --i)
            if (childAt(page, i) != 0)
                stack.push_back(childAt(page, i));
    }
    return status;
}

int check(bdb_handle *h, const char *path) {
    // Every fault is printed before the summary; the status is 1 when there is any fault.
    CheckResult r = checkTree(h);
    for (const std::string &fault : r.faults)
        std::printf("%s: %s\n", path, fault.c_str());
    std::printf("%s: %llu records, %u node pages, %u value pages, depth %u: %s\n", path,
                static_cast<unsigned long long>(r.records), r.nodePages, r.valuePages, r.depth,
                r.faults.empty() ? "no damage found" : "DAMAGED");
    return r.faults.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    // --shared is only taken as the first argument, and is consumed before the command is looked
    // at.
    if (argc >= 2 && std::strcmp(argv[1], "--shared") == 0) {
        gMode = BDB_SHARED;
        --argc;
        ++argv;
    }
    if (argc >= 2 && std::strcmp(argv[1], "obj") == 0)
        return btctl::objects(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "stress") == 0)
        return btctlStress(argc - 2, argv + 2, gMode);
    if (argc >= 2 && std::strcmp(argv[1], "crash") == 0)
        return btctlCrash(argc - 2, argv + 2, gMode);
    if (argc < 3)
        return usage();
    std::string command = argv[1];
    const char *path = argv[2];
    int extra = argc - 3;
    char **args = argv + 3;

    // create takes no argument or one, which must be shared or private; it makes the file without
    // opening it.
    if (command == "create") {
        if (extra > 1)
            return usage();
        int mode = BDB_PRIVATE;
        if (extra == 1) {
            if (std::strcmp(args[0], "shared") == 0)
                mode = BDB_SHARED;
            else if (std::strcmp(args[0], "private") != 0)
                return usage();
        }
        int error = 0;
        return bdb_create(path, mode, &error) < 0 ? report(path, error) : 0;
    }

    struct Write {
        const char *name;
        int (*call)(bdb_handle *, const bdb_datum *, const bdb_datum *);
    };
    // The three writing commands differ only in the library call, so one table entry each shares
    // the argument check, the open and the close.
    static const Write writes[] = {{"put", bdb_put}, {"replace", bdb_replace}, {"update", bdb_update}};
    for (const Write &w : writes) {
        if (command != w.name)
            continue;
        if (extra != 2)
            return usage();
        bdb_handle *h = openFile(path, BDB_READWRITE);
        if (h == nullptr)
            return 1;
        bdb_datum key = datum(args[0]), value = datum(args[1]);
        int status = w.call(h, &key, &value) < 0 ? report(path, bdb_error(h)) : 0;
        return finish(h, path, status);
    }

    if (command == "delete" || command == "get" || command == "next") {
        if (extra != 1)
            return usage();
        // Only delete opens the file read-write; get and next open it read-only.
        bool changes = command == "delete";
        bdb_handle *h = openFile(path, changes ? BDB_READWRITE : BDB_READONLY);
        if (h == nullptr)
            return 1;
        int status = 0;
        if (command == "delete") {
            bdb_datum key = datum(args[0]);
            status = bdb_delete(h, &key) < 0 ? report(path, bdb_error(h)) : 0;
        } else if (command == "get") {
            bdb_datum key = datum(args[0]), value{};
            if (bdb_get(h, &key, &value) < 0) {
                status = report(path, bdb_error(h));
            } else {
                std::printf("%s\n", escaped(value.data, size_t(value.length)).c_str());
                // The value buffer from bdb_get is freed with VEQFree once printed.
                VEQFree(value.data);
            }
        } else {
            // bdb_next writes the following key into this buffer, which is why the argument is
            // copied into a BDB_KEYBUF buffer instead of passed in place.
            char buffer[BDB_KEYBUF];
            size_t length = std::strlen(args[0]);
            // A key over BDB_MAXKEY bytes is copied only up to BDB_MAXKEY bytes, yet its length is
            // passed as BDB_MAXKEY + 1, so the library is handed a length past the limit instead
            // of a shortened key.
            if (length > BDB_MAXKEY)
                length = BDB_MAXKEY + 1;
            std::memcpy(buffer, args[0], std::min(length, size_t(BDB_MAXKEY)));
            bdb_datum key{buffer, int32_t(length)}, value{};
            if (bdb_next(h, &key, &value) < 0) {
                status = report(path, bdb_error(h));
            } else {
                // key now describes the record bdb_next found, held in buffer, and is printed with
                // its value.
                printRecord(key, value);
                VEQFree(value.data);
            }
        }
        return finish(h, path, status);
    }

    if (command == "first" || command == "dump" || command == "check") {
        if (extra != 0)
            return usage();
        bdb_handle *h = openFile(path, BDB_READONLY);
        if (h == nullptr)
            return 1;
        int status = 0;
        if (command == "first") {
            char buffer[BDB_KEYBUF];
            // The key starts empty; bdb_first fills buffer and the length with the first record's
            // key.
            bdb_datum key{buffer, 0}, value{};
            if (bdb_first(h, &key, &value) < 0) {
                status = report(path, bdb_error(h));
            } else {
                printRecord(key, value);
                VEQFree(value.data);
            }
        } else {
            // dump and check answer their own status and print their own findings.
            status = command == "dump" ? dump(h) : check(h, path);
        }
        return finish(h, path, status);
    }
    return usage();
}
