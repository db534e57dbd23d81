// The core's Principal in the stand-in: a user name, a host name and a
// further text, each kept as the principal's own copy.
#define VEQ_SourceUnit "principal"
#define Principal_Class_Source
#include "veqdcore.xih"

#include "veqdcopy.h"

VEQ_Scope void VEQLINK principal_veqUninit(Principal *veqSelf)
{
    PrincipalMethodDebug("Principal", "veqUninit");
    PrincipalData *data = PrincipalGetData(veqSelf);
    veqdcopy::replace(&data->userName, nullptr);
    veqdcopy::replace(&data->hostName, nullptr);
    veqdcopy::replace(&data->extra, nullptr);
}

VEQ_Scope void VEQLINK principal__set_userName(Principal *veqSelf, Environment *ev, string userName)
{
    PrincipalMethodDebug("Principal", "_set_userName");
    veqdcopy::set(ev, &PrincipalGetData(veqSelf)->userName, userName);
}

VEQ_Scope void VEQLINK principal__set_hostName(Principal *veqSelf, Environment *ev, string hostName)
{
    PrincipalMethodDebug("Principal", "_set_hostName");
    veqdcopy::set(ev, &PrincipalGetData(veqSelf)->hostName, hostName);
}

VEQ_Scope void VEQLINK principal_set_extra(Principal *veqSelf, Environment *ev, string text)
{
    PrincipalMethodDebug("Principal", "set_extra");
    veqdcopy::set(ev, &PrincipalGetData(veqSelf)->extra, text);
}
