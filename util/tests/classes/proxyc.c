/* A C client of proxies: a call carried through the C usage binding's
   varargs stub of veqmProxyDispatch. */
#include <veqproxy.h>

#include "proxyapi.h"

boolean proxyAddFromC(void *proxy, struct veqMethodData *md, long a, long b, long *result)
{
    return _veqmProxyDispatch((VEQMProxyForObject)proxy, result, md, proxy, a, b);
}
