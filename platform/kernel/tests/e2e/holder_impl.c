/* Holder keeps data of each visibility and counts its fills in static data;
   Peeker reads the public and protected parts of any Holder. */
#define VEQ_Module_holder_Source
#include "holder.ih"

#include <stdio.h>

static long fills;

VEQ_Scope void VEQLINK holder_holderInit(VEQClass cls)
{
    VEQ_IgnoreWarning(cls);
    HolderClassData.shared = &fills;
}

VEQ_Scope void VEQLINK holder_fill(Holder veqSelf, Environment *ev, long base)
{
    HolderData *veqThis = HolderGetData(veqSelf);
    VEQ_IgnoreWarning(ev);
    _pub = base;
    _prot = base + 1;
    _priv = base + 2;
    *_shared += 1;
}

VEQ_Scope void VEQLINK holder_show(Holder veqSelf, Environment *ev)
{
    HolderData *veqThis = HolderGetData(veqSelf);
    VEQ_IgnoreWarning(ev);
    printf("%s: public %ld protected %ld private %ld, %ld fills in all\n", VEQObject_veqGetClassName(veqSelf), _pub,
           _prot, _priv, *_shared);
}

VEQ_Scope void VEQLINK peeker_peek(Peeker veqSelf, Environment *ev, Holder other)
{
    PeekerData *veqThis = PeekerGetData(veqSelf);
    VEQ_IgnoreWarning(ev);
    _own += 1;
    printf("peek %ld at a %s: public %ld protected %ld\n", _own, VEQObject_veqGetClassName(other),
           _VEQPUBLIC_Holder(other)->pub, _VEQPROTECTED_Holder(other)->prot);
}
