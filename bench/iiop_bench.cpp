// Remote calls of this toolkit's client: iiop_bench IOR-FILE CALLS
// [SECONDS] calls the echo server the file names and prints what
// iiop_timing.h says, as the other ORB's client (iiop_omni) does.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"

#include "echo.xh"
#include "echo_impl.h"

#include "veqd.h"

#include "echoargs.h"
#include "iiop_timing.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// "id minor completion" of the exception in ev.
std::string failureOf(Environment *ev) {
    // veqExceptionId may answer null, which prints as "?"; only a system exception has a value
    // with a minor code and a completion status to add.
    const char *id = veqExceptionId(ev);
    std::string text = id != nullptr ? id : "?";
    auto *value = ev->_major == SYSTEM_EXCEPTION ? static_cast<veqdStExcep *>(veqExceptionValue(ev)) : nullptr;
    if (value != nullptr) {
        // Indexed by the completion status: 0 prints YES, 1 NO and 2 MAYBE; any larger value
        // prints "?".
        static const char *const completions[] = {"YES", "NO", "MAYBE"};
        text += " " + std::to_string(value->minor) + " ";
        text += value->completed <= 2 ? completions[value->completed] : "?";
    }
    return text;
}

} // namespace

int main(int argc, char **argv) {
    // A missing or non-numeric CALLS parses as 0 and leads to the usage message; SECONDS defaults
    // to 0.5 for each echo size.
    long calls = argc >= 3 ? std::atol(argv[2]) : 0;
    double seconds = argc >= 4 ? std::atof(argv[3]) : 0.5;
    if (calls <= 0 || argc > 4) {
        std::fprintf(stderr, "usage: iiop_bench IOR-FILE CALLS [SECONDS]\n");
        return 2;
    }
    // With SIGPIPE ignored, a send on a connection the server has closed fails the call instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string reference;
    if (!echoargs::readReference(argv[1], reference)) {
        std::perror(argv[1]);
        return 2;
    }
    Environment ev{};
    if (!echoStart(&ev)) {
        std::fprintf(stderr, "iiop_bench: cannot start\n");
        return 1;
    }
    VEQObject *object =
        static_cast<VEQDORB *>(VEQD_ORBObject)->string_to_object(&ev, const_cast<char *>(reference.c_str()));
    // The veqIsA check must pass before the reinterpret_cast below is used.
    if (object == nullptr || !object->veqIsA(_EchoTest_Echo)) {
        std::fprintf(stderr, "iiop_bench: %s holds no EchoTest::Echo reference\n", argv[1]);
        return 1;
    }
    auto *echo = reinterpret_cast<EchoTest_Echo *>(object);
    // Sized for the largest of kSizes (1 MiB); each echoOctets call sends only the first size
    // bytes, so one buffer serves all three sizes.
    std::vector<octet> bytes(iiopbench::kSizes[2]);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<octet>(i * 131 + 1);
    auto nop = [&] {
        echo->nop(&ev);
        return ev._major == NO_EXCEPTION;
    };
    auto echoOctets = [&](unsigned long size) {
        // Both counts are size, and the data is borrowed from bytes.
        EchoTest_Octets in{size, size, bytes.data()};
        EchoTest_Octets back = echo->echoOctets(&ev, &in);
        bool ok = ev._major == NO_EXCEPTION && back._length == size;
        // The reply buffer is freed after every call, whether the length matched or not.
        VEQFree(back._buffer);
        return ok;
    };
    // A failed call here leaves its exception in ev, which the final report prefers.
    int status = iiopbench::measure(calls, seconds, nop, echoOctets);
    // The threads share the reference while the loop runs on a dispatcher
    // thread of its own; the first failure of theirs is told.
    std::mutex failureLock;
    std::string firstFailure;
    auto threadNop = [&] {
        // Each thread's call fills its own Environment, so concurrent failures never write into
        // the shared ev.
        Environment own{};
        echo->nop(&own);
        bool ok = own._major == NO_EXCEPTION;
        if (!ok) {
            std::lock_guard<std::mutex> hold(failureLock);
            if (firstFailure.empty())
                firstFailure = failureOf(&own);
        }
        // The failure text has already been copied, so the exception is freed after every call.
        veqExceptionFree(&own);
        return ok;
    };
    VEQDEventMgr *events = nullptr;
    if (status == 0) {
        // The event manager is created only when the single-thread measures succeeded.
        events = static_cast<VEQDEventMgr *>(
            VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew());
        events->BecomeThreaded(&ev);
        status = ev._major == NO_EXCEPTION ? 0 : 1;
    }
    // Once a thread count fails, the remaining counts are skipped.
    for (int threads : iiopbench::kThreads)
        if (status == 0 && !iiopbench::measureThreads(calls, threads, threadNop))
            status = 1;
    if (events != nullptr) {
        events->BecomeUnthreaded(&ev);
        events->veqFree();
    }
    if (status != 0) {
        // If no exception was recorded anywhere, an echoOctets reply of the wrong length was the
        // failure.
        std::string why = ev._major != NO_EXCEPTION ? failureOf(&ev) : firstFailure;
        std::fprintf(stderr, "iiop_bench: %s\n", why.empty() ? "short reply" : why.c_str());
    }
    reinterpret_cast<VEQDObject *>(object)->release(&ev);
    return status;
}
