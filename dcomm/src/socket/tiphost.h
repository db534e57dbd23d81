// How the socket transport tells a peer on this host from one elsewhere.
#ifndef VEQDCOMM_TIPHOST_H
#define VEQDCOMM_TIPHOST_H

namespace tip {

// Whether an IPv4 address (network byte order) is one of this host's: a
// loopback address or that of one of its interfaces. A variable so that
// tests can stand for a peer on another host.
extern bool (*hostOwnsAddress)(unsigned int address);

} // namespace tip

#endif
