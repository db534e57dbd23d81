// The other ORB's side of the transport benchmark: "IOR CONNECTIONS SIZE
// SECONDS" calls the server of the interoperation tests from one thread
// per connection for SECONDS (a null call for SIZE 0, else an echo of SIZE
// octets) and prints the round trips made. The ORB may open a connection
// per thread.
#include "peer.hh"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IOR CONNECTIONS SIZE SECONDS\n", argv[0]);
        return 2;
    }
    int connections = std::atoi(argv[2]);
    size_t size = static_cast<size_t>(std::atol(argv[3]));
    double seconds = std::atof(argv[4]);
    std::string most = std::to_string(connections);
    const char *options[][2] = {{"maxGIOPConnectionPerServer", most.c_str()}, {nullptr, nullptr}};
    int none = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(none, nullptr, "omniORB4", options);
    CORBA::Object_var obj = orb->string_to_object(argv[1]);
    VeqInterop::Peer_var peer = VeqInterop::Peer::_narrow(obj);
    VeqInterop::Octets data;
    data.length(static_cast<CORBA::ULong>(size));
    for (size_t i = 0; i < size; ++i)
        data[CORBA::ULong(i)] = CORBA::Octet(i * 131 + 1);
    peer->ping();
    std::atomic<long> trips{0};
    auto start = Clock::now();
    auto until = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&] {
            long made = 0;
            while (Clock::now() < until) {
                if (size == 0) {
                    peer->ping();
                } else {
                    VeqInterop::Octets_var back = peer->echo(data);
                    if (back->length() != data.length())
                        std::abort();
                }
                ++made;
            }
            trips += made;
        });
    for (std::thread &t : threads)
        t.join();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%ld round trips, %.0f per second, %.1f us each on a connection\n", trips.load(),
                trips / took, took * 1e6 * connections / double(trips.load()));
    orb->destroy();
    return 0;
}
