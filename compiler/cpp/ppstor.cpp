// Storage of the engine: every block comes from one recording allocator, so a
// run's memory is freed at once; pools carve small records out of big blocks.
// Exhausted memory is reported, retried once, then ends the process.
#include "ppengine.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kBlockTableStep = 247;

// Grows the record table by one step; a failure is reported and retried once.
void growBlockTable() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        size_t cap = ppEng.blockCap + kBlockTableStep;
        void *table = std::realloc(ppEng.blocks, cap * sizeof(void *));
        if (table) {
            ppEng.blocks = static_cast<void **>(table);
            ppEng.blockCap = cap;
            return;
        }
        ppMessage(PP_MSG_OUT_OF_MEMORY, nullptr, "ppstor", __LINE__);
    }
    ppAbort(PP_MSG_OUT_OF_MEMORY);
}

size_t findBlock(void *block) {
    for (size_t i = ppEng.blockCount; i-- > 0;)
        if (ppEng.blocks[i] == block)
            return i;
    ppInternalError("ppstor", __LINE__);
}

}  // namespace

void *ppRealloc(void *block, size_t size) {
    size_t slot;
    if (block == nullptr) {
        if (ppEng.blockCount == ppEng.blockCap)
            growBlockTable();
        slot = ppEng.blockCount;
    } else {
        slot = findBlock(block);
    }
    if (size == 0)
        size = 1;
    void *grown = std::realloc(block, size);
    if (grown == nullptr) {
        ppMessage(PP_MSG_OUT_OF_MEMORY, nullptr, "ppstor", __LINE__);
        grown = std::realloc(block, size);
        if (grown == nullptr)
            ppAbort(PP_MSG_OUT_OF_MEMORY);
    }
    ppEng.blocks[slot] = grown;
    if (block == nullptr)
        ++ppEng.blockCount;
    return grown;
}

void *ppPoolAlloc(PPPool *pool, uint32_t size) {
    size = ppPoolRound(size);
    uint32_t left = pool->cur ? pool->cap - pool->used : 0;
    if (pool->cur && pool->used + size <= pool->cap) {
        void *p = pool->cur + pool->used;
        pool->used += size;
        return p;
    }
    if (left < pool->blockSize / 100) {
        uint32_t cap = size > pool->blockSize ? size : pool->blockSize;
        pool->cur = static_cast<char *>(ppRealloc(nullptr, cap));
        pool->cap = cap;
        pool->used = size;
        return pool->cur;
    }
    return ppRealloc(nullptr, size);
}

char *ppPoolCopy(const char *text, uint32_t len) {
    char *copy = static_cast<char *>(ppPoolGet(&ppEng.pool, len + 1));
    if (len)
        std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

void ppGrowReserve(PPGrowBuf *buf, uint32_t extra, uint32_t slack) {
    if (buf->len + extra <= buf->cap)
        return;
    uint32_t cap = buf->len + extra + slack;
    buf->ptr = static_cast<char *>(ppRealloc(buf->ptr, cap));
    buf->cap = cap;
}

void ppPoolBufAppend(PPGrowBuf *buf, const char *text, uint32_t len) {
    if (buf->len + len > buf->cap) {
        // Superseded blocks stay, so the growth is geometric: a buffer that
        // grows in small steps would otherwise cost the square of its size.
        uint32_t cap = buf->cap + len + (len == 1 ? 257 : 256);
        if (cap < 2 * buf->cap)
            cap = 2 * buf->cap;
        char *grown = static_cast<char *>(ppPoolGet(&ppEng.pool, cap));
        if (buf->len)
            std::memcpy(grown, buf->ptr, buf->len);
        buf->ptr = grown;
        buf->cap = cap;
    }
    if (len)
        std::memcpy(buf->ptr + buf->len, text, len);
    buf->len += len;
}

void ppFreeAll() {
    for (size_t i = 0; i < ppEng.blockCount; ++i)
        std::free(ppEng.blocks[i]);
    std::free(ppEng.blocks);
    ppEng.blocks = nullptr;
    ppEng.blockCount = 0;
    ppEng.blockCap = 0;
    ppEng.pool = PPPool{nullptr, 0, 0, PP_MAIN_POOL_BLOCK};
}
