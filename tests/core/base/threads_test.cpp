#include "core/base/threads.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vellumary {
namespace {

TEST(Threads, RunsTheBodyUnderItsName) {
    std::string seen;
    auto thread = threads::spawn("vlm-test-name", [&] { seen = threads::current_name(); });
    thread.join();
    EXPECT_EQ(seen, "vlm-test-name");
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
