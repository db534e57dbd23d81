// Helpers shared by the communications' tests.
#include "support.h"

#include "veqd.h"

namespace dcommtest {

namespace {

std::string str(const char *text) {
    return text != nullptr ? text : "(null)";
}

struct WatchState {
    void *(*malloc)(size_t) = nullptr;
    void *(*calloc)(size_t, size_t) = nullptr;
    void *(*realloc)(void *, size_t) = nullptr;
    size_t refuseFrom = SIZE_MAX;
    std::vector<size_t> requests;
} watch;

bool allow(size_t size) {
    watch.requests.push_back(size);
    return size < watch.refuseFrom;
}

void *watchedMalloc(size_t size) {
    return allow(size) ? watch.malloc(size) : nullptr;
}
void *watchedCalloc(size_t count, size_t size) {
    return allow(count * size) ? watch.calloc(count, size) : nullptr;
}
void *watchedRealloc(void *block, size_t size) {
    return allow(size) ? watch.realloc(block, size) : nullptr;
}

} // namespace

::testing::AssertionResult raised(Environment *ev, const char *name, unsigned long minor) {
    std::string got = str(veqExceptionId(ev));
    exception_type major = ev->_major;
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
    long gotMinor = value != nullptr ? long(value->minor) : -1;
    long completed = value != nullptr ? long(value->completed) : -1;
    veqExceptionFree(ev);
    std::string want = std::string("::StExcep::") + name;
    if (major != SYSTEM_EXCEPTION || got != want)
        return ::testing::AssertionFailure() << "raised " << got << " (" << major << "), not " << want;
    if (gotMinor != long(minor) || completed != VEQD_COMPLETED_NO)
        return ::testing::AssertionFailure() << "value {" << gotMinor << ", " << completed << "}";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult clean(const Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "raised " << str(ev->exception._exception_name);
}

std::string printed(const std::function<void()> &call) {
    static std::string text;
    text.clear();
    veqPrintSink *saved = VEQPrintSink;
    VEQPrintSink = [](const char *bytes, size_t length) {
        text.append(bytes, length);
        return static_cast<int>(length);
    };
    call();
    VEQPrintSink = saved;
    return text;
}

MemoryWatch::MemoryWatch(size_t refuseFrom) {
    watch = WatchState{};
    watch.malloc = VEQMalloc;
    watch.calloc = VEQCalloc;
    watch.realloc = VEQRealloc;
    watch.refuseFrom = refuseFrom;
    VEQMalloc = watchedMalloc;
    VEQCalloc = watchedCalloc;
    VEQRealloc = watchedRealloc;
}

MemoryWatch::~MemoryWatch() {
    VEQMalloc = watch.malloc;
    VEQCalloc = watch.calloc;
    VEQRealloc = watch.realloc;
}

const std::vector<size_t> &MemoryWatch::requests() const {
    return watch.requests;
}

} // namespace dcommtest
