// The scripted factory and the streams of the framework's tests.
#define TestCallFactory_Class_Source
#define TestCallStream_Class_Source
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"

#include "callfactory.xih"

#include "callsupport.h"
#include "vequtenv.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace calltest {

Script &script() {
    static Script s;
    return s;
}

veqdTaggedProfileList newList(const std::vector<Profile> &profiles) {
    veqdTaggedProfileList list{};
    list._buffer = static_cast<veqdTaggedProfile *>(VEQCalloc(profiles.size() + 1, sizeof(veqdTaggedProfile)));
    list._maximum = list._length = profiles.size();
    for (size_t i = 0; i < profiles.size(); ++i) {
        veqdTaggedProfile &p = list._buffer[i];
        p.tag = profiles[i].first;
        p.profile_data._buffer = static_cast<octet *>(VEQMalloc(profiles[i].second.size() + 1));
        std::memcpy(p.profile_data._buffer, profiles[i].second.data(), profiles[i].second.size());
        p.profile_data._maximum = p.profile_data._length = profiles[i].second.size();
    }
    return list;
}

Profile profileOf(const veqdTaggedProfile &profile) {
    return {profile.tag, std::string(reinterpret_cast<const char *>(profile.profile_data._buffer),
                                     profile.profile_data._length)};
}

void configure(const std::string &text) {
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/veqdcomm-calls-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        path = name;
        std::atexit([] { unlink(path.c_str()); });
    }
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
        std::abort();
    close(fd);
    vequtresetenv(path.c_str());
}

Setting::Setting(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

Setting::~Setting() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void makeClasses() {
    TestCallFactoryNewClass(TestCallFactory_MajorVersion, TestCallFactory_MinorVersion);
    TestCallStreamNewClass(TestCallStream_MajorVersion, TestCallStream_MinorVersion);
    VEQDCallStrm_CallStreamMgrNewClass(VEQDCallStrm_CallStreamMgr_MajorVersion,
                                       VEQDCallStrm_CallStreamMgr_MinorVersion);
}

VEQDCallStrm_CallStreamMgr *manager() {
    makeClasses();
    return static_cast<VEQDCallStrm_CallStreamMgr *>(_VEQDCallStrm_CallStreamMgr->veqNew());
}

} // namespace calltest

using namespace calltest;

VEQ_Scope void VEQLINK tcf_free_profile(TestCallFactory *, Environment *, void *profile) {
    auto *p = static_cast<veqdTaggedProfile *>(profile);
    VEQFree(p->profile_data._buffer);
    VEQFree(p->body);
    p->profile_data = {};
    p->body = nullptr;
}

VEQ_Scope VEQDCallStrm_CallStream *VEQLINK tcf_bind(TestCallFactory *veqSelf, Environment *ev, void *profile,
                                                   void *) {
    Offer offer{veqSelf->get_profile_name(ev), profileOf(*static_cast<veqdTaggedProfile *>(profile))};
    script().offers.push_back(offer);
    Answer answer = script().answer(offer);
    if (answer.kind == Answer::kFail) {
        veqdError(ev, "TRANSIENT", 1, VEQD_COMPLETED_NO, "test", __LINE__, 0, 0, 0);
        return nullptr;
    }
    if (answer.kind == Answer::kForward) {
        auto *value = static_cast<VEQDForwardValue *>(VEQMalloc(sizeof(VEQDForwardValue)));
        value->ior = nullptr;
        if (!answer.emptyForward) {
            value->ior = static_cast<veqdIOR *>(VEQCalloc(1, sizeof(veqdIOR)));
            value->ior->type_id = static_cast<char *>(VEQMalloc(8));
            std::strcpy(value->ior->type_id, "IDL:T:1");
            value->ior->profiles = newList(answer.forward);
            for (unsigned long i = 0; i < value->ior->profiles._length; ++i)
                script().forwardBuffers.push_back(value->ior->profiles._buffer[i].profile_data._buffer);
        }
        veqSetException(ev, USER_EXCEPTION, VEQD_FORWARDED_ID, value);
        return nullptr;
    }
    auto *stream = static_cast<TestCallStream *>(_TestCallStream->veqNew());
    stream->set_call_factory(ev, veqSelf);
    ++script().streamsMade;
    return stream;
}

VEQ_Scope void VEQLINK tcf_unbind(TestCallFactory *, Environment *, VEQDCallStrm_CallStream **stream) {
    if (*stream != nullptr) {
        (*stream)->veqFree();
        ++script().streamsFreed;
    }
    *stream = nullptr;
}

VEQ_Scope void VEQLINK tcf_get_id(TestCallFactory *, Environment *, void *profile, void *key) {
    auto *p = static_cast<veqdTaggedProfile *>(profile);
    auto *out = static_cast<_IDL_SEQUENCE_octet *>(key);
    out->_buffer = static_cast<octet *>(VEQMalloc(p->profile_data._length + 1));
    std::memcpy(out->_buffer, p->profile_data._buffer, p->profile_data._length);
    out->_maximum = out->_length = p->profile_data._length;
}

VEQ_Scope void VEQLINK tcf_start_listening(TestCallFactory *, Environment *ev, ImplementationDef *,
                                           VEQDTrans_TransportAddress *) {
    if (script().startMinor != 0) {
        veqdError(ev, "COMM_FAILURE", script().startMinor, VEQD_COMPLETED_NO, "test", __LINE__, 0, 0, 0);
        return;
    }
    ++script().started;
}

VEQ_Scope void VEQLINK tcf_stop_listening(TestCallFactory *, Environment *, ImplementationDef *) {
    --script().started;
}

VEQ_Scope void VEQLINK tcs_veqDefaultInit(TestCallStream *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    TestCallStreamData *veqThis;
    TestCallStream_BeginInitializer_veqDefaultInit;
    TestCallStream_Init_VEQDCallStrmRI_CallStreamRI_veqDefaultInit(veqSelf, ctrl);
    veqThis->reply = nullptr;
}

VEQ_Scope void VEQLINK tcs_send_request(TestCallStream *, Environment *, VEQDMarshal_RemoteCall *) {}
