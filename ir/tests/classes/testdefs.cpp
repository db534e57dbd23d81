// The stand-in definition classes of the tests.
#define VEQ_Module_testdefs_Source
#include "testdefs.xih"

#include "ircommon.h"

VEQ_Scope long VEQLINK tint_getVariablePersistentSize(TestInterfaceDef *veqSelf, Environment *ev)
{
    // The size is the parent's part plus the flat size of base_interfaces; it must match what
    // putDataInVariableBuf writes.
    return TestInterfaceDef_parent_ModuleDef_getVariablePersistentSize(veqSelf, ev) +
           irStringsBufSize(&TestInterfaceDefGetData(veqSelf)->base_interfaces);
}

VEQ_Scope string VEQLINK tint_putDataInVariableBuf(TestInterfaceDef *veqSelf, Environment *ev, string buffer)
{
    // The parent's data is written first, then the strings; getDataFromVariableBuf reads them back
    // in the same order.
    buffer = TestInterfaceDef_parent_ModuleDef_putDataInVariableBuf(veqSelf, ev, buffer);
    return irPutStrings(buffer, &TestInterfaceDefGetData(veqSelf)->base_interfaces);
}

VEQ_Scope string VEQLINK tint_getDataFromVariableBuf(TestInterfaceDef *veqSelf, Environment *ev, string buffer,
                                                     string end)
{
    buffer = TestInterfaceDef_parent_ModuleDef_getDataFromVariableBuf(veqSelf, ev, buffer, end);
    TestInterfaceDefData &d = *TestInterfaceDefGetData(veqSelf);
    // The old buffer is freed before reading replaces it. A null buffer from the parent is passed
    // on as failure without reading the strings.
    VEQFree(d.base_interfaces._buffer);
    return buffer ? irGetStrings(buffer, end, &d.base_interfaces) : nullptr;
}

VEQ_Scope void VEQLINK tint_veqDestruct(TestInterfaceDef *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    TestInterfaceDefData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    TestInterfaceDef_BeginDestructor;
    // The destructor frees the base interface strings between the begin and end macros.
    VEQFree(veqThis->base_interfaces._buffer);
    TestInterfaceDef_EndDestructor;
}
