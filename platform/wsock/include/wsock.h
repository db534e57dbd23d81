/*
 * Stand-in for the outside sockets layer's select sets: the set record
 * {count, sockets} and the test whether a socket is in a set.
 *
 * A set is a count followed by room for sockets; WSOCK_SETSIZE (64 unless
 * defined before this header) is the room of a declared set. A set may be
 * made bigger in allocated memory: WSOCK_SET_BYTES(n) bytes hold a set
 * with room for n sockets. Whoever reads or writes a set it did not
 * declare itself goes through WSOCK_SOCKETS, whose sockets have no
 * declared room: count of them follow the count, however many the set
 * was made for.
 */
#ifndef WSOCK_H
#define WSOCK_H

#include <stddef.h>

#ifndef WSOCK_SETSIZE
#define WSOCK_SETSIZE 64
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WSockSet {
    unsigned long count;
    long sockets[WSOCK_SETSIZE];
} WSockSet;

#define WSOCK_SET_BYTES(n) (offsetof(WSockSet, sockets) + (size_t)(n) * sizeof(long))
#define WSOCK_SOCKETS(set) ((long *)((char *)(set) + offsetof(WSockSet, sockets)))

/* Nonzero when socket is among the first count sockets of set (NULL: 0). */
int __WSAFDIsSet(long socket, WSockSet *set);

#ifdef __cplusplus
}
#endif

#endif /* WSOCK_H */
