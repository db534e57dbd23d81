// The bounded reading that the image views share: a position inside a
// block that stops at its end, words at offsets, and the block at an IID.
#ifndef VEQIR_IRINSPECTREAD_H
#define VEQIR_IRINSPECTREAD_H

#include "irinspect.h"

#include "veqtc.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace veqir_inspect {

// A bounded reading position inside one block (or the whole image).
struct Reader {
    char *pos;
    const char *end;

    bool ok() const { return pos != nullptr; }
    uint32_t word() {
        int32_t value = 0;
        if (pos)
            pos = getIntFromBufBounded(pos, end, &value);
        return static_cast<uint32_t>(value);
    }
    // A stored string as text: quoted, "null" for a null string.
    std::string string() {
        char *text = nullptr;
        if (pos)
            pos = getStringFromBufBounded(pos, end, &text);
        if (!pos)
            return "?";
        return text ? "\"" + std::string(text) + "\"" : "null";
    }
};

inline uint32_t wordAt(const char *data, size_t offset) {
    int32_t value;
    getIntFromBuf(const_cast<char *>(data + offset), &value);
    return static_cast<uint32_t>(value);
}

// The block starting at iid, or nullptr.
inline const IRBlock *blockAt(const std::vector<IRBlock> &blocks, uint32_t iid) {
    auto it = std::lower_bound(blocks.begin(), blocks.end(), iid,
                               [](const IRBlock &b, uint32_t v) { return b.iid < v; });
    return it != blocks.end() && it->iid == iid ? &*it : nullptr;
}

} // namespace veqir_inspect

#endif // VEQIR_IRINSPECTREAD_H
