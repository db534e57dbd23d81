// The marshal-plan interpreter beside another ORB's generated marshalling
// (when its development files are installed: bench/interp_bench.sh
// installs them): a call without arguments, 64 KiB of octets, 1,000
// structs {long, string, double} and an any, each marshalled by its plan
// into a CDR buffer (as a client sends a call) and demarshalled into a
// server's argument list (freed again, as after the reply). The other
// ORB's code moves the same values into and out of its memory stream,
// also freeing what it read. Rounds of the four measures alternate, and
// each figure is the median of its rounds, so that a busy machine slows
// both sides alike.
//
//   interp_bench [case 0-3 | -1 for all] [rounds] [seconds per measure]
#define Bench_Calls_Class_Source
#include "interp_bench.xih"

#include "interp.h"
#include "interp_bench.h"
#include "veqd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

VEQ_Scope void VEQLINK calls_nothing(Bench_Calls *, Environment *) {}
VEQ_Scope void VEQLINK calls_bytes(Bench_Calls *, Environment *, Bench_Octets *) {}
VEQ_Scope void VEQLINK calls_records(Bench_Calls *, Environment *, Bench_Recs *) {}
VEQ_Scope void VEQLINK calls_anything(Bench_Calls *, Environment *, any *) {}

namespace {

const char *const kNames[] = {"null call", "64 KiB octets", "1,000 structs", "any (long)"};
const char *const kMethods[] = {"nothing", "bytes", "records", "anything"};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void printRatio(double ours, double theirs) {
    if (theirs > 0)
        std::printf(" %7.2fx", ours / theirs);
    else
        std::printf(" %8s", "-");
}

void printNs(double ns) {
    if (ns >= 0)
        std::printf(" %13.0f", ns);
    else
        std::printf(" %13s", "-");
}

} // namespace

int main(int argc, char **argv) {
    int only = argc > 1 ? std::atoi(argv[1]) : -1;
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    double seconds = argc > 3 ? std::atof(argv[3]) : 0.1;
    Environment ev{};
    VEQFree(veqEnvironmentNew());
    VEQD_Init(&ev);
    Bench_CallsNewClass(Bench_Calls_MajorVersion, Bench_Calls_MinorVersion);
    auto *target = new Bench_Calls;

    std::vector<octet> octetBytes(kOctets);
    for (unsigned long i = 0; i < kOctets; ++i)
        octetBytes[i] = octet(i);
    Bench_Octets octets{kOctets, kOctets, octetBytes.data()};
    std::vector<std::string> texts(kRecords);
    std::vector<Bench_Rec> recBuffer(kRecords);
    for (unsigned long i = 0; i < kRecords; ++i) {
        texts[i] = std::to_string(i);
        recBuffer[i] = {long(i), texts[i].data(), double(i) / 2};
    }
    Bench_Recs recs{kRecords, kRecords, recBuffer.data()};
    long anyValue = kAnyValue;
    any anyArg{TC_long, &anyValue};
    void *args[] = {nullptr, &octets, &recs, &anyArg};

    std::vector<octet> buffer(kOctets + kRecords * 64 + 4096);
    auto *enc = new VEQDTrans_Encapsulation;
    std::printf("ns per call, medians of %d alternating rounds of %g s\n", rounds, seconds);
    std::printf("%-16s %13s %13s %8s %13s %13s %8s\n", "", "plan marshal", "peer marshal", "ratio", "plan demarsh.",
                "peer demarsh.", "ratio");
    for (int which = 0; which < kCaseCount; ++which) {
        if (only >= 0 && which != only)
            continue;
        veqId id = veqIdFromString(kMethods[which]);
        const unsigned char *plan = veqdGetMarshalPlan(target, &ev, id, 0, nullptr);
        VEQFree(id);
        if (plan == nullptr) {
            std::fprintf(stderr, "no plan for %s\n", kMethods[which]);
            return 1;
        }
        VaBuf *builder = veqVaBuf_create(nullptr, 0);
        Environment callEv{};
        Environment *callEvp = &callEv;
        veqVaBuf_add(builder, &target, tk_pointer);
        veqVaBuf_add(builder, &callEvp, tk_pointer);
        if (args[which] != nullptr)
            veqVaBuf_add(builder, &args[which], tk_pointer);
        va_list list;
        veqVaBuf_get_valist(builder, &list);
        long written = 0;
        auto put = [&] {
            enc->begin_write(&ev, buffer.data(), long(buffer.size()));
            veqdInterpPlan(INTERP_CALL, INTERP_MARSHAL, plan, nullptr, &list, nullptr, &ev, enc, nullptr, nullptr,
                           nullptr, nullptr, 0, nullptr);
            written = long(enc->_get_offset(&ev));
        };
        put();
        StorFreeChain pool{};
        auto get = [&] {
            VaBuf record;
            VaBuf *server = veqVaBuf_create(&record, sizeof record);
            veqVaBuf_add(server, &target, tk_pointer);
            Environment serverEv{};
            LLStorageList list1 = nullptr;
            enc->begin_read(&ev, buffer.data(), written);
            veqdInterpPlan(INTERP_CALL, INTERP_DEMARSHAL, plan, server, nullptr, nullptr, &ev, enc, nullptr,
                           &serverEv, &list1, nullptr, 0, &pool);
            veqd_Flush_LLStorageList(list1, &ev, &pool);
            veqVaBuf_destroy(server);
        };
        PeerCase *peer = peerOpen(BenchCase(which));
        std::vector<double> marshal, peerMarshal, demarshal, peerDemarshal;
        for (int round = 0; round < rounds; ++round) {
            marshal.push_back(nsPer(put, seconds));
            if (peer != nullptr)
                peerMarshal.push_back(peerMarshalNs(peer, seconds));
            demarshal.push_back(nsPer(get, seconds));
            if (peer != nullptr)
                peerDemarshal.push_back(peerDemarshalNs(peer, seconds));
        }
        peerClose(peer);
        if (ev._major != NO_EXCEPTION) {
            std::fprintf(stderr, "%s failed: %s\n", kNames[which], veqExceptionId(&ev));
            return 1;
        }
        std::printf("%-16s", kNames[which]);
        printNs(median(marshal));
        printNs(median(peerMarshal));
        printRatio(median(marshal), median(peerMarshal));
        printNs(median(demarshal));
        printNs(median(peerDemarshal));
        printRatio(median(demarshal), median(peerDemarshal));
        std::printf("\n");
        va_end(list);
        veqVaBuf_destroy(builder);
    }
    enc->veqFree();
    target->veqFree();
    return 0;
}
