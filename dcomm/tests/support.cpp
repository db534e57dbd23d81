// Helpers shared by the communications' tests.
#include "support.h"

#include "veqd.h"

namespace dcommtest {

namespace {

// A null C string becomes "(null)", so failure messages never build a std::string from null.
std::string str(const char *text) {
    return text != nullptr ? text : "(null)";
}

} // namespace

::testing::AssertionResult raised(Environment *ev, const char *name, unsigned long minor) {
    // The id, major, minor and completion are all read before veqExceptionFree, which drops the
    // value. ev is therefore cleared on every path, pass or fail. With no value, minor and
    // completion become -1 and never match.
    std::string got = str(veqExceptionId(ev));
    exception_type major = ev->_major;
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
    long gotMinor = value != nullptr ? long(value->minor) : -1;
    long completed = value != nullptr ? long(value->completed) : -1;
    veqExceptionFree(ev);
    // For example, the name "MARSHAL" wants the id "::StExcep::MARSHAL".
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
    // The sink lambda captures nothing so it can convert to the sink's function pointer. That is
    // why it appends to the static text, which is cleared on each call. The previous sink is put
    // back afterwards.
    VEQPrintSink = [](const char *bytes, size_t length) {
        text.append(bytes, length);
        return static_cast<int>(length);
    };
    call();
    VEQPrintSink = saved;
    return text;
}

} // namespace dcommtest
