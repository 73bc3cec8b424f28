/*
 * Wraps malloc with a count of live bytes and a cap on them. An allocation first reserves its size
 * in the count, then goes to the heap, and gives the reservation back if the heap fails. A header
 * in front of each block keeps malloc's own pointer and the requested size, so freeing and
 * resizing need only the block's address. The counters are atomics shared by all threads.
 */
#include "src/base/counting_allocator.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vellumary {

namespace {

// Sums the requested sizes, without headers or alignment slack. It can briefly include a
// reservation that is about to be refused.
std::atomic<uint64_t> live{0};
// The most that was live since the last time it was taken.
std::atomic<uint64_t> highest{0};
// Blocks handed out so far, for the benchmarks' "allocates nothing" figures.
std::atomic<uint64_t> handed_out{0};
// Written once by the single-threaded child before its work; a plain load suffices.
std::atomic<uint64_t> cap{CountingAllocator::no_cap};

// Every block is preceded by this record: the malloc block it lies in and the requested size.
struct BlockHeader {
    void* heap_block;
    std::size_t size;
};
// With a header of exactly 16 bytes, the block right after it keeps malloc's 16-byte alignment.
static_assert(sizeof(BlockHeader) == CountingAllocator::heap_alignment);

BlockHeader& header_of(void* block) { return *(static_cast<BlockHeader*>(block) - 1); }

// Adds first and checks afterwards, so two threads cannot both claim the same last room under the
// cap. With a cap of 100 and 90 live, asking for 20 makes 110, is refused, and the count returns
// to 90.
bool reserve(uint64_t amount) {
    const uint64_t limit = cap.load(std::memory_order_relaxed);
    const uint64_t previous = live.fetch_add(amount);
    // A sum that wraps counts as the largest value, so a set cap refuses it instead of seeing a
    // small total.
    const uint64_t total = previous + amount < previous ? UINT64_MAX : previous + amount;
    if (total <= limit) {
        uint64_t seen = highest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this total is stored or another
        // thread has stored one at least as high.
        while (total > seen && !highest.compare_exchange_weak(seen, total, std::memory_order_relaxed)) {
        }
        return true;
    }
    live.fetch_sub(amount);
    return false;
}

void release(uint64_t amount) { live.fetch_sub(amount); }

bool over_aligned(std::size_t align) { return align > CountingAllocator::heap_alignment; }

// A block of `size` bytes without any counting.
void* heap_alloc(std::size_t size, std::size_t align, bool zeroed) {
    const std::size_t slack = over_aligned(align) ? align : sizeof(BlockHeader);
    // Keeps size + slack from wrapping round to a tiny heap block.
    if (size > SIZE_MAX - slack) return nullptr;
    // calloc clears the ordinary blocks; over-aligned ones are cleared below, once their address
    // is known.
    void* heap_block = zeroed && !over_aligned(align) ? std::calloc(1, size + slack) : std::malloc(size + slack);
    if (heap_block == nullptr) return nullptr;
    // For an alignment of 64, an address 16 past a multiple of 64 puts the block 48 bytes in, and
    // an exact multiple puts it 64 in. The gap is never under 16, which leaves room for the
    // header, and never over the slack.
    const auto address = reinterpret_cast<std::uintptr_t>(heap_block);
    // Over-aligned: the first aligned address strictly inside, 16 to `align` bytes in.
    void* block = over_aligned(align) ? reinterpret_cast<void*>(address + (align - address % align))
                                      : static_cast<char*>(heap_block) + sizeof(BlockHeader);
    header_of(block) = {heap_block, size};
    if (zeroed && over_aligned(align)) std::memset(block, 0, size);
    return block;
}

void* counted_alloc(std::size_t size, std::size_t align, bool zeroed) {
    if (!reserve(size)) return nullptr;
    void* block = heap_alloc(size, align, zeroed);
    if (block == nullptr) {
        release(size);
    } else {
        handed_out.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

// Only for blocks whose header starts the heap block: realloc then carries header and contents
// together, and the header is rewritten for the new address and size.
void* resize_in_heap(void* block, std::size_t new_size) {
    if (new_size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    void* moved = std::realloc(header_of(block).heap_block, new_size + sizeof(BlockHeader));
    if (moved == nullptr) return nullptr;
    void* result = static_cast<char*>(moved) + sizeof(BlockHeader);
    header_of(result) = {moved, new_size};
    return result;
}

// Plain realloc could land where the aligned offset differs, so a new block is made. The old one
// is freed only after the copy, and stays intact if the new one cannot be had.
void* resize_by_copy(void* block, std::size_t align, std::size_t new_size) {
    void* result = heap_alloc(new_size, align, false);
    if (result == nullptr) return nullptr;
    const std::size_t old_size = header_of(block).size;
    std::memcpy(result, block, old_size < new_size ? old_size : new_size);
    std::free(header_of(block).heap_block);
    return result;
}

}  // namespace

void* CountingAllocator::alloc(std::size_t size, std::size_t align) noexcept {
    return counted_alloc(size, align, false);
}

void* CountingAllocator::alloc_zeroed(std::size_t size, std::size_t align) noexcept {
    return counted_alloc(size, align, true);
}

void CountingAllocator::dealloc(void* block) noexcept {
    if (block == nullptr) return;
    // Copied out first, because the header lies in the memory being freed.
    const BlockHeader header = header_of(block);
    std::free(header.heap_block);
    release(header.size);
}

// The block must not be null, and align must be the one it was allocated with, as it selects the
// path. Growth is reserved beforehand and shrinking released only on success: 100 to 160 reserves
// 60, 100 to 40 releases 60.
void* CountingAllocator::realloc(void* block, std::size_t align, std::size_t new_size) noexcept {
    const std::size_t old_size = header_of(block).size;
    const bool growth = new_size > old_size;
    if (growth && !reserve(new_size - old_size)) return nullptr;
    // An over-aligned block always moves, its contents copied here.
    void* result = over_aligned(align) ? resize_by_copy(block, align, new_size) : resize_in_heap(block, new_size);
    if (result == nullptr) {
        if (growth) release(new_size - old_size);
        return nullptr;
    }
    if (!growth) release(old_size - new_size);
    return result;
}

void CountingAllocator::set_cap(uint64_t bytes) noexcept { cap.store(bytes, std::memory_order_relaxed); }

uint64_t CountingAllocator::live_bytes() noexcept { return live.load(); }

uint64_t CountingAllocator::take_highest_bytes() noexcept { return highest.exchange(live.load()); }

uint64_t CountingAllocator::allocations() noexcept { return handed_out.load(std::memory_order_relaxed); }

void allocation_failed(std::size_t size) noexcept {
    // No allocation here: the message is built in a fixed buffer.
    char digits[24];
    int count = 0;
    // Digits come out lowest first, so 120 is stored as 0, 2, 1 and copied backwards below. The do
    // loop makes size 0 print one digit.
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    // The longest message is 21 + 20 + 14 = 55 characters for a 64-bit size, so it fits.
    char line[80] = "memory allocation of ";
    std::size_t length = std::strlen(line);
    while (count > 0) line[length++] = digits[--count];
    const char tail[] = " bytes failed\n";
    std::memcpy(line + length, tail, sizeof tail - 1);
    length += sizeof tail - 1;
    (void)!::write(STDERR_FILENO, line, length);
    std::abort();
}

}  // namespace vellumary
