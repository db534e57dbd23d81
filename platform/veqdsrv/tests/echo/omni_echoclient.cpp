// The other ORB's echo client, from the same IDL, with echoclient's
// arguments, output and status: omni_echoclient IOR-FILE OPERATION ARGS
// [ORB options]. With OPERATION "nop" and the option "-repeat N" it times
// N calls and prints the latency percentiles and the rate instead.
// OPERATION "_is_a" asks the object about each type id given and prints 1
// or 0 for each, of any object the reference names.
#include "echo.hh"

#include "echoargs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returned by every argument error before any call is made, the same status that echoclient gives.
constexpr int kUsage = 3;

int usage() {
    std::fprintf(stderr, "usage: omni_echoclient IOR-FILE OPERATION ARGS [ORB options]\n");
    return kUsage;
}

// Times each nop on its own and sorts the times. The median is element size/2 and p99 is element
// size*99/100, so 200 calls give elements 100 and 198. The rate divides count by the whole loop's
// time, which also takes in the vector's pushes. Main calls this only with count above zero, so
// the vector is never empty.
int timeNops(EchoTest::Echo_ptr echo, long count) {
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(count));
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        auto before = std::chrono::steady_clock::now();
        echo->nop();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(micros.begin(), micros.end());
    std::printf("p50_us %.1f\np99_us %.1f\ncalls_per_s %.0f\n", micros[micros.size() / 2],
                micros[micros.size() * 99 / 100], static_cast<double>(count) / seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // ORB_init comes first so that it takes out the ORB options it knows, which leaves "-repeat N"
    // as the last two arguments left.
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    long repeat = 0;
    // The test for five arguments keeps IOR-FILE and OPERATION in place. "f nop -repeat 1000" ends
    // with argc 3 and no extra arguments. A count that atol cannot read gives 0, which means one
    // plain nop.
    if (argc >= 5 && std::strcmp(argv[argc - 2], "-repeat") == 0) {
        repeat = std::atol(argv[argc - 1]);
        argc -= 2;
    }
    if (argc < 3)
        return usage();
    std::string operation = argv[2];
    int extra = argc - 3;
    int32_t a = 0, b = 0;
    std::string bytes;
    // A timed run only makes sense for nop, so -repeat with any other operation is a usage error.
    if (!echoargs::parseCall(operation, extra, argv + 3, a, b, bytes) || (repeat > 0 && operation != "nop"))
        return usage();
    std::string reference;
    if (!echoargs::readReference(argv[1], reference)) {
        std::perror(argv[1]);
        return kUsage;
    }
    int status = 0;
    try {
        CORBA::Object_var object = orb->string_to_object(reference.c_str());
        EchoTest::Echo_var echo;
        // Narrowing is skipped for "_is_a", so that operation works on an object of any type.
        if (operation != "_is_a") {
            echo = EchoTest::Echo::_narrow(object);
            if (CORBA::is_nil(echo)) {
                std::fprintf(stderr, "omni_echoclient: %s holds no EchoTest::Echo reference\n", argv[1]);
                return kUsage;
            }
        }
        if (operation == "_is_a") {
            for (int i = 3; i < argc; ++i)
                std::printf("%d\n", object->_is_a(argv[i]) ? 1 : 0);
        } else if (repeat > 0) {
            // The first call is timed apart from the rest, so the percentiles leave it out.
            auto start = std::chrono::steady_clock::now();
            echo->nop();
            std::printf("first_call_us %.1f\n",
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            status = timeNops(echo, repeat);
        } else if (operation == "echoString") {
            CORBA::String_var back = echo->echoString(argv[3]);
            std::printf("%s\n", static_cast<const char *>(back));
        } else if (operation == "add") {
            std::printf("%ld\n", static_cast<long>(echo->add(a, b)));
        } else if (operation == "echoOctets") {
            // The sequence is made with room for the bytes, then its length is set before it is
            // indexed.
            EchoTest::Octets in(static_cast<CORBA::ULong>(bytes.size()));
            in.length(static_cast<CORBA::ULong>(bytes.size()));
            for (size_t i = 0; i < bytes.size(); ++i)
                in[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(bytes[i]);
            EchoTest::Octets_var back = echo->echoOctets(in);
            std::printf("%s\n", echoargs::hex(back->get_buffer(), back->length()).c_str());
        } else if (operation == "fail") {
            echo->fail(a);
        } else if (operation == "ping") {
            echo->ping();
        } else {
            echo->nop();
        }
    } catch (const EchoTest::Failed &failed) {
        // Prints the repository id and the code with status 1, the same output that echoclient
        // gives for this exception.
        std::printf("%s\n%ld\n", failed._rep_id(), static_cast<long>(failed.code));
        status = 1;
    } catch (const CORBA::SystemException &e) {
        static const char *const completions[] = {"YES", "NO", "MAYBE"};
        // completed() indexes YES, NO, MAYBE in the order of the enum.
        std::printf("%s\n%lu\n%s\n", e._rep_id(), static_cast<unsigned long>(e.minor()),
                    completions[static_cast<int>(e.completed())]);
        status = 2;
    }
    std::fflush(stdout);
    // The ORB is destroyed only after stdout is flushed, on both the normal and the exception
    // paths.
    orb->destroy();
    return status;
}
