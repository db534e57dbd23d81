// The records of a location agent's registry: the servers registered with
// it, each with one registration per protocol, and the questions that wait
// for a server not registered yet. Every block comes from the kernel's
// allocator (VEQMalloc); the lists are newest first.
#ifndef VEQDCOMM_LOCATE_H
#define VEQDCOMM_LOCATE_H

#include "giop.h"

#include "veqdiiop.xh"

extern "C" {

typedef struct ProfileRegistration {
    octet withdrawn;     // 0 active, 1 withdrawn
    unsigned long tag;   // the protocol of the registration
    VEQDTrans_Transport *connection; // the agent's end on which the server registered
    TaggedProfile profile;
    struct ProfileRegistration *next;
} ProfileRegistration;

typedef struct ServerRegistration {
    char *server_id;
    octet active_count; // registrations not withdrawn
    ProfileRegistration *registrations;
    TaggedProfileList server_profiles; // the listening profiles of the first registration
    struct ServerRegistration *next;
} ServerRegistration;

typedef struct PendingRequest {
    char *server_id;
    VEQDTrans_Transport *connection; // the agent's end on which the question came
    octet kind;                      // GIOP_REQUEST or GIOP_LOCATE_REQUEST
    unsigned long request_id;
    _IDL_SEQUENCE_octet object_key;
    ServiceContextList contexts;
    unsigned long tag;
    struct PendingRequest *next;
} PendingRequest;
}

namespace iiop {

using LocationManager = VEQDLocate_LocationServiceManager;

// The process's registry, made on first use and kept while the process
// lives (the library holds one reference); NULL with NO_RESOURCES 30001.
LocationManager *locationManager(Environment *ev);

// The registration of server id through tag that unregister_server would
// withdraw, or NULL.
ProfileRegistration *findRegistration(LocationManager *mgr, const char *serverId, unsigned long tag);

// The room of get_object_profile's process-wide buffer (0 before its
// first use).
unsigned long objectProfileRoom();

} // namespace iiop

#endif
