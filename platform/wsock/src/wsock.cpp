// The membership test of select sets.
#include "wsock.h"

extern "C" int __WSAFDIsSet(long socket, WSockSet *set) {
    if (set == nullptr)
        return 0;
    for (unsigned long i = 0; i < set->count; ++i)
        if (set->sockets[i] == socket)
            return 1;
    return 0;
}
