#include "src/base/heap.h"

#include <malloc.h>

#include <algorithm>

namespace vellumary {

void give_back_free_heap() noexcept { (void)malloc_trim(0); }

bool FreedHeapWatch::after_frame(std::uint64_t live, std::uint64_t highest) noexcept {
    highest_ = std::max({highest_, highest, live});
    if (highest_ < live + give_back_after) return false;
    give_back_free_heap();
    highest_ = live;
    return true;
}

// A fixed threshold also stops the allocator from raising it after each large block freed, which
// would put the next ones on the heap.
void keep_large_blocks_apart() noexcept { (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

}  // namespace vellumary
