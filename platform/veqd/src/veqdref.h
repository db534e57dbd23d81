// The stand-in's references: IOR records and their copies, the IIOP
// profile body that carries a host, a port and an object key, and the
// object keys of this process's server (server id, zero byte, object id).
#ifndef VEQD_REF_H
#define VEQD_REF_H

#include <string>
#include <string_view>

namespace veqdref {

// A deep copy of ior (profile bodies left NULL), or NULL when memory runs
// out; freed with veqdFreeIOR.
veqdIOR *copyIOR(const veqdIOR *ior);

// Whether ior stands for no object: no profiles and no (or an empty) type id.
bool emptyIOR(const veqdIOR *ior);

// A new IOR record with the type id and one IIOP profile for key, or NULL.
veqdIOR *makeIOR(const char *typeId, const std::string &host, unsigned short port,
                 const std::string &key);

// The object key inside the first IIOP profile of ior; false when there is
// none or its body is malformed.
bool keyOf(const veqdIOR *ior, std::string &key);

// The key of object id objectId of this process's server.
std::string localKey(const std::string &objectId);

// The object id of a key of this process's server, a view into the key;
// false for another key.
bool localObjectId(const _IDL_SEQUENCE_octet *key, std::string_view &objectId);

// A copy of bytes as a sequence of VEQMalloc'd octets ({0, 0, NULL} when
// empty); false when memory runs out.
bool copyOctets(const std::string &bytes, _IDL_SEQUENCE_octet *to);

// A new client proxy (one reference) that keeps a copy of ior and takes its
// object key from it; NULL with NO_MEMORY in ev.
veqObjectRef proxyOf(Environment *ev, const veqdIOR *ior);

} // namespace veqdref

#endif
