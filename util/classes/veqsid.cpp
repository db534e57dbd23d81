// VEQUTStringId, the interface of identifiers with a text: its own
// operations report that they are not implemented and answer a neutral
// result; the identifier operations it inherits go to VEQUTId's unchanged.
#define VEQ_SourceUnit "veqsid"
#define VEQUTStringId_Class_Source
#include "vequtsid.xih"

#include "vequerr.h"

// Reports VEQUERROR_NotImplemented through VEQError, with this unit's name and the current line,
// then answers 0; the text argument is never read.
VEQ_Scope long VEQLINK vequtSetIdString(VEQUTStringId *, Environment *, string)
{
    VEQUTStringIdMethodDebug("VEQUTStringId", "vequtSetIdString");
    VEQError(VEQUERROR_NotImplemented, VEQ_SourceUnit, __LINE__);
    return 0;
}

// The buffer is the caller's and stays as it was.
VEQ_Scope string VEQLINK vequtGetIdString(VEQUTStringId *, Environment *, string buffer)
{
    // The same error is reported before the caller's buffer is handed back untouched.
    VEQUTStringIdMethodDebug("VEQUTStringId", "vequtGetIdString");
    VEQError(VEQUERROR_NotImplemented, VEQ_SourceUnit, __LINE__);
    return buffer;
}

// Reports the error and answers 0, as if the text were empty.
VEQ_Scope long VEQLINK vequtGetIdStringLen(VEQUTStringId *, Environment *)
{
    VEQUTStringIdMethodDebug("VEQUTStringId", "vequtGetIdStringLen");
    VEQError(VEQUERROR_NotImplemented, VEQ_SourceUnit, __LINE__);
    return 0;
}

// After the error the answer is FALSE, whatever text is passed.
VEQ_Scope boolean VEQLINK vequtEqualsString(VEQUTStringId *, Environment *, string)
{
    VEQUTStringIdMethodDebug("VEQUTStringId", "vequtEqualsString");
    VEQError(VEQUERROR_NotImplemented, VEQ_SourceUnit, __LINE__);
    return FALSE;
}

// After the error the answer is 0.
VEQ_Scope short VEQLINK vequtCompareString(VEQUTStringId *, Environment *, string)
{
    VEQUTStringIdMethodDebug("VEQUTStringId", "vequtCompareString");
    VEQError(VEQUERROR_NotImplemented, VEQ_SourceUnit, __LINE__);
    return 0;
}

// Copying from another identifier is done wholly by VEQUTId's implementation, with the same self,
// environment and argument.
VEQ_Scope void VEQLINK vequtSetIdId(VEQUTStringId *veqSelf, Environment *ev, VEQUTId *other)
{
    VEQUTStringIdMethodDebug("VEQUTStringId", "vequtSetIdId");
    VEQUTStringId_parent_VEQUTId_vequtSetIdId(veqSelf, ev, other);
}

// Equality, order and hash all come from VEQUTId's implementations, so any text the identifier has
// plays no part in them.
VEQ_Scope boolean VEQLINK vequtEqualsId(VEQUTStringId *veqSelf, Environment *ev, VEQUTId *other)
{
    VEQUTStringIdMethodDebug("VEQUTStringId", "vequtEqualsId");
    return VEQUTStringId_parent_VEQUTId_vequtEqualsId(veqSelf, ev, other);
}

VEQ_Scope short VEQLINK vequtCompareId(VEQUTStringId *veqSelf, Environment *ev, VEQUTId *other)
{
    VEQUTStringIdMethodDebug("VEQUTStringId", "vequtCompareId");
    return VEQUTStringId_parent_VEQUTId_vequtCompareId(veqSelf, ev, other);
}

VEQ_Scope unsigned long VEQLINK vequtHashId(VEQUTStringId *veqSelf, Environment *ev)
{
    VEQUTStringIdMethodDebug("VEQUTStringId", "vequtHashId");
    return VEQUTStringId_parent_VEQUTId_vequtHashId(veqSelf, ev);
}
