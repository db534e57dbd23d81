// The minor codes of the exceptions that the core's request receiver and
// server programs raise, one name a number.
#ifndef VEQDSRV_MINORS_H
#define VEQDSRV_MINORS_H

constexpr unsigned long kNotReady = 30003; // INITIALIZE: no call-stream manager, nothing to listen on
constexpr unsigned long kBadData = 30081;  // BAD_PARAM: no call; OBJECT_NOT_EXIST: a call without its stream

#endif
