// The identity stand-in's base class: an object is identical only to
// itself, and its id is taken from where it lies, so it never changes.
#define VEQ_SourceUnit "identity"
#define CosObjectIdentity_IdentifiableObject_Class_Source
#include "cosobjid.xih"

#include <cstdint>

VEQ_Scope CosObjectIdentity_ObjectIdentifier VEQLINK
CosObjectIdentity_IdentifiableObject_get_constant_random_id(CosObjectIdentity_IdentifiableObject *veqSelf,
                                                            Environment *)
{
    CosObjectIdentity_IdentifiableObjectMethodDebug("CosObjectIdentity_IdentifiableObject",
                                                    "_get_constant_random_id");
    auto address = reinterpret_cast<uintptr_t>(veqSelf);
    return static_cast<uint32_t>(address ^ (address >> 32));
}

VEQ_Scope boolean VEQLINK CosObjectIdentity_IdentifiableObjectis_identical(
    CosObjectIdentity_IdentifiableObject *veqSelf, Environment *, CosObjectIdentity_IdentifiableObject *other_object)
{
    CosObjectIdentity_IdentifiableObjectMethodDebug("CosObjectIdentity_IdentifiableObject", "is_identical");
    return other_object == veqSelf;
}
