#include "core/base/threads.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <latch>
#include <stdexcept>
#include <vector>

namespace vellumary {
namespace {

TEST(Threads, RunsTheBodyUnderItsName) {
    std::string seen;
    auto thread = threads::spawn("vlm-test-name", [&] { seen = threads::current_name(); });
    thread.join();
    EXPECT_EQ(seen, "vlm-test-name");
}

// Holds the calling thread (and the threads it starts) to the processor it runs on.
class OnOneProcessor {
public:
    OnOneProcessor() {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        held_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;
    [[nodiscard]] bool held() const { return held_; }

private:
    cpu_set_t before_{};
    bool held_ = false;
};

// On one processor a new thread runs only when its starter lets it, so a name that the thread
// set only once it ran would be missing here every time.
TEST(Threads, TheThreadIsNamedWhenSpawnReturns) {
    OnOneProcessor one;
    ASSERT_TRUE(one.held());
    std::latch release(1);
    std::vector<std::thread> started;
    for (int i = 0; i < 10; ++i) {
        started.push_back(threads::spawn("vlm-named", [&] { release.wait(); }));
        char name[16] = {};
        pthread_getname_np(started.back().native_handle(), name, sizeof name);
        EXPECT_STREQ(name, "vlm-named") << "thread " << i;
    }
    release.count_down();
    for (auto& thread : started) thread.join();
}

TEST(Threads, LongNamesAreCutToWhatTheSystemKeeps) {
    std::string seen;
    auto thread = threads::spawn("a-very-long-thread-name", [&] { seen = threads::current_name(); });
    thread.join();
    EXPECT_EQ(seen, "a-very-long-thr");
}

TEST(Threads, AnEscapingExceptionReachesThePanicHandler) {
    std::string name, reason;
    auto thread = threads::spawn(
        "vlm-panics", [] { throw std::runtime_error("boom"); },
        [&](std::string_view thread_name, std::string_view why) {
            name = thread_name;
            reason = why;
        });
    thread.join();
    EXPECT_EQ(name, "vlm-panics");
    EXPECT_EQ(reason, "boom");

    auto silent = threads::spawn("vlm-silent", [] { throw 42; });
    silent.join();  // no handler: the thread ends quietly instead of terminating the process
}

}  // namespace
}  // namespace vellumary
