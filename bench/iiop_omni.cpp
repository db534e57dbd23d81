// Remote calls of the other ORB's client, from the same IDL: iiop_omni
// IOR-FILE CALLS [SECONDS] [ORB options] calls the echo server the file
// names and prints what iiop_timing.h says, as iiop_bench does.
#include "echo.hh"

#include "echoargs.h"
#include "iiop_timing.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    // ORB_init runs first, so it takes its own options out of argv; ORB options after SECONDS then
    // do not break the argc > 4 check.
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    long calls = argc >= 3 ? std::atol(argv[2]) : 0;
    double seconds = argc >= 4 ? std::atof(argv[3]) : 0.5;
    if (calls <= 0 || argc > 4) {
        std::fprintf(stderr, "usage: iiop_omni IOR-FILE CALLS [SECONDS] [ORB options]\n");
        return 2;
    }
    std::string reference;
    if (!echoargs::readReference(argv[1], reference)) {
        std::perror(argv[1]);
        return 2;
    }
    // Status stays 1 if a system exception escapes before measure returns.
    int status = 1;
    try {
        CORBA::Object_var object = orb->string_to_object(reference.c_str());
        // _narrow answers nil when the reference is not an EchoTest::Echo.
        EchoTest::Echo_var echo = EchoTest::Echo::_narrow(object);
        if (CORBA::is_nil(echo)) {
            std::fprintf(stderr, "iiop_omni: %s holds no EchoTest::Echo reference\n", argv[1]);
            return 1;
        }
        std::vector<CORBA::Octet> bytes(iiopbench::kSizes[2]);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<CORBA::Octet>(i * 131 + 1);
        auto nop = [&] {
            echo->nop();
            // A failed call throws a SystemException, which the outer catch reports, rather than
            // returning false.
            return true;
        };
        auto echoOctets = [&](unsigned long size) {
            auto length = static_cast<CORBA::ULong>(size);
            // With release false, the sequence borrows the first length bytes of bytes and never
            // frees them.
            EchoTest::Octets in(length, length, bytes.data(), false);
            // The _var frees each reply when the lambda returns.
            EchoTest::Octets_var back = echo->echoOctets(in);
            return back->length() == size;
        };
        status = iiopbench::measure(calls, seconds, nop, echoOctets);
        // A thread's failed call ends its run, not the program.
        auto threadNop = [&] {
            try {
                echo->nop();
                return true;
            } catch (const CORBA::SystemException &) {
                // Only system exceptions are caught; the thread's call then counts as failed.
                return false;
            }
        };
        for (int threads : iiopbench::kThreads)
            if (status == 0 && !iiopbench::measureThreads(calls, threads, threadNop))
                status = 1;
    } catch (const CORBA::SystemException &e) {
        std::fprintf(stderr, "iiop_omni: %s\n", e._rep_id());
    }
    // Reached both after the measures and after a caught system exception.
    orb->destroy();
    return status;
}
