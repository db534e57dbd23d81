// The call-stream framework: the abstract request receiver, call stream and
// call-stream factory (the manager is in callstrmmgr.cpp), and the helpers
// that the framework's sources share.
#define VEQ_SourceUnit "calls"
#define VEQDCallStrm_RequestRcvr_Class_Source
#define VEQDCallStrm_CallStream_Class_Source
#define VEQDCallStrm_CallStreamFactory_Class_Source
#include "calls.h"

#include "vequtenv.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

namespace {

using namespace calls;
using Factory = VEQDCallStrm_CallStreamFactory;
using Stream = VEQDCallStrm_CallStream;

// Every operation that the abstract classes leave to subclasses ends here. It raises BAD_OPERATION
// with kNotImplemented into ev, tagged with this unit and the caller's line, so a subclass that
// does not override the operation fails through ev instead of quietly answering a default.
void abstractOperation(Environment *ev, long line) {
    dcomm::raise(ev, "BAD_OPERATION", kNotImplemented, VEQ_SourceUnit, line);
}

} // namespace

// ---- RequestRcvr ------------------------------------------------------------------------------

VEQ_Scope void VEQLINK rcvr_deliver_request(VEQDCallStrm_RequestRcvr *veqSelf, Environment *ev,
                                            VEQDMarshal_RemoteCall *) {
    VEQDCallStrm_RequestRcvrMethodDebug("VEQDCallStrm_RequestRcvr", "deliver_request");
    // A receiver subclass must override this; the base delivers nothing and only raises.
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQObject *VEQLINK rcvr_veqPrintSelf(VEQDCallStrm_RequestRcvr *veqSelf) {
    VEQDCallStrm_RequestRcvrMethodDebug("VEQDCallStrm_RequestRcvr", "veqPrintSelf");
    // Prints the same "a "/"an " prefix and class name that every class of the framework begins
    // its print with.
    printArticle(veqSelf);
    return veqSelf;
}

// ---- CallStream ---------------------------------------------------------------------------------

VEQ_Scope void VEQLINK cs_veqDefaultInit(Stream *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDCallStrm_CallStreamData *veqThis;
    VEQDCallStrm_CallStream_BeginInitializer_veqDefaultInit;
    VEQDCallStrm_CallStream_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "veqDefaultInit");
    // A stream starts with no factory until set_call_factory runs. The manager's free_call_stream
    // and deinitialize_self skip a stream whose factory is NULL.
    veqThis->call_factory = nullptr;
}

VEQ_Scope Factory *VEQLINK cs_get_call_factory(Stream *veqSelf, Environment *) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "get_call_factory");
    return VEQDCallStrm_CallStreamGetData(veqSelf)->call_factory;
}

VEQ_Scope void VEQLINK cs_set_call_factory(Stream *veqSelf, Environment *, Factory *factory) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "set_call_factory");
    // Stores the pointer as given. It takes no lock and does not free a factory set earlier.
    VEQDCallStrm_CallStreamGetData(veqSelf)->call_factory = factory;
}

VEQ_Scope void VEQLINK cs_free_call_object(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall **) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "free_call_object");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQDMarshal_RemoteCall *VEQLINK cs_get_call_object(Stream *veqSelf, Environment *ev, void *) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "get_call_object");
    abstractOperation(ev, __LINE__);
    return nullptr;
}

// Builds a synchronous round trip from the subclass's send_request and get_response. The flags are
// read only after the send has succeeded. A call flagged VEQD_CALL_NO_RESPONSE returns as soon as
// its request is out. Any failure stays in ev and ends the sequence.
VEQ_Scope void VEQLINK cs_invoke_call(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *call) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "invoke_call");
    veqSelf->send_request(ev, call);
    if (failed(ev))
        return;
    unsigned long flags = call->_get_flags(ev);
    if (failed(ev))
        return;
    if ((flags & VEQD_CALL_NO_RESPONSE) == 0)
        veqSelf->get_response(ev, call, TRUE);
}

VEQ_Scope void VEQLINK cs_send_request(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "send_request");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope boolean VEQLINK cs_get_response(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *, boolean) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "get_response");
    abstractOperation(ev, __LINE__);
    return FALSE;
}

VEQ_Scope void VEQLINK cs_send_response(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "send_response");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQObject *VEQLINK cs_veqPrintSelf(Stream *veqSelf) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "veqPrintSelf");
    printArticle(veqSelf);
    veqPrintf("%s", "with call_factory: ");
    // Reads the field directly rather than through get_call_factory, so printing runs no
    // overridable method.
    Factory *factory = VEQDCallStrm_CallStreamGetData(veqSelf)->call_factory;
    if (factory != nullptr)
        factory->veqPrintSelf();
    else
        veqPrintf("%s", "NIL");
    return veqSelf;
}

// ---- CallStreamFactory ---------------------------------------------------------------------------

VEQ_Scope void VEQLINK csf_veqDefaultInit(Factory *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDCallStrm_CallStreamFactoryData *veqThis;
    VEQDCallStrm_CallStreamFactory_BeginInitializer_veqDefaultInit;
    VEQDCallStrm_CallStreamFactory_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "veqDefaultInit");
    // NULL in each field means that it has not been set yet. profile_tag and profile_alias are
    // filled on first use by their getters or by init_call_stream_factory, and profile_name only
    // by init_call_stream_factory.
    veqThis->profile_tag = nullptr;
    veqThis->profile_name = nullptr;
    veqThis->profile_alias = nullptr;
}

VEQ_Scope void VEQLINK csf_veqDestruct(Factory *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDCallStrm_CallStreamFactoryData *veqThis;
    VEQDCallStrm_CallStreamFactory_BeginDestructor;
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "veqDestruct");
    // profile_tag is a heap cell that holds the tag. profile_alias is a heap cell that holds a
    // pointer to heap text, so the alias needs two frees, the text before its cell.
    VEQFree(veqThis->profile_tag);
    VEQFree(veqThis->profile_name);
    if (auto *cell = static_cast<char **>(veqThis->profile_alias)) {
        VEQFree(*cell);
        VEQFree(cell);
    }
    veqThis->profile_tag = veqThis->profile_alias = nullptr;
    veqThis->profile_name = nullptr;
    VEQDCallStrm_CallStreamFactory_EndDestructor;
}

VEQ_Scope void VEQLINK csf_free_profile(Factory *veqSelf, Environment *ev, void *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "free_profile");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope unsigned long VEQLINK csf_get_profile_tag(Factory *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_profile_tag");
    auto *f = VEQDCallStrm_CallStreamFactoryGetData(veqSelf);
    // Once a tag is published, the acquire load sees the finished cell, so this path takes no lock
    // and never reads the configuration again.
    if (void *known = loadShared(&f->profile_tag))
        return *static_cast<unsigned long *>(known);
    char *name = veqSelf->get_profile_name(ev);
    if (failed(ev))
        return 0;
    // Without a profile name, that is before init_call_stream_factory, there is no section to look
    // in, so the factory reports itself not ready.
    if (name == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return 0;
    }
    // The tag is the CSProfileTag key of the factory's own section. When that section has no such
    // key, the section named by the alias is tried. When neither has it, INITIALIZE is raised and
    // nothing is cached, so a later call searches again.
    const char *value = vequtgetenv("CSProfileTag", name);
    if (value == nullptr) {
        char *alias = veqSelf->get_profile_alias(ev);
        if (failed(ev))
            return 0;
        value = alias != nullptr ? vequtgetenv("CSProfileTag", alias) : nullptr;
        if (value == nullptr) {
            DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
            return 0;
        }
    }
    // The tag is kept in a heap cell so that the void* field can be published atomically as a
    // single pointer.
    auto *cell = static_cast<unsigned long *>(VEQMalloc(sizeof(unsigned long)));
    if (cell == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return 0;
    }
    *cell = static_cast<unsigned long>(decimal(value, 0));
    // decimal parses base 10 and ignores what follows the digits: "12" gives 12, "12x" gives 12
    // and "x" gives 0, and that value is then cached like any other tag. Two threads may both get
    // this far; publishOnce keeps the first cell, and the loser frees its own and answers the
    // winner's value.
    void *held = publishOnce(&f->profile_tag, static_cast<void *>(cell));
    if (held != cell)
        VEQFree(cell);
    return *static_cast<unsigned long *>(held);
}

VEQ_Scope string VEQLINK csf_get_profile_name(Factory *veqSelf, Environment *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_profile_name");
    // Answers the factory's own string, not a copy. The caller must not free it, and
    // init_call_stream_factory may replace it.
    return VEQDCallStrm_CallStreamFactoryGetData(veqSelf)->profile_name;
}

VEQ_Scope string VEQLINK csf_get_profile_alias(Factory *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_profile_alias");
    auto *f = VEQDCallStrm_CallStreamFactoryGetData(veqSelf);
    // A published cell is answered as it is, even an empty one, so a lookup that found no alias is
    // never repeated.
    if (void *known = loadShared(&f->profile_alias))
        return *static_cast<char **>(known);
    // Calloc leaves the cell's text pointer NULL, and that is the answer when no alias turns up.
    auto *cell = static_cast<char **>(VEQCalloc(1, sizeof(char *)));
    if (cell == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    // A missing name or key leaves the cell empty, so later calls answer
    // NULL without searching again. The cell is filled before it is shown
    // to other threads.
    char *name = veqSelf->get_profile_name(ev);
    // The alias is the CSProfileAlias key of the section named after the factory's profile name.
    const char *alias = name != nullptr ? vequtgetenv("CSProfileAlias", name) : nullptr;
    // copied is true when there was nothing to copy or when the copy succeeded. A failed copy
    // leaves the cell empty, and that empty cell is published like any other.
    bool copied = alias == nullptr || (*cell = copyText(alias)) != nullptr;
    // Whichever thread publishes first wins. A thread that lost frees its own cell and its text
    // and answers through the winner's cell.
    auto *held = static_cast<char **>(publishOnce(&f->profile_alias, static_cast<void *>(cell)));
    if (held != cell) {
        VEQFree(*cell);
        VEQFree(cell);
    }
    // The cell is published before this test. So a call that finds no name leaves an empty answer
    // cached, and only this call raises INITIALIZE. An error that get_profile_name raised itself
    // is kept and not overwritten.
    if (name == nullptr) {
        if (!failed(ev))
            DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return nullptr;
    }
    if (!copied)
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
    // Answers the text in the published cell, which may belong to another thread and may be NULL.
    return *held;
}

VEQ_Scope void VEQLINK csf_marshal_profile(Factory *veqSelf, Environment *ev, void *, void *data) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "marshal_profile");
    // The out-sequence is emptied before the raise, so the caller never finds leftover contents in
    // it after the failure.
    if (data != nullptr)
        *static_cast<_IDL_SEQUENCE_octet *>(data) = {};
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void *VEQLINK csf_demarshal_profile(Factory *veqSelf, Environment *ev, void *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "demarshal_profile");
    abstractOperation(ev, __LINE__);
    return nullptr;
}

VEQ_Scope void VEQLINK csf_get_direct_profile(Factory *veqSelf, Environment *ev, void *, void *profile) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_direct_profile");
    // The tagged profile is zeroed for the same reason as in marshal_profile.
    if (profile != nullptr)
        *static_cast<veqdTaggedProfile *>(profile) = {};
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void VEQLINK csf_get_indirect_profile(Factory *veqSelf, Environment *ev, void *, void *profile) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_indirect_profile");
    if (profile != nullptr)
        *static_cast<veqdTaggedProfile *>(profile) = {};
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQDTrans_TransportAddress *VEQLINK csf_get_location_address(Factory *veqSelf, Environment *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_location_address");
    // Unlike the operations around it, this one is not abstract: a factory without a location
    // address answers NULL and raises nothing.
    return nullptr;
}

VEQ_Scope VEQDTrans_TransportAddress *VEQLINK csf_get_listening_address(Factory *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_listening_address");
    abstractOperation(ev, __LINE__);
    return nullptr;
}

VEQ_Scope void VEQLINK csf_start_listening(Factory *veqSelf, Environment *ev, ImplementationDef *,
                                           VEQDTrans_TransportAddress *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "start_listening");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void VEQLINK csf_stop_listening(Factory *veqSelf, Environment *ev, ImplementationDef *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "stop_listening");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void VEQLINK csf_init_call_stream_factory(Factory *veqSelf, Environment *ev, string name, string alias) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "init_call_stream_factory");
    auto *f = VEQDCallStrm_CallStreamFactoryGetData(veqSelf);
    // The name is required. The old name is freed only after the new copy exists, so a failed copy
    // leaves the factory as it was.
    if (name == nullptr) {
        DCOMM_RAISE(ev, "BAD_PARAM", kBadParameter);
        return;
    }
    char *copy = copyText(name);
    if (copy == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    VEQFree(f->profile_name);
    f->profile_name = copy;
    // A NULL alias leaves whatever alias the factory already holds.
    if (alias == nullptr)
        return;
    // The alias cell is made here only when it is absent. Once it exists its address stays fixed
    // and only the text inside it is swapped.
    if (f->profile_alias == nullptr) {
        f->profile_alias = VEQCalloc(1, sizeof(char *));
        if (f->profile_alias == nullptr) {
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            return;
        }
    }
    auto *cell = static_cast<char **>(f->profile_alias);
    VEQFree(*cell);
    *cell = copyText(alias);
    // A failed copy leaves the cell empty, so get_profile_alias then answers NULL without
    // searching the configuration.
    if (*cell == nullptr)
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
}

VEQ_Scope Stream *VEQLINK csf_bind(Factory *veqSelf, Environment *ev, void *, void *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "bind");
    abstractOperation(ev, __LINE__);
    return nullptr;
}

VEQ_Scope void VEQLINK csf_unbind(Factory *veqSelf, Environment *ev, Stream **) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "unbind");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void VEQLINK csf_get_id(Factory *veqSelf, Environment *ev, void *, void *key) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_id");
    if (key != nullptr)
        *static_cast<_IDL_SEQUENCE_octet *>(key) = {};
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQObject *VEQLINK csf_veqPrintSelf(Factory *veqSelf) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "veqPrintSelf");
    auto *f = VEQDCallStrm_CallStreamFactoryGetData(veqSelf);
    printArticle(veqSelf);
    veqPrintf("%s", "with profile_tag: ");
    // Reads the cells directly, so an unresolved tag or alias prints NIL and does not start a
    // lookup.
    if (f->profile_tag != nullptr)
        veqPrintf("%d", static_cast<int>(*static_cast<unsigned long *>(f->profile_tag)));
    else
        veqPrintf("%s", "NIL");
    veqPrintf("%s", "with profile_name: ");
    veqPrintf("%s", f->profile_name != nullptr ? f->profile_name : "NIL");
    veqPrintf("%s", "with profile_alias: ");
    char *alias = f->profile_alias != nullptr ? *static_cast<char **>(f->profile_alias) : nullptr;
    veqPrintf("%s", alias != nullptr ? alias : "NIL");
    return veqSelf;
}

// ---- shared helpers ---------------------------------------------------------------------------------

namespace calls {

unsigned long minorOf(Environment *ev) {
    // Only system exceptions carry a minor code. A user exception or a clean ev gives 0, as does a
    // system exception that has no value.
    if (ev->_major != SYSTEM_EXCEPTION)
        return 0;
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
    return value != nullptr ? value->minor : 0;
}

bool createMutex(Environment *ev, veqMutexSem *mutex, const char *unit, long line) {
    int error = VEQCreateMutexSem(mutex);
    // When creation fails the handle is set to 0, which destroyMutex treats as nothing to destroy.
    // So destroyMutex can always follow createMutex, whether or not it succeeded.
    if (error != 0) {
        *mutex = 0;
        dcomm::raise(ev, "INTERNAL", veqdMapSysError(error), unit, line);
        return false;
    }
    tip::traceMutex("Creating CS Mutex", *mutex, unit, line);
    return true;
}

void destroyMutex(Environment *ev, veqMutexSem *mutex, const char *unit, long line) {
    // A handle of 0 means the mutex was never made or was already destroyed, so a second destroy
    // does nothing.
    if (*mutex == 0)
        return;
    tip::traceMutex("Destroying CS Mutex", *mutex, unit, line);
    int error = VEQDestroyMutexSem(*mutex);
    if (error != 0)
        dcomm::raise(ev, "INTERNAL", veqdMapSysError(error), unit, line);
    *mutex = 0;
}

bool lockFailed(Environment *ev, int error, const char *unit, long line) {
    // Kept out of line so that the inline lock stays small. It always answers false, and the
    // caller gives that back as its own result.
    dcomm::raise(ev, "INTERNAL", veqdMapSysError(error), unit, line);
    return false;
}

void printArticle(VEQObject *obj) {
    const char *name = obj->veqGetClassName();
    // strchr also finds the string's terminating null byte, so without the last test an empty name
    // would get "an ". For example, "Object" gives "an Object " and "Factory" gives "a Factory ".
    bool vowel = name != nullptr && std::strchr("aeiouAEIOU", name[0]) != nullptr && name[0] != '\0';
    veqPrintf("%s%s ", vowel ? "an " : "a ", name != nullptr ? name : "");
}

void keepExceptionName(Environment *env) {
    // Nothing needs to be done when there is no exception or no identifier to keep.
    if (env == nullptr || env->_major == NO_EXCEPTION || env->exception._exception_name == nullptr)
        return;
    static std::mutex mutex;
    // The set is never freed, and std::set does not move its elements, so each c_str pointer it
    // hands out stays valid for the life of the process. Equal names share one entry, so repeated
    // failures with the same identifier do not make the set grow.
    static auto *names = new std::set<std::string>;
    char *block = env->exception._exception_name;
    try {
        std::lock_guard<std::mutex> hold(mutex);
        env->exception._exception_name = const_cast<char *>(names->insert(block).first->c_str());
    } catch (const std::bad_alloc &) {
        // If the insert runs out of memory, the Environment keeps the reply's block as its
        // identifier and nothing is freed.
        return; // the block stays the name
    }
    // The reply's block is freed only after the Environment points at the kept copy.
    VEQFree(block);
}

long decimal(const char *text, long fallback) {
    // The fallback applies only to a missing setting. Any text present goes through strtol
    // unchecked: "7" gives 7, "x" gives 0 and "-3" gives -3.
    if (text == nullptr)
        return fallback;
    return std::strtol(text, nullptr, 10);
}

} // namespace calls
