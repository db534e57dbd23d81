// The other ORB's side of the interpreter benchmark: its IDL compiler's
// marshalling of the same arguments into and out of its memory stream.
#include "interp_bench.h"

#ifdef VEQ_HAVE_OMNIORB
#include "interp_bench.hh"

#include <string>

struct PeerCase {
    BenchCase which;
    Bench::Octets octets;
    Bench::Recs recs;
    CORBA::Any any;
    cdrMemoryStream out;

    void put() {
        out.rewindPtrs();
        switch (which) {
        case kNull: break;
        case kOctetCase: octets >>= out; break;
        case kRecordCase: recs >>= out; break;
        default: any >>= out; break;
        }
    }

    // Read into a new value each time, freed again, as a server does.
    void get() {
        cdrMemoryStream in(out.bufPtr(), out.bufSize());
        switch (which) {
        case kNull: break;
        case kOctetCase: { Bench::Octets back; back <<= in; break; }
        case kRecordCase: { Bench::Recs back; back <<= in; break; }
        default: { CORBA::Any back; back <<= in; break; }
        }
    }
};

PeerCase *peerOpen(BenchCase which) {
    // Strings go through the ORB's code sets, which its initialisation sets up.
    static CORBA::ORB_var orb = [] {
        int argc = 0;
        return CORBA::ORB_init(argc, nullptr);
    }();
    auto *peer = new PeerCase{which, {}, {}, {}, {}};
    peer->octets.length(kOctets);
    for (unsigned long i = 0; i < kOctets; ++i)
        peer->octets[i] = CORBA::Octet(i);
    peer->recs.length(kRecords);
    for (unsigned long i = 0; i < kRecords; ++i) {
        peer->recs[i].a = CORBA::Long(i);
        peer->recs[i].s = CORBA::string_dup(std::to_string(i).c_str());
        peer->recs[i].d = double(i) / 2;
    }
    peer->any <<= CORBA::Long(kAnyValue);
    peer->put();
    return peer;
}

double peerMarshalNs(PeerCase *peer, double seconds) {
    double ns = nsPer([peer] { peer->put(); }, seconds);
    peer->put();
    return ns;
}

double peerDemarshalNs(PeerCase *peer, double seconds) {
    return nsPer([peer] { peer->get(); }, seconds);
}

void peerClose(PeerCase *peer) {
    delete peer;
}

#else

PeerCase *peerOpen(BenchCase) {
    return nullptr;
}

double peerMarshalNs(PeerCase *, double) {
    return -1;
}

double peerDemarshalNs(PeerCase *, double) {
    return -1;
}

void peerClose(PeerCase *) {}

#endif
