// The second process of the asynchronous-request tests: it reads request
// buffers from its standard input (a 32-bit length, then the bytes; a length
// of 0xffffffff ends it), executes each on its own AiopTest::Target and
// writes the response the same way (length 0 for none).
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"

#include "aiop.xh"

#include "veqd.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

bool readAll(void *into, size_t size) {
    return size == 0 || std::fread(into, 1, size, stdin) == size;
}

} // namespace

namespace {

bool writeAll(int fd, const void *from, size_t size) {
    const auto *at = static_cast<const char *>(from);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main() {
    // What the libraries print goes to the standard error; the responses
    // keep the standard output to themselves.
    int responses = dup(1);
    dup2(2, 1);
    Environment ev{};
    VEQFree(veqEnvironmentNew());
    VEQD_Init(&ev);
    AiopTest_TargetNewClass(AiopTest_Target_MajorVersion, AiopTest_Target_MinorVersion);
    AiopTest_ExecutorNewClass(AiopTest_Executor_MajorVersion, AiopTest_Executor_MinorVersion);
    auto *target = static_cast<AiopTest_Target *>(_AiopTest_Target->veqNew());
    auto *executor = static_cast<AiopTest_Executor *>(_AiopTest_Executor->veqNew());
    for (;;) {
        uint32_t length = 0;
        if (!readAll(&length, sizeof length) || length == UINT32_MAX)
            break;
        std::vector<octet> request(length);
        if (!readAll(request.data(), length))
            break;
        void *response = nullptr;
        long responseLength = 0;
        executor->execute(&ev, request.data(), static_cast<long>(length), target, &response, &responseLength);
        veqExceptionFree(&ev);
        uint32_t out = static_cast<uint32_t>(responseLength);
        bool sent = writeAll(responses, &out, sizeof out) && writeAll(responses, response, out);
        VEQFree(response);
        if (!sent)
            break;
    }
    executor->veqFree();
    target->veqFree();
    VEQD_Uninit(&ev);
    return 0;
}
