// The client proxies of the centre and of the security server, and the
// security server's class, which adds nothing to the core's.
#define VEQ_SourceUnit "proxies"
#define VEQSecurityAuthn_VEQ_KDC__Proxy_Class_Source
#include "veqauthn.xih"
#define veqSecurityServer_Class_Source
#define veqSecurityServer__Proxy_Class_Source
#include "veqsecsv.xih"

// The parents' initialisers have run; the core prepares its proxy.
VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDC__ProxyveqInit(VEQSecurityAuthn_VEQ_KDC__Proxy *veqSelf)
{
    VEQSecurityAuthn_VEQ_KDC__ProxyMethodDebug("VEQSecurityAuthn_VEQ_KDC__Proxy", "veqInit");
    Environment local{};
    VEQDClientProxy_ProxyInit cleared{0, 0, 0};
    veqSelf->init_proxy(&local, &cleared);
    veqExceptionFree(&local);
}
