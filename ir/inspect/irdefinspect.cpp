// The definitions of an IR file image: the walk from the root directory
// through the contents directories of containers, its checks, and the tree
// dump. Every directory and definition is entered once and the walk keeps
// its own stack, so neither a damaged file nor a deep one can make it run
// without end or exhaust the stack.
#include "irinspect.h"
#include "irinspectread.h"

#include "irbase.h"
#include "ircommon.h"

#include <cinttypes>
#include <cstring>
#include <optional>
#include <unordered_set>

using namespace veqir_inspect;

namespace {

// These are the kinds whose fixed record holds a contents-directory word after the variable word.
// skipOwnFields treats them as interface (3), module (4) and operation (6).
bool isContainerKind(int32_t kind) { return kind == 3 || kind == 4 || kind == 6; }

// Tags from 0 to IR_TAG_LAST_KIND are fixed records of definitions. Directory, reference,
// variable, free and unwritten blocks carry other tags.
bool isFixedTag(int32_t tag) { return tag >= 0 && tag <= IR_TAG_LAST_KIND; }

// Steps over a stored string sequence: its count, then the strings.
bool skipStrings(Reader *r) {
    uint32_t count = r->word();
    // The loop stops at the first string that runs past the block. The answer then reports the
    // reader's failure.
    for (uint32_t i = 0; i < count && r->ok(); ++i)
        r->pos = skipStringInBufBounded(r->pos, r->end);
    return r->ok();
}

bool skipType(Reader *r) {
    // A position already nulled by an earlier overrun is not passed to the bounded skip.
    if (r->pos)
        r->pos = skipTypeCodeInBufBounded(r->pos, r->end);
    return r->ok();
}

// Steps over what a kind's class stores in its variable record after the
// modifiers: a constant's type and value, an interface's bases and
// instance data, an operation's result, contexts and raised identifiers,
// the type of the other kinds but modules, which store nothing.
bool skipOwnFields(Reader *r, int32_t kind) {
    // Kind 0 stores a type and then a value string. Kind 3 stores a string sequence (its bases)
    // and then a type. Kind 6 stores a type and two string sequences. Kind 4 stores nothing.
    switch (kind) {
    case 0:
        if (!skipType(r))
            return false;
        r->pos = skipStringInBufBounded(r->pos, r->end);
        return r->ok();
    case 3: return skipStrings(r) && skipType(r);
    case 4: return true;
    case 6: return skipType(r) && skipStrings(r) && skipStrings(r);
    default: return skipType(r);
    }
}

// A null name shows as the bare word null, so that it cannot be mistaken for a name spelled
// "null".
std::string quoted(const char *name) { return name ? "\"" + std::string(name) + "\"" : "null"; }

// A directory entry as stored.
struct DirectoryEntry {
    uint32_t iid;
    int32_t kind;
    const char *name;
};

// The fields of a fixed record the walk needs.
struct FixedFields {
    // Zero in any IID field means the record has no such block; the walk follows a field only when
    // it is nonzero.
    const char *name = nullptr;
    uint32_t definedIn = 0;
    uint32_t references = 0;
    uint32_t variable = 0;
    uint32_t directory = 0;
};

// What the walk reports, and to whom.
struct Observer {
    // Called for each error, warning and leak the walk finds.
    std::function<void(IRFindingKind, const std::string &)> finding;
    // Called once for each definition that passes its entry's checks, before its members are
    // visited.
    std::function<void(const IRDefinitionRecord &, const FixedFields &)> definition;
};

// Copies the image, lists its blocks, and then walks the directories depth-first on an explicit
// stack. Each directory, definition and record it reaches goes into reached_. Reaching a directory
// or definition a second time is an error, and record blocks never reached are reported as leaks
// at the end.
class DefinitionWalk {
public:
    DefinitionWalk(const char *data, size_t size, const Observer &observer)
        : image_(data, data + size), observer_(observer) {}

    void run();

private:
    // A directory being walked: its entries and where the walk stands.
    struct Frame {
        std::vector<DirectoryEntry> entries;
        // This is the index of the next entry to visit. The frame is popped when the index equals
        // the entry count.
        size_t next;
        // The IID of the definition whose directory this is, or 0 for the root directory. Each
        // entry's definedIn must equal it.
        uint32_t owner;
        unsigned depth;
    };

    void error(const std::string &text) { observer_.finding(IRFindingKind::Error, text); }
    void warning(const std::string &text) { observer_.finding(IRFindingKind::Warning, text); }
    const IRBlock *block(uint32_t iid) const { return blockAt(blocks_, iid); }
    // The reader spans a block's payload, from just after its IR_BLOCK_HEAD up to iid + length. A
    // block's length therefore counts its head too.
    Reader reader(const IRBlock &b) { return {image_.data() + b.iid + IR_BLOCK_HEAD, image_.data() + b.iid + b.length}; }

    bool readDirectory(uint32_t iid, uint32_t owner, std::vector<DirectoryEntry> *entries);
    void visitEntry(const DirectoryEntry &entry, uint32_t owner, unsigned depth, std::vector<Frame> *stack);
    // The block of a record the walk reaches, when it has the tag; else a
    // finding and NULL.
    const IRBlock *recordOf(uint32_t iid, int32_t tag, const std::string &where);
    void checkVariable(uint32_t iid, uint32_t owner, int32_t kind);
    void checkReferences(uint32_t iid, uint32_t owner);
    void reportLeaks();

    // The walk's own copy of the image. Readers and directory names point into it, so it lives
    // exactly as long as the walk.
    std::vector<char> image_;
    const Observer &observer_;
    std::vector<IRBlock> blocks_;
    // The IIDs of the blocks the walk has reached. reportLeaks compares the block list against
    // this set.
    std::unordered_set<uint32_t> reached_;
};

void DefinitionWalk::run() {
    // A short image or a wrong magic ends the walk with no findings and no leak report.
    if (image_.size() < IR_HEADER_SIZE || wordAt(image_.data(), IR_HDR_MAGIC) != IR_MAGIC)
        return;
    std::string ignored;
    // Only the blocks listed before the block walk stopped are used. The reason it stopped is
    // ignored here.
    irWalkBlocks(image_.data(), image_.size(), &blocks_, &ignored);
    std::vector<Frame> stack;
    uint32_t root = wordAt(image_.data(), IR_HDR_ROOT);
    std::vector<DirectoryEntry> entries;
    // The store's check names a root that is no directory.
    const IRBlock *rootBlock = root ? block(root) : nullptr;
    if (rootBlock && rootBlock->tag == IR_TAG_DIRECTORY && readDirectory(root, 0, &entries))
        stack.push_back({std::move(entries), 0, 0, 0});
    while (!stack.empty()) {
        // The entry is copied and top.next is advanced before visitEntry runs. visitEntry may push
        // a frame, which can reallocate the stack and leave top dangling.
        Frame &top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        DirectoryEntry entry = top.entries[top.next++];
        visitEntry(entry, top.owner, top.depth, &stack);
    }
    reportLeaks();
}

bool DefinitionWalk::readDirectory(uint32_t iid, uint32_t owner, std::vector<DirectoryEntry> *entries) {
    std::string where = owner ? irInspectFormat("directory %" PRIu32 " of definition %" PRIu32, iid, owner)
                              : irInspectFormat("root directory %" PRIu32, iid);
    const IRBlock *b = block(iid);
    // The checks run in a fixed order: no block or a free block is an error, an unwritten block is
    // only a warning, and a wrong tag is an error. A directory is marked reached only after it
    // passes all of these.
    if (!b || b->tag == IR_TAG_FREE) {
        error(where + (b ? ": a free block" : ": no block starts there"));
        return false;
    }
    if (b->tag == IR_TAG_UNWRITTEN) {
        warning(where + ": not written yet");
        return false;
    }
    if (b->tag != IR_TAG_DIRECTORY) {
        error(irInspectFormat("%s has tag %" PRId32 ", not 8", where.c_str(), b->tag));
        return false;
    }
    if (!reached_.insert(iid).second) {
        error(where + ": reached before, from another container");
        return false;
    }
    Reader r = reader(*b);
    // needed counts 12 bytes, 8 per entry and each name's buffer size. Two entries whose names
    // take 6 and 10 bytes give 12 + 16 + 16 = 44, which must equal the block's length.
    uint32_t count = r.word();
    uint64_t needed = 12 + 8 * uint64_t{count};
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        DirectoryEntry e;
        e.iid = r.word();
        e.kind = static_cast<int32_t>(r.word());
        char *name = nullptr;
        if (r.pos)
            r.pos = getStringFromBufBounded(r.pos, r.end, &name);
        if (!r.ok())
            break;
        e.name = name;
        needed += static_cast<uint64_t>(getStringBufSize(name));
        entries->push_back(e);
    }
    // On an overrun the caller gets false and pushes no frame, so entries read before the overrun
    // are never visited.
    if (!r.ok()) {
        error(where + ": its entries run past the block");
        return false;
    }
    // A length mismatch is reported, but the entries that were read are still walked.
    if (needed != b->length)
        error(irInspectFormat("%s is %" PRIu32 " bytes, its %" PRIu32 " entries need %" PRIu64, where.c_str(),
                              b->length, count, needed));
    return true;
}

void DefinitionWalk::visitEntry(const DirectoryEntry &entry, uint32_t owner, unsigned depth,
                                std::vector<Frame> *stack) {
    std::string where = irInspectFormat("entry %s of %s", quoted(entry.name).c_str(),
                                        owner ? irInspectFormat("definition %" PRIu32, owner).c_str()
                                              : "the root directory");
    // The order mirrors readDirectory: no block, unwritten (warning), free, a tag that differs
    // from the entry's kind, and reached before. Each of these stops this entry and its subtree.
    const IRBlock *b = block(entry.iid);
    if (!b) {
        error(irInspectFormat("%s names %" PRIu32 ", where no block starts", where.c_str(), entry.iid));
        return;
    }
    if (b->tag == IR_TAG_UNWRITTEN) {
        warning(irInspectFormat("%s names block %" PRIu32 ", not written yet", where.c_str(), entry.iid));
        return;
    }
    if (b->tag == IR_TAG_FREE) {
        error(irInspectFormat("%s names block %" PRIu32 ", a free block", where.c_str(), entry.iid));
        return;
    }
    if (b->tag != entry.kind) {
        error(irInspectFormat("%s of kind %" PRId32 " names block %" PRIu32 " of tag %" PRId32, where.c_str(),
                              entry.kind, entry.iid, b->tag));
        return;
    }
    if (!reached_.insert(entry.iid).second) {
        error(irInspectFormat("%s names definition %" PRIu32 ", reached before", where.c_str(), entry.iid));
        return;
    }
    Reader r = reader(*b);
    FixedFields f;
    char *name = nullptr;
    if (r.pos)
        r.pos = getStringFromBufBounded(r.pos, r.end, &name);
    f.name = name;
    // The fixed record holds the name and one word the walk skips, then definedIn, references and
    // variable, then the directory word for container kinds. Further words for kinds 5, 6 and 7
    // follow.
    r.word();
    f.definedIn = r.word();
    f.references = r.word();
    f.variable = r.word();
    if (isContainerKind(entry.kind))
        f.directory = r.word();
    // An operation keeps a reserved word and its mode, an attribute or a
    // parameter its mode.
    if (entry.kind == 6)
        r.word();
    if (entry.kind == 5 || entry.kind == 6 || entry.kind == 7)
        r.word();
    // All reads are checked together here: once a read fails, the later reads also fail.
    if (!r.ok()) {
        error(irInspectFormat("definition %" PRIu32 ": its fixed record runs past the block", entry.iid));
        return;
    }
    // An entry whose definition names a different container is an error, and its subtree is not
    // entered.
    if (f.definedIn != owner) {
        error(irInspectFormat("definition %" PRIu32 " is defined in %" PRIu32 ", not in %" PRIu32 " that lists it",
                              entry.iid, f.definedIn, owner));
        return;
    }
    // Two null names count as equal. A mismatch is only a warning, and the walk goes on into the
    // definition.
    bool sameName = entry.name && name ? std::strcmp(entry.name, name) == 0 : entry.name == name;
    if (!sameName)
        warning(irInspectFormat("%s names definition %" PRIu32 " whose name is %s", where.c_str(), entry.iid,
                                quoted(name).c_str()));
    // Reporting before the members are pushed gives a pre-order walk, with the depth of the
    // directory that lists the definition.
    observer_.definition({entry.iid, entry.kind, name, owner, depth}, f);
    if (f.variable)
        checkVariable(f.variable, entry.iid, entry.kind);
    if (f.references)
        checkReferences(f.references, entry.iid);
    std::vector<DirectoryEntry> members;
    // The pushed frame sits on top of the stack, so this definition's members are visited before
    // the siblings that follow it.
    if (f.directory && readDirectory(f.directory, entry.iid, &members))
        stack->push_back({std::move(members), 0, entry.iid, depth + 1});
}

const IRBlock *DefinitionWalk::recordOf(uint32_t iid, int32_t tag, const std::string &where) {
    const IRBlock *b = block(iid);
    if (b && b->tag == IR_TAG_UNWRITTEN) {
        warning(where + ": not written yet");
        return nullptr;
    }
    if (!b || b->tag != tag) {
        error(b ? irInspectFormat("%s has tag %" PRId32 ", not %" PRId32, where.c_str(), b->tag, tag)
                : where + ": no block starts there");
        return nullptr;
    }
    // The insert's result is ignored, so a variable or reference record named twice is not
    // reported. It is only kept out of the leak report.
    reached_.insert(iid);
    return b;
}

void DefinitionWalk::checkVariable(uint32_t iid, uint32_t owner, int32_t kind) {
    std::string where = irInspectFormat("variable record %" PRIu32 " of definition %" PRIu32, iid, owner);
    const IRBlock *b = recordOf(iid, IR_TAG_VARIABLE, where);
    if (!b)
        return;
    Reader r = reader(*b);
    // The record starts with the IID of its owner and one word the check skips; the modifiers
    // follow.
    uint32_t recordOwner = r.word();
    r.word();
    IRModifierList modifiers{};
    if (r.pos)
        r.pos = irGetModifiers(r.pos, r.end, &modifiers);
    long modifierSize = irModifiersBufSize(&modifiers);
    // The modifier buffer is freed right after its size is taken, before any early return.
    VEQFree(modifiers._buffer);
    if (!r.ok()) {
        error(where + ": its modifiers run past the block");
        return;
    }
    char *fields = r.pos;
    if (!skipOwnFields(&r, kind)) {
        error(where + ": its fields run past the block");
        return;
    }
    // For example, modifiers of 8 bytes followed by own fields of 20 bytes give 16 + 8 + 20 = 44
    // bytes.
    uint64_t needed = 16 + static_cast<uint64_t>(modifierSize) + static_cast<uint64_t>(r.pos - fields);
    if (b->length != needed)
        error(irInspectFormat("%s is %" PRIu32 " bytes, its fields need %" PRIu64, where.c_str(), b->length, needed));
    // A different owner is only a warning, since the walk has already reached the record from this
    // definition.
    if (recordOwner != owner)
        warning(irInspectFormat("%s is owned by %" PRIu32, where.c_str(), recordOwner));
}

void DefinitionWalk::checkReferences(uint32_t iid, uint32_t owner) {
    std::string where = irInspectFormat("reference list %" PRIu32 " of definition %" PRIu32, iid, owner);
    const IRBlock *b = recordOf(iid, IR_TAG_REFERENCES, where);
    if (!b)
        return;
    Reader r = reader(*b);
    uint32_t count = r.word();
    // The count is widened to 64 bits so that a huge stored count cannot wrap. Three IIDs need 12
    // + 12 = 24 bytes.
    if (!r.ok() || b->length != 12 + 4 * uint64_t{count}) {
        error(irInspectFormat("%s is %" PRIu32 " bytes for %" PRIu32 " IIDs", where.c_str(), b->length, count));
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t referenced = r.word();
        const IRBlock *target = block(referenced);
        // Each listed IID must start a block with a fixed tag. An unwritten block is only warned
        // about.
        if (target && target->tag == IR_TAG_UNWRITTEN)
            warning(irInspectFormat("%s names block %" PRIu32 ", not written yet", where.c_str(), referenced));
        else if (!target || !isFixedTag(target->tag))
            error(irInspectFormat("%s names %" PRIu32 ", no definition", where.c_str(), referenced));
    }
}

void DefinitionWalk::reportLeaks() {
    for (const IRBlock &b : blocks_) {
        // Free and unwritten blocks are never leaks. Only blocks with record tags that no
        // definition reached are reported.
        bool record = isFixedTag(b.tag) || b.tag == IR_TAG_DIRECTORY || b.tag == IR_TAG_REFERENCES ||
                      b.tag == IR_TAG_VARIABLE;
        if (record && !reached_.count(b.iid))
            observer_.finding(IRFindingKind::Leak,
                              irInspectFormat("block at %" PRIu32 " (%" PRIu32 " bytes): tag %" PRId32
                                              ", reached from no definition",
                                              b.iid, b.length, b.tag));
    }
}

} // namespace

// Findings are dropped. visit receives each accepted definition in walk order, which is pre-order.
void irWalkDefinitions(const char *data, size_t size, const std::function<void(const IRDefinitionRecord &)> &visit) {
    Observer observer{[](IRFindingKind, const std::string &) {},
                      [&](const IRDefinitionRecord &record, const FixedFields &) { visit(record); }};
    DefinitionWalk(data, size, observer).run();
}

IRCheckCounts irCheckDefinitions(const char *data, size_t size, const IRFindingSink &sink) {
    IRCheckCounts counts;
    Observer observer{[&](IRFindingKind kind, const std::string &text) {
                          // Notes are passed on to the sink but counted nowhere.
                          if (kind == IRFindingKind::Error)
                              ++counts.errors;
                          else if (kind == IRFindingKind::Leak)
                              ++counts.leaks;
                          else if (kind == IRFindingKind::Warning)
                              ++counts.warnings;
                          sink(kind, text);
                      },
                      [](const IRDefinitionRecord &, const FixedFields &) {}};
    DefinitionWalk(data, size, observer).run();
    return counts;
}

// Uses a block list of its own to find each definition's variable record for its modifiers. Leaks
// are left out, and other findings are printed inline in parentheses.
void irDumpTree(const char *data, size_t size, FILE *out) {
    std::vector<char> image(data, data + size);
    std::vector<IRBlock> blocks;
    std::string stop;
    irWalkBlocks(image.data(), image.size(), &blocks, &stop);
    Observer observer{
        [&](IRFindingKind kind, const std::string &text) {
            if (kind != IRFindingKind::Leak)
                fprintf(out, "  (%s: %s)\n", irFindingKindName(kind), text.c_str());
        },
        [&](const IRDefinitionRecord &record, const FixedFields &f) {
            const char *className = irClassNameFromKind(record.kind);
            // The indent is 2 * depth + 2 spaces, so the root's entries get 2 spaces and their
            // members 4.
            fprintf(out, "%*s%s %s at %" PRIu32, static_cast<int>(2 * record.depth + 2), "", className,
                    quoted(record.name).c_str(), record.iid);
            const IRBlock *b = f.variable ? blockAt(blocks, f.variable) : nullptr;
            IRModifierList modifiers{};
            // The length check keeps the modifier read's start, at offset 16, inside the block. A
            // missing or wrong-tagged variable record prints empty modifiers.
            if (b && b->tag == IR_TAG_VARIABLE && b->length >= 16)
                irGetModifiers(image.data() + b->iid + 16, image.data() + b->iid + b->length, &modifiers);
            printModifiers(out, modifiers);
            VEQFree(modifiers._buffer);
            fprintf(out, "\n");
        }};
    // An image shorter than the header prints root directory 0.
    uint32_t root = size >= IR_HEADER_SIZE ? wordAt(data, IR_HDR_ROOT) : 0;
    fprintf(out, "root directory %" PRIu32 "\n", root);
    DefinitionWalk(data, size, observer).run();
}
