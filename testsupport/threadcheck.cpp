// Fails a test that starts a thread outside a threaded suite, one whose name
// ends in VEQ_THREADED_MARK: the build runs only those under ThreadSanitizer,
// so a thread started elsewhere would never be checked there.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <new>
#include <string_view>

namespace {

// The threads started by the program and by the children it forks (a peer,
// a death test), which run its code too; on a shared page, so that a
// child's count reaches the test that forked it.
std::atomic<unsigned long> &threadsStarted() {
    static auto *started = [] {
        void *page = mmap(nullptr, sizeof(std::atomic<unsigned long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return page == MAP_FAILED ? new std::atomic<unsigned long>{0} : new (page) std::atomic<unsigned long>{0};
    }();
    return *started;
}

using CreateThread = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

// The definition this one stands in front of: the sanitizer's (its run time
// is a shared library in every build of ours), else the C library's.
CreateThread nextCreateThread() {
    static const auto next = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

// A typed suite's instances are named Suite/0, Suite/1, ...; a
// parameterised one's Prefix/Suite.
bool threadedSuite(std::string_view suite) {
    size_t slash = suite.rfind('/');
    if (slash != std::string_view::npos && suite.find_first_not_of("0123456789", slash + 1) == std::string_view::npos)
        suite = suite.substr(0, slash);
    return suite.ends_with(VEQ_THREADED_MARK);
}

// Threads are counted from the end of one test (or suite) to the end of
// the next, so those a suite's set-up starts count for its first test.
class ThreadCheck : public testing::EmptyTestEventListener {
  public:
    void OnTestProgramStart(const testing::UnitTest &) override { unclaimed(); }
    void OnTestEnd(const testing::TestInfo &test) override { claim(test.test_suite_name()); }
    void OnTestSuiteEnd(const testing::TestSuite &suite) override { claim(suite.name()); }

  private:
    unsigned long seen_ = 0;

    unsigned long unclaimed() {
        unsigned long now = threadsStarted().load();
        unsigned long started = now - seen_;
        seen_ = now;
        return started;
    }

    void claim(const char *suite) {
        unsigned long started = unclaimed();
        if (started == 0 || threadedSuite(suite))
            return;
        ADD_FAILURE() << "started " << started << " thread(s) in suite " << suite
                      << ", whose name does not end in \"" VEQ_THREADED_MARK "\": only such suites run under"
                      << " ThreadSanitizer (CTest label threads)";
    }
};

[[maybe_unused]] const bool gRegistered = [] {
    threadsStarted();
    testing::UnitTest::GetInstance()->listeners().Append(new ThreadCheck);
    return true;
}();

} // namespace

// Every thread of the process starts here: the program's own, the
// libraries' it links or loads, the C++ library's.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                              void *argument) noexcept {
    threadsStarted().fetch_add(1);
    return nextCreateThread()(thread, attributes, start, argument);
}
