// The shared library as built: its exported names, internal names kept
// inside, and TypeCode memory going through the kernel's routines as they
// are at each call.
#include "veq.h"
#include "veqtc.h"

#include "kernelallocfaults.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Opens the built library fresh for each test. RTLD_NOW makes unresolved symbols fail at load, and
// RTLD_LOCAL keeps its names out of the global namespace, so dlsym on this handle sees only what
// the library itself exports.
class SharedLibrary : public testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(VEQTC_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        // SetUp's failed ASSERT can leave the handle NULL, so it is closed only when it was
        // opened.
        if (handle_)
            dlclose(handle_);
    }
    // Returns NULL when the library does not export the name.
    void *symbol(const char *name) { return dlsym(handle_, name); }
    void *handle_ = nullptr;
};

TEST_F(SharedLibrary, ExportsTheSystemsNamesOnly) {
    // Every name here must resolve, and the three internal tci names after the list must not.
    const char *exported[] = {
        "TCMalloc", "TCCalloc", "TCRealloc", "TCFree", "tciSetException", "tciPrintf", "tcNew", "tcNewVL", "tcKind",
        "tcParmCount", "tcParameter", "tcFree", "tcSetZeroOriginEnum", "tcGetZeroOriginEnum", "tcEqual",
        "tcAlignment", "tcDefaultAlignment", "tcSize", "tcHostSize", "tcHostAlignment", "tcCopy", "tcBufferLength",
        "tcCopyToBuffer", "tcPrint", "tcSeqFromListString", "tcSequenceNew", "tcSetAlignment", "TC__null",
        "TC__Principal", "TC__Object", "TC__string", "TC__FullInterfaceDescription", "TC__ConstDescription",
        "putIntInBuf", "getIntFromBuf", "skipIntInBuf", "putStringInBuf", "getStringBufSize", "getStringFromBuf",
        "skipStringInBuf", "getStringLengthFromBuf", "copyStringFromBuf", "getTypeCodeBufSize", "putTypeCodeInBuf",
        "skipTypeCodeInBuf", "getTypeCodeFromBuf", "getIntFromBufBounded", "getStringFromBufBounded",
        "skipStringInBufBounded", "copyStringFromBufBounded", "skipTypeCodeInBufBounded",
        "getTypeCodeFromBufBounded", "veqVaBuf_create", "veqVaBuf_add", "veqVaBuf_get_valist", "veqVaBuf_destroy",
        "veqvalistGetTarget", "veqvalistSetTarget"};
    for (const char *name : exported)
        EXPECT_NE(symbol(name), nullptr) << name;
    for (const char *name : {"tciDoubleAlignment", "tciVaBufMalloc", "tciVaBufFree"})
        EXPECT_EQ(symbol(name), nullptr) << name;
}

TEST_F(SharedLibrary, TypeCodeMemoryFollowsTheKernelRoutinesAtEachCall) {
    // The calls go through the library's own entry points, found by dlsym, rather than through
    // copies linked into the test.
    auto tcNewInLibrary = reinterpret_cast<TypeCode (*)(TCKind, ...)>(symbol("tcNew"));
    auto tcFreeInLibrary = reinterpret_cast<void (*)(TypeCode, Environment *)>(symbol("tcFree"));
    auto tcDefaultAlignmentInLibrary = reinterpret_cast<short (*)(TypeCode)>(symbol("tcDefaultAlignment"));
    // For a data symbol, dlsym returns the object's address, which is used directly as the
    // TypeCode.
    auto *doubleInLibrary = static_cast<TypeCode>(symbol("TC__double"));
    ASSERT_TRUE(tcNewInLibrary && tcFreeInLibrary && tcDefaultAlignmentInLibrary && doubleInLibrary);

    TypeCode tc;
    long kernelAllocations;
    {
        // The one kernel allocation is counted only while this object is in scope, so the library
        // must reach the routines in place at the time of the call, not those present when it was
        // loaded.
        veqtest::KernelAllocations kernel; // installed after the library was loaded
        tc = tcNewInLibrary(tk_struct, "S", "a", TC_long, NULL);
        kernelAllocations = kernel.calls();
    }
    EXPECT_NE(tc, nullptr);
    EXPECT_EQ(kernelAllocations, 1);
    tcFreeInLibrary(tc, nullptr);
    // TC__double taken from the library has a default alignment of 8.
    EXPECT_EQ(tcDefaultAlignmentInLibrary(doubleInLibrary), 8);
}

} // namespace
