// What emdemo's modes share: options, loopback sockets made through the
// Sockets class, the event manager's loop, clocks and owned objects.
#ifndef EMDEMO_DEMO_H
#define EMDEMO_DEMO_H

#include "veqdemdef.h"
#include "veqdevt.xh"
#include "veqs.xh"
#include "veqsdefs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace emdemo {

// --name value pairs after the mode; a bare --name is "1".
class Options {
public:
    // False, with a message on standard error, for anything else.
    bool parse(int argc, char **argv, int first);
    long number(const std::string &name, long fallback) const;
    std::string text(const std::string &name, const std::string &fallback) const;
    bool has(const std::string &name) const { return values_.count(name) != 0; }

private:
    std::map<std::string, std::string> values_;
};

template <class T> struct Freer {
    void operator()(T *object) const {
        if (object != nullptr)
            object->veqFree();
    }
};
template <class T> using Owned = std::unique_ptr<T, Freer<T>>;

template <class T> Owned<T> make(VEQClass *cls) {
    return Owned<T>(cls != nullptr ? static_cast<T *>(cls->veqNew()) : nullptr);
}

// The process's Sockets object and one Environment for the demo's calls.
struct Net {
    Net();
    Owned<Sockets> sockets;
    Environment ev{};

    // A non-blocking listener on 127.0.0.1 (port 0: the system's choice),
    // or -1; *port receives the port.
    long listenLoopback(unsigned short port, unsigned short *boundPort);
    // A connected non-blocking socket to 127.0.0.1:port, or -1.
    long connectLoopback(unsigned short port);
    // The peer's socket of a new connection, non-blocking, or -1.
    long accept(long listener);
    void noDelay(long socket);
    void close(long socket);
    long lastError();
};

// Runs one cycle of the loop; false when the cycle was the quit.
bool cycle(VEQDEventMgr *manager, Environment *ev);

// The monotonic clock in microseconds.
int64_t nowMicros();
// The process's CPU time in seconds, user and system.
void cpuTimes(double *user, double *system);

// Fails the program: the message on standard error, exit status 1.
[[noreturn]] void fail(const std::string &message);

// Socket event affinities.
constexpr long kReadAffinity = 1;
constexpr long kWriteAffinity = 2;

// A callback for RegisterHandlerFcn.
inline void *callback(VEQDEventFcn *function) {
    return reinterpret_cast<void *>(function);
}

// The modes.
int echoMode(const Options &options);
int echoServerMode(const Options &options);
int echoClientMode(const Options &options);
int timersMode(const Options &options);
int idleMode(const Options &options);

} // namespace emdemo

#endif // EMDEMO_DEMO_H
