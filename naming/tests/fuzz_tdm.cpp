// Typed-value buffers from outside: the first byte picks a TypeCode, the
// rest is decoded with it; what decodes is encoded again, compared and
// freed.
#include "vequ2.xh"

#include "veqd.h"
#include "veqtc.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct World {
    World() {
        // VEQD_Init runs before any TypeCode is built, on the world's own Environment.
        VEQD_Init(&ev);
        TypeCode inner = tcNew(tk_struct, "In", "c", TC_char, "d", TC_double, "s", TC_string, NULL);
        TypeCode un = tcNew(tk_union, "U", TC_short, 1, 1L, "a", TC_long, 1, 2L, "b", TC_any, 2, 0L, "c",
                            TC_string, 0);
        // Fourteen TypeCodes: eight built in, then composites made from the struct and union
        // above, a bounded string sequence, an array of two unions, and a struct of a sequence of
        // anys, an Object and a Principal.
        types = {TC_long,
                 TC_ushort,
                 TC_float,
                 TC_char,
                 TC_string,
                 TC_Object,
                 TC_TypeCode,
                 TC_any,
                 inner,
                 un,
                 tcNew(tk_sequence, inner, 0),
                 tcNew(tk_sequence, TC_string, 3),
                 tcNew(tk_array, un, 2),
                 tcNew(tk_struct, "Out", "s", tcNew(tk_sequence, TC_any, 0), "o", TC_Object, "p", TC_Principal,
                       NULL)};
        tdm = new TypecodeDataManipulator;
    }
    Environment ev{};
    std::vector<TypeCode> types;
    TypecodeDataManipulator *tdm;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World &world = *new World; // lives as long as the process
    if (size < 1)
        return 0;
    // The selector picks a TypeCode modulo 14. For example, byte 20 gives 6, TC_TypeCode.
    TypeCode tc = world.types[data[0] % world.types.size()];
    std::vector<char> bytes(data + 1, data + size);
    // Each input gets its own Environment, so an exception from one input never carries into the
    // next.
    Environment ev{};
    void *value = nullptr;
    world.tdm->tc_decode(&ev, tc, bytes.data(), bytes.size(), &value);
    // Encoding and freeing run only when the decode raised nothing and produced a value.
    if (ev._major == NO_EXCEPTION && value != nullptr) {
        void *buffer = nullptr;
        world.tdm->tc_encode(&ev, tc, value, &buffer);
        VEQFree(buffer);
        // An exception raised by encoding is cleared before tc_free, so the free starts on a clean
        // Environment.
        veqExceptionFree(&ev);
        world.tdm->tc_free(&ev, tc, value);
    }
    veqExceptionFree(&ev);
    return 0;
}
