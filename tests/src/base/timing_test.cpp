/*
 * Checks which values of a variable turn timing on, and how a note writes the time since the
 * start.
 */
#include "src/base/timing.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

TEST(Timing, VariableTurnsItOnUnlessMissingOrZero) {
    struct Case {
        const char* value;
        bool enabled;
    };
    // Only a missing value and exactly "0" turn it off; an empty value counts as set.
    for (const auto c : {Case{nullptr, false}, Case{"0", false}, Case{"", true}, Case{"1", true}, Case{"00", true},
                         Case{" 0", true}}) {
        EXPECT_EQ(Timing::enabled_by(c.value), c.enabled) << (c.value ? c.value : "(unset)");
    }
}

TEST(Timing, NoteHoldsWholeMillisecondsSinceStart) {
    // Times are passed in, so nothing depends on the clock: 1999 µs is cut to 1 ms, and a time
    // before the start gives 0.
    const auto start = std::chrono::steady_clock::now();
    const Timing timing{start, true};
    EXPECT_EQ(timing.note("main", start), "0 ms: main");
    EXPECT_EQ(timing.note("log", start + 1999us), "1 ms: log");
    EXPECT_EQ(timing.note("first frame", start + 90s), "90000 ms: first frame");
    EXPECT_EQ(timing.note("early", start - 5ms), "0 ms: early");
}

}  // namespace
}  // namespace vellumary
