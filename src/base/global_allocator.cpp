// Replaces the global operator new and delete in every form with the counting allocator. Linked
// only into the program and the test binaries, never into a library.
#include <new>

#include "src/base/counting_allocator.h"

namespace {

using vellumary::CountingAllocator;

// The forms without an alignment argument ask for what the compiler assumes of plain new; anything
// smaller would break types relying on it.
constexpr std::size_t default_alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// A refusal ends the process instead of throwing std::bad_alloc, so a handler around a throwing
// form of new never sees one from here, and no new-handler is called.
void* allocate_or_end(std::size_t size, std::size_t align) {
    void* block = CountingAllocator::alloc(size, align);
    if (block == nullptr) vellumary::allocation_failed(size);
    return block;
}

std::size_t alignment_of(std::align_val_t align) { return static_cast<std::size_t>(align); }

}  // namespace

// A size of 0 still gives a non-null block, as the language requires, since the header alone takes
// 16 bytes of heap.
void* operator new(std::size_t size) { return allocate_or_end(size, default_alignment); }
void* operator new[](std::size_t size) { return allocate_or_end(size, default_alignment); }
// Types declared with a larger alignment arrive here; above 16 the block is placed inside a bigger
// one.
void* operator new(std::size_t size, std::align_val_t align) { return allocate_or_end(size, alignment_of(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_or_end(size, alignment_of(align)); }

// The nothrow forms hand the null on, so a refusal is the caller's to check and the process goes
// on.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountingAllocator::alloc(size, default_alignment);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountingAllocator::alloc(size, default_alignment);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return CountingAllocator::alloc(size, alignment_of(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return CountingAllocator::alloc(size, alignment_of(align));
}

// All forms of delete can share one path because the block's header holds its size and heap
// pointer. The size and alignment arguments are therefore ignored, and deleting null does nothing.
void operator delete(void* block) noexcept { CountingAllocator::dealloc(block); }
void operator delete[](void* block) noexcept { CountingAllocator::dealloc(block); }
void operator delete(void* block, std::size_t) noexcept { CountingAllocator::dealloc(block); }
void operator delete[](void* block, std::size_t) noexcept { CountingAllocator::dealloc(block); }
void operator delete(void* block, std::align_val_t) noexcept { CountingAllocator::dealloc(block); }
void operator delete[](void* block, std::align_val_t) noexcept { CountingAllocator::dealloc(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { CountingAllocator::dealloc(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { CountingAllocator::dealloc(block); }
// The language calls the nothrow forms itself when a constructor throws inside a nothrow new
// expression, so they must free in the same way.
void operator delete(void* block, const std::nothrow_t&) noexcept { CountingAllocator::dealloc(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { CountingAllocator::dealloc(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    CountingAllocator::dealloc(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    CountingAllocator::dealloc(block);
}
