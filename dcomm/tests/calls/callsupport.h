// The framework tests' scripted factory: what each bind answers, what was
// offered, and a configuration of protocol sections written for the test.
#ifndef VEQDCOMM_TESTS_CALLSUPPORT_H
#define VEQDCOMM_TESTS_CALLSUPPORT_H

#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"

#include "veqdcall.xh"
#include "callfactory.xh"

#include "veqdcstrm.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace calltest {

// One profile: its tag and data.
using Profile = std::pair<unsigned long, std::string>;

// What a bind answers: a new stream, a forward to profiles, or a failure.
struct Answer {
    enum Kind { kStream, kForward, kFail } kind = kStream;
    std::vector<Profile> forward;
    bool emptyForward = false; // FORWARDED without an object reference
};

struct Offer {
    std::string factory; // the factory's section
    Profile profile;
};

struct Script {
    std::function<Answer(const Offer &)> answer = [](const Offer &) { return Answer{}; };
    std::vector<Offer> offers;
    std::vector<const void *> forwardBuffers; // the data buffers of every forwarded profile
    long streamsMade = 0;
    long streamsFreed = 0;
    VEQDCallStrm_CallStream *lastStream = nullptr; // the last one made, while it lives
    long requests = 0;                             // carried by the streams
    std::vector<Profile> replyForward;             // the next request is answered with a forward there
    VEQObject *location = nullptr;                 // the factories' stream to the agent
    unsigned long locationMinor = 0;               // raised by get_location_service when not 0
    std::vector<std::pair<ImplementationDef *, Profile>> registered;
    // The factories' listening profiles, set when they start listening.
    std::map<const void *, std::pair<veqdTaggedProfile, std::string>> listening;
    long started = 0;
    unsigned long startMinor = 0; // raised by start_listening when not 0
};

Script &script();

// A new profile list (VEQMalloc'd) of the profiles.
veqdTaggedProfileList newList(const std::vector<Profile> &profiles);
Profile profileOf(const veqdTaggedProfile &profile);

// Writes text as the process's configuration and reads it from now on.
void configure(const std::string &text);

// Sets or unsets an environment variable until destroyed.
class Setting {
  public:
    Setting(const char *name, const char *value);
    ~Setting();
    Setting(const Setting &) = delete;
    Setting &operator=(const Setting &) = delete;

  private:
    std::string name_;
    bool had_;
    std::string old_;
};

VEQDCallStrm_CallStreamMgr *manager();
void makeClasses();

} // namespace calltest

#endif
