/* Client code of seqmembers.idl: fills a record whose members are
 * sequences declared nowhere but in the member, an exception and a union
 * of the same kind, and reads them back. Exits 0 when every value reads
 * back as written. */
#include "seqmembers.h"

#include <string.h>

int main(void)
{
    octet raw[3] = {1, 2, 3};
    Store_Item items[2] = {{7}, {9}};
    string tags[1] = {"new"};
    double samples[2] = {0.5, 1.5};
    long codes[1] = {42};
    Store_Record r;
    Store_Rejected rejected;
    Store_Value v;
    _IDL_SEQUENCE_octet copy;

    r.raw._maximum = r.raw._length = 3;
    r.raw._buffer = raw;
    r.items._maximum = r.items._length = 2;
    r.items._buffer = items;
    r.tags._maximum = 8;
    r.tags._length = 1;
    r.tags._buffer = tags;
    rejected.codes._maximum = rejected.codes._length = 1;
    rejected.codes._buffer = codes;
    v._d = 1;
    v._u.samples._maximum = v._u.samples._length = 2;
    v._u.samples._buffer = samples;
    copy = r.raw;

    if (copy._length != 3 || copy._buffer[2] != 3)
        return 1;
    if (r.items._buffer[1].id != 9 || strcmp(r.tags._buffer[0], "new") != 0)
        return 2;
    if (rejected.codes._buffer[0] != 42 || strcmp(ex_Store_Rejected, "::Store::Rejected") != 0)
        return 3;
    if (v._u.samples._length != 2 || v._u.samples._buffer[1] != 1.5)
        return 4;
    return 0;
}
