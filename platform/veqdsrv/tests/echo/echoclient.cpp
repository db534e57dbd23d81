// echoclient IOR-FILE OPERATION ARGS: one call on the EchoTest::Echo
// object whose reference IOR-FILE holds. Strings are one argument, longs
// are decimal, octets are hexadecimal digits or @FILE (the file's bytes).
// The result and out values are printed one per line (octets in hex) and
// the status is 0; a user exception prints its repository id and members
// (status 1); a system exception its repository id, minor code and
// completion (status 2). A usage error or an unreadable file is status 3.
// OPERATION "_is_a" asks the object's server about each type id given and
// prints 1 or 0 for each, of any object the reference names.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"

#include "echo.xh"
#include "echo_impl.h"

#include "veqd.h"

#include "echoargs.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kUsage = 3;

int usage() {
    std::fprintf(stderr, "usage: echoclient IOR-FILE OPERATION ARGS\n"
                         "  echoString TEXT | add A B | echoOctets HEX|@FILE | fail CODE | ping | nop |\n"
                         "  _is_a TYPE-ID...\n");
    return kUsage;
}

// Prints the exception of ev; the status it gives.
int report(Environment *ev) {
    const char *id = veqExceptionId(ev);
    Environment scratch{};
    char *typeId = veqdTypeIdFromRepId(&scratch, id, ev->_major == USER_EXCEPTION ? VEQD_REPID_USER_EXCEPTION
                                                                                   : VEQD_REPID_SYSTEM_EXCEPTION);
    veqExceptionFree(&scratch);
    std::printf("%s\n", typeId != nullptr ? typeId : id);
    VEQFree(typeId);
    if (ev->_major == USER_EXCEPTION) {
        if (std::strcmp(id, ex_EchoTest_Failed) == 0) {
            auto *failed = static_cast<EchoTest_Failed *>(veqExceptionValue(ev));
            if (failed != nullptr)
                std::printf("%ld\n", failed->code);
        }
        return 1;
    }
    static const char *const completions[] = {"YES", "NO", "MAYBE"};
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
    unsigned long minor = value != nullptr ? value->minor : 0;
    unsigned long completed = value != nullptr ? value->completed : VEQD_COMPLETED_MAYBE;
    std::printf("%lu\n%s\n", minor, completed <= 2 ? completions[completed] : "?");
    return 2;
}

// Dispatches "_is_a" through the object (the reference's proxy) for each
// type id; a failure reaches the global Environment, as for every method
// without an Environment of its own.
int askIsA(VEQObject *object, int count, char **typeIds) {
    veqId isA = veqIdFromString("_is_a");
    Environment *global = veqGetGlobalEnvironment();
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i) {
        veqId typeId = veqIdFromString(typeIds[i]);
        boolean answer = FALSE;
        object->veqDispatch(reinterpret_cast<veqToken *>(&answer), isA, object, typeId);
        VEQFree(typeId);
        if (global->_major != NO_EXCEPTION)
            status = report(global);
        else
            std::printf("%d\n", answer ? 1 : 0);
    }
    VEQFree(isA);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    // A connection the server closes must fail the call, not end the client.
    std::signal(SIGPIPE, SIG_IGN);
    std::string operation = argv[2];
    int extra = argc - 3;
    int32_t a = 0, b = 0;
    std::string bytes;
    if (!echoargs::parseCall(operation, extra, argv + 3, a, b, bytes))
        return usage();
    std::string reference;
    if (!echoargs::readReference(argv[1], reference)) {
        std::perror(argv[1]);
        return kUsage;
    }

    Environment ev{};
    if (!echoStart(&ev))
        return ev._major != NO_EXCEPTION ? report(&ev) : kUsage;
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    VEQObject *object = orb->string_to_object(&ev, const_cast<char *>(reference.c_str()));
    if (ev._major != NO_EXCEPTION)
        return report(&ev);
    if (object != nullptr && operation == "_is_a") {
        int status = askIsA(object, extra, argv + 3);
        std::fflush(stdout);
        static_cast<VEQDObject *>(object)->release(&ev);
        veqExceptionFree(&ev);
        return status;
    }
    if (object == nullptr || !object->veqIsA(_EchoTest_Echo)) {
        std::fprintf(stderr, "echoclient: %s holds no EchoTest::Echo reference\n", argv[1]);
        return kUsage;
    }
    auto *echo = reinterpret_cast<EchoTest_Echo *>(object);
    int status = 0;
    if (operation == "echoString") {
        char *back = echo->echoString(&ev, argv[3]);
        if (ev._major == NO_EXCEPTION)
            std::printf("%s\n", back != nullptr ? back : "");
        VEQFree(back);
    } else if (operation == "add") {
        long sum = echo->add(&ev, a, b);
        if (ev._major == NO_EXCEPTION)
            std::printf("%ld\n", sum);
    } else if (operation == "echoOctets") {
        EchoTest_Octets in{bytes.size(), bytes.size(), reinterpret_cast<octet *>(bytes.data())};
        EchoTest_Octets back = echo->echoOctets(&ev, &in);
        if (ev._major == NO_EXCEPTION)
            std::printf("%s\n", echoargs::hex(back._buffer, back._buffer != nullptr ? back._length : 0).c_str());
        VEQFree(back._buffer);
    } else if (operation == "fail") {
        echo->fail(&ev, a);
    } else if (operation == "ping") {
        echo->ping(&ev);
    } else {
        echo->nop(&ev);
    }
    if (ev._major != NO_EXCEPTION)
        status = report(&ev);
    std::fflush(stdout);
    static_cast<VEQDObject *>(object)->release(&ev);
    veqExceptionFree(&ev);
    return status;
}
