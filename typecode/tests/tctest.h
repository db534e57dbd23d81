// Small helpers shared by the TypeCode tests.
#ifndef TCTEST_H
#define TCTEST_H

#include "veqtc.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>

struct TcDeleter {
    void operator()(TypeCodeHeader *tc) const { tcFree(tc, nullptr); }
};
// Owns a TypeCode for the length of a test.
using TcHolder = std::unique_ptr<TypeCodeHeader, TcDeleter>;

// What tcPrint writes to standard output.
inline std::string printed(TypeCode tc) {
    testing::internal::CaptureStdout();
    tcPrint(tc, nullptr);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A created TypeCode of a basic kind with an explicit alignment.
inline TypeCode alignedBasic(TCKind kind, short alignment) {
    TypeCode tc = tcNew(kind);
    tcSetAlignment(tc, nullptr, alignment);
    return tc;
}

#endif // TCTEST_H
