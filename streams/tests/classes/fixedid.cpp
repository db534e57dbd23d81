// FixedId: every instance answers the id the test set; is_identical raises
// while the test asks it to, and otherwise is the streamable's.
#define FixedId_Class_Source
#include "fixedid.xih"

#include "fixedidapi.h"

unsigned long fixedIdValue = 7;
bool fixedIdRaises = false;
int fixedIdIdentityCalls = 0;

VEQ_Scope CosObjectIdentity_ObjectIdentifier VEQLINK _get_constant_random_id(FixedId *, Environment *)
{
    return fixedIdValue;
}

VEQ_Scope boolean VEQLINK is_identical(FixedId *veqSelf, Environment *ev, CosObjectIdentity_IdentifiableObject *other)
{
    ++fixedIdIdentityCalls;
    if (fixedIdRaises) {
        veqSetException(ev, USER_EXCEPTION, "::FixedId::Refused", nullptr);
        return TRUE;
    }
    return FixedId_parent_veqStream_Streamable_is_identical(veqSelf, ev, other);
}
