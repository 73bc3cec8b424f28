#include "src/base/heap.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vellumary {
namespace {

constexpr std::uint64_t mb = 1024 * 1024;

TEST(FreedHeapWatch, GivesTheHeapBackOnceTheLiveBytesFellFarBelowTheirHighestInOneFrameOrOverSeveral) {
    struct Frame {
        std::uint64_t live;
        std::uint64_t highest;  // within the frame
        bool given_back;
    };
    const Frame frames[] = {
        {10 * mb, 10 * mb, false},
        {8 * mb, 9 * mb, false},          // 2 MB let go
        {6 * mb + mb / 2, 8 * mb, false},  // 3.5 MB since the highest
        {5 * mb + mb / 2, 6 * mb, true},   // 4.5 MB over three frames
        {5 * mb + mb / 2, 5 * mb + mb / 2, false},
        {6 * mb, 10 * mb, true},  // a passing peak within one frame
        {7 * mb, 7 * mb, false},
    };
    FreedHeapWatch watch;
    int frame = 0;
    for (const Frame& f : frames) {
        EXPECT_EQ(watch.after_frame(f.live, f.highest), f.given_back) << "frame " << frame;
        ++frame;
    }
}

}  // namespace
}  // namespace vellumary
