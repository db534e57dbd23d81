// The same-host keep-alive watcher: one thread per process owns the
// process's keep-alive mutex and waits on the mutexes of the peer processes
// that same-host connections lead to; when a peer's mutex is released or
// abandoned, its owner has gone and every transport watching it is shut
// down.
#ifndef VEQDCOMM_KEEPALIVE_H
#define VEQDCOMM_KEEPALIVE_H

#include <stddef.h>

class VEQDTrans_Transport;

extern "C" {

// 0; -1 when the thread could not be made, -2 when it found no mutex of
// its own, -3 when its events could not be made. Every start is matched by
// one keepaliveStop; the thread runs while any start is unmatched.
long keepaliveStart(void);
long keepaliveStop(void);

// Watches the peer whose keep-alive mutex has name for transport: 0, or -1
// when the peer's mutex cannot be opened or the table is full.
long keepaliveWatch(const char *name, VEQDTrans_Transport *transport);
// Forgets transport as a watcher of name. Always 0.
long keepaliveUnwatch(const char *name, VEQDTrans_Transport *transport);

// The name of this process's keep-alive mutex, "0" while there is none,
// copied into out (which holds size bytes, at least 20).
void keepaliveOwnName(char *out, size_t size);

// How many handles the watcher waits on: 2 plus one per watched peer.
long keepaliveHandleCount(void);

// Replaces how a lost peer's transports are shut down (NULL: their own
// shutdown operation); the tests count the shutdowns through it.
typedef void keepaliveShutdownRoutine(VEQDTrans_Transport *transport);
void keepaliveSetShutdown(keepaliveShutdownRoutine *routine);

// For the tests as well: the id from which the next watcher looks for a
// free name (0: a random one); whether peers' process descriptors wake the
// watcher (without them it finds a lost peer at its next round); how long
// a stop waits for the watcher to end (0: a minute).
void keepaliveSetFirstId(unsigned id);
void keepaliveSetPidWake(int on);
void keepaliveSetStopWait(long ms);
}

#endif
