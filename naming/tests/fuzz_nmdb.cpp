// Stored records from outside through DataBase's decoders: the first byte
// picks the decoder, the rest is the record.
#include "nmdbcalls.h"
#include "vequ2.xh"

#include "veqtc.h"

#include <cstdint>
#include <vector>

namespace {

// Each string is freed, then the buffer that held them.
void freeStrings(_IDL_SEQUENCE_string &strings) {
    for (unsigned long i = 0; i < strings._length; ++i)
        VEQFree(strings._buffer[i]);
    VEQFree(strings._buffer);
}

// Frees everything a decoded any refers to.
void freeAny(any &value) {
    // The manipulator is made once and kept for the process; tc_free_contents releases what the
    // any's TypeCode and value refer to.
    static TypecodeDataManipulator *tdm = new TypecodeDataManipulator;
    Environment ev{};
    tdm->tc_free_contents(&ev, TC_any, &value);
    veqExceptionFree(&ev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The database object is created on the first input and kept for the process; none of the
    // decoders open a file.
    static DataBaseObject *db = dbt_new();
    // An empty input has no selector byte and is skipped.
    if (size < 1)
        return 0;
    // The record is the input minus its first byte, copied so it can be viewed as octets. An empty
    // record gets a null buffer.
    std::vector<octet> bytes(data + 1, data + size);
    _IDL_SEQUENCE_octet record{bytes.size(), bytes.size(), bytes.empty() ? nullptr : bytes.data()};
    // The selector is taken modulo 6. For example, first byte 7 gives 1, the name-binding decoder,
    // and any byte from 5 upward in steps of 6 falls to the default, dbt_decode_any.
    switch (data[0] % 6) {
    case 0: {
        boolean flag;
        any value{};
        // Results are freed only when the decoder answers true; the long decoder returns nothing
        // to free.
        if (dbt_decode_from_octet(db, &record, &flag, &value))
            freeAny(value);
        break;
    }
    case 1: {
        unsigned short type;
        _IDL_SEQUENCE_string strings{};
        if (dbt_decode_name_binding(db, &record, &type, &strings))
            freeStrings(strings);
        break;
    }
    case 2: {
        long value;
        dbt_decode_long(db, &record, &value);
        break;
    }
    case 3: {
        _IDL_SEQUENCE_string strings{};
        if (dbt_decode_strings(db, &record, &strings))
            freeStrings(strings);
        break;
    }
    case 4: {
        char *name = nullptr;
        TypeCode tc = nullptr;
        // The index key's name and TypeCode both need freeing, each with its own routine.
        if (dbt_decode_index_key(db, &record, &name, &tc)) {
            VEQFree(name);
            tcFree(tc, nullptr);
        }
        break;
    }
    default: {
        any value{};
        if (dbt_decode_any(db, &record, &value))
            freeAny(value);
        break;
    }
    }
    return 0;
}
