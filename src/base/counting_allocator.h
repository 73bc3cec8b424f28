// The program's global allocator: every `operator new` of every thread comes here. It counts the
// bytes that are live and refuses an allocation that would take the count past its cap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumary {

struct CountingAllocator {
    // The blocks of malloc are 16-byte aligned; larger alignments are made inside a bigger block.
    static constexpr std::size_t heap_alignment = 16;
    static constexpr uint64_t no_cap = UINT64_MAX;
    // The cap of the PDF extraction child.
    static constexpr uint64_t child_cap = 2'147'483'648;

    // A block of `size` bytes aligned to `align` (a power of two), or null when refused.
    [[nodiscard]] static void* alloc(std::size_t size, std::size_t align) noexcept;
    [[nodiscard]] static void* alloc_zeroed(std::size_t size, std::size_t align) noexcept;
    // Frees a block of `alloc` (null is ignored); the block knows its own size.
    static void dealloc(void* block) noexcept;
    // The block resized (perhaps moved), or null with the old block unchanged and still counted.
    [[nodiscard]] static void* realloc(void* block, std::size_t align, std::size_t new_size) noexcept;

    // Called once, by the PDF extraction child, before its work starts.
    static void set_cap(uint64_t bytes) noexcept;
    [[nodiscard]] static uint64_t live_bytes() noexcept;
    // The most bytes live at once since the last call (or the start); the count starts again from
    // those live now.
    [[nodiscard]] static uint64_t take_highest_bytes() noexcept;
    // How many blocks alloc and alloc_zeroed have handed out since the start.
    [[nodiscard]] static uint64_t allocations() noexcept;
};

// Ends the process as a refused allocation does: "memory allocation of {} bytes failed".
[[noreturn]] void allocation_failed(std::size_t size) noexcept;

}  // namespace vellumary
