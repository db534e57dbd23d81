// Reads a TypeCode from arbitrary bytes, as a message body would carry it,
// and writes back whatever was read. Every failure must be one the
// encoding reports (MARSHAL, INTERNAL or NO_MEMORY); what was read must
// write without touching freed or foreign memory.
//
// Input: the bytes of a stream that starts with the byte-order octet.
#include "interp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return;
    std::string id = veqExceptionId(ev);
    if (id != "::StExcep::MARSHAL" && id != "::StExcep::INTERNAL" && id != "::StExcep::NO_MEMORY")
        std::abort();
    veqExceptionFree(ev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto block = std::make_unique<octet[]>(size);
    std::memcpy(block.get(), data, size);
    Environment ev{};
    auto *enc = new VEQDTrans_Encapsulation;
    enc->begin_read(&ev, block.get(), long(size));
    InterpState state{};
    state.stream = enc;
    state.ev = &ev;
    TypeCode tc = veqdReadTypeCode(&state);
    if ((tc == nullptr) != (ev._major != NO_EXCEPTION) || state.tcDepth != 0 || state.tcNames != nullptr)
        std::abort();
    check(&ev);
    if (tc != nullptr) {
        enc->begin_write_size_unknown(&ev);
        InterpState again{};
        again.stream = enc;
        again.ev = &ev;
        veqdWriteTypeCode(&again, tc);
        check(&ev);
        octet *bytes = nullptr;
        long length = 0;
        enc->end_write_size_unknown(&ev, &bytes, &length);
        VEQFree(bytes);
        tcFree(tc, &ev);
    }
    enc->veqFree();
    return 0;
}
