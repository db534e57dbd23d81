// Message managers: each names one message file, which every read opens
// anew, and hands out its texts as printf formats. Made through their
// metaclass, which reports a name it cannot take.
#define VEQ_SourceUnit "msgmgr"
#define VEQ_Module_vequtmsg_Source
#include "vequtmsg.xih"

#include "msgfile.h"

#include <cstring>

namespace {

constexpr size_t kNameBlock = 256;

} // namespace

VEQ_Scope vequtMsgManager *VEQLINK vequtCreateMsgManager(M_vequtMsgManager *veqSelf, string catalogName)
{
    M_vequtMsgManagerMethodDebug("M_vequtMsgManager", "vequtCreateMsgManager");
    auto *manager = static_cast<vequtMsgManager *>(veqSelf->veqNew());
    if (manager == nullptr)
        return nullptr;
    long status = 0;
    manager->vequtMsgCatOpen(&status, catalogName);
    if (status != 0)
        veqPrintf("VEQ Message: catopen for \"%s\" failed.\n", catalogName != nullptr ? catalogName : "");
    return manager;
}

VEQ_Scope void VEQLINK veqInit(vequtMsgManager *veqSelf)
{
    vequtMsgManagerMethodDebug("vequtMsgManager", "veqInit");
    vequtMsgManagerData &m = *vequtMsgManagerGetData(veqSelf);
    m.catalogName = static_cast<string>(VEQMalloc(kNameBlock));
    if (m.catalogName != nullptr)
        m.catalogName[0] = '\0';
    m.open = FALSE;
}

VEQ_Scope void VEQLINK veqUninit(vequtMsgManager *veqSelf)
{
    vequtMsgManagerMethodDebug("vequtMsgManager", "veqUninit");
    vequtMsgManagerData &m = *vequtMsgManagerGetData(veqSelf);
    if (m.catalogName != nullptr)
        VEQFree(m.catalogName);
    m.catalogName = nullptr;
}

VEQ_Scope string VEQLINK vequtMsgGetMessage(vequtMsgManager *veqSelf, long *status, long, long number,
                                            string buffer)
{
    vequtMsgManagerMethodDebug("vequtMsgManager", "vequtMsgGetMessage");
    const vequtMsgManagerData &m = *vequtMsgManagerGetData(veqSelf);
    if (!m.open) {
        buffer[0] = '\0';
        *status = -1;
        return buffer;
    }
    *status = vequt::catalogMessage(buffer, number, m.catalogName);
    return buffer;
}

// A manager whose name block could not be had when it was made gets one
// here; without it the name cannot be taken.
VEQ_Scope void VEQLINK vequtMsgCatOpen(vequtMsgManager *veqSelf, long *status, string catalogName)
{
    vequtMsgManagerMethodDebug("vequtMsgManager", "vequtMsgCatOpen");
    vequtMsgManagerData &m = *vequtMsgManagerGetData(veqSelf);
    if (catalogName == nullptr || std::strlen(catalogName) >= kNameBlock) {
        *status = -1;
        return;
    }
    if (m.catalogName == nullptr)
        m.catalogName = static_cast<string>(VEQMalloc(kNameBlock));
    if (m.catalogName == nullptr) {
        *status = -1;
        return;
    }
    std::strcpy(m.catalogName, catalogName);
    m.open = TRUE;
    *status = 0;
}
