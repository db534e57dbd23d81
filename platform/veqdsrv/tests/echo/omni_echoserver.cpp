// The other ORB's echo server, from the same IDL: omni_echoserver IOR-FILE
// [ORB options]. Writes its object's reference to IOR-FILE (aside, then
// renamed) once it serves, and serves until SIGTERM.
#include "echo.hh"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

namespace {

class EchoImpl : public POA_EchoTest::Echo {
  public:
    char *echoString(const char *s) override { return CORBA::string_dup(s); }
    // The sum is taken in unsigned arithmetic, so it wraps modulo 2^32 with no signed overflow.
    CORBA::Long add(CORBA::Long a, CORBA::Long b) override {
        return static_cast<CORBA::Long>(static_cast<CORBA::ULong>(a) + static_cast<CORBA::ULong>(b));
    }
    EchoTest::Octets *echoOctets(const EchoTest::Octets &d) override { return new EchoTest::Octets(d); }
    // A code of zero or more raises Failed with that code. A negative code raises BAD_PARAM whose
    // minor is its size, so -5 gives minor 5.
    void fail(CORBA::Long code) override {
        if (code >= 0)
            throw EchoTest::Failed(code);
        throw CORBA::BAD_PARAM(0u - static_cast<CORBA::ULong>(code), CORBA::COMPLETED_NO);
    }
    void ping() override {}
    void nop() override {}
};

CORBA::ORB_var gOrb;

// SIGTERM is taken by this thread alone, which ends the ORB's loop.
void *waitForTerm(void *set) {
    int signal = 0;
    sigwait(static_cast<sigset_t *>(set), &signal);
    gOrb->shutdown(false);
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    // SIGTERM is blocked before ORB_init, so every thread the ORB starts inherits the mask and
    // only sigwait receives it.
    static sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    gOrb = CORBA::ORB_init(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: omni_echoserver IOR-FILE [ORB options]\n");
        return 2;
    }
    CORBA::Object_var poaObject = gOrb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(poaObject);
    EchoImpl *servant = new EchoImpl;
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    CORBA::Object_var object = servant->_this();
    // After _this, the POA's reference keeps the servant alive, so the reference from new is given
    // up.
    servant->_remove_ref();
    poa->the_POAManager()->activate();
    CORBA::String_var text = gOrb->object_to_string(object);
    std::string path = argv[1], aside = path + ".tmp";
    std::FILE *f = std::fopen(aside.c_str(), "w");
    if (f == nullptr || std::fprintf(f, "%s\n", static_cast<const char *>(text)) < 0 || std::fclose(f) != 0 ||
        std::rename(aside.c_str(), path.c_str()) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    pthread_t waiter;
    // The waiter starts only once the reference file is in place. shutdown(false) ends run, then
    // the thread is joined before destroy.
    pthread_create(&waiter, nullptr, waitForTerm, &set);
    gOrb->run();
    pthread_join(waiter, nullptr);
    gOrb->destroy();
    return 0;
}
