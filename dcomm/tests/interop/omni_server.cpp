// The server of the interoperation tests, built against the other ORB:
// one Peer object, its reference printed as an "IOR:" line, then served
// until the process is ended. Its arguments go to the ORB (the tests give
// it a loopback end point).
#include "peer.hh"

#include <cstdio>

namespace {

class PeerServant : public POA_VeqInterop::Peer {
  public:
    VeqInterop::Octets *echo(const VeqInterop::Octets &data) override { return new VeqInterop::Octets(data); }
    void ping() override {}
};

} // namespace

int main(int argc, char **argv) {
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_var root = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(root);
    PortableServer::Servant_var<PeerServant> servant = new PeerServant;
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    CORBA::Object_var peer = poa->id_to_reference(id);
    CORBA::String_var text = orb->object_to_string(peer);
    std::printf("%s\n", static_cast<const char *>(text));
    std::fflush(stdout);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    orb->run();
    return 0;
}
