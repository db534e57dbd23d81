// vequ as a class library: its loading registered it with the kernel under
// its file name, and the kernel's call of its initialisation routine made
// every class of its table before the program started.
#include "veqbuf.xh"
#include "vequtmsg.xh"
#include "vequtsid.xh"

#include <gtest/gtest.h>

namespace {

// Read while the program is set up, before any test asks for a class.
const bool kMadeAtLoad = VEQBufClassData.classObject != nullptr && VEQUTIdClassData.classObject != nullptr &&
                         VEQUTStringIdClassData.classObject != nullptr &&
                         M_vequtMsgManagerClassData.classObject != nullptr &&
                         vequtMsgManagerClassData.classObject != nullptr;

TEST(ClassLibrary, LoadingMadeEveryClass) {
    EXPECT_TRUE(kMadeAtLoad);
    EXPECT_STREQ(_VEQUTStringId->veqGetName(), "VEQUTStringId");
    EXPECT_TRUE(_VEQUTStringId->veqDescendedFrom(_VEQUTId));
    EXPECT_TRUE(_vequtMsgManager->veqIsA(_M_vequtMsgManager));
    EXPECT_TRUE(_VEQBuf->veqCheckVersion(2, 1));
}

TEST(ClassLibrary, IsRegisteredUnderItsFileName) {
    EXPECT_EQ(veqUnregisterClassLibrary(VEQU_FILE_NAME), 0);
    EXPECT_EQ(veqRegisterClassLibrary(VEQU_FILE_NAME, nullptr), 0);
}

} // namespace
