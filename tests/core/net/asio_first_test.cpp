// A unit that includes Asio before any standard header and without the precompiled header, as a
// benchmark or a new test may: its allocation scheme must be the one of every other unit.
#include <asio/detail/memory.hpp>

#include <gtest/gtest.h>

namespace vellumary::test {

// Defined in asio_frames_test.cpp, a unit that sees the standard headers first.
bool asio_uses_aligned_alloc_after_std_headers();

namespace {

#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
constexpr bool uses_aligned_alloc = true;
#else
constexpr bool uses_aligned_alloc = false;
#endif

TEST(AsioIncludeOrder, AUnitThatIncludesAsioFirstAllocatesAsTheOthersDo) {
    EXPECT_EQ(uses_aligned_alloc, asio_uses_aligned_alloc_after_std_headers());
}

}  // namespace
}  // namespace vellumary::test
