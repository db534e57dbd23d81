// The walk over an IR file's contents directories that feeds a full build
// of its name index.
#include "reindexnames.h"

#include "irbase.h"
#include "veqtc.h"

#include <unordered_set>
#include <vector>

namespace {

constexpr int32_t kInterfaceDef = 3;
constexpr int32_t kModuleDef = 4;
constexpr int32_t kOperationDef = 6;

bool isContainer(int32_t kind) { return kind == kInterfaceDef || kind == kModuleDef || kind == kOperationDef; }

uint32_t wordOf(const char *bytes) {
    int32_t value = 0;
    getIntFromBuf(const_cast<char *>(bytes), &value);
    return static_cast<uint32_t>(value);
}

// A directory being read: its bytes, the read position and the entries left.
struct Frame {
    std::vector<char> block;
    size_t position = 0;
    uint32_t left = 0;
};

class Walk {
public:
    Walk(FILE *stream, uint64_t size) : stream_(stream), size_(size) {}

    // The head {length, tag} of the block at iid, when the block lies inside
    // the file past the header and holds at least minimum bytes.
    bool head(uint32_t iid, uint32_t minimum, uint32_t *length, int32_t *tag) const {
        char bytes[IR_BLOCK_HEAD];
        if (iid < IR_HEADER_SIZE || uint64_t{iid} + IR_BLOCK_HEAD > size_ || !irReadAt(stream_, iid, bytes, sizeof bytes))
            return false;
        *length = wordOf(bytes);
        *tag = static_cast<int32_t>(wordOf(bytes + 4));
        return *length >= minimum && uint64_t{iid} + *length <= size_;
    }

    // The contents directory of the container whose fixed record is at iid,
    // found after its name: 0 for none, false for a damaged record.
    bool directoryOf(uint32_t iid, int32_t kind, uint32_t *directory) const {
        uint32_t length;
        int32_t tag;
        char word[4];
        if (!head(iid, IR_BLOCK_HEAD + 4, &length, &tag) || tag != kind || !irReadAt(stream_, iid + 8, word, 4))
            return false;
        uint64_t at = uint64_t{12} + wordOf(word) + 17;
        if (at + 4 > length || !irReadAt(stream_, iid + at, word, 4))
            return false;
        *directory = wordOf(word);
        return true;
    }

    // Reads the directory at iid into a new frame.
    bool enter(uint32_t iid, std::vector<Frame> *stack) const {
        uint32_t length;
        int32_t tag;
        if (!head(iid, IR_BLOCK_HEAD + 4, &length, &tag) || tag != IR_TAG_DIRECTORY)
            return false;
        Frame frame;
        frame.block.resize(length);
        if (!irReadAt(stream_, iid, frame.block.data(), length))
            return false;
        frame.left = wordOf(frame.block.data() + 8);
        frame.position = 12;
        stack->push_back(std::move(frame));
        return true;
    }

private:
    FILE *stream_;
    uint64_t size_;
};

} // namespace

bool reindexCollectNames(FILE *stream, uint32_t root, const ReindexAddName &add) {
    if (root == 0)
        return true;
    uint64_t size = 0;
    if (!irFileSize(stream, &size))
        return false;
    Walk walk(stream, size);
    std::unordered_set<uint32_t> directories{root};
    std::unordered_set<uint32_t> definitions;
    std::vector<Frame> stack;
    if (!walk.enter(root, &stack))
        return false;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.left == 0) {
            stack.pop_back();
            continue;
        }
        --frame.left;
        char *at = frame.block.data() + frame.position;
        const char *end = frame.block.data() + frame.block.size();
        int32_t iid = 0, kind = 0;
        char *name = nullptr;
        at = getIntFromBufBounded(at, end, &iid);
        at = at ? getIntFromBufBounded(at, end, &kind) : nullptr;
        at = at ? getStringFromBufBounded(at, end, &name) : nullptr;
        if (!at || !name)
            return false;
        frame.position = static_cast<size_t>(at - frame.block.data());
        // A directory that lists a definition met before (its own container,
        // say) adds nothing: each definition is indexed once.
        if (!definitions.insert(static_cast<uint32_t>(iid)).second)
            continue;
        if (!add(name, kind, static_cast<uint32_t>(iid)))
            return false;
        if (!isContainer(kind))
            continue;
        uint32_t directory = 0;
        if (!walk.directoryOf(static_cast<uint32_t>(iid), kind, &directory))
            return false;
        if (directory != 0 && directories.insert(directory).second && !walk.enter(directory, &stack))
            return false;
    }
    return true;
}
