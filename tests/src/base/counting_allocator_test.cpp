/*
 * Checks the byte counts, the cap and the alignment handling of the allocator behind the program's
 * new and delete. The counters and the cap are shared by the whole process, so the tests compare
 * with a reading taken at their start instead of with fixed totals. A cap set in a test must be
 * lifted again, which ScopedCap does on leaving the scope; the cases that end the process set
 * theirs in a child process.
 */
#include "src/base/counting_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vellumary {
namespace {

using Allocator = CountingAllocator;

// Lowers the cap for one test; the unit tests run with the program's unlimited cap otherwise.
class ScopedCap {
public:
    explicit ScopedCap(uint64_t cap) { Allocator::set_cap(cap); }
    // Goes back to no cap at all, not to the cap before, so an inner scope would also end the
    // limit of an outer one.
    ~ScopedCap() { Allocator::set_cap(Allocator::no_cap); }
    ScopedCap(const ScopedCap&) = delete;
    ScopedCap& operator=(const ScopedCap&) = delete;
};

// Mixes growing vectors, strings of 0 to 999 characters, map nodes, arrays and an over-aligned
// object. One block freed with another size than it was counted with would leave the final count
// off.
TEST(CountingAllocator, LiveBytesReturnToTheirStartAfterAWorkload) {
    const auto before = Allocator::live_bytes();
    {
        std::vector<std::string> texts;
        for (int i = 0; i < 1000; ++i) texts.push_back(std::string(static_cast<std::size_t>(i), 'x'));
        std::map<int, std::unique_ptr<int[]>> arrays;
        for (int i = 0; i < 100; ++i) arrays.emplace(i, std::make_unique<int[]>(static_cast<std::size_t>(i) + 1));
        struct alignas(64) Wide {
            char bytes[64];
        };
        auto wide = std::make_unique<Wide>();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 64, 0U);
        auto shared = std::make_shared<std::string>(5000, 'y');
        EXPECT_GT(Allocator::live_bytes(), before + 5000);
    }
    EXPECT_EQ(Allocator::live_bytes(), before);
}

// Other threads of earlier tests may allocate meanwhile, hence at least.
TEST(CountingAllocator, TheMostLiveAtOnceIsTakenAndCountedAgainFromWhatIsLiveThen) {
    constexpr std::size_t megabyte = std::size_t{1} << 20;
    (void)Allocator::take_highest_bytes();
    const auto live = Allocator::live_bytes();
    void* passing = Allocator::alloc(megabyte, 16);
    ASSERT_NE(passing, nullptr);
    Allocator::dealloc(passing);
    // The first take reports the peak, with the freed megabyte in it, and restarts the peak from
    // the bytes live at that moment. The second take therefore stays below it.
    EXPECT_GE(Allocator::take_highest_bytes(), live + megabyte) << "a block freed within the span still counts";
    EXPECT_LT(Allocator::take_highest_bytes(), live + megabyte);
}

TEST(CountingAllocator, CountsEveryBlockHandedOut) {
    const auto before = Allocator::allocations();
    void* block = Allocator::alloc(10, 8);
    void* zeroed = Allocator::alloc_zeroed(20, 64);
    EXPECT_GE(Allocator::allocations(), before + 2);
    Allocator::dealloc(block);
    Allocator::dealloc(zeroed);
}

TEST(CountingAllocator, CapIsReachedExactlyAndARefusalChangesNothing) {
    const auto live = Allocator::live_bytes();
    const ScopedCap cap(live + 1000);
    void* refused = Allocator::alloc(1001, 16);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(Allocator::live_bytes(), live);
    void* exact = Allocator::alloc(1000, 16);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(Allocator::live_bytes(), live + 1000);
    // Growth is refused above the cap; shrinking always works.
    EXPECT_EQ(Allocator::realloc(exact, 16, 1001), nullptr);
    EXPECT_EQ(Allocator::live_bytes(), live + 1000);
    // The cap is now 1000 bytes below what is live. Shrinking to 10 still leaves the count 10
    // above the cap, yet it must succeed, because it only gives memory back.
    Allocator::set_cap(live);
    void* shrunk = Allocator::realloc(exact, 16, 10);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(Allocator::live_bytes(), live + 10);
    Allocator::dealloc(shrunk);
    EXPECT_EQ(Allocator::live_bytes(), live);
}

// Adding such a size to the live count wraps round: with 1000 bytes live, SIZE_MAX - 8 more comes
// to 991. The request must still end in null and leave the count as it was.
TEST(CountingAllocator, OverflowingRequestPassesTheCapAndIsRefusedByTheHeap) {
    const auto live = Allocator::live_bytes();
    EXPECT_EQ(Allocator::alloc(SIZE_MAX - 8, 16), nullptr);
    EXPECT_EQ(Allocator::alloc(SIZE_MAX, 4096), nullptr);
    EXPECT_EQ(Allocator::live_bytes(), live);
}

TEST(CountingAllocator, OverAlignedBlocksCountOnlyTheRequestAndMoveOnResize) {
    const auto live = Allocator::live_bytes();
    auto* block = static_cast<unsigned char*>(Allocator::alloc(100, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0U);
    EXPECT_EQ(Allocator::live_bytes(), live + 100);
    for (int i = 0; i < 100; ++i) block[i] = static_cast<unsigned char>(i);
    // A resize has to keep the 4096 alignment and carry the first 100 bytes over. The count goes
    // from 100 to 9000, without the padding that the alignment costs.
    auto* grown = static_cast<unsigned char*>(Allocator::realloc(block, 4096, 9000));
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, block);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % 4096, 0U);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(grown[i], i);
    EXPECT_EQ(Allocator::live_bytes(), live + 9000);
    Allocator::dealloc(grown);
    EXPECT_EQ(Allocator::live_bytes(), live);

    auto* zeroed = static_cast<unsigned char*>(Allocator::alloc_zeroed(256, 16));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_TRUE(std::all_of(zeroed, zeroed + 256, [](unsigned char c) { return c == 0; }));
    Allocator::dealloc(zeroed);
    EXPECT_EQ(Allocator::live_bytes(), live);
}

TEST(CountingAllocator, AllocationPastTheCapEndsTheProcess) {
    EXPECT_DEATH(
        {
            Allocator::set_cap(Allocator::live_bytes() + 4096);
            auto* bytes = new char[1'000'000];
            bytes[0] = 1;
        },
        "^memory allocation of 1000000 bytes failed\n$");
    // The nothrow form gives null where plain new ends the process. The cap is lifted before exit,
    // since exit handlers may allocate too.
    EXPECT_EXIT(
        {
            Allocator::set_cap(Allocator::live_bytes());
            auto* nothing = new (std::nothrow) char[64];
            Allocator::set_cap(Allocator::no_cap);
            std::exit(nothing == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vellumary
