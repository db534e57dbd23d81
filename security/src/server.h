// Private to the security library: the key distribution centre as the
// naming service knows it.
#ifndef VEQSEC_SERVER_H
#define VEQSEC_SERVER_H

#include "objects.h"

namespace veqsec {

// A new reference to the centre through the core's "NameService"; NULL
// with INITIALIZE (no naming context) or BAD_OPERATION (no centre) raised,
// with VEQSEC_ERRCODE_ObjectNotFound, unless a standard exception says more.
VEQObject *findKdc(Environment *ev);

} // namespace veqsec

#endif
