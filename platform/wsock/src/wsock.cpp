// The membership test of select sets.
#include "wsock.h"

extern "C" int __WSAFDIsSet(long socket, WSockSet *set) {
    if (set == nullptr)
        return 0;
    const long *sockets = WSOCK_SOCKETS(set);
    for (unsigned long i = 0; i < set->count; ++i)
        if (sockets[i] == socket)
            return 1;
    return 0;
}
