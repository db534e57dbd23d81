// The bounded reading that the image views share: a position inside a
// block that stops at its end, words at offsets, and the block at an IID.
#ifndef VEQIR_IRINSPECTREAD_H
#define VEQIR_IRINSPECTREAD_H

#include "irinspect.h"

#include "ircommon.h"
#include "veqtc.h"

#include <cstdio>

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

// Prints a modifier list as ": a = 1, b" (nothing for an empty list).
inline void printModifiers(FILE *out, const IRModifierList &modifiers) {
    for (unsigned long i = 0; i < modifiers._length; ++i) {
        const IRModifier &m = modifiers._buffer[i];
        fprintf(out, "%s%s", i ? ", " : ": ", m.name ? m.name : "\"\"");
        if (m.value)
            fprintf(out, " = %s", m.value);
    }
}

} // namespace veqir_inspect

#endif // VEQIR_IRINSPECTREAD_H
