/*
 * Numbers of the sockets library veqs (a stand-in for the outside
 * library): families, types, options, ioctl commands, flags, error numbers
 * and the records that Sockets operations take. They are the library's own
 * values, not the host's.
 */
#ifndef VEQSDEFS_H
#define VEQSDEFS_H

#ifdef __cplusplus
extern "C" {
#endif

#define VEQS_AF_UNIX 1
#define VEQS_AF_INET 2
#define VEQS_SOCK_STREAM 1
#define VEQS_SOCK_DGRAM 2

#define VEQS_SOL_SOCKET 0xffff
#define VEQS_SO_REUSEADDR 0x0004
#define VEQS_SO_KEEPALIVE 0x0008
#define VEQS_SO_SNDBUF 0x1001
#define VEQS_SO_RCVBUF 0x1002
#define VEQS_SO_RCVLOWAT 0x1004
/* Known to callers only: the library refuses it (VEQS_ENOPROTOOPT), so a
   close stays the host's graceful one. */
#define VEQS_SO_DONTLINGER (-129)
#define VEQS_IPPROTO_TCP 6
#define VEQS_TCP_NODELAY 1

#define VEQS_FIONBIO ((long)0x8004667E)
/* The bytes waiting to be received. */
#define VEQS_FIONREAD ((long)0x4004667F)

/* The backlog of listen that asks for the most the host allows. */
#define VEQS_SOMAXCONN 0x7fffffff

#define VEQS_MSG_OOB 1
#define VEQS_MSG_PEEK 2
/* More follows at once: the bytes may wait to go out with it. */
#define VEQS_MSG_MORE 0x8000

/* Error numbers of lastError. */
#define VEQS_EINTR 10004
#define VEQS_EBADF 10009
#define VEQS_EACCES 10013
#define VEQS_EFAULT 10014
#define VEQS_EINVAL 10022
#define VEQS_EMFILE 10024
#define VEQS_EWOULDBLOCK 10035
#define VEQS_EINPROGRESS 10036
#define VEQS_EALREADY 10037
#define VEQS_ENOTSOCK 10038
#define VEQS_EDESTADDRREQ 10039
#define VEQS_EMSGSIZE 10040
#define VEQS_EPROTOTYPE 10041
#define VEQS_ENOPROTOOPT 10042
#define VEQS_EPROTONOSUPPORT 10043
#define VEQS_EOPNOTSUPP 10045
#define VEQS_EAFNOSUPPORT 10047
#define VEQS_EADDRINUSE 10048
#define VEQS_EADDRNOTAVAIL 10049
#define VEQS_ENETDOWN 10050
#define VEQS_ENETUNREACH 10051
#define VEQS_ENETRESET 10052
#define VEQS_ECONNABORTED 10053
#define VEQS_ECONNRESET 10054
#define VEQS_ENOBUFS 10055
#define VEQS_EISCONN 10056
#define VEQS_ENOTCONN 10057
#define VEQS_ESHUTDOWN 10058
#define VEQS_ETIMEDOUT 10060
#define VEQS_ECONNREFUSED 10061
#define VEQS_EHOSTUNREACH 10065
/* Error numbers of the host-name lookups. */
#define VEQS_HOST_NOT_FOUND 11001
#define VEQS_TRY_AGAIN 11002
#define VEQS_NO_RECOVERY 11003

/* An IPv4 address record: family 2, port and address in network order. */
typedef struct VEQSSockAddrIn {
    unsigned short family;
    unsigned short port;
    unsigned int address;
    char zero[8];
} VEQSSockAddrIn;

/* The time limit of select. */
typedef struct VEQSTimeval {
    long seconds;
    long microseconds;
} VEQSTimeval;

#ifdef __cplusplus
}
#endif

#endif /* VEQSDEFS_H */
