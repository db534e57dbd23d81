// A client's side of a GIOP call stream: Requests written and Replies
// matched to the waiting calls, LocateRequests to an agent with their
// LocateReplies, and the connection of a stream to a server, which the
// server may close or reset at any time: the stream then connects again
// for its next request, and sends once more a request that a
// CloseConnection cut off or none of whose bytes left.
#define VEQ_SourceUnit "csiiop"
#include "callstrmiiop.h"
#include "streamholds.h"

#include "veqsecau.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

namespace iiop {

namespace {

using namespace calls;

// The connections of a stream that ended while a writer held one.
using Ended = std::vector<VEQDTrans_Transport *>;

// A connection is looked at for what its server sent before a request goes
// out once it has been quiet this long: servers close connections that
// idle, and calls that follow each other pay no system call for it.
constexpr unsigned long kQuietMicros = 10000;

// Moves the exception of ev into the locate call's Environment (which
// then owns its value).
void passException(LocateCall *call, Environment *ev) {
    ScratchEnv scratch;
    auto *env = static_cast<Environment *>(call->get_locate_environment(&scratch.ev));
    if (env == nullptr || env == ev)
        return;
    veqExceptionFree(env);
    *env = *ev;
    *ev = Environment{};
}

// Whether the call still waits for the reply to its request; read without
// the forward that _get_is_finished would hand over to the asker.
bool awaitsReply(CallRI *call) {
    // A finished call waits for nothing, oneway or not.
    if (loadShared(&VEQDMarshalRI_RemoteCallRIGetData(call)->is_finished))
        return false;
    ScratchEnv scratch;
    return (flagsOf(call, &scratch.ev) & VEQD_CALL_NO_RESPONSE) == 0;
}

// The calls of the table that wait for a reply, taken out of it; under
// the stream's mutex.
std::vector<CallRI *> takeWaitingCalls(Stream *self) {
    std::vector<CallRI *> waiting;
    auto *table = remoteCallsOf(self);
    if (table == nullptr)
        return waiting;
    unsigned long count = 0;
    unsigned long *keys = RemoteCallTable_keys(table, &count);
    for (unsigned long i = 0; i < count; ++i) {
        auto *call = static_cast<CallRI *>(RemoteCallTable_at(table, keys[i]));
        if (call != nullptr && awaitsReply(call)) {
            waiting.push_back(call);
            RemoteCallTable_remove_key(table, keys[i]);
        }
    }
    VEQFree(keys);
    return waiting;
}

// What the stream notes of its requests by id, under its mutex (made on
// first use): those whose write found the connection dead before any of
// their bytes left, or that the lost connection never began to send,
// which go once more when it ends; those being written; and those of the
// latter whose connection was lost under their writers.
// A writer finishes such a call itself: the receiving thread must not
// take apart a call that a writer is still marshalling.
struct RequestMarks {
    std::vector<unsigned long> unsent;
    std::vector<unsigned long> writing;
    std::vector<unsigned long> lostWhileWritten;
};

// False when there is no memory for the value.
template <typename T> bool pushBack(std::vector<T> &list, T value) {
    try {
        list.push_back(value);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

RequestMarks *marksOf(StreamData *s) {
    return static_cast<RequestMarks *>(s->request_marks);
}

bool marked(const std::vector<unsigned long> RequestMarks::*list, StreamData *s, unsigned long id) {
    const RequestMarks *marks = marksOf(s);
    if (marks == nullptr)
        return false;
    const std::vector<unsigned long> &ids = marks->*list;
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// False when there is no memory for the mark.
bool mark(std::vector<unsigned long> RequestMarks::*list, StreamData *s, unsigned long id) {
    if (s->request_marks == nullptr)
        s->request_marks = new (std::nothrow) RequestMarks;
    RequestMarks *marks = marksOf(s);
    return marks != nullptr && pushBack(marks->*list, id);
}

// Whether the mark was there.
bool unmark(std::vector<unsigned long> RequestMarks::*list, StreamData *s, unsigned long id) {
    RequestMarks *marks = marksOf(s);
    if (marks == nullptr)
        return false;
    std::vector<unsigned long> &ids = marks->*list;
    auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end())
        return false;
    ids.erase(found);
    return true;
}

bool isUnsent(StreamData *s, unsigned long id) {
    return marked(&RequestMarks::unsent, s, id);
}

bool markUnsent(StreamData *s, unsigned long id) {
    return mark(&RequestMarks::unsent, s, id);
}

void forgetUnsent(StreamData *s) {
    if (RequestMarks *marks = marksOf(s))
        marks->unsent.clear();
}

// The call's request is written no more; answers whether its connection
// was lost meanwhile (the call has left the table, and is this thread's to
// finish).
bool doneWriting(StreamData *s, unsigned long id) {
    ScratchEnv scratch;
    if (!CALLS_LOCK(&scratch.ev, s->stream_mutex))
        return false;
    unmark(&RequestMarks::writing, s, id);
    bool lost = unmark(&RequestMarks::lostWhileWritten, s, id);
    CALLS_UNLOCK(s->stream_mutex);
    return lost;
}

// Whether a call waits for a reply to a request that may have reached the
// server; under the stream's mutex.
bool anyAnswerAwaited(Stream *self, StreamData *s) {
    auto *table = remoteCallsOf(self);
    if (table == nullptr)
        return false;
    unsigned long count = 0;
    unsigned long *keys = RemoteCallTable_keys(table, &count);
    bool any = false;
    for (unsigned long i = 0; i < count && !any; ++i) {
        auto *call = static_cast<CallRI *>(RemoteCallTable_at(table, keys[i]));
        any = call != nullptr && awaitsReply(call) && !isUnsent(s, keys[i]);
    }
    VEQFree(keys);
    return any;
}

// The stream's connection for one request, held against being freed
// until letGo; NULL when the stream has none. Under the stream's mutex;
// letGo gives the hold back without it, so the count of holders is atomic,
// and so is the list of ended connections that the last holder closes,
// which is there only while it holds any.
VEQDTrans_Transport *holdConnection(StreamData *s) {
    if (s->transport != nullptr)
        __atomic_add_fetch(&s->transport_users, 1, __ATOMIC_SEQ_CST);
    return s->transport;
}

long holders(StreamData *s) {
    return __atomic_load_n(&s->transport_users, __ATOMIC_SEQ_CST);
}

Ended *endedOf(StreamData *s) {
    return static_cast<Ended *>(__atomic_load_n(&s->ended_transports, __ATOMIC_SEQ_CST));
}

// The ended connections, taken out of the stream; under its mutex.
Ended takeEnded(StreamData *s) {
    Ended gone;
    if (Ended *ended = endedOf(s)) {
        gone.swap(*ended);
        __atomic_store_n(&s->ended_transports, static_cast<void *>(nullptr), __ATOMIC_SEQ_CST);
        delete ended;
    }
    return gone;
}

// A connection that ended is closed now, or by the last writer that holds
// one; under the stream's mutex. An ended connection that cannot be kept
// for later stays open rather than be freed under a writer. Answers the
// connections to close once the mutex is let go.
Ended retire(StreamData *s, VEQDTrans_Transport *t) {
    if (holders(s) == 0)
        return Ended{t};
    Ended *ended = endedOf(s);
    if (ended == nullptr) {
        ended = new (std::nothrow) Ended;
        if (ended == nullptr)
            return {};
        ended->push_back(t);
        __atomic_store_n(&s->ended_transports, static_cast<void *>(ended), __ATOMIC_SEQ_CST);
    } else {
        ended->push_back(t);
    }
    // The last holder may have let go before the list was there to see.
    return holders(s) == 0 ? takeEnded(s) : Ended{};
}

// The connections a writer let go as it found them dead, under the
// stream's mutex: the event loop may be at work on such a connection still
// (reading what its peer sent before the end), so it is retired only when
// the loop tells its end (endAs).
Ended *endingOf(StreamData *s) {
    return static_cast<Ended *>(s->ending_transports);
}

// False when there is no memory to note it.
bool noteEnding(StreamData *s, VEQDTrans_Transport *t) {
    if (s->ending_transports == nullptr)
        s->ending_transports = new (std::nothrow) Ended;
    Ended *ending = endingOf(s);
    return ending != nullptr && pushBack(*ending, t);
}

// Whether t was noted, now no longer.
bool takeEnding(StreamData *s, VEQDTrans_Transport *t) {
    Ended *ending = endingOf(s);
    if (ending == nullptr)
        return false;
    auto found = std::find(ending->begin(), ending->end(), t);
    if (found == ending->end())
        return false;
    ending->erase(found);
    return true;
}

void closeConnection(VEQDTrans_Transport *t) {
    if (t == nullptr)
        return;
    ScratchEnv scratch;
    t->shutdown(&scratch.ev);
    t->veqFree();
}

// The last holder that finds ended connections closes them; the mutex is
// taken only then.
void letGo(StreamData *s) {
    if (__atomic_sub_fetch(&s->transport_users, 1, __ATOMIC_SEQ_CST) != 0 || endedOf(s) == nullptr)
        return;
    Ended gone;
    ScratchEnv scratch;
    if (!CALLS_LOCK(&scratch.ev, s->stream_mutex))
        return;
    if (holders(s) == 0)
        gone = takeEnded(s);
    CALLS_UNLOCK(s->stream_mutex);
    for (VEQDTrans_Transport *t : gone)
        closeConnection(t);
}

// A new connection to the server of the profile the call was bound
// through, outside the stream's mutex; NULL with the error in ev. The
// call holds a copy of the binder's profile record: a body parsed here is
// parsed into a copy of its own and freed with it.
VEQDTrans_Transport *connectAgain(Stream *self, Environment *ev, CallRI *call) {
    auto *factory = reinterpret_cast<Factory *>(self->get_call_factory(ev));
    auto *bound = static_cast<TaggedProfile *>(call->_get_call_stream_profile(ev));
    if (factory == nullptr || bound == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return nullptr;
    }
    TaggedProfile parsed = *bound;
    bool parsedHere = parsed.body == nullptr;
    auto *body = static_cast<ProfileBody *>(factory->demarshal_profile(ev, &parsed));
    VEQDTrans_TransportFactory *transports = failed(ev) ? nullptr : factory->get_transport_factory(ev);
    VEQDTrans_Transport *t = nullptr;
    if (body != nullptr && transports != nullptr) {
        VEQDTrans_TransportAddress remote{body->host, body->port};
        t = transports->create(ev, &remote, receiverOf(self));
    } else if (!failed(ev)) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
    }
    if (parsedHere)
        giopFreeProfileBody(parsed.body);
    if (t != nullptr && !failed(ev))
        t->connect(ev, receiverOf(self));
    if (failed(ev)) {
        release(t);
        return nullptr;
    }
    return t;
}

// Whether the stream has neither a connection nor a mark that it broke.
bool unconnected(Stream *self, StreamData *s, Environment *ev) {
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return false;
    bool none = s->transport == nullptr && !loadShared(&riOf(self)->is_broken);
    CALLS_UNLOCK(s->stream_mutex);
    return none;
}

// Makes t the stream's connection unless the stream broke meanwhile; the
// stream's session with the server begins again on it. Answers whether t
// was taken.
bool install(StreamData *s, Environment *ev, Stream *self, VEQDTrans_Transport *t) {
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return false;
    bool taken = s->transport == nullptr && !loadShared(&riOf(self)->is_broken);
    unsigned long session = VEQSEC_SESSION_NEW;
    if (taken) {
        s->transport = t;
        // A stream that carries no session keeps its word untouched.
        if (s->sec_session_id != VEQSEC_SESSION_NEW) {
            session = s->sec_session_id;
            s->sec_session_id = VEQSEC_SESSION_NEW;
        }
    }
    CALLS_UNLOCK(s->stream_mutex);
    if (session != VEQSEC_SESSION_NEW)
        free_session_info(session);
    return taken;
}

// Connects the stream again, one thread at a time, so that the threads
// that found it without a connection share one new connection. False,
// with the stream broken, when the connect fails.
bool reconnect(Stream *self, Environment *ev, CallRI *call) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    if (!CALLS_LOCK(ev, s->connect_mutex))
        return false;
    bool ok = true;
    if (unconnected(self, s, ev)) {
        VEQDTrans_Transport *t = connectAgain(self, ev, call);
        ok = t != nullptr;
        if (ok && !install(s, ev, self, t))
            release(t);
    }
    CALLS_UNLOCK(s->connect_mutex);
    if (!ok) {
        ScratchEnv scratch;
        self->broken_connection(&scratch.ev);
    }
    return ok;
}

// Fails the call as a broken connection does, with the completion given.
void failCall(CallRI *call, unsigned long completed) {
    ScratchEnv scratch;
    auto *clientEv = static_cast<Environment *>(call->_get_client_environment(&scratch.ev));
    if (clientEv != nullptr && !failed(clientEv))
        dcomm::raise(clientEv, "COMM_FAILURE", kBroken, VEQ_SourceUnit, __LINE__, completed);
    call->terminate_call(&scratch.ev);
}

// Fails the call that could not be sent.
void notSent(CallRI *call, Environment *ev) {
    failCall(call, VEQD_COMPLETED_NO);
    veqExceptionFree(ev);
    DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
}

// The ids of the Requests that the lost connection t never began to send:
// its transport may hold requests written behind another thread's send,
// whose writers were told they went. None reached the server.
std::vector<unsigned long> unsentRequests(VEQDTrans_Transport *t) {
    std::vector<unsigned long> ids;
    dcomm::forEachUnsent(
        t,
        [](void *context, const octet *message, unsigned long size) {
            unsigned long id = 0;
            if (giopRequestIdOf(message, size, &id))
                pushBack(*static_cast<std::vector<unsigned long> *>(context), id);
        },
        &ids);
    return ids;
}

bool neverSent(VEQDTrans_Transport *t, unsigned long id) {
    std::vector<unsigned long> ids = unsentRequests(t);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// How a connection ends: by the server's CloseConnection; by its end alone,
// which fails the calls whose requests may have reached the server; or, as
// a writer finds its end before the event loop has read what came before
// it, only while no such call waits (what the loop reads then decides for
// the calls that do, as it may be handing on their replies still when the
// socket shows a CloseConnection next). Calls that are not failed are
// woken unfinished, to go once more.
enum class End { InOrder, Lost, IfIdle };

// Ends the stream's connection t as endConnection tells; false when t is
// not the stream's connection (any more) or is left to the event loop. A
// connection lost under calls fails those whose requests may have reached
// the server, but not one still being written: its writer finishes it.
bool endAs(Stream *self, Environment *ev, VEQDTrans_Transport *t, End how) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return false;
    if (t == nullptr || s->transport != t || (how == End::IfIdle && anyAnswerAwaited(self, s))) {
        // A connection that a writer let go ends here, told by the loop.
        Ended closing = t != nullptr && how != End::IfIdle && takeEnding(s, t) ? retire(s, t) : Ended{};
        CALLS_UNLOCK(s->stream_mutex);
        for (VEQDTrans_Transport *gone : closing)
            closeConnection(gone);
        return false;
    }
    s->transport = nullptr;
    if (how == End::Lost)
        for (unsigned long id : unsentRequests(t))
            markUnsent(s, id);
    for (CallRI *call : takeWaitingCalls(self)) {
        ScratchEnv scratch;
        unsigned long id = correlationOf(call, &scratch.ev);
        if (how == End::Lost && marked(&RequestMarks::writing, s, id) &&
            mark(&RequestMarks::lostWhileWritten, s, id))
            continue;
        if (how == End::Lost && !isUnsent(s, id))
            failCall(call, VEQD_COMPLETED_MAYBE);
        else if (VEQDWaitpoint *waitpoint = call->_get_condition_variable(&scratch.ev))
            waitpoint->Raise(&scratch.ev);
    }
    forgetUnsent(s);
    // A writer's end leaves the connection to the loop; one that cannot be
    // noted is retired at once, as before.
    Ended closing = how == End::IfIdle && noteEnding(s, t) ? Ended{} : retire(s, t);
    CALLS_UNLOCK(s->stream_mutex);
    for (VEQDTrans_Transport *gone : closing)
        closeConnection(gone);
    return true;
}

// The completion status of the failure in ev.
unsigned long completionOf(Environment *ev) {
    auto *value = ev->_major == SYSTEM_EXCEPTION ? static_cast<veqdStExcep *>(veqExceptionValue(ev)) : nullptr;
    return value != nullptr ? value->completed : VEQD_COMPLETED_MAYBE;
}

bool connectionFailed(Environment *ev) {
    return ev->_major == SYSTEM_EXCEPTION && std::strcmp(veqExceptionId(ev), "::StExcep::COMM_FAILURE") == 0;
}

// The write of the call's request (id) found its connection t dead. A
// request none of whose bytes left, or that a CloseConnection which came
// first cut off, stays in the table to go once more as the connection
// ends (its failure in ev is dropped); any other is finished with its
// failure. The connection ends now unless a call waits for an answer that
// the event loop may still read.
void connectionDied(Stream *self, Environment *ev, VEQDTrans_Transport *t, CallRI *call, unsigned long id) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    bool inOrder = dcomm::waitingOn(t) == GIOP_CLOSE_CONNECTION;
    bool kept = false;
    ScratchEnv scratch;
    if ((inOrder || completionOf(ev) == VEQD_COMPLETED_NO) && CALLS_LOCK(&scratch.ev, s->stream_mutex)) {
        auto *table = remoteCallsOf(self);
        bool entered = table != nullptr && RemoteCallTable_at(table, id) == call;
        // The connection's end may have come first and woken the call to go
        // once more (it fails those it takes for lost).
        kept = entered ? s->transport == t && markUnsent(s, id) : table != nullptr && awaitsReply(call);
        CALLS_UNLOCK(s->stream_mutex);
    }
    if (kept)
        veqExceptionFree(ev);
    else
        call->terminate_call(&scratch.ev);
    endAs(self, &scratch.ev, t, End::IfIdle);
}

// The call's connection t was lost while its request (id) was being
// written: the call left the table then, and is finished here. A request
// none of whose bytes left goes once more (its wait finds it woken
// unfinished), also one written behind another thread's send that never
// went; any other may have reached the server.
void finishLost(VEQDTrans_Transport *t, CallRI *call, unsigned long id, Environment *ev) {
    ScratchEnv scratch;
    bool unsent = !failed(ev) && neverSent(t, id);
    if (!failed(ev) && !unsent) {
        failCall(call, VEQD_COMPLETED_MAYBE);
    } else if (unsent || (connectionFailed(ev) && completionOf(ev) == VEQD_COMPLETED_NO)) {
        veqExceptionFree(ev);
        if (VEQDWaitpoint *waitpoint = call->_get_condition_variable(&scratch.ev))
            waitpoint->Raise(&scratch.ev);
    } else {
        call->terminate_call(&scratch.ev);
    }
}

// A client's hold of its stream's session: taken before the session word
// is looked at, and kept by a thread whose request opens the session until
// that request has gone out, so that no request of the session leaves
// before its opening; any other thread lets it go once its principal is
// made. A stream made without the mutex holds nothing.
class SessionHold {
  public:
    SessionHold() = default;
    SessionHold(const SessionHold &) = delete;
    SessionHold &operator=(const SessionHold &) = delete;
    ~SessionHold() { release(); }

    // False with the error in ev when the mutex fails.
    bool take(StreamData *s, Environment *ev) {
        if (s->session_mutex == 0 || !CALLS_LOCK(ev, s->session_mutex))
            return s->session_mutex == 0;
        mutex_ = s->session_mutex;
        return true;
    }
    void release() {
        if (mutex_ != 0)
            CALLS_UNLOCK(mutex_);
        mutex_ = 0;
    }

  private:
    veqMutexSem mutex_ = 0;
};

// The principal octets of a request on an authenticated stream (the short
// data of the special case when special); answers the session word they
// belong to, kSessionFailed when the request may not go out; *opened when
// this request opens the session (its word became a client context, and
// the request carries what makes the session known to the server). The
// word is shared by the stream's callers and by install, but is not held
// over the authentication, which may ask the security centre: callers
// hold the session (SessionHold), so only a new connection, which begins
// the session again, changes it meanwhile; then what was made here is let
// go and the request is authenticated again on the word as install left
// it.
unsigned long authenticate(StreamData *s, Environment *ev, bool special, _IDL_SEQUENCE_octet *principal,
                           bool *opened) {
    *opened = false;
    if (special) {
        unsigned long session = sessionWord(s, ev);
        if (!failed(ev))
            veqsec_get_authn_stream(ev, VEQSEC_STATE_SPECIAL, principal);
        return session;
    }
    constexpr int kRounds = 4;
    for (int round = 1;; ++round) {
        unsigned long before = sessionWord(s, ev);
        if (failed(ev))
            return kSessionFailed;
        unsigned long session = before;
        *principal = ravo_authenticate(&session, s->impl_id, ev);
        if (session == before)
            return session;
        if (replaceSessionWord(s, before, session)) {
            *opened = session > VEQSEC_CLIENT_CONTEXT_BASE;
            return session;
        }
        free_session_info(session);
        giopFreeOctets(principal);
        if (failed(ev) || round == kRounds)
            return kSessionFailed;
    }
}

// Enters the call in the remote-call table for its request on the stream's
// connection t, unless t ended or the stream broke; under the stream's
// mutex.
bool enter(Stream *self, StreamData *s, VEQDTrans_Transport *t, CallRI *call, unsigned long id,
           unsigned long now) {
    if (s->transport != t || loadShared(&riOf(self)->is_broken))
        return false;
    RemoteCallTable_at_put(tableOf(riOf(self)->remote_call_table), id, call);
    // Without memory for the mark a lost connection fails the call at once.
    mark(&RequestMarks::writing, s, id);
    s->last_request_time = now;
    return true;
}

// The connection on which the call's request goes out, held, with the
// call entered in the remote-call table under id; NULL with the call
// failed when there is none. On a connection that has been quiet, what
// the server sent meanwhile is looked at first: a connection it ended is
// let go (see End) and the stream connects again, once; a stream that
// cannot breaks. Threads sharing a server that ends each connection after
// an answer may find the connection they made ended by the time they come
// to it: a round in which the stream read a reply does not count.
VEQDTrans_Transport *connectionFor(Stream *self, Environment *ev, CallRI *call, unsigned long id) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    unsigned long now = requestClock();
    bool connected = false;
    unsigned long answered = repliesRead(self);
    for (int round = 0; round < 4; ++round) {
        if (round > 0 && repliesRead(self) != answered) {
            answered = repliesRead(self);
            --round;
        }
        if (!CALLS_LOCK(ev, s->stream_mutex))
            return nullptr;
        bool broken = loadShared(&riOf(self)->is_broken) || riOf(self)->remote_call_table == nullptr;
        VEQDTrans_Transport *t = broken ? nullptr : holdConnection(s);
        bool quiet = !connected && now - s->last_request_time >= kQuietMicros;
        bool entered = t != nullptr && !quiet && enter(self, s, t, call, id, now);
        CALLS_UNLOCK(s->stream_mutex);
        if (entered)
            return t;
        if (broken)
            break;
        if (t == nullptr) {
            if (!reconnect(self, ev, call))
                break;
            connected = true;
            continue;
        }
        octet waiting = dcomm::waitingOn(t);
        ScratchEnv scratch;
        if (waiting != 0 && waiting != GIOP_REPLY && endAs(self, &scratch.ev, t, End::IfIdle)) {
            letGo(s);
            continue;
        }
        if (CALLS_LOCK(ev, s->stream_mutex)) {
            entered = enter(self, s, t, call, id, now);
            CALLS_UNLOCK(s->stream_mutex);
        }
        if (entered)
            return t;
        letGo(s);
    }
    notSent(call, ev);
    return nullptr;
}

// Whether the server ended the call's connection in order while the
// request was being written: the call, waiting still, has been taken out
// of the table to go once more.
bool cutOffMeanwhile(Stream *self, CallRI *call, unsigned long id) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    ScratchEnv scratch;
    if (!CALLS_LOCK(&scratch.ev, s->stream_mutex))
        return false;
    auto *table = remoteCallsOf(self);
    bool cutOff = table != nullptr && RemoteCallTable_at(table, id) != call && awaitsReply(call);
    CALLS_UNLOCK(s->stream_mutex);
    return cutOff;
}

// Whether the stream is of the library's GIOP call-stream class itself.
bool ownStreamClass(Stream *self) {
    return dcomm::isExactly(self, VEQDCallStrmIIOP_CallStreamIIOPCClassData.parentMtab);
}

// Whether the call's target is an object reference. Each thread keeps the
// answer for the class it asked last (an object's first word is its
// class's method table): a client calls one class's objects again and
// again.
bool isReference(VEQObject *target) {
    struct Asked {
        const void *mtab;
        bool is;
    };
    static thread_local Asked last __attribute__((tls_model("initial-exec"))) = {nullptr, false};
    if (target == nullptr || _VEQDObject == nullptr)
        return false;
    const void *mtab = *reinterpret_cast<void *const *>(target);
    if (mtab != last.mtab)
        last = {mtab, target->veqIsA(_VEQDObject) != FALSE};
    return last.is;
}

// The principal that an unauthenticated stream's requests carry: the same
// bytes for every request, so they are asked of the security library once
// and lent to each header. Empty while they could not be had.
const _IDL_SEQUENCE_octet &unauthenticatedPrincipal() {
    static const _IDL_SEQUENCE_octet made = [] {
        ScratchEnv scratch;
        _IDL_SEQUENCE_octet octets{};
        veqsec_get_authn_stream(&scratch.ev, VEQSEC_STATE_UNAUTHENTICATED, &octets);
        if (failed(&scratch.ev))
            giopFreeOctets(&octets);
        return octets;
    }();
    return made;
}

} // namespace

unsigned long requestClock() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

boolean endConnection(Stream *self, Environment *ev, VEQDTrans_Transport *t, bool inOrder) {
    endAs(self, ev, t, inOrder ? End::InOrder : End::Lost);
    return FALSE;
}

bool wasCutOff(CallRI *call, Environment *ev) {
    return !failed(ev) && awaitsReply(call);
}

void sendAgain(Stream *self, Environment *ev, CallRI *call) {
    ScratchEnv scratch;
    if (VEQDWaitpoint *waitpoint = call->_get_condition_variable(&scratch.ev))
        waitpoint->Reset(&scratch.ev);
    sendRequest(self, ev, call);
}

void failCutOff(Environment *ev, CallRI *call) {
    notSent(call, ev);
}

unsigned long repliesRead(Stream *self) {
    return __atomic_load_n(&VEQDCallStrmIIOP_CallStreamIIOPGetData(self)->replies_read, __ATOMIC_ACQUIRE);
}

void freeEndedConnections(StreamData *s) {
    for (VEQDTrans_Transport *t : takeEnded(s))
        closeConnection(t);
    if (Ended *ending = endingOf(s)) {
        for (VEQDTrans_Transport *t : *ending)
            closeConnection(t);
        delete ending;
        s->ending_transports = nullptr;
    }
}

void forgetRequestMarks(StreamData *s) {
    delete marksOf(s);
    s->request_marks = nullptr;
}

void handleReply(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    dcomm::Framed message(t);
    message.beginRead(ev, GIOP_REPLY);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    if (loadShared(&s->call_stream_kind) != kClientToServer) {
        shutdownQuietly(t, true);
        return;
    }
    GiopReplyHeader h{};
    if (!giopReadReplyHeader(t, message.buffer(true), ev, &h)) {
        shutdownQuietly(t, true);
        return;
    }
    bool answered = false;
    // The caller is woken once the stream's mutex is let go, which it
    // wants at once to let the call go.
    calls::LaterWake wake;
    if (CALLS_LOCK(ev, s->stream_mutex)) {
        // The call leaves the table with its answer, reads its body and
        // wakes its caller; the contexts are the call's from here on. A
        // oneway call expects none: it stays in the table, and the answer
        // is refused.
        auto *table = remoteCallsOf(self);
        auto *call =
            table != nullptr ? static_cast<CallRI *>(RemoteCallTable_remove_key(table, h.request_id)) : nullptr;
        ScratchEnv scratch;
        if (call != nullptr && (flagsOf(call, &scratch.ev) & VEQD_CALL_NO_RESPONSE) != 0) {
            RemoteCallTable_at_put(table, h.request_id, call);
            call = nullptr;
        }
        if (call != nullptr) {
            call->get_response(ev, t, &h.service_context, h.reply_status + 1);
            h.service_context = {0, 0, nullptr};
            answered = !failed(ev);
            if (answered)
                __atomic_add_fetch(&s->replies_read, 1, __ATOMIC_RELEASE);
        }
        CALLS_UNLOCK(s->stream_mutex);
    }
    wake.now();
    giopFreeServiceContexts(&h.service_context);
    if (!answered) {
        // A reply nobody waits for: the connection can no longer be
        // trusted to pair replies with calls.
        shutdownQuietly(t, true);
        return;
    }
    message.endRead(ev);
}

// The locate call waiting under requestId, taken out of the table (the
// answer's handler owns waking it from here on), or NULL.
LocateCall *takeLocateCall(StreamData *s, Environment *ev, unsigned long requestId) {
    LocateCall *call = nullptr;
    if (CALLS_LOCK(ev, s->stream_mutex)) {
        if (s->locate_call_table != nullptr)
            call = static_cast<LocateCall *>(RemoteCallTable_remove_key(tableOf(s->locate_call_table), requestId));
        CALLS_UNLOCK(s->stream_mutex);
    }
    return call;
}

void handleLocateReply(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    t->begin_read(ev, GIOP_LOCATE_REPLY);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    unsigned long requestId = t->read_unsigned_long(ev);
    if (failed(ev) || loadShared(&s->call_stream_kind) != kClientToAgent) {
        shutdownQuietly(t, true);
        return;
    }
    LocateCall *call = takeLocateCall(s, ev, requestId);
    if (call == nullptr) {
        shutdownQuietly(t, true);
        return;
    }
    unsigned long status = t->read_unsigned_long(ev);
    if (!failed(ev) && status > GIOP_OBJECT_FORWARD)
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
    if (!failed(ev) && status == GIOP_OBJECT_FORWARD) {
        auto *ior = static_cast<IOR *>(call->get_locate_objref(ev));
        IOR read{};
        if (giopReadIOR(t, ev, &read, GIOP_MAX_FORWARD_PROFILES)) {
            auto *factory = self->get_call_factory(ev);
            for (unsigned long i = 0; !failed(ev) && factory != nullptr && i < read.profiles._length; ++i)
                factory->demarshal_profile(ev, &read.profiles._buffer[i]);
            if (ior != nullptr && !failed(ev)) {
                giopFreeIOR(ior);
                *ior = read;
            } else {
                giopFreeIOR(&read);
            }
        }
    }
    if (failed(ev)) {
        // The waiter learns why, and is woken now: the call has left the
        // table that a lost connection would wake it through.
        passException(call, ev);
        ScratchEnv scratch;
        call->Raise(&scratch.ev);
        shutdownQuietly(t, true);
        return;
    }
    call->set_locate_status(ev, status + 1);
    t->end_read(ev);
    call->Raise(ev);
}

void sendRequest(Stream *self, Environment *ev, Call *base) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    auto *call = static_cast<CallRI *>(base);
    if (s->call_stream_kind != kClientToServer) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    // The table is made once; the library's own stream class finds it made
    // without asking its method.
    if (!ownStreamClass(self) || loadShared(&riOf(self)->remote_call_table) == nullptr) {
        self->get_remote_call_table(ev);
        if (failed(ev))
            return;
    }
    unsigned long id = correlationOf(call, ev);
    VEQDTrans_Transport *t = connectionFor(self, ev, call, id);
    if (t == nullptr)
        return;

    GiopRequestHeader h{};
    auto *contexts = static_cast<ServiceContextList *>(call->_get_service_contexts(ev));
    if (contexts != nullptr)
        h.service_context = *contexts;
    h.request_id = id;
    // The call's target, method and flags in one ask, or in place.
    VEQObject *target = nullptr;
    veqId method = nullptr;
    unsigned long flags = 0;
    if (ownCallClass(call)) {
        const VEQDMarshal_RemoteCallData *fields = VEQDMarshal_RemoteCallGetData(call);
        target = fields->obj_ref;
        method = fields->method_info;
        flags = fields->flags;
    } else {
        void *result = nullptr;
        void *args = nullptr;
        call->get_params(ev, &target, &method, &result, &args, &flags);
    }
    h.response_expected = (flags & VEQD_CALL_NO_RESPONSE) == 0 ? TRUE : FALSE;
    auto *reference = isReference(target) ? static_cast<VEQDObject *>(target) : nullptr;
    if (reference != nullptr)
        h.object_key = reference->get_object_key(ev);
    if (!failed(ev) && (h.object_key._buffer == nullptr || h.object_key._length == 0)) {
        VEQDCallStrm_CallStreamFactory *factory = self->get_call_factory(ev);
        if (factory == nullptr) {
            DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        } else {
            factory->get_id(ev, call->_get_call_stream_profile(ev), &h.object_key);
            if (!failed(ev) && reference != nullptr)
                reference->set_object_key(ev, &h.object_key);
        }
    }
    h.operation = method != nullptr ? veqStringFromId(method) : nullptr;
    // The principal comes before anything is written: a call that may not
    // go out leaves nothing on the connection.
    bool lentPrincipal = false;
    SessionHold sessionHold;
    unsigned long opening = VEQSEC_SESSION_NEW;
    if (!failed(ev)) {
        unsigned long session = VEQSEC_SESSION_NEW;
        if (!s->authenticated) {
            const _IDL_SEQUENCE_octet &unauthenticated = unauthenticatedPrincipal();
            lentPrincipal = unauthenticated._buffer != nullptr;
            if (lentPrincipal)
                h.requesting_principal = unauthenticated;
            else
                veqsec_get_authn_stream(ev, VEQSEC_STATE_UNAUTHENTICATED, &h.requesting_principal);
        } else {
            char *repositoryId = reference != nullptr ? reference->repository_id(ev) : nullptr;
            bool special = repositoryId != nullptr && std::strstr(repositoryId, ":FileXNaming/FileENC:") != nullptr &&
                           h.operation != nullptr && std::strcmp(h.operation, "resolvex") == 0;
            bool opened = false;
            if (special || sessionHold.take(s, ev))
                session = authenticate(s, ev, special, &h.requesting_principal, &opened);
            if (opened)
                opening = session;
            else
                sessionHold.release();
        }
        if (failed(ev) || session == kSessionFailed) {
            if (!lentPrincipal)
                giopFreeOctets(&h.requesting_principal);
            veqExceptionFree(ev);
            DCOMM_RAISE(ev, "NO_PERMISSION", kNoAuthentication);
        }
    }
    bool writing = false;
    bool ended = false;
    dcomm::Framed message(t);
    if (!failed(ev)) {
        message.beginWrite(ev, GIOP_REQUEST);
        writing = !failed(ev);
    }
    if (writing && giopWriteRequestHeader(t, message.buffer(false), ev, &h)) {
        call->send_request(ev, t);
        // end_write ends the write even when it fails: another end would
        // end the write of the thread that holds the connection next.
        if (!failed(ev)) {
            message.endWrite(ev);
            writing = false;
            ended = true;
        }
    }
    if (!lentPrincipal)
        giopFreeOctets(&h.requesting_principal);
    if (writing)
        discardWrite(t);
    // An opening that never went out leaves the session to the next
    // request; otherwise the opening is out and the session's other
    // requests may follow.
    if (opening != VEQSEC_SESSION_NEW && !ended && replaceSessionWord(s, opening, VEQSEC_SESSION_NEW))
        free_session_info(opening);
    sessionHold.release();
    if (doneWriting(s, id)) {
        finishLost(t, call, id, ev);
    } else if (failed(ev)) {
        if (cutOffMeanwhile(self, call, id)) {
            // Its connection ended in order under it: the wait that follows
            // finds it woken and sends it once more.
            veqExceptionFree(ev);
        } else if (connectionFailed(ev)) {
            connectionDied(self, ev, t, call, id);
        } else {
            // The call went nowhere: it is finished, so freeing it takes it
            // back.
            ScratchEnv scratch;
            call->terminate_call(&scratch.ev);
        }
    }
    letGo(s);
}

void settleLocateCall(StreamData *s, Environment *ev, LocateCall *call, bool entered, unsigned long id,
                      Environment *answer) {
    ScratchEnv own;
    bool taken = false;
    if (entered && CALLS_LOCK(&own.ev, s->stream_mutex)) {
        taken = s->locate_call_table != nullptr &&
                RemoteCallTable_remove_key(tableOf(s->locate_call_table), id) == nullptr;
        CALLS_UNLOCK(s->stream_mutex);
    }
    if (taken)
        call->Wait(&own.ev);
    if (!failed(answer))
        return;
    if (failed(ev)) {
        veqExceptionFree(answer);
        return;
    }
    *ev = *answer;
    *answer = Environment{};
}

// The call's handlers report into an Environment of its own, not the
// caller's: the caller goes on using its own while the call is in the
// table, and the receiving thread may fail the call at any time then.
long locateObject(Stream *self, Environment *ev, void *profileArg, void *ior) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *table = tableOf(self->get_locate_call_table(ev));
    if (failed(ev))
        return 0;
    LocateCall *call = self->get_locate_call_object(ev);
    if (call == nullptr)
        return 0;
    ScratchEnv answer;
    call->set_locate_objref(ev, ior);
    call->set_locate_environment(ev, &answer.ev);
    unsigned long id = 0;
    bool entered = false;
    // The connection is held while the request is written, as a call's is:
    // one that ends meanwhile is closed by the last that holds it.
    VEQDTrans_Transport *t = nullptr;
    if (CALLS_LOCK(ev, s->stream_mutex)) {
        if (table == nullptr || loadShared(&riOf(self)->is_broken) || s->transport == nullptr) {
            DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
        } else {
            t = holdConnection(s);
            id = self->gen_request_id(ev);
            RemoteCallTable_at_put(table, id, call);
            entered = true;
        }
        CALLS_UNLOCK(s->stream_mutex);
    }
    GiopLocateRequest request{id, {0, 0, nullptr}};
    if (!failed(ev)) {
        if (profile != nullptr && profile->body != nullptr) {
            request.object_key = profile->body->object_key;
        } else if (profile != nullptr) {
            octet *key = nullptr;
            unsigned long length = 0;
            if (giopProfileKey(ev, &profile->profile_data, &key, &length))
                request.object_key = {length, length, key};
        }
    }
    if (!failed(ev)) {
        t->begin_write(ev, GIOP_LOCATE_REQUEST);
        if (!failed(ev))
            endOrDiscardWrite(t, ev, giopWriteLocateRequest(t, ev, &request));
    }
    if (t != nullptr)
        letGo(s);
    if (!failed(ev))
        call->Wait(ev);
    settleLocateCall(s, ev, call, entered, id, &answer.ev);
    long status = failed(ev) ? 0 : static_cast<long>(call->get_locate_status(ev));
    ScratchEnv own;
    call->set_locate_environment(&own.ev, nullptr);
    self->free_locate_call_object(&own.ev, &call);
    return status;
}

} // namespace iiop
