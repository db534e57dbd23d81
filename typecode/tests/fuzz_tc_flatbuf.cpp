// Fuzzes the bounded flat-buffer TypeCode reader: it must never read past the
// end, leak or crash; skipping must agree with reading; a TypeCode read back
// must write exactly getTypeCodeBufSize bytes and survive copying.
#include "veqtc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so any read past the end hits the sanitizer.
    std::vector<char> input(data, data + size);
    char *begin = input.data();
    const char *end = begin + size;

    TypeCode tc = nullptr;
    char *after = getTypeCodeFromBufBounded(begin, end, &tc);
    char *skipped = skipTypeCodeInBufBounded(begin, end);
    if (after != skipped)
        std::abort();
    if (!after && tc)
        std::abort();
    if (!tc)
        return 0;

    long length = getTypeCodeBufSize(tc);
    std::vector<char> out(static_cast<size_t>(length));
    if (putTypeCodeInBuf(out.data(), tc) != out.data() + length)
        std::abort();
    TypeCode again = nullptr;
    if (getTypeCodeFromBufBounded(out.data(), out.data() + length, &again) != out.data() + length)
        std::abort();

    TypeCode copy = tcCopy(tc, nullptr);
    if (copy && !tcEqual(copy, nullptr, tc))
        std::abort();
    (void)tcSize(tc, nullptr);
    (void)tcAlignment(tc, nullptr);

    tcFree(copy, nullptr);
    tcFree(again, nullptr);
    tcFree(tc, nullptr);
    return 0;
}
