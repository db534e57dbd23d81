// The minor codes of the exceptions that the core stand-in raises, one name
// a number, with the exceptions they come with. The codes that callers test
// for are public in veqd.h: those of veqdMapSysError and of a server
// program that does not start.
#ifndef VEQD_MINORS_H
#define VEQD_MINORS_H

constexpr unsigned long kNoMemory = 30001;     // NO_MEMORY: an allocation failed
constexpr unsigned long kBadArgument = 30002;  // an NVList item that is not there or no place to put it
constexpr unsigned long kNotLoaded = 30003;    // INITIALIZE: the communications are not loaded
constexpr unsigned long kNoDirectory = 30006;  // INITIALIZE: the core's directory is missing or not readable
constexpr unsigned long kNoProfile = 30024;    // COMM_FAILURE: a proxy that no profile binds
constexpr unsigned long kNotLocal = 30034;     // INV_OBJREF: no reference to be had for the object
constexpr unsigned long kNotFound = 30046;     // OBJECT_NOT_EXIST: no such registration
// MARSHAL: a class the class manager does not know; PERSIST_STORE: a
// registration or repository file that cannot be read or used.
constexpr unsigned long kUnknown = 30047;
// MARSHAL: bytes that hold no IOR or profile body; INTERNAL: an IOR's
// text cut short.
constexpr unsigned long kBadData = 30081;
constexpr unsigned long kExists = 30088;       // BAD_PARAM: a registration with that id or alias exists
constexpr unsigned long kNoPermission = 30118; // NO_PERMISSION: the repository's file may not be written

#endif
