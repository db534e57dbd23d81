// The other ORB's side of the interpreter benchmark: its IDL compiler's
// marshalling of the same arguments into and out of its memory stream.
#include "interp_bench.h"

#ifdef VEQ_HAVE_OMNIORB
#include "interp_bench.hh"

#include <chrono>
#include <string>

void peerTimes(BenchCase which, double *marshalNs, double *demarshalNs) {
    // Strings go through the ORB's code sets, which its initialisation sets up.
    static CORBA::ORB_var orb = [] {
        int argc = 0;
        return CORBA::ORB_init(argc, nullptr);
    }();
    Bench::Octets octets;
    octets.length(kOctets);
    for (unsigned long i = 0; i < kOctets; ++i)
        octets[i] = CORBA::Octet(i);
    Bench::Recs recs;
    recs.length(kRecords);
    for (unsigned long i = 0; i < kRecords; ++i) {
        recs[i].a = CORBA::Long(i);
        recs[i].s = CORBA::string_dup(std::to_string(i).c_str());
        recs[i].d = double(i) / 2;
    }
    CORBA::Any any;
    any <<= CORBA::Long(kAnyValue);

    cdrMemoryStream out;
    auto put = [&] {
        out.rewindPtrs();
        switch (which) {
        case kNull: break;
        case kOctetCase: octets >>= out; break;
        case kRecordCase: recs >>= out; break;
        default: any >>= out; break;
        }
    };
    *marshalNs = nsPer(put);
    put();
    auto get = [&] {
        cdrMemoryStream in(out.bufPtr(), out.bufSize());
        switch (which) {
        case kNull: break;
        case kOctetCase: { Bench::Octets back; back <<= in; break; }
        case kRecordCase: { Bench::Recs back; back <<= in; break; }
        default: { CORBA::Any back; back <<= in; break; }
        }
    };
    *demarshalNs = nsPer(get);
}

#else

void peerTimes(BenchCase, double *marshalNs, double *demarshalNs) {
    *marshalNs = *demarshalNs = -1;
}

#endif
