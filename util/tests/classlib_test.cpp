// vequ as a class library: its loading registered it with the kernel under
// its file name, and the kernel's call of its initialisation routine made
// every class of its table before the program started.
#include "veqbacls.xh"
#include "veqbuf.xh"
#include "vequtmsg.xh"
#include "vequtsid.xh"

#include <gtest/gtest.h>

namespace {

// Read while the program is set up, before any test asks for a class.
const bool kMadeAtLoad = VEQBufClassData.classObject != nullptr && VEQUTIdClassData.classObject != nullptr &&
                         VEQUTStringIdClassData.classObject != nullptr &&
                         M_vequtMsgManagerClassData.classObject != nullptr &&
                         vequtMsgManagerClassData.classObject != nullptr &&
                         VEQMSaferBeforeAfterClassData.classObject != nullptr;

TEST(ClassLibrary, LoadingMadeEveryClass) {
    EXPECT_TRUE(kMadeAtLoad);
    EXPECT_STREQ(_VEQUTStringId->veqGetName(), "VEQUTStringId");
    EXPECT_TRUE(_VEQUTStringId->veqDescendedFrom(_VEQUTId));
    EXPECT_TRUE(_vequtMsgManager->veqIsA(_M_vequtMsgManager));
    EXPECT_TRUE(_VEQBuf->veqCheckVersion(2, 1));
    // The metaclasses, each with the metaclass it is built by.
    EXPECT_TRUE(_VEQMRedispatched->veqDescendedFrom(_VEQMCooperativeSistered));
    EXPECT_TRUE(_VEQMCooperativeSistered->veqIsInstanceOf(_VEQMMetaRedispatched));
    EXPECT_TRUE(_VEQMBeforeAfter->veqIsInstanceOf(_VEQMBeforeAfterDispatcher));
    EXPECT_TRUE(_VEQMSaferBeforeAfter->veqIsInstanceOf(_VEQMBeforeAfterDispatcher));
    EXPECT_TRUE(_VEQMBeforeAfterDispatcher->veqDescendedFrom(_VEQMMetaRedispatched));
    EXPECT_TRUE(_VEQMBeforeAfter->veqCheckVersion(2, 2));
    EXPECT_FALSE(_VEQMSaferBeforeAfter->veqCheckVersion(2, 2));
}

TEST(ClassLibrary, IsRegisteredUnderItsFileName) {
    EXPECT_EQ(veqUnregisterClassLibrary(VEQU_FILE_NAME), 0);
    EXPECT_EQ(veqRegisterClassLibrary(VEQU_FILE_NAME, nullptr), 0);
}

} // namespace
