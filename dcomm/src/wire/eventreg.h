// What the transports' factories share when they register a connection's
// events with the event loop.
#ifndef VEQDCOMM_EVENTREG_H
#define VEQDCOMM_EVENTREG_H

#include "veqd.h"

// Whether the event loop took a registration; when it refused, its
// exception (kept in eventEv, which is then cleared) becomes the caller's,
// in ev, with completion NO.
bool veqdcommRegistered(Environment *eventEv, Environment *ev);

#endif
