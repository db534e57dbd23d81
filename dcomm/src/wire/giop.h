// The wire format of remote calls: the 12-byte message header, the bodies
// of the messages between clients, servers and the location agent, object
// references and the IIOP profile body.
//
// Writers put the fields on any stream of the transport layer (a transport
// or an encapsulation), aligned and little endian. Readers take them from
// such a stream and refuse, with the error in ev and nothing left
// allocated, a body shorter than its fields (INTERNAL 30081), a field over
// its limit (NO_RESOURCES or NO_MEMORY 30001) and a status or kind the
// format has no meaning for (MARSHAL 30081). A reader never allocates
// more than the bytes it has actually read.
//
// Every block a reader hands out comes from VEQMalloc; the giopFree
// routines release a record's contents and leave it zeroed.
#ifndef VEQDCOMM_GIOP_H
#define VEQDCOMM_GIOP_H

#include "veqdtrans.xh"

#include "veqdrcall.h"

extern "C" {

enum {
    GIOP_HEADER_SIZE = 12,
    // Limits on receipt.
    GIOP_MAX_CONTEXTS = 15,
    GIOP_MAX_REPLY_CONTEXTS_WITH_DATA = 14,
    GIOP_MAX_OBJECT_KEY = 4096,
    GIOP_MAX_OPERATION = 1024,
    GIOP_MAX_FORWARD_PROFILES = 14,
};

// Message kinds: the GIOP message type plus one, and the private ones.
enum {
    GIOP_REQUEST = 1,
    GIOP_REPLY = 2,
    GIOP_CANCEL_REQUEST = 3,
    GIOP_LOCATE_REQUEST = 4,
    GIOP_LOCATE_REPLY = 5,
    GIOP_CLOSE_CONNECTION = 6,
    GIOP_MESSAGE_ERROR = 7,
    GIOP_FRAGMENT = 8,
    GIOP_CONNECT_REQUEST = 23,
    GIOP_CONNECTION_ACCEPTED = 24,
    GIOP_CONNECTION_LOST = 25,
    GIOP_REGISTER_SERVER = 26,
    GIOP_UNREGISTER_SERVER = 27,
    GIOP_REGISTER_SERVER_REPLY = 28,
    GIOP_IS_SERVER_REGISTERED = 29,
    GIOP_IS_SERVER_REGISTERED_REPLY = 30,
};

enum { GIOP_NO_EXCEPTION = 0, GIOP_USER_EXCEPTION = 1, GIOP_SYSTEM_EXCEPTION = 2, GIOP_LOCATION_FORWARD = 3 };
enum { GIOP_UNKNOWN_OBJECT = 0, GIOP_OBJECT_HERE = 1, GIOP_OBJECT_FORWARD = 2 };

typedef struct GiopHeader {
    octet kind;       // message kind (type + 1 on the socket wire)
    octet minor;      // 0 or 1; bodies read the same either way
    octet byte_order; // 1 little endian, else the body is swapped
    unsigned long size;
} GiopHeader;

/* The header as the socket transport sends it: "GIOP" 1.0, little endian,
   the message type (kind - 1) and the body size. */
void giopWriteHeader(octet *header, octet kind, unsigned long size);
/* The header between two same-host ends: "IIOP", the kind itself, the
   size in host order. */
void giopWriteLocalHeader(octet *header, octet kind, unsigned long size);
/* FALSE for a header the connection cannot go on after: another magic
   (the socket form takes "GIOP" or "IIOP"), a major version other than 1
   or a minor above 1. */
boolean giopReadHeader(const octet *header, boolean local, GiopHeader *out);
/* The request id of a Request whole in the size bytes of message, in the
   socket form; FALSE when they hold another message or end before the
   id. */
boolean giopRequestIdOf(const octet *message, unsigned long size, unsigned long *id);
/* Whether a message of this kind may arrive on the socket wire at all;
   any other closes the connection. */
boolean giopKindTravels(octet kind);

// Service contexts as the core sees them too.
typedef VEQDServiceContext ServiceContext;
typedef VEQDServiceContextList ServiceContextList;

typedef struct ProfileBody {
    char major;
    char minor;
    string host;
    unsigned short port;
    _IDL_SEQUENCE_octet object_key;
} ProfileBody;

typedef struct TaggedProfile {
    unsigned long tag;
    _IDL_SEQUENCE_octet profile_data;
    ProfileBody *body; // NULL until parsed
} TaggedProfile;

typedef struct TaggedProfileList {
    unsigned long _maximum;
    unsigned long _length;
    TaggedProfile *_buffer;
} TaggedProfileList;

typedef struct IOR {
    string type_id;
    TaggedProfileList profiles;
} IOR;

typedef struct GiopRequestHeader {
    ServiceContextList service_context;
    unsigned long request_id;
    boolean response_expected;
    _IDL_SEQUENCE_octet object_key;
    string operation;
    _IDL_SEQUENCE_octet requesting_principal;
} GiopRequestHeader;

typedef struct GiopReplyHeader {
    ServiceContextList service_context;
    unsigned long request_id;
    unsigned long reply_status;
} GiopReplyHeader;

typedef struct GiopSystemException {
    string exception_id;
    unsigned long minor;
    unsigned long completed; // 0 YES, 1 NO, 2 MAYBE
} GiopSystemException;

typedef struct GiopLocateRequest {
    unsigned long request_id;
    _IDL_SEQUENCE_octet object_key;
} GiopLocateRequest;

typedef struct GiopLocateReply {
    unsigned long request_id;
    unsigned long locate_status;
    IOR forward; // only with OBJECT_FORWARD
} GiopLocateReply;

typedef struct GiopRegisterServer {
    unsigned long request_id;
    string server_id;
    unsigned long registration_tag;
    TaggedProfile profile;
    TaggedProfileList listening_profiles;
} GiopRegisterServer;

typedef struct GiopRegisterServerReply {
    unsigned long request_id;
    string server_id;
    unsigned long registration_tag;
    long result; // 1 when registered
} GiopRegisterServerReply;

typedef struct GiopUnregisterServer {
    unsigned long request_id; // always 0
    string server_id;
    unsigned long registration_tag;
} GiopUnregisterServer;

typedef VEQDTrans_OptimizedStreamIO GiopStream;

/* Each writer and reader returns FALSE with the error in ev. A reader's
   record is zeroed first and zeroed again on failure. */
boolean giopWriteServiceContexts(GiopStream *s, Environment *ev, const ServiceContextList *list);
/* maxWithData: how many contexts may carry data (more: NO_MEMORY). */
boolean giopReadServiceContexts(GiopStream *s, Environment *ev, ServiceContextList *list,
                                unsigned long maxWithData);

/* Where the object key and the operation of a received Request are read
   to, so that no block is taken for them. */
typedef struct GiopRequestBuffers {
    octet object_key[GIOP_MAX_OBJECT_KEY];
    char operation[GIOP_MAX_OPERATION + 1];
} GiopRequestBuffers;

boolean giopWriteRequestHeader(GiopStream *s, Environment *ev, const GiopRequestHeader *h);
/* The object key and the operation go into buffers, h pointing there (an
   operation of length 0 is the empty name); the contexts and the principal
   are blocks of the record, and a principal that cannot be kept is
   NO_MEMORY 30001. A context list over the limit, or one whose entries
   cannot be allocated, is read past so that the request id and the
   response flag behind it are known, and the header is then refused with
   NO_RESOURCES 30001. On failure *answerable (when given) says whether
   request_id and response_expected were read: they stay in h. */
boolean giopReadRequestHeader(GiopStream *s, Environment *ev, GiopRequestHeader *h, GiopRequestBuffers *buffers,
                              boolean *answerable);
boolean giopWriteReplyHeader(GiopStream *s, Environment *ev, const GiopReplyHeader *h);
boolean giopReadReplyHeader(GiopStream *s, Environment *ev, GiopReplyHeader *h);
boolean giopWriteSystemException(GiopStream *s, Environment *ev, const GiopSystemException *e);
boolean giopReadSystemException(GiopStream *s, Environment *ev, GiopSystemException *e);
boolean giopWriteCancelRequest(GiopStream *s, Environment *ev, unsigned long requestId);
boolean giopReadCancelRequest(GiopStream *s, Environment *ev, unsigned long *requestId);
boolean giopWriteLocateRequest(GiopStream *s, Environment *ev, const GiopLocateRequest *m);
boolean giopReadLocateRequest(GiopStream *s, Environment *ev, GiopLocateRequest *m);
boolean giopWriteLocateReply(GiopStream *s, Environment *ev, const GiopLocateReply *m);
boolean giopReadLocateReply(GiopStream *s, Environment *ev, GiopLocateReply *m);
boolean giopWriteRegisterServer(GiopStream *s, Environment *ev, const GiopRegisterServer *m);
boolean giopReadRegisterServer(GiopStream *s, Environment *ev, GiopRegisterServer *m);
boolean giopWriteRegisterServerReply(GiopStream *s, Environment *ev, const GiopRegisterServerReply *m);
boolean giopReadRegisterServerReply(GiopStream *s, Environment *ev, GiopRegisterServerReply *m);
boolean giopWriteUnregisterServer(GiopStream *s, Environment *ev, const GiopUnregisterServer *m);
boolean giopReadUnregisterServer(GiopStream *s, Environment *ev, GiopUnregisterServer *m);
boolean giopWriteIsServerRegistered(GiopStream *s, Environment *ev, const char *serverId);
/* *serverId is the reader's, freed with VEQFree. */
boolean giopReadIsServerRegistered(GiopStream *s, Environment *ev, string *serverId);
boolean giopWriteIsServerRegisteredReply(GiopStream *s, Environment *ev, long registered);
boolean giopReadIsServerRegisteredReply(GiopStream *s, Environment *ev, long *registered);

/* An IOR; a NULL type id goes out as the empty one. maxProfiles: more
   profiles than this are refused with NO_MEMORY. */
boolean giopWriteIOR(GiopStream *s, Environment *ev, const IOR *ior);
boolean giopReadIOR(GiopStream *s, Environment *ev, IOR *ior, unsigned long maxProfiles);

/* The exact size of the profile body of host and a key of keyLength
   octets. */
unsigned long giopProfileBodySize(const char *host, unsigned long keyLength);
/* The profile body written through enc into a block of exactly its size
   (the caller's, freed with VEQFree). */
boolean giopMarshalProfileBody(VEQDTrans_Encapsulation *enc, Environment *ev, const ProfileBody *body,
                               _IDL_SEQUENCE_octet *data);
/* A new ProfileBody parsed from data through enc (freed with
   giopFreeProfileBody), or NULL. */
ProfileBody *giopDemarshalProfileBody(VEQDTrans_Encapsulation *enc, Environment *ev,
                                      const _IDL_SEQUENCE_octet *data);
/* The object key inside a profile body, found without parsing the rest:
   *key points into data. FALSE (INTERNAL 30081) when data does not hold
   the whole layout. */
boolean giopProfileKey(Environment *ev, const _IDL_SEQUENCE_octet *data, octet **key, unsigned long *keyLength);
/* A profile body for key made from a template whose key is empty: the
   template's bytes, its last four replaced by the key length, then the
   key. */
boolean giopProfileWithKey(Environment *ev, const _IDL_SEQUENCE_octet *templ, const octet *key,
                           unsigned long keyLength, _IDL_SEQUENCE_octet *data);

void giopFreeOctets(_IDL_SEQUENCE_octet *octets);
void giopFreeServiceContexts(ServiceContextList *list);
void giopFreeProfileBody(ProfileBody *body);
void giopFreeTaggedProfile(TaggedProfile *profile);
void giopFreeProfiles(TaggedProfileList *list);
void giopFreeIOR(IOR *ior);
/* The contexts and the principal; the key and the operation are the
   reader's buffers. */
void giopFreeRequestHeader(GiopRequestHeader *h);
void giopFreeLocateReply(GiopLocateReply *m);
void giopFreeRegisterServer(GiopRegisterServer *m);
}

// Inside the library only: not among its exports.
#pragma GCC visibility push(hidden)

/* The four headers of calls, with the CDR buffer under the stream's array
   operations given (what dcomm::directEncapsulation answers for s, NULL
   for none), which a caller that frames the message knows already. */
boolean giopWriteRequestHeader(GiopStream *s, VEQDTrans_Encapsulation *direct, Environment *ev,
                               const GiopRequestHeader *h);
boolean giopReadRequestHeader(GiopStream *s, VEQDTrans_Encapsulation *direct, Environment *ev,
                              GiopRequestHeader *h, GiopRequestBuffers *buffers, boolean *answerable);
boolean giopWriteReplyHeader(GiopStream *s, VEQDTrans_Encapsulation *direct, Environment *ev,
                             const GiopReplyHeader *h);
boolean giopReadReplyHeader(GiopStream *s, VEQDTrans_Encapsulation *direct, Environment *ev, GiopReplyHeader *h);

#pragma GCC visibility pop

#endif
