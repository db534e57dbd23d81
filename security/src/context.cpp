// VEQ_SharedContext: what binds a connection's session word to a principal
// and the token of its session.
#define VEQ_SourceUnit "context"
#define VEQSecurityAuthn_VEQ_SharedContext_Class_Source
#include "veqauthn.xih"

#include "objects.h"

#include <algorithm>
#include <cstring>

namespace {
// The fixed size of the tokenId array in the instance data; both methods copy exactly this many
// bytes.
constexpr size_t kTokenIdSize = sizeof(VEQSecurityAuthn_VEQ_SharedContextData::tokenId);
}

// Clears the array and then copies at most kTokenIdSize bytes. A shorter token leaves zero padding
// after it, a longer one is cut, and a null token or buffer leaves all zeros.
VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_SharedContextset_token_id(VEQSecurityAuthn_VEQ_SharedContext *veqSelf,
                                                                      Environment *, _IDL_SEQUENCE_octet *token)
{
    VEQSecurityAuthn_VEQ_SharedContextMethodDebug("VEQSecurityAuthn_VEQ_SharedContext", "set_token_id");
    octet *tokenId = VEQSecurityAuthn_VEQ_SharedContextGetData(veqSelf)->tokenId;
    std::memset(tokenId, 0, kTokenIdSize);
    if (token != nullptr && token->_buffer != nullptr)
        std::memcpy(tokenId, token->_buffer, std::min<size_t>(token->_length, kTokenIdSize));
}

VEQ_Scope _IDL_SEQUENCE_octet VEQLINK
VEQSecurityAuthn_VEQ_SharedContextget_token_id(VEQSecurityAuthn_VEQ_SharedContext *veqSelf, Environment *ev)
{
    VEQSecurityAuthn_VEQ_SharedContextMethodDebug("VEQSecurityAuthn_VEQ_SharedContext", "get_token_id");
    // Always a full kTokenIdSize copy, padding included. When newOctets gives no buffer, the
    // sequence is returned without copying.
    veqsec::Octets copy = veqsec::newOctets(ev, kTokenIdSize);
    if (copy._buffer != nullptr)
        std::memcpy(copy._buffer, VEQSecurityAuthn_VEQ_SharedContextGetData(veqSelf)->tokenId, kTokenIdSize);
    return copy;
}
