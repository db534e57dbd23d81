// The block walk, the checker and the dump over an image of an IR file.
// Every word is read with the bounded flat-buffer readers, so a damaged
// image stops a walk with a finding, never a read outside the image.
#include "irinspect.h"
#include "irinspectread.h"

#include "irbase.h"
#include "ircommon.h"

#include "veqtc.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

using namespace veqir_inspect;

namespace {

const char *tagName(int32_t tag) {
    switch (tag) {
    case IR_TAG_DIRECTORY:
        return "directory";
    case IR_TAG_REFERENCES:
        return "reference list";
    case IR_TAG_FREE:
        return "free";
    case IR_TAG_VARIABLE:
        return "variable record";
    case IR_TAG_UNWRITTEN:
        return "allocated, not written";
    default:
        return irClassNameFromKind(tag) ? "fixed record" : "unknown";
    }
}

// Follows the free list over the walked blocks; each step either reaches a
// free block, ends the list (0), or stops with a finding.
template <typename Visit, typename Stop>
void followFreeList(const char *data, const std::vector<IRBlock> &blocks, Visit visit, Stop stop) {
    std::unordered_set<uint32_t> seen;
    // The free list starts at the header's head IID, and each free block's next link is the word
    // at offset 8, just after its length and tag. The tag and length checks come before that word
    // is read, so a length of at least 12 keeps the link inside a block the walk has already
    // fitted into the file.
    uint32_t iid = wordAt(data, IR_HDR_FREE_HEAD);
    uint32_t from = 0;
    // The seen set ends a damaged list that loops: a block met a second time stops the walk with a
    // finding instead of going round forever.
    while (iid != 0) {
        const IRBlock *block = blockAt(blocks, iid);
        // The text of a finding names the link that led to the bad IID: "head" for the header's
        // word, otherwise the free block whose next link it was.
        std::string where = from ? irInspectFormat("next of block %" PRIu32, from) : std::string("head");
        // blockAt finds only the start offsets of walked blocks, so an IID that points into the
        // middle of a block, or past where the walk stopped, ends the list here.
        if (!block)
            return stop(irInspectFormat("free list: %s, %" PRIu32 ", is not a block start", where.c_str(), iid));
        if (block->tag != IR_TAG_FREE)
            return stop(irInspectFormat("free list: block %" PRIu32 " has tag %" PRId32 ", not 10", iid, block->tag));
        if (block->length < IR_FREE_BLOCK_HEAD)
            return stop(irInspectFormat("free list: block %" PRIu32 " of %" PRIu32 " bytes, below 12", iid, block->length));
        if (!seen.insert(iid).second)
            return stop(irInspectFormat("free list: cycle: block %" PRIu32 " comes round again", iid));
        // visit gets the next link before the walk moves on, so the dump can print it beside each
        // block.
        visit(*block, wordAt(data, iid + 8));
        from = iid;
        iid = wordAt(data, iid + 8);
    }
}

// Finishes a dump line for one block from the bytes after its 8-byte head. The reader is bounded
// at the block's end, and each branch checks r.ok() before trusting what it read. A layout that
// does not fit is shown as "runs past the block".
void dumpContents(char *data, const IRBlock &block, FILE *out) {
    Reader r{data + block.iid + IR_BLOCK_HEAD, data + block.iid + block.length};
    if (block.tag == IR_TAG_FREE) {
        fprintf(out, ", next %" PRIu32 "\n", r.word());
        return;
    }
    // Unwritten blocks and unknown tags have no layout to decode, so their line ends with the
    // summary.
    if (block.tag == IR_TAG_UNWRITTEN || !irIsKnownTag(block.tag)) {
        fprintf(out, "\n");
        return;
    }
    if (block.tag == IR_TAG_REFERENCES) {
        uint32_t count = r.word();
        fprintf(out, ", %" PRIu32 " IID%s:", count, count == 1 ? "" : "s");
        // The loop also stops once the reader fails, so a huge count in a damaged block ends at
        // the block's end and not at the count.
        for (uint32_t i = 0; i < count && r.ok(); ++i) {
            uint32_t iid = r.word();
            if (r.ok())
                fprintf(out, " %" PRIu32, iid);
        }
        fprintf(out, r.ok() ? "\n" : " (runs past the block)\n");
        return;
    }
    if (block.tag == IR_TAG_DIRECTORY) {
        uint32_t count = r.word();
        fprintf(out, ", %" PRIu32 " entr%s\n", count, count == 1 ? "y" : "ies");
        for (uint32_t i = 0; i < count && r.ok(); ++i) {
            uint32_t iid = r.word();
            auto kind = static_cast<int32_t>(r.word());
            std::string name = r.string();
            // An entry is printed only when its IID, kind and name were all read inside the block.
            if (!r.ok())
                break;
            const char *className = irClassNameFromKind(kind);
            // Kinds without a class name are shown by number.
            fprintf(out, "      %" PRIu32 " %s %s\n", iid, className ? className : irInspectFormat("kind %" PRId32, kind).c_str(),
                    name.c_str());
        }
        if (!r.ok())
            fprintf(out, "      (runs past the block)\n");
        return;
    }
    if (block.tag == IR_TAG_VARIABLE) {
        uint32_t owner = r.word();
        // This word is read only to step past it.
        r.word();
        fprintf(out, ", owner %" PRIu32, owner);
        IRModifierList modifiers{};
        if (r.ok())
            r.pos = irGetModifiers(r.pos, r.end, &modifiers);
        if (!r.ok()) {
            fprintf(out, " (runs past the block)\n");
            return;
        }
        fprintf(out, ", %lu modifier%s", modifiers._length, modifiers._length == 1 ? "" : "s");
        printModifiers(out, modifiers);
        // The modifier list's buffer is released with VEQFree once it has been printed.
        VEQFree(modifiers._buffer);
        fprintf(out, "\n");
        return;
    }
    // A fixed record: the part every definition shares.
    std::string name = r.string();
    r.word();
    uint32_t definedIn = r.word();
    uint32_t references = r.word();
    uint32_t variable = r.word();
    if (!r.ok()) {
        fprintf(out, " (runs past the block)\n");
        return;
    }
    fprintf(out, " %s %s, defined in %" PRIu32 ", reference list %" PRIu32 ", variable record %" PRIu32 "\n",
            irClassNameFromKind(block.tag), name.c_str(), definedIn, references, variable);
}

} // namespace

// The names are indexed by the enum's value, so their order must follow the declaration order of
// IRFindingKind.
const char *irFindingKindName(IRFindingKind kind) {
    static const char *const names[] = {"error", "leak", "note", "warning"};
    return names[static_cast<int>(kind)];
}

std::string irInspectFormat(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    // vsnprintf truncates longer text to 511 bytes plus the terminator.
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Blocks are laid end to end from the 32-byte header, and each one starts with a length word and a
// tag word. iid is 64-bit, so iid + length cannot wrap before it is compared with size. The length
// floor of 8 makes every step advance. For example, a 56-byte file with lengths 16 and 8 gives
// blocks at 32 and 48 and ends exactly at 56. A length of 12 at 48 would reach 60 and stop the
// walk.
bool irWalkBlocks(const char *data, size_t size, std::vector<IRBlock> *blocks, std::string *stopText) {
    blocks->clear();
    uint64_t iid = IR_HEADER_SIZE;
    while (iid < size) {
        if (iid + IR_BLOCK_HEAD > size) {
            *stopText = irInspectFormat("block at %" PRIu64 ": its head runs past the end of the file (%zu bytes)", iid, size);
            return false;
        }
        uint32_t length = wordAt(data, iid);
        auto tag = static_cast<int32_t>(wordAt(data, iid + 4));
        if (length < IR_BLOCK_HEAD) {
            *stopText = irInspectFormat("block at %" PRIu64 ": length %" PRIu32 ", below 8", iid, length);
            return false;
        }
        if (iid + length > size) {
            *stopText = irInspectFormat("block at %" PRIu64 ": length %" PRIu32 " runs past the end of the file (%zu bytes)",
                               iid, length, size);
            return false;
        }
        blocks->push_back({static_cast<uint32_t>(iid), length, tag});
        iid += length;
    }
    return true;
}

IRCheckCounts irCheckImage(const char *data, size_t size, const IRFindingSink &sink) {
    IRCheckCounts counts;
    auto error = [&](const std::string &text) {
        ++counts.errors;
        sink(IRFindingKind::Error, text);
    };
    auto leak = [&](const std::string &text) {
        ++counts.leaks;
        sink(IRFindingKind::Leak, text);
    };
    // Too short a file or a wrong magic ends the check, since none of the offsets after them can
    // be trusted. A wrong version is reported and checking goes on.
    if (size < IR_HEADER_SIZE) {
        error(irInspectFormat("header: the file is %zu bytes, shorter than its 32-byte header", size));
        return counts;
    }
    if (wordAt(data, IR_HDR_MAGIC) != IR_MAGIC) {
        error(irInspectFormat("header: magic 0x%08" PRIx32 ", not 0x%08" PRIx32, wordAt(data, IR_HDR_MAGIC), IR_MAGIC));
        return counts;
    }
    if (wordAt(data, IR_HDR_VERSION) != IR_VERSION)
        error(irInspectFormat("header: version %" PRIu32 ", not 200", wordAt(data, IR_HDR_VERSION)));

    std::vector<IRBlock> blocks;
    std::string stop;
    // A stopped walk is one error, but the blocks reached before it are still checked below.
    if (!irWalkBlocks(data, size, &blocks, &stop))
        error(stop);
    for (const IRBlock &b : blocks) {
        if (!irIsKnownTag(b.tag))
            error(irInspectFormat("block at %" PRIu32 ": unknown tag %" PRId32, b.iid, b.tag));
        else if (b.tag == IR_TAG_FREE && b.length < IR_FREE_BLOCK_HEAD)
            error(irInspectFormat("block at %" PRIu32 ": free block of %" PRIu32 " bytes, below 12", b.iid, b.length));
    }

    std::unordered_set<uint32_t> listed;
    // Free-list faults go straight to error. listed gathers the free blocks the list reaches, for
    // the leak pass below.
    followFreeList(
        data, blocks, [&](const IRBlock &b, uint32_t) { listed.insert(b.iid); }, error);

    uint32_t root = wordAt(data, IR_HDR_ROOT);
    // A root IID of 0 means there is no root directory, and it is not checked.
    if (root != 0) {
        const IRBlock *block = blockAt(blocks, root);
        if (!block)
            error(irInspectFormat("root directory %" PRIu32 " is not a block start", root));
        else if (block->tag != IR_TAG_DIRECTORY)
            error(irInspectFormat("root directory %" PRIu32 " has tag %" PRId32 ", not 8", root, block->tag));
    }

    for (const IRBlock &b : blocks) {
        // Free blocks under 12 bytes were already counted as errors, so the length test keeps them
        // from also counting as leaks.
        if (b.tag == IR_TAG_FREE && b.length >= IR_FREE_BLOCK_HEAD && !listed.count(b.iid))
            leak(irInspectFormat("block at %" PRIu32 " (%" PRIu32 " bytes): free, not on the free list", b.iid, b.length));
        else if (b.tag == IR_TAG_UNWRITTEN)
            leak(irInspectFormat("block at %" PRIu32 " (%" PRIu32 " bytes): allocated, never written", b.iid, b.length));
    }
    return counts;
}

void irDumpImage(const char *data, size_t size, FILE *out) {
    if (size < IR_HEADER_SIZE) {
        fprintf(out, "header: the file is %zu bytes, shorter than its 32-byte header\n", size);
        return;
    }
    static const char *const fields[] = {"magic",          "version",      "root directory",   "free-list head",
                                         "index signature", "index number", "index time stamp", "reserved"};
    fprintf(out, "header\n");
    // The earlier size check guarantees all eight header words lie inside the image. Only the
    // magic is printed in hex.
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t value = wordAt(data, 4 * i);
        if (i == 0)
            fprintf(out, "  %-17s0x%08" PRIx32 "\n", fields[i], value);
        else
            fprintf(out, "  %-17s%" PRIu32 "\n", fields[i], value);
    }

    std::vector<IRBlock> blocks;
    std::string stop;
    // The dump goes on with whatever blocks the walk reached, and prints the stop text after them.
    bool whole = irWalkBlocks(data, size, &blocks, &stop);
    // The dump reads record contents through writable positions; a copy keeps
    // the caller's image untouched.
    std::vector<char> image(data, data + size);
    fprintf(out, "blocks\n");
    for (const IRBlock &b : blocks) {
        fprintf(out, "  %" PRIu32 ": %" PRIu32 " bytes, tag %" PRId32 " (%s)", b.iid, b.length, b.tag, tagName(b.tag));
        dumpContents(image.data(), b, out);
    }
    if (!whole)
        fprintf(out, "  %s\n", stop.c_str());

    fprintf(out, "free list\n");
    // The free list is printed in list order, and a fault in it ends the section with its finding
    // text.
    followFreeList(
        data, blocks,
        [&](const IRBlock &b, uint32_t next) {
            fprintf(out, "  %" PRIu32 ": %" PRIu32 " bytes, next %" PRIu32 "\n", b.iid, b.length, next);
        },
        [&](const std::string &text) { fprintf(out, "  %s\n", text.c_str()); });
}

// Reads in 64 KiB chunks until end of file and retries reads interrupted by EINTR. The image is
// cleared only after open succeeds, so a failed open leaves it as it was.
bool irLoadImage(const char *path, std::vector<char> *image) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    image->clear();
    char chunk[65536];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // errno is saved across close so the caller sees the read's error rather than one from
            // close.
            int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (got == 0)
            break;
        image->insert(image->end(), chunk, chunk + got);
    }
    close(fd);
    return true;
}
