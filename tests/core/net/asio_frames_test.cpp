// Asio's own blocks (coroutine frames among them) come from the global operator new, so the
// counting allocator sees them and frees them with its own header in place.
#include <asio/detail/memory.hpp>
#include <asio/detail/thread_info_base.hpp>
#include <gtest/gtest.h>

#include "src/base/counting_allocator.h"

namespace vellumary::test {

bool asio_uses_aligned_alloc_after_std_headers() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
    return true;
#else
    return false;
#endif
}

namespace {

TEST(AsioFrames, CoroutineFrameMemoryIsCounted) {
    constexpr std::size_t size = 1 << 20;
    const uint64_t before = CountingAllocator::live_bytes();
    // No thread context: the block is not recycled but taken and given back at once.
    void* frame = asio::detail::thread_info_base::allocate(asio::detail::thread_info_base::awaitable_frame_tag(),
                                                           nullptr, size);
    const uint64_t during = CountingAllocator::live_bytes();
    asio::detail::thread_info_base::deallocate(asio::detail::thread_info_base::awaitable_frame_tag(), nullptr, frame,
                                               size);
    EXPECT_GE(during, before + size);
}

}  // namespace
}  // namespace vellumary::test
